// An open NFS file: reads with READ, writes with UNSTABLE WRITEs and makes
// them stable with COMMIT when closed.
#ifndef XOQCORE_NFS_NFS_SESSION_H_
#define XOQCORE_NFS_NFS_SESSION_H_

#include <cstdint>
#include <mutex>

#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/nfs/nfs_file.h"

namespace xoq::nfs {

// The outcome of reading into a buffer: bytes read, whether the first reply
// said the file ends there, and a failure (bytes read stay valid).
struct ReadOutcome {
  std::size_t count = 0;
  bool eof = false;
  Error err;
};

// Fills buf[0, len) from offset with as many READs as the server needs.
// The end of the file is indicated only when the first reply reports it.
ReadOutcome ReadDataUntilEof(NfsFile& nf, int64_t offset, char* buf, std::size_t len);

// ReadAt and WriteAt may be called from many tasks at once: each is its
// own RPC on the shared connections, and the write verifier they compare is
// kept under a lock. Read and SeekForward share one position (one task).
class NfsFileIOSession final : public FileIOSession {
 public:
  NfsFileIOSession(NfsFilePtr nf, XOQFlag flag) : nf_(std::move(nf)), flag_(flag) {}

  // After writes: COMMIT, and "I/O error" when the server's write verifier
  // changed since the first write (it restarted and may have lost data).
  Error Close() override;
  Result<std::size_t> Read(char* buf, std::size_t len) override;
  Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t offset) override;
  Result<int64_t> SeekForward(int64_t count) override;
  // One UNSTABLE WRITE; the count may be short (callers continue).
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override;

 private:
  bool CanRead() const { return flag_ == XOQFlag::kRead || flag_ == XOQFlag::kReadWrite; }
  bool CanWrite() const { return flag_ == XOQFlag::kWrite || flag_ == XOQFlag::kReadWrite; }

  NfsFilePtr nf_;
  XOQFlag flag_;
  int64_t read_offset_ = 0;

  std::mutex mu_;  // guards the write state below
  bool written_ = false;
  bool verf_changed_ = false;
  uint64_t verf_ = 0;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_NFS_SESSION_H_

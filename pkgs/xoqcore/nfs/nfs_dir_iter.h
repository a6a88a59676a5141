// Reading an NFS directory in batches, one READDIRPLUS or READDIR reply
// (at most 32768 bytes) per refill.
#ifndef XOQCORE_NFS_NFS_DIR_ITER_H_
#define XOQCORE_NFS_NFS_DIR_ITER_H_

#include <cstdint>
#include <vector>

#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/nfs/nfs_file.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"

namespace xoq::nfs {

// Bytes of reply asked for per directory call.
constexpr uint32_t kDirReplyBytes = 32768;

// One READDIR reply from *cookie: names only, all-zero attributes.
Result<DirReply> ReadDirReply(NfsFile& dir, uint64_t* cookie, uint64_t* verf);
// One READDIRPLUS reply from *cookie: names, handles and attributes.
Result<DirReply> ReadDirPlusReply(NfsFile& dir, uint64_t* cookie, uint64_t* verf);

// Batches never span two replies: a new call is made only when the
// entries of the last one are all handed out. Used by one task at a time.
class NfsReadDirIter final : public ReadDirIter {
 public:
  explicit NfsReadDirIter(NfsFilePtr dir) : handle_(std::move(dir)) {}

  void Close() override;
  bool HasNext() override { return handle_ != nullptr; }
  DirBatch Next(int n) override;

 private:
  NfsFilePtr handle_;
  uint64_t cookie_ = 0;
  uint64_t cookie_verf_ = 0;
  std::vector<FileInfo> entries_;
  std::size_t next_ = 0;  // first entry of entries_ not yet handed out
  bool eof_ = false;
  int stalled_ = 0;  // replies in a row that moved the cookie nowhere
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_NFS_DIR_ITER_H_

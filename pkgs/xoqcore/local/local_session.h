// An open regular file of the OS backend.
#ifndef XOQCORE_LOCAL_LOCAL_SESSION_H_
#define XOQCORE_LOCAL_LOCAL_SESSION_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/local/local_file.h"
#include "pkgs/xoqcore/local/open_file_descriptor.h"
#include "pkgs/xoqcore/local/process_state.h"
#include "pkgs/xoqcore/local/syscalls/file_handle.h"

namespace xoq::local {

// Holds one open-file unit from Open until Close. Reads drop the entry's
// kept attributes; writes refresh them
// (FileSystemConfigKey::kRefreshAttrsAfterWrite), so that a later
// Attributes sees the new size and times. ReadAt and WriteAt may be called
// from many tasks at once (the descriptor is only read, and pread and pwrite
// keep no position); Read and SeekForward share the file position, and
// Close comes after every other call. While open, the descriptor is
// published on the entry for its attribute changes (OpenFileDescriptor).
class LocalFileIOSession final : public FileIOSession {
 public:
  // desc: handle's descriptor as published on lf (made and published here
  // when null).
  LocalFileIOSession(std::shared_ptr<LocalFile> lf, std::unique_ptr<syscalls::FileHandle> handle, XOQFlag flag,
                     std::shared_ptr<OpenFileUnits> units, std::shared_ptr<OpenFileDescriptor> desc = nullptr);
  ~LocalFileIOSession() override;

  // Idempotent: a second Close closes nothing and gives back no unit.
  Error Close() override;
  Result<std::size_t> Read(char* buf, std::size_t len) override;
  Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t offset) override;
  Result<int64_t> SeekForward(int64_t count) override;
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override;
  // copy_file_range into another session of this backend, read as ReadAt
  // reads and written as WriteAt writes (kept attributes included). Once
  // the kernel refuses the pair (file systems it does not copy between, an
  // old kernel), this session asks no more.
  RangeCopy CopyRangeTo(FileIOSession& dst, int64_t offset, std::size_t len) override;
  // fallocate keeping the size; Close truncates the file to its size once
  // any was reserved, which frees the blocks beyond its end.
  void ReserveAhead(int64_t offset, int64_t len) override;
  AttributesPtr OpenFileAttributes() override;

 private:
  bool CanRead() const { return flag_ == XOQFlag::kRead || flag_ == XOQFlag::kReadWrite; }
  bool CanWrite() const { return flag_ == XOQFlag::kWrite || flag_ == XOQFlag::kReadWrite; }

  std::shared_ptr<LocalFile> lf_;
  std::unique_ptr<syscalls::FileHandle> handle_;
  XOQFlag flag_;
  std::shared_ptr<OpenFileUnits> units_;  // null once the unit is back
  std::atomic<bool> no_range_copy_{false};
  std::atomic<bool> reserved_{false};
  std::shared_ptr<OpenFileDescriptor> desc_;
  // Held from the status read after a write until its result is kept: with
  // writes of many tasks, the record kept last is then the one read last,
  // which saw every write that had returned, never an older one.
  std::mutex refresh_mu_;
};

// Opens a regular file entry (Open of LocalFile).
Result<FileIOSessionPtr> OpenLocalFile(const std::shared_ptr<LocalFile>& lf, XOQFlag flag);

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_LOCAL_SESSION_H_

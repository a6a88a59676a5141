// Reading an OS-backend directory with getdents64.
//
// The kernel's records carry each entry's kind, so a listing needs no
// per-entry system call unless the file system reports a kind as unknown;
// only then is the entry looked at (relative to the open directory, without
// following a link). The refills and the final close run without a
// system-call token, so an open directory is read to its end without
// queueing behind the token pool.
#ifndef XOQCORE_LOCAL_LOCAL_DIR_ITER_H_
#define XOQCORE_LOCAL_LOCAL_DIR_ITER_H_

#include <memory>

#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/local/local_file.h"
#include "pkgs/xoqcore/local/open_dir_handle.h"
#include "pkgs/xoqcore/local/process_state.h"

namespace xoq::local {

inline constexpr std::size_t kDirBufferSize = 40960;
// Room left at the end of the buffer for one record of a longest name.
inline constexpr std::size_t kDirReadSize = kDirBufferSize - 260;

// Holds one open-file unit until the directory's end is delivered or Close.
// Not for use by two tasks at once.
class LocalReadDirIter final : public ReadDirIter {
 public:
  LocalReadDirIter(std::shared_ptr<LocalFile> dir, std::shared_ptr<OpenDirHandle> handle);
  ~LocalReadDirIter() override;

  // Idempotent.
  void Close() override;
  bool HasNext() override { return dir_ != nullptr; }
  DirBatch Next(int n) override;

 private:
  std::shared_ptr<LocalFile> dir_;  // null once closed
  std::unique_ptr<char[]> buf_;
  std::size_t buf_index_ = 0;
  std::size_t buf_size_ = 0;
  // The open directory; its unit goes back with the last user.
  std::shared_ptr<OpenDirHandle> handle_;
};

// ReadDirectory of a directory entry.
Result<ReadDirIterPtr> OpenLocalDirectory(const std::shared_ptr<LocalFile>& dir);

// Test seam: treat every record's kind as unknown, as some file systems
// report it.
void SetForceUnknownDirentTypeForTest(bool on);

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_LOCAL_DIR_ITER_H_

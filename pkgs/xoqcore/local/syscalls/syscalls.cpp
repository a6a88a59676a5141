/*
 * Wraps path-based system calls so that each runs under a token and reports failure with the
 * operation and path. The token is a local taken before the call and given back on return, after
 * the error has been built from errno. The opening functions share one helper and return a raw
 * handle, so the token covers the open but not later reads or writes on that handle.
 */
#include "pkgs/xoqcore/local/syscalls/syscalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/local/syscalls/token_pool.h"

namespace xoq::syscalls {

namespace {

// Reads errno at the time of the call, so it must directly follow the failed system call, with
// nothing between that could change errno.
Error PathErr(const char* op, const std::string& path) { return NewPathError(op, path, errno); }

Result<std::unique_ptr<FileHandle>> OpenRaw(const std::string& path, int flags, mode_t perm) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from leaking into programs started by exec, and O_NOCTTY
    // keeps an opened terminal from becoming the controlling one. An open that blocks, such as on
    // a FIFO, can be interrupted by a signal and is then repeated.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathErr("open", path);
  return NewRawFileHandle(fd, path);
}

}  // namespace

Error Chmod(const std::string& path, mode_t mode) {
  Token t;
  if (::chmod(path.c_str(), mode) != 0) return PathErr("chmod", path);
  return nullptr;
}

Result<std::unique_ptr<FileHandle>> Create(const std::string& path) {
  Token t;
  // 0666 matters only for a new file; an existing one is emptied but keeps its permissions.
  return OpenRaw(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

Error Lchown(const std::string& path, uid_t uid, gid_t gid) {
  Token t;
  if (::lchown(path.c_str(), uid, gid) != 0) return PathErr("lchown", path);
  return nullptr;
}

Error Link(const std::string& oldpath, const std::string& newpath) {
  Token t;
  if (::link(oldpath.c_str(), newpath.c_str()) != 0) return NewLinkError("link", oldpath, newpath, errno);
  return nullptr;
}

Error Lstat(const std::string& path, struct stat* st) {
  Token t;
  if (::lstat(path.c_str(), st) != 0) return PathErr("lstat", path);
  return nullptr;
}

Error Mkdir(const std::string& path, mode_t mode) {
  Token t;
  if (::mkdir(path.c_str(), mode) != 0) return PathErr("mkdir", path);
  return nullptr;
}

Result<std::unique_ptr<FileHandle>> Open(const std::string& path) {
  Token t;
  return OpenRaw(path, O_RDONLY, 0);
}

Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, mode_t perm) {
  Token t;
  return OpenRaw(path, flags, perm);
}

Result<std::string> ReadlinkAtRaw(int dirfd, const char* path, const std::string& errpath) {
  std::vector<char> buf(256);
  while (true) {
    ssize_t n = ::readlinkat(dirfd, path, buf.data(), buf.size());
    if (n < 0) return NewPathError("readlink", errpath, errno);
    // readlinkat cuts a long target silently and adds no terminator, so a full buffer may hold
    // only part of it. A target of 255 bytes fits at once; one of 256 fills the buffer and is read
    // again with 512.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> Readlink(const std::string& path) {
  Token t;
  return ReadlinkAtRaw(AT_FDCWD, path.c_str(), path);
}

Error Remove(const std::string& path) {
  Token t;
  if (::unlink(path.c_str()) == 0) return nullptr;
  // Saved because rmdir may overwrite errno. For a file in a directory without write permission,
  // unlink gives EACCES and rmdir ENOTDIR, and the first is returned; for a full directory rmdir's
  // ENOTEMPTY is.
  int unlink_errno = errno;
  if (::rmdir(path.c_str()) == 0) return nullptr;
  int rmdir_errno = errno;
  if (rmdir_errno == ENOTDIR) return NewPathError("unlink", path, unlink_errno);
  return NewPathError("rmdir", path, rmdir_errno);
}

Error Stat(const std::string& path, struct stat* st) {
  Token t;
  if (::stat(path.c_str(), st) != 0) return PathErr("stat", path);
  return nullptr;
}

Error Symlink(const std::string& target, const std::string& newpath) {
  Token t;
  // The target is stored as text and need not exist; a relative one is resolved from the link's
  // directory.
  if (::symlink(target.c_str(), newpath.c_str()) != 0) return NewLinkError("symlink", target, newpath, errno);
  return nullptr;
}

Error Truncate(const std::string& path, int64_t size) {
  Token t;
  if (::truncate(path.c_str(), size) != 0) return PathErr("truncate", path);
  return nullptr;
}

Error UtimesNanoAt(int dirfd, const std::string& path, const struct timespec times[2], int flags) {
  Token t;
  if (::utimensat(dirfd, path.c_str(), times, flags) != 0) return PathErr("utimensat", path);
  return nullptr;
}

}  // namespace xoq::syscalls

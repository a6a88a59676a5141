// File-system calls that each hold a system-call token while they run.
//
// Arguments pass through unchanged and errors come back as the operating
// system reports them (an OsError with the operation, the path and the
// errno); mapping them onto the shared error values is the backend's
// business. No wrapper calls another, so a task holds at most one token.
#ifndef XOQCORE_LOCAL_SYSCALLS_SYSCALLS_H_
#define XOQCORE_LOCAL_SYSCALLS_SYSCALLS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/local/syscalls/file_handle.h"

namespace xoq::syscalls {

// Changes permission, set-user-id, set-group-id and sticky bits (OS mode
// bits); follows symbolic links.
Error Chmod(const std::string& path, mode_t mode);
// Opens for reading and writing, creating (0666 less the umask) and
// truncating.
Result<std::unique_ptr<FileHandle>> Create(const std::string& path);
Error Lchown(const std::string& path, uid_t uid, gid_t gid);
Error Link(const std::string& oldpath, const std::string& newpath);
Error Lstat(const std::string& path, struct stat* st);
Error Mkdir(const std::string& path, mode_t mode);
// Opens read-only.
Result<std::unique_ptr<FileHandle>> Open(const std::string& path);
Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, mode_t perm);
Result<std::string> Readlink(const std::string& path);
// Unlinks, and when that fails removes an empty directory. The error is the
// directory removal's, unless that said "not a directory": then the
// unlink's.
Error Remove(const std::string& path);
Error Stat(const std::string& path, struct stat* st);
Error Symlink(const std::string& target, const std::string& newpath);
Error Truncate(const std::string& path, int64_t size);
// Sets access and modification time relative to dirfd; flags 0 or
// AT_SYMLINK_NOFOLLOW.
Error UtimesNanoAt(int dirfd, const std::string& path, const struct timespec times[2], int flags);

// readlink into a string without a token (callers that hold one).
Result<std::string> ReadlinkAtRaw(int dirfd, const char* path, const std::string& errpath);

}  // namespace xoq::syscalls

#endif  // XOQCORE_LOCAL_SYSCALLS_SYSCALLS_H_

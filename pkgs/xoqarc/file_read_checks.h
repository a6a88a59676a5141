// The reads the archive writer makes of a file's data and the checks after
// them, shared by the files it reads itself and those read by the task that
// enqueues them.
#ifndef XOQARC_FILE_READ_CHECKS_H_
#define XOQARC_FILE_READ_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

// Reads len bytes at offset into dst as far as the file has them. Gives the
// bytes read and the failure (the end of the file is none).
Result<std::size_t> ReadFully(FileIOSession& s, char* dst, std::size_t len, int64_t offset);

// "PATH: File shrank by N bytes; padding with zeros".
Error ShrankError(const std::string& path, uint64_t missing);

// The change check after a file's data was read: a failure to read the
// attributes, or whether the change time moved from ctime. With session
// (the file's, still open) the open file's own attributes are compared
// when its backend gives them (FileIOSession::OpenFileAttributes: no path
// to resolve again); otherwise the entry's are read again, a
// CachedFileDecorator reloaded first, so the check never compares the
// header's own record with itself.
std::pair<Error, bool> ChangedSince(File& file, Timespec ctime, FileIOSession* session = nullptr);

}  // namespace xoq::xoqarc

#endif  // XOQARC_FILE_READ_CHECKS_H_

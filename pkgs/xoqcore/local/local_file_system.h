// The OS backend: a file system over the operating system's file calls.
//
// Every OS-backend file system behaves the same; its configuration
// switches are process-wide (setting a key on one sets it for all).
#ifndef XOQCORE_LOCAL_LOCAL_FILE_SYSTEM_H_
#define XOQCORE_LOCAL_LOCAL_FILE_SYSTEM_H_

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::local {

// Hard open-file limit the backend needs.
inline constexpr int kRequiredOpenFiles = 4096;

// Builds an OS-backend file system. First raises the soft open-file limit
// to the hard limit; a hard limit below 4096 fails with "The hard limit of
// open file descriptors is {}. XOQ requires at least {} to work seamlessly
// with the os backend."
Result<FileSystemPtr> NewLocalFileSystem();

// The backend's DirCompressor: the compact value of a directory is its
// read-only flag, one byte ("\x01" or "\x00").
DirCompressorPtr NewLocalDirCompressor();

// The archiver turns this off: a new symbolic link's attributes are then
// applied by ChangeAttr instead of the ownership fallback.
void SetSymlinkAttributesOwnershipFallback(bool on);

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_LOCAL_FILE_SYSTEM_H_

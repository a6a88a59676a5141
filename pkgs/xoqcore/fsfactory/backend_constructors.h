// The two replaceable constructor references through which the backend
// factory reaches the backends: the factory is the one place that knows
// both, and tests put constructors of their own in their place.
#ifndef XOQCORE_FSFACTORY_BACKEND_CONSTRUCTORS_H_
#define XOQCORE_FSFACTORY_BACKEND_CONSTRUCTORS_H_

#include <cstdint>
#include <functional>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/mounts/mount_info.h"

namespace xoq {

// Builds the user-space NFS file system of an NFS version 3 mount record
// with: connections per file system, max RPCs in flight, the tool id sent
// in NFSLOG, the RPC retry time-out in seconds, and READDIRPLUS (true) or
// READDIR. Answers: a file system and no error (NFSLOG answered); a file
// system and kErrKQKRPC (all but NFSLOG succeeded); a file system and any
// other error; no file system and an error.
using NfsFileSystemConstructor = std::function<Result<FileSystemPtr>(
    const MountInfoPtr& mount, int64_t connections, int64_t max_rpcs, uint16_t tool_id,
    int64_t retry_timeout_seconds, bool readdirplus)>;

// Builds an OS-backend file system (raising the open-file limit first).
using LocalFileSystemConstructor = std::function<Result<FileSystemPtr>()>;

// The references start with the real constructors of this build (the NFS
// one only when the NFS client is linked; a null NFS constructor means "the
// client cannot be built", and paths go to the OS backend). Set* replaces a
// reference and returns the one it replaced; safe from any task, but meant
// for process start and tests.
NfsFileSystemConstructor GetNfsConstructor();
NfsFileSystemConstructor SetNfsConstructor(NfsFileSystemConstructor ctor);
LocalFileSystemConstructor GetLocalConstructor();
LocalFileSystemConstructor SetLocalConstructor(LocalFileSystemConstructor ctor);

}  // namespace xoq

#endif  // XOQCORE_FSFACTORY_BACKEND_CONSTRUCTORS_H_

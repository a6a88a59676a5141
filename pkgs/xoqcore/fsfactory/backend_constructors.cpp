/*
 * Keeps one process-wide pair of constructor functions behind a mutex, starting with those for the
 * real NFS client and the local file system. The getters return copies, so a caller runs its
 * constructor without holding the lock, and a later replacement does not change the copy it
 * already has.
 */
#include "pkgs/xoqcore/fsfactory/backend_constructors.h"

#include <mutex>

#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"

namespace xoq {

namespace {

NfsFileSystemConstructor DefaultNfsConstructor() {
  return [](const MountInfoPtr& mount, int64_t connections, int64_t max_rpcs, uint16_t tool_id,
            int64_t retry_timeout_seconds, bool readdirplus) -> Result<FileSystemPtr> {
    return nfs::NewNFSServer(mount, connections, max_rpcs, tool_id, retry_timeout_seconds, readdirplus);
  };
}

LocalFileSystemConstructor DefaultLocalConstructor() {
  return []() -> Result<FileSystemPtr> { return local::NewLocalFileSystem(); };
}

struct References {
  std::mutex mu;
  NfsFileSystemConstructor nfs = DefaultNfsConstructor();
  LocalFileSystemConstructor local = DefaultLocalConstructor();
};

References& Refs() {
  // Initialising a function-local static is thread-safe, so first calls from several threads share
  // one object.
  static References* refs = new References();  // never destroyed: used until _exit
  return *refs;
}

}  // namespace

NfsFileSystemConstructor GetNfsConstructor() {
  std::lock_guard<std::mutex> lock(Refs().mu);
  return Refs().nfs;
}

NfsFileSystemConstructor SetNfsConstructor(NfsFileSystemConstructor ctor) {
  std::lock_guard<std::mutex> lock(Refs().mu);
  // After the swap ctor holds the previous function, which the caller can pass back later to
  // restore it.
  std::swap(Refs().nfs, ctor);
  return ctor;
}

LocalFileSystemConstructor GetLocalConstructor() {
  std::lock_guard<std::mutex> lock(Refs().mu);
  return Refs().local;
}

LocalFileSystemConstructor SetLocalConstructor(LocalFileSystemConstructor ctor) {
  std::lock_guard<std::mutex> lock(Refs().mu);
  std::swap(Refs().local, ctor);
  return ctor;
}

}  // namespace xoq

// The backend factory: one file system per mount record, built on first use
// and kept until the process ends.
//
// By backend mode and the record's NFS version: local paths and NFS 4.1
// mounts get the OS backend; an NFS version 3 mount gets the user-space NFS
// client (unless the mode is "os"), kept only when the server answered
// NFSLOG or reports a maximum file size of exactly 2^46 bytes, and handed
// out wrapped in PathResolvingFsDecorator; otherwise the OS backend, without
// a message. Mode "kivo-nfsv3" refuses every OS-backend case, and any other
// NFS version is refused in every mode. Every refusal comes back as "error
// creating filesystem: {}".
//
// Safe from any task: builds are serialised, so two tasks asking for one
// record at once get the same file system.
#ifndef XOQCORE_FSFACTORY_FS_SERVICE_H_
#define XOQCORE_FSFACTORY_FS_SERVICE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/common/sharded_map.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/mounts/mount_info.h"

namespace xoq {

// The program's number, sent to the NFS server in NFSLOG.
using ToolId = uint16_t;
inline constexpr ToolId kToolIdXoqclaim = 1;
inline constexpr ToolId kToolIdXoqcloneSpare = 2;  // the copier's second factory, never asked
inline constexpr ToolId kToolIdXoqclone = 3;
inline constexpr ToolId kToolIdXoqsize = 4;
inline constexpr ToolId kToolIdXoqlist = 6;
inline constexpr ToolId kToolIdXoqerase = 7;
inline constexpr ToolId kToolIdXoqarc = 8;
// What a factory sends for every NFS file system after its first.
inline constexpr ToolId kToolIdLaterFileSystems = 32767;

// "this filesystem type is not allowed": mode "kivo-nfsv3" and a path the
// NFS client does not serve.
extern const Error kErrFsTypeNotAllowed;

// NFSLOG unanswered: the client is still kept when FSINFO reported this.
inline constexpr uint64_t kKeptNfsMaxFileSize = uint64_t{1} << 46;

class FsService {
 public:
  virtual ~FsService() = default;
  // The root entry at path on the file system of info's record (null info:
  // local). Errors: "error getting mount info by path info: {}", "error
  // getting filesystem: {}", "error getting root: {}".
  virtual Result<FilePtr> GetFile(const std::string& path, const NfsPathInfoPtr& info) = 0;
  // The file system of the record (null: local paths). See the file comment.
  virtual Result<FileSystemPtr> GetFileSystemByMountInfo(const MountInfoPtr& info) = 0;
  // The same for the record info was derived from ("error getting mount
  // info by path info: {}" when the context does not know info).
  virtual Result<FileSystemPtr> GetFileSystemByNfsPathInfo(const NfsPathInfoPtr& info) = 0;
  // READDIRPLUS (true, the default) or READDIR for the next NFS file system
  // built. Returns the factory.
  virtual FsService& SetFetchAttributesAndHandlers(bool fetch) = 0;
};

class fsServiceImpl : public FsService {  // NOLINT: the record's name
 public:
  fsServiceImpl(ToolId tool_id, std::shared_ptr<CommandContextInterface> ctx);

  Result<FilePtr> GetFile(const std::string& path, const NfsPathInfoPtr& info) override;
  Result<FileSystemPtr> GetFileSystemByMountInfo(const MountInfoPtr& info) override;
  Result<FileSystemPtr> GetFileSystemByNfsPathInfo(const NfsPathInfoPtr& info) override;
  FsService& SetFetchAttributesAndHandlers(bool fetch) override;

  // The id the next NFS file system would be built with.
  ToolId CurrentToolId();

 private:
  struct Entry {
    MountInfoPtr record;  // keeps the key's record alive
    FileSystemPtr fs;
  };
  // REQUIRES: build_mu_ held.
  Result<FileSystemPtr> BuildLocked(const MountInfoPtr& info);
  Result<FileSystemPtr> BuildLocalLocked(BackendMode mode);

  // Built file systems by the identity of their record (null: local paths).
  ShardedMap<const MountInfo*, Entry> nfs_by_mount_info_;
  std::mutex build_mu_;  // serialises builds; guards the two fields below
  ToolId tool_id_;
  bool fetch_attributes_and_handlers_ = true;
  std::shared_ptr<CommandContextInterface> ctx_;
};

// The factory of a program: its tool id, READDIRPLUS on, its context.
std::shared_ptr<fsServiceImpl> NewFsService(ToolId tool_id, std::shared_ptr<CommandContextInterface> ctx);

}  // namespace xoq

#endif  // XOQCORE_FSFACTORY_FS_SERVICE_H_

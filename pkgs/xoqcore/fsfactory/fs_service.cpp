/*
 * Turns a path info or mount record into a file system, choosing between the NFS client and the OS
 * backend. A path info is first resolved to its record by the context; the record is then looked
 * up among the file systems already built, and only a miss takes build_mu_ and builds. That lock
 * also covers the tool id and the fetch setting, which a build reads.
 */
#include "pkgs/xoqcore/fsfactory/fs_service.h"

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fsfactory/backend_constructors.h"
#include "pkgs/xoqcore/fsfactory/path_resolving_fs.h"

namespace xoq {

const Error kErrFsTypeNotAllowed = NewError("this filesystem type is not allowed");

fsServiceImpl::fsServiceImpl(ToolId tool_id, std::shared_ptr<CommandContextInterface> ctx)
    : tool_id_(tool_id), ctx_(std::move(ctx)) {}

std::shared_ptr<fsServiceImpl> NewFsService(ToolId tool_id, std::shared_ptr<CommandContextInterface> ctx) {
  return std::make_shared<fsServiceImpl>(tool_id, std::move(ctx));
}

FsService& fsServiceImpl::SetFetchAttributesAndHandlers(bool fetch) {
  std::lock_guard<std::mutex> lock(build_mu_);
  fetch_attributes_and_handlers_ = fetch;
  return *this;
}

ToolId fsServiceImpl::CurrentToolId() {
  // Waits for a build in progress, and so sees the id that build leaves behind.
  std::lock_guard<std::mutex> lock(build_mu_);
  return tool_id_;
}

Result<FileSystemPtr> fsServiceImpl::GetFileSystemByMountInfo(const MountInfoPtr& info) {
  // Looked up before locking, so a request for a finished record does not wait behind another
  // record's build. The backend mode is not read on this path: a later change of mode leaves
  // finished records as they are.
  if (std::optional<Entry> built = nfs_by_mount_info_.Get(info.get())) return built->fs;
  // One build at a time: the tool id changes with the first NFS file
  // system, and a record asked for twice at once is built once.
  std::lock_guard<std::mutex> lock(build_mu_);
  if (std::optional<Entry> built = nfs_by_mount_info_.Get(info.get())) return built->fs;
  Result<FileSystemPtr> fs = BuildLocked(info);
  // Returning before Put means a failure is not remembered, and the next request tries again.
  if (fs.err) return Errorf("error creating filesystem: {}", Wrap(fs.err));
  const FsType kind = fs.value->GetType();
  debuglog::Logf("Created file system of type {}", kind.String());
  // kind belongs to the file system that was kept. A factory starting with id 6 whose first client
  // is dropped for the OS backend still sends 6 next time.
  if (kind.Is(kNFS)) tool_id_ = kToolIdLaterFileSystems;
  // The key is a bare address. Were the record freed, a new one at the same address would be given
  // the wrong file system.
  nfs_by_mount_info_.Put(info.get(), Entry{info, fs.value});
  return fs.value;
}

Result<FileSystemPtr> fsServiceImpl::BuildLocked(const MountInfoPtr& info) {
  Result<BackendMode> mode = ctx_->GetBackendMode();
  if (mode.err) return Errorf("error getting backend mode: {}", Wrap(mode.err));
  const FsType version = GetFsType(info);
  if (version == kLocalFS || version == kNFSv4) return BuildLocalLocked(mode.value);
  if (version != kNFSv3) return Errorf("unsupported NFS version - {} ", version.String());
  if (mode.value == BackendMode::kOs) return BuildLocalLocked(mode.value);

  Result<int64_t> max_rpcs = ctx_->GetMaxRpcs();
  if (max_rpcs.err) return Errorf("cannot get max RPCs: {}", Wrap(max_rpcs.err));
  const int64_t connections = ctx_->GetConnectionsPerFs();
  const int64_t timeout = ctx_->GetRpcRetryTimeout();
  NfsFileSystemConstructor ctor = GetNfsConstructor();
  if (!ctor) return BuildLocalLocked(mode.value);  // no NFS client in this build
  Result<FileSystemPtr> nfs =
      ctor(info, connections, max_rpcs.value, tool_id_, timeout, fetch_attributes_and_handlers_);
  // Tests the value and not the error, because a client may come with an error and still be
  // usable.
  if (!nfs.value) return BuildLocalLocked(mode.value);  // the client's failure is not reported
  // With NFSLOG unanswered and no bypass, a limit of 1000 drops the client and 2^46 keeps it. A
  // client with a different error is kept whatever its limit.
  if (Is(nfs.err, kErrKQKRPC) && !ctx_->BypassNfsMaxFileSizeCheck() &&
      nfs.value->GetFileSystemLimits().MaxFileSize != kKeptNfsMaxFileSize) {
    return BuildLocalLocked(mode.value);
  }
  return FileSystemPtr(std::make_shared<PathResolvingFsDecorator>(std::move(nfs.value), ctx_));
}

Result<FileSystemPtr> fsServiceImpl::BuildLocalLocked(BackendMode mode) {
  // Wrapping the constant lets callers recognise this refusal with Is despite the added text.
  if (mode == BackendMode::kKivoNfsv3) return Errorf("{}: local filesystem", Wrap(kErrFsTypeNotAllowed));
  LocalFileSystemConstructor ctor = GetLocalConstructor();
  if (!ctor) return NewError("the OS backend is not part of this build");
  Result<FileSystemPtr> fs = ctor();
  if (fs.err) return fs.err;
  if (!fs.value) return NewError("the OS backend gave no file system");
  return fs.value;
}

Result<FileSystemPtr> fsServiceImpl::GetFileSystemByNfsPathInfo(const NfsPathInfoPtr& info) {
  Result<MountInfoPtr> record = ctx_->GetMountInfo(info);
  if (record.err) return Errorf("error getting mount info by path info: {}", Wrap(record.err));
  return GetFileSystemByMountInfo(record.value);
}

Result<FilePtr> fsServiceImpl::GetFile(const std::string& path, const NfsPathInfoPtr& info) {
  Result<MountInfoPtr> record = ctx_->GetMountInfo(info);
  if (record.err) return Errorf("error getting mount info by path info: {}", Wrap(record.err));
  Result<FileSystemPtr> fs = GetFileSystemByMountInfo(record.value);
  if (fs.err) return Errorf("error getting filesystem: {}", Wrap(fs.err));
  Result<FilePtr> root = fs.value->GetFile(path);
  if (root.err) return Errorf("error getting root: {}", Wrap(root.err));
  return root;
}

}  // namespace xoq

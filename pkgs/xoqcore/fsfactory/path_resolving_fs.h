// The file system the factory hands out for the user-space NFS client: it
// maps a local path to the path inside the export before the look-up, so
// callers keep using the real paths they loaded.
#ifndef XOQCORE_FSFACTORY_PATH_RESOLVING_FS_H_
#define XOQCORE_FSFACTORY_PATH_RESOLVING_FS_H_

#include <memory>
#include <string>

#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq {

class PathResolvingFsDecorator : public FileSystem {
 public:
  PathResolvingFsDecorator(FileSystemPtr remote_fs, std::shared_ptr<CommandContextInterface> ctx)
      : remoteFs_(std::move(remote_fs)), ctx_(std::move(ctx)) {}

  DirCompressorPtr GetDirInflator() override { return remoteFs_->GetDirInflator(); }
  // The context's ResolvePath of path ("error resolving path {}: {}"), then
  // the NFS client's GetFile of the path inside the export.
  Result<FilePtr> GetFile(const std::string& path) override;
  FileSystemLimits GetFileSystemLimits() override { return remoteFs_->GetFileSystemLimits(); }
  FsType GetType() override { return remoteFs_->GetType(); }
  void SetConfigKey(FileSystemConfigKey key, bool value) override { remoteFs_->SetConfigKey(key, value); }

  const FileSystemPtr& RemoteFs() const { return remoteFs_; }

 private:
  FileSystemPtr remoteFs_;
  std::shared_ptr<CommandContextInterface> ctx_;
};

}  // namespace xoq

#endif  // XOQCORE_FSFACTORY_PATH_RESOLVING_FS_H_

/*
 * Resolves the path through the command context first; if that fails, the remote file system is
 * not asked.
 */
#include "pkgs/xoqcore/fsfactory/path_resolving_fs.h"

namespace xoq {

Result<FilePtr> PathResolvingFsDecorator::GetFile(const std::string& path) {
  Result<std::string> inside = ctx_->ResolvePath(path);
  if (inside.err) return Errorf("error resolving path {}: {}", path, Wrap(inside.err));
  return remoteFs_->GetFile(inside.value);
}

}  // namespace xoq

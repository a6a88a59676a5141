// The per-operand preparation every program shares: operand -> real path ->
// path info -> file system -> root entry, with the local or NFS defaults,
// the special-directory switch, the mount watch and the print-path mapping.
//
// PathLoader runs the whole road (the archiver uses it); the other programs
// take the same steps with the step functions below, adding their own
// messages. Everything here writes the context's per-operand state and runs
// on the program's main task, between operands.
#ifndef XOQCORE_FSFACTORY_PATH_LOADER_H_
#define XOQCORE_FSFACTORY_PATH_LOADER_H_

#include <memory>
#include <string>

#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/fsfactory/fs_service.h"
#include "pkgs/xoqcore/paths/real_path.h"

namespace xoq {

// Step 2: LoadNfsPathInfo of the real path, then GetNfsPathInfo, which
// becomes the current path info (null when it fails). Either failure is
// returned unchanged.
Error LoadOperandPathInfo(CommandContext& ctx, const std::string& real_path);

// Step 5a: a file system of the local kind gets the local defaults, the
// special-directory switch off and the current path info cleared (so an NFS
// mount served by the OS backend is local from here on); any other kind gets
// the NFS defaults.
void ApplyFileSystemDefaults(CommandContext& ctx, FileSystem& fs);

// Step 5c: when the current path info has a mount record, AddWatch of the
// real path with it. Returns whether a watch was added; the failure of
// GetMountInfo is returned unchanged.
Result<bool> WatchOperandMount(CommandContext& ctx, const std::string& real_path);

// Step 6: GetPrintPathInfo of the operand, the real path and the current
// path info becomes the context's PrintPathInfo (none when it fails); the
// failure is returned unchanged.
Error PrepareOperandPrintPath(CommandContext& ctx, const std::string& operand, const std::string& real_path);

class PathLoader {
 public:
  PathLoader(std::shared_ptr<CommandContext> ctx, std::shared_ptr<FsService> fs_service)
      : ctx_(std::move(ctx)), fsService_(std::move(fs_service)) {}

  // The full preparation of one operand; returns its root entry. The real
  // path is watched when it lies on an NFS mount the client serves (also
  // when a later step fails); only Release with the real path ends the
  // watch. Under check_special, a root in or under a special directory fails
  // with "permission denied: target '%s' is in a special directory\n", and
  // otherwise CheckSpecialDirs becomes whether the root is the export root.
  // A print-path failure is "error preparing path info for a path %s: %w";
  // every other failure is returned unchanged.
  // REQUIRES: the context's watcher was started.
  Result<FilePtr> LoadPath(const std::string& operand, RealpathMode mode, bool check_special);

  // The factory's file system for the current path info, with the local or
  // NFS defaults applied (step 5a).
  Result<FileSystemPtr> GetFilesystem();

  // Ends the watch of path (RemoveWatch).
  void Release(const std::string& path);

 private:
  std::shared_ptr<CommandContext> ctx_;
  std::shared_ptr<FsService> fsService_;
};

}  // namespace xoq

#endif  // XOQCORE_FSFACTORY_PATH_LOADER_H_

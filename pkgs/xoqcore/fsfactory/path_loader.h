// The per-operand preparation every program shares: operand -> real path ->
// path info -> file system -> root entry, with the local or NFS defaults,
// the special-directory switch, the mount watch and the print-path mapping.
//
// LoadOperand is the one road: each program passes its own choices (real
// path mode, special-directory rule, its messages for each step's failure)
// and decides itself whether a failed step ends its run. PathLoader::LoadPath
// is the archiver's fixed form of the same road. Everything here writes the
// context's per-operand state and runs on the program's main task, between
// operands.
#ifndef XOQCORE_FSFACTORY_PATH_LOADER_H_
#define XOQCORE_FSFACTORY_PATH_LOADER_H_

#include <functional>
#include <memory>
#include <string>

#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/fsfactory/fs_service.h"
#include "pkgs/xoqcore/paths/real_path.h"

namespace xoq {

// The steps of the preparation, in their order; a failure names its step.
enum class OperandStep {
  kRealPath,      // GetRealPath of the operand
  kLoadPathInfo,  // LoadNfsPathInfo of the real path
  kGetPathInfo,   // GetNfsPathInfo of the real path
  kFileSystem,    // the factory's file system for the path info
  kRoot,          // GetFile of the real path
  kSpecialDir,    // the root is, or is in, a special directory
  kMountInfo,     // the mount record to watch
  kPrintPath,     // the print-path mapping
};

// How a program checks special directories for its operands. A local file
// system always turns checking off.
enum class SpecialDirRule {
  kOff,           // never checked
  kExportRoot,    // on for an NFS root that is the export root
  kEveryNfsPath,  // on for every NFS root; a root that is a special directory
                  // ("permission denied: target '{}' is a special directory\n")
                  // or is in one ("permission denied: target '{}' is in a
                  // special directory\n") fails with kSpecialDir, {} the real path
  kRefuseInside,  // a root in a special directory fails as above; otherwise on
                  // for the export root
};

// The message a failed step's error is returned in, given the operand as
// typed and its real path ("" before step kRealPath succeeded). Returning err
// itself leaves it unchanged.
using OperandErrorWrapper =
    std::function<Error(OperandStep step, const std::string& operand, const std::string& real_path, const Error& err)>;

// The messages every program wraps these steps' failures in, with path (the
// operand as typed, or its real path where a program says so):
// "error loading path info for a path {}: {}", "error getting path info for a
// path {}: {}", "error getting root file for a path {}: {}" and "error
// preparing path info for a path {}: {}". Any other step's error comes back
// unchanged.
Error WrapOperandStepError(OperandStep step, const std::string& path, const Error& err);

struct OperandOptions {
  RealpathMode mode = kRealpathAll;
  SpecialDirRule special = SpecialDirRule::kExportRoot;
  // Null: every failure unchanged.
  OperandErrorWrapper wrap;
  // The watch is taken right after the file system, before the root is
  // looked up (the archiver's order), instead of after the defaults.
  bool watch_before_root = false;
  // Called with the real path once step kRealPath succeeded, before the
  // path is loaded into the context (a program that later drops loaded
  // paths takes its hold on the path here). Null: nothing is called.
  std::function<void(const std::string& real_path)> on_real_path;
};

// A watch of an operand's mount: ends (RemoveWatch) when the handle is
// destroyed or End is called. Programs that keep their watches until the
// process ends keep the handle, or Detach it. Move-only; main task only.
class MountWatch {
 public:
  MountWatch() = default;
  MountWatch(MountWatcher* watcher, std::string path) : watcher_(watcher), path_(std::move(path)) {}
  MountWatch(MountWatch&& other) noexcept { *this = std::move(other); }
  MountWatch& operator=(MountWatch&& other) noexcept;
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;
  ~MountWatch() { End(); }

  bool active() const { return watcher_ != nullptr; }
  const std::string& path() const { return path_; }
  // Removes the watch now.
  void End();
  // Leaves the watch in place for good; the handle no longer owns it.
  void Detach() { watcher_ = nullptr; }

 private:
  MountWatcher* watcher_ = nullptr;
  std::string path_;
};

// A prepared operand. On failure, what the steps before the failed one
// produced (a watch taken before a failed step still ends with the handle).
struct LoadedOperand {
  FilePtr root;
  FileSystemPtr fs;
  std::string real_path;
  MountWatch watch;
  OperandStep failed_step = OperandStep::kRealPath;  // meaningful only on failure
};

// The preparation of one operand, in this order: real path (step kRealPath),
// path info (kLoadPathInfo, kGetPathInfo; the info becomes the context's
// current one, null when it fails), file system (kFileSystem; the factory's
// READDIRPLUS switch is the caller's to set before), root (kRoot), the local
// or NFS defaults (ApplyFileSystemDefaults), the special-directory rule
// (kSpecialDir), the watch of an NFS mount (kMountInfo), and the print-path
// mapping (kPrintPath); with watch_before_root the watch comes right after
// the file system and its defaults. In RealpathMode kRealpathAllButLastAlways
// one trailing "/" of the real path is dropped for the root's look-up. While
// the context has a mount-record override, the operand is its own real path
// and the path-info steps are skipped.
// REQUIRES: the context's watcher was started.
Result<LoadedOperand> LoadOperand(CommandContext& ctx, FsService& fs_service, const std::string& operand,
                                  const OperandOptions& options);

// LoadNfsPathInfo of the real path, then GetNfsPathInfo, which becomes the
// current path info (null when it fails). Either failure is returned
// unchanged; the second is reported as *get_failed when given.
Error LoadOperandPathInfo(CommandContext& ctx, const std::string& real_path, bool* get_failed = nullptr);

// A file system of the local kind gets the local defaults, the
// special-directory switch off and the current path info cleared (so an NFS
// mount served by the OS backend is local from here on); any other kind gets
// the NFS defaults.
void ApplyFileSystemDefaults(CommandContext& ctx, FileSystem& fs);

// When the current path info has a mount record, AddWatch of the real path
// with it. Returns whether a watch was added; the failure of GetMountInfo is
// returned unchanged.
Result<bool> WatchOperandMount(CommandContext& ctx, const std::string& real_path);

class PathLoader {
 public:
  PathLoader(std::shared_ptr<CommandContext> ctx, std::shared_ptr<FsService> fs_service)
      : ctx_(std::move(ctx)), fsService_(std::move(fs_service)) {}

  // The full preparation of one operand; returns its root entry. The real
  // path is watched when it lies on an NFS mount the client serves (also
  // when a later step fails); only Release with the real path ends the
  // watch. Under check_special, a root in or under a special directory fails
  // with "permission denied: target '{}' is in a special directory\n", and
  // otherwise CheckSpecialDirs becomes whether the root is the export root.
  // A print-path failure is "error preparing path info for a path {}: {}";
  // every other failure is returned unchanged.
  // REQUIRES: the context's watcher was started.
  Result<FilePtr> LoadPath(const std::string& operand, RealpathMode mode, bool check_special);

  // The factory's file system for the current path info, with the local or
  // NFS defaults applied.
  Result<FileSystemPtr> GetFilesystem();

  // Ends the watch of path (RemoveWatch).
  void Release(const std::string& path);

 private:
  std::shared_ptr<CommandContext> ctx_;
  std::shared_ptr<FsService> fsService_;
};

}  // namespace xoq

#endif  // XOQCORE_FSFACTORY_PATH_LOADER_H_

/*
 * Turns an operand into a LoadedOperand by running the preparation steps in LoadOperand, which
 * hands back the partly filled result together with the error when a step fails. The steps pass
 * state through the CommandContext: LoadOperandPathInfo sets the current path info, the file
 * system look-up and WatchOperandMount read it, and ApplyFileSystemDefaults clears it for a local
 * file system. The file system must therefore be chosen before the defaults are applied. A mount
 * watch is owned by the MountWatch in the result, while PathLoader::LoadPath detaches it and
 * leaves its removal to Release.
 */
#include "pkgs/xoqcore/fsfactory/path_loader.h"

namespace xoq {

// The watch held so far is ended before the new one is taken over, and other is set to null so
// that its destructor does not remove the same watch again. Without the self-assignment check, End
// would remove the live watch.
MountWatch& MountWatch::operator=(MountWatch&& other) noexcept {
  if (this != &other) {
    End();
    watcher_ = other.watcher_;
    path_ = std::move(other.path_);
    other.watcher_ = nullptr;
  }
  return *this;
}

// A null watcher_ means nothing is owned, so a second call, or the destructor after End or Detach,
// does nothing. path_ keeps its value afterwards.
void MountWatch::End() {
  if (watcher_ == nullptr) return;
  watcher_->RemoveWatch(path_);
  watcher_ = nullptr;
}

Error LoadOperandPathInfo(CommandContext& ctx, const std::string& real_path, bool* get_failed) {
  if (get_failed != nullptr) *get_failed = false;
  if (Error err = ctx.LoadNfsPathInfo(real_path)) {
    // Without this, the info of the previous operand would stay current and later steps would read
    // it.
    ctx.SetProcessedNfsPathInfo(nullptr);
    return err;
  }
  Result<NfsPathInfoPtr> info = ctx.GetNfsPathInfo(real_path);
  ctx.SetProcessedNfsPathInfo(info.value);
  if (info.err && get_failed != nullptr) *get_failed = true;
  return info.err;
}

void ApplyFileSystemDefaults(CommandContext& ctx, FileSystem& fs) {
  if (fs.GetType().Is(kLocalFS)) {
    ctx.SetCommonFlagsLocal();
    ctx.SetCheckSpecialDirs(false);
    ctx.SetProcessedNfsPathInfo(nullptr);
  } else {
    ctx.SetCommonFlagsNfs();
  }
}

Result<bool> WatchOperandMount(CommandContext& ctx, const std::string& real_path) {
  // Reads the current path info, so it has to run after LoadOperandPathInfo. After the local
  // defaults the info is null, no record comes back and the result is false.
  Result<MountInfoPtr> record = ctx.GetMountInfo(ctx.ProcessedNfsPathInfo());
  if (record.err) return record.err;
  if (!record.value) return false;
  ctx.Watcher().AddWatch(real_path, record.value);
  return true;
}

Error WrapOperandStepError(OperandStep step, const std::string& path, const Error& err) {
  switch (step) {
    case OperandStep::kLoadPathInfo:
      return Errorf("error loading path info for a path {}: {}", path, Wrap(err));
    case OperandStep::kGetPathInfo:
      return Errorf("error getting path info for a path {}: {}", path, Wrap(err));
    case OperandStep::kRoot:
      return Errorf("error getting root file for a path {}: {}", path, Wrap(err));
    case OperandStep::kPrintPath:
      return Errorf("error preparing path info for a path {}: {}", path, Wrap(err));
    default:
      return err;
  }
}

namespace {

// Applies the program's rule to a root of an NFS file system (a local one
// has had checking turned off by the defaults).
Error ApplySpecialDirRule(CommandContext& ctx, SpecialDirRule rule, File& root, const std::string& real_path) {
  switch (rule) {
    case SpecialDirRule::kOff:
      ctx.SetCheckSpecialDirs(false);
      return nullptr;
    case SpecialDirRule::kExportRoot:
      ctx.SetCheckSpecialDirs(ctx.IsRoot(root));
      return nullptr;
    case SpecialDirRule::kEveryNfsPath:
      // The switch goes on before the checks, so it stays on when the root is refused;
      // kRefuseInside returns its refusal with the switch untouched.
      ctx.SetCheckSpecialDirs(true);
      if (ctx.HasSpecialPath(root)) {
        return Errorf("permission denied: target '{}' is a special directory\n", real_path);
      }
      if (ctx.HasParentWithSpecialPath(root)) {
        return Errorf("permission denied: target '{}' is in a special directory\n", real_path);
      }
      return nullptr;
    case SpecialDirRule::kRefuseInside:
      if (ctx.HasParentWithSpecialPath(root)) {
        return Errorf("permission denied: target '{}' is in a special directory\n", real_path);
      }
      ctx.SetCheckSpecialDirs(ctx.IsRoot(root));
      return nullptr;
  }
  return nullptr;
}

}  // namespace

Result<LoadedOperand> LoadOperand(CommandContext& ctx, FsService& fs_service, const std::string& operand,
                                  const OperandOptions& options) {
  LoadedOperand out;
  // The wrapper runs before out is moved into the result, because it still reads out.real_path.
  // With no wrapper the step's error passes through as it is.
  auto fail = [&](OperandStep step, const Error& err) {
    out.failed_step = step;
    Error wrapped = options.wrap ? options.wrap(step, operand, out.real_path, err) : err;
    return Result<LoadedOperand>(std::move(out), std::move(wrapped));
  };

  if (ctx.GetMountInfoOverride() == nullptr) {
    Result<std::string> real = GetRealPath(operand, options.mode);
    if (real.err) return fail(OperandStep::kRealPath, real.err);
    out.real_path = std::move(real.value);
    if (options.on_real_path) options.on_real_path(out.real_path);
    bool get_failed = false;
    if (Error err = LoadOperandPathInfo(ctx, out.real_path, &get_failed)) {
      return fail(get_failed ? OperandStep::kGetPathInfo : OperandStep::kLoadPathInfo, err);
    }
  } else {
    // Nothing sets the path info on this branch, so the look-up below uses whatever the context
    // already holds; on_real_path is not called either.
    out.real_path = operand;
  }

  Result<FileSystemPtr> fs = fs_service.GetFileSystemByNfsPathInfo(ctx.ProcessedNfsPathInfo());
  if (fs.err) return fail(OperandStep::kFileSystem, fs.err);
  out.fs = std::move(fs.value);
  // Decided before the defaults clear the path info of a local file system.
  const bool local = out.fs->GetType().Is(kLocalFS);

  // The handle is created only when a watch was really added, so a mount without a record leaves
  // out.watch inactive and nothing is removed later.
  auto watch = [&]() -> Error {
    Result<bool> watched = WatchOperandMount(ctx, out.real_path);
    if (watched.err) return watched.err;
    if (watched.value) out.watch = MountWatch(&ctx.Watcher(), out.real_path);
    return nullptr;
  };
  if (options.watch_before_root) {
    ApplyFileSystemDefaults(ctx, *out.fs);
    if (Error err = watch()) return fail(OperandStep::kMountInfo, err);
  }

  std::string root_path = out.real_path;
  // With real path "/mnt/a/" the root is looked up as "/mnt/a", while out.real_path keeps its
  // slash for the watch and the print mapping. The size check keeps "/" from becoming an empty
  // path.
  if (options.mode == kRealpathAllButLastAlways && root_path.size() > 1 && root_path.back() == '/') {
    root_path.pop_back();
  }
  Result<FilePtr> root = out.fs->GetFile(root_path);
  if (root.err) return fail(OperandStep::kRoot, root.err);
  out.root = std::move(root.value);

  if (!options.watch_before_root) ApplyFileSystemDefaults(ctx, *out.fs);
  if (!local) {
    if (Error err = ApplySpecialDirRule(ctx, options.special, *out.root, out.real_path)) {
      return fail(OperandStep::kSpecialDir, err);
    }
    // Taking the watch after the special-directory rule means a refused root has none to undo.
    if (!options.watch_before_root) {
      if (Error err = watch()) return fail(OperandStep::kMountInfo, err);
    }
  }
  if (Error err = ctx.PreparePathToPrintForProcessedPath(operand, out.real_path)) {
    return fail(OperandStep::kPrintPath, err);
  }
  return Result<LoadedOperand>(std::move(out));
}

Result<FileSystemPtr> PathLoader::GetFilesystem() {
  Result<FileSystemPtr> fs = fsService_->GetFileSystemByNfsPathInfo(ctx_->ProcessedNfsPathInfo());
  if (fs.err) return fs.err;
  ApplyFileSystemDefaults(*ctx_, *fs.value);
  return fs;
}

Result<FilePtr> PathLoader::LoadPath(const std::string& operand, RealpathMode mode, bool check_special) {
  // Set up front so that a failure before the rule runs still leaves the switch at this call's
  // choice, not at the previous operand's.
  ctx_->SetCheckSpecialDirs(check_special);
  OperandOptions options;
  options.mode = mode;
  options.special = check_special ? SpecialDirRule::kRefuseInside : SpecialDirRule::kOff;
  options.watch_before_root = true;
  options.wrap = [](OperandStep step, const std::string& op, const std::string&, const Error& err) {
    return step == OperandStep::kPrintPath ? WrapOperandStepError(step, op, err) : err;
  };
  Result<LoadedOperand> loaded = LoadOperand(*ctx_, *fsService_, operand, options);
  // The watch stays until Release, also when a later step failed.
  loaded.value.watch.Detach();
  if (loaded.err) return loaded.err;
  return loaded.value.root;
}

void PathLoader::Release(const std::string& path) { ctx_->Watcher().RemoveWatch(path); }

}  // namespace xoq

#include "pkgs/xoqcore/fsfactory/path_loader.h"

namespace xoq {

Error LoadOperandPathInfo(CommandContext& ctx, const std::string& real_path) {
  if (Error err = ctx.LoadNfsPathInfo(real_path)) {
    ctx.SetProcessedNfsPathInfo(nullptr);
    return err;
  }
  Result<NfsPathInfoPtr> info = ctx.GetNfsPathInfo(real_path);
  ctx.SetProcessedNfsPathInfo(info.value);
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
  Result<MountInfoPtr> record = ctx.GetMountInfo(ctx.ProcessedNfsPathInfo());
  if (record.err) return record.err;
  if (!record.value) return false;
  ctx.Watcher().AddWatch(real_path, record.value);
  return true;
}

Error PrepareOperandPrintPath(CommandContext& ctx, const std::string& operand, const std::string& real_path) {
  Result<PrintPathInfo> info = GetPrintPathInfo(operand, real_path, ctx.ProcessedNfsPathInfo());
  if (info.err) {
    ctx.SetPrintPathInfo(std::nullopt);
    return info.err;
  }
  ctx.SetPrintPathInfo(std::move(info.value));
  return nullptr;
}

Result<FileSystemPtr> PathLoader::GetFilesystem() {
  Result<FileSystemPtr> fs = fsService_->GetFileSystemByNfsPathInfo(ctx_->ProcessedNfsPathInfo());
  if (fs.err) return fs.err;
  ApplyFileSystemDefaults(*ctx_, *fs.value);
  return fs;
}

Result<FilePtr> PathLoader::LoadPath(const std::string& operand, RealpathMode mode, bool check_special) {
  ctx_->SetCheckSpecialDirs(check_special);
  Result<std::string> real = GetRealPath(operand, mode);
  if (real.err) return real.err;
  if (Error err = LoadOperandPathInfo(*ctx_, real.value)) return err;
  Result<FileSystemPtr> fs = GetFilesystem();
  if (fs.err) return fs.err;
  Result<bool> watched = WatchOperandMount(*ctx_, real.value);
  if (watched.err) return watched.err;

  std::string root_path = real.value;
  if (mode == kRealpathAllButLastAlways && !root_path.empty() && root_path.back() == '/') root_path.pop_back();
  Result<FilePtr> root = fs.value->GetFile(root_path);
  if (root.err) return root.err;

  if (ctx_->CheckSpecialDirs()) {
    if (ctx_->HasParentWithSpecialPath(*root.value)) {
      return Errorf("permission denied: target '{}' is in a special directory\n", real.value);
    }
    ctx_->SetCheckSpecialDirs(ctx_->IsRoot(*root.value));
  }
  if (Error err = PrepareOperandPrintPath(*ctx_, operand, real.value)) {
    return Errorf("error preparing path info for a path {}: {}", operand, Wrap(err));
  }
  return root;
}

void PathLoader::Release(const std::string& path) { ctx_->Watcher().RemoveWatch(path); }

}  // namespace xoq

/*
 * Holds the state of a running command: which paths are loaded, the mount record behind each NFS
 * path, the return value and how paths are printed. LoadNfsPathInfo fills two maps, one from the
 * trimmed path to its info and one from the info's address to its mount record. GetNfsPathInfo and
 * GetMountInfo read them, and ForgetLoadedPath removes from both. A null info stands for a path
 * loaded as local, which differs from a path with no entry. ResolvePath loads on demand.
 */
#include "pkgs/xoqcore/frame/command_context.h"

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/frame/file_logger.h"
#include "pkgs/xoqcore/paths/path_utils.h"

namespace xoq {

CommandContext::CommandContext(std::shared_ptr<CommonCommandFlags> flags,
                               std::shared_ptr<MountInfoParserInterface> parser,
                               std::shared_ptr<MountWatcher> watcher)
    : flags_(std::move(flags)), parser_(std::move(parser)), watcher_(std::move(watcher)) {}

// A later code replaces an earlier one; zero is refused, so a recorded failure cannot be turned
// back into success here.
void CommandContext::SetReturnValue(int32_t code) {
  if (code == 0) Panic("The return value should never be set to zero");
  return_value_.exchange(code);
}

// Only success leaves an entry behind: after a failed mount look-up, or a path the NFS-only mode
// cannot serve, the next call tries again.
Error CommandContext::LoadNfsPathInfo(const std::string& path) {
  const std::string key(TrimTrailingSlashes(path));
  // has_value() asks whether there is an entry, so a local path, stored as a null info, counts as
  // loaded too.
  if (paths_loaded_.Get(key).has_value()) {
    debuglog::Logf("Path {} is already loaded", path);
    return nullptr;
  }
  Result<BackendMode> mode = GetBackendMode();
  if (mode.err) return mode.err;

  MountInfoPtr record;
  // In OS mode the mount table is not consulted, so record stays empty and the path is loaded as
  // local.
  if (mode.value != BackendMode::kOs) {
    Result<MountInfoPtr> found = parser_->GetMountPtr(path);
    if (found.err) return found.err;
    record = std::move(found.value);
  }

  if (!record) {
    if (mode.value == BackendMode::kKivoNfsv3) return Errorf("{}: {}", Wrap(kErrBackendNotSupportPath), path);
    paths_loaded_.PutIfAbsent(key, nullptr);
    debuglog::Logf("'{}' loaded as a local filesystem path", key);
    return nullptr;
  }

  // With the mount point "/mnt/a", the path "/mnt/a/b" gives "/b", and "/mnt/a" itself leaves
  // nothing and becomes "/".
  std::string inside(TrimPrefix(path, record->MountPointPath));
  if (inside.empty()) inside = "/";
  auto info = std::make_shared<const NfsPathInfo>(std::move(inside), record->MountPointPath);
  // The record goes in first, so whoever finds the info can find its record.
  mount_infos_.Put(info.get(), record);
  NfsPathInfoPtr stored = paths_loaded_.PutIfAbsent(key, info);
  if (stored != info) {
    // Another task loaded the path at the same moment; its info stays.
    mount_infos_.Erase(info.get());
    return nullptr;
  }
  debuglog::Logf("'{}' loaded as {}, mount info: '{}'", path, info->String(), record->String());
  return nullptr;
}

Result<NfsPathInfoPtr> CommandContext::GetNfsPathInfo(const std::string& path) const {
  std::string key(TrimTrailingSlashes(path));
  std::optional<NfsPathInfoPtr> found = paths_loaded_.Get(key);
  if (!found) return Errorf("error processing path '{}': {}", key, Wrap(kErrPathNotLoaded));
  return *found;
}

bool CommandContext::ForgetLoadedPath(const std::string& path) {
  std::optional<NfsPathInfoPtr> info = paths_loaded_.Take(std::string(TrimTrailingSlashes(path)));
  if (!info) return false;
  // The info is still held here, so its address (the record's key) cannot
  // be reused by a new load before its record is gone.
  if (*info) mount_infos_.Erase(info->get());
  return true;
}

// A null info, meaning a local path, gives a null record without an error; an info whose record
// was erased gives an error.
Result<MountInfoPtr> CommandContext::GetMountInfo(const NfsPathInfoPtr& info) const {
  if (!info) return MountInfoPtr();
  std::optional<MountInfoPtr> found = mount_infos_.Get(info.get());
  if (!found) return NewError("trying to get a mount info for a not loaded path");
  return *found;
}

Result<std::string> CommandContext::ResolvePath(const std::string& path) {
  Result<NfsPathInfoPtr> info = GetNfsPathInfo(path);
  if (info.err) {
    // Only a path that is not loaded yet is worth loading; any other error goes back to the
    // caller.
    if (!Is(info.err, kErrPathNotLoaded)) {
      return Errorf("error getting an NFS path info for path {}: {}", path, Wrap(info.err));
    }
    if (Error err = LoadNfsPathInfo(path)) {
      return Errorf("error loading an NFS path info for path {}: {}", path, Wrap(err));
    }
    info = GetNfsPathInfo(path);
    if (info.err) return Errorf("error getting an NFS path info for path {}: {}", path, Wrap(info.err));
  }
  if (!info.value) return path;
  std::string inside = info.value->GetNfsPath();
  // "/mnt/a/b" and "/mnt/a/b/" share one entry because the key is trimmed, so the stored slash may
  // come from the other spelling. It is matched to this call's path: "/b" is returned as "/b/" for
  // the second.
  const bool want_slash = !path.empty() && path.back() == '/';
  const bool has_slash = !inside.empty() && inside.back() == '/';
  if (want_slash && !has_slash) inside.push_back('/');
  if (!want_slash && has_slash) inside.pop_back();
  return inside;
}

Error CommandContext::PreparePathToPrintForProcessedPath(const std::string& user_path,
                                                         const std::string& resolved_path) {
  Result<PrintPathInfo> info = GetPrintPathInfo(user_path, resolved_path, processed_nfs_path_info_);
  if (info.err) {
    // Drops the info of an earlier path, so that after a failure paths are printed as they are and
    // not by the wrong mapping.
    print_path_info_.reset();
    return info.err;
  }
  print_path_info_ = std::move(info.value);
  return nullptr;
}

std::string CommandContext::GetPathToPrintForProcessedPath(const std::string& processed) const {
  if (!print_path_info_) return processed;
  return print_path_info_->GetPathToPrint(processed);
}

bool CommandContext::HasSpecialPath(File& entry) const {
  std::vector<std::string> special = GetSpecialDirPaths();
  if (special.empty()) return false;
  std::string cleaned = CleanPath(entry.Path());
  for (const std::string& s : special) {
    // The type is asked for only once the path matches, and a file or link at a special path does
    // not count.
    if (cleaned == s) return entry.Type() == XOQType::kDirectory;
  }
  return false;
}

bool CommandContext::HasParentWithSpecialPath(File& entry) const {
  std::vector<std::string> special = GetSpecialDirPaths();
  if (special.empty()) return false;
  std::string cleaned = CleanPath(entry.Path());
  for (const std::string& s : special) {
    if (cleaned.compare(0, s.size(), s) == 0) return true;
  }
  return false;
}

// With check_special_dirs_ off the answer is false without looking at the entry.
bool CommandContext::IsSpecialDir(File& entry) const { return check_special_dirs_ && HasSpecialPath(entry); }

bool CommandContext::HasSpecialParent(File& entry) const {
  return check_special_dirs_ && HasParentWithSpecialPath(entry);
}

bool CommandContext::IsRoot(File& entry) const {
  std::string cleaned = CleanPath(entry.Path());
  return cleaned == "/" || cleaned == ".";
}

// The watcher and the parser get the same mount table path, so both work from one table.
std::shared_ptr<CommandContext> NewCommandContext(CommandContextOptions options) {
  debuglog::Discard();
  auto flags = std::make_shared<CommonCommandFlags>(NewFileLogger());
  auto watcher = NewMountWatcher({options.mount_table_path, options.watch_interval});
  auto parser = NewMountInfoParser(options.mount_table_path);
  return std::make_shared<CommandContext>(std::move(flags), std::move(parser), std::move(watcher));
}

}  // namespace xoq

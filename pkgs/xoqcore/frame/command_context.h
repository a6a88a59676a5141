// The per-run frame every program keeps in its command object.
//
// It holds the common flags (and exposes all their operations as its own),
// remembers for each loaded path whether it lies on an NFS mount and where
// inside the export (the mount table is consulted once per path), owns the
// mount-table parser and the mount watcher, carries the per-operand state
// the programs set between operands (current NfsPathInfo, PrintPathInfo,
// CheckSpecialDirs), and records the exit code.
//
// Concurrency: the path caches are concurrent maps and the exit code is
// atomic, so LoadNfsPathInfo, GetNfsPathInfo, GetMountInfo, ResolvePath and
// SetReturnValue may be called from any task. The per-operand fields and
// the flag setters are written by the program's main task between
// operands, before the tasks that read them start.
#ifndef XOQCORE_FRAME_COMMAND_CONTEXT_H_
#define XOQCORE_FRAME_COMMAND_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/sharded_map.h"
#include "pkgs/xoqcore/frame/common_flags.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/mounts/mount_info.h"
#include "pkgs/xoqcore/mounts/mount_parser.h"
#include "pkgs/xoqcore/mounts/mount_watcher.h"
#include "pkgs/xoqcore/paths/real_path.h"

namespace xoq {

// The frame as the archiver and the backend factory see it. The flag
// operations are those of CommonCommandFlagsInterface.
class CommandContextInterface : public CommonCommandFlagsInterface {
 public:
  // The record info was derived from; null with no error for a null info;
  // "trying to get a mount info for a not loaded path" for an info this
  // context did not make.
  virtual Result<MountInfoPtr> GetMountInfo(const NfsPathInfoPtr& info) const = 0;
  // A record meant to replace the table look-up; no program sets one.
  virtual MountInfoPtr GetMountInfoOverride() const = 0;
  // processed unchanged while no PrintPathInfo is prepared, else mapped
  // back to the form the user typed.
  virtual std::string GetPathToPrintForProcessedPath(const std::string& processed) const = 0;
  // The recorded exit code; 0 when none was recorded.
  virtual int32_t GetReturnValue() const = 0;
  // True when the entry's cleaned path begins (as plain text) with one of
  // the special directory paths: "/.snapshot" counts for /.snapshot,
  // /.snapshot/a and /.snapshots.
  virtual bool HasParentWithSpecialPath(File& entry) const = 0;
  // HasParentWithSpecialPath while CheckSpecialDirs is on, else false.
  virtual bool HasSpecialParent(File& entry) const = 0;
  // True when the entry is a directory whose cleaned path equals one of the
  // special directory paths.
  virtual bool HasSpecialPath(File& entry) const = 0;
  // HasSpecialPath while CheckSpecialDirs is on, else false.
  virtual bool IsSpecialDir(File& entry) const = 0;
  // Builds the PrintPathInfo of the user's path and its resolved path with
  // the current NfsPathInfo and stores it (none when building failed);
  // returns the error of building. Main task only.
  virtual Error PreparePathToPrintForProcessedPath(const std::string& user_path,
                                                   const std::string& resolved_path) = 0;
  // The path as the operand's file system understands it: unchanged for a
  // local path (trailing "/" included); for an NFS path the path inside the
  // export with its trailing "/" matched to path's (mount at /mnt/nfs:
  // /mnt/nfs -> "", /mnt/nfs/ -> "/", /mnt/nfs/a -> "/a", /mnt/nfs/a/ ->
  // "/a/"). Loads a path not loaded yet.
  virtual Result<std::string> ResolvePath(const std::string& path) = 0;
  // Records a non-zero exit code (the last one recorded wins). 0 is a
  // programming error: "The return value should never be set to zero".
  virtual void SetReturnValue(int32_t code) = 0;
  virtual MountWatcher& Watcher() = 0;
};

// Where a context reads the mount table and how often its watcher checks
// it (tests give files and intervals of their own).
struct CommandContextOptions {
  std::string mount_table_path = kProcSelfMounts;
  std::chrono::milliseconds watch_interval{1000};
};

class CommandContext : public CommandContextInterface {
 public:
  // Use NewCommandContext.
  CommandContext(std::shared_ptr<CommonCommandFlags> flags, std::shared_ptr<MountInfoParserInterface> parser,
                 std::shared_ptr<MountWatcher> watcher);

  // --- flag operations, passed to the common flags ---
  bool BypassNfsMaxFileSizeCheck() const override { return flags_->BypassNfsMaxFileSizeCheck(); }
  Error CheckIntFlagBoundariesForAlias(int64_t value, int64_t minimum, int64_t maximum,
                                       std::initializer_list<std::string_view> names) const override {
    return flags_->CheckIntFlagBoundariesForAlias(value, minimum, maximum, names);
  }
  Result<BackendMode> GetBackendMode() const override { return flags_->GetBackendMode(); }
  int64_t GetBatchSize() const override { return flags_->GetBatchSize(); }
  std::string GetCommonUsage() const override { return flags_->GetCommonUsage(); }
  std::string GetCommonUsageHeader() const override { return flags_->GetCommonUsageHeader(); }
  int64_t GetConnectionsPerFs() const override { return flags_->GetConnectionsPerFs(); }
  int64_t GetMaxConcurrentBatches() const override { return flags_->GetMaxConcurrentBatches(); }
  int64_t GetMaxConcurrentDirs() const override { return flags_->GetMaxConcurrentDirs(); }
  Result<int64_t> GetMaxRpcs() const override { return flags_->GetMaxRpcs(); }
  int64_t GetRpcRetryTimeout() const override { return flags_->GetRpcRetryTimeout(); }
  std::vector<std::string> GetSpecialDirPaths() const override { return flags_->GetSpecialDirPaths(); }
  bool HasAnyExperimentalFlagsSet() const override { return flags_->HasAnyExperimentalFlagsSet(); }
  Error ProcessCommonFlagsValues() override { return flags_->ProcessCommonFlagsValues(); }
  void SetBackendModeName(std::string name) override { flags_->SetBackendModeName(std::move(name)); }
  void SetBatchSize(int64_t v) override { flags_->SetBatchSize(v); }
  void SetCommonFlagsLocal() override { flags_->SetCommonFlagsLocal(); }
  void SetCommonFlagsNfs() override { flags_->SetCommonFlagsNfs(); }
  void SetConnectionsPerFs(int64_t v) override { flags_->SetConnectionsPerFs(v); }
  void SetDefaultSpecialDirPaths() override { flags_->SetDefaultSpecialDirPaths(); }
  void SetMaxConcurrentBatches(int64_t v) override { flags_->SetMaxConcurrentBatches(v); }
  void SetMaxConcurrentDirs(int64_t v) override { flags_->SetMaxConcurrentDirs(v); }
  void SetMaxRpcs(int64_t v) override { flags_->SetMaxRpcs(v); }
  void SetRpcRetryTimeout(int64_t v) override { flags_->SetRpcRetryTimeout(v); }
  void SetSpecialDirPaths(std::vector<std::string> paths) override { flags_->SetSpecialDirPaths(std::move(paths)); }
  void SetupCommonFlags(cmdline::FlagSet* fs) override { flags_->SetupCommonFlags(fs); }

  // --- the frame's own operations ---
  Result<MountInfoPtr> GetMountInfo(const NfsPathInfoPtr& info) const override;
  MountInfoPtr GetMountInfoOverride() const override { return nullptr; }
  std::string GetPathToPrintForProcessedPath(const std::string& processed) const override;
  int32_t GetReturnValue() const override { return return_value_.load(); }
  bool HasParentWithSpecialPath(File& entry) const override;
  bool HasSpecialParent(File& entry) const override;
  bool HasSpecialPath(File& entry) const override;
  bool IsSpecialDir(File& entry) const override;
  Error PreparePathToPrintForProcessedPath(const std::string& user_path, const std::string& resolved_path) override;
  Result<std::string> ResolvePath(const std::string& path) override;
  void SetReturnValue(int32_t code) override;
  MountWatcher& Watcher() override { return *watcher_; }

  // Decides once per path (keyed by the path less its trailing "/") whether
  // a real, absolute path lies on an NFS mount. A path loaded before is
  // logged ("Path {} is already loaded") and left alone. Errors: the
  // backend mode's; the mount table's (not read in mode "os"); in mode
  // "kivo-nfsv3" a path on no NFS mount fails with "{}: {}" of
  // kErrBackendNotSupportPath and the path, and nothing is stored.
  Error LoadNfsPathInfo(const std::string& path);
  // The info loaded for path (less its trailing "/"); null with no error for
  // a local path; "error processing path '{}': {}" around kErrPathNotLoaded
  // for a path never loaded.
  Result<NfsPathInfoPtr> GetNfsPathInfo(const std::string& path) const;
  // Drops what LoadNfsPathInfo stored for path (less its trailing "/"): the
  // path's info and the mount record kept for that info, so that a program
  // fed an endless stream of paths keeps the caches bounded. A later load
  // of the path reads it afresh. Returns whether the path was loaded.
  // Safe from any task; the caller makes sure that nobody still needs the
  // path's info (a preparation between its load and its last look-up).
  bool ForgetLoadedPath(const std::string& path);
  // Number of paths loaded now (for tests and diagnostics).
  std::size_t LoadedPathCount() const { return paths_loaded_.Size(); }
  // True when the entry's cleaned path is "/" or "." (an NFS export root,
  // whose path is "" or ".", cleans to ".").
  bool IsRoot(File& entry) const;

  // --- per-operand state (main task, between operands) ---
  const NfsPathInfoPtr& ProcessedNfsPathInfo() const { return processed_nfs_path_info_; }
  void SetProcessedNfsPathInfo(NfsPathInfoPtr info) { processed_nfs_path_info_ = std::move(info); }
  const std::optional<PrintPathInfo>& CurrentPrintPathInfo() const { return print_path_info_; }
  void SetPrintPathInfo(std::optional<PrintPathInfo> info) { print_path_info_ = std::move(info); }
  bool CheckSpecialDirs() const { return check_special_dirs_; }
  void SetCheckSpecialDirs(bool on) { check_special_dirs_ = on; }

  CommonCommandFlags& Flags() { return *flags_; }
  MountInfoParserInterface& MountParser() { return *parser_; }

 private:
  std::shared_ptr<CommonCommandFlags> flags_;
  NfsPathInfoPtr processed_nfs_path_info_;
  std::optional<PrintPathInfo> print_path_info_;
  // Path less its trailing "/" to its info; a null info marks a local path.
  ShardedMap<std::string, NfsPathInfoPtr> paths_loaded_;
  // The record each info was derived from, keyed by the info's identity
  // (the info itself stays alive in paths_loaded_).
  ShardedMap<const NfsPathInfo*, MountInfoPtr> mount_infos_;
  std::shared_ptr<MountInfoParserInterface> parser_;
  std::atomic<int32_t> return_value_{0};
  bool check_special_dirs_ = false;
  std::shared_ptr<MountWatcher> watcher_;
};

// Sends the debug log nowhere (until ProcessCommonFlagsValues opens the
// file), creates the common flags with the file logger, a mount watcher that
// is not running yet, and a mount-table parser over options'
// mount_table_path ("/proc/self/mounts").
std::shared_ptr<CommandContext> NewCommandContext(CommandContextOptions options = {});

}  // namespace xoq

#endif  // XOQCORE_FRAME_COMMAND_CONTEXT_H_

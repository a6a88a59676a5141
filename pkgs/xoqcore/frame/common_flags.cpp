/*
 * Keeps the values of the shared options and decides which of them the user's command line fixes.
 * The flag set receives pointers to the members, so parsing fills them; ProcessCommonFlagsValues
 * then checks them, and the getters hand them out. The NFS and local presets later overwrite the
 * two concurrency values unless the flag set reports the option as given. That question goes to
 * the flag set and is not answered by comparing values with defaults.
 */
#include "pkgs/xoqcore/frame/common_flags.h"

#include <fmt/format.h>

#include "pkgs/xoqcore/common/debug_log.h"

namespace xoq {

namespace {

Error OutOfBounds(std::string_view name, int64_t minimum, int64_t maximum) {
  return NewError(fmt::format("invalid value for flag {}: must be between {} and {}", name, minimum, maximum));
}

// Both limits are allowed values: with 1 and 2048, 1 and 2048 pass while 0 and 2049 fail.
Error CheckBounds(int64_t value, std::string_view name, int64_t minimum, int64_t maximum) {
  if (value < minimum || value > maximum) return OutOfBounds(name, minimum, maximum);
  return nullptr;
}

}  // namespace

// The default of 8 is repeated from SetupCommonFlags; change both together.
std::string CommonUsageText() {
  return " --max-connections\n"
         "         number of nfs connections to use per filesystem (default 8)\n"
         "\n"
         "Development flags are listed in the Xoqsuite Toolkit User Guide at "
         "https://xoqsuite.example/docs/toolkit-user-guide.\n"
         "Report bugs and find online help at: https://xoqsuite.example/support\n";
}

CommonCommandFlags::CommonCommandFlags(std::shared_ptr<FileLogger> logger)
    : logger_(logger ? std::move(logger) : NewFileLogger()) {}

// The defaults here repeat the member initialisers in the class, which apply when a program never
// registers the options.
void CommonCommandFlags::SetupCommonFlags(cmdline::FlagSet* fs) {
  fs->String(&backend_name_, kFlagBackend, 0, "auto", "backend to use: auto, os or kivo-nfsv3");
  fs->Int64(&max_rpcs_, kFlagMaxRpcs, 0, 1024, "maximum number of RPCs in flight per filesystem");
  fs->Int64(&connections_per_fs_, kFlagNConnections, 0, 8, "number of nfs connections to use per filesystem");
  // Shares its variable with the option above, so there is one connection count under two names.
  // Both registrations must carry the same default.
  fs->Int64(&connections_per_fs_, kFlagMaxConnections, 0, 8, "number of nfs connections to use per filesystem");
  fs->Int64(&batch_size_, kFlagBatchSize, 0, 60, "number of directory entries read per batch");
  fs->Int64(&concurrent_batches_, kFlagConcurrentBatches, 0, 50, "number of batches processed at once per directory");
  fs->Int64(&concurrent_dirs_, kFlagConcurrentDirs, 0, 50, "number of directories processed at once");
  fs->Int64(&rpc_retry_timeout_, kFlagRpcRetryTimeout, 0, 30, "seconds to keep retrying a failed RPC");
  fs->StringSlice(&special_dir_paths_, kFlagSpecialDirPaths, 0, {}, "comma-separated special directory paths");
  fs->String(&debug_log_path_, kFlagDebugLog, 0, "", "file to append the debug log to");
  // Borrowed, not owned. Until this is set, Given answers false for every name.
  flags_ = fs;
}

// Stops at the first given name, so the error quotes an option the user really typed: 600 through
// max-connections gives "invalid value for flag max-connections: must be between 1 and 512".
Error CommonCommandFlags::CheckIntFlagBoundariesForAlias(int64_t value, int64_t minimum, int64_t maximum,
                                                         std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names) {
    if (!Given(name)) continue;
    return CheckBounds(value, name, minimum, maximum);
  }
  return nullptr;
}

Error CommonCommandFlags::ProcessCommonFlagsValues() {
  if (Error e = CheckBounds(max_rpcs_, kFlagMaxRpcs, 1, 2048)) return e;
  // Unlike the other numbers, this one is checked only when one of its two options was given.
  if (Error e = CheckIntFlagBoundariesForAlias(connections_per_fs_, 1, 512, {kFlagNConnections, kFlagMaxConnections})) {
    return e;
  }
  if (Error e = CheckBounds(batch_size_, kFlagBatchSize, 1, 10000)) return e;
  if (Error e = CheckBounds(concurrent_batches_, kFlagConcurrentBatches, 1, 10000)) return e;
  if (Error e = CheckBounds(concurrent_dirs_, kFlagConcurrentDirs, 1, 1000000)) return e;
  if (Error e = CheckBounds(rpc_retry_timeout_, kFlagRpcRetryTimeout, 1, 1000000)) return e;
  // Comes after the number checks, so a bad value is reported before the log is set up, and before
  // the line below, which would otherwise miss the file.
  if (Error e = logger_->Init(debug_log_path_)) return e;
  debuglog::Logf("Special dirs are set to [{}]", fmt::join(special_dir_paths_, " "));
  return nullptr;
}

Result<BackendMode> CommonCommandFlags::GetBackendMode() const {
  // Read only after a successful look-up. On failure the result carries kAuto merely to fill the
  // value, so callers must test the error first. ProcessCommonFlagsValues does not check the name,
  // so a bad one first shows up here.
  BackendMode mode;
  if (!LookupBackendMode(backend_name_, &mode)) {
    return Result<BackendMode>(BackendMode::kAuto,
                               NewError(fmt::format("unsupported backend mode: '{}'", backend_name_)));
  }
  debuglog::Logf("Backend-mode is set to {}", mode);
  return mode;
}

int64_t CommonCommandFlags::GetBatchSize() const {
  debuglog::Logf("Batch size is set to {}", batch_size_);
  return batch_size_;
}

std::string CommonCommandFlags::GetCommonUsage() const { return CommonUsageText(); }

int64_t CommonCommandFlags::GetConnectionsPerFs() const {
  debuglog::Logf("Connections per fs are set to {}", connections_per_fs_);
  return connections_per_fs_;
}

int64_t CommonCommandFlags::GetMaxConcurrentBatches() const {
  debuglog::Logf("Max concurrent batches are set to {}", concurrent_batches_);
  return concurrent_batches_;
}

int64_t CommonCommandFlags::GetMaxConcurrentDirs() const {
  debuglog::Logf("Max concurrent dirs are set to {}", concurrent_dirs_);
  return concurrent_dirs_;
}

// The Result type comes from the interface; this implementation has no failing path.
Result<int64_t> CommonCommandFlags::GetMaxRpcs() const {
  debuglog::Logf("Max RPCs are set to {}", max_rpcs_);
  return max_rpcs_;
}

int64_t CommonCommandFlags::GetRpcRetryTimeout() const {
  debuglog::Logf("RPC retry timeout is set to {}", rpc_retry_timeout_);
  return rpc_retry_timeout_;
}

bool CommonCommandFlags::HasAnyExperimentalFlagsSet() const {
  if (flags_ == nullptr) return false;
  bool any = false;
  flags_->VisitGiven([&](const cmdline::Flag& f) {
    // 16 is the length of "xoq-experimental", so "xoq-experimental-batch-size" counts and
    // "max-connections" does not.
    if (f.name.size() >= 16 && f.name.compare(0, 16, "xoq-experimental") == 0) any = true;
  });
  return any;
}

// Call after parsing, when Given can answer. It also replaces values set through the setters:
// SetMaxConcurrentDirs(7) followed by this gives 1000 unless the option was given.
void CommonCommandFlags::SetCommonFlagsNfs() {
  if (!Given(kFlagConcurrentBatches)) concurrent_batches_ = 100;
  if (!Given(kFlagConcurrentDirs)) concurrent_dirs_ = 1000;
}

// Writes both values back even though they equal the defaults, because an earlier NFS operand may
// have left 100 and 1000 behind.
void CommonCommandFlags::SetCommonFlagsLocal() {
  if (!Given(kFlagConcurrentBatches)) concurrent_batches_ = 50;
  if (!Given(kFlagConcurrentDirs)) concurrent_dirs_ = 50;
}

}  // namespace xoq

// The options every program shares: backend choice, NFS client tuning, the
// walker's concurrency, special directories and the debug log.
//
// A program registers its own options, then these (SetupCommonFlags), parses
// the command line, and calls ProcessCommonFlagsValues at the start of its
// run. The per-operand preparation applies SetCommonFlagsNfs or
// SetCommonFlagsLocal once it knows the operand's file system. Setters and
// the defaults run on the program's main task; the getters may be called
// from any task afterwards (they only read), and each getter of a number
// writes its value to the debug log on every call.
#ifndef XOQCORE_FRAME_COMMON_FLAGS_H_
#define XOQCORE_FRAME_COMMON_FLAGS_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkgs/xoqcore/frame/backend_mode.h"
#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/frame/file_logger.h"
#include "pkgs/xoqcore/frame/performance_settings.h"

namespace xoq {

// Option names.
inline constexpr char kFlagBackend[] = "backend";
inline constexpr char kFlagMaxRpcs[] = "max-rpcs";
inline constexpr char kFlagNConnections[] = "xoq-experimental-n-connections";
inline constexpr char kFlagMaxConnections[] = "max-connections";
inline constexpr char kFlagBatchSize[] = "xoq-experimental-batch-size";
inline constexpr char kFlagConcurrentBatches[] = "xoq-experimental-n-concurrent-batches";
inline constexpr char kFlagConcurrentDirs[] = "xoq-experimental-n-concurrent-dirs";
inline constexpr char kFlagRpcRetryTimeout[] = "xoq-experimental-rpc-retry-timeout";
inline constexpr char kFlagSpecialDirPaths[] = "special-dir-paths";
inline constexpr char kFlagDebugLog[] = "debug-log";

class CommonCommandFlagsInterface : public PerformanceSettingsProvider {
 public:
  // Always false in these builds.
  virtual bool BypassNfsMaxFileSizeCheck() const = 0;
  // At the first of names the user gave: an error unless minimum <= value
  // <= maximum ("invalid value for flag NAME: must be between MIN and MAX").
  // None given: no error, the value goes untested.
  virtual Error CheckIntFlagBoundariesForAlias(int64_t value, int64_t minimum, int64_t maximum,
                                               std::initializer_list<std::string_view> names) const = 0;
  // The mode of the backend name ("Backend-mode is set to {}" logged), or
  // "unsupported backend mode: '{}'".
  virtual Result<BackendMode> GetBackendMode() const = 0;
  virtual std::string GetCommonUsage() const = 0;
  virtual std::string GetCommonUsageHeader() const = 0;
  virtual int64_t GetConnectionsPerFs() const = 0;
  virtual Result<int64_t> GetMaxRpcs() const = 0;
  virtual int64_t GetRpcRetryTimeout() const = 0;
  virtual std::vector<std::string> GetSpecialDirPaths() const = 0;
  // Whether any option given has a name of at least 16 characters beginning
  // with "xoq-experimental".
  virtual bool HasAnyExperimentalFlagsSet() const = 0;
  // Checks the numbers against their bounds (max-rpcs, connections, batch
  // size, concurrent batches, concurrent dirs, retry time-out, in this
  // order), opens the debug log and logs the special directories. The first
  // failure is returned.
  virtual Error ProcessCommonFlagsValues() = 0;
  virtual void SetBackendModeName(std::string name) = 0;
  virtual void SetBatchSize(int64_t v) = 0;
  // Concurrent batches 50 and dirs 50, each unless the user gave it.
  virtual void SetCommonFlagsLocal() = 0;
  // Concurrent batches 100 and dirs 1000, each unless the user gave it.
  virtual void SetCommonFlagsNfs() = 0;
  virtual void SetConnectionsPerFs(int64_t v) = 0;
  virtual void SetDefaultSpecialDirPaths() = 0;
  virtual void SetMaxConcurrentBatches(int64_t v) = 0;
  virtual void SetMaxConcurrentDirs(int64_t v) = 0;
  virtual void SetMaxRpcs(int64_t v) = 0;
  virtual void SetRpcRetryTimeout(int64_t v) = 0;
  virtual void SetSpecialDirPaths(std::vector<std::string> paths) = 0;
  // Registers the common options on fs and keeps fs to ask what was given.
  // fs must outlive this record.
  virtual void SetupCommonFlags(cmdline::FlagSet* fs) = 0;
};

class CommonCommandFlags : public CommonCommandFlagsInterface {
 public:
  // logger: where ProcessCommonFlagsValues sends the debug log (null: the
  // process-wide file logger).
  explicit CommonCommandFlags(std::shared_ptr<FileLogger> logger = nullptr);

  bool BypassNfsMaxFileSizeCheck() const override { return false; }
  Error CheckIntFlagBoundariesForAlias(int64_t value, int64_t minimum, int64_t maximum,
                                       std::initializer_list<std::string_view> names) const override;
  Result<BackendMode> GetBackendMode() const override;
  int64_t GetBatchSize() const override;
  std::string GetCommonUsage() const override;
  std::string GetCommonUsageHeader() const override { return ""; }
  int64_t GetConnectionsPerFs() const override;
  int64_t GetMaxConcurrentBatches() const override;
  int64_t GetMaxConcurrentDirs() const override;
  Result<int64_t> GetMaxRpcs() const override;
  int64_t GetRpcRetryTimeout() const override;
  std::vector<std::string> GetSpecialDirPaths() const override { return special_dir_paths_; }
  bool HasAnyExperimentalFlagsSet() const override;
  Error ProcessCommonFlagsValues() override;
  void SetBackendModeName(std::string name) override { backend_name_ = std::move(name); }
  void SetBatchSize(int64_t v) override { batch_size_ = v; }
  void SetCommonFlagsLocal() override;
  void SetCommonFlagsNfs() override;
  void SetConnectionsPerFs(int64_t v) override { connections_per_fs_ = v; }
  void SetDefaultSpecialDirPaths() override { special_dir_paths_.clear(); }
  void SetMaxConcurrentBatches(int64_t v) override { concurrent_batches_ = v; }
  void SetMaxConcurrentDirs(int64_t v) override { concurrent_dirs_ = v; }
  void SetMaxRpcs(int64_t v) override { max_rpcs_ = v; }
  void SetRpcRetryTimeout(int64_t v) override { rpc_retry_timeout_ = v; }
  void SetSpecialDirPaths(std::vector<std::string> paths) override { special_dir_paths_ = std::move(paths); }
  void SetupCommonFlags(cmdline::FlagSet* fs) override;

  const std::string& BackendModeName() const { return backend_name_; }
  const std::string& DebugLogPath() const { return debug_log_path_; }

 private:
  bool Given(std::string_view name) const { return flags_ != nullptr && flags_->Changed(name); }

  std::string backend_name_ = "auto";
  int64_t max_rpcs_ = 1024;
  int64_t connections_per_fs_ = 8;
  int64_t batch_size_ = 60;
  int64_t concurrent_batches_ = 50;
  int64_t concurrent_dirs_ = 50;
  std::vector<std::string> special_dir_paths_;
  int64_t rpc_retry_timeout_ = 30;
  std::string debug_log_path_;
  cmdline::FlagSet* flags_ = nullptr;
  std::shared_ptr<FileLogger> logger_;
};

// The common usage tail every program but the archiver appends to its own
// usage text.
std::string CommonUsageText();

}  // namespace xoq

#endif  // XOQCORE_FRAME_COMMON_FLAGS_H_

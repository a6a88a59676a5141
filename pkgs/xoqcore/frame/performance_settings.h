// The walker's view of the concurrency settings.
#ifndef XOQCORE_FRAME_PERFORMANCE_SETTINGS_H_
#define XOQCORE_FRAME_PERFORMANCE_SETTINGS_H_

#include <cstdint>
#include <memory>

namespace xoq {

// What the walker reads once per walk: entries per directory batch, batches
// of one directory in flight, and directories in flight. Implementations are
// safe to call from any task.
class PerformanceSettingsProvider {
 public:
  virtual ~PerformanceSettingsProvider() = default;
  virtual int64_t GetBatchSize() const = 0;
  virtual int64_t GetMaxConcurrentBatches() const = 0;
  virtual int64_t GetMaxConcurrentDirs() const = 0;
};

// Reads the three settings of provider now (through its getters, so the
// common flags write their debug-log lines at this moment) and returns a
// provider that gives those values ever after. Immutable.
std::shared_ptr<const PerformanceSettingsProvider> NewStaticPerformanceSettingsProvider(
    const PerformanceSettingsProvider& provider);

}  // namespace xoq

#endif  // XOQCORE_FRAME_PERFORMANCE_SETTINGS_H_

/*
 * Copies three concurrency settings from a live provider into an immutable one, so later changes
 * to the source cannot reach its readers. The copy keeps no reference to the source, which may be
 * destroyed afterwards.
 */
#include "pkgs/xoqcore/frame/performance_settings.h"

namespace xoq {

namespace {

class staticPerformanceSettingsProvider : public PerformanceSettingsProvider {  // NOLINT: the record's name
 public:
  staticPerformanceSettingsProvider(int64_t batch, int64_t batches, int64_t dirs)
      : batch_(batch), batches_(batches), dirs_(dirs) {}
  int64_t GetBatchSize() const override { return batch_; }
  int64_t GetMaxConcurrentBatches() const override { return batches_; }
  int64_t GetMaxConcurrentDirs() const override { return dirs_; }

 private:
  const int64_t batch_, batches_, dirs_;
};

}  // namespace

std::shared_ptr<const PerformanceSettingsProvider> NewStaticPerformanceSettingsProvider(
    const PerformanceSettingsProvider& provider) {
  // Separate statements fix the order of the reads, and of log lines the getters write; C++ leaves
  // the order of function arguments unspecified.
  const int64_t batch = provider.GetBatchSize();
  const int64_t batches = provider.GetMaxConcurrentBatches();
  const int64_t dirs = provider.GetMaxConcurrentDirs();
  return std::make_shared<staticPerformanceSettingsProvider>(batch, batches, dirs);
}

}  // namespace xoq

// Shared pieces of the walker's tests.
#ifndef XOQCORE_WALK_WALKER_TEST_UTIL_H_
#define XOQCORE_WALK_WALKER_TEST_UTIL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "pkgs/xoqcore/frame/performance_settings.h"

#if defined(__SANITIZE_THREAD__)
#define XOQ_WALK_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define XOQ_WALK_TEST_TSAN 1
#endif
#endif
#ifndef XOQ_WALK_TEST_TSAN
#define XOQ_WALK_TEST_TSAN 0
#endif

namespace xoq::walktest {

// Fixed settings; counts the reads so the order of reading can be checked.
class Settings final : public PerformanceSettingsProvider {
 public:
  Settings(int64_t batch, int64_t batches, int64_t dirs) : batch_(batch), batches_(batches), dirs_(dirs) {}
  int64_t GetBatchSize() const override {
    log_.fetch_add(1 * Shift());
    return batch_;
  }
  int64_t GetMaxConcurrentBatches() const override {
    log_.fetch_add(2 * Shift());
    return batches_;
  }
  int64_t GetMaxConcurrentDirs() const override {
    log_.fetch_add(3 * Shift());
    return dirs_;
  }
  // The reads in order as decimal digits (1 batch size, 2 batches, 3 dirs).
  int64_t Log() const {
    int64_t out = 0;
    int64_t v = log_.load();
    for (int i = 0; i < reads_.load(); ++i) {
      out = out * 10 + v % 10;
      v /= 10;
    }
    return out;
  }

 private:
  int64_t Shift() const {
    int n = reads_.fetch_add(1);
    int64_t s = 1;
    for (int i = 0; i < n; ++i) s *= 10;
    return s;
  }
  int64_t batch_, batches_, dirs_;
  mutable std::atomic<int64_t> log_{0};
  mutable std::atomic<int> reads_{0};
};

// Waits up to 10 s for pred.
template <class P>
bool Eventually(P pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace xoq::walktest

#endif  // XOQCORE_WALK_WALKER_TEST_UTIL_H_

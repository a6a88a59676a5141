// A wait group: Add before starting work, Done when it ends, Wait for zero.
#ifndef XOQCORE_COMMON_WAIT_GROUP_H_
#define XOQCORE_COMMON_WAIT_GROUP_H_

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "pkgs/xoqcore/common/exit.h"

namespace xoq {

class WaitGroup {
 public:
  void Add(int64_t n = 1) {
    std::lock_guard<std::mutex> lock(mu_);
    count_ += n;
    if (count_ < 0) Panic("WaitGroup: more Done than Add");
    if (count_ == 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }
  int64_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_WAIT_GROUP_H_

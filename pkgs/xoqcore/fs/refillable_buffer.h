// A buffer that hands out items one at a time to any number of consumers and
// refills itself from a source when it runs dry.
//
// Consumers that find items buffered only take the read lock and bump an
// atomic position; exactly one consumer (the one whose position equals the
// item count) refills, under the write lock, while the others wait for it.
#ifndef XOQCORE_FS_REFILLABLE_BUFFER_H_
#define XOQCORE_FS_REFILLABLE_BUFFER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace xoq {

template <class T>
class RefillableBuffer {
 public:
  virtual ~RefillableBuffer() = default;
  // True while an item is buffered or the source reports more.
  virtual bool HasNext() = 0;
  // The next item; kErrEOF once the source has nothing more.
  virtual Result<T> Next() = 0;
};

template <class T>
class RefillableBufferImpl final : public RefillableBuffer<T> {
 public:
  // has_next asks the source whether it has more; get_next_items takes the
  // next items from it (possibly none). Both run under the write lock, never
  // concurrently with each other.
  RefillableBufferImpl(std::function<bool()> has_next, std::function<std::vector<T>()> get_next_items)
      : has_next_(std::move(has_next)), get_next_items_(std::move(get_next_items)) {}

  bool HasNext() override {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (index_.load(std::memory_order_relaxed) < items_.size()) return true;
    if (end_) return false;
    return has_next_();
  }

  Result<T> Next() override {
    for (;;) {
      std::shared_lock<std::shared_mutex> lock(mu_);
      if (end_) return Result<T>(kErrEOF);
      uint32_t pos = index_.fetch_add(1, std::memory_order_relaxed);
      std::size_t n = items_.size();
      if (pos < n) return Result<T>(items_[pos]);
      lock.unlock();
      if (pos == n) {
        // First to run past the end: this caller refills.
        Refill();
      } else {
        // Someone else is refilling; the next read lock waits for it.
        std::this_thread::yield();
      }
    }
  }

  // Replaces the items from the source, or sets the end for good.
  void Refill() {
    std::unique_lock<std::shared_mutex> lock(mu_);
    if (end_) return;
    if (has_next_()) {
      items_ = get_next_items_();
      index_.store(0, std::memory_order_relaxed);
    } else {
      end_ = true;
    }
  }

 private:
  std::shared_mutex mu_;
  std::vector<T> items_;
  std::atomic<uint32_t> index_{0};
  bool end_ = false;
  std::function<bool()> has_next_;
  std::function<std::vector<T>()> get_next_items_;
};

// A buffer over the source given; the first refill happens at the first Next.
template <class T>
std::shared_ptr<RefillableBufferImpl<T>> NewRefillableBuffer(std::function<bool()> has_next,
                                                             std::function<std::vector<T>()> get_next_items) {
  return std::make_shared<RefillableBufferImpl<T>>(std::move(has_next), std::move(get_next_items));
}

}  // namespace xoq

#endif  // XOQCORE_FS_REFILLABLE_BUFFER_H_

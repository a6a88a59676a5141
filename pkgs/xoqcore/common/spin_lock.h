// A lock for critical sections of a few instructions that many threads may
// enter at once (taking a reference out of a shared slot, say), where a
// sleeping lock would send every waiter through the kernel and back.
//
// Rule for callers: never block, allocate, free or make a system call while
// holding it; anything longer belongs under a std::mutex. A waiter spins a
// little, then yields its CPU (the holder may have been preempted on a busy
// machine). Meets the standard Lockable requirements, so std::lock_guard
// works.
#ifndef XOQCORE_COMMON_SPIN_LOCK_H_
#define XOQCORE_COMMON_SPIN_LOCK_H_

#include <atomic>
#include <thread>

namespace xoq {

class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() noexcept {
    for (;;) {
      if (!locked_.exchange(true, std::memory_order_acquire)) return;
      // Wait reading only, so the line is not bounced between waiters.
      int spins = 0;
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins < kSpinsBeforeYield) {
          Pause();
        } else {
          std::this_thread::yield();
          spins = 0;
        }
      }
    }
  }
  bool try_lock() noexcept {
    return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 100;
  static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> locked_{false};
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_SPIN_LOCK_H_

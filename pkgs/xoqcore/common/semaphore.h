// A weighted counting semaphore with FIFO waiters.
//
// Acquire(n) waits until n units are free and no earlier waiter is still
// waiting, so a large request is not starved by a stream of small ones. The
// system-call token pool, the open-file semaphore and the archiver's chunk
// budget are instances.
//
// The system-call token pool is taken and given back around every blocking
// call by dozens of threads at once, so units move by atomic operations
// while nobody waits; the lock is taken only when a waiter is queued.
#ifndef XOQCORE_COMMON_SEMAPHORE_H_
#define XOQCORE_COMMON_SEMAPHORE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

namespace xoq {

class Semaphore {
 public:
  explicit Semaphore(int64_t size) : size_(size), free_(size) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for n units. n > Size() is a programming error (Panic).
  void Acquire(int64_t n = 1);
  // Takes n units only when they are free now and nobody waits.
  bool TryAcquire(int64_t n = 1);
  // Gives back n units. REQUIRES: the units were acquired. Release may
  // still read the semaphore after another task has taken the units it gave
  // back: an owner that learns the work is done by acquiring the units must
  // share the semaphore with the releasing tasks rather than destroy it.
  void Release(int64_t n = 1);

  int64_t Size() const { return size_; }
  // Units free right now (for tests and diagnostics).
  int64_t Available();
  // Number of waiters right now (for tests).
  int Waiters();

 private:
  struct Waiter {
    int64_t n;
    bool granted = false;
    std::condition_variable cv;
  };
  // Takes n units if that many are free; never waits.
  bool TakeFree(int64_t n);
  void GrantLocked();

  std::mutex mu_;
  const int64_t size_;
  std::atomic<int64_t> free_;
  // waiters_.size(), readable without the lock; changed under mu_.
  std::atomic<int> queued_{0};
  std::list<Waiter*> waiters_;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_SEMAPHORE_H_

// A counting semaphore of single units whose free count is split into
// shards, so that threads taking and giving back units do not all write
// one cache line.
//
// The system-call token pool is taken and given back around every blocking
// call of the OS backend by every thread that makes one. With a single
// counter its cache line moved between processors at each call, and the
// two atomic steps cost several percent of a parallel archive's CPU. Here a
// thread takes a unit from the shard of the processor it runs on, else from
// any other shard, and the unit goes back to the shard it came from; only
// when every shard is empty does the thread wait.
//
// Contract: at most Size() units are held at once. A thread that finds no
// unit free waits. Waiters are served in the order they came as units come
// back, and a newcomer takes no unit while someone waits (short of a
// newcomer that had looked just before the wait began), so no waiter is
// passed over forever while units are free. Small sizes (1, 2) work as
// well: there are never more shards than units.
#ifndef XOQCORE_COMMON_SHARDED_SEMAPHORE_H_
#define XOQCORE_COMMON_SHARDED_SEMAPHORE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace xoq {

class ShardedSemaphore {
 public:
  // size >= 0; Acquire on a semaphore of size 0 is a programming error
  // (Panic), as it could never be granted.
  explicit ShardedSemaphore(int64_t size);
  ShardedSemaphore(const ShardedSemaphore&) = delete;
  ShardedSemaphore& operator=(const ShardedSemaphore&) = delete;

  // Waits for one unit and returns the shard it came from, which the
  // matching Release is given.
  int Acquire();
  // Gives back the unit Acquire took from shard. REQUIRES: shard is what
  // that Acquire returned. Like Semaphore::Release, this may still read the
  // semaphore after a waiter has been handed the unit.
  void Release(int shard);

  int64_t Size() const { return size_; }
  // Units free right now (for tests and diagnostics; not a snapshot while
  // units move).
  int64_t Available() const;
  // Number of waiters right now (for tests).
  int Waiters() const { return queued_.load(); }

 private:
  // A line of its own per shard: the whole point.
  struct alignas(64) Shard {
    std::atomic<int64_t> free{0};
  };
  struct Waiter {
    int shard = -1;
    bool granted = false;
    std::condition_variable cv;
  };

  // Takes one unit from shard i if it has one; never waits.
  bool TakeFrom(int i);
  // Takes one unit from the calling thread's shard, else from the next
  // ones in turn; false when all are empty.
  bool TakeAny(int* shard);
  int AcquireSlow();
  void GrantLocked();

  // Read on every call, written only while someone waits: kept apart from
  // the lock and the queue, which the waiting path writes.
  alignas(64) const int64_t size_;
  const int num_shards_;
  std::unique_ptr<Shard[]> shards_;
  // waiters_.size(), readable without the lock; changed under mu_.
  std::atomic<int> queued_{0};

  alignas(64) std::mutex mu_;
  std::list<Waiter*> waiters_;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_SHARDED_SEMAPHORE_H_

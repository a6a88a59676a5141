#include "pkgs/xoqcore/common/sharded_semaphore.h"

#include <fmt/format.h>
#include <sched.h>

#include "pkgs/xoqcore/common/exit.h"

namespace xoq {

namespace {

// One shard per processor on most machines; more would only lengthen the
// scan of a semaphore that is nearly empty.
constexpr int64_t kMaxShards = 64;

// Where a thread looks first: the shard of the processor it runs on. Two
// threads run on one processor only one after the other, so a shard's line
// mostly stays in that processor's cache. A shard per thread instead would
// have many threads on each shard (the archiver runs a thousand), and those
// running at once on other processors still share lines. The processor
// number is read from memory the kernel keeps up to date (no system call);
// where it is not known, the thread's own number in order of first use.
unsigned HomeIndex() {
  int cpu = ::sched_getcpu();
  if (cpu >= 0) return static_cast<unsigned>(cpu);
  static std::atomic<unsigned> next{0};
  thread_local unsigned mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

}  // namespace

ShardedSemaphore::ShardedSemaphore(int64_t size)
    : size_(size),
      num_shards_(static_cast<int>(size < 1 ? 1 : size < kMaxShards ? size : kMaxShards)),
      shards_(new Shard[static_cast<std::size_t>(num_shards_)]) {
  for (int i = 0; i < num_shards_; ++i) {
    int64_t share = size / num_shards_ + (i < size % num_shards_ ? 1 : 0);
    shards_[i].free.store(share < 0 ? 0 : share, std::memory_order_relaxed);
  }
}

bool ShardedSemaphore::TakeFrom(int i) {
  std::atomic<int64_t>& f = shards_[i].free;
  // seq_cst loads: a waiter's look at the shards after it has queued must
  // see a unit a releaser put back before finding no waiter (see Release).
  int64_t n = f.load(std::memory_order_seq_cst);
  while (n > 0) {
    if (f.compare_exchange_weak(n, n - 1, std::memory_order_seq_cst, std::memory_order_seq_cst)) return true;
  }
  return false;
}

bool ShardedSemaphore::TakeAny(int* shard) {
  const int start = static_cast<int>(HomeIndex() % static_cast<unsigned>(num_shards_));
  for (int k = 0; k < num_shards_; ++k) {
    int i = start + k;
    if (i >= num_shards_) i -= num_shards_;
    if (TakeFrom(i)) {
      *shard = i;
      return true;
    }
  }
  return false;
}

int ShardedSemaphore::Acquire() {
  if (size_ < 1) Panic(fmt::format("semaphore: acquire of 1 unit exceeds its size {}", size_));
  // Nobody queued: take a unit without the lock (waiters are served first,
  // so a newcomer never overtakes one).
  int shard;
  if (queued_.load(std::memory_order_seq_cst) == 0 && TakeAny(&shard)) return shard;
  return AcquireSlow();
}

int ShardedSemaphore::AcquireSlow() {
  std::unique_lock<std::mutex> lock(mu_);
  Waiter w;
  waiters_.push_back(&w);
  // seq_cst pairs with Release: either the releaser sees this waiter queued
  // and grants under the lock, or the grant below sees its unit.
  queued_.fetch_add(1, std::memory_order_seq_cst);
  GrantLocked();
  w.cv.wait(lock, [&] { return w.granted; });
  return w.shard;
}

void ShardedSemaphore::Release(int shard) {
  shards_[shard].free.fetch_add(1, std::memory_order_seq_cst);
  if (queued_.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  GrantLocked();
}

void ShardedSemaphore::GrantLocked() {
  while (!waiters_.empty()) {
    int shard;
    if (!TakeAny(&shard)) break;
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    queued_.fetch_sub(1, std::memory_order_seq_cst);
    w->shard = shard;
    w->granted = true;
    w->cv.notify_one();
  }
}

int64_t ShardedSemaphore::Available() const {
  int64_t n = 0;
  for (int i = 0; i < num_shards_; ++i) n += shards_[i].free.load();
  return n;
}

}  // namespace xoq

#include "pkgs/xoqcore/common/semaphore.h"

#include <fmt/format.h>

#include "pkgs/xoqcore/common/exit.h"

namespace xoq {

bool Semaphore::TakeFree(int64_t n) {
  int64_t f = free_.load(std::memory_order_relaxed);
  while (f >= n) {
    if (free_.compare_exchange_weak(f, f - n, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

void Semaphore::Acquire(int64_t n) {
  // A request larger than the whole semaphore could never be granted and
  // would block every later waiter behind it.
  if (n > size_) Panic(fmt::format("semaphore: acquire of {} units exceeds its size {}", n, size_));
  // Nobody queued: take the units without the lock (waiters keep FIFO order,
  // so a newcomer never overtakes one).
  if (queued_.load(std::memory_order_seq_cst) == 0 && TakeFree(n)) return;
  std::unique_lock<std::mutex> lock(mu_);
  Waiter w;
  w.n = n;
  waiters_.push_back(&w);
  // seq_cst pairs with Release: either the releaser sees this waiter queued
  // and grants under the lock, or the grant below sees its units.
  queued_.fetch_add(1, std::memory_order_seq_cst);
  GrantLocked();
  w.cv.wait(lock, [&] { return w.granted; });
}

bool Semaphore::TryAcquire(int64_t n) {
  if (queued_.load(std::memory_order_seq_cst) != 0) return false;
  return TakeFree(n);
}

void Semaphore::Release(int64_t n) {
  free_.fetch_add(n, std::memory_order_seq_cst);
  if (queued_.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  GrantLocked();
}

void Semaphore::GrantLocked() {
  while (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    if (!TakeFree(w->n)) break;
    waiters_.pop_front();
    queued_.fetch_sub(1, std::memory_order_seq_cst);
    w->granted = true;
    w->cv.notify_one();
  }
}

int64_t Semaphore::Available() { return free_.load(); }

int Semaphore::Waiters() { return queued_.load(); }

}  // namespace xoq

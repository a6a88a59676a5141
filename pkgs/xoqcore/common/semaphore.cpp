#include "pkgs/xoqcore/common/semaphore.h"

#include <fmt/format.h>

#include "pkgs/xoqcore/common/exit.h"

namespace xoq {

void Semaphore::Acquire(int64_t n) {
  // A request larger than the whole semaphore could never be granted and
  // would block every later waiter behind it.
  if (n > size_) Panic(fmt::format("semaphore: acquire of {} units exceeds its size {}", n, size_));
  std::unique_lock<std::mutex> lock(mu_);
  if (waiters_.empty() && free_ >= n) {
    free_ -= n;
    return;
  }
  Waiter w;
  w.n = n;
  waiters_.push_back(&w);
  w.cv.wait(lock, [&] { return w.granted; });
}

bool Semaphore::TryAcquire(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (waiters_.empty() && free_ >= n) {
    free_ -= n;
    return true;
  }
  return false;
}

void Semaphore::Release(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  free_ += n;
  GrantLocked();
}

void Semaphore::GrantLocked() {
  while (!waiters_.empty() && free_ >= waiters_.front()->n) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    free_ -= w->n;
    w->granted = true;
    w->cv.notify_one();
  }
}

int64_t Semaphore::Available() {
  std::lock_guard<std::mutex> lock(mu_);
  return free_;
}

int Semaphore::Waiters() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(waiters_.size());
}

}  // namespace xoq

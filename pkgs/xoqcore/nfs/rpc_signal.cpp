/*
 * Links waiters into an intrusive list under one mutex, so a waiter either joins before the signal
 * fires or is refused by Subscribe and knows to stop waiting.
 */
#include "pkgs/xoqcore/nfs/rpc_signal.h"

namespace xoq::nfs {

Error FailureSignal::Cause() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cause_;
}

bool FailureSignal::Subscribe(Waiter* w) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fired_.load(std::memory_order_relaxed)) return false;
  w->prev_ = nullptr;
  w->next_ = head_;
  if (head_ != nullptr) head_->prev_ = w;
  head_ = w;
  return true;
}

void FailureSignal::Unsubscribe(Waiter* w) {
  // Fire holds this lock through its callbacks, so once Unsubscribe returns, no OnFired for w is
  // still running.
  std::lock_guard<std::mutex> lock(mu_);
  if (w->prev_ == nullptr && head_ != w) return;  // not subscribed (or removed by Fire)
  if (w->prev_ != nullptr) w->prev_->next_ = w->next_;
  if (w->next_ != nullptr) w->next_->prev_ = w->prev_;
  if (head_ == w) head_ = w->next_;
  w->prev_ = w->next_ = nullptr;
}

void FailureSignal::Fire(Error cause) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fired_.load(std::memory_order_relaxed)) return;
  cause_ = std::move(cause);
  fired_.store(true, std::memory_order_release);
  Waiter* w = head_;
  head_ = nullptr;
  while (w != nullptr) {
    // Save the successor before the links are cleared.
    Waiter* next = w->next_;
    w->prev_ = w->next_ = nullptr;
    w->OnFired();
    w = next;
  }
}

}  // namespace xoq::nfs

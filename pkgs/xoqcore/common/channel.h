// A bounded channel with close.
//
// Capacity 0 is a rendezvous: Send returns only once a receiver has taken
// the value. Receive returns nothing once the channel is closed and drained.
// Sending on a closed channel fails (returns false) instead of aborting.
#ifndef XOQCORE_COMMON_CHANNEL_H_
#define XOQCORE_COMMON_CHANNEL_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace xoq {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits for room (or, at capacity 0, for a receiver to take the value).
  // False when the channel is or becomes closed before the value is taken.
  bool Send(T value) {
    std::unique_lock<std::mutex> lock(mu_);
    if (capacity_ == 0) {
      space_cv_.wait(lock, [&] { return closed_ || items_.empty(); });
      if (closed_) return false;
      items_.push_back(std::move(value));
      uint64_t ticket = ++sent_;
      recv_cv_.notify_one();
      taken_cv_.wait(lock, [&] { return taken_ >= ticket || closed_; });
      if (taken_ >= ticket) return true;
      // Closed before anyone took it: withdraw the value, and let the next
      // sender see the empty slot (and the close).
      items_.clear();
      space_cv_.notify_one();
      return false;
    }
    space_cv_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    recv_cv_.notify_one();
    return true;
  }

  // Sends only when that can be done without waiting (buffered channels).
  bool TrySend(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || capacity_ == 0 || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    recv_cv_.notify_one();
    return true;
  }

  // Waits for a value; nothing once the channel is closed and empty.
  std::optional<T> Receive() {
    std::unique_lock<std::mutex> lock(mu_);
    recv_cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    return TakeLocked();
  }

  std::optional<T> TryReceive() {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    return TakeLocked();
  }

  // Wakes every waiter. Buffered values can still be received.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    space_cv_.notify_all();
    taken_cv_.notify_all();
    recv_cv_.notify_all();
  }

  bool Closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

 private:
  // Each taken value frees one slot (one sender may go on) and, at capacity
  // 0, ends the wait of the sender whose value it was; waking only those
  // keeps a crowd of blocked senders from waking on every receive.
  T TakeLocked() {
    T v = std::move(items_.front());
    items_.pop_front();
    ++taken_;
    space_cv_.notify_one();
    if (capacity_ == 0) taken_cv_.notify_all();
    return v;
  }

  std::mutex mu_;
  // space_cv_: senders waiting for a slot; taken_cv_: rendezvous senders
  // waiting for their value to be taken; recv_cv_: receivers.
  std::condition_variable space_cv_, taken_cv_, recv_cv_;
  std::deque<T> items_;
  const std::size_t capacity_;
  bool closed_ = false;
  uint64_t sent_ = 0, taken_ = 0;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_CHANNEL_H_

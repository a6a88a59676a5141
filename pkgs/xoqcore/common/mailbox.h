// A mailbox of events for a loop that owns its state.
//
// Any task may Post an event without waiting; PostAndWait hands an event to
// the loop and returns once the loop has taken it (a rendezvous request).
// The loop calls Take, which waits for the next event in arrival order.
// Unbounded by design: posting never blocks, so a loop can never deadlock
// with the tasks that report to it.
#ifndef XOQCORE_COMMON_MAILBOX_H_
#define XOQCORE_COMMON_MAILBOX_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace xoq {

template <class E>
class Mailbox {
 public:
  void Post(E event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(Slot{std::move(event), 0});
    cv_.notify_all();
  }

  // Returns once the loop has taken the event with Take.
  void PostAndWait(E event) {
    std::unique_lock<std::mutex> lock(mu_);
    uint64_t ticket = ++next_ticket_;
    events_.push_back(Slot{std::move(event), ticket});
    cv_.notify_all();
    taken_cv_.wait(lock, [&] { return taken_tickets_ >= ticket; });
  }

  // Waits for the next event.
  E Take() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !events_.empty(); });
    return PopLocked();
  }

  // Waits at most timeout; nothing when no event came.
  template <class Rep, class Period>
  std::optional<E> TakeFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return std::nullopt;
    return PopLocked();
  }

  std::optional<E> TryTake() {
    std::lock_guard<std::mutex> lock(mu_);
    if (events_.empty()) return std::nullopt;
    return PopLocked();
  }

 private:
  struct Slot {
    E event;
    uint64_t ticket;  // 0 for a plain post
  };
  E PopLocked() {
    Slot s = std::move(events_.front());
    events_.pop_front();
    if (s.ticket != 0) {
      // Tickets are taken in order, as they were queued in order.
      taken_tickets_ = s.ticket;
      taken_cv_.notify_all();
    }
    return std::move(s.event);
  }

  std::mutex mu_;
  std::condition_variable cv_, taken_cv_;
  std::deque<Slot> events_;
  uint64_t next_ticket_ = 0, taken_tickets_ = 0;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_MAILBOX_H_

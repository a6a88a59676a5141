/*
 * Runs queued removal tasks on a small set of service threads that wait for more work between
 * tasks. Run queues a task under the lock, then wakes an idle thread or counts a new one; Loop
 * takes tasks from the front and runs each with the mutex released. Each thread co-owns the State,
 * so it can finish after the owner is destroyed.
 */
#include "cmd/xoqerase/removal_workers.h"

#include "pkgs/xoqcore/common/task.h"

namespace xoq::xoqerase {

RemovalWorkers::RemovalWorkers(int max_threads)
    : max_threads_(max_threads < 1 ? 1 : max_threads), state_(std::make_shared<State>()) {}

RemovalWorkers::~RemovalWorkers() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->closing = true;
  state_->cv.notify_all();
}

void RemovalWorkers::Run(std::function<void()> task) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->tasks.push_back(std::move(task));
    if (state_->idle > 0) {
      state_->cv.notify_one();
    } else if (state_->threads < max_threads_) {
      ++state_->threads;
      start = true;
    }
  }
  // Started outside the lock. The thread was counted while it was held, so concurrent calls cannot
  // go past max_threads_.
  if (start) StartService([state = state_] { Loop(state); });
}

int RemovalWorkers::Threads() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->threads;
}

void RemovalWorkers::Loop(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mu);
  for (;;) {
    while (state->tasks.empty()) {
      if (state->closing) return;
      ++state->idle;
      state->cv.wait(lock);
      --state->idle;
    }
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the thread waits again
    lock.lock();
  }
}

}  // namespace xoq::xoqerase

#include "pkgs/xoqcore/common/worker_group.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>

namespace xoq {

namespace {

// Workers get small stacks: thousands of them may be blocked in system calls.
constexpr std::size_t kWorkerStack = 512 * 1024;

}  // namespace

namespace internal {

struct WorkerGroupState {
  WorkerGroupState(int cap, std::chrono::milliseconds retire) : cap(cap < 1 ? 1 : cap), idle_retire(retire) {}

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  int live = 0;
  int idle = 0;
  int peak = 0;
  bool closed = false;
  std::atomic<int> cap;
  const std::chrono::milliseconds idle_retire;
};

}  // namespace internal

namespace {

using State = internal::WorkerGroupState;

void WorkerLoop(State& s) {
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    while (s.queue.empty()) {
      if (s.live > s.cap.load(std::memory_order_relaxed) || s.closed) {
        // Above a lowered cap, or the group is gone: an idle worker leaves
        // at once.
        --s.live;
        return;
      }
      ++s.idle;
      bool woke = s.cv.wait_for(lock, s.idle_retire, [&] {
        return !s.queue.empty() || s.live > s.cap.load(std::memory_order_relaxed) || s.closed;
      });
      --s.idle;
      if (!woke) {
        --s.live;
        return;
      }
    }
    if (s.live > s.cap.load(std::memory_order_relaxed) && s.live > 1) {
      // Above a lowered cap: shed this worker. The work stays queued for
      // the others (never stranded: at least one worker stays).
      --s.live;
      return;
    }
    std::function<void()> fn = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
  }
}

void* Trampoline(void* arg) {
  auto* held = static_cast<std::shared_ptr<State>*>(arg);
  std::shared_ptr<State> s = std::move(*held);
  delete held;
  WorkerLoop(*s);
  return nullptr;
}

// Each worker holds the state, so it stays valid after the group is gone.
bool StartThread(const std::shared_ptr<State>& s) {
  auto* held = new std::shared_ptr<State>(s);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, &Trampoline, held);
  pthread_attr_destroy(&attr);
  if (rc != 0) delete held;
  return rc == 0;
}

}  // namespace

WorkerGroup::WorkerGroup(int max_threads, std::chrono::milliseconds idle_retire)
    : state_(std::make_shared<State>(max_threads, idle_retire)) {}

WorkerGroup::~WorkerGroup() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->closed = true;
  state_->cv.notify_all();
}

void WorkerGroup::Run(std::function<void()> fn) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  s.queue.push_back(std::move(fn));
  // Idle workers that were notified but have not woken yet still count as
  // idle, so compare with the queue, not with zero: each queued task needs
  // a worker of its own or the group would stop growing below the cap.
  if (s.queue.size() <= static_cast<std::size_t>(s.idle)) {
    // Wake after unlocking, so the woken worker does not block on mu at once.
    lock.unlock();
    s.cv.notify_one();
    return;
  }
  if (s.live >= s.cap.load(std::memory_order_relaxed)) return;  // waits in FIFO order
  ++s.live;
  if (s.live > s.peak) s.peak = s.live;
  lock.unlock();
  if (StartThread(state_)) return;
  lock.lock();
  --s.live;
  // No thread could be made (EAGAIN): behave as if the cap were reached.
  // A live worker will take the work; when there is none, nothing else
  // would ever run the queue, so keep trying.
  while (s.live == 0 && !s.queue.empty()) {
    ++s.live;
    lock.unlock();
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
    bool ok = StartThread(state_);
    lock.lock();
    if (ok) break;
    --s.live;
  }
}

void WorkerGroup::SetMaxThreads(int cap) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  s.cap.store(cap < 1 ? 1 : cap);
  // Idle workers above a lowered cap leave.
  if (s.live > s.cap.load()) s.cv.notify_all();
  // More room may let queued work start now.
  while (s.queue.size() > static_cast<std::size_t>(s.idle) && s.live < s.cap.load()) {
    ++s.live;
    if (s.live > s.peak) s.peak = s.live;
    lock.unlock();
    bool ok = StartThread(state_);
    lock.lock();
    if (!ok) {
      --s.live;
      break;
    }
  }
}

int WorkerGroup::MaxThreads() const { return state_->cap.load(); }

int WorkerGroup::LiveThreads() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->live;
}

int WorkerGroup::PeakThreads() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->peak;
}

void WorkerGroup::ResetPeakThreads() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->peak = state_->live;
}

std::size_t WorkerGroup::QueuedTasks() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->queue.size();
}

}  // namespace xoq

#include "pkgs/xoqcore/common/task.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace xoq {

namespace {

// Workers get small stacks: thousands of them may be blocked in system calls.
constexpr std::size_t kWorkerStack = 512 * 1024;
constexpr std::size_t kServiceStack = 1024 * 1024;
// A worker idle this long retires.
constexpr auto kIdleRetire = std::chrono::seconds(10);

class Pool {
 public:
  void Spawn(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mu_);
    queue_.push_back(std::move(fn));
    // Idle workers that were notified but have not woken yet still count as
    // idle, so compare with the queue, not with zero: each queued task needs
    // a worker of its own or the pool would stop growing below the cap.
    if (queue_.size() <= static_cast<std::size_t>(idle_)) {
      // Wake after unlocking, so the woken worker does not block on mu_ at once.
      lock.unlock();
      cv_.notify_one();
      return;
    }
    if (live_ >= cap_.load(std::memory_order_relaxed)) return;  // waits in FIFO order
    ++live_;
    if (live_ > peak_) peak_ = live_;
    lock.unlock();
    if (StartThread()) return;
    lock.lock();
    --live_;
    // No thread could be made (EAGAIN): behave as if the cap were reached.
    // A live worker will take the work; when there is none, nothing else
    // would ever run the queue, so keep trying.
    while (live_ == 0 && !queue_.empty()) {
      ++live_;
      lock.unlock();
      struct timespec ts = {0, 1000000};
      nanosleep(&ts, nullptr);
      bool ok = StartThread();
      lock.lock();
      if (ok) break;
      --live_;
    }
  }

  void SetCap(int cap) {
    std::unique_lock<std::mutex> lock(mu_);
    cap_.store(cap < 1 ? 1 : cap);
    // Idle workers above a lowered cap leave.
    if (live_ > cap_.load()) cv_.notify_all();
    // More room may let queued work start now.
    while (queue_.size() > static_cast<std::size_t>(idle_) && live_ < cap_.load()) {
      ++live_;
      if (live_ > peak_) peak_ = live_;
      lock.unlock();
      bool ok = StartThread();
      lock.lock();
      if (!ok) {
        --live_;
        break;
      }
    }
  }
  int Cap() const { return cap_.load(); }
  int Live() {
    std::lock_guard<std::mutex> lock(mu_);
    return live_;
  }
  int Peak() {
    std::lock_guard<std::mutex> lock(mu_);
    return peak_;
  }
  void ResetPeak() {
    std::lock_guard<std::mutex> lock(mu_);
    peak_ = live_;
  }
  std::size_t Queued() {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
  }

 private:
  static void* Trampoline(void* arg) {
    static_cast<Pool*>(arg)->WorkerLoop();
    return nullptr;
  }

  bool StartThread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, &Pool::Trampoline, this);
    pthread_attr_destroy(&attr);
    return rc == 0;
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        if (live_ > cap_.load(std::memory_order_relaxed)) {
          // The cap was lowered: an idle worker above it leaves at once.
          --live_;
          return;
        }
        ++idle_;
        bool woke = cv_.wait_for(lock, kIdleRetire, [&] {
          return !queue_.empty() || live_ > cap_.load(std::memory_order_relaxed);
        });
        --idle_;
        if (!woke) {
          --live_;
          return;
        }
      }
      if (live_ > cap_.load(std::memory_order_relaxed) && live_ > 1) {
        // Above a lowered cap: shed this worker. The work stays queued for
        // the others (never stranded: at least one worker stays).
        --live_;
        return;
      }
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int live_ = 0;
  int idle_ = 0;
  int peak_ = 0;
  std::atomic<int> cap_{kDefaultMaxThreads};
};

Pool& ThePool() {
  static Pool* pool = new Pool();  // never destroyed: workers may outlive main
  return *pool;
}

void* ServiceTrampoline(void* arg) {
  auto* fn = static_cast<std::function<void()>*>(arg);
  (*fn)();
  delete fn;
  return nullptr;
}

}  // namespace

void Spawn(std::function<void()> fn) { ThePool().Spawn(std::move(fn)); }

void StartService(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kServiceStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc;
  // A service must run: retry briefly if the system is short of threads.
  for (int attempt = 0; (rc = pthread_create(&tid, &attr, ServiceTrampoline, heap)) != 0 && attempt < 1000;
       ++attempt) {
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    // Without its service thread the program cannot go on.
    fprintf(stderr, "fatal: cannot start a service thread\n");
    abort();
  }
}

void SetMaxThreads(int cap) { ThePool().SetCap(cap); }
int GetMaxThreads() { return ThePool().Cap(); }
int LiveThreads() { return ThePool().Live(); }
int PeakThreads() { return ThePool().Peak(); }
void ResetPeakThreads() { ThePool().ResetPeak(); }
std::size_t QueuedTasks() { return ThePool().Queued(); }

}  // namespace xoq

#include "pkgs/xoqcore/common/exit.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace xoq {

namespace {

struct ExitState {
  std::mutex mu;
  std::vector<std::function<void()>> flushers;
  std::atomic<int> timeout_ms{2000};
  std::atomic<bool> exiting{false};
};

ExitState& State() {
  static ExitState* s = new ExitState();  // never destroyed: Exit may race with static teardown
  return *s;
}

}  // namespace

void AddExitFlusher(std::function<void()> fn) {
  ExitState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.flushers.push_back(std::move(fn));
}

void SetExitFlushTimeoutForTest(int millis) { State().timeout_ms = millis; }

void Exit(int code) {
  ExitState& s = State();
  if (s.exiting.exchange(true)) {
    // Another task is already ending the process; it will _exit.
    for (;;) pause();
  }
  std::vector<std::function<void()>> flushers;
  // The registry's lock is held only for a push_back: wait for it briefly,
  // never forever, since Exit must end the process.
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::unique_lock<std::mutex> lock(s.mu, std::try_to_lock);
    if (lock.owns_lock()) {
      flushers = s.flushers;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto* done = new Done();  // leaked on purpose: the helper may outlive the wait
  try {
    std::thread([flushers = std::move(flushers), done] {
      for (const auto& f : flushers) f();
      std::lock_guard<std::mutex> lock(done->mu);
      done->done = true;
      done->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(done->mu);
    done->cv.wait_for(lock, std::chrono::milliseconds(s.timeout_ms.load()), [&] { return done->done; });
  } catch (...) {
    // No thread for flushing: end without it rather than hang.
  }
  _exit(code);
}

void Panic(std::string_view msg) {
  std::string line(msg);
  line.push_back('\n');
  ssize_t rc = write(2, line.data(), line.size());
  (void)rc;
  abort();
}

}  // namespace xoq

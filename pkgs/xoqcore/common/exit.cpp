#include "pkgs/xoqcore/common/exit.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/common/output.h"

namespace xoq {

namespace {

struct ExitState {
  std::mutex mu;
  std::vector<std::function<void()>> flushers;
  // The write-error report; reported only when set (guarded by mu).
  bool report_write_error = false;
  std::string program_name;
  int failure_code = 0;
  std::atomic<int> timeout_ms{2000};
  std::atomic<bool> exiting{false};
};

ExitState& State() {
  static ExitState* s = new ExitState();  // never destroyed: Exit may race with static teardown
  return *s;
}

// Occupies each closed standard descriptor with /dev/null opened so that
// the descriptor's own direction fails: reads of 0, writes of 1 and 2.
void ReserveClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Lower descriptors are open by now, so open takes fd itself.
    const int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got < 0) continue;
    if (got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

// "NAME: write error: REASON\n" with the C library's own wording.
std::string WriteErrorLine(const std::string& name, int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* reason = strerror_r(errnum, buf, sizeof buf);
  return name + ": write error: " + reason + "\n";
}

}  // namespace

void SetWriteErrorReport(std::string program_name, int failure_code) {
  ReserveClosedStandardDescriptors();
  ExitState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.report_write_error = true;
  s.program_name = std::move(program_name);
  s.failure_code = failure_code;
}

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
  bool report = false;
  std::string name;
  int failure_code = 0;
  // The registry's lock is held only for a push_back: wait for it briefly,
  // never forever, since Exit must end the process.
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::unique_lock<std::mutex> lock(s.mu, std::try_to_lock);
    if (lock.owns_lock()) {
      flushers = s.flushers;
      report = s.report_write_error;
      name = s.program_name;
      failure_code = s.failure_code;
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
    std::thread([flushers = std::move(flushers), done, report, name] {
      for (const auto& f : flushers) f();
      if (report) {
        // A flusher may have written to standard output after the streams'
        // own flush: flush again, so the failure is known before it is told.
        Stdout().Flush();
        if (const int err = Stdout().WriteErrno(); err != 0) Stderr().Write(WriteErrorLine(name, err));
      }
      std::lock_guard<std::mutex> lock(done->mu);
      done->done = true;
      done->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(done->mu);
    done->cv.wait_for(lock, std::chrono::milliseconds(s.timeout_ms.load()), [&] { return done->done; });
  } catch (...) {
    // No thread for flushing: end without it rather than hang.
  }
  // Known even when the report could not be written in time.
  if (report && code == 0 && Stdout().WriteErrno() != 0) code = failure_code;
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

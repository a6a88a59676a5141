/*
 * Keeps one process-wide destination descriptor and writes timestamped lines to it. Discard,
 * ToStderr and OpenFile switch it through SetFd, which closes a replaced file that the log had
 * opened. Log holds the same lock as SetFd while writing, so a descriptor is not closed in
 * mid-line.
 */
#include "pkgs/xoqcore/common/debug_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::debuglog {

namespace {

constexpr int kNowhere = -1;

struct LogState {
  std::mutex mu;
  std::atomic<int> fd{2};
  bool owned = false;  // fd was opened by OpenFile
};

LogState& State() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static LogState* s = new LogState();
  return *s;
}

void SetFd(int fd, bool owned) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  int old = s.fd.load();
  if (s.owned && old >= 0 && old != fd) close(old);
  s.fd = fd;
  s.owned = owned;
}

}  // namespace

void Discard() { SetFd(kNowhere, false); }
void ToStderr() { SetFd(2, false); }

Error OpenFile(const std::string& path) {
  if (path.empty()) {
    Discard();
    return nullptr;
  }
  // c_str() would end at the NUL and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return NewPathError("open", path, EINVAL);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return NewPathError("open", path, errno);
  SetFd(fd, true);
  return nullptr;
}

bool Enabled() { return State().fd.load(std::memory_order_relaxed) != kNowhere; }

std::string FormatLine(std::string_view message, time_t when) {
  struct tm tm;
  localtime_r(&when, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void Log(std::string_view message) {
  LogState& s = State();
  if (s.fd.load(std::memory_order_relaxed) == kNowhere) return;
  std::string line = FormatLine(message, time(nullptr));
  std::lock_guard<std::mutex> lock(s.mu);
  // Read again under the lock, as SetFd may have switched the descriptor since the first check.
  int fd = s.fd.load();
  if (fd == kNowhere) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a broken log must not break the program
    }
    // A write may take only part of the line; the loop goes on with the rest.
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void Fatal(std::string_view message) {
  Log(message);
  Exit(1);
}

}  // namespace xoq::debuglog

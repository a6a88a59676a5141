#include "pkgs/xoqcore/common/output.h"

#include <unistd.h>

#include <cerrno>

#include "pkgs/xoqcore/common/exit.h"

namespace xoq {

namespace {

// Writes all n bytes; 0, or the errno of the write that failed.
int WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Nothing taken and no reason given: retrying would spin forever, and
    // a descriptor that accepts no more bytes is as good as full.
    if (w == 0) return ENOSPC;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace

void BufferedWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteLocked(data);
}

void BufferedWriter::WriteLocked(std::string_view data) {
  // After a failure nothing more reaches the descriptor, so keep nothing.
  if (write_errno_.load(std::memory_order_relaxed) != 0) return;
  buf_.append(data);
  if (buf_.size() >= limit_) FlushLocked();
}

bool BufferedWriter::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  return FlushLocked();
}

bool BufferedWriter::TryFlush() {
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  return FlushLocked();
}

bool BufferedWriter::FlushLocked() {
  if (write_errno_.load(std::memory_order_relaxed) != 0) return false;
  if (buf_.empty()) return true;
  const int err = WriteAll(fd_, buf_.data(), buf_.size());
  buf_.clear();
  if (err == 0) return true;
  write_errno_.store(err, std::memory_order_release);
  return false;
}

namespace {

struct Streams {
  BufferedWriter out{1, 256 * 1024};
  BufferedWriter err{2, 0};
  Streams() {
    AddExitFlusher([this] {
      out.Flush();
      err.Flush();
    });
  }
};

Streams& TheStreams() {
  static Streams* s = new Streams();
  return *s;
}

}  // namespace

BufferedWriter& Stdout() { return TheStreams().out; }
BufferedWriter& Stderr() { return TheStreams().err; }

void PrintError(std::string_view msg) {
  Stdout().Flush();
  Stderr().Write(msg);
}

}  // namespace xoq

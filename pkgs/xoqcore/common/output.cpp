#include "pkgs/xoqcore/common/output.h"

#include <unistd.h>

#include <cerrno>

#include "pkgs/xoqcore/common/exit.h"

namespace xoq {

namespace {

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

void BufferedWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteLocked(data);
}

void BufferedWriter::WriteLocked(std::string_view data) {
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
  if (buf_.empty()) return !failed_;
  if (!failed_ && !WriteAll(fd_, buf_.data(), buf_.size())) failed_ = true;
  buf_.clear();
  return !failed_;
}

bool BufferedWriter::Failed() {
  std::lock_guard<std::mutex> lock(mu_);
  return failed_;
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

// Buffered standard output and standard error.
//
// Results are written in large blocks, never a write per entry. Stdout()
// and Stderr() are process-wide writers guarded by their own lock; both are
// flushed on every exit path (Exit flushes them). Writing an error line
// should flush standard output first, so a block and its error lines keep
// their order when both streams go to one terminal or file.
//
// A writer keeps the first write failure it meets (ENOSPC on a full disk,
// EBADF on a closed descriptor, EPIPE from a pipe whose reader left while
// SIGPIPE is ignored, EIO, ...) and drops everything written after it:
// output with a hole in the middle is worse than output cut short. Nothing
// is reported here; Exit reports a failure of standard output (see
// SetWriteErrorReport in exit.h), so a lost listing never ends as success.
#ifndef XOQCORE_COMMON_OUTPUT_H_
#define XOQCORE_COMMON_OUTPUT_H_

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace xoq {

class BufferedWriter {
 public:
  // fd: the descriptor; limit: buffer size at which a write is issued.
  BufferedWriter(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

  void Write(std::string_view data);
  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    Write(fmt::format(format, std::forward<Args>(args)...));
  }
  // Writes everything buffered. False when the descriptor refused it.
  bool Flush();
  // Flush that gives up at once when another task holds the writer.
  bool TryFlush();
  // The lock, for callers that write a multi-part block atomically
  // with WriteLocked / FlushLocked.
  std::mutex& mutex() { return mu_; }
  void WriteLocked(std::string_view data);
  bool FlushLocked();
  // True once a write to the descriptor failed (EPIPE, EBADF, ...).
  bool Failed() const { return WriteErrno() != 0; }
  // The errno of the first failed write, 0 while none failed. Lock-free, so
  // the exit path can ask while a blocked writer holds the lock.
  int WriteErrno() const { return write_errno_.load(std::memory_order_acquire); }

 private:
  std::mutex mu_;
  int fd_;
  std::size_t limit_;
  std::string buf_;
  // Set once, under mu_; read without it by WriteErrno.
  std::atomic<int> write_errno_{0};
};

BufferedWriter& Stdout();
BufferedWriter& Stderr();

// Flushes standard output, then writes msg to standard error at once.
void PrintError(std::string_view msg);
template <class... Args>
void PrintErrorf(fmt::format_string<Args...> format, Args&&... args) {
  PrintError(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace xoq

#endif  // XOQCORE_COMMON_OUTPUT_H_

// Buffered standard output and standard error.
//
// Results are written in large blocks, never a write per entry. Stdout()
// and Stderr() are process-wide writers guarded by their own lock; both are
// flushed on every exit path (Exit flushes them). Writing an error line
// should flush standard output first, so a block and its error lines keep
// their order when both streams go to one terminal or file.
#ifndef XOQCORE_COMMON_OUTPUT_H_
#define XOQCORE_COMMON_OUTPUT_H_

#include <fmt/format.h>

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
  bool Failed();

 private:
  std::mutex mu_;
  int fd_;
  std::size_t limit_;
  std::string buf_;
  bool failed_ = false;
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

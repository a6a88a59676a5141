// Messages printed at most once per run per stream.
#ifndef XOQCORE_DISPLAY_ONE_TIME_MESSAGE_H_
#define XOQCORE_DISPLAY_ONE_TIME_MESSAGE_H_

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace xoq {

class OneTimeMessage {
 public:
  virtual ~OneTimeMessage() = default;
  // Writes text unchanged (no newline added) to stream 1 (standard output)
  // or 2 (standard error) unless that exact text was written to that stream
  // before in this run. Any other stream is a programming error
  // ("unsupported writer"). Safe from any task: of concurrent callers with
  // one text, exactly one prints it.
  virtual void Print(int stream, std::string text) = 0;

  template <class... Args>
  void Fprintf(int stream, fmt::format_string<Args...> format, Args&&... args) {
    Print(stream, fmt::format(format, std::forward<Args>(args)...));
  }
};

// Where the record writes a text (tests capture it).
using MessageSink = std::function<void(int stream, std::string_view text)>;

class oneTimeMessageImpl : public OneTimeMessage {  // NOLINT: the record's name
 public:
  // Null sink: xoq::Stdout() for 1, xoq::PrintError for 2.
  explicit oneTimeMessageImpl(MessageSink sink = nullptr);
  void Print(int stream, std::string text) override;

 private:
  MessageSink sink_;
  std::mutex mu_;
  std::unordered_set<std::string> printed_stdout_;
  std::unordered_set<std::string> printed_stderr_;
};

// The process-wide record; all callers share its printed-text sets.
std::shared_ptr<OneTimeMessage> GetOneTimeMessage();

}  // namespace xoq

#endif  // XOQCORE_DISPLAY_ONE_TIME_MESSAGE_H_

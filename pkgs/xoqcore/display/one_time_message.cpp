/*
 * Hands a text to the sink the first time it is seen for its stream. Print decides this under the
 * mutex, by whether the insert into that stream's set succeeded.
 */
#include "pkgs/xoqcore/display/one_time_message.h"

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"

namespace xoq {

namespace {

void WriteToStream(int stream, std::string_view text) {
  if (stream == 1) {
    Stdout().Write(text);
  } else {
    PrintError(text);
  }
}

}  // namespace

oneTimeMessageImpl::oneTimeMessageImpl(MessageSink sink) : sink_(sink ? std::move(sink) : MessageSink(WriteToStream)) {}

void oneTimeMessageImpl::Print(int stream, std::string text) {
  if (stream != 1 && stream != 2) Panic("unsupported writer");
  bool first;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = (stream == 1 ? printed_stdout_ : printed_stderr_).insert(text).second;
  }
  // Called after the lock is released, so a slow sink does not block callers with other texts.
  if (first) sink_(stream, text);
}

std::shared_ptr<OneTimeMessage> GetOneTimeMessage() {
  static const std::shared_ptr<OneTimeMessage> instance = std::make_shared<oneTimeMessageImpl>();
  return instance;
}

}  // namespace xoq

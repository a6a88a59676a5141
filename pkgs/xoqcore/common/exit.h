// The one way the process ends.
//
// Exit flushes what the suite buffers (standard output's buffer, anything
// registered with AddExitFlusher) and then _exits with the code. Flushing
// never holds the exit up for long: it runs on a helper thread that Exit
// waits for only briefly, so a pipe nobody reads or a lock held by a writer
// cannot keep the process alive. Panic reports a programming error and
// aborts; it is never an orderly failure.
#ifndef XOQCORE_COMMON_EXIT_H_
#define XOQCORE_COMMON_EXIT_H_

#include <functional>
#include <string_view>

namespace xoq {

// Registers fn to run (once) when the process ends through Exit.
void AddExitFlusher(std::function<void()> fn);

// Runs the flushers (bounded in time), then ends the process with code.
[[noreturn]] void Exit(int code);

// Writes msg and a newline to standard error and aborts.
[[noreturn]] void Panic(std::string_view msg);

// Test seam: how long Exit waits for the flushers (default 2000 ms).
void SetExitFlushTimeoutForTest(int millis);

}  // namespace xoq

#endif  // XOQCORE_COMMON_EXIT_H_

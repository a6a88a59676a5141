// The one way the process ends.
//
// Exit flushes what the suite buffers (standard output's buffer, anything
// registered with AddExitFlusher) and then _exits with the code. Flushing
// never holds the exit up for long: it runs on a helper thread that Exit
// waits for only briefly, so a pipe nobody reads or a lock held by a writer
// cannot keep the process alive. Panic reports a programming error and
// aborts; it is never an orderly failure.
//
// A program whose standard output failed must not end as a success: once
// SetWriteErrorReport has named the program, Exit reports the first failed
// write to standard output and turns a zero code into the program's failure
// code. A SIGPIPE is left alone: with its default action a write into a pipe
// whose reader left ends the program at once, as every command-line tool
// does; only a program run with SIGPIPE ignored sees EPIPE and reports it.
#ifndef XOQCORE_COMMON_EXIT_H_
#define XOQCORE_COMMON_EXIT_H_

#include <functional>
#include <string>
#include <string_view>

namespace xoq {

// Registers fn to run (once) when the process ends through Exit.
void AddExitFlusher(std::function<void()> fn);

// Called once by every program, first thing. From then on Exit, after the
// flushers, looks at standard output (Stdout() in output.h): when a write to
// it failed, now or in the final flush, Exit prints
// "PROGRAM_NAME: write error: REASON\n" once on standard error, REASON being
// the C library's text for the first failure ("No space left on device"),
// and ends with failure_code when code was 0 (a nonzero code is kept).
// It also puts /dev/null, opened the wrong way round, on each standard
// descriptor (0, 1, 2) found closed, so the next file the program opens
// cannot become its standard output: writes to a closed standard output fail
// with EBADF and are reported, instead of landing in a file or a socket.
void SetWriteErrorReport(std::string program_name, int failure_code);

// Runs the flushers (bounded in time), then ends the process with code
// (changed as SetWriteErrorReport says).
[[noreturn]] void Exit(int code);

// Writes msg and a newline to standard error and aborts.
[[noreturn]] void Panic(std::string_view msg);

// Test seam: how long Exit waits for the flushers (default 2000 ms).
void SetExitFlushTimeoutForTest(int millis);

}  // namespace xoq

#endif  // XOQCORE_COMMON_EXIT_H_

// The process-wide debug log.
//
// Until the command context is made, lines go to standard error; the
// context sends them nowhere, and the common flags send them to the file
// named by "debug-log". Each line is "YYYY/MM/DD HH:MM:SS message" in local
// time, with a newline added when the message lacks one; lines from
// concurrent tasks are written whole, each with one write.
#ifndef XOQCORE_COMMON_DEBUG_LOG_H_
#define XOQCORE_COMMON_DEBUG_LOG_H_

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::debuglog {

// Sends the log nowhere.
void Discard();
// Sends the log to standard error.
void ToStderr();
// Opens path for appending (created 0666 less the umask) and sends the log
// there. An empty path sends the log nowhere. A failure to open is returned
// and leaves the destination as it was.
Error OpenFile(const std::string& path);

// True when lines go anywhere (lets callers skip building costly messages).
bool Enabled();

// Writes one line.
void Log(std::string_view message);

template <class... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  if (!Enabled()) return;
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the line, then ends the process with status 1 through Exit.
[[noreturn]] void Fatal(std::string_view message);

// The line as it would be written at the given time (for tests).
std::string FormatLine(std::string_view message, time_t when);

}  // namespace xoq::debuglog

#endif  // XOQCORE_COMMON_DEBUG_LOG_H_

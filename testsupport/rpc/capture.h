// Captures what a test writes to standard error and to the debug log.
#ifndef TESTSUPPORT_RPC_CAPTURE_H_
#define TESTSUPPORT_RPC_CAPTURE_H_

#include <string>

namespace xoq::testsupport {

// Redirects file descriptor 2 to a temporary file while alive.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Everything written to standard error so far.
  std::string Text();

 private:
  int saved_ = -1;
  int fd_ = -1;
  std::string path_;
};

// Sends the debug log to a temporary file while alive (then discards it).
class DebugLogCapture {
 public:
  DebugLogCapture();
  ~DebugLogCapture();
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;
  std::string Text();

 private:
  std::string path_;
};

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_RPC_CAPTURE_H_

/*
 * Captures standard error or the debug log in a temporary file for the lifetime of an object, so
 * that a test can read it back with Text. StderrCapture swaps descriptor 2 and restores it at the
 * end; both classes delete their file.
 */
#include "testsupport/rpc/capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/output.h"

namespace xoq::testsupport {

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
std::string TempPath(const char* stem) {
  std::string tmpl = std::string("/tmp/") + stem + "-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd >= 0) close(fd);
  return tmpl;
}
}  // namespace

StderrCapture::StderrCapture() : path_(TempPath("xoq-stderr")) {
  // Text buffered earlier still goes to the real standard error.
  Stderr().Flush();
  fd_ = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  saved_ = dup(2);
  dup2(fd_, 2);
}

StderrCapture::~StderrCapture() {
  // Must precede the dup2, or captured text would leak to the restored descriptor.
  Stderr().Flush();
  dup2(saved_, 2);
  close(saved_);
  close(fd_);
  unlink(path_.c_str());
}

std::string StderrCapture::Text() {
  Stderr().Flush();
  return ReadFile(path_);
}

DebugLogCapture::DebugLogCapture() : path_(TempPath("xoq-debuglog")) {
  debuglog::OpenFile(path_);
}

DebugLogCapture::~DebugLogCapture() {
  debuglog::Discard();
  unlink(path_.c_str());
}

std::string DebugLogCapture::Text() { return ReadFile(path_); }

}  // namespace xoq::testsupport

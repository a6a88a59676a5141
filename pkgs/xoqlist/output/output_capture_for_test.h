// Test-only: captures what the process writes to standard output and
// standard error (the suite's buffered writers included) while in scope.
#ifndef XOQLIST_OUTPUT_OUTPUT_CAPTURE_FOR_TEST_H_
#define XOQLIST_OUTPUT_OUTPUT_CAPTURE_FOR_TEST_H_

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "pkgs/xoqcore/common/output.h"

namespace xoq::xoqlist::output {

class OutputCapture {
 public:
  // merged: both streams into one file, in the order they were written.
  explicit OutputCapture(bool merged = false) : merged_(merged) {
    Stdout().Flush();
    out_ = tmpfile();
    err_ = merged ? out_ : tmpfile();
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dup2(fileno(out_), 1);
    dup2(fileno(err_), 2);
  }
  ~OutputCapture() {
    Stop();
    fclose(out_);
    if (!merged_) fclose(err_);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Restores the streams; the texts stay readable.
  void Stop() {
    if (saved_out_ < 0) return;
    Stdout().Flush();
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  std::string Out() { return Read(out_); }
  std::string Err() { return Read(err_); }

 private:
  std::string Read(FILE* f) {
    Stdout().Flush();
    std::string s;
    long pos = 0;
    char buf[65536];
    for (;;) {
      ssize_t n = pread(fileno(f), buf, sizeof buf, pos);
      if (n <= 0) break;
      s.append(buf, static_cast<size_t>(n));
      pos += n;
    }
    return s;
  }

  bool merged_;
  FILE* out_;
  FILE* err_;
  int saved_out_ = -1, saved_err_ = -1;
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_OUTPUT_CAPTURE_FOR_TEST_H_

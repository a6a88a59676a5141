// End-to-end tests of the real xoqlist binary whose standard output fails:
// a full device, a closed descriptor, a pipe whose reader left. A listing
// that did not reach its reader is never reported as a success.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::e2e {
namespace {

using testsupport::ProgramPath;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

enum class Sink { kFullDevice, kClosed, kPipeWithoutReader };

// small/ lists in a few bytes, so its output fails only in the flush at
// exit; big/ lists in far more than one output block, so the first write
// fails mid-listing and every later block must be dropped quietly.
class XoqlistWriteError : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = ProgramPath("xoqlist");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << "missing binary " << bin_;
    tmp_.MakeDir("small");
    tmp_.WriteFile("small/a", "a");
    tmp_.MakeDir("big");
    tmp_.MakeDir("big/sub");
    for (int i = 0; i < 3000; ++i) tmp_.WriteFile(fmt::format("big/{:0>100}", i), "");
    for (int i = 0; i < 100; ++i) tmp_.WriteFile(fmt::format("big/sub/{:0>100}", i), "");
  }

  // Runs xoqlist with its standard output going to sink.
  RunResult Run(Sink sink, std::vector<std::string> args, bool ignore_sigpipe) {
    RunOptions o;
    o.args = std::move(args);
    o.ignore_sigpipe = ignore_sigpipe;
    int fd = -1;
    switch (sink) {
      case Sink::kFullDevice:
        fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        break;
      case Sink::kClosed:
        o.close_stdout = true;
        break;
      case Sink::kPipeWithoutReader: {
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        close(p[0]);
        fd = p[1];
        break;
      }
    }
    o.stdout_fd = fd;
    RunResult r = RunProgram(bin_, o);
    if (fd >= 0) close(fd);
    return r;
  }

  testsupport::TempDir tmp_;
  std::string bin_;
};

TEST_F(XoqlistWriteError, FailedOutputIsReportedOnceAndFails) {
  struct Case {
    Sink sink;
    std::vector<std::string> args;  // operands relative to the fixture
    const char* reason;
  };
  const Case cases[] = {
      {Sink::kFullDevice, {"-l", "small"}, "No space left on device"},
      {Sink::kFullDevice, {"-l", "big"}, "No space left on device"},
      // The streaming service writes its own blocks.
      {Sink::kFullDevice, {"-R", "--porcelain", "big"}, "No space left on device"},
      {Sink::kClosed, {"-l", "small"}, "Bad file descriptor"},
      {Sink::kClosed, {"-lR", "big"}, "Bad file descriptor"},
      {Sink::kPipeWithoutReader, {"-l", "small"}, "Broken pipe"},
      {Sink::kPipeWithoutReader, {"-lR", "big"}, "Broken pipe"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a[0] == '-' ? a : tmp_.Sub(a));
    RunResult r = Run(c.sink, args, /*ignore_sigpipe=*/true);
    const std::string what = fmt::format("{} with sink {}", fmt::join(c.args, " "), static_cast<int>(c.sink));
    EXPECT_EQ(r.status, 2) << what << "\n" << r.err;
    // Once, and nothing else: dropped blocks raise no further messages.
    EXPECT_EQ(r.err, fmt::format("xoqlist: write error: {}\n", c.reason)) << what;
  }
}

TEST_F(XoqlistWriteError, SigpipeStillEndsTheProgram) {
  RunResult r = Run(Sink::kPipeWithoutReader, {"-lR", tmp_.Sub("big")}, /*ignore_sigpipe=*/false);
  EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace xoq::e2e

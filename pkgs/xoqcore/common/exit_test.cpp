#include "pkgs/xoqcore/common/exit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "pkgs/xoqcore/common/output.h"

namespace xoq {
namespace {

using namespace std::chrono_literals;

// Waits for the child with a deadline; false when it is still running.
bool WaitChild(pid_t pid, int* status, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(ExitTest, FlushesStandardOutputAndUsesTheCode) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    bool flushed = false;
    AddExitFlusher([&flushed] {
      if (!flushed) Stdout().Write(" flusher");
      flushed = true;
    });
    Stdout().Write("buffered text");  // below the block size: still buffered
    Exit(3);
  }
  close(p[1]);
  std::string got = ReadAll(p[0]);
  close(p[0]);
  int status = 0;
  ASSERT_TRUE(WaitChild(pid, &status, 10s));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // The program's own flusher ran first (registered before the streams'),
  // or after; either way everything written reaches the pipe.
  EXPECT_NE(got.find("buffered text"), std::string::npos) << got;
}

TEST(ExitTest, NeverHangsOnAPipeNobodyReads) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    SetExitFlushTimeoutForTest(200);
    // More than the pipe holds, less than the writer's block size, so the
    // flush at exit is the write that blocks.
    Stdout().Write(std::string(200 * 1024, 'x'));
    Exit(5);
  }
  close(p[1]);
  int status = 0;
  const bool ended = WaitChild(pid, &status, 10s);
  if (!ended) kill(pid, SIGKILL), waitpid(pid, &status, 0);
  close(p[0]);
  ASSERT_TRUE(ended) << "Exit hung on a full pipe";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

struct ChildEnd {
  int status = -1;  // exit code, or -1 when the child did not exit normally
  std::string err;  // its standard error
};

// Runs body in a forked child whose standard output is out_fd (closed when
// -1) and whose standard error is captured; body ends with Exit.
ChildEnd RunChild(int out_fd, const std::function<void()>& body) {
  int errp[2];
  if (pipe(errp) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    dup2(errp[1], 2);
    close(errp[0]);
    close(errp[1]);
    if (out_fd >= 0) {
      dup2(out_fd, 1);
    } else {
      close(1);
    }
    body();
    _exit(99);
  }
  close(errp[1]);
  ChildEnd end;
  end.err = ReadAll(errp[0]);
  close(errp[0]);
  int status = 0;
  if (!WaitChild(pid, &status, 10s)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return end;
  }
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  return end;
}

TEST(ExitTest, FailedStandardOutputIsReportedAndFailsTheProgram) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  const std::string kFull = "prog: write error: No space left on device\n";
  struct Case {
    const char* what;
    int out_fd;
    std::size_t bytes;  // written to Stdout() before Exit
    int code;           // given to Exit
    int failure_code;
    int want_status;
    std::string want_err;
  };
  const Case cases[] = {
      // Still buffered at exit: the final flush finds the failure.
      {"failed in the final flush", full, 10, 0, 2, 2, kFull},
      // Failed mid-run, then more blocks written and dropped: one line.
      {"failed mid-run", full, 3 << 20, 0, 1, 1, kFull},
      // The program's own failure code is kept; the failure is still told.
      {"nonzero code kept", full, 10, 3, 2, 3, kFull},
      {"nothing failed", null, 3 << 20, 0, 2, 0, ""},
  };
  for (const Case& c : cases) {
    ChildEnd end = RunChild(c.out_fd, [&c] {
      SetWriteErrorReport("prog", c.failure_code);
      for (std::size_t left = c.bytes; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 4096);
        Stdout().Write(std::string(n, 'x'));
        left -= n;
      }
      Exit(c.code);
    });
    EXPECT_EQ(end.status, c.want_status) << c.what;
    EXPECT_EQ(end.err, c.want_err) << c.what;
  }
  close(full);
  close(null);
}

// A closed standard output is not handed to the next file the program
// opens: its output would land in that file (or a socket) as a success.
TEST(ExitTest, ClosedStandardOutputStaysClosedAndIsReported) {
  ChildEnd end = RunChild(-1, [] {
    SetWriteErrorReport("prog", 1);
    const int fd = open("/dev/zero", O_RDWR);  // would take descriptor 1
    Stdout().Write("listing\n");
    Exit(fd == 1 ? 7 : 0);
  });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.err, "prog: write error: Bad file descriptor\n");

  // Standard input and standard error are kept from reuse the same way.
  end = RunChild(1, [] {
    close(0);
    close(2);
    SetWriteErrorReport("prog", 1);
    const int fd = open("/dev/zero", O_RDWR);
    char c;
    const bool in_fails = read(0, &c, 1) < 0 && errno == EBADF;
    const bool err_fails = write(2, "x", 1) < 0 && errno == EBADF;
    _exit(fd > 2 && in_fails && err_fails ? 0 : 1);
  });
  EXPECT_EQ(end.status, 0);
}

TEST(ExitDeathTest, PanicPrintsAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Panic("unknown config key - 9"), "unknown config key - 9");
}

TEST(OutputTest, PrintErrorFlushesStandardOutputFirst) {
  // Both streams into one pipe, as on a terminal: the order must hold.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    Stdout().Write("block 1\n");
    PrintError("error line\n");
    Stdout().Write("block 2\n");
    Exit(0);
  }
  close(p[1]);
  std::string got = ReadAll(p[0]);
  close(p[0]);
  int status = 0;
  ASSERT_TRUE(WaitChild(pid, &status, 10s));
  EXPECT_EQ(got, "block 1\nerror line\nblock 2\n");
}

TEST(OutputTest, WriterBuffersUntilItsLimit) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  BufferedWriter w(p[1], 16);
  w.Write("0123456789");
  char buf[64];
  EXPECT_EQ(read(p[0], buf, sizeof buf), -1);  // nothing yet
  w.Printf("{}", "abcdefgh");                   // 18 bytes: one write
  EXPECT_EQ(read(p[0], buf, sizeof buf), 18);
  w.Write("tail");
  EXPECT_TRUE(w.Flush());
  EXPECT_EQ(read(p[0], buf, sizeof buf), 4);
  EXPECT_FALSE(w.Failed());
  close(p[0]);
  close(p[1]);
  BufferedWriter bad(p[1], 0);  // a closed descriptor
  bad.Write("x");
  EXPECT_TRUE(bad.Failed());
}

}  // namespace
}  // namespace xoq

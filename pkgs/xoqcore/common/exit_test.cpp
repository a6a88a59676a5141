#include "pkgs/xoqcore/common/exit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

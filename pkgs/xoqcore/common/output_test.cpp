#include "pkgs/xoqcore/common/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace xoq {
namespace {

std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// After the first failure the writer keeps that errno and sends nothing
// more, even once the descriptor would take data again: a listing with a
// hole in it is worse than one cut short.
TEST(OutputTest, FirstWriteFailureIsKeptAndLaterWritesDropped) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  BufferedWriter w(fd, 16);
  w.Write("below the limit");
  EXPECT_EQ(w.WriteErrno(), 0);  // nothing written yet, nothing failed
  w.Write(" and over it");
  EXPECT_EQ(w.WriteErrno(), ENOSPC);
  EXPECT_TRUE(w.Failed());

  // The same descriptor now leads to a working pipe.
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(dup2(p[1], fd), fd);
  close(p[1]);
  w.Write(std::string(64, 'x'));
  w.Printf("{}", "more");
  EXPECT_FALSE(w.Flush());
  EXPECT_FALSE(w.TryFlush());
  {
    std::lock_guard<std::mutex> lock(w.mutex());
    w.WriteLocked("locked");
    EXPECT_FALSE(w.FlushLocked());
  }
  close(fd);
  EXPECT_EQ(Drain(p[0]), "");
  close(p[0]);
  // A later failure of another kind does not replace the first.
  w.Write(std::string(64, 'y'));
  EXPECT_EQ(w.WriteErrno(), ENOSPC);
}

TEST(OutputTest, FailureFoundByTheFinalFlushIsKept) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);
  close(p[1]);
  // p[1] is closed: the buffered text fails only when flushed.
  BufferedWriter w(p[1], 1024);
  w.Write("short");
  EXPECT_EQ(w.WriteErrno(), 0);
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(w.WriteErrno(), EBADF);
}

}  // namespace
}  // namespace xoq

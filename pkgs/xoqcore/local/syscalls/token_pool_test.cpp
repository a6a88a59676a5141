#include "pkgs/xoqcore/local/syscalls/token_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/local/syscalls/syscalls.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::syscalls {
namespace {

using namespace std::chrono_literals;

TEST(TokenPool, SizeFromThreadCap) {
  EXPECT_EQ(TokenPoolSizeForCap(10000), 9000);
  EXPECT_EQ(TokenPoolSizeForCap(20000), 18000);
  EXPECT_EQ(TokenPoolSizeForCap(7), 6);
}

// Six calls blocked in the kernel hold all six tokens; a seventh waits
// until one of them returns.
TEST(TokenPool, SeventhCallWaits) {
  SetTokenPoolSizeForTest(TokenPoolSizeForCap(7));
  testsupport::TempDir tmp;
  const std::string dir = tmp.path();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::vector<std::thread> blocked;
  std::atomic<int> opened{0};
  for (int i = 0; i < 6; ++i) {
    blocked.emplace_back([&] {
      // Opening a pipe for reading blocks until a writer comes.
      Result<std::unique_ptr<FileHandle>> h = Open(fifo);
      if (h.ok()) {
        h.value->Close();
        opened++;
      }
    });
  }
  while (TokenPool().Available() > 0) std::this_thread::sleep_for(1ms);

  std::atomic<bool> seventh_done{false};
  std::thread seventh([&] {
    struct stat st;
    Lstat(dir, &st);
    seventh_done = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(seventh_done.load());
  EXPECT_EQ(TokenPool().Waiters(), 1);

  // A writer releases the six readers, and with them the tokens.
  int w = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  for (auto& t : blocked) t.join();
  seventh.join();
  ::close(w);
  EXPECT_TRUE(seventh_done.load());
  EXPECT_EQ(opened.load(), 6);
  EXPECT_EQ(TokenPool().Available(), 6);
}

TEST(TokenPool, FailedCallsGiveTheirTokenBack) {
  SetTokenPoolSizeForTest(2);
  struct stat st;
  for (int i = 0; i < 50; ++i) {
    Error err = Lstat("/nonexistent/xoq/path", &st);
    ASSERT_EQ(DeepErrno(err), ENOENT);
    ASSERT_NE(Mkdir("/nonexistent/xoq/dir", 0755), nullptr);
    ASSERT_FALSE(Open("/nonexistent/xoq/file").ok());
    ASSERT_NE(Remove("/nonexistent/xoq/file"), nullptr);
  }
  EXPECT_EQ(TokenPool().Available(), 2);
}

// Pools of one and two tokens serve many threads making calls at once:
// every call is made, and every token comes back.
TEST(TokenPool, TinyPoolsServeManyThreads) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.path();
  for (int64_t size : {1, 2}) {
    SCOPED_TRACE(size);
    SetTokenPoolSizeForTest(size);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&] {
        struct stat st;
        for (int i = 0; i < 300; ++i) {
          if (Lstat(dir, &st) == nullptr) done++;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(done.load(), 16 * 300);
    EXPECT_EQ(TokenPool().Available(), size);
    EXPECT_EQ(TokenPool().Waiters(), 0);
  }
}

TEST(Syscalls, RemoveReportsTheMeaningfulError) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.path();
  ASSERT_EQ(Mkdir(dir + "/empty", 0755), nullptr);
  ASSERT_EQ(Mkdir(dir + "/full", 0755), nullptr);
  Result<std::unique_ptr<FileHandle>> f = Create(dir + "/full/x");
  ASSERT_TRUE(f.ok());
  f.value->Close();
  EXPECT_EQ(Remove(dir + "/empty"), nullptr);
  EXPECT_EQ(DeepErrno(Remove(dir + "/full")), ENOTEMPTY);
  EXPECT_EQ(DeepErrno(Remove(dir + "/missing")), ENOENT);
  EXPECT_EQ(Remove(dir + "/full/x"), nullptr);
  EXPECT_EQ(Remove(dir + "/full"), nullptr);
  EXPECT_EQ(Remove(dir), nullptr);  // the folder itself: nothing is left for tmp
}

}  // namespace
}  // namespace xoq::syscalls

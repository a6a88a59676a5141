/*
 * Checks that a wait group blocks until all counted tasks are done and that a surplus Done ends
 * the process, then that an error holder keeps the first non-null error it is given, even when
 * eight threads race to set one.
 */
#include "pkgs/xoqcore/common/wait_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/common/first_error.h"
#include "pkgs/xoqcore/common/task.h"

namespace xoq {
namespace {

TEST(WaitGroupTest, WaitsForAllDone) {
  SetMaxThreads(8);
  WaitGroup wg;
  std::atomic<int> done{0};
  wg.Add(100);
  for (int i = 0; i < 100; ++i) {
    Spawn([&] {
      // Incremented before Done, so once Wait has seen the count reach zero, all 100 increments
      // are in and the check below cannot run early.
      done.fetch_add(1);
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(done.load(), 100);
  EXPECT_EQ(wg.Count(), 0);
  wg.Wait();  // zero: returns at once
}

TEST(WaitGroupDeathTest, MoreDoneThanAdd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WaitGroup wg;
  EXPECT_DEATH(wg.Done(), "more Done than Add");
}

TEST(FirstErrorTest, FirstNonNullWins) {
  FirstError fe;
  EXPECT_EQ(fe.Get(), nullptr);
  EXPECT_FALSE(fe.Set(nullptr));
  Error a = NewError("a");
  EXPECT_TRUE(fe.Set(a));
  EXPECT_FALSE(fe.Set(NewError("b")));
  EXPECT_EQ(fe.Get(), a);
}

TEST(FirstErrorTest, ConcurrentSettersOneWinner) {
  FirstError fe;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      if (fe.Set(NewError(std::to_string(t)))) winners.fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_NE(fe.Get(), nullptr);
}

}  // namespace
}  // namespace xoq

#include "pkgs/xoqcore/common/sharded_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace xoq {
namespace {

using namespace std::chrono_literals;

bool WaitForWaiters(const ShardedSemaphore& s, int n) {
  for (int i = 0; i < 5000; ++i) {
    if (s.Waiters() >= n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Sizes below, at and above the shard count.
const int64_t kSizes[] = {1, 2, 3, 7, 16, 17, 100};

// Many more threads than units take and give back units as fast as they
// can: never more than the size are held at once, and all come back.
TEST(ShardedSemaphoreTest, NeverMoreHeldThanItsSize) {
  for (int64_t size : kSizes) {
    SCOPED_TRACE(size);
    ShardedSemaphore sem(size);
    std::atomic<int64_t> held{0};
    std::atomic<int64_t> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 2000; ++i) {
          int shard = sem.Acquire();
          int64_t now = held.fetch_add(1) + 1;
          int64_t m = most.load();
          while (now > m && !most.compare_exchange_weak(m, now)) {
          }
          if ((i + t) % 64 == 0) std::this_thread::yield();  // hold a while now and then
          held.fetch_sub(1);
          sem.Release(shard);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_LE(most.load(), size);
    EXPECT_GE(most.load(), 1);
    EXPECT_EQ(sem.Available(), size);
    EXPECT_EQ(sem.Waiters(), 0);
  }
}

// One thread may hold every unit: once its own shard is empty it takes from
// the others, and the next take waits.
TEST(ShardedSemaphoreTest, OneThreadTakesEveryUnit) {
  for (int64_t size : kSizes) {
    SCOPED_TRACE(size);
    ShardedSemaphore sem(size);
    std::vector<int> shards;
    for (int64_t i = 0; i < size; ++i) shards.push_back(sem.Acquire());
    EXPECT_EQ(sem.Available(), 0);

    std::atomic<bool> got{false};
    std::thread late([&] {
      int s = sem.Acquire();
      got = true;
      sem.Release(s);
    });
    ASSERT_TRUE(WaitForWaiters(sem, 1));
    EXPECT_FALSE(got.load());
    // The unit given back may be in any shard: the waiter gets it.
    sem.Release(shards.back());
    shards.pop_back();
    late.join();
    EXPECT_TRUE(got.load());
    for (int s : shards) sem.Release(s);
    EXPECT_EQ(sem.Available(), size);
  }
}

// Waiters are served one per unit given back, and a newcomer does not take
// a unit while someone waits.
TEST(ShardedSemaphoreTest, WaitersAreServedBeforeNewcomers) {
  ShardedSemaphore sem(2);
  int a = sem.Acquire();
  int b = sem.Acquire();
  std::atomic<int> served{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&] {
      int s = sem.Acquire();
      served++;
      // Each keeps its unit until the test lets all go.
      while (served.load() < 100) std::this_thread::sleep_for(1ms);
      sem.Release(s);
    });
  }
  ASSERT_TRUE(WaitForWaiters(sem, 6));

  sem.Release(a);
  for (int i = 0; i < 2000 && served.load() < 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(served.load(), 1);
  EXPECT_EQ(sem.Waiters(), 5);
  EXPECT_EQ(sem.Available(), 0);  // handed over, not left for a newcomer

  sem.Release(b);
  for (int i = 0; i < 2000 && served.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(sem.Waiters(), 4);

  // A newcomer queues behind the four still waiting and is served too.
  std::thread newcomer([&] {
    int s = sem.Acquire();
    sem.Release(s);
  });
  ASSERT_TRUE(WaitForWaiters(sem, 5));
  served += 100;  // the two holders give back; each unit passes on down the queue
  for (auto& t : waiters) t.join();
  newcomer.join();
  EXPECT_EQ(sem.Available(), 2);
  EXPECT_EQ(sem.Waiters(), 0);
}

}  // namespace
}  // namespace xoq

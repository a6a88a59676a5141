#include "pkgs/xoqcore/common/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace xoq {
namespace {

using namespace std::chrono_literals;

// Waits until the semaphore has n waiters (or gives up after a while).
bool WaitForWaiters(Semaphore& s, int n) {
  for (int i = 0; i < 2000; ++i) {
    if (s.Waiters() >= n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(SemaphoreTest, WeightedWaitersAreServedInFifoOrder) {
  Semaphore sem(10);
  sem.Acquire(10);
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  // Waiters queue in this order: a large request first, then small ones.
  const int64_t weights[] = {8, 1, 1, 2};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      sem.Acquire(weights[i]);
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      }
    });
    ASSERT_TRUE(WaitForWaiters(sem, i + 1));
  }
  // Three units free: enough for the small ones, but the large one is first
  // in line, so nobody may pass it.
  sem.Release(3);
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(order.empty());
  }
  EXPECT_FALSE(sem.TryAcquire(1));  // nor may a newcomer
  sem.Release(5);  // 8 free: the large one, then nothing left for the others
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(order, std::vector<int>{0});
  }
  // The rest one grant at a time: each release is just enough for the head.
  auto wait_order = [&](size_t n) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (order.size() >= n) return;
      }
      std::this_thread::sleep_for(1ms);
    }
  };
  sem.Release(1);
  wait_order(2);
  sem.Release(1);
  wait_order(3);
  sem.Release(2);
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(sem.Available(), 0);
  sem.Release(12);
  EXPECT_EQ(sem.Available(), 10 - 10 + 3 + 5 - 8 + 1 - 1 + 1 - 1 + 2 - 2 + 12);
}

TEST(SemaphoreTest, HeadOfLineIsNotPassedBySmallerRequests) {
  Semaphore sem(4);
  sem.Acquire(3);  // 1 free
  std::atomic<bool> big{false}, small{false};
  std::thread t1([&] {
    sem.Acquire(2);
    big = true;
  });
  ASSERT_TRUE(WaitForWaiters(sem, 1));
  std::thread t2([&] {
    sem.Acquire(1);
    small = true;
  });
  ASSERT_TRUE(WaitForWaiters(sem, 2));
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(big.load());
  EXPECT_FALSE(small.load());  // one unit is free, but the head needs two
  sem.Release(1);              // two free: the head goes, then one is short
  t1.join();
  EXPECT_TRUE(big.load());
  sem.Release(1);
  t2.join();
  EXPECT_TRUE(small.load());
}

TEST(SemaphoreTest, TryAcquireAndAvailable) {
  Semaphore sem(3);
  EXPECT_EQ(sem.Size(), 3);
  EXPECT_TRUE(sem.TryAcquire(2));
  EXPECT_FALSE(sem.TryAcquire(2));
  EXPECT_TRUE(sem.TryAcquire(1));
  EXPECT_EQ(sem.Available(), 0);
  sem.Release(3);
  EXPECT_EQ(sem.Available(), 3);
}

TEST(SemaphoreTest, NeverOverCommitted) {
  Semaphore sem(5);
  std::atomic<int64_t> held{0};
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        const int64_t w = 1 + (t + i) % 3;
        // Mix the lock-free path (nobody queued) with queued waiters.
        if (i % 7 == 0) {
          if (!sem.TryAcquire(w)) continue;
        } else {
          sem.Acquire(w);
        }
        if (held.fetch_add(w) + w > 5) over = true;
        held.fetch_sub(w);
        sem.Release(w);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(over.load());
  EXPECT_EQ(sem.Available(), 5);
}

TEST(SemaphoreDeathTest, RequestBeyondTheSizeIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Semaphore sem(2);
  EXPECT_DEATH(sem.Acquire(3), "exceeds its size");
}

}  // namespace
}  // namespace xoq

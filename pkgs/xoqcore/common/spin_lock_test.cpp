#include "pkgs/xoqcore/common/spin_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace xoq {
namespace {

// Plain (non-atomic) data changed under the lock by many threads at once
// ends up exact; ThreadSanitizer sees the lock's ordering.
TEST(SpinLockTest, MutualExclusion) {
  SpinLock lock;
  long counter = 0;
  std::vector<long> log;
  log.reserve(8 * 20);  // nothing is allocated under the lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<SpinLock> g(lock);
        ++counter;
        if (i % 1000 == 0) log.push_back(counter);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_EQ(log.size(), 8u * 20u);
}

TEST(SpinLockTest, TryLock) {
  SpinLock lock;
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  std::thread other([&] { EXPECT_FALSE(lock.try_lock()); });
  other.join();
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace xoq

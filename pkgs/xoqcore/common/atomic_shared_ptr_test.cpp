#include "pkgs/xoqcore/common/atomic_shared_ptr.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace xoq {
namespace {

TEST(AtomicSharedPtrTest, CompareExchangeWantsTheSameObjectAndOwner) {
  auto one = std::make_shared<const int>(1);
  AtomicSharedPtr<const int> a(one);
  auto two = std::make_shared<const int>(2);

  // Equal address, other owner (an aliasing pointer): not the stored one.
  auto owner = std::make_shared<int>(0);
  std::shared_ptr<const int> alias(owner, one.get());
  std::shared_ptr<const int> expected = alias;
  EXPECT_FALSE(a.compare_exchange_strong(expected, two));
  EXPECT_EQ(expected, one);
  EXPECT_EQ(a.load(), one);

  expected = one;
  EXPECT_TRUE(a.compare_exchange_strong(expected, two));
  EXPECT_EQ(a.load(), two);
  EXPECT_EQ(one.use_count(), 2);  // expected and one: the old record is let go

  a.store(nullptr);
  EXPECT_EQ(a.load(), nullptr);
  EXPECT_EQ(two.use_count(), 1);
}

// Loads, stores and compare-and-swaps of many threads on one pointer, the
// pattern std::atomic<std::shared_ptr> of libstdc++ 12 races on: counting
// by compare-and-swap loses no increment, and a reader only ever sees whole
// records.
TEST(AtomicSharedPtrTest, ManyThreadsCountByCompareExchange) {
  struct Pair {
    int a, b;
  };
  AtomicSharedPtr<const Pair> p(std::make_shared<const Pair>(Pair{0, 0}));
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::shared_ptr<const Pair> old = p.load();
        while (!p.compare_exchange_strong(old, std::make_shared<const Pair>(Pair{old->a + 1, old->b + 1}))) {
        }
      }
    });
  }
  std::thread reader([&] {
    for (int i = 0; i < 10000; ++i) {
      std::shared_ptr<const Pair> now = p.load();
      if (now->a != now->b) std::abort();
    }
  });
  for (auto& t : threads) t.join();
  reader.join();
  EXPECT_EQ(p.load()->a, kThreads * kEach);
}

}  // namespace
}  // namespace xoq

#include "pkgs/xoqcore/common/sharded_map.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace xoq {
namespace {

TEST(ShardedMapTest, Basics) {
  ShardedMap<std::string, int> m;
  EXPECT_FALSE(m.Get("a").has_value());
  m.Put("a", 1);
  m.Put("a", 2);
  EXPECT_EQ(m.Get("a"), 2);
  EXPECT_EQ(m.PutIfAbsent("a", 3), 2);
  EXPECT_EQ(m.PutIfAbsent("b", 4), 4);
  EXPECT_EQ(m.Size(), 2u);
  int total = 0;
  m.ForEach([&](const std::string&, const int& v) { total += v; });
  EXPECT_EQ(total, 6);
  EXPECT_TRUE(m.Erase("a"));
  EXPECT_FALSE(m.Erase("a"));
  EXPECT_EQ(m.Size(), 1u);
}

TEST(ShardedMapTest, ConcurrentWritersAndReaders) {
  ShardedMap<int, int> m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        m.Put(t * 10000 + i, i);
        m.Get((t + 1) % 8 * 10000 + i);
        m.PutIfAbsent(i, t);  // all threads race for the shared keys
      }
    });
  }
  for (auto& th : threads) th.join();
  // Thread 0's own keys are the shared keys 0..1999.
  EXPECT_EQ(m.Size(), 8u * 2000u);
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 2000; i += 97) {
      if (t == 0) continue;  // thread 0's keys are the shared ones
      EXPECT_EQ(m.Get(t * 10000 + i), i);
    }
  }
}

TEST(ShardedMapTest, StoreIfAbsentAndTake) {
  ShardedMap<std::string, int> m;
  EXPECT_TRUE(m.StoreIfAbsent("a", 1));
  EXPECT_FALSE(m.StoreIfAbsent("a", 2));  // the first value stays
  EXPECT_EQ(m.Take("a"), 1);
  EXPECT_EQ(m.Take("a"), std::nullopt);  // taken out, not copied
  EXPECT_EQ(m.Size(), 0u);
  EXPECT_TRUE(m.StoreIfAbsent("a", 3));
}

}  // namespace
}  // namespace xoq

#include "pkgs/xoqcore/common/sync_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace xoq {
namespace {

using Path = std::vector<std::string>;

TEST(SyncTreeTest, PutAndGet) {
  auto tree = NewSyncTree<std::string, int>("/");
  EXPECT_FALSE(tree->Get({"/", "a", "b"}).has_value());
  tree->Put({"/", "a", "b"}, 7);
  EXPECT_EQ(tree->Get({"/", "a", "b"}), 7);
  EXPECT_FALSE(tree->Get({"/", "a"}).has_value());  // a node without a value
  EXPECT_FALSE(tree->Get({"/"}).has_value());
  tree->Put({"/", "a"}, 3);
  EXPECT_EQ(tree->Get({"/", "a"}), 3);
  tree->Put({"/", "a"}, 4);  // replaced
  EXPECT_EQ(tree->Get({"/", "a"}), 4);
  tree->Put({"/", "c"}, 5);  // a sibling of "a"
  EXPECT_EQ(tree->Get({"/", "c"}), 5);
  EXPECT_EQ(tree->Get({"/", "a", "b"}), 7);
  EXPECT_FALSE(tree->Get({"/", "a", "b", "c"}).has_value());
  EXPECT_FALSE(tree->Get({"/", "x"}).has_value());
  EXPECT_FALSE(tree->Get({}).has_value());
  // A first component other than the root's key makes a sibling of the root.
  tree->Put({"other", "z"}, 9);
  EXPECT_EQ(tree->Get({"other", "z"}), 9);
  EXPECT_EQ(tree->Get({"/", "a"}), 4);
}

TEST(SyncTreeTest, ValueIsACopy) {
  auto tree = NewSyncTree<std::string, std::string>("r");
  std::string v = "first";
  tree->Put({"r", "k"}, v);
  v = "changed";
  EXPECT_EQ(tree->Get({"r", "k"}), "first");
}

TEST(SyncTreeDeathTest, EmptyPathIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto tree = NewSyncTree<std::string, int>("/");
  EXPECT_DEATH(tree->Put({}, 1), "empty path");
}

// Many writers build overlapping paths at once; every value lands and every
// path is built once (no duplicate nodes would make a Get miss a value).
TEST(SyncTreeTest, ConcurrentPutsAndGets) {
  auto tree = NewSyncTree<std::string, int>("/");
  constexpr int kThreads = 8, kDirs = 40, kFiles = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int d = 0; d < kDirs; ++d) {
        for (int f = 0; f < kFiles; ++f) {
          // All threads share the directory levels; the leaf is per thread.
          tree->Put({"/", "d" + std::to_string(d), "s" + std::to_string(f), "t" + std::to_string(t)}, t * 1000 + d);
          tree->Get({"/", "d" + std::to_string(d), "s" + std::to_string(f)});
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int d = 0; d < kDirs; ++d) {
      for (int f = 0; f < kFiles; ++f) {
        EXPECT_EQ(tree->Get({"/", "d" + std::to_string(d), "s" + std::to_string(f), "t" + std::to_string(t)}),
                  t * 1000 + d);
      }
    }
  }
}

// A key that counts its comparisons, so that a test can tell a look-up by
// hash from a scan of the siblings without timing anything.
std::atomic<int64_t> key_compares{0};
struct CountedKey {
  std::string s;
  bool operator==(const CountedKey& o) const {
    key_compares.fetch_add(1, std::memory_order_relaxed);
    return s == o.s;
  }
};
struct CountedKeyHash {
  std::size_t operator()(const CountedKey& k) const { return std::hash<std::string>{}(k.s); }
};

// A directory of 100000 children: each Put and Get compares a handful of
// keys, not the siblings made before (a scan would make about 5e9).
TEST(SyncTreeTest, ManyChildrenAreFoundByHash) {
  constexpr int kChildren = 100000;
  SyncTree<CountedKey, int, CountedKeyHash> tree(CountedKey{"/"});
  const CountedKey root{"/"};
  key_compares.store(0);
  for (int i = 0; i < kChildren; ++i) tree.Put({root, CountedKey{"c" + std::to_string(i)}}, i);
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(tree.Get({root, CountedKey{"c" + std::to_string(i)}}), i);
  }
  EXPECT_FALSE(tree.Get({root, CountedKey{"missing"}}).has_value());
  // Two components per path, each compared about once (more only on a hash
  // collision).
  EXPECT_LT(key_compares.load(), int64_t{8} * kChildren);
}

// Many writers add children to one parent at once while its table grows;
// each sees its own children at once, and all are there at the end.
TEST(SyncTreeTest, ConcurrentGrowthOfOneDirectory) {
  auto tree = NewSyncTree<std::string, int>("/");
  constexpr int kThreads = 8, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = std::to_string(t) + "." + std::to_string(i);
        tree->Put({"/", "flat", name}, i);
        ASSERT_EQ(tree->Get({"/", "flat", name}), i);
        // Everyone also makes the same few names: one node each.
        tree->Put({"/", "flat", "shared" + std::to_string(i % 16), "leaf"}, t);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(tree->Get({"/", "flat", std::to_string(t) + "." + std::to_string(i)}), i);
    }
  }
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(tree->Get({"/", "flat", "shared" + std::to_string(i), "leaf"}).has_value());
}

// Paths far deeper than any fan-out: built and freed without recursion.
TEST(SyncTreeTest, DeepPath) {
  auto tree = NewSyncTree<std::string, int>("/");
  std::vector<std::string> path{"/"};
  for (int i = 0; i < 100000; ++i) path.push_back("d");
  tree->Put(path, 1);
  EXPECT_EQ(tree->Get(path), 1);
  path.pop_back();
  EXPECT_FALSE(tree->Get(path).has_value());
}

}  // namespace
}  // namespace xoq

#include "pkgs/xoqcore/common/sync_tree.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace xoq

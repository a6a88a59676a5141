/*
 * Checks that concurrent appends to a shared key lose no element, with two threads on one key and
 * then eight threads on three.
 */
#include "pkgs/xoqcore/common/sync_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace xoq {
namespace {

TEST(AppendToSyncMap, TwoAppendersKeepFourValues) {
  ShardedMap<std::string, std::vector<int>> m;
  std::thread a([&] { AppendToSyncMap(std::string("k"), m, std::vector<int>{1, 2}); });
  std::thread b([&] { AppendToSyncMap(std::string("k"), m, std::vector<int>{3, 4}); });
  a.join();
  b.join();
  std::vector<int> got = *m.Get("k");
  // Either thread may append first, so only the sorted contents are predictable.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
}

TEST(AppendToSyncMap, ManyAppendersOnFewKeys) {
  ShardedMap<int, std::vector<int>> m;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) AppendToSyncMap(i % 3, m, std::vector<int>{t * 1000 + i});
    });
  }
  for (auto& t : ts) t.join();
  std::size_t total = 0;
  // Counts elements, not keys: each append adds one, so any lost update leaves the total below
  // 4000.
  m.ForEach([&](const int&, const std::vector<int>& v) { total += v.size(); });
  EXPECT_EQ(total, 8u * 500u);
}

}  // namespace
}  // namespace xoq

#include "pkgs/xoqlist/output/element_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace xoq::xoqlist::output {
namespace {

TEST(ElementPoolTest, ReusesRecordsInsteadOfMakingNewOnes) {
  std::vector<ElementInfo*> taken;
  for (int i = 0; i < 1000; ++i) taken.push_back(ElementInfoPool::Get());
  for (ElementInfo* e : taken) ElementInfoPool::Put(e);
  std::size_t before = ElementInfoPool::Allocated();
  for (int round = 0; round < 10; ++round) {
    taken.clear();
    for (int i = 0; i < 1000; ++i) taken.push_back(ElementInfoPool::Get());
    for (ElementInfo* e : taken) ElementInfoPool::Put(e);
  }
  EXPECT_EQ(ElementInfoPool::Allocated(), before);
}

// Records made on walker threads and released on the output thread must
// flow back to the walker threads through the shared pool.
TEST(ElementPoolTest, RecordsCrossThreadsWithoutLossOrDoubleUse) {
  constexpr int kThreads = 8, kPerThread = 5000;
  std::vector<std::vector<ElementInfo*>> got(kThreads);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          ElementInfo* e = ElementInfoPool::Get();
          e->Used = static_cast<uint64_t>(t);  // a write a double hand-out would race on
          e->text.assign("x");
          got[t].push_back(e);
        }
      });
    }
    for (auto& th : threads) th.join();
    std::set<ElementInfo*> distinct;
    for (auto& v : got) distinct.insert(v.begin(), v.end());
    ASSERT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Released by one thread, as the output service does.
    for (auto& v : got) {
      for (ElementInfo* e : v) e->Release();
      v.clear();
    }
  }
  // Three rounds of 40000 records need no more than about one round's worth.
  EXPECT_LT(ElementInfoPool::Allocated(), static_cast<std::size_t>(2 * kThreads * kPerThread));
}

}  // namespace
}  // namespace xoq::xoqlist::output

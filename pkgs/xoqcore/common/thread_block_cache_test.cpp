#include "pkgs/xoqcore/common/thread_block_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace xoq {
namespace {

struct Entry {
  explicit Entry(std::string n) : name(std::move(n)) {}
  std::string name;
  char payload[100] = {};
};

// The control block and the entry, as allocate_shared lays them out.
std::shared_ptr<Entry> Make(std::string name) {
  return std::allocate_shared<Entry>(ThreadCacheAllocator<Entry>(), std::move(name));
}

TEST(ThreadBlockCacheTest, ABatchDroppedOnItsThreadIsReusedByTheNextOne) {
  std::set<const void*> first;
  {
    std::vector<std::shared_ptr<Entry>> batch;
    for (int i = 0; i < 60; ++i) batch.push_back(Make("e" + std::to_string(i)));
    for (auto& e : batch) first.insert(e.get());
  }
  std::vector<std::shared_ptr<Entry>> again;
  for (int i = 0; i < 60; ++i) again.push_back(Make("f" + std::to_string(i)));
  for (auto& e : again) {
    EXPECT_EQ(first.count(e.get()), 1u);
    EXPECT_EQ(e->name[0], 'f');
  }
}

TEST(ThreadBlockCacheTest, AThreadKeepsAtMostTheBoundAndGivesTheRestBack) {
  using Cache = ThreadBlockCache<64, 8>;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < kThreadBlockCacheBound + 100; ++i) blocks.push_back(Cache::Get());
  std::size_t before = Cache::CachedHere();
  for (void* b : blocks) Cache::Put(b);
  EXPECT_EQ(Cache::CachedHere(), std::max(before, kThreadBlockCacheBound));
}

// Entries made on one thread and dropped on others (a batch handed to a
// task of its own): each block goes to the dropping thread's cache and
// serves that thread's next entries whole.
TEST(ThreadBlockCacheTest, EntriesDroppedOnOtherThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::shared_ptr<Entry>>> made(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) made[t].push_back(Make(std::to_string(t) + "/" + std::to_string(i)));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_EQ(made[t][i]->name, std::to_string(t) + "/" + std::to_string(i));
        made[t][i].reset();
        // Allocations on this thread reuse what it was given.
        if (i % 2 == 0) {
          auto e = Make("x");
          ASSERT_EQ(e->name, "x");
        }
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace xoq

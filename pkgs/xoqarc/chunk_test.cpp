#include "pkgs/xoqarc/chunk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace xoq::xoqarc {
namespace {

TEST(ChunkPoolTest, MakesChunksOnlyWhenNoneIsFreeAndReusesThem) {
  ChunkPool pool(4096, 3);
  {
    ChunkRef a = pool.Get();
    a->Length = 17;
    ChunkRef b = pool.Get();
    EXPECT_EQ(pool.Made(), 2);
    EXPECT_EQ(pool.Outstanding(), 2);
  }
  EXPECT_EQ(pool.Outstanding(), 0);
  ChunkRef again = pool.Get();
  EXPECT_EQ(pool.Made(), 2);
  // A chunk comes back clean.
  EXPECT_EQ(again->Length, 0);
}

// The capacity bounds what is out: a taker waits until a chunk comes back.
TEST(ChunkPoolTest, WaitsAtCapacityUntilAChunkComesBack) {
  ChunkPool pool(1024, 2);
  ChunkRef a = pool.Get();
  ChunkRef b = pool.Get();
  EXPECT_EQ(pool.TryGet(), nullptr);
  std::atomic<bool> got{false};
  std::thread taker([&] {
    ChunkRef c = pool.Get();
    got = true;
  });
  // The taker cannot have its chunk while both are out.
  EXPECT_FALSE(got.load());
  a.reset();
  taker.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(pool.Made(), 2);
}

TEST(ChunkPoolTest, ManyTakersNeverHoldMoreThanTheCapacity) {
  ChunkPool pool(1024, 5);
  std::atomic<int> held{0}, peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        ChunkRef c = pool.Get();
        int now = ++held;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        c->Data()[0] = 'x';
        --held;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(peak.load(), 5);
  EXPECT_LE(pool.Made(), 5);
  EXPECT_EQ(pool.Outstanding(), 0);
}

}  // namespace
}  // namespace xoq::xoqarc

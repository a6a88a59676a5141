/*
 * Runs 24 service threads for 400 rounds each against limits of 1, 3 and 16, and records the
 * highest number of simultaneous holders. A lost wake-up would show as a hang in Wait, not as a
 * failed expectation.
 */
#include "pkgs/xoqcore/nfs/rpc/rpc_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"

namespace xoq::nfs {
namespace {

TEST(RpcSlots, NeverMoreHoldersThanSlotsAndNoLostWakeUps) {
  for (int size : {1, 3, 16}) {
    RpcSlots slots(size);
    std::atomic<int> holders{0}, most{0}, done{0};
    WaitGroup wg;
    constexpr int kThreads = 24;
    constexpr int kRounds = 400;
    for (int t = 0; t < kThreads; ++t) {
      wg.Add(1);
      StartService([&] {
        for (int i = 0; i < kRounds; ++i) {
          slots.Acquire();
          int now = holders.fetch_add(1) + 1;
          int seen = most.load();
          // A failed exchange reloads seen, so the loop ends once now is stored or an equal or
          // higher peak is found.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          if (i % 16 == 0) std::this_thread::yield();
          // Leave the count before releasing; otherwise the next holder could overlap this one and
          // push most above size.
          holders.fetch_sub(1);
          slots.Release();
        }
        done.fetch_add(1);
        wg.Done();
      });
    }
    wg.Wait();
    EXPECT_EQ(done.load(), kThreads);
    EXPECT_LE(most.load(), size);
    EXPECT_GE(most.load(), 1);
    // Every slot is back: size holders fit at once without waiting.
    for (int i = 0; i < size; ++i) slots.Acquire();
    for (int i = 0; i < size; ++i) slots.Release();
  }
}

}  // namespace
}  // namespace xoq::nfs

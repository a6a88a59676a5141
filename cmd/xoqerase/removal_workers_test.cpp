#include "cmd/xoqerase/removal_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"

namespace xoq::xoqerase {
namespace {

TEST(RemovalWorkersTest, ThreadsAreReusedAndNeverMoreThanTheCap) {
  RemovalWorkers workers(3);
  Semaphore slots(3);
  WaitGroup done;
  std::atomic<int> running{0}, peak{0}, ran{0};
  for (int i = 0; i < 200; ++i) {
    // As the remover does: a slot taken before the task, given back by it.
    slots.Acquire();
    done.Add();
    workers.Run([&] {
      int now = ++running;
      for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
      }
      std::this_thread::yield();
      --running;
      ++ran;
      slots.Release();
      done.Done();
    });
  }
  done.Wait();
  EXPECT_EQ(ran.load(), 200);
  EXPECT_LE(peak.load(), 3);
  EXPECT_LE(workers.Threads(), 3);
  EXPECT_GE(workers.Threads(), 1);
}

TEST(RemovalWorkersTest, ATaskMayWaitForPooledWorkOnACappedPool) {
  // A walk on a removal thread waits for pooled tasks; with the pool capped
  // and every removal thread waiting, the pooled work still runs.
  const int saved = GetMaxThreads();
  SetMaxThreads(2);
  {
    RemovalWorkers workers(4);
    WaitGroup done;
    std::atomic<int> pooled{0};
    for (int i = 0; i < 4; ++i) {
      done.Add();
      workers.Run([&] {
        WaitGroup inner;
        for (int j = 0; j < 8; ++j) {
          inner.Add();
          Spawn([&] {
            ++pooled;
            inner.Done();
          });
        }
        inner.Wait();
        done.Done();
      });
    }
    done.Wait();
    EXPECT_EQ(pooled.load(), 32);
  }
  SetMaxThreads(saved);
}

}  // namespace
}  // namespace xoq::xoqerase

#include "pkgs/xoqcore/common/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/mailbox.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/wait_group.h"

namespace xoq {
namespace {

using namespace std::chrono_literals;

// Waits for a condition with a deadline, so a deadlock fails the test
// instead of hanging it.
class Latch {
 public:
  void CountDown() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  bool WaitFor(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_cap_ = GetMaxThreads(); }
  void TearDown() override { SetMaxThreads(saved_cap_); }
  int saved_cap_ = 0;
};

// A walk-shaped workload: a loop on a service thread owns the state and
// waits on one mailbox; it takes a unit of the directories semaphore before
// spawning each directory task, which releases it. Each directory task fans
// out batch tasks and continues through a wait-group-like counter (the last
// batch posts the event) instead of blocking; children are handed to a
// collector service through a rendezvous channel. With the pool capped at 4
// threads the 1000 directories must all be visited.
TEST_F(TaskTest, ThousandDirectoriesWithFourThreads) {
  SetMaxThreads(4);
  ResetPeakThreads();
  constexpr int kDirs = 1000;
  constexpr int kFanOut = 3;
  constexpr int kBatches = 2;

  struct DirDone {
    std::vector<int> children;
  };
  Mailbox<DirDone> events;
  Semaphore dirs_in_flight(8);
  Channel<int> names(0);
  std::atomic<int> batches_run{0};
  std::atomic<int> collected{0};

  // The collector: a service that receives every child through a rendezvous.
  Latch collector_done;
  StartService([&] {
    while (names.Receive()) collected.fetch_add(1);
    collector_done.CountDown();
  });

  auto children_of = [&](int d) {
    std::vector<int> out;
    for (int k = 1; k <= kFanOut; ++k) {
      int c = d * kFanOut + k;
      if (c < kDirs) out.push_back(c);
    }
    return out;
  };

  auto visit = [&](int d) {
    struct Pending {
      std::atomic<int> left{kBatches};
    };
    auto pending = std::make_shared<Pending>();
    for (int b = 0; b < kBatches; ++b) {
      Spawn([&, d, pending] {
        batches_run.fetch_add(1);
        if (pending->left.fetch_sub(1) == 1) {
          // The last batch of the directory finishes it.
          std::vector<int> kids = children_of(d);
          for (int c : kids) names.Send(c);
          dirs_in_flight.Release();
          events.Post(DirDone{std::move(kids)});
        }
      });
    }
  };

  Latch loop_done;
  std::atomic<int> visited{0};
  StartService([&] {
    std::vector<int> todo = {0};
    int outstanding = 0;
    while (!todo.empty() || outstanding > 0) {
      while (!todo.empty()) {
        int d = todo.back();
        todo.pop_back();
        dirs_in_flight.Acquire();  // before the task that releases it
        ++outstanding;
        visit(d);
      }
      DirDone e = events.Take();
      --outstanding;
      visited.fetch_add(1);
      todo.insert(todo.end(), e.children.begin(), e.children.end());
    }
    loop_done.CountDown();
  });

  ASSERT_TRUE(loop_done.WaitFor(1, 60s)) << "walk did not finish: visited " << visited.load();
  names.Close();
  ASSERT_TRUE(collector_done.WaitFor(1, 10s));
  EXPECT_EQ(visited.load(), kDirs);
  EXPECT_EQ(batches_run.load(), kDirs * kBatches);
  EXPECT_EQ(collected.load(), kDirs - 1);  // every directory but the root is someone's child
  EXPECT_LE(PeakThreads(), 4);
  EXPECT_EQ(dirs_in_flight.Available(), 8);
}

// Tasks that all wait for each other finish when there are no more of them
// than the cap: the pool grows on demand, also while notified idle workers
// have not woken up yet.
TEST_F(TaskTest, PoolGrowsToTheCap) {
  SetMaxThreads(16);
  for (int round = 0; round < 20; ++round) {
    // Leave a few idle workers behind, then spawn a burst.
    WaitGroup warm;
    warm.Add(3);
    for (int i = 0; i < 3; ++i) Spawn([&] { warm.Done(); });
    warm.Wait();
    // Shared with the tasks, which may still be on their way out when the
    // round ends.
    auto all_running = std::make_shared<Latch>();
    auto release = std::make_shared<Latch>();
    WaitGroup finished;
    finished.Add(16);
    for (int i = 0; i < 16; ++i) {
      Spawn([all_running, release, &finished] {
        all_running->CountDown();
        release->WaitFor(1, 30s);
        finished.Done();
      });
    }
    const bool ok = all_running->WaitFor(16, 20s);
    const int live = LiveThreads();
    const size_t queued = QueuedTasks();
    release->CountDown();
    finished.Wait();
    ASSERT_TRUE(ok) << "round " << round << ": the pool stopped growing below its cap (live " << live
                    << ", queued " << queued << ")";
  }
}

TEST_F(TaskTest, ThreadCountNeverExceedsTheCap) {
  SetMaxThreads(3);
  // Idle workers left above the lowered cap by earlier tests leave at once.
  for (int i = 0; i < 2000 && LiveThreads() > 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_LE(LiveThreads(), 3);
  ResetPeakThreads();
  std::atomic<int> running{0}, max_running{0}, done{0};
  WaitGroup wg;
  constexpr int kTasks = 200;
  wg.Add(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    Spawn([&] {
      int now = running.fetch_add(1) + 1;
      int seen = max_running.load();
      while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(100us);
      running.fetch_sub(1);
      done.fetch_add(1);
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_LE(max_running.load(), 3);
  EXPECT_LE(PeakThreads(), 3);
  EXPECT_LE(LiveThreads(), 3);
}

TEST_F(TaskTest, QueuedWorkRunsInFifoOrder) {
  SetMaxThreads(1);
  // Occupy the single worker so the rest queues.
  Latch started, release, blocker_done;
  Spawn([&] {
    started.CountDown();
    release.WaitFor(1, 30s);
    blocker_done.CountDown();
  });
  ASSERT_TRUE(started.WaitFor(1, 10s));
  std::mutex mu;
  std::vector<int> order;
  WaitGroup wg;
  wg.Add(50);
  for (int i = 0; i < 50; ++i) {
    Spawn([&, i] {
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      }
      wg.Done();
    });
  }
  EXPECT_GE(QueuedTasks(), 1u);
  release.CountDown();
  wg.Wait();
  ASSERT_TRUE(blocker_done.WaitFor(1, 10s));
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(TaskTest, RaisingTheCapStartsQueuedWork) {
  SetMaxThreads(1);
  Latch started, release, second, blocker_done;
  Spawn([&] {
    started.CountDown();
    release.WaitFor(1, 30s);
    blocker_done.CountDown();
  });
  ASSERT_TRUE(started.WaitFor(1, 10s));
  Spawn([&] { second.CountDown(); });
  EXPECT_FALSE(second.WaitFor(1, 50ms));  // queued behind the cap
  SetMaxThreads(2);
  EXPECT_TRUE(second.WaitFor(1, 10s));
  release.CountDown();
  ASSERT_TRUE(blocker_done.WaitFor(1, 10s));
}

TEST_F(TaskTest, ServicesNeverQueue) {
  SetMaxThreads(1);
  Latch started, release, service_ran, blocker_done;
  Spawn([&] {
    started.CountDown();
    release.WaitFor(1, 30s);
    blocker_done.CountDown();
  });
  ASSERT_TRUE(started.WaitFor(1, 10s));
  StartService([&] { service_ran.CountDown(); });
  EXPECT_TRUE(service_ran.WaitFor(1, 10s));
  release.CountDown();
  ASSERT_TRUE(blocker_done.WaitFor(1, 10s));
}

}  // namespace
}  // namespace xoq

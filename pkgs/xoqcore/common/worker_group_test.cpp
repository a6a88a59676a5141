#include "pkgs/xoqcore/common/worker_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/task.h"

namespace xoq {
namespace {

using namespace std::chrono_literals;

// Waits for a count with a deadline, so a deadlock fails the test instead of
// hanging it.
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
  int Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class WorkerGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_cap_ = GetMaxThreads(); }
  void TearDown() override { SetMaxThreads(saved_cap_); }
  int saved_cap_ = 0;
};

// The copier's shape: pooled producers put items on a bounded queue, and
// each item's consumer runs on a worker group, started after its slot was
// taken. Sixteen producers on a pool of four threads fill the pool, all
// blocked on the full queue; consumers that were pooled tasks too would wait
// behind the twelve queued producers forever.
TEST_F(WorkerGroupTest, ConsumersDrainWhileProducersFillThePool) {
  SetMaxThreads(4);
  for (int i = 0; i < 2000 && LiveThreads() > 4; ++i) std::this_thread::sleep_for(1ms);
  constexpr int kProducers = 16;
  constexpr int kItems = 1000;
  // Shared with the tasks: when the test fails they are still on their way.
  struct Shared {
    Channel<int> queue{1};
    WorkerGroup consumers{4};
    Latch at_gate, go, consumed;
    std::atomic<int> seen[kItems];  // zero: value-initialised
  };
  auto s = std::make_shared<Shared>();
  for (int p = 0; p < kProducers; ++p) {
    Spawn([s, p] {
      s->at_gate.CountDown();
      s->go.WaitFor(1, 120s);
      for (int i = p; i < kItems; i += kProducers) {
        if (!s->queue.Send(i)) return;  // closed by a failing test
        s->consumers.Run([s] {
          if (std::optional<int> v = s->queue.Receive()) {
            s->seen[*v].fetch_add(1);
            s->consumed.CountDown();
          }
        });
      }
    });
  }
  // Every pool thread holds a producer before any item moves.
  const bool pool_full = s->at_gate.WaitFor(4, 60s);
  s->go.CountDown();
  if (!pool_full) s->queue.Close();
  ASSERT_TRUE(pool_full);
  const bool drained = s->consumed.WaitFor(kItems, 120s);
  const int consumed = s->consumed.Count();
  // Lets stuck producers and consumers leave when the test fails.
  s->queue.Close();
  ASSERT_TRUE(drained) << "only " << consumed << " of " << kItems << " items passed";
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(s->seen[i].load(), 1) << "item " << i;
  EXPECT_LE(s->consumers.PeakThreads(), 4);
}

// Work that waits for each other finishes when there is no more of it than
// the cap: the group grows on demand to the cap, and never beyond.
TEST_F(WorkerGroupTest, GrowsToItsCapAndNoFurther) {
  WorkerGroup group(8);
  EXPECT_EQ(group.LiveThreads(), 0);  // no thread before there is work
  auto all_running = std::make_shared<Latch>();
  auto finished = std::make_shared<Latch>();
  for (int i = 0; i < 8; ++i) {
    group.Run([all_running, finished] {
      all_running->CountDown();
      all_running->WaitFor(8, 60s);
      finished->CountDown();
    });
  }
  for (int i = 0; i < 100; ++i) group.Run([finished] { finished->CountDown(); });
  ASSERT_TRUE(all_running->WaitFor(8, 60s)) << "the group stopped growing below its cap";
  ASSERT_TRUE(finished->WaitFor(108, 60s));
  EXPECT_LE(group.PeakThreads(), 8);
}

TEST_F(WorkerGroupTest, IdleThreadsRetireAndComeBackForNewWork) {
  WorkerGroup group(4, 20ms);
  auto ran = std::make_shared<Latch>();
  for (int i = 0; i < 4; ++i) group.Run([ran] { ran->CountDown(); });
  ASSERT_TRUE(ran->WaitFor(4, 60s));
  for (int i = 0; i < 60000 && group.LiveThreads() > 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(group.LiveThreads(), 0);
  group.Run([ran] { ran->CountDown(); });
  EXPECT_TRUE(ran->WaitFor(5, 60s));
}

// The owner may let go of the group while work is queued (its last task may
// even be the one that drops it): the queued work still runs.
TEST_F(WorkerGroupTest, QueuedWorkRunsAfterTheGroupIsGone) {
  auto group = std::make_unique<WorkerGroup>(1);
  auto started = std::make_shared<Latch>();
  auto release = std::make_shared<Latch>();
  auto ran = std::make_shared<Latch>();
  group->Run([started, release] {
    started->CountDown();
    release->WaitFor(1, 60s);
  });
  ASSERT_TRUE(started->WaitFor(1, 60s));
  for (int i = 0; i < 10; ++i) group->Run([ran] { ran->CountDown(); });
  EXPECT_EQ(group->QueuedTasks(), 10u);
  group.reset();
  release->CountDown();
  EXPECT_TRUE(ran->WaitFor(10, 60s));
}

}  // namespace
}  // namespace xoq

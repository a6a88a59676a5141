/*
 * Drives the sorter service with many requesters at once and checks that each gets its own list
 * sorted, that no two sorts overlap, and how Finish ends the service. RunManyRequesters serves the
 * tests with plain threads: it wraps a sorter in an ExclusiveSorter, hands that to the service,
 * and reads the wrapper's counters once the threads are joined. The other tests use pooled tasks
 * or a single caller.
 */
#include "pkgs/xoqlist/output/sorting/sorter_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/sorting/collator.h"
#include "pkgs/xoqlist/output/sorting/sort_test_lister.h"

namespace xoq::xoqlist::sorting {
namespace {

// Counts sorts in progress: the service must never run two at once, since
// the collator keeps working buffers of its own.
class ExclusiveSorter final : public SorterT {
 public:
  explicit ExclusiveSorter(std::shared_ptr<SorterT> inner) : inner_(std::move(inner)) {}
  void Sort(Lister& list) override {
    // fetch_add returns the count before this call, so anything but 0 means another sort is still
    // inside. The flag is never reset, so one overlap is enough to fail the test.
    if (active_.fetch_add(1) != 0) overlapped_ = true;
    inner_->Sort(list);
    // Yields while still counted as active, which gives another thread a chance to enter and be
    // noticed.
    std::this_thread::yield();
    active_.fetch_sub(1);
    sorts_.fetch_add(1);
  }
  std::atomic<int> active_{0}, sorts_{0};
  std::atomic<bool> overlapped_{false};

 private:
  std::shared_ptr<SorterT> inner_;
};

// The same seed gives the same list, so a requester can rebuild its input to work out the expected
// result. Names(0) begins "0", "729", "458".
std::vector<std::string> Names(int seed) {
  std::vector<std::string> v;
  for (int i = 0; i < 50; ++i) v.push_back(std::to_string((seed * 7919 + i * 104729) % 1000));
  return v;
}

void RunManyRequesters(std::shared_ptr<SorterT> inner) {
  auto sorter = std::make_shared<ExclusiveSorter>(std::move(inner));
  std::shared_ptr<Service> service = NewSorterService(sorter);
  constexpr int kRequesters = 200;
  std::vector<std::unique_ptr<VectorLister>> lists;
  for (int i = 0; i < kRequesters; ++i) lists.push_back(std::make_unique<VectorLister>(Names(i)));
  std::vector<std::thread> threads;
  // Holds the threads back until all are started, so that the requests come close together. With
  // 200 requesters and a queue for 100, some may also have to wait for room.
  std::atomic<int> go{0};
  for (int i = 0; i < kRequesters; ++i) {
    threads.emplace_back([&, i] {
      while (go.load() == 0) std::this_thread::yield();
      service->Sort(*lists[i]);
      // Answered means sorted, and sorted means this requester's own list.
      std::vector<std::string> want = Names(i);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(lists[i]->values(), want) << i;
    });
  }
  go.store(1);
  for (auto& t : threads) t.join();
  // The wrapper counts a sort before the service signals its reply, so after the joins the count
  // is complete.
  EXPECT_EQ(sorter->sorts_.load(), kRequesters);
  EXPECT_FALSE(sorter->overlapped_.load());
}

TEST(SorterServiceTest, TwoHundredRequestersAreEachAnsweredForTheirOwnList) {
  RunManyRequesters(std::make_shared<output::CollationAgnosticSorter>());
}

TEST(SorterServiceTest, CollatorIsUsedByOneTaskAtATime) {
  // Digits only: the root collation and byte order agree.
  RunManyRequesters(NewCollator("en_US").value);
}

// Pooled requesters under a small cap: the sorter's own task is outside
// the pool, so requests never wait for a pool thread.
TEST(SorterServiceTest, PooledRequestersUnderASmallThreadCap) {
  SetMaxThreads(4);
  std::shared_ptr<Service> service = NewSorterService(std::make_shared<output::CollationAgnosticSorter>());
  constexpr int kTasks = 300;
  std::vector<std::unique_ptr<VectorLister>> lists;
  for (int i = 0; i < kTasks; ++i) lists.push_back(std::make_unique<VectorLister>(Names(i)));
  WaitGroup wg;
  // Added in full before the first Spawn; otherwise Wait could see a count of zero while tasks are
  // still to be started.
  wg.Add(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    Spawn([&, i] {
      service->Sort(*lists[i]);
      wg.Done();
    });
  }
  // The tasks hold service, lists and wg by reference, so the test must not go on to leave this
  // scope before they are done.
  wg.Wait();
  for (auto& l : lists) EXPECT_TRUE(std::is_sorted(l->values().begin(), l->values().end()));
  // Puts the cap back for tests that run later in the same process.
  SetMaxThreads(kDefaultMaxThreads);
}

TEST(SorterServiceTest, FinishAnswersWhatWasQueuedThenEnds) {
  // The service has a thread running, and a plain fork would copy only the calling one. In this
  // style the child runs the test from its start and so has a service of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::shared_ptr<Service> service = NewSorterService(std::make_shared<output::CollationAgnosticSorter>());
  VectorLister list({"b", "a"});
  service->Sort(list);
  EXPECT_EQ(list.values(), (std::vector<std::string>{"a", "b"}));
  service->Finish();
  EXPECT_DEATH(service->Sort(list), "sort requested after the sorter service finished");
}

}  // namespace
}  // namespace xoq::xoqlist::sorting

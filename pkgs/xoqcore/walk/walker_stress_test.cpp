// Large walks with the pool held to a few threads: the walker must finish
// whatever the thread cap, since no pooled thread waits for its bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/walk/walker.h"
#include "pkgs/xoqcore/walk/walker_test_util.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq {
namespace {

using testsupport::MemFs;
using walktest::Settings;

struct Case {
  int threads;
  uint64_t dirs;
  WalkerStrategy strategy;
  bool completion;
  bool wait;
  bool handover = false;  // every batch but a last one goes to a task of its own
};

class WalkerStressTest : public testing::TestWithParam<Case> {};

TEST_P(WalkerStressTest, FinishesWithFewThreads) {
  const Case c = GetParam();
  SetWalkerInlineBatchNanos(c.handover ? 0 : kDefaultInlineBatchNanos);
  int saved = GetMaxThreads();
  SetMaxThreads(c.threads);
  // Workers of earlier tests may still be alive; the cap only keeps new ones from starting.
  int live_at_start = LiveThreads();
  ResetPeakThreads();
  auto fs = MemFs::New();
  uint64_t entries = fs->AddTree("/", c.dirs, 8, 2);
  std::atomic<uint64_t> seen{0}, completed{0}, offered{0};
  // With hand-over, small batches and few units: directories of ten entries
  // then take several batches and their readers park and resume.
  Settings settings(c.handover ? 3 : 60, c.handover ? 2 : 50, 50);
  DirectoryCompletionFunc done;
  if (c.completion) done = [&](const FilePtr&) { ++completed; };
  auto w = NewWalkerBuilder(
      settings,
      [&](const FilePtr&) {
        ++offered;
        return true;
      },
      [&](const FileBatch& b) { seen += b.size(); }, done, c.strategy);
  w->SetWaitForSubdirectoryCompletion(c.wait);
  Result<FilePtr> root = fs->GetFile("/");
  ASSERT_FALSE(root.err);
  EXPECT_EQ(w->Walk(root.value), nullptr);
  EXPECT_EQ(seen.load(), entries);
  EXPECT_EQ(offered.load(), c.dirs);
  if (c.completion) {
    EXPECT_EQ(completed.load(), c.dirs + 1);
  }
  EXPECT_LE(PeakThreads(), std::max(c.threads, live_at_start));
  SetMaxThreads(saved);
  SetWalkerInlineBatchNanos(kDefaultInlineBatchNanos);
}

#if XOQ_WALK_TEST_TSAN
constexpr uint64_t kLarge = 10000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kLarge = 30000;
#else
constexpr uint64_t kLarge = 100000;
#endif

INSTANTIATE_TEST_SUITE_P(Cases, WalkerStressTest,
                         testing::Values(Case{4, kLarge, kWalkerStrategyQueue, true, true, true}, Case{4, kLarge, kWalkerStrategyQueue, false, true},
                                         Case{4, kLarge, kWalkerStrategyIterators, false, true, true}, Case{4, kLarge / 10, kWalkerStrategyQueue, true, false},
                                         Case{4, kLarge / 10, kWalkerStrategyQueue, true, true}, Case{1, 1000, kWalkerStrategyQueue, true, true, true},
                                         Case{1, 1000, kWalkerStrategyIterators, false, true, true}, Case{2, 1000, kWalkerStrategyIterators, true, true, true}));

}  // namespace
}  // namespace xoq

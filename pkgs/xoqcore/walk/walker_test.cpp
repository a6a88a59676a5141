/*
 * Runs the walker over an in-memory file system whose faults, delays and counters make ordering,
 * limits and error handling observable. A typical test builds a tree, passes a predicate, a batch
 * callback and perhaps a completion callback to NewWalkerBuilder, sets options, and then calls
 * Walk. Callbacks may run on several threads, so what they record is guarded by a mutex or atomics
 * and checked after Walk has returned. The three numbers given to Settings are the entries per
 * batch, the batches of one directory in flight, and the directories read at once.
 */
#include "pkgs/xoqcore/walk/walker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/walk/walker_test_util.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq {
namespace {

using testsupport::Fault;
using testsupport::MemFs;
using testsupport::OutputCapture;
using walktest::Eventually;
using walktest::Settings;

// Uses the non-fatal check because gtest's fatal assertions work only in functions returning void.
// After a failure the caller still receives r.value.
FilePtr Root(const std::shared_ptr<MemFs>& fs, const std::string& path = "/") {
  Result<FilePtr> r = fs->GetFile(path);
  XOQ_EXPECT_OK(r);
  return r.value;
}

// Every path below dir, as the file system holds it.
void ExpectedPaths(const FilePtr& dir, std::set<std::string>* out) {
  Result<ReadDirIterPtr> it = dir->ReadDirectory();
  ASSERT_FALSE(it.err);
  // Next takes the largest number of entries wanted, so a directory of more than 1000 entries
  // needs several rounds.
  while (it.value->HasNext()) {
    DirBatch b = it.value->Next(1000);
    ASSERT_FALSE(b.err);
    for (const FilePtr& f : b.files) {
      out->insert(f->Path());
      // Only entries of type directory are descended into. A link is recorded under its own path
      // and not followed, which is also what the walker is expected to do.
      if (f->Type() == XOQType::kDirectory) ExpectedPaths(f, out);
    }
  }
}

// The paths of dir's own entries.
void ExpectedPathsShallow(const FilePtr& dir, std::set<std::string>* out) {
  // Opens a reading of its own on dir. Tests call this from inside callbacks, before taking their
  // mutex, so that the lock is not held while the directory is listed.
  Result<ReadDirIterPtr> it = dir->ReadDirectory();
  ASSERT_FALSE(it.err);
  while (it.value->HasNext()) {
    DirBatch b = it.value->Next(1000);
    ASSERT_FALSE(b.err);
    for (const FilePtr& f : b.files) out->insert(f->Path());
  }
}

// Records what the callbacks see.
struct Recorder {
  // Guards the fields that Batch and Completed change, as callbacks of different directories may
  // run at the same time. Tests read the fields without it once Walk has returned.
  std::mutex mu;
  // A multiset, so that an entry handed out twice shows up as a second copy instead of vanishing.
  std::multiset<std::string> seen;
  // Keeps order and repeats, whereas completed_set keeps only distinct paths. Comparing both sizes
  // with the number of directories shows that each one completed exactly once.
  std::vector<std::string> completed;
  std::set<std::string> completed_set;
  int empty_batches = 0;
  int predicate_calls = 0;
  std::vector<std::string> errors;

  void Batch(const FileBatch& b) {
    std::lock_guard<std::mutex> lock(mu);
    if (b.empty()) ++empty_batches;
    for (const FilePtr& f : b) seen.insert(f->Path());
  }
  void Completed(const FilePtr& d) {
    std::lock_guard<std::mutex> lock(mu);
    completed.push_back(d->Path());
    completed_set.insert(d->Path());
  }
};

// One parameter set for WalkAllTest. The cases fill it by position, so a new field belongs at the
// end with a default, as handover has.
struct Shape {
  WalkerStrategy strategy;
  // Passed to Settings in this order: entries per batch, batches of one directory in flight,
  // directories read at once.
  int batch, batches, dirs;
  bool completion;
  // Whether a directory's completion is held back until its subdirectories have completed.
  bool wait;
  bool handover = false;  // every batch but a last one goes to a task of its own
};

// Sets the threshold below which the reader processes batches itself, for
// one scope.
class InlineThreshold {
 public:
  // The threshold is global to the process. The destructor puts back the default and not the
  // earlier value, so an inner scope would also end the setting of an outer one.
  explicit InlineThreshold(int64_t ns) { SetWalkerInlineBatchNanos(ns); }
  ~InlineThreshold() { SetWalkerInlineBatchNanos(kDefaultInlineBatchNanos); }
};

class WalkAllTest : public testing::TestWithParam<Shape> {};

// Every entry is handed to the batch callback exactly once, the root never,
// no batch is empty, every directory completes once and every iterator gives
// its unit back.
TEST_P(WalkAllTest, VisitsEveryEntryOnce) {
  const Shape s = GetParam();
  // Has to live until Walk has returned. With a threshold of 0 batches go to tasks of their own;
  // otherwise cheap ones stay on the reader.
  InlineThreshold threshold(s.handover ? 0 : kDefaultInlineBatchNanos);
  auto fs = MemFs::New();
  fs->AddTree("/t", 300, 4, 7);
  // Adds the odd cases to the regular tree: a directory without entries, which must complete
  // without yielding a batch, and a link to a sibling directory, which must be handed out but not
  // entered.
  fs->Add("/t/empty/ /t/d0/l->../d1 /t/p|");
  FilePtr root = Root(fs, "/t");
  std::set<std::string> want;
  ExpectedPaths(root, &want);
  // ExpectedPaths has just read the whole tree itself, so the walk's own readings are counted from
  // this point.
  int64_t reads_before = fs->counters().read_directory.load();

  Recorder rec;
  Settings settings(s.batch, s.batches, s.dirs);
  DirectoryCompletionFunc done;
  if (s.completion) done = [&](const FilePtr& d) { rec.Completed(d); };
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; }, [&](const FileBatch& b) { rec.Batch(b); }, done, s.strategy);
  w->SetWaitForSubdirectoryCompletion(s.wait);
  EXPECT_EQ(w->Walk(root), nullptr);

  // One copy of each expected path. Comparing multisets fails on a missing entry as well as on a
  // repeated one.
  std::multiset<std::string> want_multi(want.begin(), want.end());
  EXPECT_EQ(rec.seen, want_multi);
  EXPECT_EQ(rec.empty_batches, 0);
  EXPECT_EQ(rec.seen.count("/t"), 0u);
  // Starts at 1 for the root, which the expected paths leave out but which is read and completed
  // like the others.
  int dirs = 1;
  for (const std::string& p : want) dirs += fs->Exists(p) && Root(fs, p)->Type() == XOQType::kDirectory;
  if (s.completion) {
    EXPECT_EQ(rec.completed.size(), static_cast<size_t>(dirs));
    EXPECT_EQ(rec.completed_set.size(), static_cast<size_t>(dirs));
    // Only with waiting on is the root sure to be last. With it off, the root may complete while
    // directories below it are still being read.
    if (s.wait) {
      EXPECT_EQ(rec.completed.back(), "/t");
    }
  }
  // One reading per directory, two with the second-reading strategy.
  EXPECT_EQ(fs->counters().read_directory.load() - reads_before, dirs * (s.strategy == kWalkerStrategyIterators ? 2 : 1));
  // Polled instead of read once, so an iterator that is closed shortly after Walk returns does not
  // fail the test.
  EXPECT_TRUE(Eventually([&] { return fs->counters().open_iters.load() == 0; }));
  EXPECT_EQ(fs->counters().leaked_iters.load(), 0);
}

// Covers both strategies with roomy and tight limits. In the shapes with 1, 1, 1 a single batch
// and a single directory may be in progress, so a unit that is not given back would stall the
// walk.
INSTANTIATE_TEST_SUITE_P(Shapes, WalkAllTest,
                         testing::Values(Shape{kWalkerStrategyQueue, 60, 50, 50, false, true}, Shape{kWalkerStrategyQueue, 3, 2, 5, true, true},
                                         Shape{kWalkerStrategyQueue, 1, 1, 1, true, true}, Shape{kWalkerStrategyQueue, 5, 3, 1, false, true},
                                         Shape{kWalkerStrategyQueue, 4, 2, 3, true, false}, Shape{kWalkerStrategyIterators, 60, 50, 50, false, true},
                                         Shape{kWalkerStrategyIterators, 2, 1, 1, false, true}, Shape{kWalkerStrategyIterators, 3, 2, 4, true, true},
                                         Shape{kWalkerStrategyQueue, 3, 2, 5, true, true, true}, Shape{kWalkerStrategyQueue, 1, 1, 1, true, true, true},
                                         Shape{kWalkerStrategyQueue, 4, 2, 3, true, false, true}, Shape{kWalkerStrategyIterators, 2, 1, 1, false, true, true},
                                         Shape{kWalkerStrategyIterators, 3, 2, 4, true, true, true}));

// The log has the same value right after building and after a complete walk, so the settings are
// read while the walker is built and Walk does not go back to them.
TEST(WalkerTest, ReadsSettingsOnceInOrder) {
  Settings settings(60, 50, 50);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; }, [](const FileBatch&) {}, nullptr, kWalkerStrategyQueue);
  EXPECT_EQ(settings.Log(), 1233);
  auto fs = MemFs::New();
  fs->Add("a/ b");
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  EXPECT_EQ(settings.Log(), 1233);
}

TEST(WalkerTest, PredicateRunsAfterItsBatchCallbackOnTheSameTask) {
  auto fs = MemFs::New();
  fs->AddTree("/", 200, 5, 3);
  std::mutex mu;
  // Maps each path to the thread whose batch callback handled it. The predicate looks its
  // directory up here: a missing path means it was asked too early, another id means it was asked
  // on a different task.
  std::map<std::string, std::thread::id> prepared;
  std::atomic<int> bad{0}, offered{0};
  Settings settings(4, 3, 8);
  auto w = NewWalkerBuilder(
      settings,
      [&](const FilePtr& f) {
        ++offered;
        std::lock_guard<std::mutex> lock(mu);
        auto it = prepared.find(f->Path());
        if (it == prepared.end() || it->second != std::this_thread::get_id()) ++bad;
        return true;
      },
      [&](const FileBatch& b) {
        std::lock_guard<std::mutex> lock(mu);
        for (const FilePtr& f : b) prepared[f->Path()] = std::this_thread::get_id();
      },
      nullptr, kWalkerStrategyQueue);
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  // The tree has 201 directories with the root, but the root is walked without the predicate being
  // asked.
  EXPECT_EQ(offered.load(), 200);
  EXPECT_EQ(bad.load(), 0);
}

// Post-order: a directory completes after all its batches returned and all
// its subdirectories completed; the root last; Walk returns after it.
TEST(WalkerTest, CompletionWaitsForSubdirectories) {
  for (WalkerStrategy strategy : {kWalkerStrategyQueue, kWalkerStrategyIterators}) {
    auto fs = MemFs::New();
    fs->AddTree("/", 150, 3, 4);
    std::mutex mu;
    std::map<std::string, int> entries_done;  // by parent path
    std::set<std::string> completed;
    std::atomic<int> bad{0};
    std::atomic<bool> root_done{false};
    Settings settings(2, 2, 6);
    auto w = NewWalkerBuilder(
        settings, [](const FilePtr&) { return true; },
        [&](const FileBatch& b) {
          // Sleeps before counting the entries, so a completion that did not wait for its batches
          // would find the count too low.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          std::lock_guard<std::mutex> lock(mu);
          for (const FilePtr& f : b) ++entries_done[f->Parent()->Path()];
        },
        [&](const FilePtr& d) {
          std::set<std::string> children;
          // Lists the directory before taking the mutex, so batch callbacks are not blocked during
          // the reading.
          ExpectedPathsShallow(d, &children);
          std::lock_guard<std::mutex> lock(mu);
          // Every entry of d must have passed through a batch callback by now. A d without entries
          // compares 0 with 0, as operator[] creates a zero count.
          if (entries_done[d->Path()] != static_cast<int>(children.size())) ++bad;
          for (const std::string& c : children) {
            // Every child that is a directory must have completed before d does. The child adds
            // itself to the set at the end of its own callback, under the same mutex.
            if (Root(fs, c)->Type() == XOQType::kDirectory && !completed.count(c)) ++bad;
          }
          completed.insert(d->Path());
          if (d->Path() == "/") root_done = true;
        },
        strategy);
    EXPECT_EQ(w->Walk(Root(fs)), nullptr);
    EXPECT_TRUE(root_done.load());
    // 150 directories from AddTree and the root.
    EXPECT_EQ(completed.size(), 151u);
    EXPECT_EQ(bad.load(), 0) << "strategy " << strategy;
  }
}

// Waiting off: the completion runs on the loop (the task that called Walk)
// once the directory's own batches returned, before its subdirectories are
// done.
TEST(WalkerTest, CompletionWithoutWaitingRunsOnTheLoop) {
  auto fs = MemFs::New();
  fs->AddTree("/", 100, 3, 5);
  // Slow to open: the root's own batches are done long before it is.
  fs->AddDir("/zz/a/b");
  fs->SetFault("/zz", Fault{.open_delay_us = 200000});
  std::mutex mu;
  std::map<std::string, int> entries_done;
  std::atomic<int> bad{0}, calls{0};
  std::atomic<bool> in_completion{false};
  std::atomic<int> overlapped{0};
  // Walk is called on this thread, so its id identifies the loop in the completion callback.
  std::thread::id loop = std::this_thread::get_id();
  bool root_before_children = false;
  std::set<std::string> completed;
  Settings settings(2, 3, 10);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; },
      [&](const FileBatch& b) {
        std::lock_guard<std::mutex> lock(mu);
        for (const FilePtr& f : b) ++entries_done[f->Parent()->Path()];
      },
      [&](const FilePtr& d) {
        // exchange returns the previous value. If that is true, another completion is still
        // running, which cannot happen when all of them run one after another on the loop.
        if (in_completion.exchange(true)) ++overlapped;
        ++calls;
        if (std::this_thread::get_id() != loop) ++bad;
        std::set<std::string> children;
        ExpectedPathsShallow(d, &children);
        {
          std::lock_guard<std::mutex> lock(mu);
          if (entries_done[d->Path()] != static_cast<int>(children.size())) ++bad;
          // Looks for /zz at the moment the root completes. Its open is delayed by 200 ms, so a
          // root that does not wait for subdirectories completes well before it.
          if (d->Path() == "/") root_before_children = !completed.count("/zz");
          completed.insert(d->Path());
        }
        in_completion = false;
      },
      kWalkerStrategyQueue);
  // Set before Walk starts, like the other options in these tests.
  w->SetWaitForSubdirectoryCompletion(false);
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  // 100 directories from AddTree, then /zz, /zz/a and /zz/a/b, and the root.
  EXPECT_EQ(calls.load(), 104);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(overlapped.load(), 0);
  EXPECT_TRUE(root_before_children);
}

// Second-reading strategy: a directory's batches are all done before its
// subdirectories are offered (on the loop), and the deepest pushed reading
// is examined first.
TEST(WalkerTest, SecondReadingStrategyProcessesBatchesFirst) {
  auto fs = MemFs::New();
  fs->AddTree("/", 120, 3, 6);
  std::mutex mu;
  std::map<std::string, int> entries_done;
  std::atomic<int> bad{0}, offered{0};
  std::thread::id loop = std::this_thread::get_id();
  Settings settings(3, 2, 4);
  auto w = NewWalkerBuilder(
      settings,
      [&](const FilePtr& f) {
        ++offered;
        // In this strategy subdirectories are found by the second reading, which the loop does
        // itself, so the predicate must run on the thread that called Walk.
        if (std::this_thread::get_id() != loop) ++bad;
        std::set<std::string> siblings;
        ExpectedPathsShallow(f->Parent(), &siblings);
        std::lock_guard<std::mutex> lock(mu);
        // Compares the entries already processed for the parent with all it holds. Any batch of
        // the parent still running would leave the count short, and the sleep in the batch
        // callback makes such a gap easier to hit.
        if (entries_done[f->Parent()->Path()] != static_cast<int>(siblings.size())) ++bad;
        return true;
      },
      [&](const FileBatch& b) {
        std::this_thread::sleep_for(std::chrono::microseconds(30));
        std::lock_guard<std::mutex> lock(mu);
        for (const FilePtr& f : b) ++entries_done[f->Parent()->Path()];
      },
      nullptr, kWalkerStrategyIterators);
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  // One question per directory below the root. The second reading must not offer any of them
  // again.
  EXPECT_EQ(offered.load(), 120);
  EXPECT_EQ(bad.load(), 0);
}

// Uses two walks to show the start order, the first through batches and the second through
// completions. Limits of one directory and one batch at a time also let the callbacks append to
// plain vectors without a mutex.
TEST(WalkerTest, QueueStrategyStartsRootChildrenInOrderThenDepthFirst) {
  auto fs = MemFs::New();
  fs->Add("a/x/ a/y/ b/ c/");
  std::vector<std::string> order;
  Settings settings(100, 1, 1);  // one directory at a time: the start order is visible
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; },
      [&](const FileBatch& b) { order.push_back(b.front()->Parent()->Path()); }, nullptr, kWalkerStrategyQueue);
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  // a, b, c are the root's children (first in, first out); a's children
  // come after them, the last found first.
  EXPECT_THAT(order, testing::ElementsAre("/", "/a"));
  // The batches reveal only / and /a, because the other directories are empty and yield none. The
  // second walk therefore records completions, which empty directories get too.
  std::vector<std::string> dirs;
  auto w2 = NewWalkerBuilder(
      settings,
      [&](const FilePtr& f) {
        return true;
      },
      [&](const FileBatch&) {}, [&](const FilePtr& d) { dirs.push_back(d->Path()); }, kWalkerStrategyQueue);
  // With waiting on, completions would come in post-order. With it off, each directory completes
  // after its own batches, so the recorded order equals the start order.
  w2->SetWaitForSubdirectoryCompletion(false);
  EXPECT_EQ(w2->Walk(Root(fs)), nullptr);
  EXPECT_THAT(dirs, testing::ElementsAre("/", "/a", "/b", "/c", "/a/y", "/a/x"));
}

// Here the subdirectories of /a come before its siblings /b and /c, unlike the queue strategy,
// which starts all children of the root first. Each directory holds a file, so each yields a batch
// and shows up in the order.
TEST(WalkerTest, SecondReadingStrategyGoesDepthFirst) {
  auto fs = MemFs::New();
  fs->Add("a/x/f a/y/f a/f b/f c/f f");
  std::vector<std::string> order;
  // A batch of 100 takes in any of these directories whole, so each path is recorded once.
  Settings settings(100, 1, 1);  // one directory at a time: the start order is visible
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; },
      [&](const FileBatch& b) { order.push_back(b.front()->Parent()->Path()); }, nullptr, kWalkerStrategyIterators);
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  EXPECT_THAT(order, testing::ElementsAre("/", "/a", "/a/x", "/a/y", "/b", "/c"));
}

// Bounds: directories read at once stay within the slots, batches of one
// directory in flight within its units.
TEST(WalkerTest, HoldsDirectoryAndBatchBounds) {
  for (int dirs : {1, 3, 8}) {
    for (int units : {1, 2, 5}) {
      auto fs = MemFs::New();
      // The 12 files in each directory fill at least six batches of two, enough to use up the
      // largest number of units tried.
      fs->AddTree("/", 60, 4, 12);
      std::mutex mu;
      std::map<std::string, int> inflight;
      int peak_batches = 0;
      Settings settings(2, units, dirs);
      auto w = NewWalkerBuilder(
          settings, [](const FilePtr&) { return true; },
          [&](const FileBatch& b) {
            std::string p = b.front()->Parent()->Path();
            {
              std::lock_guard<std::mutex> lock(mu);
              // Raises the count for this directory and notes the highest value seen, both under
              // one lock, so that the peak is exact.
              peak_batches = std::max(peak_batches, ++inflight[p]);
            }
            // The mutex is free during the sleep. Were it held, callbacks could not overlap and
            // the check for overlapping batches below would fail.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard<std::mutex> lock(mu);
            --inflight[p];
          },
          nullptr, kWalkerStrategyQueue);
      // Reset right before Walk, so the peak covers this walk alone.
      fs->counters().peak_open_iters = 0;
      EXPECT_EQ(w->Walk(Root(fs)), nullptr);
      EXPECT_LE(fs->counters().peak_open_iters.load(), dirs);
      EXPECT_LE(peak_batches, units);
      // A single unit rules out overlap. With more units the peak must exceed 1, otherwise the
      // upper bound would also pass for a walker that handles batches strictly in turn.
      if (units > 1) {
        EXPECT_GT(peak_batches, 1) << "batches never overlapped";
      }
    }
  }
}

// Cheap batches are processed by the reader itself; the bounds still hold
// and every entry is handed out once.
TEST(WalkerTest, CheapBatchesKeepTheBounds) {
  auto fs = MemFs::New();
  fs->AddTree("/", 200, 4, 30);
  std::mutex mu;
  std::map<std::string, int> inflight;
  int peak_batches = 0;
  std::atomic<int> entries{0};
  Settings settings(2, 3, 4);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; },
      [&](const FileBatch& b) {
        std::lock_guard<std::mutex> lock(mu);
        int& n = inflight[b.front()->Parent()->Path()];
        peak_batches = std::max(peak_batches, ++n);
        entries += static_cast<int>(b.size());
        --n;
      },
      nullptr, kWalkerStrategyQueue);
  fs->counters().peak_open_iters = 0;
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  // 200 directories are entries themselves, and the 201 directories including the root hold 30
  // files each: 200 + 6030 = 6230.
  EXPECT_EQ(entries.load(), 200 + 201 * 30);
  EXPECT_LE(fs->counters().peak_open_iters.load(), 4);
  EXPECT_LE(peak_batches, 3);
}

// Batches processed by their readers: one at a time per directory, still
// overlapping across directories, never a batch task, and the completion
// of each directory after its batches and its subdirectories.
TEST(WalkerTest, BatchesOnTheReaderTakeTurnsPerDirectory) {
  auto fs = MemFs::New();
  fs->AddTree("/", 30, 3, 10);
  std::mutex mu;
  std::map<std::string, int> inflight;
  std::map<std::string, std::thread::id> reader;
  std::set<std::string> completed;
  int peak_in_dir = 0, peak_overall = 0, overall = 0;
  bool task_changed = false, completed_early = false;
  // Allows 8 batches per directory, yet at most one is expected in flight, because the reader
  // processes each batch before it goes on.
  Settings settings(2, 8, 4);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; },
      [&](const FileBatch& b) {
        std::string p = b.front()->Parent()->Path();
        {
          std::lock_guard<std::mutex> lock(mu);
          peak_in_dir = std::max(peak_in_dir, ++inflight[p]);
          peak_overall = std::max(peak_overall, ++overall);
          // emplace stores the id only for a directory's first batch and otherwise returns the
          // stored one, so later batches are compared with the thread that ran the first.
          auto [it, first] = reader.emplace(p, std::this_thread::get_id());
          if (!first && it->second != std::this_thread::get_id()) task_changed = true;
          // Finding the directory in the set means its completion ran although a batch was still
          // to come.
          if (completed.count(p)) completed_early = true;
        }
        // Sleeps without the lock, which gives other directories time to enter the callback and
        // raise peak_overall.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        std::lock_guard<std::mutex> lock(mu);
        --inflight[p];
        --overall;
      },
      [&](const FilePtr& dir) {
        std::lock_guard<std::mutex> lock(mu);
        completed.insert(dir->Path());
      },
      kWalkerStrategyQueue);
  // Without this the walker may pass batches to other tasks, and neither the peak of 1 per
  // directory nor the unchanged thread would hold.
  w->SetProcessBatchesOnReader(true);
  fs->counters().peak_open_iters = 0;
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  EXPECT_EQ(peak_in_dir, 1);
  EXPECT_GT(peak_overall, 1) << "directories never overlapped";
  EXPECT_LE(fs->counters().peak_open_iters.load(), 4);
  // A directory's batches all ran on the task that read it (a reader that
  // parks is resumed by a batch task; with none it never parks).
  EXPECT_FALSE(task_changed);
  EXPECT_FALSE(completed_early);
  EXPECT_EQ(completed.size(), 31u);
}

// A root without entries produces no batch, not even an empty one, but still completes once, in
// both strategies.
TEST(WalkerTest, EmptyRoot) {
  auto fs = MemFs::New();
  fs->AddDir("/e");
  for (WalkerStrategy strategy : {kWalkerStrategyQueue, kWalkerStrategyIterators}) {
    int batches = 0;
    std::vector<std::string> done;
    Settings settings(60, 50, 50);
    auto w = NewWalkerBuilder(
        settings, [](const FilePtr&) { return true; }, [&](const FileBatch&) { ++batches; },
        [&](const FilePtr& d) { done.push_back(d->Path()); }, strategy);
    EXPECT_EQ(w->Walk(Root(fs, "/e")), nullptr);
    EXPECT_EQ(batches, 0);
    EXPECT_THAT(done, testing::ElementsAre("/e"));
  }
}

// An open error on the root is printed in either case, but Walk returns it only when there is a
// completion callback. That callback still runs for the root that could not be read.
TEST(WalkerTest, UnreadableRoot) {
  for (bool with_completion : {true, false}) {
    auto fs = MemFs::New();
    fs->AddDir("/r");
    fs->SetFault("/r", Fault{.open_err = kErrPermissionDenied});
    std::vector<std::string> done;
    DirectoryCompletionFunc completion;
    if (with_completion) completion = [&](const FilePtr& d) { done.push_back(d->Path()); };
    Settings settings(60, 50, 50);
    auto w = NewWalkerBuilder(
        settings, [](const FilePtr&) { return true; }, [](const FileBatch&) {}, completion, kWalkerStrategyQueue);
    OutputCapture capture(OutputCapture::kStderrOnly);
    Error err = w->Walk(Root(fs, "/r"));
    EXPECT_EQ(capture.Err(), "ERROR: error initializing cursor for /r: Permission denied\n");
    if (with_completion) {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(ErrorText(err), "error initializing cursor for /r: Permission denied");
      // The returned error carries added text in front, and Is still finds the original error
      // beneath it.
      EXPECT_TRUE(Is(err, kErrPermissionDenied));
      EXPECT_THAT(done, testing::ElementsAre("/r"));
    } else {
      EXPECT_EQ(err, nullptr);
    }
  }
}

// A handler that returns false keeps an error from being printed and from becoming the result of
// Walk. It receives the error with its message already extended, together with the path of the
// directory.
TEST(WalkerTest, FilterThatRefusesSilencesTheError) {
  auto fs = MemFs::New();
  fs->Add("a/ b/ b/x");
  fs->SetFault("/a", Fault{.open_err = kErrNotFound});
  std::vector<std::pair<std::string, std::string>> asked;
  Settings settings(60, 50, 50);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; }, [](const FileBatch&) {}, [](const FilePtr&) {}, kWalkerStrategyQueue);
  w->SetCompleteDirErrorHandler([&](const Error& e, const std::string& path) {
    asked.emplace_back(ErrorText(e), path);
    return false;
  });
  OutputCapture capture(OutputCapture::kStderrOnly);
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  EXPECT_EQ(capture.Err(), "");
  EXPECT_THAT(asked, testing::ElementsAre(testing::Pair(
                         "error initializing cursor for /a: No such file or directory", "/a")));
}

// Splits captured output at newlines and leaves them out. Text after the last newline is dropped,
// so "a\nb\n" gives a and b while "a\nb" gives only a.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(out.substr(at, nl - at));
  }
  return lines;
}

// 40 directories below the root, 30 files in each.
std::shared_ptr<MemFs> FortyDirs() {
  auto fs = MemFs::New();
  // A fan-out of 40 places all 40 directories directly below the root. Their files are added in
  // separate calls because the root itself is to have none.
  fs->AddTree("/", 40, 40, 0);
  for (int i = 0; i < 40; ++i) fs->AddTree(fmt::format("/d{}", i), 0, 0, 30);
  return fs;
}

// The third blocking error ends the walk at once, with that error; other
// errors are printed but not counted.
TEST(WalkerTest, ThirdBlockingErrorEndsTheWalk) {
  auto fs = FortyDirs();
  // Listed in byte order: d0 d1 d10 .. d19 d2 d20 .. d29 d3 ...
  for (int i : {21, 25, 27, 29}) fs->SetFault(fmt::format("/d{}", i), Fault{.open_err = kErrFileSystem});
  // These fail after some entries have been read, and with an error that does not count towards
  // the limit of three.
  for (int i : {1, 23}) fs->SetFault(fmt::format("/d{}", i), Fault{.read_err = kErrIO, .read_fail_at = 5});
  // One batch for the root and one directory at a time: a fixed order.
  Settings settings(50, 4, 1);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; }, [](const FileBatch&) {}, [](const FilePtr&) {}, kWalkerStrategyQueue);
  OutputCapture capture(OutputCapture::kStderrOnly);
  Error err = w->Walk(Root(fs));
  std::string out = capture.Err();
  ASSERT_NE(err, nullptr);
  // In listing order the blocking errors come from d21, d25 and d27. The third is returned, not
  // the earlier I/O error of d1, and d29 is not reached, so it is missing from the output.
  EXPECT_EQ(ErrorText(err), "error initializing cursor for /d27: FileSystem error");
  EXPECT_TRUE(Is(err, kErrFileSystem));
  EXPECT_THAT(Lines(out), testing::ElementsAre("ERROR: error reading next batch for /d1: I/O error",
                                               "ERROR: error initializing cursor for /d21: FileSystem error",
                                               "ERROR: error reading next batch for /d23: I/O error",
                                               "ERROR: error initializing cursor for /d25: FileSystem error",
                                               "ERROR: error initializing cursor for /d27: FileSystem error"));
  EXPECT_TRUE(Eventually([&] { return fs->counters().open_iters.load() == 0; }));
  EXPECT_EQ(fs->counters().leaked_iters.load(), 0);

  // The same walk with a filter refusing every error finishes.
  Settings settings2(3, 4, 2);
  std::atomic<int> refused{0};
  auto w2 = NewWalkerBuilder(
      settings2, [](const FilePtr&) { return true; }, [](const FileBatch&) {}, [](const FilePtr&) {}, kWalkerStrategyQueue);
  w2->SetCompleteDirErrorHandler([&](const Error&, const std::string&) {
    ++refused;
    return false;
  });
  EXPECT_EQ(w2->Walk(Root(fs)), nullptr);
  // Four failures to open and two read errors. Refused errors do not count towards the limit, so
  // this walk reaches d29 as well.
  EXPECT_EQ(refused.load(), 6);
}

// A walk that ends early leaves nothing behind that touches the caller's
// state: the callbacks running finish before Walk returns, none starts
// afterwards, and the readings abandoned give their units back.
TEST(WalkerTest, EarlyReturnLeavesNoCallbackRunning) {
  auto fs = FortyDirs();
  // Among the first directories started (byte order: d0 d1 d10 d11 ...).
  for (int i : {1, 10, 11}) fs->SetFault(fmt::format("/d{}", i), Fault{.open_err = kErrRPCRequestFail});
  std::atomic<int> active{0}, after_return{0}, calls{0};
  std::atomic<bool> returned{false};
  Settings settings(2, 3, 8);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; },
      [&](const FileBatch&) {
        // Raised first and lowered last, so a callback that is still sleeping when Walk returns
        // leaves the value above 0.
        ++active;
        ++calls;
        if (returned) ++after_return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --active;
      },
      nullptr, kWalkerStrategyQueue);
  OutputCapture capture(OutputCapture::kStderrOnly);
  Error err = w->Walk(Root(fs));
  // Set as the first step after Walk, so a callback that starts later sees it and raises
  // after_return.
  returned = true;
  EXPECT_EQ(active.load(), 0) << "a callback still ran after Walk returned";
  std::string out = capture.Err();
  EXPECT_TRUE(Is(err, kErrRPCRequestFail));
  EXPECT_EQ(Lines(out).size(), 3u);
  EXPECT_TRUE(Eventually([&] { return fs->counters().open_iters.load() == 0; }));
  // Leaves time for a stray callback to start before the count is checked. Each callback takes
  // only about 2 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(after_return.load(), 0);
  EXPECT_EQ(fs->counters().leaked_iters.load(), 0);
  // The root's 20 batches and 15 per directory: 620 for the whole walk.
  EXPECT_LT(calls.load(), 300) << "the walk did not stop early";
}

// A read failure keeps the entries handed out before it, skips the rest of
// that directory, still walks the subdirectories found, and a directory that
// keeps failing does not hold the walk.
TEST(WalkerTest, ReadFailureMidDirectory) {
  for (WalkerStrategy strategy : {kWalkerStrategyQueue, kWalkerStrategyIterators}) {
    auto fs = MemFs::New();
    fs->Add("a/b/ a/c/ a/d a/e a/f a/g c/y");
    // /a lists b, c, d, e, f and g. The reading fails after two entries, so b and c are delivered
    // and the other four are not.
    fs->SetFault("/a", Fault{.read_err = kErrRPCRequestFail, .read_fail_at = 2});
    Recorder rec;
    // One entry per batch, so /a/b and /a/c have already gone out as batches of their own when the
    // reading fails.
    Settings settings(1, 2, 4);
    auto w = NewWalkerBuilder(
        settings, [](const FilePtr&) { return true; }, [&](const FileBatch& b) { rec.Batch(b); },
        [&](const FilePtr& d) { rec.Completed(d); }, strategy);
    OutputCapture capture(OutputCapture::kStderrOnly);
    // A completion callback is given, so the read error is also returned. The walk still goes on,
    // as /c/y and the completion of the root show.
    Error err = w->Walk(Root(fs));
    EXPECT_EQ(capture.Err(), "ERROR: error reading next batch for /a: RPC request fail\n");
    EXPECT_EQ(ErrorText(err), "error reading next batch for /a: RPC request fail");
    // The queue strategy picks up subdirectories while it reads, so /a/b and /a/c are walked and
    // completed despite the failure.
    if (strategy == kWalkerStrategyQueue) {
      EXPECT_THAT(rec.seen, testing::UnorderedElementsAre("/a", "/c", "/a/b", "/a/c", "/c/y"));
      EXPECT_EQ(rec.completed_set, (std::set<std::string>{"/", "/a", "/c", "/a/b", "/a/c"}));
    } else {
      // Without a second reading of /a its subdirectories are not walked.
      EXPECT_THAT(rec.seen, testing::UnorderedElementsAre("/a", "/c", "/a/b", "/a/c", "/c/y"));
      EXPECT_EQ(rec.completed_set, (std::set<std::string>{"/", "/a", "/c"}));
    }
    EXPECT_TRUE(Eventually([&] { return fs->counters().open_iters.load() == 0; }));
    EXPECT_EQ(fs->counters().leaked_iters.load(), 0);
  }
}

// Second readings that fail: to open, or at their first refill with no
// entry while the directory keeps reporting more. Both are reported, the
// examination ends, the iterator is closed and the walk finishes.
TEST(WalkerTest, SecondReadingFailures) {
  auto fs = MemFs::New();
  fs->Add("a/x/ a/f b/y/ b/g c/z/");
  // The first open of /a succeeds, so its entries are delivered. The second reading, which looks
  // for subdirectories, cannot be opened.
  fs->SetFault("/a", Fault{.open_err = kErrIO, .open_fail_after = 1});
  // /b is read completely the first time. Its second reading fails before the first entry, and the
  // examination must end there instead of asking again without end.
  fs->SetFault("/b", Fault{.read_err = kErrIO, .read_fail_at = 0, .read_fail_after = 1});
  Recorder rec;
  Settings settings(10, 2, 4);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; }, [&](const FileBatch& b) { rec.Batch(b); }, nullptr, kWalkerStrategyIterators);
  OutputCapture capture(OutputCapture::kStderrOnly);
  // Without a completion callback the errors are printed and not returned.
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  std::string out = capture.Err();
  // The failed second open is printed without a path, unlike the read error of /b. Substrings are
  // compared, so the order of the two messages does not matter.
  EXPECT_THAT(out, testing::HasSubstr("ERROR: I/O error\n"));
  EXPECT_THAT(out, testing::HasSubstr("ERROR: error reading next batch for /b: I/O error\n"));
  // The first readings deliver every entry, the subdirectories /a/x and /b/y included, even though
  // these two cannot be found for walking afterwards.
  EXPECT_THAT(rec.seen, testing::UnorderedElementsAre("/a", "/b", "/c", "/a/x", "/a/f", "/b/y", "/b/g", "/c/z"));
  EXPECT_EQ(fs->counters().open_iters.load(), 0);
  EXPECT_EQ(fs->counters().leaked_iters.load(), 0);
}

// Links are handed out in batches like other entries, but the predicate is not asked about them
// and they are not entered. Here following lroot would lead back to the root and the walk would
// not end.
TEST(WalkerTest, SymbolicLinksAreNeverOffered) {
  for (WalkerStrategy strategy : {kWalkerStrategyQueue, kWalkerStrategyIterators}) {
    auto fs = MemFs::New();
    fs->Add("a/x b/ b/la->../a lroot->/ p|");
    std::vector<std::string> offered;
    std::mutex mu;
    Recorder rec;
    Settings settings(60, 50, 50);
    auto w = NewWalkerBuilder(
        settings,
        [&](const FilePtr& f) {
          std::lock_guard<std::mutex> lock(mu);
          offered.push_back(f->Path());
          return true;
        },
        [&](const FileBatch& b) { rec.Batch(b); }, nullptr, strategy);
    EXPECT_EQ(w->Walk(Root(fs)), nullptr);
    EXPECT_THAT(offered, testing::UnorderedElementsAre("/a", "/b"));
    EXPECT_EQ(rec.seen.count("/b/la"), 1u);
    EXPECT_EQ(rec.seen.count("/lroot"), 1u);
  }
}

// Refusing a directory affects only what lies below it. /skip itself still arrives in its parent's
// batch, but it is not read and does not complete.
TEST(WalkerTest, PredicateRefusalSkipsTheSubtree) {
  auto fs = MemFs::New();
  fs->Add("keep/x skip/y skip/z/w");
  Recorder rec;
  Settings settings(60, 50, 50);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr& f) { return f->Name() != "skip"; }, [&](const FileBatch& b) { rec.Batch(b); },
      [&](const FilePtr& d) { rec.Completed(d); }, kWalkerStrategyQueue);
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  EXPECT_THAT(rec.seen, testing::UnorderedElementsAre("/keep", "/skip", "/keep/x"));
  EXPECT_EQ(rec.completed_set, (std::set<std::string>{"/", "/keep"}));
}

// Errors attached to single entries go to their own handler. They are neither printed nor returned
// by Walk, and all four entries still arrive.
TEST(WalkerTest, PerEntryErrorsGoToTheHandler) {
  auto fs = MemFs::New();
  fs->Add("a b c d");
  Error e1 = NewError("bad entry one"), e2 = NewError("bad entry two");
  fs->SetFault("/", Fault{.entry_errors = {e1, e2}, .entry_errors_at = 1});
  std::vector<Error> got;
  Recorder rec;
  Settings settings(2, 50, 50);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; }, [&](const FileBatch& b) { rec.Batch(b); }, nullptr, kWalkerStrategyQueue);
  // Keeps the list of the latest call. Both errors are expected together, in one call and in their
  // original order.
  w->SetProcessBatchErrorHandler([&](const std::vector<Error>& errs) { got = errs; });
  OutputCapture capture(OutputCapture::kStderrOnly);
  EXPECT_EQ(w->Walk(Root(fs)), nullptr);
  EXPECT_EQ(capture.Err(), "");
  EXPECT_THAT(got, testing::ElementsAre(e1, e2));
  EXPECT_EQ(rec.seen.size(), 4u);
}

// Per-entry errors need a registered handler; without one the walker aborts the process when the
// first one arrives.
TEST(WalkerDeathTest, PerEntryErrorsWithoutHandlerAbort) {
  // The threadsafe style runs the test program anew for the child process instead of only forking,
  // which matters as worker threads of earlier tests may still be alive.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto fs = MemFs::New();
  fs->Add("a b");
  fs->SetFault("/", Fault{.entry_errors = {NewError("x")}});
  Settings settings(60, 50, 50);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; }, [](const FileBatch&) {}, nullptr, kWalkerStrategyQueue);
  EXPECT_DEATH(w->Walk(Root(fs)), "An error has occured but no handler has been registered");
}

// The strategy is checked while the walker is built, so the abort comes before any call to Walk.
TEST(WalkerDeathTest, UnknownStrategyAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Settings settings(60, 50, 50);
  EXPECT_DEATH(NewWalkerBuilder(
                   settings, [](const FilePtr&) { return true; }, [](const FileBatch&) {}, nullptr, static_cast<WalkerStrategy>(2)),
               "unsupported walker implementation type");
}

// Entries reach the callbacks as the very objects the directory read made:
// Parent() of an entry is the directory object the completion receives.
TEST(WalkerTest, CompletionReceivesTheParentObjectOfTheEntries) {
  auto fs = MemFs::New();
  fs->AddTree("/", 30, 3, 4);
  std::mutex mu;
  // Plain addresses, since the test is about object identity: two objects for the same path would
  // count as different. They are only compared, not dereferenced.
  std::set<const File*> parents, completed;
  Settings settings(3, 2, 4);
  auto w = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; },
      [&](const FileBatch& b) {
        std::lock_guard<std::mutex> lock(mu);
        for (const FilePtr& f : b) parents.insert(f->Parent().get());
      },
      [&](const FilePtr& d) {
        std::lock_guard<std::mutex> lock(mu);
        completed.insert(d.get());
      },
      kWalkerStrategyQueue);
  FilePtr root = Root(fs);
  EXPECT_EQ(w->Walk(root), nullptr);
  // Each parent seen through an entry must be an object that the completion callback received, and
  // the last check requires the same of the root passed to Walk.
  for (const File* p : parents) EXPECT_TRUE(completed.count(p));
  EXPECT_TRUE(completed.count(root.get()));
}

}  // namespace
}  // namespace xoq

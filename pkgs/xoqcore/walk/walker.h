// The parallel tree walker: visits the tree below a root directory with many
// directories and many batches of entries in flight at once, on any backend,
// and calls the program's callbacks.
//
// Each directory is read in batches of GetBatchSize() entries on a task of
// its own; each batch is handed to the batch callback on a task of its own
// (at most GetMaxConcurrentBatches() batches of one directory in flight, and
// reading pauses while they are); at most GetMaxConcurrentDirs() directories
// (and completion chains) are in flight. One loop, running on the task that
// calls Walk, owns all scheduling state. No pooled thread ever waits for
// walker bookkeeping, so a walk finishes whatever the pool's thread cap.
// Since the loop waits for pooled tasks, call Walk from the main task or a
// service thread (StartService), not from a pooled task.
//
// A batch that recently cost little to process (SetWalkerInlineBatchNanos),
// and the last batch of a directory, are processed by the directory's
// reading task itself instead of a task of their own; the bounds and the
// guarantees below hold either way.
//
// Callbacks and where they run:
//   batch callback        a batch task; every non-empty batch of every walked
//                         directory (the root's included; the root itself is
//                         never passed)
//   descend predicate     kWalkerStrategyQueue: the batch task, after the batch
//                         callback for that batch returned;
//                         kWalkerStrategyIterators: the loop. Only
//                         entries whose Type() is a directory are offered
//                         (never symbolic links).
//   completion callback   a completion task when waiting for subdirectories
//                         (the default), the loop when not; every walked
//                         directory, the root's included
//   batch error handler   the directory's reading task, before the batch is
//                         handed out; each read that returned per-entry errors
//   dir error filter      the loop; each directory whose reading failed
// All but the loop-side ones may run on many tasks at once and must be safe
// for concurrent use.
//
// Ordering guarantees:
//   - kWalkerStrategyQueue: a batch's subdirectories are offered to the predicate only
//     after that batch's callback returned, on the same task.
//   - Waiting on: a directory's completion callback runs after all its batch
//     callbacks and the completion callbacks of all its descended
//     subdirectories returned (post-order); the root's runs last and Walk
//     returns after it.
//   - Waiting off: the completion callback runs on the loop as soon as the
//     directory's own batches are done; the loop handles nothing else while
//     it runs.
//   - kWalkerStrategyIterators: a directory's batches are all processed before its
//     subdirectories are looked for (by a second reading); the most recently
//     pushed second reading is examined first (depth first).
//   - When Walk returns (normally or early), no callback is still running and
//     none starts afterwards.
#ifndef XOQCORE_WALK_WALKER_H_
#define XOQCORE_WALK_WALKER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq {

class PerformanceSettingsProvider;

// Decides whether the walk descends into a subdirectory.
using DescendPredicate = std::function<bool(const FilePtr& dir)>;
// Handles one batch of entries of one directory (never empty).
using ProcessBatchFunc = std::function<void(const FileBatch& batch)>;
// Called once per walked directory with the very File that was read (the
// entries' Parent()), so per-directory state may be keyed by its identity.
using DirectoryCompletionFunc = std::function<void(const FilePtr& dir)>;
// Receives the per-entry errors of one read (never empty).
using ProcessBatchErrorFunc = std::function<void(const std::vector<Error>& errors)>;
// Given a directory's reading failure and the directory's path: true to have
// it reported ("ERROR: ...", counted, returned), false to drop it silently.
using CompleteDirErrorFunc = std::function<bool(const Error& err, const std::string& path)>;

// How the walker finds subdirectories.
enum WalkerStrategy : int {
  // Each batch's subdirectories are offered to the descend predicate on the
  // batch task, after the batch callback (every program but the archiver).
  kWalkerStrategyQueue = 0,
  // A directory's batches are all processed first; its subdirectories are
  // then looked for by a second reading, depth first (the archiver's create
  // operation, whose member order follows the walk).
  kWalkerStrategyIterators = 1,
};

class WalkerBuilder {
 public:
  virtual ~WalkerBuilder() = default;

  // Installs the directory-error filter (none by default: every failure is
  // reported).
  virtual WalkerBuilder& SetCompleteDirErrorHandler(CompleteDirErrorFunc filter) = 0;
  // Installs the per-entry error handler. Without one, a read that returns
  // per-entry errors is a programming error that aborts the process with
  // "An error has occured but no handler has been registered".
  virtual WalkerBuilder& SetProcessBatchErrorHandler(ProcessBatchErrorFunc handler) = 0;
  // Whether a directory's completion callback waits for all its descended
  // subdirectories (true, the default) or runs on the loop as soon as the
  // directory's own batches are done (false).
  virtual WalkerBuilder& SetWaitForSubdirectoryCompletion(bool wait) = 0;
  // Whether every batch is processed by its directory's reading task, one
  // batch after another, instead of by batch tasks of its own (off by
  // default). Directories are still read and processed in parallel, and
  // every bound and guarantee above holds. For callbacks that gain nothing
  // from running batches of one directory at once and lose by the
  // hand-over: removals in a local directory, which the kernel serialises
  // on the directory's lock anyway.
  virtual WalkerBuilder& SetProcessBatchesOnReader(bool on) = 0;
  // Whether each directory's reading is asked for its entries in inode
  // order (ReadDirIter::PreferInodeOrder; off by default): for removals,
  // whose cost on a disk file system is the inodes they touch.
  virtual WalkerBuilder& SetPreferInodeOrder(bool on) = 0;

  // Walks the tree below root (a directory). One builder serves one walk.
  //
  // A directory that cannot be opened or read is reported on standard error
  // as "ERROR: <text>\n" with the text "error initializing cursor for PATH:
  // CAUSE" or "error reading next batch for PATH: CAUSE" (unless the filter
  // refuses it); entries handed out before a read failure stay processed and
  // subdirectories already found are still walked. The third blocking error
  // (IsBlocking) reported in one walk ends it at once with that error.
  // Otherwise the result is, with a completion callback, the last error
  // reported (null when none); without one, null even when errors were
  // reported. Per-entry errors go to the handler only.
  virtual Error Walk(const FilePtr& root) = 0;
};

// Reads batch size, concurrent batches and concurrent directories from
// settings once, in that order (and the concurrent directories a second time
// for the number of slots). completion may be empty. A strategy value that
// is not a WalkerStrategy is a programming error that aborts with
// "unsupported walker implementation type".
std::unique_ptr<WalkerBuilder> NewWalkerBuilder(const PerformanceSettingsProvider& settings, DescendPredicate descend,
                                                ProcessBatchFunc process_batch, DirectoryCompletionFunc completion,
                                                WalkerStrategy strategy);

// A batch whose processing recently cost less than this many nanoseconds
// (a moving average over the walk's batches) is processed by the directory's
// reading task itself rather than handed to a task of its own; the hand-over
// would cost more than it gains. The bounds and ordering guarantees above
// hold either way. Read at the start of each walk. 0 turns it off (tests use
// that to exercise the hand-over paths).
// 100 us: a wake-up of a pooled worker costs 20-50 us of kernel time here,
// mostly on other CPUs' run-queue locks. Measured on 1M entries (1000 x
// 1000, 15 cores): a short recursive listing went from 0.37 s to 0.28 s,
// while long listings of deep and flat trees kept their times (flat trees
// still hand batches over: their long-format batches cost more than this).
inline constexpr int64_t kDefaultInlineBatchNanos = 100000;
void SetWalkerInlineBatchNanos(int64_t nanos);

}  // namespace xoq

#endif  // XOQCORE_WALK_WALKER_H_

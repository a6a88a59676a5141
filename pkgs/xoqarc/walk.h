// The archive walk: the reader on a task of its own, a per-entry step in
// archive order on the caller's task, and up to N entries processed at once
// on pooled tasks.
#ifndef XOQARC_WALK_H_
#define XOQARC_WALK_H_

#include <cstdint>
#include <functional>

#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/entry_reader.h"
#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

using EntryCallback = std::function<void(Entry*)>;

struct WalkOptions {
  // Entries one pooled task may process one after the other (in archive
  // order). 1: a task per entry. More spares a task and its wake-ups per
  // entry where processing is short (list). The n slots bound the tasks,
  // each of which processes one entry at a time: a batch takes its slot
  // before its first entry's preprocess. The entries in process (handed to
  // a task that has not finished them) are at most max(n, 4 * batch), or
  // in_process when set. A
  // batch starts when it is full, when the reader has nothing more ready or
  // when its next entry would exceed that bound, so no entry waits behind
  // the reading of another.
  int64_t batch = 1;
  // Most entries in process at once; 0 for max(n, 4 * batch). More lets the
  // tasks reach further ahead in the archive (extract: into the next
  // directories, while those of one directory wait for its lock).
  int64_t in_process = 0;
  // Called on the task, after its last entry: the end of a batch.
  std::function<void()> batch_end;
};

// Runs reader.ReadFile on a service thread; for each entry, in archive
// order, waits for one of n slots, calls preprocess on this task, then has
// process called on a pooled task that frees the slot when it returns (in
// batches: see WalkOptions).
// After the last entry, waits until every process call has returned and the
// reader has ended, and gives the reader's error. The callbacks own the
// entry's release (process is the last to see it).
Error Walk(EntryReader& reader, const EntryCallback& preprocess, const EntryCallback& process, int64_t n,
           const WalkOptions& options = {});

}  // namespace xoq::xoqarc

#endif  // XOQARC_WALK_H_

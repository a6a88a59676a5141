#include "pkgs/xoqarc/walk.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"

namespace xoq::xoqarc {

namespace {

// Batches whose entries may be in process at once (beyond n entries).
constexpr int64_t kBatchesInProcess = 4;

}  // namespace

Error Walk(EntryReader& reader, const EntryCallback& preprocess, const EntryCallback& process, int64_t n,
           const WalkOptions& options) {
  n = std::max<int64_t>(n, 1);
  const std::size_t batch_max = static_cast<std::size_t>(std::max<int64_t>(options.batch, 1));
  struct Shared {
    WaitGroup reader_done;
    Error reader_err;
  };
  auto shared = std::make_shared<Shared>();
  shared->reader_done.Add(1);
  // The reader is a service thread: process tasks wait for the data it
  // streams, so it must never queue behind them in the pool.
  StartService([shared, &reader] {
    shared->reader_err = reader.ReadFile();
    shared->reader_done.Done();
  });
  // One slot per task: a batch's task processes one entry at a time.
  auto slots = std::make_shared<Semaphore>(n);
  // And a bound on the entries in process, so that tasks that all wait (on
  // a blocked output) hold a few batches' entries, not n batches'.
  int64_t budget = batch_max == 1 ? n : std::max<int64_t>(n, kBatchesInProcess * static_cast<int64_t>(batch_max));
  if (options.in_process > 0) budget = std::max<int64_t>(options.in_process, 1);
  auto units = std::make_shared<Semaphore>(budget);
  // The tasks themselves: a task still runs its batch's end after its slot
  // is free, and the callbacks are the caller's.
  auto tasks = std::make_shared<WaitGroup>();
  const std::function<void()>* batch_end = options.batch_end ? &options.batch_end : nullptr;
  std::vector<Entry*> batch;
  auto start = [&] {
    if (batch.empty()) return;
    tasks->Add(1);
    Spawn([slots, units, tasks, &process, batch_end, entries = std::move(batch)] {
      {
        // Released entries go back to their pool once per batch; all are
        // back before the walk can see the task ended.
        ReleaseGroupScope released;
        for (Entry* e : entries) process(e);
        if (batch_end != nullptr) (*batch_end)();
      }
      // A batch's units come back together: one by one they would wake a
      // waiting walk once per entry.
      units->Release(static_cast<int64_t>(entries.size()));
      slots->Release(1);
      tasks->Done();
    });
    batch.clear();
  };
  for (EntryBatch handed = reader.NextEntries(); !handed.empty();) {
    for (Entry* entry : handed) {
      // A unit or slot that is not free now is freed by a running task; the
      // entries gathered so far must be running too, or they would hold
      // units while waiting for them.
      if (!units->TryAcquire(1)) {
        start();
        units->Acquire(1);
      }
      if (batch.empty()) slots->Acquire(1);
      preprocess(entry);
      batch.push_back(entry);
      if (batch.size() >= batch_max) start();
    }
    handed = reader.TryNextEntries();
    if (handed.empty()) {
      // Nothing waits unprocessed while the reader reads on.
      start();
      handed = reader.NextEntries();
    }
  }
  start();
  tasks->Wait();
  shared->reader_done.Wait();
  return shared->reader_err;
}

}  // namespace xoq::xoqarc

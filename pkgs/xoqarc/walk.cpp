#include "pkgs/xoqarc/walk.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"

namespace xoq::xoqarc {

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
  // The tasks themselves: a task still runs its batch's end after its slot
  // is free, and the callbacks are the caller's.
  auto tasks = std::make_shared<WaitGroup>();
  const std::function<void()>* batch_end = options.batch_end ? &options.batch_end : nullptr;
  std::vector<Entry*> batch;
  auto start = [&] {
    if (batch.empty()) return;
    tasks->Add(1);
    Spawn([slots, tasks, &process, batch_end, entries = std::move(batch)] {
      {
        // Released entries go back to their pool once per batch; all are
        // back before the walk can see the task ended.
        ReleaseGroupScope released;
        for (Entry* e : entries) process(e);
        if (batch_end != nullptr) (*batch_end)();
      }
      slots->Release(1);
      tasks->Done();
    });
    batch.clear();
  };
  for (EntryBatch handed = reader.NextEntries(); !handed.empty();) {
    for (Entry* entry : handed) {
      // Every batch gathered before this one is running, so a slot that is
      // not free now is freed by a running task.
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

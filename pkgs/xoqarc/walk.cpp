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
  const std::size_t batch_max = static_cast<std::size_t>(std::clamp<int64_t>(options.batch, 1, n));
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
  auto slots = std::make_shared<Semaphore>(n);
  // The tasks themselves: a task still runs its batch's end after its last
  // slot is free, and the callbacks are the caller's.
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
      // A batch's slots come back together: freeing them one by one would
      // wake a waiting walk once per entry.
      slots->Release(static_cast<int64_t>(entries.size()));
      tasks->Done();
    });
    batch.clear();
  };
  for (EntryBatch handed = reader.NextEntries(); !handed.empty();) {
    for (Entry* entry : handed) {
      // A slot that is not free now is freed by a running task; the entries
      // gathered so far must be running too, or they would hold slots while
      // waiting for them.
      if (!slots->TryAcquire(1)) {
        start();
        slots->Acquire(1);
      }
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
  tasks->Wait();
  shared->reader_done.Wait();
  return shared->reader_err;
}

}  // namespace xoq::xoqarc

#include "pkgs/xoqarc/walk.h"

#include <algorithm>
#include <memory>

#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"

namespace xoq::xoqarc {

Error Walk(EntryReader& reader, const EntryCallback& preprocess, const EntryCallback& process, int64_t n) {
  n = std::max<int64_t>(n, 1);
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
  while (Entry* entry = reader.NextEntry()) {
    slots->Acquire(1);
    preprocess(entry);
    Spawn([slots, &process, entry] {
      process(entry);
      slots->Release(1);
    });
  }
  slots->Acquire(n);
  slots->Release(n);
  shared->reader_done.Wait();
  return shared->reader_err;
}

}  // namespace xoq::xoqarc

// The task runtime's and pattern matcher's costs (run by hand).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/match.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"

namespace {

// Spawn and finish batches of small tasks on a warm pool.
void BM_SpawnBatch(benchmark::State& state) {
  // Each Args pair is batch size, then the number handed to SetMaxThreads, so {1000, 64} means
  // 1000 tasks per iteration with the setting at 64.
  xoq::SetMaxThreads(static_cast<int>(state.range(1)));
  const int n = static_cast<int>(state.range(0));
  std::atomic<int64_t> sink{0};
  for (auto _ : state) {
    xoq::WaitGroup wg;
    // The whole batch is counted before the first Spawn; counting inside the loop could let the
    // group fall to zero while tasks are still to be spawned.
    wg.Add(n);
    for (int i = 0; i < n; ++i) {
      xoq::Spawn([&] {
        sink.fetch_add(1, std::memory_order_relaxed);
        wg.Done();
      });
    }
    // The tasks hold wg and sink by reference, so the iteration must not end before every Done.
    wg.Wait();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SpawnBatch)->Args({1000, 4})->Args({1000, 64})->Args({10000, 1000})->UseRealTime();

void BM_SemaphoreUncontended(benchmark::State& state) {
  xoq::Semaphore sem(9000);
  for (auto _ : state) {
    sem.Acquire(1);
    sem.Release(1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SemaphoreUncontended);

void BM_SemaphoreContended(benchmark::State& state) {
  // Static, so that the 16 benchmark threads share one semaphore; with 4 permits, up to 12 of them
  // have to wait at once.
  static xoq::Semaphore sem(4);
  for (auto _ : state) {
    sem.Acquire(1);
    sem.Release(1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SemaphoreContended)->Threads(16)->UseRealTime();

void BM_ChannelRendezvous(benchmark::State& state) {
  xoq::Channel<int> ch(0);
  std::thread receiver([&] {
    while (ch.Receive()) {
    }
  });
  for (auto _ : state) ch.Send(1);
  // Close ends the receiver's loop, so it has to come before join, which would otherwise wait
  // forever.
  ch.Close();
  receiver.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelRendezvous)->UseRealTime();

void BM_Match(benchmark::State& state) {
  const std::string names[] = {"main.cpp", "README.md", ".gitignore", "build-output-0001.o", "x"};
  int64_t hits = 0;
  for (auto _ : state) {
    for (const std::string& n : names) hits += xoq::Match("*.o", n, 0) + xoq::Match("[!.]*[a-z]?.c*", n, 0);
  }
  benchmark::DoNotOptimize(hits);
  // Five names against two patterns make 10 matches per iteration.
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_Match);

}  // namespace

BENCHMARK_MAIN();

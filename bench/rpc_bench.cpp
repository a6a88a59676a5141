// The RPC client against the fake server in one process: calls per second
// sent and replies per second decoded, for many callers over 8 connections
// and over one. Run by hand: rpc_bench [seconds per case].
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/nfs/rpc_timing.h"
#include "testsupport/rpc/rpc_harness.h"

namespace {

using namespace xoq;  // NOLINT
using Clock = std::chrono::steady_clock;

// CPU seconds of the whole process (client and server together).
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void RunCase(int connections, int callers, int max_rpcs, double seconds) {
  testsupport::RpcHarness h(testsupport::EchoHandler(), connections, max_rpcs);
  h.server.SetLogCalls(false);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> replies{0}, errors{0};
  WaitGroup wg;
  // Warm up: dial every connection.
  uint32_t val;
  for (int i = 0; i < connections * 2; ++i) testsupport::EchoCall(*h.rpc, 0, 0, &val);
  int calls_before = h.server.calls();
  auto start = Clock::now();
  double cpu_start = CpuSeconds();
  for (int c = 0; c < callers; ++c) {
    wg.Add(1);
    Spawn([&, c] {
      uint32_t v;
      uint32_t i = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (testsupport::EchoCall(*h.rpc, c, i & 0xffff, &v) != nullptr ||
            v != testsupport::EchoValue(c, i & 0xffff)) {
          errors.fetch_add(1);
        } else {
          replies.fetch_add(1, std::memory_order_relaxed);
        }
        ++i;
      }
      wg.Done();
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  int64_t replies_at_end = replies.load();
  int calls_at_end = h.server.calls() - calls_before;
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = CpuSeconds() - cpu_start;
  stop.store(true);
  wg.Wait();
  std::printf("%2d connections %5d callers max-rpcs %5d: %9.0f calls/s sent %9.0f replies/s "
              "decoded, %6.1f us CPU per call (client+server) (%lld errors)\n",
              connections, callers, max_rpcs, calls_at_end / elapsed, replies_at_end / elapsed,
              replies_at_end > 0 ? cpu * 1e6 / replies_at_end : 0.0,
              static_cast<long long>(errors.load()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (argc > 4) {  // one case: seconds connections callers max-rpcs
    RunCase(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), seconds);
    return 0;
  }
  RunCase(8, 1024, 1024, seconds);
  RunCase(1, 1024, 1024, seconds);
  RunCase(8, 64, 1024, seconds);
  RunCase(1, 1, 1024, seconds);
  return 0;
}

// The command frame's per-entry and per-operand costs: listing dates and
// sizes, cached name look-ups, mount-table look-ups and the path cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/display/file_utilities.h"
#include "pkgs/xoqcore/display/lookup_utilities.h"
#include "pkgs/xoqcore/mounts/mount_parser.h"

namespace xoq {
namespace {

// Each thread starts at its own index and steps by 37, so no two of the up to eight threads format
// the same second, and no call repeats the one before. Thread 2 formats 1700000039, then
// 1700000076, against a second time that stays fixed.
void BM_ListingDate(benchmark::State& state) {
  int64_t i = state.thread_index();
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatListingDate({1700000000 + (i += 37), 0}, {1710000000, 0}));
  }
}
BENCHMARK(BM_ListingDate)->ThreadRange(1, 8)->UseRealTime();

void BM_FileSizeHuman(benchmark::State& state) {
  auto fu = GetFileUtilities();
  // The modulus is prime, so the size never falls to 0 and ranges over many magnitudes: 7919,
  // 62710561, 604929087. The product stays below 8e12 and can't overflow.
  uint64_t size = 1;
  for (auto _ : state) benchmark::DoNotOptimize(fu->FileSize(size = size * 7919 % 1000000007, true));
}
BENCHMARK(BM_FileSizeHuman);

void BM_LookupUidCached(benchmark::State& state) {
  auto lu = GetLookupUtilities();
  // Looked up once before the loop, so that the cost of a first look-up stays out of the timing.
  lu->LookupUid("0");
  for (auto _ : state) benchmark::DoNotOptimize(lu->LookupUid("0"));
}
BENCHMARK(BM_LookupUidCached)->ThreadRange(1, 8)->UseRealTime();

// A table of 2000 NFS lines; a path six levels below one of them.
std::string BigTable() {
  // Written once per process, by the first caller; the other benchmarks get the same path. The
  // stream closes as the lambda returns, so the lines are in the file before a parser opens it.
  static std::string path = [] {
    char tmpl[] = "/tmp/frame_bench_mounts.XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    std::ofstream out(tmpl);
    for (int i = 0; i < 2000; ++i) out << "srv:/e" << i << " /mnt/m" << i << " nfs rw,vers=3,addr=10.0.0.1 0 0\n";
    return std::string(tmpl);
  }();
  return path;
}

void BM_GetMountPtr(benchmark::State& state) {
  debuglog::Discard();
  MountInfoParser parser(BigTable());
  // A first look-up before the loop keeps any work done on first use out of the timing.
  parser.GetMountPtr("/");
  for (auto _ : state) benchmark::DoNotOptimize(parser.GetMountPtr("/mnt/m1500/a/b/c/d/e"));
}
BENCHMARK(BM_GetMountPtr);

void BM_ReadTable(benchmark::State& state) {
  debuglog::Discard();
  for (auto _ : state) {
    // A new parser in each pass puts construction and the first look-up inside the timing, unlike
    // BM_GetMountPtr.
    MountInfoParser parser(BigTable());
    benchmark::DoNotOptimize(parser.GetMountPtr("/x"));
  }
}
BENCHMARK(BM_ReadTable);

void BM_ResolveLoadedPath(benchmark::State& state) {
  // One context serves all the threads: the first to arrive builds it while the others wait. Each
  // thread then loads the path before the timed loop.
  static auto ctx = NewCommandContext({BigTable()});
  ctx->LoadNfsPathInfo("/mnt/m7/a/b");
  for (auto _ : state) benchmark::DoNotOptimize(ctx->ResolvePath("/mnt/m7/a/b/"));
}
BENCHMARK(BM_ResolveLoadedPath)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
}  // namespace xoq

BENCHMARK_MAIN();

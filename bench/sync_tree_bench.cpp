// The directory tree extraction keeps: Put and Get of one flat directory of
// n children, and of a tree of many small directories (run by hand).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pkgs/xoqcore/common/sync_tree.h"

namespace {

std::vector<std::string> Names(int64_t n) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) names.push_back("entry-" + std::to_string(i));
  return names;
}

// n children of one directory: the cost per Put and Get stays flat as n
// grows (a scan of the siblings made it grow with n).
void BM_FlatDirectory(benchmark::State& state) {
  const std::vector<std::string> names = Names(state.range(0));
  for (auto _ : state) {
    xoq::SyncTree<std::string, int> tree("dst");
    std::vector<std::string> path{"dst", "flat", ""};
    for (const std::string& n : names) {
      path[2] = n;
      tree.Put(path, 1);
    }
    int64_t found = 0;
    for (const std::string& n : names) {
      path[2] = n;
      found += tree.GetShared(path) != nullptr;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_FlatDirectory)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// 1000 directories of n/1000 children each, paths three deep.
void BM_ManySmallDirectories(benchmark::State& state) {
  const std::vector<std::string> names = Names(1000);
  const int64_t per = state.range(0) / 1000;
  for (auto _ : state) {
    xoq::SyncTree<std::string, int> tree("dst");
    std::vector<std::string> path{"dst", "", ""};
    for (int64_t d = 0; d < 1000; ++d) {
      path[1] = names[static_cast<std::size_t>(d)];
      for (int64_t i = 0; i < per; ++i) {
        path[2] = names[static_cast<std::size_t>(i)];
        tree.Put(path, 1);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ManySmallDirectories)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The lister's per-entry costs: rendering element records in the long and
// JSON formats (many threads at once, as the walker's batch tasks do),
// rendering a directory's lines, and sorting by bytes and by collation.
//
//   build/bench/lister_format_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <random>

#include "pkgs/xoqcore/display/file_utilities.h"
#include "pkgs/xoqcore/display/lookup_utilities.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/collation_locale.h"
#include "pkgs/xoqlist/output/element_lister.h"
#include "pkgs/xoqlist/output/element_pool.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "pkgs/xoqlist/output/sorting/collator.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq::xoqlist::output {
namespace {

using testsupport::FakeFile;

// The generator's sequence is fixed by the C++ standard, so the same seed gives the same names on
// every run. Numbers aren't padded, so lengths vary from "file-0.dat" to "file-9999999.dat", and a
// large set holds duplicates.
std::vector<std::string> Names(std::size_t n, int seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) v.push_back("file-" + std::to_string(rng() % 10000000) + ".dat");
  return v;
}

// Builds n fake files under one shared parent. Values follow from the index, so runs can be
// compared: entry 1000 has ID 1000, size 37000 and modification time 1700001000. The names come
// from seed 1 and are in no order.
std::vector<FilePtr> Entries(std::size_t n) {
  auto dir = std::make_shared<FakeFile>("dir", std::make_shared<AttributesBuilder>());
  dir->path = "/bench/dir";
  std::vector<FilePtr> out;
  std::vector<std::string> names = Names(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    auto a = std::make_shared<AttributesBuilder>();
    a->AddID(i).AddMode(0644).AddNlink(1).AddUID("0").AddGID("0").AddSize(i * 37).AddUsed(4096);
    a->AddModTime({1700000000 + static_cast<int64_t>(i), 0});
    out.push_back(std::make_shared<FakeFile>(names[i], a, dir));
  }
  return out;
}

// Without a sorter the lines are ordered by bytes. The result's value is taken as it is, so this
// needs settings and a format that the factory accepts.
FormatterPtr Make(Format f, std::shared_ptr<sorting::SorterT> sorter = nullptr) {
  Settings s;
  s.AdaptiveColumnsWidth = true;
  s.ReadLinks = true;
  s.PrintTotalSize = true;
  if (!sorter) sorter = std::make_shared<CollationAgnosticSorter>();
  return CreateFormatterWithSorter(f, GetLookupUtilities(), GetFileUtilities(), s, std::move(sorter)).value;
}

// Each thread renders entries of its own, as each walker batch task does.
void ProcessEntries(benchmark::State& state, Format format) {
  static FormatterPtr f = Make(format);
  // Sixteen sets, one for each thread of the widest run, made once and kept for later runs. The
  // sets hold equal names but separate objects, so threads don't touch each other's files. The
  // modulo below keeps the index in range should more threads be asked for.
  static std::vector<std::vector<FilePtr>> per_thread = [] {
    std::vector<std::vector<FilePtr>> v;
    for (int t = 0; t < 16; ++t) v.push_back(Entries(4096));
    return v;
  }();
  const std::vector<FilePtr>& entries = per_thread[static_cast<std::size_t>(state.thread_index()) % 16];
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps after 4096 entries, so a run may be longer than the set.
    Result<ElementInfo*> r = f->ProcessElement(entries[i++ % entries.size()], false);
    benchmark::DoNotOptimize(r.value);
    // Released within the pass, so a thread holds at most one record at a time and memory doesn't
    // grow with the iterations.
    r.value->Release();
  }
  // Each thread reports its own iterations; the library adds them up for the rate.
  state.SetItemsProcessed(state.iterations());
}

void BM_LongProcessElement(benchmark::State& state) { ProcessEntries(state, Format::kLong); }
BENCHMARK(BM_LongProcessElement)->ThreadRange(1, 16)->UseRealTime();

void BM_JsonProcessElement(benchmark::State& state) { ProcessEntries(state, Format::kJsonlines); }
BENCHMARK(BM_JsonProcessElement)->ThreadRange(1, 16)->UseRealTime();

// What the machine's cores give when nothing is shared: the yardstick for
// the scaling of the two benchmarks above.
void BM_ScalingYardstick(benchmark::State& state) {
  // A string of the thread's own, 28 bytes long and counted 20 times a pass. Its pointer is handed
  // to DoNotOptimize in the loop, so the compiler can't work out the count once and reuse it.
  std::string text = "a-typical-file-name-1234.dat";
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    int n = 0;
    for (int k = 0; k < 20; ++k) n += CountCodePoints(text);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScalingYardstick)->ThreadRange(1, 16)->UseRealTime();

// One directory of N entries: sort and render its lines.
void RenderDirectory(benchmark::State& state, std::shared_ptr<sorting::SorterT> sorter) {
  FormatterPtr f = Make(Format::kLong, std::move(sorter));
  std::vector<FilePtr> entries = Entries(static_cast<std::size_t>(state.range(0)));
  ElementList list;
  // The records are made once, before the loop, so ProcessElement isn't part of the time. All
  // passes use the same records, which is why they are released after the loop.
  for (const FilePtr& e : entries) list.push_back(f->ProcessElement(e, false).value);
  std::string out;
  std::mt19937 rng(3);
  for (auto _ : state) {
    state.PauseTiming();
    // Shuffled with the clock stopped, so that a pass can't profit from an order left by the one
    // before.
    std::shuffle(list.begin(), list.end(), rng);
    out.clear();
    state.ResumeTiming();
    f->AppendElementsOutput(list, &out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts entries, not directories: 10 passes over 1000 entries are 10000 items, which makes the
  // rates of the two sizes comparable.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ReleaseAll(list);
}
// The null sorter makes Make choose the order by bytes.
void BM_LongRenderDirectory(benchmark::State& state) { RenderDirectory(state, nullptr); }
BENCHMARK(BM_LongRenderDirectory)->Arg(1000)->Arg(100000);

// en-US: the records carry collation keys, made in ProcessElement.
void BM_LongRenderDirectoryEnUS(benchmark::State& state) {
  RenderDirectory(state, sorting::NewCollator("en_US").value);
}
BENCHMARK(BM_LongRenderDirectoryEnUS)->Arg(1000)->Arg(100000);

void BM_LongProcessElementEnUS(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. Being
  // static, the formatter with its collator and the entries are built on the first call alone.
  static FormatterPtr f = Make(Format::kLong, sorting::NewCollator("en_US").value);
  static std::vector<FilePtr> entries = Entries(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    Result<ElementInfo*> r = f->ProcessElement(entries[i++ % entries.size()], false);
    benchmark::DoNotOptimize(r.value);
    r.value->Release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LongProcessElementEnUS);

// Lets a sorter work on a plain vector of names in place. The vector is borrowed and must outlive
// the lister. Bytes gives a view into a string, so a view must not be kept across a Swap that
// moves that string.
class NameLister final : public sorting::Lister {
 public:
  explicit NameLister(std::vector<std::string>* v) : v_(v) {}
  std::size_t Len() const override { return v_->size(); }
  void Swap(std::size_t i, std::size_t j) override { std::swap((*v_)[i], (*v_)[j]); }
  std::string_view Bytes(std::size_t i) const override { return (*v_)[i]; }

 private:
  std::vector<std::string>* v_;
};

void Sort(benchmark::State& state, sorting::SorterT& sorter) {
  std::vector<std::string> base = Names(static_cast<std::size_t>(state.range(0)), 2);
  std::vector<std::string> v;
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting leaves v in order, so each pass starts again from the unsorted names. The copy is
    // made with the clock stopped.
    v = base;
    state.ResumeTiming();
    NameLister l(&v);
    sorter.Sort(l);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortBytes(benchmark::State& state) {
  CollationAgnosticSorter s;
  Sort(state, s);
}
BENCHMARK(BM_SortBytes)->Arg(1000)->Arg(1000000);

void BM_SortCollationEnUS(benchmark::State& state) {
  // The collator is made before the loop, so loading its rules isn't timed.
  auto s = sorting::NewCollator("en_US").value;
  Sort(state, *s);
}
BENCHMARK(BM_SortCollationEnUS)->Arg(1000)->Arg(1000000);

}  // namespace
}  // namespace xoq::xoqlist::output

BENCHMARK_MAIN();

// The walker over the OS backend against the standard single-threaded tree
// tools: a walk of a tree of 1000 directories of 1000 empty files each that
// counts the entries, against `find DIR | wc -l` and `du -s DIR`, at the
// local defaults (batch size 60, 50 batches per directory, 50 directories).
//
// Usage: walk_bench [DIR] [RUNS]
// Without DIR the tree is made in a temporary folder removed at the end. Reports
// the best of RUNS (default 5) warm-cache runs and the peak number of pooled
// threads. XOQ_BENCH_SETTINGS="BATCH,BATCHES,DIRS" replaces the settings;
// XOQ_BENCH_WALK_ONLY leaves the peers out; XOQ_BENCH_ATTRS reads every
// entry's attributes in the batch callback. Run by hand; never in CI.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/frame/performance_settings.h"
#include "pkgs/xoqcore/walk/walker.h"
#include "testsupport/fixtures/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double TimeCommand(const std::string& cmd, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    double s = Seconds(a, Clock::now());
    if (s < best) best = s;
  }
  return best;
}

// The local defaults, unless XOQ_BENCH_SETTINGS="BATCH,BATCHES,DIRS" says otherwise.
class LocalDefaults final : public xoq::PerformanceSettingsProvider {
 public:
  LocalDefaults() {
    if (const char* s = std::getenv("XOQ_BENCH_SETTINGS")) {
      long long a, b, c;
      if (std::sscanf(s, "%lld,%lld,%lld", &a, &b, &c) == 3) {
        batch_ = a;
        batches_ = b;
        dirs_ = c;
      }
    }
  }
  int64_t GetBatchSize() const override { return batch_; }
  int64_t GetMaxConcurrentBatches() const override { return batches_; }
  int64_t GetMaxConcurrentDirs() const override { return dirs_; }

 private:
  int64_t batch_ = 60, batches_ = 50, dirs_ = 50;
};

bool MakeTree(const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) != 0) return false;
  for (int d = 0; d < 1000; ++d) {
    std::string sub = dir + "/d" + std::to_string(d);
    if (mkdir(sub.c_str(), 0755) != 0) return false;
    for (int f = 0; f < 1000; ++f) {
      std::string p = sub + "/f" + std::to_string(f);
      int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) return false;
      close(fd);
    }
  }
  return true;
}

double TimeWalk(const xoq::FileSystemPtr& fs, const std::string& dir, xoq::WalkerStrategy strategy, int runs,
                uint64_t* count) {
  double best = 1e30;
  LocalDefaults settings;
  for (int i = 0; i < runs; ++i) {
    xoq::Result<xoq::FilePtr> root = fs->GetFile(dir);
    if (root.err) {
      std::fprintf(stderr, "%s\n", xoq::ErrorText(root.err).c_str());
      std::exit(1);
    }
    std::atomic<uint64_t> n{0};
    // XOQ_BENCH_ATTRS set: each entry's attributes are read too (as du does).
    static const bool attrs = std::getenv("XOQ_BENCH_ATTRS") != nullptr;
    auto w = xoq::NewWalkerBuilder(
        settings, [](const xoq::FilePtr&) { return true; },
        [&](const xoq::FileBatch& b) {
          if (attrs) {
            for (const xoq::FilePtr& f : b) (void)f->Attributes();
          }
          n.fetch_add(b.size(), std::memory_order_relaxed);
        },
        strategy == xoq::kWalkerStrategyQueue ? xoq::DirectoryCompletionFunc([](const xoq::FilePtr&) {}) : nullptr, strategy);
    auto a = Clock::now();
    xoq::Error err = w->Walk(root.value);
    double s = Seconds(a, Clock::now());
    if (err) std::fprintf(stderr, "walk: %s\n", xoq::ErrorText(err).c_str());
    *count = n.load();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::optional<xoq::testsupport::TempDir> tmp;  // the made tree, removed at the end
  if (argc > 1) {
    dir = argv[1];
  } else {
    tmp.emplace(xoq::testsupport::TempDirOptions{.prefix = "xoq-walk-bench"});
    dir = tmp->Sub("tree");
    std::printf("making 1000 x 1000 entries under %s ...\n", dir.c_str());
    if (!MakeTree(dir)) {
      std::perror("make tree");
      return 1;
    }
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  xoq::Result<xoq::FileSystemPtr> fs = xoq::local::NewLocalFileSystem();
  if (fs.err) {
    std::fprintf(stderr, "%s\n", xoq::ErrorText(fs.err).c_str());
    return 1;
  }
  uint64_t count = 0;
  TimeWalk(fs.value, dir, xoq::kWalkerStrategyQueue, 1, &count);  // warm the cache
  // XOQ_BENCH_WALK_ONLY set: no peers (for profiling the walk alone).
  bool peers = std::getenv("XOQ_BENCH_WALK_ONLY") == nullptr;
  double find_s = peers ? TimeCommand("find '" + dir + "' | wc -l > /dev/null", runs) : 0;
  double du_s = peers ? TimeCommand("du -s '" + dir + "' > /dev/null", runs) : 0;
  xoq::ResetPeakThreads();
  double walk0 = TimeWalk(fs.value, dir, xoq::kWalkerStrategyQueue, runs, &count);
  int peak0 = xoq::PeakThreads();
  uint64_t count1 = 0;
  xoq::ResetPeakThreads();
  double walk1 = TimeWalk(fs.value, dir, xoq::kWalkerStrategyIterators, runs, &count1);
  int peak1 = xoq::PeakThreads();
  std::printf("entries: walker %llu (second-reading strategy %llu)\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(count1));
  std::printf("find | wc -l     %8.3f s\n", find_s);
  std::printf("du -s            %8.3f s\n", du_s);
  std::printf("queue strategy      %8.3f s  (find/walk %.2fx, du/walk %.2fx), peak pooled threads %d\n", walk0,
              find_s / walk0, du_s / walk0, peak0);
  std::printf("iterators strategy  %8.3f s  (find/walk %.2fx, du/walk %.2fx), peak pooled threads %d\n", walk1,
              find_s / walk1, du_s / walk1, peak1);
  return 0;
}

#include "pkgs/xoqarc/extract/finalizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/task.h"

namespace xoq::xoqarc {

namespace {

// What a directory ends with; kept small, since an extraction of a million
// directories keeps a million of them until the end.
struct ExtractedFileAttributes {
  FilePtr dir;
  Timespec mtime, atime;
  uint32_t mode = 0;
  bool has_mode = false, has_mtime = false, has_atime = false;

  AttributesBuilder Setter() const {
    AttributesBuilder b;
    if (has_mode) b.AddMode(mode);
    if (has_mtime) b.AddModTime(mtime);
    if (has_atime) b.AddAccessTime(atime);
    return b;
  }
};

int64_t Depth(const std::string& path) { return std::count(path.begin(), path.end(), '/'); }

class fileAttributesFinalizer final : public FileAttributesFinalizer {  // NOLINT: the record's name
 public:
  void AddFile(const FilePtr& dir, const FileAttributesSetter& attrs) override {
    if (attrs.HasUID() || attrs.HasGID() || attrs.HasSize()) {
      Panic("FileAttributesFinalizer.AddFile: only mode and times are applied at the end");
    }
    ExtractedFileAttributes rec;
    rec.dir = dir;
    rec.has_mode = attrs.HasMode();
    rec.mode = attrs.Mode();
    rec.has_mtime = attrs.HasModTime();
    rec.mtime = attrs.ModTime();
    rec.has_atime = attrs.HasAccessTime();
    rec.atime = attrs.AccessTime();
    const int64_t depth = Depth(dir->Path());
    // One short lock per append, on the depth's shard: the records of a
    // level go to one list in the order added, with no copy of the list
    // (an append that takes the list out and puts it back copies it, which
    // is quadratic for a level of many directories).
    Shard& s = shards_[static_cast<uint64_t>(depth) % kShards];
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.levels[depth].push_back(std::move(rec));
    }
    int64_t lo = minDepth_.load(std::memory_order_relaxed);
    while (depth < lo && !minDepth_.compare_exchange_weak(lo, depth)) {
    }
    int64_t hi = maxDepth_.load(std::memory_order_relaxed);
    while (depth > hi && !maxDepth_.compare_exchange_weak(hi, depth)) {
    }
  }

  bool Finalize(const PerformanceSettingsProvider& provider) override {
    const int64_t lo = minDepth_.load();
    for (int64_t depth = maxDepth_.load(); depth >= lo; --depth) {
      Shard& s = shards_[static_cast<uint64_t>(depth) % kShards];
      std::vector<ExtractedFileAttributes> level;
      {
        std::lock_guard<std::mutex> lock(s.mu);
        auto it = s.levels.find(depth);
        if (it == s.levels.end()) continue;
        level = std::move(it->second);
        s.levels.erase(it);
      }
      ProcessLevel(level, provider);
    }
    return !errorInFinalizing_.load();
  }

 private:
  static constexpr std::size_t kShards = 64;
  struct Shard {
    std::mutex mu;
    std::unordered_map<int64_t, std::vector<ExtractedFileAttributes>> levels;
  };

  // Batches of the level on pooled tasks, at most slots at once; returns
  // when all have ended. The tasks wait for nothing but their own calls.
  void ProcessLevel(const std::vector<ExtractedFileAttributes>& level, const PerformanceSettingsProvider& provider) {
    const std::size_t batch = static_cast<std::size_t>(std::max<int64_t>(1, provider.GetBatchSize()));
    const int64_t slots = std::max<int64_t>(1, provider.GetMaxConcurrentBatches());
    // Shared: the last task may still be inside Release when the final
    // Acquire has returned.
    auto free = std::make_shared<Semaphore>(slots);
    for (std::size_t start = 0; start < level.size(); start += batch) {
      const std::size_t end = std::min(level.size(), start + batch);
      free->Acquire();
      Spawn([this, &level, free, start, end] {
        for (std::size_t i = start; i < end; ++i) SetAttributes(level[i]);
        free->Release();
      });
    }
    free->Acquire(slots);
    free->Release(slots);
  }

  void SetAttributes(const ExtractedFileAttributes& rec) {
    // Through a copy without kept attributes: those were read before the
    // entries below were made, and the change compares against them (a
    // time that seems unchanged would not be set).
    FilePtr dir = rec.dir;
    if (auto* c = dynamic_cast<CopiableFile*>(dir.get())) dir = c->CopyWithoutAttrs();
    if (Error err = dir->ChangeAttr(rec.Setter())) {
      errorInFinalizing_.store(true);
      PrintErrorf("error while changing file attributes {}\n", ErrorText(err));
    }
  }

  std::atomic<int64_t> minDepth_{std::numeric_limits<int64_t>::max()};
  std::atomic<int64_t> maxDepth_{0};
  std::atomic<bool> errorInFinalizing_{false};
  std::array<Shard, kShards> shards_;
};

}  // namespace

std::unique_ptr<FileAttributesFinalizer> NewFileAttributesFinalizer() {
  return std::make_unique<fileAttributesFinalizer>();
}

}  // namespace xoq::xoqarc

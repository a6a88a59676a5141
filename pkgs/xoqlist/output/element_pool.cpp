/*
 * Recycles element records through two levels: Get and Put work on the calling thread's cache
 * without a lock, and take the shared pool's mutex just when that cache is empty or has grown to
 * two batches. A record is allocated when both levels are empty, and none is deleted here.
 */
#include "pkgs/xoqlist/output/element_pool.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace xoq::xoqlist::output {

namespace {

// Records travel between a thread's cache and the shared pool in batches
// of this many.
constexpr std::size_t kBatch = 256;

struct SharedPool {
  std::mutex mu;
  std::vector<ElementInfo*> free;
  std::atomic<std::size_t> allocated{0};
};

// Never destroyed: records outlive every thread, and threads may release
// records during process exit.
SharedPool& Shared() {
  static SharedPool* p = new SharedPool();
  return *p;
}

struct LocalCache {
  std::vector<ElementInfo*> free;
  LocalCache() { free.reserve(2 * kBatch); }
  ~LocalCache() {
    if (free.empty()) return;
    SharedPool& s = Shared();
    std::lock_guard<std::mutex> lock(s.mu);
    // An exiting thread hands its cached records on, so other threads can reuse them.
    s.free.insert(s.free.end(), free.begin(), free.end());
  }
};

LocalCache& Local() {
  thread_local LocalCache cache;
  return cache;
}

}  // namespace

ElementInfo* ElementInfoPool::Get() {
  LocalCache& local = Local();
  if (local.free.empty()) {
    SharedPool& s = Shared();
    std::lock_guard<std::mutex> lock(s.mu);
    // May be less than a batch, or 0, which leads to the allocation below.
    std::size_t take = std::min(kBatch, s.free.size());
    local.free.insert(local.free.end(), s.free.end() - take, s.free.end());
    s.free.resize(s.free.size() - take);
  }
  if (local.free.empty()) {
    // Relaxed is enough: the counter orders no other memory.
    Shared().allocated.fetch_add(1, std::memory_order_relaxed);
    return new ElementInfo();
  }
  ElementInfo* e = local.free.back();
  local.free.pop_back();
  return e;
}

void ElementInfoPool::Put(ElementInfo* e) {
  if (e == nullptr) return;
  LocalCache& local = Local();
  local.free.push_back(e);
  // The 512th record sends 256 away and keeps 256, so alternating Get and Put calls near the limit
  // don't lock each time.
  if (local.free.size() >= 2 * kBatch) {
    SharedPool& s = Shared();
    std::lock_guard<std::mutex> lock(s.mu);
    s.free.insert(s.free.end(), local.free.end() - kBatch, local.free.end());
    local.free.resize(local.free.size() - kBatch);
  }
}

std::size_t ElementInfoPool::Allocated() { return Shared().allocated.load(std::memory_order_relaxed); }

}  // namespace xoq::xoqlist::output

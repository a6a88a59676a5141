#include "pkgs/xoqcore/local/process_state.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "pkgs/xoqcore/frame/process_setup.h"

namespace xoq::local {

namespace {

std::atomic<bool> g_cache_attrs{true};
std::atomic<bool> g_refresh_after_write{true};
std::atomic<bool> g_symlink_fallback{true};

std::mutex g_units_mu;
std::shared_ptr<OpenFileUnits>& UnitsSlot() {
  static std::shared_ptr<OpenFileUnits> units = std::make_shared<OpenFileUnits>(OpenFileSemaphoreSize());
  return units;
}

// A quarter of the units stays out of the directories' reach (at least one
// when there are two or more).
int64_t DirectoryCapFor(int64_t size) {
  if (size < 2) return size;
  int64_t reserve = size / 4;
  if (reserve < 1) reserve = 1;
  return size - reserve;
}

}  // namespace

bool CacheAttributes() { return g_cache_attrs.load(std::memory_order_relaxed); }
void SetCacheAttributes(bool on) { g_cache_attrs.store(on, std::memory_order_relaxed); }
bool RefreshAfterWrite() { return g_refresh_after_write.load(std::memory_order_relaxed); }
void SetRefreshAfterWrite(bool on) { g_refresh_after_write.store(on, std::memory_order_relaxed); }
bool SymlinkOwnershipFallback() { return g_symlink_fallback.load(std::memory_order_relaxed); }
void SetSymlinkOwnershipFallback(bool on) { g_symlink_fallback.store(on, std::memory_order_relaxed); }

OpenFileUnits::OpenFileUnits(int64_t size)
    : size_(size), dir_cap_(DirectoryCapFor(size)), total_(size), dirs_(dir_cap_) {}

// A directory takes its share first, so that directories waiting for a unit
// never hold more of the total than their cap.
void OpenFileUnits::AcquireForDirectory() {
  dirs_.Acquire(1);
  total_.Acquire(1);
}

bool OpenFileUnits::TryAcquireForDirectory() {
  if (!dirs_.TryAcquire(1)) return false;
  if (total_.TryAcquire(1)) return true;
  dirs_.Release(1);
  return false;
}

void OpenFileUnits::ReleaseDirectory() {
  total_.Release(1);
  dirs_.Release(1);
}

void OpenFileUnits::AcquireForFile() { total_.Acquire(1); }
void OpenFileUnits::ReleaseFile() { total_.Release(1); }
void OpenFileUnits::AcquireForFiles(int64_t n) { total_.Acquire(n); }
void OpenFileUnits::ReleaseFiles(int64_t n) { total_.Release(n); }

namespace {
// The innermost reservation of this thread.
thread_local FileUnitsReservation* t_reservation = nullptr;
}  // namespace

FileUnitsReservation::FileUnitsReservation(int64_t n)
    : units_(CurrentOpenFileUnits()), left_(std::min(std::max<int64_t>(n, 0), units_->Size())),
      outer_(t_reservation) {
  if (left_ > 0) units_->AcquireForFiles(left_);
  t_reservation = this;
}

FileUnitsReservation::~FileUnitsReservation() {
  t_reservation = outer_;
  if (left_ > 0) units_->ReleaseFiles(left_);
}

bool TakeReservedFileUnit(const OpenFileUnits& units) {
  for (FileUnitsReservation* r = t_reservation; r; r = r->outer_) {
    if (r->units_.get() == &units && r->left_ > 0) {
      --r->left_;
      return true;
    }
  }
  return false;
}

namespace {
// Bumped whenever the units are replaced (tests only).
std::atomic<uint64_t> g_units_generation{0};
// The units this thread last looked up, and the generation they belong to.
thread_local std::shared_ptr<OpenFileUnits> t_units;
thread_local uint64_t t_units_generation = 0;
}  // namespace

std::shared_ptr<OpenFileUnits> CurrentOpenFileUnits() {
  // Every open asks for the units: hundreds of walker threads taking one
  // process-wide lock for it made a third of the futex calls of an archive
  // of small files. Each thread keeps its own reference and asks again only
  // after a replacement.
  const uint64_t gen = g_units_generation.load(std::memory_order_acquire);
  if (t_units && t_units_generation == gen) return t_units;
  std::lock_guard<std::mutex> lock(g_units_mu);
  t_units = UnitsSlot();
  t_units_generation = g_units_generation.load(std::memory_order_relaxed);
  return t_units;
}

void SetOpenFileSemaphoreSizeForTest(int64_t n) {
  std::lock_guard<std::mutex> lock(g_units_mu);
  UnitsSlot() = std::make_shared<OpenFileUnits>(n);
  g_units_generation.fetch_add(1, std::memory_order_release);
}

}  // namespace xoq::local

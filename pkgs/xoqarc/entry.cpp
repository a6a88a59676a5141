#include "pkgs/xoqarc/entry.h"

#include "pkgs/xoqarc/header_internal.h"
#include "pkgs/xoqcore/common/exit.h"

namespace xoq::xoqarc {

void entryImpl::AddNextDataChunk(ChunkRef chunk) {
  std::unique_lock<std::mutex> lock(mu_);
  // The end marker never waits: it takes no room a chunk could use, and a
  // reader that ends a member must not stall on an operation that stopped
  // reading it.
  cv_.wait(lock, [&] { return discarding_ || data_.size() < capacity_ || chunk == nullptr; });
  if (discarding_) {
    lock.unlock();
    return;  // the chunk goes back as it is dropped
  }
  data_.push_back(std::move(chunk));
  cv_.notify_all();
}

ChunkRef entryImpl::GetNextDataChunk() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return discarding_ || !data_.empty(); });
  if (data_.empty()) return nullptr;
  ChunkRef c = std::move(data_.front());
  data_.pop_front();
  cv_.notify_all();
  return c;
}

bool entryImpl::IsMissingParent() const { return dynamic_cast<const MissingParentHeader*>(Header.get()) != nullptr; }

void entryImpl::Discard() {
  std::deque<ChunkRef> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    discarding_ = true;
    dropped.swap(data_);
    cv_.notify_all();
  }
  // The chunks go back outside the lock (their pool may wake the reader).
}

void entryImpl::Release() {
  // The last holder has the record to itself: nothing to tell a reader.
  if (releaseCounter_.load(std::memory_order_acquire) > 1) Discard();
  Unref();
}

void entryImpl::ReleaseByReader() { Unref(); }

void entryImpl::Unref() {
  uint32_t before = releaseCounter_.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 0) Panic("entry released more often than it was handed out");
  if (before == 1) pool_->Put(this);
}

void entryImpl::Reset(HeaderPtr header, uint64_t data_offset, uint32_t count) {
  // The record is the taker's alone until it is handed out (the pool's
  // lock orders this after the last holder's Put, which emptied the queue).
  Header = std::move(header);
  DataOffset = data_offset;
  forceOverwrite_ = false;
  discarding_ = false;
  releaseCounter_.store(count, std::memory_order_release);
}

EntryPool::~EntryPool() {
  std::lock_guard<std::mutex> lock(take_mu_);
  std::lock_guard<std::mutex> lock2(return_mu_);
  if (free_.size() + returned_.size() != all_.size()) Panic("EntryPool: destroyed while entries are out");
}

entryImpl* EntryPool::Take() {
  std::lock_guard<std::mutex> lock(take_mu_);
  if (free_.empty()) {
    std::lock_guard<std::mutex> lock2(return_mu_);
    free_.swap(returned_);
  }
  if (!free_.empty()) {
    entryImpl* e = free_.back();
    free_.pop_back();
    return e;
  }
  all_.push_back(std::make_unique<entryImpl>(this, data_chan_size_));
  return all_.back().get();
}

entryImpl* EntryPool::newEntryReleaseCounter(HeaderPtr header, uint64_t data_offset, uint32_t count) {
  entryImpl* e = Take();
  e->Reset(std::move(header), data_offset, count);
  return e;
}

void EntryPool::TakeMany(std::size_t n, std::vector<entryImpl*>* out) {
  std::lock_guard<std::mutex> lock(take_mu_);
  if (free_.size() < n) {
    std::lock_guard<std::mutex> lock2(return_mu_);
    free_.insert(free_.end(), returned_.begin(), returned_.end());
    returned_.clear();
  }
  while (n > 0 && !free_.empty()) {
    out->push_back(free_.back());
    free_.pop_back();
    --n;
  }
  for (; n > 0; --n) {
    all_.push_back(std::make_unique<entryImpl>(this, data_chan_size_));
    out->push_back(all_.back().get());
  }
}

void EntryPool::GiveBack(std::vector<entryImpl*>* records) {
  std::lock_guard<std::mutex> lock(return_mu_);
  returned_.insert(returned_.end(), records->begin(), records->end());
  records->clear();
}

entryImpl* EntryPool::Taker::newEntryReleaseCounter(HeaderPtr header, uint64_t data_offset, uint32_t count) {
  if (cache_.empty()) pool_->TakeMany(kTakeAtOnce, &cache_);
  entryImpl* e = cache_.back();
  cache_.pop_back();
  // The next record was last written on another core: fetch it while this
  // member is read.
  if (!cache_.empty()) __builtin_prefetch(cache_.back(), 1);
  e->Reset(std::move(header), data_offset, count);
  return e;
}

namespace {

// The records released in the current thread's ReleaseGroupScope, all of
// one pool.
struct ReleaseGroup {
  bool active = false;
  EntryPool* pool = nullptr;
  std::vector<entryImpl*> records;
};
thread_local ReleaseGroup t_group;

constexpr std::size_t kReleaseGroup = 64;

}  // namespace

ReleaseGroupScope::ReleaseGroupScope() { t_group.active = true; }

ReleaseGroupScope::~ReleaseGroupScope() {
  if (t_group.pool != nullptr) t_group.pool->PutMany(&t_group.records);
  t_group.pool = nullptr;
  t_group.active = false;
}

void EntryPool::PutMany(std::vector<entryImpl*>* records) {
  std::lock_guard<std::mutex> lock(return_mu_);
  returned_.insert(returned_.end(), records->begin(), records->end());
  records->clear();
}

void EntryPool::Put(entryImpl* e) {
  // Nothing of the member stays with the record: its chunks go back to
  // their pool now, not at the record's next use. The last holder has the
  // record to itself (its count went to 0).
  e->discarding_ = true;
  if (!e->data_.empty()) e->data_.clear();
  if (t_group.active) {
    if (t_group.pool != this) {
      if (t_group.pool != nullptr) t_group.pool->PutMany(&t_group.records);
      t_group.pool = this;
    }
    t_group.records.push_back(e);
    if (t_group.records.size() >= kReleaseGroup) PutMany(&t_group.records);
    return;
  }
  // The header stays until the record's next use: the reader then frees it
  // on its own thread, where it was made (a free on another thread would
  // contend for the reader's allocator).
  std::lock_guard<std::mutex> lock(return_mu_);
  returned_.push_back(e);
}

int64_t EntryPool::Made() {
  std::lock_guard<std::mutex> lock(take_mu_);
  return static_cast<int64_t>(all_.size());
}

int64_t EntryPool::Outstanding() {
  std::lock_guard<std::mutex> lock(take_mu_);
  std::lock_guard<std::mutex> lock2(return_mu_);
  return static_cast<int64_t>(all_.size() - free_.size() - returned_.size());
}

namespace {
std::mutex g_pool_mu;
std::shared_ptr<EntryPool> g_pool = std::make_shared<EntryPool>(10000);
}  // namespace

std::shared_ptr<EntryPool> GetEntryPool() {
  std::lock_guard<std::mutex> lock(g_pool_mu);
  return g_pool;
}

void SetEntryPool(std::shared_ptr<EntryPool> pool) {
  std::lock_guard<std::mutex> lock(g_pool_mu);
  g_pool = std::move(pool);
}

}  // namespace xoq::xoqarc

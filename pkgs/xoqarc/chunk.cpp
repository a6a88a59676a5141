/*
 * Bounds the chunks in use with a semaphore and recycles them through a free list. Get and TryGet
 * take a unit before Take picks or makes a chunk. Dropping the ChunkRef runs ChunkReturn, whose
 * Put restores both.
 */
#include "pkgs/xoqarc/chunk.h"

#include <algorithm>

#include "pkgs/xoqcore/common/exit.h"

namespace xoq::xoqarc {

void ChunkReturn::operator()(Chunk* c) const {
  if (c != nullptr) c->pool->Put(c);
}

ChunkPool::ChunkPool(std::size_t chunk_size, int64_t capacity)
    : chunk_size_(std::max<std::size_t>(chunk_size, 1)), capacity_(std::max<int64_t>(capacity, 1)), units_(capacity_) {}

ChunkPool::~ChunkPool() {
  if (units_.Available() != capacity_) Panic("ChunkPool: destroyed while chunks are out");
  for (Chunk* c : free_) delete c;
}

ChunkRef ChunkPool::Get() {
  units_.Acquire(1);
  return Take();
}

ChunkRef ChunkPool::TryGet() {
  if (!units_.TryAcquire(1)) return nullptr;
  return Take();
}

ChunkRef ChunkPool::Take() {
  Chunk* c = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!free_.empty()) {
      c = free_.back();
      free_.pop_back();
    } else {
      ++made_;
    }
  }
  // Allocated outside mu_, so that a slow allocation does not hold up other takers and returns.
  if (c == nullptr) {
    c = new Chunk;
    // Default-initialised: the bytes are written before they are read.
    c->data.reset(new char[chunk_size_]);
    c->pool = this;
  }
  c->Length = 0;
  return ChunkRef(c);
}

void ChunkPool::Put(Chunk* c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(c);
  }
  // The unit follows the push: a taker it wakes then finds a free chunk, which keeps made_ within
  // capacity_.
  units_.Release(1);
}

int64_t ChunkPool::Outstanding() { return capacity_ - units_.Available(); }

int64_t ChunkPool::Made() {
  std::lock_guard<std::mutex> lock(mu_);
  return made_;
}

}  // namespace xoq::xoqarc

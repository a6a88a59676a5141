// Pieces of member data on their way from the archive reader to an
// operation, and the pool they come from.
//
// The pool has a fixed capacity: it makes a chunk only when none is free and
// fewer than the capacity exist, and otherwise waits until one comes back.
// So however far the reader runs ahead of the operation, the data it holds
// is bounded by capacity * chunk size, and a chunk's buffer is allocated
// when it is first needed and never zero-filled.
//
// A chunk is held through a ChunkRef; dropping the reference gives the chunk
// back. Every ChunkRef must be dropped before its pool is destroyed.
#ifndef XOQARC_CHUNK_H_
#define XOQARC_CHUNK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pkgs/xoqcore/common/semaphore.h"

namespace xoq::xoqarc {

class ChunkPool;

struct Chunk {
  // ChunkSize() bytes, of which the first Length are in use.
  char* Data() { return data.get(); }
  const char* Data() const { return data.get(); }
  int64_t Length = 0;

  std::unique_ptr<char[]> data;
  ChunkPool* pool = nullptr;
};

// Gives the chunk back to its pool.
struct ChunkReturn {
  void operator()(Chunk* c) const;
};
using ChunkRef = std::unique_ptr<Chunk, ChunkReturn>;

class ChunkPool {
 public:
  // chunk_size bytes per chunk, at most capacity chunks out at once
  // (both at least 1).
  ChunkPool(std::size_t chunk_size, int64_t capacity);
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // A chunk with Length 0; waits while capacity chunks are out.
  ChunkRef Get();
  // A chunk only when one can be had without waiting; null otherwise.
  ChunkRef TryGet();

  std::size_t ChunkSize() const { return chunk_size_; }
  int64_t Capacity() const { return capacity_; }
  // Chunks held by callers right now, and chunks ever made (tests).
  int64_t Outstanding();
  int64_t Made();

 private:
  friend struct ChunkReturn;
  ChunkRef Take();
  void Put(Chunk* c);

  const std::size_t chunk_size_;
  const int64_t capacity_;
  // One unit per chunk a caller holds.
  Semaphore units_;
  std::mutex mu_;
  std::vector<Chunk*> free_;
  int64_t made_ = 0;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_CHUNK_H_

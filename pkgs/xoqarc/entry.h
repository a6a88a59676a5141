// One archive member on its way from the reader to an operation.
//
// The reader hands an entry to the operation as soon as its header is read
// and then streams the member's data into the entry's queue, chunk by chunk,
// ending with a null chunk. Entries are pooled records with a release
// counter: the reader makes each with a count of 2 (its own use and the
// operation's), extract's made-up parent directories with 1; the Release
// that brings the count to 0 puts the record back into its pool.
//
// Rules for the operation: Release every entry it received exactly once,
// when done with it. Until then it takes the data (GetNextDataChunk) up to
// the null chunk; dropping each ChunkRef gives the chunk back. Releasing
// earlier is allowed: the chunks still queued go back to the pool at once
// and the reader drops the rest of the member's data without waiting, so an
// operation that gives up on a member (a write error) never stalls the
// reader.
#ifndef XOQARC_ENTRY_H_
#define XOQARC_ENTRY_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "pkgs/xoqarc/chunk.h"
#include "pkgs/xoqarc/header.h"

namespace xoq::xoqarc {

// The receiver of the data a content processor delivers.
class EntryDataReader {
 public:
  virtual ~EntryDataReader() = default;
  // A chunk of data, or null at the end of the data.
  virtual void AddNextDataChunk(ChunkRef chunk) = 0;
  virtual const HeaderPtr& GetHeader() const = 0;
};

class Entry : public EntryDataReader {
 public:
  // Waits while the data queue is full (or drops the chunk once the
  // operation released the entry).
  void AddNextDataChunk(ChunkRef chunk) override = 0;
  virtual bool ForceOverwrite() const = 0;
  // Archive offset of the member's first data byte (just after its last
  // header block): it names this version of a member.
  virtual uint64_t GetDataOffset() const = 0;
  const HeaderPtr& GetHeader() const override = 0;
  // The next chunk, waiting while none is queued; null after the last.
  virtual ChunkRef GetNextDataChunk() = 0;
  // Whether the header is a made-up parent directory (MissingParentHeader).
  virtual bool IsMissingParent() const = 0;
  // The operation's release (see the file comment).
  virtual void Release() = 0;
  virtual void SetForceOverwrite(bool v) = 0;
};

class EntryPool;

class entryImpl final : public Entry {  // NOLINT: the record's name
 public:
  entryImpl(EntryPool* pool, std::size_t data_chan_size) : pool_(pool), capacity_(data_chan_size) {}

  void AddNextDataChunk(ChunkRef chunk) override;
  bool ForceOverwrite() const override { return forceOverwrite_; }
  uint64_t GetDataOffset() const override { return DataOffset; }
  const HeaderPtr& GetHeader() const override { return Header; }
  ChunkRef GetNextDataChunk() override;
  bool IsMissingParent() const override;
  void Release() override;
  void SetForceOverwrite(bool v) override { forceOverwrite_ = v; }

  // The reader's release of its own count: unlike Release, it leaves the
  // queued data to the operation.
  void ReleaseByReader();

  HeaderPtr Header;
  uint64_t DataOffset = 0;

 private:
  friend class EntryPool;
  // Makes the record ready for a new member.
  void Reset(HeaderPtr header, uint64_t data_offset, uint32_t count);
  void Unref();
  // Drops the queued chunks (back to their pool) and every later one.
  void Discard();

  // What every member touches, on one cache line with the header: a record
  // goes from the reader to an operation task and back for each member,
  // and every line it drags along costs a transfer between cores.
  EntryPool* pool_;
  const std::size_t capacity_;
  std::atomic<uint32_t> releaseCounter_{0};
  bool forceOverwrite_ = false;
  // Set (under mu_ while shared) once the operation released the entry.
  bool discarding_ = false;

  // The data queue: chunks and the null end marker. Touched only by
  // members with data, and by an early release.
  alignas(64) std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ChunkRef> data_;
};

// Within its scope, records released on this thread go back to their pool
// in groups rather than one lock each (a walk task holds one for its
// batch). Everything released in the scope is back when it ends.
class ReleaseGroupScope {
 public:
  ReleaseGroupScope();
  ~ReleaseGroupScope();
  ReleaseGroupScope(const ReleaseGroupScope&) = delete;
  ReleaseGroupScope& operator=(const ReleaseGroupScope&) = delete;
};

// A concurrency-safe pool of entry records; records are made when none is
// free and kept until the pool goes. A free record keeps its last header
// until its next use. Every record must be back before the pool is
// destroyed.
class EntryPool {
 public:
  // Each record's data queue holds at most data_chan_size chunks.
  explicit EntryPool(std::size_t data_chan_size) : data_chan_size_(data_chan_size < 1 ? 1 : data_chan_size) {}
  ~EntryPool();
  EntryPool(const EntryPool&) = delete;
  EntryPool& operator=(const EntryPool&) = delete;

  // A record for a member, with an empty data queue and the count given.
  entryImpl* newEntryReleaseCounter(HeaderPtr header, uint64_t data_offset, uint32_t count);

  // Takes records for one taker a few at a time, so that a taker making an
  // entry per header (the reader) takes the pool's lock once per few dozen.
  // One task at a time; its unused records go back when it is destroyed.
  class Taker {
   public:
    explicit Taker(EntryPool* pool) : pool_(pool) {}
    ~Taker() { Flush(); }
    Taker(const Taker&) = delete;
    Taker& operator=(const Taker&) = delete;
    entryImpl* newEntryReleaseCounter(HeaderPtr header, uint64_t data_offset, uint32_t count);
    // Gives the records not used back to the pool.
    void Flush() { pool_->GiveBack(&cache_); }

   private:
    static constexpr std::size_t kTakeAtOnce = 32;
    EntryPool* pool_;
    std::vector<entryImpl*> cache_;
  };

  // Records made and records out right now (tests).
  int64_t Made();
  int64_t Outstanding();

 private:
  friend class entryImpl;
  friend class ReleaseGroupScope;
  entryImpl* Take();
  void TakeMany(std::size_t n, std::vector<entryImpl*>* out);
  void GiveBack(std::vector<entryImpl*>* records);
  void Put(entryImpl* e);
  void PutMany(std::vector<entryImpl*>* records);

  const std::size_t data_chan_size_;
  // Records come back from many tasks one by one and are taken mostly by
  // the reader: returns go to returned_ under their own lock, and a taker
  // moves them all to free_ at once, so the reader rarely meets the
  // returning tasks on a lock.
  std::mutex take_mu_;
  std::vector<std::unique_ptr<entryImpl>> all_;
  std::vector<entryImpl*> free_;
  std::mutex return_mu_;
  std::vector<entryImpl*> returned_;
};

// The process-wide pool that extract's made-up entries come from; the
// operation base installs a new one before each walk (main task only).
std::shared_ptr<EntryPool> GetEntryPool();
void SetEntryPool(std::shared_ptr<EntryPool> pool);

}  // namespace xoq::xoqarc

#endif  // XOQARC_ENTRY_H_

// The per-name records of an extraction, the names in archive order that
// prune them, and the lists of postponed requests.
//
// A record exists per destination path (extract_names.h) that an entry, or
// a missing parent directory, has reached. Its lock is held while an entry
// of that path is processed, so two versions of one path never work at
// once; its offset names the version that counts.
//
// Records would otherwise live until the end of the run. The names of the
// entries are queued in archive order (on the walking task), and when the
// queue is full a pruning pass, run with the pruning lock held exclusively
// (so no entry is being processed), deletes the records whose version is
// done. A record whose entry has not run yet is set aside once and looked
// at again in the next pass; after that it is dropped from the queue and
// the record stays, so a record nobody finishes never stalls the pruning.
// A record with a postponed link is never deleted: the link needs to know
// at the end whether a later version of its name won.
#ifndef XOQARC_EXTRACT_EXTRACT_RECORDS_H_
#define XOQARC_EXTRACT_EXTRACT_RECORDS_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/sharded_map.h"

namespace xoq::xoqarc {

// The record of one destination path.
struct ExtractedFile {
  // The data offset of the version that counts. Under Mutex.
  uint64_t Offset = 0;
  // Whether Offset names a version: off for a record a missing parent made
  // (a made-up directory is no version of its name). Under Mutex.
  bool HasVersion = false;
  // Held while an entry of this path is processed.
  std::mutex Mutex;
  // An entry of this path has been processed.
  std::atomic<bool> Done{false};
  // A postponed link of this path waits for the end of the run.
  std::atomic<bool> Pinned{false};
};
using ExtractedFilePtr = std::shared_ptr<ExtractedFile>;

class ExtractRecords {
 public:
  // queue_capacity: names queued before a pruning pass runs.
  explicit ExtractRecords(std::size_t queue_capacity) : capacity_(queue_capacity) {}

  // The record of dest, its lock taken (waiting while another task holds
  // it). loaded: the record existed before this call.
  struct Held {
    ExtractedFilePtr rec;
    std::unique_lock<std::mutex> lock;
    bool loaded = false;
  };
  Held Acquire(const std::string& dest);

  // The record of dest, or null.
  ExtractedFilePtr Find(const std::string& dest) const;

  // Read-held by every entry's processing, write-held by pruning.
  std::shared_mutex& PruneLock() { return pruneLock_; }

  // On the walking task, in archive order: queues the name as stored with
  // its data offset, first running a pruning pass when the queue is full.
  void Queue(std::string name, uint64_t offset);

  // Records right now (tests).
  std::size_t Size() const { return records_.Size(); }

 private:
  struct Elem {
    std::string name;
    uint64_t offset;
    bool setAside;
  };
  // REQUIRES: the pruning lock held exclusively.
  void Prune();

  const std::size_t capacity_;
  ShardedMap<std::string, ExtractedFilePtr> records_;
  std::shared_mutex pruneLock_;
  // Touched by the walking task only.
  std::deque<Elem> queue_;
  std::vector<Elem> pending_;
};

// A list that many tasks append to during the walk and one task reads
// after it.
template <class T>
class sliceAsyncWriteable {  // NOLINT: the record's name
 public:
  void Append(T v) {
    std::lock_guard<std::mutex> lock(writeLock_);
    slice_.push_back(std::move(v));
  }
  // REQUIRES: no Append in progress or to come.
  std::vector<T>& GetList() { return slice_; }

 private:
  std::mutex writeLock_;
  std::vector<T> slice_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_EXTRACT_RECORDS_H_

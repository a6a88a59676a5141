// The disk-usage program's record of one entry of a walked tree: the
// entry's attributes, read once, and the running totals of a directory.
//
// Every child the walker receives below a record is a record too, with that
// record as its Parent. Where the attributes of a directory's entries are
// read depends on how many directories are being read at once (DirReads):
// with enough of them to keep every core busy, by the directory's reading
// task as it wraps each entry, so that batches stay cheap and are processed
// where they were read; with fewer, by the batch callback on the batch's
// own task (ReadAttributes), so that one large directory is not counted at
// the speed of one thread.
#ifndef CMD_XOQSIZE_XOQSIZE_FILE_H_
#define CMD_XOQSIZE_XOQSIZE_FILE_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "pkgs/xoqcore/fs/wrapper_file.h"

namespace xoq::xoqsize {

// The directories being read at this moment. Safe from any task.
class DirReads {
 public:
  // busy_at: the number of reads from which entries are read where they
  // are wrapped (at least 1).
  explicit DirReads(int busy_at) : busy_at_(busy_at < 1 ? 1 : busy_at) {}
  void Started() { reading_.fetch_add(1, std::memory_order_relaxed); }
  void Finished() { reading_.fetch_sub(1, std::memory_order_relaxed); }
  bool Busy() const { return reading_.load(std::memory_order_relaxed) >= busy_at_; }

 private:
  const int busy_at_;
  std::atomic<int> reading_{0};
};

class SizeFile final : public WrapperFile {
  // Only the wrapping functions below make records (one allocation each).
  struct Token {
    explicit Token() = default;
  };

 public:
  explicit SizeFile(Token) {}

  // 0 for an operand's root, the parent's depth + 1 otherwise.
  uint64_t depth() const { return depth_; }
  // Apparent size and disk usage (bytes): the entry's own once its
  // attributes were read, plus what its children added. Final once the
  // directory completed.
  uint64_t size() const { return size_.load(std::memory_order_relaxed); }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  // The directory record the entry was read from; null for a root.
  SizeFile* parent_record() const { return parent_; }

  // Reads the entry's attributes, unless they were read already, and adds
  // its own size and use; their failure is returned and the record counts
  // nothing of its own. Called by one task at a time: the one that wraps
  // the entry, then the one that handles its batch.
  Error ReadAttributes();
  // Whether the attributes were read.
  bool has_attributes() const { return has_attributes_.load(std::memory_order_relaxed); }

  // Adds a child's (or a batch's) totals. Safe from any task.
  void Add(uint64_t size, uint64_t used) {
    size_.fetch_add(size, std::memory_order_relaxed);
    used_.fetch_add(used, std::memory_order_relaxed);
  }

  // The directory's entries as records, read (while its DirReads is
  // Busy) with their attributes; an entry whose attributes fail then is
  // left out of its batch and its failure becomes a per-entry error.
  Result<ReadDirIterPtr> ReadDirectory() override;

  // The root record of a walk: its attributes read now (their failure is
  // returned). reads counts the directory reads below it; it must outlive
  // every record and every directory read of the walk, which may outlive
  // the walk itself.
  static Result<std::shared_ptr<SizeFile>> NewRoot(const FilePtr& entry, DirReads* reads);

 private:
  friend Result<FilePtr> NewFile(const FilePtr& entry, const FilePtr& parent);
  static std::shared_ptr<SizeFile> Make(const FilePtr& entry, const FilePtr& parent);

  SizeFile* parent_ = nullptr;  // owned through Prnt
  DirReads* reads_ = nullptr;   // null outside a walk
  uint64_t depth_ = 0;
  std::atomic<uint64_t> size_{0};
  std::atomic<uint64_t> used_{0};
  std::atomic<bool> has_attributes_{false};
};

// The program's wrapping function: the record of entry, with its
// attributes read now (their failure is returned), below parent (null for
// a root, or a SizeFile; anything else is a programming error).
Result<FilePtr> NewFile(const FilePtr& entry, const FilePtr& parent);

}  // namespace xoq::xoqsize

#endif  // CMD_XOQSIZE_XOQSIZE_FILE_H_

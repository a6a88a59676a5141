// The disk-usage program's record of one entry of a walked tree: the
// entry's attributes read once, when the entry is met, and the running
// totals of a directory.
//
// Every child the walker receives below a record is a record too, with that
// record as its Parent: the WrapperFile hands itself out as the parent of
// what its directory read produces, and here the WrapperFile is the record.
#ifndef CMD_XOQSIZE_XOQSIZE_FILE_H_
#define CMD_XOQSIZE_XOQSIZE_FILE_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "pkgs/xoqcore/fs/wrapper_file.h"

namespace xoq::xoqsize {

class SizeFile final : public WrapperFile {
  // Only NewFile makes records (one allocation each, by make_shared).
  struct Token {
    explicit Token() = default;
  };

 public:
  explicit SizeFile(Token) {}

  // 0 for an operand's root, the parent's depth + 1 otherwise.
  uint64_t depth() const { return depth_; }
  // Apparent size and disk usage (bytes): the entry's own, plus what its
  // children added. Final once the directory completed.
  uint64_t size() const { return size_.load(std::memory_order_relaxed); }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  // The directory record the entry was read from; null for a root.
  SizeFile* parent_record() const { return parent_; }

  // Adds a child's (or a batch's) totals. Safe from any task.
  void Add(uint64_t size, uint64_t used) {
    size_.fetch_add(size, std::memory_order_relaxed);
    used_.fetch_add(used, std::memory_order_relaxed);
  }

 private:
  friend Result<FilePtr> NewFile(const FilePtr& entry, const FilePtr& parent);

  SizeFile* parent_ = nullptr;  // owned through Prnt
  uint64_t depth_ = 0;
  std::atomic<uint64_t> size_{0};
  std::atomic<uint64_t> used_{0};
};

// The program's wrapping function: the record of entry, whose attributes it
// reads now (their failure is returned), below parent (null for a root, or
// a SizeFile; anything else is a programming error).
Result<FilePtr> NewFile(const FilePtr& entry, const FilePtr& parent);

}  // namespace xoq::xoqsize

#endif  // CMD_XOQSIZE_XOQSIZE_FILE_H_

// The list operation (xoqarc -t): one line per member on standard output,
// the name alone or, with --verbose, a long line (mode, owner/group, size,
// date, name).
//
// Entries are formatted on the walk's entry tasks, many at once, and their
// lines printed in the order they are ready: close to archive order, but
// not bound to it. Each walk task gathers the lines of its entries and
// writes them whole into standard output's buffered writer, whose lock
// orders the writes: a printer without a thread of its own, so that a
// listing of a million members costs no wake-up per line. Operands are ignored; every member is
// listed unless an exclude pattern removes it.
#ifndef XOQARC_OPERATIONS_LIST_H_
#define XOQARC_OPERATIONS_LIST_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqarc/chunk.h"
#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/header.h"
#include "pkgs/xoqarc/operations/operation.h"
#include "pkgs/xoqarc/operations/xoqarc_base.h"
#include "pkgs/xoqcore/display/file_utilities.h"

namespace xoq::xoqarc {

class List final : public Operation {
 public:
  explicit List(std::shared_ptr<XoqarcBase> base);

  // Prints every member's line; gives the walk's error (after setting the
  // failure mark). Every line formatted is out before it returns.
  Error Execute() override;
  bool ShouldWriteErrorIsNotRecoverableMessage() const override {
    return base_->ShouldWriteErrorIsNotRecoverableMessage();
  }
  bool ShouldWriteExitedWithFailureMessage() const override { return base_->ShouldWriteExitedWithFailureMessage(); }
  bool ShouldWriteTryXoqarcHelpMessage() const override { return base_->ShouldWriteTryXoqarcHelpMessage(); }

  // The walk's entry callback: formats the entry's line, releases the entry
  // and queues the line (with the others of its walk batch).
  void processBatch(Entry* entry);
  // The end of a walk batch: queues its lines.
  void flushLines();
  // The line of a member ("" when excluded). Safe from many tasks at once.
  std::string FormatLine(const Header& h);
  // Appends the line of a member to out (nothing when excluded).
  void AppendLine(const Header& h, std::string* out);

 private:
  // Chunks an extended header's payload passes through: one at a time.
  static constexpr int64_t kChunkPoolCapacity = 4;
  // Entries one walk task formats in a row: a task (and the wake-up of a
  // thread for it) per thousand members, not per member.
  static constexpr int64_t kWalkBatch = 1024;

  std::shared_ptr<XoqarcBase> base_;
  std::shared_ptr<const FileUtilities> fileUtilities_;
  ChunkPool chunkPool_;
  // The width from the owner to the end of the size field; only grows.
  std::atomic<uint64_t> ugsWidth_{19};
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_OPERATIONS_LIST_H_

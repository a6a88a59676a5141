// The post-processing output service: one whole block per directory.
//
// The rendered entries of each directory are collected (keyed by the
// directory object itself, as the walker hands it over) until the directory
// completes; then its block (header, "." and "..", sorted entries) is
// written in one piece, followed by the error lines recorded for the
// directory, all under one output lock, so no text of another block comes
// between a block and its error lines. A group separator goes between two
// directory blocks and between a directory block and an operand group
// (either order), never between two operand groups nor before the first.
//
// Completion runs on the walker's loop, which schedules nothing else while
// it runs. So a completed directory's list and errors are taken at once,
// but its sorting, rendering and writing go to writer tasks (up to
// kMaxPendingBlocks groups handed over at a time; beyond that on the
// caller), and the walk goes on meanwhile; only a block of a few lines is
// written by the caller at once. A writer takes group after group while
// there are any, so a steady stream of directories wakes no new task.
// Blocks therefore appear in the order their rendering finishes, which for
// directories completing close together need not be the order they
// completed in.
//
// A directory's entries are held packed (element_block.h), so a block costs
// little more than its text until it is written; a block too large to
// render ahead is rendered and written in pieces.
#ifndef XOQLIST_OUTPUT_POST_PROCESSING_OUTPUT_H_
#define XOQLIST_OUTPUT_POST_PROCESSING_OUTPUT_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkgs/xoqcore/common/sharded_map.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqlist/output/formatter.h"
#include "pkgs/xoqlist/output/output_service.h"

namespace xoq::xoqlist::output {

class PostProcessing : public Service {
 public:
  // write_piece: see kWritePiece (tests make it small).
  explicit PostProcessing(std::shared_ptr<Formatter> formatter, std::size_t write_piece = kWritePiece);
  ~PostProcessing() override;

  // Writes dir's block (or, for null, the group of the operands that are
  // not directories) and then its recorded errors on standard error.
  void CompleteDirProcessing(const FilePtr& dir) override;
  int GetErrorCode() const override { return error_code_.load(std::memory_order_relaxed); }
  // Collects the accepted entries under parent (null: the operand group).
  // An entry that fails with an operating-system path error is reported as
  // "xoqlist: cannot access 'PATH': CAUSE" and records 2; any other failure
  // records 1 (the formatter wrote its own message).
  void ProcessDirElements(const FileBatch& batch, const FilePtr& parent) override;
  // Keeps err for the block of the directory whose Path is path.
  void ProcessDirErrorMessage(const std::string& path, const Error& err) override;
  // Returns once every block handed over so far is written.
  void WaitForOutput() override;

  // Groups handed over to writer tasks (waiting or being written) at most
  // at a time.
  static constexpr int kMaxPendingBlocks = 64;
  // Writer tasks at most at a time.
  static constexpr int kMaxWriters = 16;
  // A block of at most this many records is written by the caller itself.
  static constexpr std::size_t kInlineRecords = 100;
  // A block's text is rendered ahead up to this size, and written under
  // the output lock in pieces of about this size beyond it: a huge
  // directory is never rendered whole in memory.
  static constexpr std::size_t kWritePiece = 256 * 1024;

 private:
  // The kind of the last group written.
  enum class GroupKind : uint8_t { kNothing = 0, kDirectory = 1, kFiles = 2 };

  // A directory's entries: its batches pack their records into blocks of
  // their own and splice those in under m, one lock per batch.
  struct MutexedList {
    std::mutex m;
    ElementBlock l;
  };
  using ListPtr = std::shared_ptr<MutexedList>;

  void RecordFailure(int code) { error_code_.store(code, std::memory_order_relaxed); }
  // The dot entries' text; adds their used bytes to *used.
  std::string RenderDots(const FilePtr& dir, uint64_t* used);
  // A completed group on its way to a writer task.
  struct Group {
    FilePtr dir;
    ListPtr list;
    std::vector<Error> errors;
  };

  // Sorts, renders and writes one group, then frees its block.
  void WriteGroup(const FilePtr& dir, ListPtr list, std::vector<Error> errors);
  // A writer task: writes handed-over groups until none is left.
  void DrainGroups();
  std::vector<Error> TakeErrors(const FilePtr& dir);

  std::shared_ptr<Formatter> formatter_;
  Settings settings_;
  const std::size_t write_piece_;
  ShardedMap<FilePtr, ListPtr> elements_by_dir_;
  std::mutex errors_mu_;
  std::unordered_map<std::string, std::vector<Error>> errors_by_dir_;
  std::atomic<int> error_code_{0};
  std::mutex output_mu_;  // guards last_kind_ and the order of what is written
  GroupKind last_kind_ = GroupKind::kNothing;
  std::atomic<int> pending_{0};  // groups handed over and not yet written
  WaitGroup pending_wg_;
  std::mutex groups_mu_;
  std::deque<Group> groups_;  // handed over, not yet taken by a writer
  int writers_ = 0;           // writer tasks running
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_POST_PROCESSING_OUTPUT_H_

// The removal of one operand, on a task of its own (taskXoqeraseContext).
//
// The main task prepares operands one after another and rewrites the
// command context's per-operand state for each; a running removal reads
// only the copies it was given when it started (the print-path mapping,
// the special-directory switch, the frozen performance settings), the
// options and the common settings, so a later operand never changes how an
// earlier one prints or walks.
//
// A recursive removal lets the walker read the tree: the non-directory
// entries of each batch are removed as the batch arrives, and each
// directory when it completes, after all its subdirectories. Entries are
// the package's records (pkgs/xoqerase/erase_file.h), whose marks keep the
// directories above an entry that cannot be removed for lack of permission
// (or on a read-only file system) silent: that entry is reported once.
#ifndef CMD_XOQERASE_REMOVAL_TASK_H_
#define CMD_XOQERASE_REMOVAL_TASK_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/frame/performance_settings.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/paths/real_path.h"

namespace xoq::xoqerase {

// The options a removal reads; fixed before the first task starts.
struct RemovalOptions {
  bool isEmptyDir = false;   // -d
  bool isRecursive = false;  // -r, -R
  bool force = false;        // -f
  bool isVerbose = false;    // -v
  // Test seam: called with each batch before its entries are removed.
  std::function<void(const FileBatch&)> beforeBatchForTest = nullptr;
};

class RemovalTask {
 public:
  // print: the operand's print-path mapping (none prints paths as they are);
  // check_special: the operand's special-directory switch.
  RemovalTask(const RemovalOptions& options, CommandContext& ctx, std::optional<PrintPathInfo> print,
              bool check_special)
      : options_(options), ctx_(ctx), print_(std::move(print)), checkSpecialDirs_(check_special) {}

  // The processed path as the user typed it, from this task's own mapping.
  std::string GetPathToPrintForProcessedPath(const std::string& processed) const;

  // Removes the operand whose root entry is root. keep_root: the operand is
  // a link to a directory written with a trailing "/" (its target, the
  // root, is emptied but stays). An error is the task's failure, for the
  // caller to report.
  Error KickoffXoqerase(const FilePtr& root, bool keep_root, const PerformanceSettingsProvider& settings);

  // Removes the non-directory entries of batch in order (check_special:
  // refuse entries in special directories).
  void ProcessFiles(const FileBatch& batch, bool check_special);
  // Removes one (emptied) directory.
  void ProcessDir(const FilePtr& dir);
  // Classifies the outcome of entry's removal: false for no failure; true
  // for a failure, reported (exit code 1) or silent.
  bool HandleRemoveError(const FilePtr& entry, Error err);

 private:
  const RemovalOptions& options_;
  CommandContext& ctx_;
  const std::optional<PrintPathInfo> print_;
  const bool checkSpecialDirs_;
};

}  // namespace xoq::xoqerase

#endif  // CMD_XOQERASE_REMOVAL_TASK_H_

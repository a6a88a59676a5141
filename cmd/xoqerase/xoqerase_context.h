// The remover's command object (xoqeraseContext): its options, the paths
// from standard input and the command line, the preparation of each path
// on the main task, and its removal task, at most 10 at once.
#ifndef CMD_XOQERASE_XOQERASE_CONTEXT_H_
#define CMD_XOQERASE_XOQERASE_CONTEXT_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/xoqerase/path_holds.h"
#include "cmd/xoqerase/removal_task.h"
#include "cmd/xoqerase/removal_workers.h"
#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/frame/performance_settings.h"
#include "pkgs/xoqcore/frame/program_driver.h"
#include "pkgs/xoqcore/fsfactory/fs_service.h"

namespace xoq::xoqerase {

// How the driver runs the remover.
ProgramInfo XoqeraseProgramInfo();

// Removal tasks running at once.
inline constexpr int kMaxRemovalTasks = 10;

// Test seams; production leaves every field at its default.
struct XoqeraseTestHooks {
  // The descriptor read as standard input.
  int stdin_fd = 0;
  // The path refused as "/" under -r, so that the refusal can be tested
  // without a real root anywhere near the program.
  std::string protected_root = "/";
  // Called with each batch before its entries are removed.
  std::function<void(const FileBatch&)> before_batch;
  // Called on a removal task's own thread when it starts and ends.
  std::function<void()> task_started;
  std::function<void()> task_ended;
};

class XoqeraseContext : public Program {
 public:
  // Builds the command context and the backend factory.
  static Result<std::unique_ptr<Program>> New();
  XoqeraseContext(std::shared_ptr<CommandContext> ctx, XoqeraseTestHooks hooks);

  CommandContext& Context() override { return *ctx_; }
  void RegisterFlags(cmdline::FlagSet& flags) override;
  // Sets the operands and runs; an error is the run's failure (reported by
  // the driver). Running tasks have ended when it returns.
  Error Run(const cmdline::FlagSet& flags) override;

  // The per-path counts (tests look at them after a run).
  PathHolds& Holds() { return holds_; }

 private:
  // The run: common options, the watcher, standard input, the operands;
  // waits for every task before returning.
  Error RunPaths();
  // Reads and handles the paths piped on standard input; *any_read tells
  // whether there was one. An error ends the run.
  Error ReadStandardInput(bool* any_read);
  // Prepares one path and starts its removal; an error ends the run.
  Error ProcessPath(const std::string& path);
  // The preparation of one path. Returns the root, or null when the path is
  // skipped (reported or silent); an error ends the run.
  Result<FilePtr> Prepare(const std::string& operand, PathHold& hold);
  // Whether operand names a link to a directory written with a trailing
  // "/" under -r (its target is emptied but stays).
  Result<bool> LastLevelSymlinkResolved(const std::string& operand, PathHold& hold);
  // Takes a task slot (waiting while 10 run) and starts the removal.
  void RunAsync(const FilePtr& root, bool keep_root, std::shared_ptr<const PerformanceSettingsProvider> settings,
                PathHold hold);
  // Waits until every removal task has ended.
  void WaitForTasks();

  std::shared_ptr<CommandContext> ctx_;
  std::shared_ptr<FsService> fsService_;
  XoqeraseTestHooks hooks_;
  RemovalOptions options_;
  bool isNullTerminatedLines_ = false;
  std::vector<std::string> paths_;
  // Shared with each task: the run's end waits by taking every unit, and a
  // task's Release may still be reading the semaphore after the units it
  // gave back were taken, so each task keeps it alive until it returns.
  std::shared_ptr<Semaphore> semC_ = std::make_shared<Semaphore>(kMaxRemovalTasks);
  RemovalWorkers workers_{kMaxRemovalTasks};
  PathHolds holds_;
};

// Whether the operand's last component (trailing "/" left out) is "." or
// "..", which are never removed.
bool IsDotOrDotDot(const std::string& operand);

// main's body: process-wide set-up is done by the caller.
int DoMain(const std::vector<std::string>& args);

}  // namespace xoq::xoqerase

#endif  // CMD_XOQERASE_XOQERASE_CONTEXT_H_

/*
 * Turns piped paths and command-line operands into removal tasks, bounded by a semaphore. RunPaths
 * takes standard input first, then the operands, one at a time on the calling thread: ProcessPath
 * prepares the root, decides whether it must be kept, and RunAsync starts the removal with copies
 * of the context's current state. A problem with one path is printed, sets exit code 1 and lets
 * the run go on, while a returned error stops further paths. Either way the run waits for the
 * tasks already started.
 */
#include "cmd/xoqerase/xoqerase_context.h"

#include <fmt/format.h>

#include "cmd/xoqerase/stdin_paths.h"
#include "cmd/xoqerase/xoqerase_usage.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fsfactory/path_loader.h"
#include "pkgs/xoqcore/paths/path_utils.h"
#include "pkgs/xoqcore/paths/real_path.h"

namespace xoq::xoqerase {

ProgramInfo XoqeraseProgramInfo() {
  ProgramInfo info;
  info.name = "xoqerase";
  info.usage = UsageText();
  info.run_failure = "xoqerase: {}\n";
  return info;
}

// Looks at the last component as typed, before any path is resolved: "a/../" is trimmed to "a/.."
// and refused, while "..." and "a/.b" pass.
bool IsDotOrDotDot(const std::string& operand) {
  std::string_view p = TrimTrailingSlashes(operand);
  if (p.empty()) return false;
  const size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return last == "." || last == "..";
}

Result<std::unique_ptr<Program>> XoqeraseContext::New() {
  return std::unique_ptr<Program>(new XoqeraseContext(NewCommandContext(), XoqeraseTestHooks{}));
}

XoqeraseContext::XoqeraseContext(std::shared_ptr<CommandContext> ctx, XoqeraseTestHooks hooks)
    : ctx_(std::move(ctx)), hooks_(std::move(hooks)), holds_(*ctx_) {
  auto factory = NewFsService(kToolIdXoqerase, ctx_);
  factory->SetFetchAttributesAndHandlers(true);
  fsService_ = std::move(factory);
  options_.beforeBatchForTest = hooks_.before_batch;
}

void XoqeraseContext::RegisterFlags(cmdline::FlagSet& flags) {
  flags.Bool(&options_.isEmptyDir, "dir", 'd', false, "");
  flags.Bool(&options_.isRecursive, "recursive", 'r', false, "");
  flags.AddShorthand("recursive", 'R');
  flags.Bool(&isNullTerminatedLines_, "null", '0', false, "");
  flags.Bool(&options_.isVerbose, "verbose", 'v', false, "");
  flags.Bool(&options_.force, "force", 'f', false, "");
}

Error XoqeraseContext::Run(const cmdline::FlagSet& flags) {
  paths_ = flags.Operands();
  return RunPaths();
}

// Standard input is read before the operands are looked at, so "missing operand" needs both to be
// empty. A tail or an unusable path on the pipe also counts as input.
Error XoqeraseContext::RunPaths() {
  if (Error err = ctx_->ProcessCommonFlagsValues()) return err;
  ctx_->Watcher().StartWatchingMounts();
  bool any_read = false;
  Error err = ReadStandardInput(&any_read);
  if (!err && !any_read && paths_.empty()) {
    return NewError("missing operand\nTry 'xoqerase --help' for more information.");
  }
  // Stops at the first returned error. Paths that were refused or skipped come back as null and do
  // not end the loop.
  for (size_t i = 0; !err && i < paths_.size(); ++i) err = ProcessPath(paths_[i]);
  // No task is cut off by the end of the process, failed run or not.
  WaitForTasks();
  return err;
}

// Input that is not a named pipe is ignored without a message. Paths are handed on as they are
// read, so removals can start while the producer is still writing.
Error XoqeraseContext::ReadStandardInput(bool* any_read) {
  *any_read = false;
  Result<bool> pipe = IsNamedPipe(hooks_.stdin_fd);
  if (pipe.err) return pipe.err;
  if (!pipe.value) return nullptr;
  debuglog::Log("Reading from Pipe");
  PathReader reader(hooks_.stdin_fd, isNullTerminatedLines_ ? '\0' : '\n');
  std::string path;
  for (;;) {
    Result<PathReader::Item> item = reader.Next(&path);
    if (item.err) return item.err;
    if (item.value == PathReader::Item::kEnd) return nullptr;
    *any_read = true;
    if (item.value == PathReader::Item::kTail) {
      PrintError(fmt::format("xoqerase: no terminator after the last path on standard input: '{}'\n", path));
      // The cut-off path is not removed. Returning null rather than an error lets the command-line
      // operands still be processed.
      ctx_->SetReturnValue(1);
      return nullptr;
    }
    // No file has such a name; cut at the NUL, the path would name another.
    if (path.find('\0') != std::string::npos) {
      PrintError(fmt::format("xoqerase: cannot remove '{}': {}\n", path, ErrorText(kErrInvalidArgument)));
      ctx_->SetReturnValue(1);
      continue;
    }
    if (Error err = ProcessPath(path)) return err;
  }
}

Error XoqeraseContext::ProcessPath(const std::string& path) {
  debuglog::Logf("Processing  {}", path);
  PathHold hold;
  Result<FilePtr> root = Prepare(path, hold);
  if (root.err) return root.err;
  // A null root without an error means the operand was already reported or passed over, so the run
  // goes on with the next one.
  if (!root.value) return nullptr;
  Result<bool> keep_root = LastLevelSymlinkResolved(path, hold);
  if (keep_root.err) return Errorf("error getting symlink for a path {}: {}", path, ErrorText(keep_root.err));
  // The settings are frozen here, on the preparing thread, because the next operand changes the
  // context while this removal may still be running.
  RunAsync(root.value, keep_root.value, NewStaticPerformanceSettingsProvider(*ctx_), std::move(hold));
  return nullptr;
}

// Resolves and checks one operand. It returns the root entry, a null entry when this operand is
// finished with, or an error that ends the run. The hold is filled on the way and must live until
// the removal is over.
Result<FilePtr> XoqeraseContext::Prepare(const std::string& operand, PathHold& hold) {
  if (IsDotOrDotDot(operand)) {
    PrintError(fmt::format("xoqerase: refusing to remove '.' or '..' directory: skipping '{}'\n", operand));
    ctx_->SetReturnValue(1);
    return FilePtr();
  }
  OperandOptions opts;
  // The last component is left unresolved, so an operand that is a symbolic link names the link
  // and not its target.
  opts.mode = kRealpathAllButLast;
  opts.special = SpecialDirRule::kEveryNfsPath;
  opts.on_real_path = [this, &hold](const std::string& real) { holds_.Take(hold, real); };
  opts.wrap = [](OperandStep step, const std::string& op, const std::string&, const Error& err) -> Error {
    switch (step) {
      case OperandStep::kRealPath:
        return Errorf("cannot remove '{}': {}", op, Wrap(err));
      case OperandStep::kRoot:  // reported by the caller, which may go on
        return err;
      default:
        return WrapOperandStepError(step, op, err);
    }
  };
  Result<LoadedOperand> loaded = LoadOperand(*ctx_, *fsService_, operand, opts);
  // The watch ends with the path's count, not with this handle.
  if (loaded.value.watch.active()) {
    // Recorded before Detach, and before the error is looked at, so that a failed load hands its
    // watch over as well.
    holds_.AddWatch(loaded.value.real_path, loaded.value.watch.path());
    loaded.value.watch.Detach();
  }
  // A missing root and a special directory concern this operand alone; a failure in another step
  // is returned and stops the run.
  if (loaded.err) {
    switch (loaded.value.failed_step) {
      case OperandStep::kRoot:
        debuglog::Logf("error getting root file for a path {}: {}", operand, ErrorText(loaded.err));
        // -f passes over a path that is not there, and only that.
        if (options_.force && (Is(loaded.err, kErrNotFound) || Is(loaded.err, kErrNotDirectory))) return FilePtr();
        PrintError(fmt::format("xoqerase: cannot remove '{}': {}\n", operand, ErrorText(loaded.err)));
        ctx_->SetReturnValue(1);
        return FilePtr();
      case OperandStep::kSpecialDir:
        // Named as typed, like every other path of the preparation.
        PrintError(fmt::format("permission denied: target '{}' is {} special directory\n", operand,
                               ctx_->HasSpecialPath(*loaded.value.root) ? "a" : "in a"));
        ctx_->SetReturnValue(1);
        return FilePtr();
      default:
        return loaded.err;
    }
  }
  // Compares the cleaned real path and not the typed text, and only for a recursive removal.
  if (options_.isRecursive && CleanPath(loaded.value.real_path) == hooks_.protected_root) {
    PrintError("xoqerase: it is dangerous to operate recursively on '/'\n");
    ctx_->SetReturnValue(1);
    return FilePtr();
  }
  return loaded.value.root;
}

// Tells whether a recursive operand ending in "/" is a link to be kept. For "link/" the cleaned
// path is "link", whose last component stays unresolved, so the entry fetched is the link itself
// and the answer is true; "link" without the slash is false at once.
Result<bool> XoqeraseContext::LastLevelSymlinkResolved(const std::string& operand, PathHold& hold) {
  if (!options_.isRecursive || operand.empty() || operand.back() != '/') return false;
  const std::string path = CleanPath(operand);
  Result<std::string> real = GetRealPath(path, kRealpathAllButLast);
  if (real.err) return Errorf("cannot remove '{}': {}", path, Wrap(real.err));
  // The link's own path is held in addition to the one taken by Prepare, under the same hold.
  holds_.Take(hold, real.value);
  bool get_failed = false;
  // The link may lie on another file system than its target, so path information is loaded for the
  // link before its file system is chosen.
  if (Error err = LoadOperandPathInfo(*ctx_, real.value, &get_failed)) {
    return WrapOperandStepError(get_failed ? OperandStep::kGetPathInfo : OperandStep::kLoadPathInfo, path, err);
  }
  Result<FileSystemPtr> fs = fsService_->GetFileSystemByNfsPathInfo(ctx_->ProcessedNfsPathInfo());
  if (fs.err) return fs.err;
  Result<FilePtr> entry = fs.value->GetFile(real.value);
  if (entry.err) return Errorf("error getting root file for a path {}: {}", path, Wrap(entry.err));
  return entry.value->Type() == XOQType::kSymlink;
}

void XoqeraseContext::RunAsync(const FilePtr& root, bool keep_root,
                               std::shared_ptr<const PerformanceSettingsProvider> settings, PathHold hold) {
  // Taken on the preparing thread, so preparation itself pauses while kMaxRemovalTasks removals
  // are in flight.
  semC_->Acquire();
  auto task = std::make_shared<RemovalTask>(options_, *ctx_, ctx_->CurrentPrintPathInfo(), ctx_->CheckSpecialDirs());
  // Shared because std::function needs a copyable callable; it also lets the task drop the hold at
  // a set point.
  auto held = std::make_shared<PathHold>(std::move(hold));
  // Captures its own reference to the semaphore, so Release stays valid even if the context goes
  // away as soon as the unit is returned.
  auto run = [this, task, root, keep_root, settings, held, sem = semC_] {
    if (hooks_.task_started) hooks_.task_started();
    if (Error err = task->KickoffXoqerase(root, keep_root, *settings)) {
      PrintError(fmt::format("error running xoqerase: {}\n", ErrorText(err)));
      ctx_->SetReturnValue(1);
    }
    // Dropped before the slot is given back, so once WaitForTasks returns no finished task still
    // has a path held.
    held->Reset();
    if (hooks_.task_ended) hooks_.task_ended();
    sem->Release();  // the last touch of this context
  };
  // A local file is one unlink, cheaper than the hand-over to a thread and
  // back (two wake-ups): 100k piped file paths took 3.5 s through removal
  // threads and 2.5 s removed right here (xargs rm -f: 1.5 s). It still
  // holds its slot, so at most 10 operands are removed at once. An NFS
  // removal waits for a round trip, which its own thread overlaps with the
  // next operands.
  if (root->NfsServer() == nullptr && root->Type() != XOQType::kDirectory) {
    run();
    return;
  }
  // A walk waits for pooled batch tasks, so it runs on a thread of its own.
  workers_.Run(std::move(run));
}

void XoqeraseContext::WaitForTasks() {
  // All units can be taken only when no task has one, which means each has ended. They are then
  // returned, so the semaphore is usable again.
  semC_->Acquire(kMaxRemovalTasks);
  semC_->Release(kMaxRemovalTasks);
}

int DoMain(const std::vector<std::string>& args) {
  return DriveProgram(XoqeraseProgramInfo(), XoqeraseContext::New, args);
}

}  // namespace xoq::xoqerase

#include "cmd/xoqsize/xoqsize_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include "cmd/xoqsize/xoqsize_prescan.h"
#include "cmd/xoqsize/xoqsize_usage.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fsfactory/path_loader.h"
#include "pkgs/xoqcore/walk/walker.h"

namespace xoq::xoqsize {

namespace {

// The directory reads of the process, busy with enough of them to keep
// every core busy. Never destroyed: the readers of a walk that ended early
// (at its third blocking error) may still be finishing their reads.
DirReads& ProcessDirReads() {
  static DirReads* reads = new DirReads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return *reads;
}

}  // namespace

ProgramInfo XoqsizeProgramInfo() {
  ProgramInfo info;
  info.name = "xoqsize";
  info.usage = UsageText();
  info.run_failure = "Error running xoqsize: {}\n";
  return info;
}

Result<std::unique_ptr<Program>> XoqsizeContext::New() {
  return std::unique_ptr<Program>(new XoqsizeContext(NewCommandContext()));
}

XoqsizeContext::XoqsizeContext(std::shared_ptr<CommandContext> ctx)
    : ctx_(std::move(ctx)), fs_service_(NewFsService(kXoqsizeToolId, ctx_)) {
  fs_service_->SetFetchAttributesAndHandlers(true);
}

std::vector<std::string> XoqsizeContext::RewriteArgs(std::vector<std::string> args) {
  PreScan scan = CheckBlkArg(args);
  options_.last_unit = scan.last;
  if (scan.args.empty()) scan.args.push_back(".");
  return std::move(scan.args);
}

void XoqsizeContext::RegisterFlags(cmdline::FlagSet& flags) { RegisterSizeFlags(flags, &options_); }

Error XoqsizeContext::Run(const cmdline::FlagSet& flags) {
  std::vector<std::string> paths = flags.Operands();
  if (paths.empty()) paths.push_back(".");
  if (Error err = ctx_->ProcessCommonFlagsValues()) return err;
  ctx_->Watcher().StartWatchingMounts();
  std::string warning;
  if (Error err = CheckFlag(options_, &warning)) return Errorf("error checking flags: {}", Wrap(err));
  if (!warning.empty()) PrintError(warning);
  for (const std::string& operand : paths) {
    if (Error err = ProcessOperand(operand)) return err;
  }
  return nullptr;
}

Error XoqsizeContext::ProcessOperand(const std::string& operand) {
  OperandOptions opts;
  opts.mode = kRealpathAllButLast;
  opts.special = SpecialDirRule::kExportRoot;
  opts.wrap = [](OperandStep step, const std::string& op, const std::string&, const Error& err) {
    return WrapOperandStepError(step, op, err);
  };
  Result<LoadedOperand> loaded = LoadOperand(*ctx_, *fs_service_, operand, opts);
  if (loaded.err) {
    // The run ends here; the watcher keeps what it watches until the exit.
    loaded.value.watch.Detach();
    return loaded.err;
  }
  Result<std::shared_ptr<SizeFile>> root = SizeFile::NewRoot(loaded.value.root, &ProcessDirReads());
  if (root.err) {
    loaded.value.watch.Detach();
    return root.err;
  }
  SizeFile& rec = *root.value;
  if (rec.Type() != XOQType::kDirectory) {
    // Reported without a walk, which leaves the watch in place.
    loaded.value.watch.Detach();
    PrintResult(rec);
    return nullptr;
  }
  Error walk_err = WalkRoot(rec);
  if (options_.if_summarize) PrintResult(rec);
  loaded.value.watch.End();
  if (walk_err) {
    PrintError(fmt::format("error, {}\n", ErrorText(walk_err)));
    ctx_->SetReturnValue(1);
  }
  return nullptr;
}

Error XoqsizeContext::WalkRoot(SizeFile& root) {
  // With -s and -S an operand's line is the operand directory and its
  // direct non-directory entries: its own directory is read, nothing below.
  const bool own_entries_only = options_.if_summarize && options_.if_separate_dirs;
  CommandContext* ctx = ctx_.get();
  DescendPredicate descend = [ctx, own_entries_only](const FilePtr& dir) {
    // The batch callback, which read the attributes, has returned by now.
    if (own_entries_only || !static_cast<const SizeFile&>(*dir).has_attributes()) return false;
    return !(ctx->CheckSpecialDirs() && ctx->HasSpecialPath(*dir));
  };
  auto builder = NewWalkerBuilder(
      *ctx_, std::move(descend), [this](const FileBatch& batch) { ProcessBatch(batch); },
      [this](const FilePtr& dir) { CompleteDirectory(dir); }, kWalkerStrategyQueue);
  builder->SetProcessBatchErrorHandler([this](const std::vector<Error>& errors) { ProcessBatchError(errors); });
  builder->SetCompleteDirErrorHandler(
      [this](const Error& err, const std::string& path) { return HandleDirError(err, path); });
  return builder->Walk(root.shared_from_this());
}

void XoqsizeContext::ProcessBatch(const FileBatch& batch) {
  // Every entry below a record is a record (the records' directory reads
  // wrap them all), and a batch never spans two directories.
  FilePtr dir = batch.front()->Parent();
  uint64_t size = 0;
  uint64_t used = 0;
  std::string lines;
  std::vector<Error> errors;
  for (const FilePtr& f : batch) {
    auto& rec = static_cast<SizeFile&>(*f);
    // Unless its reading task read them. An entry whose attributes cannot
    // be read is left out: not counted, not printed, not descended into.
    if (Error err = rec.ReadAttributes()) {
      errors.push_back(std::move(err));
      continue;
    }
    if (rec.Type() == XOQType::kDirectory) continue;  // counted at its own completion
    size += rec.size();
    used += rec.used();
    if (options_.if_all) AppendResult(rec, &lines);
  }
  static_cast<SizeFile&>(*dir).Add(size, used);
  if (!errors.empty()) ProcessBatchError(errors);
  if (!lines.empty()) Stdout().Write(lines);
}

void XoqsizeContext::CompleteDirectory(const FilePtr& dir) {
  if (ctx_->CheckSpecialDirs() && ctx_->HasSpecialPath(*dir)) return;
  const auto& rec = static_cast<const SizeFile&>(*dir);
  // The walker completes a directory after all its batches and descended
  // subdirectories, so its totals are final here.
  if (!options_.if_separate_dirs) {
    if (SizeFile* parent = rec.parent_record()) parent->Add(rec.size(), rec.used());
  }
  if (!options_.if_summarize) PrintResult(rec);
}

void XoqsizeContext::ProcessBatchError(const std::vector<Error>& errors) {
  std::string lines;
  for (const Error& err : errors) fmt::format_to(std::back_inserter(lines), "Unable to process a file: {}\n", ErrorText(err));
  Stdout().Write(lines);
  ctx_->SetReturnValue(1);
}

bool XoqsizeContext::HandleDirError(const Error& err, const std::string& path) {
  if (!Is(err, kErrPermissionDenied)) return true;
  PrintError(fmt::format("xoqsize: cannot read directory '{}': Permission denied\n",
                         ctx_->GetPathToPrintForProcessedPath(path)));
  ctx_->SetReturnValue(1);
  return false;
}

void XoqsizeContext::AppendResult(const SizeFile& rec, std::string* out) const {
  if (options_.max_depth != -1 && rec.depth() > static_cast<uint64_t>(options_.max_depth)) return;
  const uint64_t value = options_.if_apparent_size ? rec.size() : rec.used();
  fmt::format_to(std::back_inserter(*out), "{}\t{}{}",
                 FileSize(value, options_.block.human_opt, options_.block.size, options_.block.suffix),
                 ctx_->GetPathToPrintForProcessedPath(rec.Path()), options_.separator);
}

void XoqsizeContext::PrintResult(const SizeFile& rec) const {
  std::string line;
  AppendResult(rec, &line);
  if (!line.empty()) Stdout().Write(line);
}

int DoMain(const std::vector<std::string>& args) {
  return DriveProgram(XoqsizeProgramInfo(), XoqsizeContext::New, args);
}

}  // namespace xoq::xoqsize

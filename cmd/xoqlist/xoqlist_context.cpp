/*
 * Turns the command line into settings, an output service and a file-system service, then lists
 * the operands in turn. Run settles the options first, because the output service, the name filter
 * and the path resolution mode derive from them and the operand loop relies on all three. A
 * directory operand is walked, with the walker's callbacks feeding the output service; another
 * operand goes to that service as a single entry. Failures met along the way are recorded as an
 * exit code in the command context, so the listing can go on.
 */
#include "cmd/xoqlist/xoqlist_context.h"

#include <fmt/format.h>

#include <cerrno>

#include "cmd/xoqlist/xoqlist_usage.h"
#include "pkgs/xoqcore/common/match.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/display/file_utilities.h"
#include "pkgs/xoqcore/display/lookup_utilities.h"
#include "pkgs/xoqcore/fsfactory/path_loader.h"
#include "pkgs/xoqcore/walk/walker.h"
#include "pkgs/xoqlist/output/service_factory.h"

namespace xoq::xoqlist {

namespace {

// Permission bits as in one octal digit of a mode: read is 4, search is 1, and listing a directory
// with its entries' attributes takes both, 4 + 1 = 5.
constexpr uint32_t kPermRead = 4;
constexpr uint32_t kPermReadSearch = 5;

// The permission condition of a failed directory read, whichever backend
// met it.
bool IsPermissionFailure(const Error& err) {
  // A refusal may arrive as an errno or as one of two named errors, so both forms are tested.
  int e = DeepErrno(err);
  return e == EACCES || e == EPERM || Is(err, kErrPermissionDenied) || Is(err, kErrCannotOpenPermissionDenied);
}

// The cause of an operating-system path error, else the error's text.
std::string CauseText(const Error& err) {
  // The callers' messages already name the directory, so a path error is cut down to its errno
  // text to keep the path from appearing twice.
  if (auto* os = dynamic_cast<const OsError*>(err.get()); os != nullptr && os->kind() == OsError::Kind::kPath) {
    return ErrnoText(os->errnum());
  }
  return ErrorText(err);
}

}  // namespace

int GetReturnValueByError(const Error& err) { return Is(err, kErrNotFound) ? 2 : 1; }

ProgramInfo XoqlistProgramInfo() {
  ProgramInfo info;
  info.name = "xoqlist";
  info.usage = UsageText();
  info.run_failure = "error running xoqlist: {}\n";
  info.write_failure_code = 2;
  return info;
}

Result<std::unique_ptr<Program>> XoqlistContext::New() {
  Result<std::shared_ptr<ProcessOwner>> owner = NewPermissionChecker();
  if (owner.err) return owner.err;
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<Program>(new XoqlistContext(std::move(owner.value), NewCommandContext()));
}

XoqlistContext::XoqlistContext(std::shared_ptr<ProcessOwner> owner, std::shared_ptr<CommandContext> ctx)
    : ctx_(std::move(ctx)), process_owner_(std::move(owner)) {
  // The parameter ctx has been moved from by now, so the member must be passed.
  fs_service_ = NewFsService(kXoqlistToolId, ctx_);
}

void XoqlistContext::RegisterFlags(cmdline::FlagSet& flags_) {
  flags_.Bool(&is_recursive_, "recursive", 'R', false, "output directory and its content recursively");
  flags_.Bool(&is_long_fmt_, "l", 'l', false, "output in long format");
  flags_.Bool(&should_include_dot_, "all", 'a', false, "do not ignore entries starting with .");
  flags_.Bool(&almost_all_, "almost-all", 'A', false, "do not include . and ..");
  flags_.Bool(&is_human_readable_, "human-readable", 'h', false, "with -l, print sizes in human readable format");
  flags_.String(&separator_, "zero", 0, "\n", "lines terminated by a null character");
  // A bare --zero means one NUL byte, while --zero=; makes ";" the separator. The length is given
  // explicitly because a "\0" literal would convert to an empty string.
  flags_.SetNoValue("zero", std::string(1, '\0'));
  flags_.Bool(&is_numeric_uid_gid_, "numeric-uid-gid", 'n', false, "list numeric user and group IDs");
  flags_.Bool(&is_json_fmt_, "jsonlines", 0, false, "output in json format");
  flags_.Bool(&is_porcelain_, "porcelain", 0, false,
              "output in ls-incompatible faster mode; unsorted by default, cannot be used with -U");
  flags_.Uint64(&block_size_, "block-size", 0, 1024,
                "scale sizes by SIZE when printing them; e.g., '--block-size=M'; see SIZE format below");
  flags_.Bool(&do_not_sort_, "U", 'U', false, "do not sort; list entries in directory order");
  flags_.StringArray(&ignore_patterns_, "ignore", 'I', {}, "do not list implied entries matching shell PATTERN");
  flags_.Bool(&one_per_line_, "1", '1', false, "list one file per line");
}

// -l wins over --jsonlines, and -n lifts just the short format to the long one: -n alone gives
// long, -n --jsonlines stays JSON lines.
output::Format XoqlistContext::GetOutputFormat() const {
  output::Format f = output::Format::kShort;
  if (is_long_fmt_) {
    f = output::Format::kLong;
  } else if (is_json_fmt_) {
    f = output::Format::kJsonlines;
  }
  if (is_numeric_uid_gid_ && f == output::Format::kShort) f = output::Format::kLong;
  return f;
}

Result<std::shared_ptr<output::Service>> XoqlistContext::CreateOutputService() {
  output::Settings s;
  s.Filter = filter_;
  s.IgnorePatterns = ignore_patterns_;
  s.Separator = separator_;
  // The callback holds a plain pointer, so the service must not be used after ctx_ is gone. As a
  // member declared later, output_service_ is released first.
  CommandContext* ctx = ctx_.get();
  s.PathPreprocessingCallback = [ctx](const std::string& p) { return ctx->GetPathToPrintForProcessedPath(p); };
  s.IncludeDot = should_include_dot_;
  s.AlmostAll = almost_all_;
  s.HumanReadable = is_human_readable_;
  s.NumericUidGid = is_numeric_uid_gid_;
  // A lone operand without -R needs no header, but two operands do, so paths_ must be filled
  // before this runs.
  s.PrintDirPath = is_recursive_ || paths_.size() > 1;
  s.PrintElementFullPath = is_porcelain_;
  s.PrintTotalSize = !is_porcelain_;
  s.BlockSize = block_size_;
  s.ReadLinks = !is_porcelain_;
  s.DoNotSort = do_not_sort_ || is_porcelain_;
  s.AdaptiveColumnsWidth = !is_porcelain_;
  // -U by itself streams, but -U with -R does not, since blocks of several directories must stay
  // whole. Porcelain output has no headers or totals and streams even under -R.
  const bool streaming = is_porcelain_ || (do_not_sort_ && !is_recursive_);
  auto factory = output::NewServiceFactory(GetLookupUtilities(), GetFileUtilities(), std::move(s));
  return factory->Create(GetOutputFormat(), streaming);
}

Error XoqlistContext::Run(const cmdline::FlagSet& flags) {
  paths_ = flags.Operands();
  if (paths_.empty()) paths_.push_back(".");
  // -A must let hidden names through the filter too; almost_all_ then tells the output service to
  // leave out "." and "..".
  if (almost_all_) should_include_dot_ = true;
  if (is_recursive_ && is_porcelain_) {
    should_include_dot_ = true;
    almost_all_ = true;
  }
  // The same filter decides what is listed and what -R enters, so a hidden directory left out of
  // the listing is not walked either.
  filter_ = should_include_dot_ ? output::NameFilter::All() : output::NameFilter::NoLeadingDot();
  if (Error err = ctx_->ProcessCommonFlagsValues()) return err;
  // The total line divides by the block size.
  if (block_size_ == 0) return NewError("invalid value for flag block-size: must be at least 1");
  ctx_->Watcher().StartWatchingMounts();
  Result<std::shared_ptr<output::Service>> service = CreateOutputService();
  if (service.err) return Errorf("error building output service {}", Wrap(service.err));
  output_service_ = std::move(service.value);
  if (is_porcelain_ && do_not_sort_) {
    return Errorf("{}: --porcelain in combination with -U", Wrap(kErrMutuallyExclusiveFlags));
  }
  // With -l or --jsonlines the last path component stays unresolved, so a link is shown as itself.
  // -n alone also prints the long format but is not tested here, so its link operands are
  // followed.
  realpath_mode_ = (is_long_fmt_ || is_json_fmt_) ? kRealpathAllButLast : kRealpathAll;
  for (const std::string& operand : paths_) {
    if (Error err = ProcessPath(operand)) {
      PrintError(fmt::format("xoqlist: {}\n", ErrorText(err)));
      ctx_->SetReturnValue(GetReturnValueByError(err));
    }
  }
  // A file operand returns from ProcessPath without looking at the service's error code, so it is
  // collected here. The run itself still returns null, and the failure travels through the exit
  // code.
  if (int code = output_service_->GetErrorCode(); code != 0) ctx_->SetReturnValue(code);
  return nullptr;
}

Error XoqlistContext::ProcessPath(const std::string& operand) {
  OperandOptions opts;
  opts.mode = realpath_mode_;
  opts.special = SpecialDirRule::kExportRoot;
  opts.wrap = [](OperandStep step, const std::string& op, const std::string& real, const Error& err) -> Error {
    switch (step) {
      case OperandStep::kRealPath:
        // Names the operand as typed, since resolving it is what failed.
        return Errorf("cannot access '{}': {}", op, Wrap(err));
      case OperandStep::kPrintPath:
        return WrapOperandStepError(step, op, err);
      default:
        // The lister names the real path in the other steps' messages.
        return WrapOperandStepError(step, real, err);
    }
  };
  // A plain short listing of one level needs names only: READDIR over NFS.
  fs_service_->SetFetchAttributesAndHandlers(is_recursive_ || GetOutputFormat() != output::Format::kShort);
  // The watch, if any, ends with this operand.
  Result<LoadedOperand> loaded = LoadOperand(*ctx_, *fs_service_, operand, opts);
  if (loaded.err) return loaded.err;
  const FilePtr& root = loaded.value.root;

  if (root->Type() == XOQType::kDirectory) {
    // The error is held back until the output has drained, so that returning early cannot leave
    // this operand's block unfinished.
    Error walk_err = WalkRoot(root);
    // Every block of this operand is out before anything of the next one.
    output_service_->WaitForOutput();
    if (walk_err) return Errorf("error walking the root: {}", walk_err);
    if (int code = output_service_->GetErrorCode(); code != 0) ctx_->SetReturnValue(code);
    return nullptr;
  }
  // An operand that is not a directory is a batch of one with no parent, and completing a null
  // directory ends its group.
  output_service_->ProcessDirElements(FileBatch{root}, nullptr);
  output_service_->CompleteDirProcessing(nullptr);
  output_service_->WaitForOutput();
  return nullptr;
}

void XoqlistContext::RecordDirFailure(const Error& err) { ctx_->SetReturnValue(IsPermissionFailure(err) ? 2 : 1); }

Error XoqlistContext::WalkRoot(const FilePtr& root) {
  output::Service* out = output_service_.get();
  // Without -R no directory is entered, so the same walk lists a single level.
  DescendPredicate descend = [](const FilePtr&) { return false; };
  if (is_recursive_) descend = [this](const FilePtr& dir) { return ShouldDescendRecursive(dir); };
  auto builder = NewWalkerBuilder(
      *ctx_, std::move(descend),
      [out](const FileBatch& batch) { out->ProcessDirElements(batch, batch.front()->Parent()); },
      [out](const FilePtr& dir) { out->CompleteDirProcessing(dir); }, kWalkerStrategyQueue);
  // Parents do not wait for their subdirectories, so blocks may come out in completion order.
  builder->SetWaitForSubdirectoryCompletion(false);
  builder->SetCompleteDirErrorHandler([this, out](const Error& err, const std::string& path) {
    out->ProcessDirErrorMessage(path, err);
    // A directory that could not be listed is a failure of the run, even
    // though its message goes with its block rather than the walker's.
    RecordDirFailure(err);
    return false;
  });
  return builder->Walk(root);
}

bool XoqlistContext::ShouldDescendRecursive(const FilePtr& dir) {
  if (ctx_->CheckSpecialDirs() && ctx_->HasSpecialPath(*dir)) return false;
  const std::string& name = dir->Name();
  // These refusals print nothing and leave the exit code alone: the directory was excluded by
  // choice, not by failure.
  if (!filter_.Matches(name)) return false;
  for (const std::string& pattern : ignore_patterns_) {
    if (Match(pattern, name, 0)) return false;
  }
  FilePtr parent = dir->Parent();
  // An entry without a parent gets an empty path here. Messages filed under the parent's path
  // belong to the parent's block.
  const std::string parent_path = parent ? parent->Path() : std::string();
  Result<bool> may = process_owner_->HasPermissions(dir, kPermReadSearch);
  if (may.err) {
    output_service_->ProcessDirErrorMessage(
        parent_path, NewError(fmt::format("xoqlist: cannot open directory {}: {}",
                                          ctx_->GetPathToPrintForProcessedPath(dir->Path()), CauseText(may.err))));
    ctx_->SetReturnValue(1);
    return false;
  }
  if (may.value) return true;
  const std::string printed = ctx_->GetPathToPrintForProcessedPath(dir->Path());
  // Separates the two refusals. Mode 0300 fails the read test, so its message goes with the
  // parent's block; mode 0400 passes it but lacks search, so the directory gets a block of its
  // own. A failed check counts as not readable.
  Result<bool> readable = process_owner_->HasPermissions(dir, kPermRead);
  if (readable.err || !readable.value) {
    output_service_->ProcessDirErrorMessage(
        parent_path, NewError(fmt::format("xoqlist: cannot open directory '{}': permission denied", printed)));
  } else {
    output_service_->ProcessDirErrorMessage(
        dir->Path(), NewError(fmt::format("xoqlist: reading directory '{}': permission denied", printed)));
    // The walker will not enter this directory, so its block has to be completed here.
    output_service_->CompleteDirProcessing(dir);
  }
  ctx_->SetReturnValue(2);
  return false;
}

int DoMain(const std::vector<std::string>& args) {
  // The driver receives the factory rather than a finished object, so a failure to build the
  // context is left to it as well.
  return DriveProgram(XoqlistProgramInfo(), XoqlistContext::New, args);
}

}  // namespace xoq::xoqlist

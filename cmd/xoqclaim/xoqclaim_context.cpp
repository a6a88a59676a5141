/*
 * Changes the owner and group of each operand and, with -R, of the tree below it. Run checks the
 * common options, then RunCommand parses the arguments into the builders that ApplyOwner later
 * reads, so parsing has to come first. Each operand passes through ProcessPath to ProcessRoot,
 * which changes the root itself and leaves the rest to the walk; both ways end in ApplyOwner. A
 * returned error ends the run, while the failure of a single entry is printed and recorded as
 * return value 1, and work goes on.
 */
#include "cmd/xoqclaim/xoqclaim_context.h"

#include <fmt/format.h>

#include "cmd/xoqclaim/xoqclaim_usage.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fsfactory/path_loader.h"
#include "pkgs/xoqcore/paths/real_path.h"
#include "pkgs/xoqcore/walk/walker.h"

namespace xoq::xoqclaim {

ProgramInfo XoqclaimProgramInfo() {
  ProgramInfo info;
  info.name = "xoqclaim";
  info.usage = UsageText();
  // The placeholder takes the text of the error that ended the run, as in "xoqclaim: missing
  // operand".
  info.run_failure = "xoqclaim: {}\n";
  info.parse_error_to_stderr = true;
  return info;
}

Result<std::unique_ptr<Program>> XoqclaimContext::New() {
  return std::unique_ptr<Program>(new XoqclaimContext(NewCommandContext()));
}

XoqclaimContext::XoqclaimContext(std::shared_ptr<CommandContext> ctx, IdLookups lookups)
    : ctx_(std::move(ctx)), id_lookups_(std::move(lookups)), lookup_utilities_(GetLookupUtilities()) {
  // The parameter ctx is empty after the move above, so this has to use the member.
  fs_service_ = NewFsService(kXoqclaimToolId, ctx_);
}

// The flag set keeps pointers to these members, so this object must stay in place while the flags
// are parsed.
void XoqclaimContext::RegisterFlags(cmdline::FlagSet& flags) {
  flags.String(&from_arg_, "from", 0, "", "change only files owned by CUR_USR/CUR_GRP");
  flags.Bool(&is_changes_, "changes", 'c', false, "like verbose but only outputs if file was changed");
  flags.Bool(&is_verbose_, "verbose", 'v', false, "verbose output, showing diagnostic for every file");
  flags.Bool(&is_recursive_, "recursive", 'R', false, "change files and directories recursively");
  flags.Bool(&is_no_dereference_, "no-dereference", 'h', false,
             "affect symbolic links instead of any referenced file");
}

Error XoqclaimContext::Run(const cmdline::FlagSet& flags) {
  if (Error err = ctx_->ProcessCommonFlagsValues()) return err;
  return RunCommand(flags.Operands());
}

Error XoqclaimContext::ParseArgs(const std::vector<std::string>& args) {
  // The first argument is the ownership and the rest are paths, so "daemon" alone is already a
  // missing operand.
  if (args.size() < 2) return NewError("missing operand\nTry 'xoqclaim --help' for more information.");
  Result<AttributesBuilder> chown = GetAttributesBuilder(args[0], id_lookups_);
  if (chown.err) return chown.err;
  chown_builder_ = std::move(chown.value);
  // An empty --from counts as not given: from_builder_ stays unset and no entry is filtered out.
  if (!from_arg_.empty()) {
    Result<AttributesBuilder> from = GetAttributesBuilder(from_arg_, id_lookups_);
    if (from.err) return from.err;
    from_builder_ = std::move(from.value);
  }
  // Kept as typed, because reports print it and ResolveToPrettyString looks for a ":" in it.
  mod_arg_ = args[0];
  paths_.assign(args.begin() + 1, args.end());
  return nullptr;
}

Error XoqclaimContext::RunCommand(const std::vector<std::string>& args) {
  if (Error err = ParseArgs(args)) return err;
  ctx_->Watcher().StartWatchingMounts();
  for (const std::string& operand : paths_) {
    // Earlier operands keep their change: with "f missing d", f is changed and d is never reached.
    if (Error err = ProcessPath(operand)) return err;
  }
  return nullptr;
}

Error XoqclaimContext::ProcessPath(const std::string& operand) {
  OperandOptions opts;
  // -R and -h act on a link operand itself; otherwise on what it points to.
  opts.mode = (is_recursive_ || is_no_dereference_) ? kRealpathAllButLast : kRealpathAll;
  opts.special = SpecialDirRule::kRefuseInside;
  opts.wrap = [](OperandStep step, const std::string& op, const std::string&, const Error& err) {
    return WrapOperandStepError(step, op, err);
  };
  // The value is used even when err is set: the watch and failed_step are both taken from it
  // below.
  Result<LoadedOperand> loaded = LoadOperand(*ctx_, *fs_service_, operand, opts);
  // Watches of NFS operands stay until the process ends.
  loaded.value.watch.Detach();
  // A root inside a special directory skips the operand instead of ending
  // the run.
  if (loaded.err && loaded.value.failed_step == OperandStep::kSpecialDir) {
    PrintError(fmt::format("permission denied: target '{}' is in a special directory\n", operand));
    // The operand was not changed: the run has failed, though it goes on.
    ctx_->SetReturnValue(1);
    return nullptr;
  }
  if (loaded.err) return loaded.err;
  return ProcessRoot(loaded.value.root);
}

Error XoqclaimContext::ProcessRoot(const FilePtr& root) {
  // No return on failure: with -R the entries below a root that could not be changed are still
  // tried.
  if (Error err = ApplyOwner(root)) {
    PrintError(fmt::format("xoqclaim: {}\n", ErrorText(err)));
    ctx_->SetReturnValue(1);
  }
  if (!is_recursive_) return nullptr;
  Result<AttributesPtr> attrs = root->Attributes();
  if (attrs.err) return attrs.err;
  if (attrs.value->Type() != XOQType::kDirectory) return nullptr;
  return WalkRoot(root);
}

// The root is not handed to the batches again; ProcessRoot has already dealt with it. The filter
// only keeps the walk from descending into special directories, so ApplyOwner makes its own check
// for the entry itself.
Error XoqclaimContext::WalkRoot(const FilePtr& root) {
  CommandContext* ctx = ctx_.get();
  auto builder = NewWalkerBuilder(
      *ctx_, [ctx](const FilePtr& dir) { return !ctx->IsSpecialDir(*dir); },
      [this](const FileBatch& batch) { ApplyOwnerBatch(batch); },
      // With a completion callback the walk returns the last directory it
      // could not read, which fails the run.
      [](const FilePtr&) {}, kWalkerStrategyQueue);
  return builder->Walk(root);
}

void XoqclaimContext::ApplyOwnerBatch(const FileBatch& batch) {
  for (const FilePtr& entry : batch) {
    if (Error err = ApplyOwner(entry)) {
      PrintError(fmt::format("xoqclaim: {}\n", ErrorText(err)));
      // The callback returns nothing and the walk can still succeed, so this is what makes the run
      // fail.
      ctx_->SetReturnValue(1);
    }
  }
}

std::string XoqclaimContext::Printed(const File& entry) const {
  return ctx_->GetPathToPrintForProcessedPath(entry.Path());
}

Error XoqclaimContext::ApplyOwner(const FilePtr& entry) {
  // A special directory counts as success and gets no report, even under -v.
  if (ctx_->IsSpecialDir(*entry)) return nullptr;
  const bool reports = is_verbose_ || is_changes_;
  // The current ownership is read only where something depends on it.
  AttributesPtr current;
  if (reports || from_builder_) {
    Result<AttributesPtr> attrs = entry->Attributes();
    // Returning here leaves the entry unchanged when its ownership cannot be read.
    if (attrs.err) {
      return Errorf("error getting attributes for path {}: {}", Printed(*entry), ErrorText(attrs.err));
    }
    current = std::move(attrs.value);
  }
  // Only something for the references to bind to: the comparisons below need --from or a report,
  // and in both cases the attributes were read.
  static const std::string kNone;
  const std::string& cur_uid = current ? current->UID() : kNone;
  const std::string& cur_gid = current ? current->GID() : kNone;

  // False for an argument such as ":", which changes nothing but is still reported under -v.
  const bool wanted = chown_builder_.HasUID() || chown_builder_.HasGID();
  // Exact texts: --from=007 does not match an owner 7.
  const bool matches = !from_builder_ || ((!from_builder_->HasUID() || from_builder_->UID() == cur_uid) &&
                                          (!from_builder_->HasGID() || from_builder_->GID() == cur_gid));
  bool made = false;
  if (wanted && matches) {
    if (Error err = entry->ChangeAttr(chown_builder_)) {
      return Errorf("changing ownership of '{}': {}", Printed(*entry), Wrap(err));
    }
    made = true;
  }
  if (!reports) return nullptr;
  // Compares with the ownership read before the change. On a file owned by 1:3000, "+2:bin" counts
  // as changed, while "+1:" makes the call but is reported as retained.
  const bool changed = made && ((chown_builder_.HasUID() && chown_builder_.UID() != cur_uid) ||
                                (chown_builder_.HasGID() && chown_builder_.GID() != cur_gid));
  if (changed) {
    Stdout().Write(fmt::format("changed ownership of '{}' from {} to {}\n", Printed(*entry),
                               ResolveToPrettyString(cur_uid, cur_gid), mod_arg_));
  } else if (!is_changes_) {
    // Reached under -v without -c, also for entries that --from left out.
    Stdout().Write(fmt::format("ownership of '{}' retained as {}\n", Printed(*entry),
                               ResolveToPrettyString(cur_uid, cur_gid)));
  }
  return nullptr;
}

std::string XoqclaimContext::ResolveToPrettyString(const std::string& uid, const std::string& gid) {
  Result<std::string> owner = lookup_utilities_->LookupUid(uid);
  std::string name = owner.err ? uid : owner.value;
  // With "bin" an entry owned by 1:3000 reads "daemon"; with "daemon:" it reads "daemon:3000". An
  // id without a name is shown as its number.
  if (mod_arg_.find(':') == std::string::npos) return name;
  Result<std::string> group = lookup_utilities_->LookupGid(gid);
  return fmt::format("{}:{}", name, group.err ? gid : group.value);
}

int DoMain(const std::vector<std::string>& args) {
  return DriveProgram(XoqclaimProgramInfo(), XoqclaimContext::New, args);
}

}  // namespace xoq::xoqclaim

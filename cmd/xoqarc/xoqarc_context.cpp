/*
 * Drives one archiver run from option registration to exit status. Registration binds options to
 * fields here and in the shared XoqarcBase, which the chosen operation also receives, so parsed
 * values reach it without copying them across. RewriteArgsWithFlags has to come before Run,
 * because it stores the words that Run scans for ownership and permissions. Run then calls run,
 * which prepares the base, picks an operation and executes it. Failures end up as a return value
 * recorded on the base, not as an error returned from Run.
 */
#include "cmd/xoqarc/xoqarc_context.h"

#include <fmt/format.h>

#include <map>

#include "cmd/xoqarc/traditional_args.h"
#include "cmd/xoqarc/xoqarc_usage.h"
#include "pkgs/xoqarc/extract/extract.h"
#include "pkgs/xoqarc/operations/create.h"
#include "pkgs/xoqarc/operations/list.h"
#include "pkgs/xoqarc/tar_errors.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"

namespace xoq::xoqarc {

ProgramInfo XoqarcProgramInfo() {
  ProgramInfo info;
  info.name = "xoqarc";
  info.usage = UsageText();
  info.own_usage_only = true;
  info.run_failure = "xoqarc: {}\n";
  info.parse_failure = "xoqarc: {0}\n{1}";
  info.rewrite_failure = "xoqarc: {0}\n{1}";
  info.rewrite_failure_code = 2;
  info.write_failure_code = 2;
  return info;
}

// The order of operationFlags_ matters: RegisterFlagsAfterCommon registers extract's options
// before create's by walking it.
xoqarcContext::xoqarcContext(std::string program)
    : program_(std::move(program)),
      base_(std::make_shared<XoqarcBase>()),
      operationFlags_{GetExtractFlags(), GetCreateFlags()} {}

// The flag set is given the addresses of these fields, so this object and its base must stay in
// place while options are parsed.
void xoqarcContext::RegisterFlags(cmdline::FlagSet& f) {
  XoqarcBase& b = *base_;
  f.Bool(&create_, "create", 'c', false, "create a new archive");
  f.Bool(&list_, "list", 't', false, "list the contents of an archive");
  f.Bool(&extract_, "extract", 'x', false, "extract files from an archive");
  f.Bool(&b.Compress, "gzip", 'z', false, "filter the archive through gzip");
  f.Bool(&b.Verbose, "verbose", 'v', false, "verbosely list files processed");
  f.Bool(&b.Numeric, "numeric-owner", 0, false, "always use numbers for user/group names");
  f.String(&b.ArchivePath, "file", 'f', "", "use archive file ARCHIVE");
  f.String(&dstDir_, "directory", 'C', "", "change to directory DIR");
  f.StringArray(&b.ExcludePatterns, "exclude", 0, {}, "exclude files, given as a PATTERN");
  f.String(&b.ExcludeFrom, "exclude-from", 'X', "", "exclude patterns listed in FILE");
  f.Bool(&sameOwnerOpt_, "same-owner", 0, false, "try extracting files with the same ownership as exists in the archive");
  f.Bool(&noSameOwnerOpt_, "no-same-owner", 0, false, "extract files as yourself");
  f.Bool(&samePermissionsOpt_, "same-permissions", 'p', false, "extract information about file permissions");
  f.Bool(&preservePermissionsOpt_, "preserve-permissions", 0, false, "the same as --same-permissions");
  f.Bool(&noSamePermissionsOpt_, "no-same-permissions", 0, false,
         "apply the user's umask when extracting permissions from the archive");
  for (std::size_t i = 0; i < std::size(kTuningOptions); ++i) {
    const TuningOption& o = kTuningOptions[i];
    // The index ties each table row to its field: kTuningOptions and TuningField must keep the
    // same order, or an option would set another one's value.
    f.Int64(b.TuningField(i), o.name, 0, o.def, "");
  }
  f.Bool(&b.DisableAttributesCachingOnCreate, kFlagDisableAttributesCachingOnCreate, 0, false, "");
}

void xoqarcContext::RegisterFlagsAfterCommon(cmdline::FlagSet& f) {
  for (const std::shared_ptr<OperationFlags>& of : operationFlags_) of->SetupFlags(f);
}

Result<std::vector<std::string>> xoqarcContext::RewriteArgsWithFlags(const cmdline::FlagSet& flags,
                                                                     std::vector<std::string> args) {
  // The letters in the order of their long names, as the rule names them.
  std::map<std::string, char> by_name;
  // Switches are left out because they take no value. The map sorts by long name, so of the
  // options registered above, directory, exclude-from and file yield "CXf".
  flags.VisitAll([&](const cmdline::Flag& fl) {
    if (fl.shorthand != 0 && !fl.is_switch) by_name[fl.name] = fl.shorthand;
  });
  std::string letters;
  for (const auto& [name, letter] : by_name) letters.push_back(letter);
  // The rewrite treats word 0 as the program and starts at word 1, so the name is put in front
  // here and dropped again from the returned words. rawArgs_ keeps it.
  std::vector<std::string> with_program{program_};
  with_program.insert(with_program.end(), args.begin(), args.end());
  Result<std::vector<std::string>> fixed = fixTraditionalUsageOptions(with_program, letters);
  if (fixed.err) return fixed.err;
  rawArgs_ = fixed.value;
  return std::vector<std::string>(fixed.value.begin() + 1, fixed.value.end());
}

Error xoqarcContext::Run(const cmdline::FlagSet& flags) {
  paths_ = flags.Operands();
  // When the user cannot be looked up, neither switch starts on.
  const bool is_root = CurrentUserIsRoot().value_or(false);
  // The scans see the rewritten words, so a traditional "xpf" has already become "-x -p -f" and
  // its "-p" turns permissions on. The results must be set before run, since ChooseOperation
  // passes them to Extract.
  sameOwner_ = GetSameOwnerFlag(rawArgs_, is_root);
  samePermissions_ = GetSamePermissionsFlag(rawArgs_, is_root);
  if (Error err = run()) {
    PrintError(fmt::format("xoqarc: {}\n", ErrorText(err)));
    // The failure is printed and recorded here, so Run can return null without losing the exit
    // status.
    base_->SetReturnValueFromError(err);
  }
  return nullptr;
}

Result<std::unique_ptr<Operation>> xoqarcContext::ChooseOperation() {
  // Each switch counts as 0 or 1, so "-c -x" gives 2 and is refused, while repeating the same
  // switch still gives 1.
  const int chosen = int{create_} + int{extract_} + int{list_};
  if (chosen > 1) {
    return NewReturnValueError(
        2, NewError("You may not specify more than one '-ctx' option\nTry 'xoqarc --help' for more information."));
  }
  if (chosen == 0) {
    return NewReturnValueError(
        2, NewError("You must specify one of the '-ctx' options\nTry 'xoqarc --help' for more information."));
  }
  if (list_) return std::unique_ptr<Operation>(std::make_unique<List>(base_));
  if (create_) return std::unique_ptr<Operation>(std::make_unique<Create>(base_, paths_, dstDir_, GetCreateFlags()));
  // Exactly one switch is on by now, so with list and create ruled out this must be extract.
  return std::unique_ptr<Operation>(std::make_unique<Extract>(base_, paths_, dstDir_, sameOwner_, samePermissions_));
}

// Set-up errors are returned for Run to print, but an error from Execute is handled here and null
// is returned, which keeps it from being printed twice. Common flag values and tuning bounds are
// checked before the mount watcher starts and the base is prepared.
Error xoqarcContext::run() {
  XoqarcBase& b = *base_;
  if (Error err = b.Context().ProcessCommonFlagsValues()) return err;
  if (Error err = b.CheckTuningBounds()) return err;
  b.Context().Watcher().StartWatchingMounts();
  if (Error err = b.Prepare()) return err;
  Result<std::unique_ptr<Operation>> op = ChooseOperation();
  if (op.err) return op.err;

  if (Error err = op.value->Execute()) {
    const std::string text = ErrorText(err);
    // An error whose text begins with "gzip" is printed without the program prefix and followed by
    // the child status line. NotRecoverable then replaces the error, and it is the replacement
    // that sets the return value.
    if (text.rfind("gzip", 0) == 0) {
      PrintError(text + "\n");
      PrintError("xoqarc: Child returned status 1\n");
      err = b.NotRecoverable(err);
    } else if (!Is(err, ErrNotTarArchive)) {
      PrintError(fmt::format("xoqarc: {}\n", text));
    }
    // Reached for ErrNotTarArchive too: that error is not printed here, yet it still counts
    // towards the exit status.
    b.SetReturnValueFromError(err);
  }
  // The operation is asked even when Execute succeeded. At most one of the first two lines is
  // printed, with the not-recoverable one taking precedence; the help hint is decided separately.
  if (op.value->ShouldWriteErrorIsNotRecoverableMessage()) {
    PrintError("xoqarc: Error is not recoverable: exiting now\n");
  } else if (op.value->ShouldWriteExitedWithFailureMessage()) {
    PrintError("xoqarc: Exiting with failure status due to previous errors\n");
  }
  if (op.value->ShouldWriteTryXoqarcHelpMessage()) {
    PrintError("Try 'xoqarc --help' or 'xoqarc --usage' for more information.\n");
  }
  return nullptr;
}

int DoMain(const std::string& argv0, const std::vector<std::string>& args) {
  // An owner that cannot be given to an extracted symbolic link is a
  // failure, not something to drop silently.
  local::SetSymlinkAttributesOwnershipFallback(false);
  // The factory captures argv0 by value, so it holds its own copy of the name whenever it is
  // called.
  return DriveProgram(
      XoqarcProgramInfo(), [argv0]() -> Result<std::unique_ptr<Program>> {
        return std::unique_ptr<Program>(std::make_unique<xoqarcContext>(argv0));
      },
      args);
}

}  // namespace xoq::xoqarc

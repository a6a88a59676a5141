/*
 * Takes a program from its factory to an exit code: build the command object, register options,
 * rewrite the arguments, parse, then run. Failures before the run return at once, while the run's
 * own code comes back through the command context.
 */
#include "pkgs/xoqcore/frame/program_driver.h"

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/frame/version.h"

namespace xoq {

namespace {

class NamedVersionInfo : public VersionInfoBase {
 public:
  explicit NamedVersionInfo(std::string name) : name_(std::move(name)) {}
  std::string GetToolName() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

int DriveProgram(const ProgramInfo& info, const ProgramFactory& make, const std::vector<std::string>& args) {
  SetWriteErrorReport(info.name, info.write_failure_code);
  Result<std::unique_ptr<Program>> program = make();
  if (program.err) {
    Stdout().Write(ErrorText(program.err) + "\n");
    return 1;
  }
  Program& p = *program.value;
  // Refers into the object owned by program, which lives until this function returns.
  CommandContext& ctx = p.Context();
  std::vector<std::string> rewritten = p.RewriteArgs(args);

  cmdline::FlagSet flags(info.name);
  flags.SetVersion(Version(NamedVersionInfo(info.name)));
  flags.AddHelpAndVersion();
  const std::string usage =
      info.own_usage_only ? info.usage : ctx.GetCommonUsageHeader() + info.usage + ctx.GetCommonUsage();
  flags.SetHelp(usage);
  flags.SetUsage(usage);
  p.RegisterFlags(flags);
  ctx.SetupCommonFlags(&flags);
  p.RegisterFlagsAfterCommon(flags);
  // Must follow all three registrations, as the rewrite may look up any option.
  Result<std::vector<std::string>> final_args = p.RewriteArgsWithFlags(flags, std::move(rewritten));
  if (final_args.err) {
    PrintError(fmt::format(fmt::runtime(info.rewrite_failure), ErrorText(final_args.err), usage));
    return info.rewrite_failure_code;
  }
  rewritten = std::move(final_args.value);

  Error err;
  switch (flags.Parse(rewritten, &err)) {
    case cmdline::ParseOutcome::kHelpShown:
    case cmdline::ParseOutcome::kVersionShown:
      return 0;
    case cmdline::ParseOutcome::kFailed:
      {
        // The format comes from ProgramInfo, so it is checked only at run time: a placeholder
        // other than {0} or {1} makes fmt throw.
        const std::string text = fmt::format(fmt::runtime(info.parse_failure), ErrorText(err), usage);
        if (info.parse_error_to_stderr) {
          PrintError(text);
        } else {
          Stdout().Write(text);
        }
      }
      return 1;
    case cmdline::ParseOutcome::kRun:
      break;
  }
  if (Error run_err = p.Run(flags)) {
    PrintError(fmt::format(fmt::runtime(info.run_failure), ErrorText(run_err)));
    ctx.SetReturnValue(1);
  }
  // A run can return no error and still end nonzero by recording a code in the context.
  return ctx.GetReturnValue();
}

}  // namespace xoq

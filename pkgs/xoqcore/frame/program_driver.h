// What every program's entry repeats, done once: the command object's
// construction failure, the version, help and usage texts, the options
// (the program's own, then the common ones), the parse outcome, the report
// of a failed run and the exit code.
//
// A program is its command object (a Program) and a ProgramInfo; its
// main() is ProcessSetup() followed by Exit(DriveProgram(...)).
#ifndef XOQCORE_FRAME_PROGRAM_DRIVER_H_
#define XOQCORE_FRAME_PROGRAM_DRIVER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/frame/command_context.h"

namespace xoq {

// A program's command object as the driver sees it.
class Program {
 public:
  virtual ~Program() = default;

  // The run's command context (its exit code is the program's).
  virtual CommandContext& Context() = 0;

  // The arguments as the program takes them: a program with a traditional
  // form rewrites them here, before any option is registered. Default:
  // unchanged.
  virtual std::vector<std::string> RewriteArgs(std::vector<std::string> args) { return args; }

  // Registers the program's own options (the driver registers help and
  // version before them and the common options after them).
  virtual void RegisterFlags(cmdline::FlagSet& flags) = 0;

  // Registers options that come after the common ones. Default: none.
  virtual void RegisterFlagsAfterCommon(cmdline::FlagSet& flags) {}

  // A rewrite that needs the registered options (which one-letter options
  // take a value, say): called once every option is registered, just before
  // the parse, with the arguments RewriteArgs gave. A failure ends the
  // program: it is reported with ProgramInfo::rewrite_failure and the exit
  // code is rewrite_failure_code. Default: unchanged.
  virtual Result<std::vector<std::string>> RewriteArgsWithFlags(const cmdline::FlagSet& flags,
                                                                std::vector<std::string> args) {
    return args;
  }

  // Runs the command on the parsed command line (flags.Operands() are the
  // operands; Changed tells which options were given). An error is the
  // run's failure: the driver reports it with ProgramInfo::run_failure and
  // records exit code 1.
  virtual Error Run(const cmdline::FlagSet& flags) = 0;
};

struct ProgramInfo {
  // The program's name: the parser's, the version text's, and the one
  // write errors of standard output are reported under.
  std::string name;
  // The program's own usage text; the help and usage texts are the common
  // usage header, this text and the common usage (unless own_usage_only).
  std::string usage;
  bool own_usage_only = false;
  // How a failed run is reported on standard error: a format with one "{}"
  // for the error's text ("error running xoqlist: {}\n").
  std::string run_failure;
  // Where a parse error is printed again after the parser's own report, on
  // standard output or on standard error, and how: a format with {0} for
  // the error's text and {1} for the usage text.
  bool parse_error_to_stderr = false;
  std::string parse_failure = "{0}\n";
  // How a failed RewriteArgsWithFlags is reported on standard error ({0}
  // the error's text, {1} the usage text), and the exit code.
  std::string rewrite_failure = "{0}\n";
  int rewrite_failure_code = 1;
  // The exit code of a run whose standard output could not be written
  // (SetWriteErrorReport in common/exit.h).
  int write_failure_code = 1;
};

using ProgramFactory = std::function<Result<std::unique_ptr<Program>>()>;

// Names the program for write errors of standard output first (before
// anything opens a file), then builds the command object with make (its
// failure is printed as "TEXT\n" on standard output, exit code 1) and runs
// the command line args (without the program name). Returns the exit code:
// 0 after --help or --version, 1 after a parse error, else the code
// recorded in the program's context (or rewrite_failure_code after a failed
// RewriteArgsWithFlags).
int DriveProgram(const ProgramInfo& info, const ProgramFactory& make, const std::vector<std::string>& args);

}  // namespace xoq

#endif  // XOQCORE_FRAME_PROGRAM_DRIVER_H_

// The archiver's command object: its options (in the order of the option
// table: its own, the tuning options, the common ones, then extract's and
// create's), the traditional rewrite, the raw-argument scans, the choice of
// one operation, and the exit status with its closing lines.
#ifndef CMD_XOQARC_XOQARC_CONTEXT_H_
#define CMD_XOQARC_XOQARC_CONTEXT_H_

#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqarc/operations/operation.h"
#include "pkgs/xoqarc/operations/operation_flags.h"
#include "pkgs/xoqarc/operations/xoqarc_base.h"
#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/frame/program_driver.h"

namespace xoq::xoqarc {

// How the driver runs the archiver.
ProgramInfo XoqarcProgramInfo();

class xoqarcContext final : public Program {  // NOLINT: the record's name
 public:
  // program: the name the process was started as (the raw-argument scans
  // read it too).
  explicit xoqarcContext(std::string program = "xoqarc");

  CommandContext& Context() override { return base_->Context(); }
  void RegisterFlags(cmdline::FlagSet& flags) override;
  void RegisterFlagsAfterCommon(cmdline::FlagSet& flags) override;
  // The traditional rewrite, with the one-letter options that take a value.
  Result<std::vector<std::string>> RewriteArgsWithFlags(const cmdline::FlagSet& flags,
                                                        std::vector<std::string> args) override;
  // Decides the owner and permission switches, runs, and reports what run
  // returned ("xoqarc: ERROR\n" and its status). Never fails itself.
  Error Run(const cmdline::FlagSet& flags) override;

  // The checks, the operation choice, the operation and its closing lines;
  // an error before the operation is for Run to print.
  Error run();
  // The operation the switches ask for; the "-ctx" errors (status 2).
  Result<std::unique_ptr<Operation>> ChooseOperation();

  const std::shared_ptr<XoqarcBase>& base() const { return base_; }
  bool sameOwner() const { return sameOwner_; }
  bool samePermissions() const { return samePermissions_; }

 private:
  std::string program_;
  std::shared_ptr<XoqarcBase> base_;
  std::vector<std::shared_ptr<OperationFlags>> operationFlags_;
  std::vector<std::string> rawArgs_;
  std::vector<std::string> paths_;
  std::string dstDir_;
  bool create_ = false, extract_ = false, list_ = false;
  bool sameOwner_ = false, samePermissions_ = false;
  // Registered and never read: the raw-argument scans decide.
  bool sameOwnerOpt_ = false, noSameOwnerOpt_ = false, samePermissionsOpt_ = false, preservePermissionsOpt_ = false,
       noSamePermissionsOpt_ = false;
};

// main's body: process-wide set-up is done by the caller. argv0 is the
// name the process was started as.
int DoMain(const std::string& argv0, const std::vector<std::string>& args);

}  // namespace xoq::xoqarc

#endif  // CMD_XOQARC_XOQARC_CONTEXT_H_

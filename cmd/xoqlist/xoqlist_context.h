// The lister's command object: its options, the settings and output
// service derived from them, the preparation and walk of each operand, the
// descent rule of -R, its messages and its exit code.
#ifndef CMD_XOQLIST_XOQLIST_CONTEXT_H_
#define CMD_XOQLIST_XOQLIST_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/frame/program_driver.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/fsfactory/fs_service.h"
#include "pkgs/xoqcore/fs/process_owner.h"
#include "pkgs/xoqcore/paths/real_path.h"
#include "pkgs/xoqcore/frame/version.h"
#include "pkgs/xoqlist/output/output_service.h"
#include "pkgs/xoqlist/output/settings.h"

namespace xoq::xoqlist {

// The lister's program number, reported to NFS servers.
inline constexpr uint16_t kXoqlistToolId = 6;

// How the driver runs the lister.
ProgramInfo XoqlistProgramInfo();

class XoqlistContext : public Program {
 public:
  // Builds the permission checker of the process owner (its failure is
  // returned), the command context and the backend factory.
  static Result<std::unique_ptr<Program>> New();

  CommandContext& Context() override { return *ctx_; }
  void RegisterFlags(cmdline::FlagSet& flags) override;
  // Derives the settings from the options, checks them, builds the output
  // service and processes every operand. Returns an error only for
  // failures before the first operand.
  Error Run(const cmdline::FlagSet& flags) override;

  Result<std::shared_ptr<output::Service>> CreateOutputService();
  output::Format GetOutputFormat() const;
  // Prepares and lists one operand; its error is for the caller to print.
  Error ProcessPath(const std::string& operand);
  // The descend predicate under -R (runs on walker batch tasks).
  bool ShouldDescendRecursive(const FilePtr& dir);

 private:
  XoqlistContext(std::shared_ptr<ProcessOwner> owner, std::shared_ptr<CommandContext> ctx);
  Error WalkRoot(const FilePtr& root);
  // Records the exit code of a directory whose reading failed in the walk.
  void RecordDirFailure(const Error& err);

  std::shared_ptr<CommandContext> ctx_;
  std::vector<std::string> paths_;
  bool is_recursive_ = false;
  bool is_long_fmt_ = false;
  bool should_include_dot_ = false;
  bool almost_all_ = false;
  bool is_numeric_uid_gid_ = false;
  bool is_json_fmt_ = false;
  std::string separator_;
  bool is_human_readable_ = false;
  output::NameFilter filter_;
  bool is_porcelain_ = false;
  uint64_t block_size_ = 1024;
  bool do_not_sort_ = false;
  bool one_per_line_ = false;
  RealpathMode realpath_mode_ = kRealpathAll;
  std::vector<std::string> ignore_patterns_;
  std::shared_ptr<FsService> fs_service_;
  std::shared_ptr<output::Service> output_service_;
  std::shared_ptr<ProcessOwner> process_owner_;
};

// The exit code of an operand's failure: 2 when it is, or wraps, "No such
// file or directory", else 1.
int GetReturnValueByError(const Error& err);

// main's body: process-wide set-up is done by the caller.
int DoMain(const std::vector<std::string>& args);

}  // namespace xoq::xoqlist

#endif  // CMD_XOQLIST_XOQLIST_CONTEXT_H_

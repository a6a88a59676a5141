// The disk-usage program's command object: its options, the preparation
// and walk of each operand, the totals summed bottom-up by the walker's
// callbacks, its result lines, messages and exit code.
//
// Result lines go to the buffered standard output, whole lines per write,
// in no fixed order across directories; but an entry's line (with -a) comes
// before its directory's, a directory's before its parent's, and an
// operand's own line last of the operand's lines.
#ifndef CMD_XOQSIZE_XOQSIZE_CONTEXT_H_
#define CMD_XOQSIZE_XOQSIZE_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmd/xoqsize/xoqsize_file.h"
#include "cmd/xoqsize/xoqsize_options.h"
#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/frame/program_driver.h"
#include "pkgs/xoqcore/fsfactory/fs_service.h"

namespace xoq::xoqsize {

// The program's number, reported to NFS servers.
inline constexpr uint16_t kXoqsizeToolId = 4;

// How the driver runs the program.
ProgramInfo XoqsizeProgramInfo();

class XoqsizeContext : public Program {
 public:
  static Result<std::unique_ptr<Program>> New();

  CommandContext& Context() override { return *ctx_; }
  // The unit pre-scan; "." when nothing is left.
  std::vector<std::string> RewriteArgs(std::vector<std::string> args) override;
  void RegisterFlags(cmdline::FlagSet& flags) override;
  // Processes the common options, starts the mount watcher, checks the
  // options ("error checking flags: %v") and handles the operands in order;
  // an operand whose preparation fails ends the run with its error.
  Error Run(const cmdline::FlagSet& flags) override;

 private:
  explicit XoqsizeContext(std::shared_ptr<CommandContext> ctx);

  // Prepares, walks and reports one operand; an error is fatal to the run.
  Error ProcessOperand(const std::string& operand);
  Error WalkRoot(SizeFile& root);

  // Walker callbacks (any task).
  void ProcessBatch(const FileBatch& batch);
  void CompleteDirectory(const FilePtr& dir);
  void ProcessBatchError(const std::vector<Error>& errors);
  bool HandleDirError(const Error& err, const std::string& path);

  // Appends the result line of rec to *out, unless rec lies below the
  // depth limit.
  void AppendResult(const SizeFile& rec, std::string* out) const;
  void PrintResult(const SizeFile& rec) const;

  std::shared_ptr<CommandContext> ctx_;
  std::shared_ptr<FsService> fs_service_;
  SizeOptions options_;
};

// main's body: process-wide set-up is done by the caller.
int DoMain(const std::vector<std::string>& args);

}  // namespace xoq::xoqsize

#endif  // CMD_XOQSIZE_XOQSIZE_CONTEXT_H_

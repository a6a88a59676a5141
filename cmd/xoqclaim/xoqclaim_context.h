// The ownership changer's command object: its options, the parsed
// OWNER[:GROUP] and --from, the preparation of each operand, the change of
// one entry (on the main task for an operand, on the walker's batch tasks
// below it), its reports, messages and exit code.
#ifndef CMD_XOQCLAIM_XOQCLAIM_CONTEXT_H_
#define CMD_XOQCLAIM_XOQCLAIM_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/xoqclaim/owner_spec.h"
#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/display/lookup_utilities.h"
#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/frame/program_driver.h"
#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/fsfactory/fs_service.h"

namespace xoq::xoqclaim {

// The ownership changer's program number, reported to NFS servers.
inline constexpr uint16_t kXoqclaimToolId = 1;

// How the driver runs the ownership changer.
ProgramInfo XoqclaimProgramInfo();

class XoqclaimContext : public Program {
 public:
  // lookups: where OWNER[:GROUP] names are resolved (the system databases
  // by default).
  explicit XoqclaimContext(std::shared_ptr<CommandContext> ctx, IdLookups lookups = {});
  static Result<std::unique_ptr<Program>> New();

  CommandContext& Context() override { return *ctx_; }
  void RegisterFlags(cmdline::FlagSet& flags) override;
  // The run hook: the common options, then RunCommand with the operands.
  Error Run(const cmdline::FlagSet& flags) override;

  // Takes the arguments (ParseArgs), starts the mount watcher and handles
  // each operand in order; an operand's error ends the run and is returned.
  Error RunCommand(const std::vector<std::string>& args);
  // OWNER[:GROUP] and --from into the builders; the operands. Errors come
  // before anything is touched.
  Error ParseArgs(const std::vector<std::string>& args);

  // Changes a prepared operand's root and, with -R, the tree below it (the
  // root first). A failure of the root alone is printed and recorded; the
  // root's attributes and the walk's result are returned.
  Error ProcessRoot(const FilePtr& root);
  // Changes one entry as the options ask, and reports it under -v / -c.
  // Safe from many tasks at once during a walk.
  Error ApplyOwner(const FilePtr& entry);
  // The walker's batch callback: ApplyOwner of each entry in order; each
  // failure is printed and recorded, and the batch goes on.
  void ApplyOwnerBatch(const FileBatch& batch);
  // The current ownership in readable form: the owner's name, and ":" and
  // the group's name when OWNER[:GROUP] has a ":".
  std::string ResolveToPrettyString(const std::string& uid, const std::string& gid);

  const AttributesBuilder& ChownBuilder() const { return chown_builder_; }
  const std::optional<AttributesBuilder>& FromBuilder() const { return from_builder_; }
  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  // Prepares one operand, changes it and, with -R, the tree below it.
  Error ProcessPath(const std::string& operand);
  Error WalkRoot(const FilePtr& root);
  std::string Printed(const File& entry) const;

  std::shared_ptr<CommandContext> ctx_;
  std::shared_ptr<FsService> fs_service_;
  IdLookups id_lookups_;
  std::shared_ptr<LookupUtilitiesInterface> lookup_utilities_;
  std::vector<std::string> paths_;
  bool is_recursive_ = false;
  bool is_changes_ = false;
  bool is_verbose_ = false;
  bool is_no_dereference_ = false;
  std::string from_arg_;
  std::optional<AttributesBuilder> from_builder_;
  std::string mod_arg_;
  AttributesBuilder chown_builder_;
};

// main's body: process-wide set-up is done by the caller.
int DoMain(const std::vector<std::string>& args);

}  // namespace xoq::xoqclaim

#endif  // CMD_XOQCLAIM_XOQCLAIM_CONTEXT_H_

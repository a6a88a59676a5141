// Whether the process's user may access an entry, judged from its mode
// word, owner and group.
#ifndef XOQCORE_FS_PROCESS_OWNER_H_
#define XOQCORE_FS_PROCESS_OWNER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq {

class ProcessOwner {
 public:
  virtual ~ProcessOwner() = default;
  // bits: read 4, write 2, execute 1, combined. The user named "root" has
  // every permission; otherwise the owner, group and other classes are
  // tried in turn, each on its own.
  virtual Result<bool> HasPermissions(const FilePtr& entry, uint32_t bits) = 0;
};

// Reads the current user and the ids of the groups the user database lists
// for them.
Result<std::shared_ptr<ProcessOwner>> NewPermissionChecker();

// The checker for a given user record (for tests and callers that know it).
std::shared_ptr<ProcessOwner> NewProcessOwner(std::string user_name, std::string uid,
                                              std::vector<std::string> group_ids);

}  // namespace xoq

#endif  // XOQCORE_FS_PROCESS_OWNER_H_

/*
 * Judges access from an entry's mode word, owner and group against a user record fixed at
 * construction. NewPermissionChecker fills that record from the user database and hands it to
 * NewProcessOwner, which also accepts a ready-made one. Ids are kept as decimal strings because
 * they are compared with the strings that the attributes give.
 */
#include "pkgs/xoqcore/fs/process_owner.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"

namespace xoq {

namespace {

class processOwnerImpl final : public ProcessOwner {
 public:
  processOwnerImpl(std::string name, std::string uid, std::vector<std::string> gids)
      : name_(std::move(name)), uid_(std::move(uid)), userGroupIds_(std::move(gids)) {}

  Result<bool> HasPermissions(const FilePtr& entry, uint32_t bits) override {
    // Decided by name, not by uid, and before the attributes are read, so root gets no attribute
    // error.
    if (name_ == "root") return true;
    Result<AttributesPtr> a = entry->Attributes();
    if (a.err) return {false, a.err};
    const uint32_t m = a.value->Mode();
    bits &= 7;
    if (a.value->UID() == uid_ && ((m >> 6) & bits) == bits) return true;
    // All requested bits must come from one class. With mode 0640 and a matching group, (0640 >>
    // 3) & 4 is 4 and read is granted; write gives 0 and falls through to the other bits.
    if (std::find(userGroupIds_.begin(), userGroupIds_.end(), a.value->GID()) != userGroupIds_.end() &&
        ((m >> 3) & bits) == bits) {
      return true;
    }
    return (m & bits) == bits;
  }

 private:
  std::string name_;
  std::string uid_;
  std::vector<std::string> userGroupIds_;
};

}  // namespace

std::shared_ptr<ProcessOwner> NewProcessOwner(std::string user_name, std::string uid,
                                              std::vector<std::string> group_ids) {
  return std::make_shared<processOwnerImpl>(std::move(user_name), std::move(uid), std::move(group_ids));
}

Result<std::shared_ptr<ProcessOwner>> NewPermissionChecker() {
  const uid_t uid = ::getuid();
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  // getpwuid_r returns the error number itself instead of setting errno; a missing user is rc 0
  // with found null.
  if (rc != 0) return NewSyscallError("getpwuid_r", rc);
  if (!found) return Errorf("user: unknown userid {}", uid);
  std::string name = pw.pw_name;
  gid_t primary = pw.pw_gid;
  int n = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  while (::getgrouplist(name.c_str(), primary, groups.data(), &n) < 0) {
    // The list was too small. Doubling plus one makes it grow on each retry, for example from 64
    // to 129.
    groups.resize(static_cast<std::size_t>(n) * 2 + 1);
    n = static_cast<int>(groups.size());
  }
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(std::to_string(groups[static_cast<std::size_t>(i)]));
  return NewProcessOwner(std::move(name), std::to_string(uid), std::move(ids));
}

}  // namespace xoq

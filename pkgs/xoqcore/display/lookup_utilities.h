// User and group names for numeric ids, cached for the whole run; and the
// reverse, ids for user and group names, as the system databases give them.
#ifndef XOQCORE_DISPLAY_LOOKUP_UTILITIES_H_
#define XOQCORE_DISPLAY_LOOKUP_UTILITIES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/sharded_map.h"

namespace xoq {

class LookupUtilitiesInterface {
 public:
  virtual ~LookupUtilitiesInterface() = default;
  // The name of the group with the decimal id text; the id text itself when
  // there is no such group or the look-up fails. The error is never set.
  // Safe from any task; every answer is cached.
  virtual Result<std::string> LookupGid(const std::string& gid) = 0;
  // The same for users, with a cache of its own.
  virtual Result<std::string> LookupUid(const std::string& uid) = 0;
};

// A database look-up: the name of the id text, or none.
using NameLookup = std::function<std::optional<std::string>(const std::string& id)>;

class LookUpUtilities : public LookupUtilitiesInterface {
 public:
  // Null look-ups: the system's user and group databases.
  explicit LookUpUtilities(NameLookup users = nullptr, NameLookup groups = nullptr);

  Result<std::string> LookupGid(const std::string& gid) override;
  Result<std::string> LookupUid(const std::string& uid) override;

 private:
  const uint64_t instance_;  // tells this record's entries in the per-thread memo apart
  NameLookup users_, groups_;
  ShardedMap<std::string, std::string> uid_names_;
  ShardedMap<std::string, std::string> gid_names_;
};

// The process-wide record, made at the first call and shared by all callers.
std::shared_ptr<LookupUtilitiesInterface> GetLookupUtilities();

// The system databases (getpwuid_r / getgrgid_r); none for a text that is
// not a decimal id or an id without an entry.
std::optional<std::string> SystemUserName(const std::string& uid);
std::optional<std::string> SystemGroupName(const std::string& gid);

// A database look-up by name: the decimal id text of the name, or none.
using IdLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The system databases by name (getpwnam_r / getgrnam_r): the decimal id
// of the user or group so named. A name without an entry and a look-up
// that fails (an unreachable name service, a record too large) both give
// none: callers treat them alike, as a name that is not found. Safe from
// any task; nothing is cached.
std::optional<std::string> SystemUserId(const std::string& name);
std::optional<std::string> SystemGroupId(const std::string& name);

}  // namespace xoq

#endif  // XOQCORE_DISPLAY_LOOKUP_UTILITIES_H_

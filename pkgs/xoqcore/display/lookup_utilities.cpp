/*
 * Turns numeric id texts into user and group names, and names back into ids, through the reentrant
 * system database calls. A LookUpUtilities answer comes from Cached, which tries this thread's
 * memo, then the object's shared map, then the look-up function. Look-ups from name to id go to
 * the database directly.
 */
#include "pkgs/xoqcore/display/lookup_utilities.h"

#include <grp.h>
#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <vector>

namespace xoq {

namespace {

// Starts at 1, so the instance 0 of a fresh memo matches no object.
std::atomic<uint64_t> g_next_instance{1};

// The last answer of each kind on this thread. A tree is mostly owned by a
// few ids, so most look-ups of a listing repeat the previous one; answers
// never change once cached, so the memo is exact and needs no lock.
struct Memo {
  uint64_t instance = 0;
  std::string id, name;
};
// Kept apart because user 0 and group 0 are different answers under the same id text.
thread_local Memo t_uid_memo, t_gid_memo;

// No lock spans the Get and the Put, so threads that miss on one id together may each call lookup.
Result<std::string> Cached(uint64_t instance, Memo& memo, ShardedMap<std::string, std::string>& cache,
                           const NameLookup& lookup, const std::string& id) {
  if (memo.instance == instance && memo.id == id) return memo.name;
  std::string name;
  if (std::optional<std::string> cached = cache.Get(id)) {
    name = std::move(*cached);
  } else {
    // A failed look-up is stored too, as the id text itself, so an unknown id does not go back to
    // the database.
    name = lookup(id).value_or(id);
    cache.Put(id, name);
  }
  memo.instance = instance;
  memo.id = id;
  memo.name = name;
  return name;
}

// Reaching end rules out trailing characters: "12x" stops at the x. The 32-bit bound keeps the
// later cast from wrapping, which would turn 4294967296 into id 0.
bool ParseId(const std::string& text, unsigned long* id) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *id);
  return ec == std::errc() && ptr == end && *id <= 0xFFFFFFFFul;
}

}  // namespace

std::optional<std::string> SystemUserName(const std::string& uid) {
  unsigned long id = 0;
  if (!ParseId(uid, &id)) return std::nullopt;
  std::vector<char> buf(1024);
  for (;;) {
    struct passwd pw, *result = nullptr;
    int rc = getpwuid_r(static_cast<uid_t>(id), &pw, buf.data(), buf.size(), &result);
    // ERANGE means the record did not fit. The buffer grows from 1024 by fours up to 1048576
    // bytes; if that is still too small, the look-up gives none.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    if (rc != 0 || result == nullptr) return std::nullopt;
    // pw_name points into buf, so the name must be copied out before the return frees it.
    return std::string(pw.pw_name);
  }
}

std::optional<std::string> SystemGroupName(const std::string& gid) {
  unsigned long id = 0;
  if (!ParseId(gid, &id)) return std::nullopt;
  std::vector<char> buf(1024);
  for (;;) {
    struct group gr, *result = nullptr;
    int rc = getgrgid_r(static_cast<gid_t>(id), &gr, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    if (rc != 0 || result == nullptr) return std::nullopt;
    return std::string(gr.gr_name);
  }
}

std::optional<std::string> SystemUserId(const std::string& name) {
  // c_str() is read up to the first NUL, so without this check "root\0x" would be found as "root".
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<char> buf(1024);
  for (;;) {
    struct passwd pw, *result = nullptr;
    int rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    if (rc != 0 || result == nullptr) return std::nullopt;
    return std::to_string(pw.pw_uid);
  }
}

std::optional<std::string> SystemGroupId(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<char> buf(1024);
  for (;;) {
    struct group gr, *result = nullptr;
    int rc = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    if (rc != 0 || result == nullptr) return std::nullopt;
    return std::to_string(gr.gr_gid);
  }
}

LookUpUtilities::LookUpUtilities(NameLookup users, NameLookup groups)
    : instance_(g_next_instance.fetch_add(1)),
      users_(users ? std::move(users) : NameLookup(SystemUserName)),
      groups_(groups ? std::move(groups) : NameLookup(SystemGroupName)) {}

Result<std::string> LookUpUtilities::LookupUid(const std::string& uid) {
  return Cached(instance_, t_uid_memo, uid_names_, users_, uid);
}

Result<std::string> LookUpUtilities::LookupGid(const std::string& gid) {
  return Cached(instance_, t_gid_memo, gid_names_, groups_, gid);
}

std::shared_ptr<LookupUtilitiesInterface> GetLookupUtilities() {
  static const std::shared_ptr<LookupUtilitiesInterface> instance = std::make_shared<LookUpUtilities>();
  return instance;
}

}  // namespace xoq

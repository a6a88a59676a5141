/*
 * Turns numeric user and group ids, given as text, into names from the system's account databases.
 * A lookup asks the object's cache first, then the lookup function chosen at construction, and
 * falls back to the id's own text when there is no name. Either outcome is cached, so an unknown
 * id has an answer too.
 */
#include "pkgs/xoqcore/lookup_utilities.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace xoq {

namespace {

// The whole text must be one decimal number: "12x" fails because parsing stops before the end. The
// upper bound keeps the casts to 32-bit ids from wrapping, as 4294967296 would otherwise become 0.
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
    // ERANGE means the entry did not fit. The buffer grows fourfold from 1024 up to 1048576 bytes;
    // if that is still too small, the id counts as having no name.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    if (rc != 0 || result == nullptr) return std::nullopt;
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
    // The name points into buf, so it is copied out before buf goes away.
    return std::string(gr.gr_name);
  }
}

LookUpUtilities::LookUpUtilities(NameLookup users, NameLookup groups)
    : users_(users ? std::move(users) : NameLookup(SystemUserName)),
      groups_(groups ? std::move(groups) : NameLookup(SystemGroupName)) {}

Result<std::string> LookUpUtilities::LookupUid(const std::string& uid) {
  if (std::optional<std::string> cached = uid_names_.Get(uid)) return *cached;
  std::string name = users_(uid).value_or(uid);
  uid_names_.Put(uid, name);
  return name;
}

Result<std::string> LookUpUtilities::LookupGid(const std::string& gid) {
  if (std::optional<std::string> cached = gid_names_.Get(gid)) return *cached;
  std::string name = groups_(gid).value_or(gid);
  gid_names_.Put(gid, name);
  return name;
}

std::shared_ptr<LookupUtilitiesInterface> GetLookupUtilities() {
  static const std::shared_ptr<LookupUtilitiesInterface> instance = std::make_shared<LookUpUtilities>();
  return instance;
}

}  // namespace xoq

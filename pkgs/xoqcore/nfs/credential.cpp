/*
 * Builds the AUTH_SYS credential of the process's real user at the first request and keeps the
 * outcome until the process ends. The ids leave the user database as decimal texts,
 * MakeAuthUnixFromIds parses them back to 32-bit numbers and trims the groups, and NewAuthUnix
 * adds the stamp. CurrentAuthUnix runs this chain under g_mu and publishes the credential or the
 * error through g_made, so later callers read it without the lock.
 */
#include "pkgs/xoqcore/nfs/credential.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <random>

#include "pkgs/xoqcore/common/debug_log.h"

namespace xoq::nfs {
namespace {

constexpr std::size_t kMaxAuthGroups = 16;

// The whole text must be digits: from_chars takes no sign or blank for an unsigned value, and ptr
// != end rejects a tail. "4294967295" passes, while "4294967296" exceeds 32 bits and gets the same
// syntax error.
Result<uint32_t> ParseId(const std::string& text) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || v > UINT32_MAX) {
    return Errorf("strconv.ParseUint: parsing \"{}\": invalid syntax", text);
  }
  return static_cast<uint32_t>(v);
}

// The current user as the user database gives it: ids as decimal texts.
Error CurrentUserIds(std::string* uid, std::string* gid, std::vector<std::string>* gids) {
  uid_t me = getuid();
  long bufsize = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(bufsize > 0 ? static_cast<std::size_t>(bufsize) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(me, &pw, buf.data(), buf.size(), &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr) {
    return Errorf("user: unknown userid {}", me);
  }
  *uid = std::to_string(pw.pw_uid);
  *gid = std::to_string(pw.pw_gid);
  int n = 64;
  std::vector<gid_t> groups(n);
  // n goes in as capacity and comes back as the count. With 100 groups the first call fails and
  // sets n to 100, the buffer grows to 164, and n must be raised to match before the retry.
  while (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) == -1) {
    groups.resize(static_cast<std::size_t>(n) + 64);
    n = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(n));
  gids->clear();
  for (gid_t g : groups) gids->push_back(std::to_string(g));
  return nullptr;
}

std::mutex g_mu;
std::atomic<bool> g_made{false};
OpaqueAuth g_auth;  // written once under g_mu before g_made turns true
Error g_err;

}  // namespace

AuthUnix NewAuthUnix(std::string machine_name, uint32_t uid, uint32_t gid,
                     std::vector<uint32_t> gids) {
  auto seed = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::mt19937_64 gen(seed);
  uint64_t r63 = gen() >> 1;
  AuthUnix a;
  // The draw has 63 bits, so shifting out 31 leaves exactly the 32 that fit the stamp.
  a.Stamp = static_cast<uint32_t>(r63 >> 31);
  a.Machinename = std::move(machine_name);
  a.Uid = uid;
  a.Gid = gid;
  a.Gids = std::move(gids);
  return a;
}

Result<AuthUnix> MakeAuthUnixFromIds(const std::string& uid, const std::string& gid,
                                     const std::vector<std::string>& gids) {
  auto u = ParseId(uid);
  if (!u.ok()) return u.err;
  auto g = ParseId(gid);
  if (!g.ok()) return g.err;
  std::vector<uint32_t> ids;
  for (const auto& text : gids) {
    auto id = ParseId(text);
    if (!id.ok()) return id.err;
    ids.push_back(id.value);
  }
  // Logged before the cut, so the message gives the full count.
  if (ids.size() > kMaxAuthGroups) {
    debuglog::Logf("User is a member of {} groups, using only first 16 for NFS authentication.\n",
                   ids.size());
    ids.resize(kMaxAuthGroups);
  }
  return NewAuthUnix("", u.value, g.value, std::move(ids));
}

Result<OpaqueAuth> CurrentAuthUnix() {
  if (!g_made.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_made.load(std::memory_order_relaxed)) {
      std::string uid, gid;
      std::vector<std::string> gids;
      Error err = CurrentUserIds(&uid, &gid, &gids);
      if (!err) {
        auto a = MakeAuthUnixFromIds(uid, gid, gids);
        if (a.ok()) {
          g_auth = a.value.Auth();
        } else {
          err = a.err;
        }
      }
      g_err = err;
      // Set after g_auth and g_err, on failure too; the release store makes both visible to a
      // caller whose acquire load sees true.
      g_made.store(true, std::memory_order_release);
    }
  }
  if (g_err) return g_err;
  return g_auth;
}

}  // namespace xoq::nfs

// User and group names from a fixed table, for tests that show owners
// (test code only).
#ifndef TESTSUPPORT_FAKES_FAKE_LOOKUP_H_
#define TESTSUPPORT_FAKES_FAKE_LOOKUP_H_

#include <atomic>
#include <map>
#include <string>

#include "pkgs/xoqcore/display/lookup_utilities.h"

namespace xoq::testsupport {

// The name in users or groups, the id itself when absent; uid_err, when
// set, comes with every user look-up (beside the id). Counts the calls.
// Fill the tables before the look-ups start.
class FakeLookup final : public LookupUtilitiesInterface {
 public:
  std::map<std::string, std::string> users, groups;
  Error uid_err;
  mutable std::atomic<int> calls{0};
  Result<std::string> LookupGid(const std::string& gid) override {
    ++calls;
    auto it = groups.find(gid);
    return it == groups.end() ? gid : it->second;
  }
  Result<std::string> LookupUid(const std::string& uid) override {
    ++calls;
    if (uid_err) return Result<std::string>(uid, uid_err);
    auto it = users.find(uid);
    return it == users.end() ? uid : it->second;
  }
};

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_FAKES_FAKE_LOOKUP_H_

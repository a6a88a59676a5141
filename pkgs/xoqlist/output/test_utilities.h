// Fakes of the display and look-up utilities for the formatter tests.
#ifndef XOQLIST_OUTPUT_TEST_UTILITIES_H_
#define XOQLIST_OUTPUT_TEST_UTILITIES_H_

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "pkgs/xoqcore/display/file_utilities.h"
#include "pkgs/xoqcore/display/lookup_utilities.h"

namespace xoq::xoqlist::output::testing {

// Dates are "Mar  5 14:07" for every readable entry; sizes are decimal,
// or the size in K with one decimal when human-readable ("1.5K").
class FakeFileUtilities final : public FileUtilities {
 public:
  std::string date = "Mar  5 14:07";
  Result<std::string> FileDate(File& entry) const override {
    Result<AttributesPtr> a = entry.Attributes();
    if (!a.ok()) return Result<std::string>(std::string(11, ' ') + "?", a.err);
    return date;
  }
  std::string FileSize(uint64_t size, bool human) const override {
    if (!human || size < 1024) return std::to_string(size);
    char b[32];
    snprintf(b, sizeof(b), "%.1fK", size / 1024.0);
    return b;
  }
  int DateLength() const override { return 12; }
};

// Names from a fixed table (the id itself when absent); counts calls.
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

}  // namespace xoq::xoqlist::output::testing

#endif  // XOQLIST_OUTPUT_TEST_UTILITIES_H_

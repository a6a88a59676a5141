#include "cmd/xoqclaim/owner_spec.h"

#include <gtest/gtest.h>

#include <map>

namespace xoq::xoqclaim {
namespace {

// A small user and group database; "123" is a user's name and "77" a
// group's, so names written as numbers can be told from numbers.
IdLookups FakeDatabases(int* calls = nullptr) {
  auto table = [calls](std::map<std::string, std::string> t) {
    return [t, calls](const std::string& name) -> std::optional<std::string> {
      if (calls) ++*calls;
      auto it = t.find(name);
      if (it == t.end()) return std::nullopt;
      return it->second;
    };
  };
  IdLookups l;
  l.users = table({{"alice", "1001"}, {"123", "2002"}, {"root", "0"}});
  l.groups = table({{"staff", "50"}, {"77", "3003"}, {"alice", "4004"}});
  return l;
}

TEST(OwnerSpecTest, Grammar) {
  struct Case {
    std::string text;
    std::optional<std::string> uid;  // none: the owner is left alone
    std::optional<std::string> gid;
    std::string error;  // non-empty: the whole error text
  };
  const Case cases[] = {
      {"alice", "1001", {}, ""},
      {"alice:", "1001", {}, ""},  // the group is kept, not the login group
      {":staff", {}, "50", ""},
      {"alice:staff", "1001", "50", ""},
      {"alice:alice", "1001", "4004", ""},  // each part asks its own database
      {"", {}, {}, ""},
      {":", {}, {}, ""},
      {"1500:60", "1500", "60", ""},
      {"007:0", "007", "0", ""},     // numbers stay as typed
      {"123", "2002", {}, ""},       // a user named with digits is that user
      {"+123", "123", {}, ""},       // "+" always means the number
      {":77", {}, "3003", ""},
      {":+77", {}, "77", ""},
      {"+0:+0", "0", "0", ""},
      {"4294967294:4294967294", "4294967294", "4294967294", ""},
      {"+4294967294", "4294967294", {}, ""},
      {"a:b:c", {}, {}, "invalid mode: more than one ':' in owner/group argument"},
      {"::", {}, {}, "invalid mode: more than one ':' in owner/group argument"},
      {"bob", {}, {}, "cannot find user: bob"},
      {"alice:wheel", {}, {}, "cannot find group: wheel"},
      {"bob:wheel", {}, {}, "cannot find user: bob"},  // the owner first
      // (uid_t)-1 means "no change" to the system calls: never an id.
      {"4294967295", {}, {}, "cannot find user: 4294967295"},
      {"+4294967295", {}, {}, "cannot find user: +4294967295"},
      {":4294967295", {}, {}, "cannot find group: 4294967295"},
      {":+4294967295", {}, {}, "cannot find group: +4294967295"},
      {"4294967296", {}, {}, "cannot find user: 4294967296"},
      {"+4294967296", {}, {}, "cannot find user: +4294967296"},
      {"-1", {}, {}, "cannot find user: -1"},
      {"+", {}, {}, "cannot find user: +"},
      {"++5", {}, {}, "cannot find user: ++5"},
      {" 5", {}, {}, "cannot find user:  5"},
      {"5 ", {}, {}, "cannot find user: 5 "},
      {"0x10", {}, {}, "cannot find user: 0x10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    Result<AttributesBuilder> b = GetAttributesBuilder(c.text, FakeDatabases());
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorText(b.err), c.error);
      continue;
    }
    ASSERT_EQ(b.err, nullptr) << ErrorText(b.err);
    EXPECT_EQ(b.value.HasUID(), c.uid.has_value());
    if (c.uid) {
      EXPECT_EQ(b.value.UID(), *c.uid);
    }
    EXPECT_EQ(b.value.HasGID(), c.gid.has_value());
    if (c.gid) {
      EXPECT_EQ(b.value.GID(), *c.gid);
    }
    // Nothing but ownership is ever set.
    EXPECT_FALSE(b.value.HasMode() || b.value.HasSize() || b.value.HasModTime() || b.value.HasAccessTime());
  }
}

TEST(OwnerSpecTest, NumbersAfterPlusAreNeverLookedUp) {
  int calls = 0;
  ASSERT_EQ(GetAttributesBuilder("+5:+6", FakeDatabases(&calls)).err, nullptr);
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(GetAttributesBuilder("", FakeDatabases(&calls)).err, nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(OwnerSpecTest, SystemDatabases) {
  Result<AttributesBuilder> b = GetAttributesBuilder("root:root");
  ASSERT_EQ(b.err, nullptr) << ErrorText(b.err);
  EXPECT_EQ(b.value.UID(), "0");
  EXPECT_EQ(b.value.GID(), "0");
  EXPECT_EQ(ErrorText(GetAttributesBuilder("no-such-user-xoq").err), "cannot find user: no-such-user-xoq");
}

}  // namespace
}  // namespace xoq::xoqclaim

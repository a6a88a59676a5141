/*
 * Tests the name cache with counting or fixed look-up functions, and the system look-ups against
 * the machine's own databases. The injected functions show how often the cache falls through to
 * its source and which object an answer belongs to. The system tests expect id 0 to be root among
 * both users and groups.
 */
#include "pkgs/xoqcore/display/lookup_utilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace xoq {
namespace {

TEST(LookUpUtilitiesTest, NamesAndIdsAreCached) {
  std::atomic<int> user_calls{0}, group_calls{0};
  LookUpUtilities lu(
      [&](const std::string& id) -> std::optional<std::string> {
        ++user_calls;
        if (id == "0") return "root";
        return std::nullopt;
      },
      [&](const std::string& id) -> std::optional<std::string> {
        ++group_calls;
        if (id == "0") return "wheel";
        return std::nullopt;
      });
  EXPECT_EQ(lu.LookupUid("0").value, "root");
  // An unknown id comes back as its own text with no error set, and that answer is cached like a
  // found one.
  EXPECT_EQ(lu.LookupUid("4242").value, "4242");
  EXPECT_EQ(lu.LookupUid("4242").err, nullptr);
  EXPECT_EQ(lu.LookupUid("0").value, "root");
  EXPECT_EQ(user_calls.load(), 2);  // the second asks came from the cache
  // Groups have their own cache and database.
  EXPECT_EQ(lu.LookupGid("0").value, "wheel");
  EXPECT_EQ(lu.LookupGid("4242").value, "4242");
  EXPECT_EQ(lu.LookupGid("4242").value, "4242");
  EXPECT_EQ(group_calls.load(), 2);
  EXPECT_EQ(user_calls.load(), 2);
}

// Both objects are asked for the same id in turn on one thread, so the per-thread memo holds the
// other object's answer at each switch. Without the instance number in the memo, b would answer
// "alice".
TEST(LookUpUtilitiesTest, RecordsDoNotShareAnswers) {
  LookUpUtilities a([](const std::string&) -> std::optional<std::string> { return "alice"; });
  LookUpUtilities b([](const std::string&) -> std::optional<std::string> { return "bob"; });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.LookupUid("7").value, "alice");
    EXPECT_EQ(b.LookupUid("7").value, "bob");
  }
  EXPECT_EQ(a.LookupUid("8").value, "alice");
  // a was given no group look-up, so this asks the system's database and relies on the machine
  // having no such group.
  EXPECT_EQ(a.LookupGid("3999999991").value, "3999999991");  // groups have their own database
}

TEST(LookUpUtilitiesTest, ConcurrentLookups) {
  std::atomic<int> calls{0};
  // The look-up runs on several threads at once, hence the atomic counter.
  LookUpUtilities lu([&](const std::string& id) -> std::optional<std::string> {
    ++calls;
    return "user" + id;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) EXPECT_EQ(lu.LookupUid(std::to_string(i % 20)).value, "user" + std::to_string(i % 20));
    });
  }
  for (auto& th : threads) th.join();
  // Two tasks may both ask for one uncached id, but not much more than that.
  EXPECT_GE(calls.load(), 20);
  // Once a thread has looked up an id it finds the answer cached, so each of the 8 threads calls
  // at most once for each of the 20 ids.
  EXPECT_LE(calls.load(), 20 * 8);
}

TEST(LookUpUtilitiesTest, SystemDatabases) {
  EXPECT_EQ(SystemUserName("0"), std::optional<std::string>("root"));
  EXPECT_EQ(SystemGroupName("0"), std::optional<std::string>("root"));
  EXPECT_EQ(SystemUserName("not-a-number"), std::nullopt);
  // A minus sign does not parse as an unsigned id, and 99999999999 below parses but exceeds 32
  // bits.
  EXPECT_EQ(SystemUserName("-1"), std::nullopt);
  EXPECT_EQ(SystemUserName(""), std::nullopt);
  EXPECT_EQ(SystemUserName("99999999999"), std::nullopt);
  EXPECT_EQ(SystemGroupName("3999999999"), std::nullopt);
  EXPECT_EQ(GetLookupUtilities()->LookupUid("0").value, "root");
  EXPECT_EQ(GetLookupUtilities()->LookupGid("3999999999").value, "3999999999");
  EXPECT_EQ(GetLookupUtilities().get(), GetLookupUtilities().get());
}

TEST(LookUpUtilitiesTest, SystemIdsByName) {
  EXPECT_EQ(SystemUserId("root"), std::optional<std::string>("0"));
  EXPECT_EQ(SystemGroupId("root"), std::optional<std::string>("0"));
  // Names are not numbers: "0" names no user, and the databases are apart.
  EXPECT_EQ(SystemUserId("0"), std::nullopt);
  EXPECT_EQ(SystemUserId("no-such-user-xoq"), std::nullopt);
  EXPECT_EQ(SystemGroupId("no-such-group-xoq"), std::nullopt);
  EXPECT_EQ(SystemUserId(""), std::nullopt);
  // The explicit length 6 keeps the NUL and the x in the string; without it the text would end at
  // "root" and be found.
  EXPECT_EQ(SystemUserId(std::string("root\0x", 6)), std::nullopt);
  // The reverse of the id look-up, whatever the machine's names are.
  const std::optional<std::string> name = SystemUserName("65534");
  // A machine without an entry for this id skips the check.
  if (name) {
    EXPECT_EQ(SystemUserId(*name), std::optional<std::string>("65534"));
  }
}

}  // namespace
}  // namespace xoq

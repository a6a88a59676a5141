/*
 * Builds the standard tree, with and without devices, and checks through a snapshot that it holds
 * what it promises. One pass over the entries gathers types, mode bits and times, which are then
 * compared with what is wanted.
 */
#include "testsupport/tree/standard_tree.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <set>

#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"

namespace xoq::testsupport {
namespace {

TEST(StandardTreeTest, HoldsEveryKindOfEntry) {
  TempDir t;
  Result<StandardTree> built = BuildStandardTree(t.Sub("s"));
  ASSERT_TRUE(built.ok()) << ErrorText(built.err);
  Manifest m = Snapshot(t.Sub("s"));
  ASSERT_EQ(m.error, "");
  std::set<char> types;
  bool setuid = false, setgid = false, sticky = false, hidden = false, linked = false;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t oldest = now.tv_sec, newest = 0;
  for (const auto& [path, e] : m.entries) {
    types.insert(e.type);
    setuid |= (e.mode & 04000) != 0;
    setgid |= (e.mode & 02000) != 0;
    sticky |= (e.mode & 01000) != 0;
    hidden |= path[0] == '.' && path != ".";
    linked |= !e.link_group.empty();
    oldest = std::min(oldest, e.mtime_sec);
    // Folders are left out because making children in them moves their times anyway.
    if (e.type != 'd') newest = std::max(newest, e.mtime_sec);
    // The root itself compares as 0, which passes; a name that sorts earlier gives a negative
    // number.
    EXPECT_GT(path.compare("."), -1) << "sorts before '.': " << path;
  }
  std::set<char> want = {'f', 'd', 'l', 'p', 's'};
  // One flag adds both types, as the builder leaves either two devices or none.
  if (built.value.made_devices) want.insert({'c', 'b'});
  EXPECT_EQ(types, want);
  EXPECT_TRUE(setuid && setgid && sticky && hidden && linked);
  // 365 days is below the ages of both old groups, 400 days and two years.
  EXPECT_LT(oldest, now.tv_sec - 365 * 86400);
  EXPECT_GT(newest, now.tv_sec - 86400);
  EXPECT_NE(m.Find(kLongName), nullptr);
  EXPECT_NE(m.Find(kNonUtf8Name), nullptr);
  EXPECT_NE(m.Find("sp ace"), nullptr);
  EXPECT_EQ(m.Find("dangling")->target, "nowhere");
  EXPECT_EQ(m.Find("dangling")->type, 'l');
  // Devices need root.
  if (::geteuid() != 0) {
    EXPECT_FALSE(built.value.made_devices);
  }
  Result<StandardTree> without = BuildStandardTree(t.Sub("n"), {.devices = false});
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(without.value.made_devices);
  EXPECT_EQ(Snapshot(t.Sub("n")).Find("chr"), nullptr);
}

}  // namespace
}  // namespace xoq::testsupport

/*
 * Builds trees from descriptions and checks the result on disk, mostly through snapshots. The
 * cases cover the kinds of entry, exact modes, ages, sockets on long paths, devices, failures,
 * building over an existing tree and changing owners. What depends on root is skipped or expected
 * to fail for other users.
 */
#include "testsupport/tree/tree_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"

namespace xoq::testsupport {
namespace {

// The tree as the manifest sees it: what BuildTree made.
TEST(TreeBuilderTest, MakesEveryKindWithExactModesWhateverTheUmask) {
  TempDir t;
  // Under this umask a plain 0755 would end as 0700 and 0644 as 0600, so the modes below hold only
  // if they are set again after creation. The old umask is restored before the first check that
  // can leave the test.
  const mode_t old_umask = ::umask(077);
  Error err = BuildTree(t.Sub("r"),
                        "a/b/ a/f=hello 'sp ace'='x y' l->a/f dangling->nowhere h=>a/f p| s[socket] "
                        "suid[4755] sticky/[1777] locked/[0500] locked/in=1 mine[65534:65534,0600] bad\xff");
  ::umask(old_umask);
  ASSERT_EQ(ErrorText(err), "");
  Manifest m = Snapshot(t.Sub("r"));
  ASSERT_EQ(m.error, "");
  // A missing path is reported with the full listing and gives a default entry, so the later
  // checks still run without a null pointer.
  auto entry = [&](const std::string& p) {
    const ManifestEntry* e = m.Find(p);
    EXPECT_NE(e, nullptr) << p << "\n" << m.ToString();
    return e ? *e : ManifestEntry{};
  };
  EXPECT_EQ(entry(".").mode, 0755u);
  EXPECT_EQ(entry("a").type, 'd');
  EXPECT_EQ(entry("a").mode, 0755u);
  EXPECT_EQ(entry("a/b").type, 'd');
  EXPECT_EQ(entry("a/f").mode, 0644u);
  EXPECT_EQ(entry("a/f").size, 5u);
  EXPECT_EQ(entry("sp ace").size, 3u);
  EXPECT_EQ(entry("l").target, "a/f");
  EXPECT_EQ(entry("dangling").target, "nowhere");
  // The group is named after its first path in byte order, and "a/f" sorts before "h".
  EXPECT_EQ(entry("h").link_group, "a/f");
  EXPECT_EQ(entry("a/f").link_group, "a/f");
  EXPECT_EQ(entry("a/f").content, entry("h").content);
  EXPECT_EQ(entry("p").type, 'p');
  EXPECT_EQ(entry("p").mode, 0644u);
  EXPECT_EQ(entry("s").type, 's');
  EXPECT_EQ(entry("suid").mode, 04755u);
  EXPECT_EQ(entry("sticky").mode, 01777u);
  // Modes are set after the children are made.
  EXPECT_EQ(entry("locked").mode, 0500u);
  EXPECT_EQ(entry("locked/in").size, 1u);
  EXPECT_EQ(entry("bad\xff").type, 'f');
  if (::geteuid() == 0) {
    EXPECT_EQ(entry("mine").uid, 65534u);
    EXPECT_EQ(entry("mine").mode, 0600u);
  }
}

TEST(TreeBuilderTest, AgesCountFromOneClockReadingAndSurviveLaterChildren) {
  TempDir t;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // old/new is made inside "old", which moves that folder's time; the two-year age holds because
  // ages are set after creation.
  ASSERT_EQ(ErrorText(BuildTree(t.path(), "old/[age=2y] old/new=x[age=1h] also[age=2y] l->old[age=3d]")), "");
  Manifest m = Snapshot(t.path());
  const int64_t two_years = 2 * 365 * 86400;
  // The test reads the clock before BuildTree does, hence the 5 seconds of slack. Entries of the
  // same call can be compared exactly.
  EXPECT_NEAR(static_cast<double>(m.Find("old")->mtime_sec), static_cast<double>(now.tv_sec - two_years), 5);
  EXPECT_EQ(m.Find("old")->mtime_sec, m.Find("also")->mtime_sec);
  EXPECT_EQ(m.Find("old")->mtime_nsec, 0);
  EXPECT_EQ(m.Find("old")->atime_sec, m.Find("old")->mtime_sec);
  // Adding 3600 to this time gives back the call's own clock reading, from which the link's three
  // days are counted below.
  EXPECT_NEAR(static_cast<double>(m.Find("old/new")->mtime_sec), static_cast<double>(now.tv_sec - 3600), 5);
  // Links get their own time, not their target's.
  EXPECT_EQ(m.Find("l")->mtime_sec, m.Find("old/new")->mtime_sec + 3600 - 3 * 86400);
}

TEST(TreeBuilderTest, SocketsDeepBelowALongPath) {
  TempDir t;
  // Three names of 60 bytes and two slashes make 182 bytes, more than the 108 a Linux socket
  // address holds, even before the temporary folder's path.
  std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(60, 'f');
  ASSERT_EQ(ErrorText(BuildTree(t.path(), deep + "/sock[socket]")), "");
  struct stat st;
  ASSERT_EQ(::lstat(t.Sub(deep + "/sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(TreeBuilderTest, DevicesAsRoot) {
  TempDir t;
  Error err = BuildTree(t.path(), "null[char=1:3] loop[block=7:0,0600]");
  if (::geteuid() != 0) {
    EXPECT_NE(ErrorText(err), "");
    return;
  }
  // Root in a container may still lack the right to make devices, so an error here is not a
  // failure.
  if (err) GTEST_SKIP() << "no right to make devices here: " << ErrorText(err);
  Manifest m = Snapshot(t.path());
  EXPECT_EQ(m.Find("null")->type, 'c');
  EXPECT_EQ(m.Find("null")->major, 1u);
  EXPECT_EQ(m.Find("null")->minor, 3u);
  EXPECT_EQ(m.Find("loop")->type, 'b');
  EXPECT_EQ(m.Find("loop")->mode, 0600u);
}

TEST(TreeBuilderTest, FailuresNameThePath) {
  TempDir t;
  // "f" is made as a file, so it cannot serve as the parent of "f/g", and the error names "f"
  // itself.
  EXPECT_NE(ErrorText(BuildTree(t.path(), "f f/g")).find(t.Sub("f")), std::string::npos);
  EXPECT_NE(ErrorText(BuildTree(t.path(), "h=>missing")).find("missing"), std::string::npos);
  EXPECT_NE(ErrorText(BuildTree(t.path(), "'unterminated")), "");
  // Only the root's last folder is made, so a missing "no" makes this fail.
  EXPECT_NE(ErrorText(BuildTree(t.Sub("no/such"), "x")), "");
}

TEST(TreeBuilderTest, BuildsOnTopOfWhatIsThere) {
  TempDir t;
  ASSERT_EQ(ErrorText(BuildTree(t.path(), "d/a=1 f=old")), "");
  // "d" exists already and is kept with its child, while "f" is truncated and written again.
  ASSERT_EQ(ErrorText(BuildTree(t.path(), "d/b f=new")), "");
  Manifest m = Snapshot(t.path());
  EXPECT_NE(m.Find("d/a"), nullptr);
  EXPECT_NE(m.Find("d/b"), nullptr);
  EXPECT_EQ(m.Find("f")->size, 3u);
}

TEST(TreeBuilderTest, ChownTreeReachesEveryEntryButFollowsNoLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir t, other;
  ASSERT_EQ(ErrorText(BuildTree(other.path(), "outside")), "");
  // The link leads to a file in the other folder; if the change followed it, that file would lose
  // uid 0.
  ASSERT_EQ(ErrorText(BuildTree(t.path(), "d/e/f l->" + other.Sub("outside"))), "");
  ASSERT_EQ(ErrorText(ChownTree(t.path(), 65534, 65534)), "");
  // The listing includes the root and the link itself, so their owners are checked too.
  for (const auto& [path, e] : Snapshot(t.path()).entries) EXPECT_EQ(e.uid, 65534u) << path;
  EXPECT_EQ(Snapshot(other.path()).Find("outside")->uid, 0u);
}

}  // namespace
}  // namespace xoq::testsupport

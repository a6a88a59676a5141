/*
 * Checks snapshots and their differences against small real trees on disk. The fixture builds the
 * same description in two temporary folders; a test then changes one of them with plain system
 * calls, or derives an expected snapshot from an earlier one, and compares the results. An empty
 * difference means agreement, so checks for a change look for a piece of text in the result and
 * print the whole of it on failure.
 */
#include "testsupport/tree/manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

class ManifestTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a half-made tree.
  void SetUp() override {
    ASSERT_EQ(ErrorText(BuildTree(a_.path(), kTree)), "");
    ASSERT_EQ(ErrorText(BuildTree(b_.path(), kTree)), "");
  }
  static constexpr char kTree[] = "d/x=1 d/y=22 l->d/x h=>d/x p| e/";
  TempDir a_, b_;
};

TEST_F(ManifestTest, SameDescriptionsGiveNoDifferenceButTimes) {
  // Times are left out because the two trees are built one after the other.
  EXPECT_EQ(DiffTrees(a_.path(), b_.path(), kShape | kMode | kOwner | kGroup | kHardLink), "");
  EXPECT_EQ(Diff(Snapshot(a_.path()), Snapshot(a_.path()), kAllButAtime), "");
}

TEST_F(ManifestTest, DifferencesNameThePathAndTheFields) {
  ASSERT_EQ(::chmod(b_.Sub("d/x").c_str(), 0600), 0);
  // "22" becomes "23": the size stays 2, so the content hash alone gives the change away.
  ASSERT_EQ(ErrorText(WriteFileAt(b_.Sub("d/y"), "23")), "");
  ASSERT_EQ(::unlink(b_.Sub("p").c_str()), 0);
  ASSERT_EQ(ErrorText(BuildTree(b_.path(), "new")), "");
  ASSERT_EQ(::unlink(b_.Sub("l").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", b_.Sub("l").c_str()), 0);
  std::string d = DiffTrees(a_.path(), b_.path(), kShape | kMode);
  EXPECT_NE(d.find("d/x: mode 0644 / 0600\n"), std::string::npos) << d;
  EXPECT_NE(d.find("d/y: content "), std::string::npos) << d;
  // A link's size is the length of its target: "d/x" has 3 bytes, "elsewhere" has 9.
  EXPECT_NE(d.find("l: size 3 / 9, target 'd/x' / 'elsewhere'\n"), std::string::npos) << d;
  EXPECT_NE(d.find("p p 0644: only in the first\n"), std::string::npos) << d;
  EXPECT_NE(d.find("new f 0644 0B #"), std::string::npos) << d;
  EXPECT_NE(d.find(": only in the second\n"), std::string::npos) << d;
  // Fields not chosen are not compared.
  EXPECT_EQ(Diff(Snapshot(a_.path()).Only({"d/x"}), Snapshot(b_.path()).Only({"d/x"}), kShape), "");
}

TEST_F(ManifestTest, ExpectedSnapshotsAreMadeFromAnEarlierOne) {
  Manifest before = Snapshot(a_.path());
  // What a remover of d/x and of the link should leave.
  ASSERT_EQ(::unlink(a_.Sub("d/x").c_str()), 0);
  ASSERT_EQ(::unlink(a_.Sub("l").c_str()), 0);
  Manifest after = Snapshot(a_.path());
  // h lost its partner: the copy groups its own entries again.
  EXPECT_EQ(Diff(before.Without({"d/x", "l"}), after, kShape | kHardLink), "");
  // Leaving out "d" drops d/y too, which is still on disk, so the two must differ.
  EXPECT_NE(Diff(before.Without({"d"}), after, kShape), "");
  // What an owner change should give.
  Manifest owned = before.With([](const std::string&, ManifestEntry& e) { e.uid = 65534; });
  EXPECT_NE(Diff(before, owned, kOwner).find("d/y: owner 0 / 65534"), std::string::npos);
  EXPECT_EQ(Diff(before, owned, kShape), "");
}

TEST_F(ManifestTest, FiltersAndSubtrees) {
  Manifest m = Snapshot(a_.path());
  EXPECT_EQ(m.Paths(), (std::vector<std::string>{".", "d", "d/x", "d/y", "e", "h", "l", "p"}));
  EXPECT_EQ(m.Only({"d/y"}).Paths(), (std::vector<std::string>{".", "d", "d/y"}));
  EXPECT_EQ(m.Subtree("d").Paths(), (std::vector<std::string>{".", "x", "y"}));
  // Unlike Only, Filter does not add parents, so "." and "d" are gone; h stays because a hard link
  // is a regular file.
  EXPECT_EQ(m.Filter([](const std::string&, const ManifestEntry& e) { return e.type == 'f'; }).Paths(),
            (std::vector<std::string>{"d/x", "d/y", "h"}));
  EXPECT_EQ(Snapshot(a_.path(), {.exclude = {"d", "p"}}).Paths(), (std::vector<std::string>{".", "e", "h", "l"}));
  // The subtree of a copy compares with the tree it was copied from.
  ASSERT_EQ(ErrorText(BuildTree(b_.path(), std::string("copy/") + " copy/x=1 copy/y=22")), "");
  EXPECT_EQ(Diff(Snapshot(b_.path()).Subtree("copy"), Snapshot(a_.Sub("d")), kShape), "");
}

TEST_F(ManifestTest, AnIncompleteSnapshotIsNeverEqual) {
  Manifest missing = Snapshot(a_.Sub("nothing"));
  EXPECT_NE(missing.error, "");
  // Even compared with itself, a snapshot that carries an error must give text, or a test whose
  // tree was not there would pass.
  EXPECT_NE(Diff(missing, missing, kShape), "");
  if (::geteuid() == 0) return;  // root reads everything
  ASSERT_EQ(::chmod(a_.Sub("d").c_str(), 0), 0);
  EXPECT_NE(Snapshot(a_.path()).error, "");
}

}  // namespace
}  // namespace xoq::testsupport

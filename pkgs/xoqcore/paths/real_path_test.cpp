/*
 * Checks path resolution and print mapping against a real tree of links, and the lexical helpers
 * on plain strings. SetUp builds the tree in a temporary folder and saves the working directory;
 * TearDown returns to it, because two of the tests move into the tree to try relative operands.
 * The tests of the mapping fields and of cleaning use absolute or purely textual input, so they do
 * without the fixture.
 */
#include "pkgs/xoqcore/paths/real_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/paths/path_utils.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq {
namespace {

class RealPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    debuglog::Discard();
    base_ = tmp_.path();  // the test's own folder, links above it resolved
    ASSERT_EQ(mkdir((base_ + "/real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base_ + "/real/dir").c_str(), 0755), 0);
    std::ofstream(base_ + "/real/file") << "x";
    // Both kinds of target are covered: abs_dir and linkdir restart the walk from the root, while
    // rel_dir, chain and file_link continue from the folder holding the link. Nothing named
    // "missing" is created, so the last of the relative links dangles.
    Link(base_ + "/real/dir", "abs_dir");
    Link("real/dir", "rel_dir");
    Link("rel_dir", "chain");
    Link("real/file", "file_link");
    Link("missing", "dangling");
    Link(base_ + "/real", "linkdir");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
  }
  // Runs before tmp_ is destroyed, so the process is out of the temporary folder by then.
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  // The target is stored as text and need not exist; a relative one counts from base_, where these
  // links live.
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (base_ + "/" + name).c_str()), 0);
  }

  testsupport::TempDir tmp_;
  std::string base_, old_cwd_;
};

TEST_F(RealPathTest, ModesOnATreeOfLinks) {
  const std::string b = base_;
  struct Case {
    std::string operand;
    RealpathMode mode;
    std::string want;
  };
  // Modes 0 to 3 are kRealpathAll, kRealpathAllButLast, kRealpathAllUnlessNotDir and
  // kRealpathAllButLastAlways. In mode 1 "/abs_dir" stays a link, but "/abs_dir/" is switched to
  // mode 0 and gives "/real/dir/". Mode 3 ignores the slash when resolving and only puts it back,
  // giving "/abs_dir/".
  const Case cases[] = {
      {b + "/abs_dir", 0, b + "/real/dir"},
      {b + "/abs_dir", 1, b + "/abs_dir"},
      {b + "/abs_dir/", 1, b + "/real/dir/"},
      {b + "/abs_dir/.", 1, b + "/real/dir"},
      {b + "/abs_dir/", 3, b + "/abs_dir/"},
      {b + "/abs_dir/.", 3, b + "/abs_dir"},
      {b + "/abs_dir", 2, b + "/real/dir"},
      {b + "/abs_dir/", 2, b + "/real/dir/"},
      {b + "/rel_dir", 0, b + "/real/dir"},
      {b + "/chain", 0, b + "/real/dir"},
      {b + "/chain", 1, b + "/chain"},
      {b + "/chain//", 1, b + "/real/dir/"},
      {b + "/file_link", 0, b + "/real/file"},
      {b + "/file_link", 2, b + "/file_link"},  // not a directory: the link itself
      {b + "/linkdir/file", 1, b + "/real/file"},
      {b + "/linkdir/file", 2, b + "/real/file"},
      {b + "/linkdir/../linkdir/dir", 3, b + "/real/dir"},
      {b + "/dangling", 1, b + "/dangling"},
      {b + "/dangling", 3, b + "/dangling"},
      {b + "/real/./dir/../file", 0, b + "/real/file"},
      {"/tmp", 1, "/tmp"},  // directly below the root: returned unresolved
      {"/", 0, "/"},
      {"/", 1, "/"},
      {"/", 2, "/"},
      {"/", 3, "/"},
      {"//", 1, "/"},
  };
  for (const Case& c : cases) {
    // The same operand appears under several modes, so a failure has to name both.
    SCOPED_TRACE(c.operand + " mode " + std::to_string(c.mode));
    Result<std::string> r = GetRealPath(c.operand, c.mode);
    XOQ_ASSERT_OK(r);
    EXPECT_EQ(r.value, c.want);
  }
}

TEST_F(RealPathTest, RelativeOperandsAndFailures) {
  // AbsPath joins relative operands to the working directory, so the expected values begin with
  // base_.
  ASSERT_EQ(chdir(base_.c_str()), 0);
  EXPECT_EQ(GetRealPath("rel_dir", 0).value, base_ + "/real/dir");
  EXPECT_EQ(GetRealPath("rel_dir", 1).value, base_ + "/rel_dir");
  // "." becomes base_ itself before the mode applies; its parent is resolved and the folder name
  // added again.
  EXPECT_EQ(GetRealPath(".", 1).value, base_);
  EXPECT_EQ(GetRealPath("./", 1).value, base_ + "/");
  EXPECT_EQ(GetRealPath("real/dir/..", 0).value, base_ + "/real");

  // These are refused before AbsPath, which would turn an empty operand into the working
  // directory.
  for (const std::string blank : {"", " ", "   "}) {
    Result<std::string> r = GetRealPath(blank, 0);
    EXPECT_EQ(ErrorText(r.err), "path cannot be empty");
  }
  Result<std::string> r = GetRealPath("dangling", 0);
  EXPECT_TRUE(Is(r.err, kErrNotFound)) << ErrorText(r.err);
  // Mode 1 still resolves the directory part, so a missing "nothing" fails, whereas a missing
  // target of the last element does not matter.
  r = GetRealPath("nothing/here", 1);
  EXPECT_TRUE(Is(r.err, kErrNotFound)) << ErrorText(r.err);
  r = GetRealPath("dangling", 2);
  EXPECT_TRUE(Is(r.err, kErrNotFound)) << ErrorText(r.err);
  // The operand must not end in "/" here: that would replace mode 7 with kRealpathAll before the
  // mode is checked. The value beside the error is the cleaned absolute path.
  r = GetRealPath("real", 7);
  EXPECT_EQ(ErrorText(r.err), "unsupported mode (7)");
  EXPECT_EQ(r.value, base_ + "/real");
}

TEST_F(RealPathTest, PrintPathRoundTrips) {
  ASSERT_EQ(chdir(base_.c_str()), 0);
  struct Case {
    std::string typed;
    RealpathMode mode;
    std::string processed_suffix;  // appended to the real path as the backend gives it
    std::string printed;
  };
  // For "rel_dir/" the real path is base_ + "/real/dir/", so pathToTrim is the same without the
  // slash. Processing "/x" below it leaves "/x" after the trim, and the prefix "rel_dir" makes
  // "rel_dir/x".
  const Case cases[] = {
      {"real", 1, "", "real"},
      {"real", 1, "/dir", "real/dir"},
      {"real/", 1, "", "real/"},
      {"real/", 1, "/file", "real/file"},
      {".", 1, "", "."},
      {".", 1, "/real", "./real"},
      {"rel_dir/", 1, "", "rel_dir/"},
      {"rel_dir/", 1, "/x", "rel_dir/x"},
      {"rel_dir", 0, "/x", "rel_dir/x"},
      {base_ + "/abs_dir/", 1, "/x", base_ + "/abs_dir/x"},
      {base_ + "/real", 1, "/dir", base_ + "/real/dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Result<std::string> real = GetRealPath(c.typed, c.mode);
    ASSERT_EQ(real.err, nullptr);
    Result<PrintPathInfo> info = GetPrintPathInfo(c.typed, real.value, nullptr);
    ASSERT_EQ(info.err, nullptr);
    // The real path may end in "/". Cleaning it first keeps the suffix from forming "//file" and
    // lets an empty suffix match pathToTrim exactly.
    std::string processed = CleanPath(real.value) + c.processed_suffix;
    EXPECT_EQ(info.value.GetPathToPrint(processed), c.printed);
  }
}

TEST(PrintPathInfoTest, FieldsAndNfsMapping) {
  Result<PrintPathInfo> p = NewPrintPathInfo("dir/", "/home/u/dir", "");
  ASSERT_EQ(p.err, nullptr);
  EXPECT_EQ(p.value.pathToPrefix, "dir");
  EXPECT_EQ(p.value.pathToTrim, "/home/u/dir");
  EXPECT_EQ(p.value.addTrailingSlashAfter, "dir");
  // Trimming leaves nothing, so the result is the bare prefix "dir", which equals the mark and
  // gets its slash; "dir/a" below differs from the mark and gets none.
  EXPECT_EQ(p.value.GetPathToPrint("/home/u/dir"), "dir/");
  EXPECT_EQ(p.value.GetPathToPrint("/home/u/dir/a"), "dir/a");

  auto nfs = std::make_shared<NfsPathInfo>("/x", "/mnt/nfs");
  p = GetPrintPathInfo("/mnt/nfs/x", "/mnt/nfs/x", nfs);
  ASSERT_EQ(p.err, nullptr);
  // The mount point is cut from the front, so "/x/y" loses "/x" and the prefix "/mnt/nfs/x" takes
  // its place.
  EXPECT_EQ(p.value.pathToTrim, "/x");
  EXPECT_EQ(p.value.GetPathToPrint("/x/y"), "/mnt/nfs/x/y");
  EXPECT_EQ(p.value.GetPathToPrint("/x"), "/mnt/nfs/x");

  // The export root: the NFS client's root path is "".
  auto root = std::make_shared<NfsPathInfo>("/", "/mnt/nfs");
  // The resolved path cleans to "/mnt/nfs", and removing the mount point leaves an empty
  // pathToTrim. Nothing is then cut from processed paths, and "" prints as the prefix plus the
  // slash added by the mark.
  p = GetPrintPathInfo("/mnt/nfs/", "/mnt/nfs/", root);
  EXPECT_EQ(p.value.GetPathToPrint(""), "/mnt/nfs/");
  EXPECT_EQ(p.value.GetPathToPrint("/a"), "/mnt/nfs/a");

  // The operand "/" keeps the leading "/" of every path below it.
  p = NewPrintPathInfo("/", "/", "");
  // Prefix and trim are both "/", so "/etc" is cut to "etc" and gets its slash back.
  EXPECT_EQ(p.value.GetPathToPrint("/"), "/");
  EXPECT_EQ(p.value.GetPathToPrint("/etc"), "/etc");
  EXPECT_EQ(p.value.GetPathToPrint("/etc/hosts"), "/etc/hosts");
}

TEST(PathUtilsTest, Clean) {
  // In "../../x/.." the two leading ".." are kept and only "x" is removed. Names such as ".a",
  // "..b" and "..." are ordinary elements, since only exact "." and ".." are special.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},          {"/", "/"},         {"//", "/"},          {"a//b", "a/b"},     {"a/./b/", "a/b"},
      {"/a/../b", "/b"},  {"/..", "/"},       {"../a", "../a"},     {"a/../..", ".."},   {"./", "."},
      {"/a/b/..", "/a"},  {"a/b/../../c", "c"}, {"/.snapshot/", "/.snapshot"}, {"../../x/..", "../.."},
      // Paths that are clean already, and near misses of them.
      {"/a/b", "/a/b"},   {"a", "a"},         {".a/..b/...", ".a/..b/..."}, {"/a/", "/a"},   {"a/.", "a"},
      {"/./a", "/a"},     {"a/..", "."},      {"/a//b", "/a/b"},    {".", "."},          {"..", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(PathDir("/a/b"), "/a");
  EXPECT_EQ(PathDir("/a"), "/");
  EXPECT_EQ(PathDir("a"), ".");
  // The cut is made at the last "/", which leaves "/" here and "a/" for "a//b"; cleaning settles
  // both.
  EXPECT_EQ(PathDir("//a"), "/");
  EXPECT_EQ(PathDir("a//b"), "a");
  EXPECT_EQ(PathDir("./b"), ".");
  EXPECT_EQ(PathDir("/a/./b"), "/a");
  EXPECT_EQ(PathBase("/a/b"), "b");
  // PathBase drops trailing slashes itself, so this gives "b" and not an empty name.
  EXPECT_EQ(PathBase("/a/b/"), "b");
  EXPECT_EQ(PathBase("/"), "/");
  EXPECT_EQ(TrimTrailingSlashes("/a//"), "/a");
  EXPECT_EQ(TrimTrailingSlashes("/"), "");
}

}  // namespace
}  // namespace xoq

// The real xoqclaim binary racing another process that changes the tree
// while it works: the binary runs under a ptrace gate that stops it at the
// ownership change of one chosen entry, the test makes its change, and the
// binary goes on. Each race is thus staged the same way every run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"
#include "testsupport/e2e/syscall_gate.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

using ::testing::HasSubstr;

std::string OwnerOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A gate at the first ownership change of an entry named name, running
// action there.
std::function<bool(const GateCall&)> AtOwnershipChangeOf(const std::string& name, std::function<void()> action) {
  return [name, action](const GateCall& call) {
    if (call.nr != SYS_fchownat && call.nr != SYS_lchown && call.nr != SYS_chown) return false;
    if (BaseNameOf(OwnershipCallPath(call)) != name) return false;
    action();
    return true;
  };
}

class XoqclaimRace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing ownership needs root";
    bin_ = ProgramPath("xoqclaim");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
  }
  TempDir tmp_{TempDirOptions{.prefix = "xoqclaim-race"}};
  std::string bin_;
};

// Another process changes the part of an entry's ownership that was not
// asked for after xoqclaim has looked at the entry and before it makes its
// change: that change stays. Writing back the value read earlier would
// silently undo it.
TEST_F(XoqclaimRace, OnlyTheIdsAskedChange) {
  struct Case {
    std::vector<std::string> args;  // the operand comes last
    std::string operand;
    std::string concurrent;  // what the other process sets meanwhile
    std::string expected;
  };
  const Case cases[] = {
      {{"-R", "daemon"}, "tree", "3000:4000", "1:4000"},
      {{"-Rv", "daemon"}, "tree", "3000:4000", "1:4000"},
      {{"-R", "--from=3000", "daemon"}, "tree", "3000:4000", "1:4000"},
      {{"daemon"}, "tree/d/f", "3000:4000", "1:4000"},
      {{"-R", ":bin"}, "tree", "4000:3000", "4000:2"},
      {{"-Rc", ":bin"}, "tree", "4000:3000", "4000:2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " ") + " " + c.operand);
    const std::string top = tmp_.Sub("t" + std::to_string(n++));
    ASSERT_EQ(ErrorText(BuildTree(top, "tree/d/a=a tree/d/f=f tree/d/z=z")), "");
    ASSERT_EQ(ErrorText(ChownTree(top, 3000, 3000)), "");
    const std::string f = top + "/tree/d/f";
    const uid_t uid = static_cast<uid_t>(std::stoul(c.concurrent.substr(0, c.concurrent.find(':'))));
    const gid_t gid = static_cast<gid_t>(std::stoul(c.concurrent.substr(c.concurrent.find(':') + 1)));

    GateOptions o;
    o.args = c.args;
    o.args.push_back(c.operand);
    o.cwd = top;
    o.at_entry = AtOwnershipChangeOf("f", [&] { ASSERT_EQ(lchown(f.c_str(), uid, gid), 0); });
    GatedResult r = RunGated(bin_, o);
    ASSERT_TRUE(r.fired) << "no ownership change of f was seen";
    EXPECT_EQ(r.run.status, 0) << r.run;
    EXPECT_EQ(OwnerOf(f), c.expected);
  }
}

// A directory of the tree is swapped for a link to a folder outside it at
// the moment xoqclaim changes it, before the walk goes into it: nothing
// outside the tree changes owner.
TEST_F(XoqclaimRace, DirectorySwappedForALinkMidWalk) {
  const std::string canary = tmp_.Sub("canary");
  ASSERT_EQ(ErrorText(BuildTree(canary, "file=canary sub/file=canary")), "");
  ASSERT_EQ(ErrorText(ChownTree(canary, 3000, 3000)), "");
  const std::string t = tmp_.Sub("tree");
  ASSERT_EQ(ErrorText(BuildTree(t, "a/b/file=mine a/b/c/file=mine")), "");
  ASSERT_EQ(ErrorText(ChownTree(t, 3000, 3000)), "");

  GateOptions o;
  o.args = {"-R", "daemon:bin", "tree"};
  o.cwd = tmp_.path();
  o.at_entry = AtOwnershipChangeOf("b", [&] {
    ASSERT_EQ(rename((t + "/a/b").c_str(), (t + "/a/b.old").c_str()), 0);
    ASSERT_EQ(symlink(canary.c_str(), (t + "/a/b").c_str()), 0);
  });
  GatedResult r = RunGated(bin_, o);
  ASSERT_TRUE(r.fired);
  for (const char* p : {"", "/file", "/sub", "/sub/file"}) {
    EXPECT_EQ(OwnerOf(canary + p), "3000:3000") << "canary" << p;
  }
  // The link itself is the tree's: it was changed, not followed.
  EXPECT_EQ(OwnerOf(t + "/a/b"), "1:2");
  EXPECT_EQ(OwnerOf(t + "/a"), "1:2");
  // The walk could not go into what is no longer a directory of the tree.
  EXPECT_EQ(r.run.status, 1);
  EXPECT_THAT(r.run.err, HasSubstr("ERROR: error initializing cursor for " + t + "/a/b: "));
}

}  // namespace
}  // namespace xoq::testsupport

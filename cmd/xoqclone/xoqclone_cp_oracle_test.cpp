// GNU cp as an oracle for the real xoqclone binary: each command line is
// run by both programs, each in a fresh copy of one fixture, and the two
// folders are compared afterwards (type, mode, owner, group, size, content,
// link target, hard links; modification times to the nanosecond where they
// are preserved), with the exit codes and, where both print the same
// report, the texts on standard error.
//
// Differences by design, left out of the comparison:
//   - a file that cannot be written is reported as "cannot create regular
//     file 'F': File exists" where cp says "Permission denied";
//   - named pipes, sockets and devices are not copied ("fill file:
//     unsupported file type"), so the fixture has none;
//   - with a no-preserve list that does not name mode, a new directory
//     keeps the mode it was created with (its set-group-id bit included);
//   - with --no-preserve=mode a new directory gets 0777 less the umask,
//     where cp keeps a sticky bit;
//   - a directory copied into its own subfolder: cp stops at the entry
//     that holds the copy, xoqclone refuses that entry only and copies
//     the others;
//   - the change time is never preserved (no call can set it);
//   - verbose lines name the destination as "./NAME" for a destination
//     typed without a folder;
//   - the other failure texts are worded differently, so only the exit
//     codes of those cases are compared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using testsupport::BuildTree;
using testsupport::ChownTree;
using testsupport::Diff;
using testsupport::Join;
using testsupport::kContent;
using testsupport::kGroup;
using testsupport::kHardLink;
using testsupport::kMode;
using testsupport::kMtime;
using testsupport::kOwner;
using testsupport::kShape;
using testsupport::kUnprivilegedGid;
using testsupport::kUnprivilegedUid;
using testsupport::Manifest;
using testsupport::ManifestFields;
using testsupport::ProgramPath;
using testsupport::RunnableBy;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::Snapshot;
using testsupport::TempDir;

// Someone else's file inside the tree, for the ownership cases.
constexpr uid_t kOtherUid = 1234;

// Files of several modes (set-user-id among them), one of several chunks,
// folders of several modes (set-group-id, sticky, empty), links to a file,
// to a folder and to nowhere, a hard-link pair, old times, and a file of
// another owner.
constexpr char kFixture[] =
    "a=alpha[0640] b=beta[0600] ro=readonly[0444] link->a h1=hard h2=>h1 d/keep=k d/tree/f1=mine "
    "tree/f1=one[4755] tree/big[size=300001,0644] tree/sub/[2770] tree/sub/f2=two[0644,age=2y] "
    "tree/sub/deep/f3=three[0600,age=400d] tree/empty/[1777] tree/old/[0750,age=3y] tree/old/x=x[age=3y] "
    "tree/ln->f1 tree/dln->sub tree/dangling->nowhere";

struct Case {
  std::vector<std::string> args;
  // Exit codes are always compared; the texts on standard error only here
  // ("xoqclone: " read as "cp: ").
  bool same_messages = false;
  // Compare modification times below this path (what -p copied).
  std::string times_below = "";
  bool unprivileged = false;
  // False where the trees differ by design (see the case).
  bool same_trees = true;
};

class CpOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = ProgramPath("xoqclone");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    if (access(kCp, X_OK) != 0) GTEST_SKIP() << "no GNU cp";
    fixture_ = base_.Sub("fixture");
    ASSERT_EQ(ErrorText(BuildTree(fixture_, kFixture)), "");
    ASSERT_EQ(ErrorText(ChownTree(fixture_ + "/tree/sub/f2", kOtherUid, kOtherUid)), "");
  }

  // A copy of the fixture, times and owners kept, for one program's run.
  std::string FreshCopy(const std::string& name, bool unprivileged) {
    const std::string dir = base_.Sub(name);
    RunResult r = RunProgram(kCp, {"-a", fixture_, dir});
    EXPECT_EQ(r.status, 0) << r;
    if (unprivileged) {
      EXPECT_EQ(ErrorText(ChownTree(dir, kUnprivilegedUid, kUnprivilegedGid)), "");
      EXPECT_EQ(ErrorText(ChownTree(dir + "/tree/sub/f2", kOtherUid, kOtherUid)), "");
    }
    return dir;
  }

  RunResult Run(const std::string& program, const Case& c, const std::string& cwd) {
    RunOptions o;
    o.args = c.args;
    o.cwd = cwd;
    if (c.unprivileged) {
      o.uid = kUnprivilegedUid;
      o.gid = kUnprivilegedGid;
      return RunProgram(RunnableBy(program, kUnprivilegedUid, kUnprivilegedGid), o);
    }
    return RunProgram(program, o);
  }

  void Check(const Case& c, int n) {
    const std::string what = (c.unprivileged ? "[unprivileged] " : "") + Join(c.args, " ");
    SCOPED_TRACE(what);
    const std::string x = FreshCopy("x" + std::to_string(n), c.unprivileged);
    const std::string cp = FreshCopy("c" + std::to_string(n), c.unprivileged);
    RunResult rx = Run(bin_, c, x), rc = Run(kCp, c, cp);
    EXPECT_EQ(rx.status, rc.status) << "xoqclone: " << rx << "\ncp: " << rc;
    if (c.same_messages) {
      EXPECT_EQ(Replace(rx.err, "xoqclone: ", "cp: "), Replace(rc.err, "/bin/cp: ", "cp: "));
    }
    if (!c.same_trees) return;
    Manifest mx = Snapshot(x), mc = Snapshot(cp);
    const ManifestFields fields = kShape | kMode | kOwner | kGroup | kHardLink;
    EXPECT_EQ(Diff(mx.Without({"."}), mc.Without({"."}), fields), "");
    if (!c.times_below.empty()) {
      EXPECT_EQ(Diff(mx.Subtree(c.times_below), mc.Subtree(c.times_below), kMtime), "");
    }
  }

  static std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
  }

  static constexpr char kCp[] = "/bin/cp";
  // Other users must reach the copies: the programs resolve their paths
  // from the root.
  TempDir base_{testsupport::TempDirOptions{.mode = 0755}};
  std::string bin_, fixture_;
};

TEST_F(CpOracle, CommandLinesAsRoot) {
  const std::vector<Case> cases = {
      {{"a", "new"}},
      {{"a", "d"}},
      {{"a", "b"}},
      {{"a", "d/"}},
      {{"a", "b", "d"}},
      {{"link", "followed"}},
      {{"-P", "link", "kept"}},
      {{"-r", "tree", "new"}},
      {{"-r", "tree", "d"}},
      {{"-rT", "tree", "d"}},
      {{"-r", "tree/.", "d"}},
      {{"-t", "d", "a", "b", "tree/f1"}},
      {{"-r", "-t", "d", "tree", "a"}},
      {{"-n", "a", "b"}},
      {{"-rn", "tree", "d"}},
      {{"-f", "a", "ro"}},
      {{"--remove-destination", "a", "ro"}},
      {{"--remove-destination", "-r", "tree", "d"}},
      {{"-p", "a", "pa"}, false, "pa"},
      {{"-rp", "tree", "pt"}, false, "pt"},
      {{"--preserve=timestamps", "-r", "tree", "pt"}, false, "pt"},
      {{"--preserve=mode", "-r", "tree", "pt"}},
      {{"--preserve=ownership", "-r", "tree", "pt"}},
      {{"--no-preserve=mode", "tree/f1", "pf"}},
      // Someone else's file: the copy is root's, as with no list.
      {{"--no-preserve=ownership", "tree/sub/f2", "po"}},
      {{"--sparse=always", "-r", "tree", "st"}},
      // Failures.
      // cp stops copying the source at the entry that holds the copy;
      // xoqclone refuses that entry only and copies the others.
      {{"-r", "tree", "tree/sub"}, true, "", false, false},
      {{"h1", "h2"}, true},
      {{"a", "a"}, true},
      {{"a", "."}, true},
      {{"tree", "new"}, true},
      {{"a", "tree", "d"}, true},
      {{"-T", "a", "d"}, true},
      {{"-r", "tree", "b"}},
      {{"a", "missing/x"}},
  };
  int n = 0;
  for (const Case& c : cases) Check(c, n++);
}

TEST_F(CpOracle, CommandLinesAsAnotherUser) {
  Case base;
  base.unprivileged = true;
  std::vector<Case> cases;
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"a", "ro"},
           {"-f", "a", "ro"},
           {"--remove-destination", "a", "ro"},
           {"-p", "a", "pa"},
           {"-rp", "tree", "pt"},
           {"--preserve=ownership", "tree/sub/f2", "po"},
           {"--no-preserve=mode", "tree/f1", "pm"},
           {"--no-preserve=ownership", "tree/sub/f2", "pn"},
           {"-r", "tree", "new"},
       }) {
    Case c = base;
    c.args = args;
    if (args[0] == "-p" || args[0] == "-rp") c.times_below = args.back();
    cases.push_back(c);
  }
  int n = 100;
  for (const Case& c : cases) Check(c, n++);
}

}  // namespace
}  // namespace xoq::e2e

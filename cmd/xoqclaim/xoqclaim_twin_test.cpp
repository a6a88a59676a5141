// The real xoqclaim binary against GNU chown on twin trees, over the OS
// backend and over the suite's NFS client (the NFS twin: the tree lies in
// the test NFS server's export, which does not squash root, so ownership
// can be given away over NFS too). After the same command, every entry of
// the two trees has the same owner, group and mode, and both programs print
// the same report lines. chown always works on the local folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/e2e/nfs_twin.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

using ::testing::HasSubstr;

// What an ownership change can touch: the kernel clears set-id bits.
constexpr ManifestFields kChanged = kShape | kMode | kOwner | kGroup;

class XoqclaimTwin : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing ownership needs root";
    XOQ_OPEN_NFS_TWIN(twin_, GetParam());
    bin_ = ProgramPath("xoqclaim");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
  }

  // A folder holding tree/ (what the commands change) and outside/ (what
  // links of the tree point to): every entry 3000:3000, but tree/d/g 1:2
  // and tree/d2/h 4000:4000; a set-user-id file; more entries in d2 than
  // one directory reading returns over NFS. Relative links, so twins stay
  // apart.
  std::string MakeTwin(const std::string& name) {
    const std::string top = twin_.dir() + "/" + name;
    std::string d =
        "outside/of=o outside/od/x=x tree/f=f tree/suid=s tree/d/g=g tree/d/e/ tree/d2/h=h tree/lf->f "
        "tree/d/ld->../d2 tree/lo->../outside/of tree/lod->../outside/od tree/dangling->nothing-here tree/fifo|";
    for (int i = 0; i < 150; ++i) d += " tree/d2/n" + std::to_string(i);
    EXPECT_EQ(ErrorText(BuildTree(top, d)), "");
    EXPECT_EQ(ErrorText(ChownTree(top, 3000, 3000)), "");
    EXPECT_EQ(lchown((top + "/tree/d/g").c_str(), 1, 2), 0);
    EXPECT_EQ(lchown((top + "/tree/d2/h").c_str(), 4000, 4000), 0);
    EXPECT_EQ(chmod((top + "/tree/suid").c_str(), 04755), 0);  // after the change of owner
    return top;
  }

  RunResult Claim(const std::string& cwd, std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    return twin_.Run(bin_, o);
  }

  NfsTwin twin_;
  std::string bin_;
};

TEST_P(XoqclaimTwin, AgreesWithChown) {
  struct Case {
    std::vector<std::string> args;
    bool changes = true;   // something changes
    bool reports = false;  // something is reported on standard output
  };
  const Case cases[] = {
      {{"daemon", "tree"}},
      {{"-R", "daemon", "tree"}},
      {{"-R", "daemon:bin", "tree"}},
      {{"-R", ":bin", "tree"}},
      {{"-R", "1234:5678", "tree"}},
      {{"-R", "+0:+0", "tree"}},
      {{"daemon:bin", "tree/f", "tree/d", "tree/fifo"}},
      // -R on a file changes only the file.
      {{"-R", "daemon", "tree/f"}},
      {{"-R", "daemon", "tree/d/"}},
      // --from: only entries whose current owner and group match.
      {{"-R", "--from=3000:3000", "daemon:bin", "tree"}},
      {{"-R", "--from=4000", "daemon", "tree"}},
      {{"-R", "--from=:2", "bin", "tree"}},
      {{"-R", "--from=9:9", "daemon", "tree"}, false},
      // Symbolic links: without -h and -R the target changes, with either
      // the link itself, and below a directory a link is never followed.
      {{"daemon:bin", "tree/lf", "tree/lo", "tree/lod"}},
      {{"-h", "daemon:bin", "tree/lf", "tree/lo", "tree/lod", "tree/dangling"}},
      {{"-R", "daemon:bin", "tree/lf", "tree/lo", "tree/lod", "tree/dangling"}},
      {{"-R", "-h", "daemon:bin", "tree/lf", "tree/lo", "tree/lod"}},
      {{"-R", "daemon:bin", "tree/d/ld"}},
      {{"daemon:bin", "tree/d/ld"}},
      {{"daemon", "tree/dangling"}, false},  // nothing to change: both fail
      // Reports, line for line.
      {{"-Rv", "daemon", "tree"}, true, true},
      {{"-Rv", "daemon:bin", "tree"}, true, true},
      {{"-Rc", "daemon:bin", "tree"}, true, true},
      {{"-Rc", "daemon", "tree"}, true, true},
      {{"-v", "daemon:bin", "tree/lf", "tree/d"}, true, true},
      {{"-vh", "daemon:bin", "tree/lf", "tree/d"}, true, true},
      {{"-Rv", "--from=3000:3000", "daemon:bin", "tree"}, true, true},
  };
  const Manifest untouched = Snapshot(MakeTwin("untouched"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    const std::string mine = MakeTwin("mine" + std::to_string(n));
    const std::string theirs = MakeTwin("theirs" + std::to_string(n));
    ++n;
    RunResult a = Claim(mine, c.args);
    RunResult b = RunProgram("chown", c.args, theirs);
    EXPECT_EQ(a.status, b.status) << a << "\n--- chown:\n" << b;
    // (An operand that cannot be resolved reaches no file system.)
    if (b.status == 0) {
      EXPECT_TRUE(twin_.ServedByItsBackend());
    }
    EXPECT_EQ(DiffTrees(mine, theirs, kChanged), "");
    EXPECT_EQ(LineSet(a.out), LineSet(b.out));
    if (b.status == 0) {
      EXPECT_EQ(a.err, "");
    }
    // Neither agreement is empty where it should not be.
    EXPECT_EQ(a.out.empty(), !c.reports);
    EXPECT_EQ(Diff(untouched, Snapshot(mine), kChanged).empty(), !c.changes);
  }
}

// An operand inside a special directory (as the NFS client names paths:
// inside the export) is refused, the run fails, and the operands after it
// are still handled. The OS backend never checks special directories.
TEST_P(XoqclaimTwin, OperandInsideASpecialDirectory) {
  const std::string top = MakeTwin("t");
  const std::string special = top.substr(twin_.env() ? twin_.env()->export_dir.size() : 0) + "/tree/d2";
  RunResult r = Claim(top, {"--special-dir-paths=" + special, "daemon", "tree/d2/h", "tree/f"});
  EXPECT_TRUE(twin_.ServedByItsBackend());
  const Manifest now = Snapshot(top);
  if (GetParam() == Backend::kNfs) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "permission denied: target 'tree/d2/h' is in a special directory\n");
    EXPECT_EQ(now.Find("tree/d2/h")->uid, 4000u);
  } else {
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(now.Find("tree/d2/h")->uid, 1u);
  }
  EXPECT_EQ(now.Find("tree/f")->uid, 1u);
}

// The server is told which program speaks to it.
TEST_P(XoqclaimTwin, ReportsItsProgramToTheServer) {
  if (GetParam() != Backend::kNfs || twin_.env()->proxy_log.empty()) GTEST_SKIP() << "over NFS with the proxy";
  const std::string top = MakeTwin("t");
  RunResult r = Claim(top, {"daemon", "tree/f"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(twin_.ServedByItsBackend());
  EXPECT_THAT(ReadWholeFile(twin_.env()->proxy_log), HasSubstr("toolid=1 "));
}

INSTANTIATE_TEST_SUITE_P(Backends, XoqclaimTwin, BothBackends(), BackendName);

}  // namespace
}  // namespace xoq::testsupport

// The real xoqerase binary against GNU rm on twin trees: the same tree is
// made twice, each program removes from its own copy with the same
// arguments, and what is left of both copies (and of the folder their
// links point into) must be the same, as must the exit codes and, where the
// texts agree, the messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "testsupport/e2e/child_process.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

// The messages of a run, with the program's name taken off.
std::multiset<std::string> Messages(const std::string& err, const std::string& prefix) {
  std::multiset<std::string> out;
  for (const std::string& line : Lines(err)) {
    out.insert(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
  }
  return out;
}

// Each twin has a work folder (the programs' working directory) and an
// outside folder its links point into.
constexpr char kTree[] =
    "outside/file=x outside/other=y outside/dir/keep=k outside/dir/sub/z=z "
    "work/t/f=1 work/t/p| work/t/empty/ work/t/sub/g=22 work/t/sub/deep/h=333 work/t/sub/deep/deeper/i "
    "work/t/lf->../../outside/file work/t/ld->../../outside/dir work/t/dangling->nowhere work/t/self->. "
    "work/t/hard=>outside/other work/t/sub/hard2=>work/t/f work/solo=s work/dlink->t/sub";

// What both runs leave is compared on: paths, kinds, sizes, link targets,
// contents, permission bits and which names share an inode.
constexpr ManifestFields kLeft = kShape | kMode | kHardLink;

struct Case {
  std::vector<std::string> args;
  bool same_messages;  // the texts agree with GNU rm's
  bool verbose_sets;   // standard output compared as sets of lines
};

class XoqeraseVsRm : public ::testing::Test {
 protected:
  void RunTwins(const Case& c, const std::string& tree = kTree, std::optional<uid_t> uid = std::nullopt) {
    const std::string what = Join(c.args, " ");
    TempDir tmp(TempDirOptions{.prefix = "xoqerase-twins", .mode = 0755});
    const std::string gnu = tmp.Sub("gnu"), xoq = tmp.Sub("xoq");
    XOQ_ASSERT_OK(BuildTree(gnu, tree));
    XOQ_ASSERT_OK(BuildTree(xoq, tree));
    if (uid) {
      XOQ_ASSERT_OK(ChownTree(gnu, *uid, kUnprivilegedGid));
      XOQ_ASSERT_OK(ChownTree(xoq, *uid, kUnprivilegedGid));
    }
    ASSERT_EQ(DiffTrees(gnu, xoq, kLeft), "");
    std::string program = ProgramPath("xoqerase");
    if (uid) program = RunnableBy(program, *uid, kUnprivilegedGid);
    ASSERT_FALSE(program.empty());
    RunOptions o;
    o.args = c.args;
    o.uid = uid;
    o.cwd = gnu + "/work";
    RunResult rm = RunProgram("rm", o);
    o.cwd = xoq + "/work";
    RunResult mine = RunProgram(program, o);
    EXPECT_EQ(DiffTrees(gnu, xoq, kLeft), "") << what << "\nrm: " << rm << "\nxoqerase: " << mine;
    EXPECT_EQ(mine.status, rm.status) << what << "\nrm: " << rm << "\nxoqerase: " << mine;
    if (c.same_messages) {
      EXPECT_EQ(Messages(mine.err, "xoqerase: "), Messages(rm.err, "rm: ")) << what;
    }
    if (c.verbose_sets) {
      EXPECT_EQ(LineSet(mine.out), LineSet(rm.out)) << what;
    } else {
      EXPECT_EQ(mine.out, "") << what;
    }
  }
};

TEST_F(XoqeraseVsRm, LeavesWhatRmLeaves) {
  const Case cases[] = {
      // Links are removed, never followed; a hard link's other name stays.
      {{"-r", "t"}, true, false},
      {{"-R", "t/"}, true, false},
      {{"-rf", "./t", "solo"}, true, false},
      {{"-rv", "t"}, true, true},
      {{"-v", "solo", "t/f", "t/lf", "t/ld", "t/p", "t/dangling", "t/hard", "dlink"}, true, true},
      {{"-d", "t/empty", "solo"}, true, false},
      {{"-dv", "t/sub/deep/deeper", "t/empty"}, true, true},
      {{"-d", "t"}, true, false},  // not empty
      {{"-rd", "t/sub"}, true, false},
      // The trailing-slash link: the target is emptied, the link and the
      // target stay (the message lacks the program's name).
      {{"-r", "t/ld/"}, false, false},
      {{"-rf", "t/ld/"}, true, false},
      {{"-r", "t/ld"}, true, false},
      {{"-r", "dlink/"}, false, false},
      // Operands that are not there, with and without -f.
      {{"missing", "solo"}, true, false},
      {{"t/f/x"}, true, false},
      {{"-f", "missing", "t/f/x", "solo"}, true, false},
      {{"-r", "t/."}, true, false},
      {{"-r", "t/sub/..", "solo"}, true, false},
      // A directory without -r or -d (its message is the task's).
      {{"t", "solo"}, false, false},
  };
  for (const Case& c : cases) RunTwins(c);
}

TEST_F(XoqeraseVsRm, AsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the tree for another user";
  // A write-protected directory: each of its entries is refused once, its
  // subdirectory's contents go, and the directories above stay silent. A
  // searchable but write-protected one likewise, and a read-only file in a
  // writable directory is removed (only the directory's bits count).
  const std::string tree = std::string(kTree) +
                           " work/u/locked/a work/u/locked/b work/u/locked/inner/c work/u/locked/[0555]"
                           " work/u/free/d work/u/ro=1[0444] work/u/closed/e work/u/closed/[0500]";
  RunTwins({{"-r", "u"}, true, false}, tree, kUnprivilegedUid);
  RunTwins({{"-rf", "u/locked", "u/free"}, true, false}, tree, kUnprivilegedUid);
  RunTwins({{"u/locked/a", "u/ro"}, true, false}, tree, kUnprivilegedUid);
  // -f passes over a path that is not there, not over one it may not
  // reach: an entry of a directory it cannot search is reported.
  const std::string shut = std::string(kTree) + " work/v/shut/e work/v/shut/[0000]";
  RunTwins({{"-f", "v/shut/e", "solo"}, true, false}, shut, kUnprivilegedUid);
  RunTwins({{"-rf", "v/shut/e", "v/shut/gone"}, true, false}, shut, kUnprivilegedUid);
}

}  // namespace
}  // namespace xoq::testsupport

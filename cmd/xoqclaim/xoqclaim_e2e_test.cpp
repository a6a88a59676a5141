// The real xoqclaim binary on trees of the test's own making: its command
// line, where it departs from chown by design, failing operands, and a user
// who may not give files away. (Agreement with GNU chown over both backends:
// xoqclaim_twin_test.cpp.)
//
// Ownership changes need root; as another user the tests drop privileges
// in the child that runs the binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

using ::testing::HasSubstr;

// Owner and group of path as "uid:gid" (links not followed).
std::string OwnerOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

class XoqclaimE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing ownership needs root";
    bin_ = ProgramPath("xoqclaim");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
  }

  // tree/ (f, d/g, d/e/, d/ld -> ../d2, d2/h) and outside/of, all 3000:3000
  // but tree/d/g (1:2).
  std::string MakeTree(const std::string& name) {
    const std::string top = tmp_.Sub(name);
    EXPECT_EQ(ErrorText(BuildTree(top, "outside/of=o tree/f=f tree/d/g=g tree/d/e/ tree/d/ld->../d2 tree/d2/h=h")),
              "");
    EXPECT_EQ(ErrorText(ChownTree(top, 3000, 3000)), "");
    EXPECT_EQ(lchown((top + "/tree/d/g").c_str(), 1, 2), 0);
    return top;
  }

  TempDir tmp_{TempDirOptions{.prefix = "xoqclaim-e2e", .mode = 0755}};
  std::string bin_;
};

TEST_F(XoqclaimE2E, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // the whole text, or "~x": contains x
  };
  const std::string missing = "xoqclaim: missing operand\nTry 'xoqclaim --help' for more information.\n";
  const std::string colons = "xoqclaim: invalid mode: more than one ':' in owner/group argument\n";
  const Case cases[] = {
      {{}, 1, "", missing},
      {{"daemon"}, 1, "", missing},
      {{"a:b:c", "x"}, 1, "", colons},
      {{"--from=a:b:c", "daemon", "x"}, 1, "", colons},
      {{"no-such-user-xoq", "x"}, 1, "", "xoqclaim: cannot find user: no-such-user-xoq\n"},
      {{":no-such-group-xoq", "x"}, 1, "", "xoqclaim: cannot find group: no-such-group-xoq\n"},
      {{"+4294967295", "x"}, 1, "", "xoqclaim: cannot find user: +4294967295\n"},
      {{"daemon:4294967295", "x"}, 1, "", "xoqclaim: cannot find group: 4294967295\n"},
      // The common options are checked before the arguments.
      {{"--max-rpcs=0"}, 1, "", "~xoqclaim: "},
      // A parse error: the parser's report with the usage, then the
      // message once more.
      {{"--bogus", "daemon", "x"}, 1, "", "~Usage: xoqclaim [OPTION]..."},
      {{"--bogus", "daemon", "x"}, 1, "", "~\nunknown option: --bogus\n"},
      {{"--version"}, 0, "~version xoqclaim (Xoqsuite) ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    RunResult r = RunProgram(bin_, c.args, tmp_.path());
    EXPECT_EQ(r.status, c.status) << r;
    for (const auto& [got, want] : {std::pair{r.out, c.out}, std::pair{r.err, c.err}}) {
      if (want.rfind("~", 0) == 0) {
        EXPECT_THAT(got, HasSubstr(want.substr(1)));
      } else {
        EXPECT_EQ(got, want);
      }
    }
  }
  RunResult help = RunProgram(bin_, {"--help"}, tmp_.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: xoqclaim [OPTION]... [OWNER][:[GROUP]] FILE...\n\n"
                           "Quickly changes the owner or owning group of a directory's contents.\n\nOptions:\n"
                           "    --from=CUR_USR:CUR_GRP\n        change only files owned by CUR_USR/CUR_GRP\n"
                           " -c --changes\n        like verbose but only outputs if file was changed\n",
                           0),
            0u)
      << help.out;
  EXPECT_THAT(help.out, HasSubstr(" -R --recursive\n        change files and directories recursively\n"
                                  "    --version\n        output version information and exit\n"
                                  "    --help\n        output usage information and exit\n --max-connections\n"));
  EXPECT_EQ(help.err, "");
}

// Where xoqclaim departs from chown by design: "u:" keeps the group (chown
// takes the login group); "" and ":" change nothing and report every entry
// as retained, in the form the argument has; the "to" part of a report is
// the argument as typed.
TEST_F(XoqclaimE2E, BareColonEmptyArgumentsAndReports) {
  const std::string top = MakeTree("t");
  RunResult r = RunProgram(bin_, {"-R", "daemon:", "tree"}, top);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(OwnerOf(top + "/tree/f"), "1:3000");
  EXPECT_EQ(OwnerOf(top + "/tree/d/g"), "1:2");
  EXPECT_EQ(OwnerOf(top + "/outside/of"), "3000:3000");

  const Manifest before = Snapshot(top);
  r = RunProgram(bin_, {"-v", "", "tree/f", "tree/d/g"}, top);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(LineSet(r.out), LineSet("ownership of 'tree/f' retained as daemon\n"
                                    "ownership of 'tree/d/g' retained as daemon\n"));
  r = RunProgram(bin_, {"-Rv", ":", "tree/d"}, top);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(LineSet(r.out), LineSet("ownership of 'tree/d' retained as daemon:3000\n"
                                    "ownership of 'tree/d/g' retained as daemon:bin\n"
                                    "ownership of 'tree/d/e' retained as daemon:3000\n"
                                    "ownership of 'tree/d/ld' retained as daemon:3000\n"));
  r = RunProgram(bin_, {"-Rc", ":", "tree"}, top);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Diff(before, Snapshot(top), kShape | kMode | kOwner | kGroup), "");

  r = RunProgram(bin_, {"-v", "+1:", "tree/f"}, top);
  EXPECT_EQ(r.out, "ownership of 'tree/f' retained as daemon:3000\n");
  r = RunProgram(bin_, {"-v", "+2:bin", "tree/f"}, top);
  EXPECT_EQ(r.out, "changed ownership of 'tree/f' from daemon:3000 to +2:bin\n");
  EXPECT_EQ(OwnerOf(top + "/tree/f"), "2:2");
  // -c and -v together: only the changes.
  r = RunProgram(bin_, {"-R", "-c", "-v", "bin", "tree/d"}, top);
  EXPECT_EQ(LineSet(r.out), LineSet("changed ownership of 'tree/d' from daemon to bin\n"
                                    "changed ownership of 'tree/d/g' from daemon to bin\n"
                                    "changed ownership of 'tree/d/e' from daemon to bin\n"
                                    "changed ownership of 'tree/d/ld' from daemon to bin\n"));
}

// A failing operand is reported and the run goes on; an operand that does
// not exist ends the run.
TEST_F(XoqclaimE2E, OperandFailures) {
  const std::string top = MakeTree("t");
  RunResult r = RunProgram(bin_, {"daemon", "tree/f", "missing", "tree/d"}, top);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("xoqclaim: "));
  EXPECT_EQ(OwnerOf(top + "/tree/f"), "1:3000");
  EXPECT_EQ(OwnerOf(top + "/tree/d"), "3000:3000");  // after the missing one: not handled
}

// As a user who may not give files away, every entry fails on its own, the
// walk goes on to the end, and nothing changes.
TEST_F(XoqclaimE2E, NonRootFailsPerEntryAndGoesOn) {
  const std::string bin = RunnableBy(bin_, kUnprivilegedUid, kUnprivilegedGid);
  ASSERT_NE(bin, "");
  const std::string top = MakeTree("t");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ErrorText(WriteFileAt(top + "/tree/d2/n" + std::to_string(i), "")), "");
  ASSERT_EQ(ErrorText(ChownTree(top, kUnprivilegedUid, kUnprivilegedGid)), "");
  const Manifest before = Snapshot(top);
  RunOptions o;
  o.args = {"-R", "daemon", "tree"};
  o.cwd = top;
  o.uid = kUnprivilegedUid;
  RunResult r = RunProgram(bin, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  size_t entries = 0;
  for (const std::string& path : before.Paths()) {
    if (path != "tree" && path.rfind("tree/", 0) != 0) continue;
    ++entries;
    EXPECT_THAT(r.err, HasSubstr("xoqclaim: changing ownership of '" + path + "': Error in change owner: ")) << path;
  }
  EXPECT_EQ(Lines(r.err).size(), entries) << r;
  EXPECT_THAT(r.err, HasSubstr(": operation not permitted\n"));
  EXPECT_EQ(Diff(before, Snapshot(top), kShape | kMode | kOwner | kGroup), "");

  // Giving files to one's own group is allowed: what may change, changes.
  ASSERT_EQ(lchown((top + "/tree/d2/h").c_str(), kUnprivilegedUid, 0), 0);
  o.args = {"-Rc", ":" + std::to_string(kUnprivilegedGid), "tree/d2"};
  r = RunProgram(bin, o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "changed ownership of 'tree/d2/h' from nobody:root to :65534\n");
  EXPECT_EQ(OwnerOf(top + "/tree/d2/h"), "65534:65534");
}

}  // namespace
}  // namespace xoq::testsupport

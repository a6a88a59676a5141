// The real xoqclaim binary on trees of the test's own making: its command
// line, and its changes and reports against GNU chown's on twin trees.
//
// Ownership changes need root; as another user the tests drop privileges
// in the child that runs the binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "testsupport/e2e/e2e_harness.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;

// Owner, group and mode of every entry at and below root, links not
// followed, by path relative to root ("." for root).
std::map<std::string, std::string> Ownership(const std::string& root) {
  std::map<std::string, std::string> out;
  std::vector<std::string> todo{""};
  while (!todo.empty()) {
    std::string rel = todo.back();
    todo.pop_back();
    const std::string path = rel.empty() ? root : root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    out[rel.empty() ? "." : rel] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                                   std::to_string(st.st_mode);
    if (!S_ISDIR(st.st_mode)) continue;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
          todo.push_back(rel.empty() ? e->d_name : rel + "/" + e->d_name);
        }
      }
      closedir(d);
    }
  }
  return out;
}

std::string OwnerOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

class XoqclaimE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing ownership needs root";
    bin_ = BinaryPath("xoqclaim");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    chmod(tmp_.path().c_str(), 0755);
  }

  // A folder holding tree/ (what the commands change) and outside/ (what
  // links of the tree point to): every entry 3000:3000, but tree/d/g
  // 1:2 and tree/d2/h 4000:4000. Relative links, so twins stay apart.
  std::string MakeTwin(const std::string& name) {
    const std::string top = tmp_ / name;
    EXPECT_TRUE(MakeDir(top));
    EXPECT_TRUE(MakeDir(top + "/outside"));
    EXPECT_TRUE(WriteFile(top + "/outside/of", "o"));
    EXPECT_TRUE(MakeDir(top + "/outside/od"));
    EXPECT_TRUE(WriteFile(top + "/outside/od/x", "x"));
    const std::string t = top + "/tree";
    EXPECT_TRUE(MakeDir(t));
    EXPECT_TRUE(WriteFile(t + "/f", "f"));
    EXPECT_TRUE(WriteFile(t + "/suid", "s", 04755));
    EXPECT_TRUE(MakeDir(t + "/d"));
    EXPECT_TRUE(WriteFile(t + "/d/g", "g"));
    EXPECT_TRUE(MakeDir(t + "/d/e"));
    EXPECT_TRUE(MakeDir(t + "/d2"));
    EXPECT_TRUE(WriteFile(t + "/d2/h", "h"));
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(WriteFile(t + "/d2/n" + std::to_string(i), ""));
    EXPECT_EQ(symlink("f", (t + "/lf").c_str()), 0);
    EXPECT_EQ(symlink("../d2", (t + "/d/ld").c_str()), 0);
    EXPECT_EQ(symlink("../outside/of", (t + "/lo").c_str()), 0);
    EXPECT_EQ(symlink("../outside/od", (t + "/lod").c_str()), 0);
    EXPECT_EQ(symlink("nothing-here", (t + "/dangling").c_str()), 0);
    EXPECT_EQ(mkfifo((t + "/fifo").c_str(), 0644), 0);
    ChownTree(top, 3000, 3000);
    EXPECT_EQ(lchown((t + "/d/g").c_str(), 1, 2), 0);
    EXPECT_EQ(lchown((t + "/d2/h").c_str(), 4000, 4000), 0);
    chmod((t + "/suid").c_str(), 04755);  // the ownership change above cleared it
    return top;
  }

  RunResult Claim(const std::string& dir, std::vector<std::string> args) { return RunProgram(bin_, args, dir); }

  TempDir tmp_{"xoqclaim-e2e"};
  std::string bin_;
};

TEST_F(XoqclaimE2E, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err: the whole text; "~x": contains x
  };
  const Case cases[] = {
      {{}, 1, "", "xoqclaim: missing operand\nTry 'xoqclaim --help' for more information.\n"},
      {{"daemon"}, 1, "", "xoqclaim: missing operand\nTry 'xoqclaim --help' for more information.\n"},
      {{"a:b:c", "x"}, 1, "", "xoqclaim: invalid mode: more than one ':' in owner/group argument\n"},
      {{"no-such-user-xoq", "x"}, 1, "", "xoqclaim: cannot find user: no-such-user-xoq\n"},
      {{":no-such-group-xoq", "x"}, 1, "", "xoqclaim: cannot find group: no-such-group-xoq\n"},
      {{"+4294967295", "x"}, 1, "", "xoqclaim: cannot find user: +4294967295\n"},
      {{"--from=a:b:c", "daemon", "x"}, 1, "", "xoqclaim: invalid mode: more than one ':' in owner/group argument\n"},
      // The common options are checked before the arguments.
      {{"--max-rpcs=0"}, 1, "", "~xoqclaim: "},
      // A parse error: the parser's report, then the message once more.
      {{"--bogus", "daemon", "x"}, 1, "", "~\nunknown option: --bogus\n"},
      {{"--version"}, 0, "~version xoqclaim (Xoqsuite) ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    RunResult r = Claim(tmp_.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.out.rfind("~", 0) == 0) {
      EXPECT_THAT(r.out, HasSubstr(c.out.substr(1)));
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    if (c.err.rfind("~", 0) == 0) {
      EXPECT_THAT(r.err, HasSubstr(c.err.substr(1)));
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  RunResult help = Claim(tmp_.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: xoqclaim [OPTION]... [OWNER][:[GROUP]] FILE...\n\n"
                           "Quickly changes the owner or owning group of a directory's contents.\n\nOptions:\n"
                           "    --from=CUR_USR:CUR_GRP\n        change only files owned by CUR_USR/CUR_GRP\n",
                           0),
            0u)
      << help.out;
  EXPECT_THAT(help.out, HasSubstr("    --help\n        output usage information and exit\n --max-connections\n"));
  EXPECT_EQ(help.err, "");
}

// After the same command, every entry of two twin trees has the same owner,
// group and mode (chown and the kernel clear set-user-id alike), and both
// print the same report lines.
TEST_F(XoqclaimE2E, TwinTreesAgreeWithChown) {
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
  const auto untouched = Ownership(MakeTwin("untouched"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    const std::string mine = MakeTwin("mine" + std::to_string(n));
    const std::string theirs = MakeTwin("theirs" + std::to_string(n));
    ++n;
    RunResult a = Claim(mine, c.args);
    RunResult b = RunProgram("chown", c.args, theirs);
    EXPECT_EQ(a.status, b.status) << a.err << "\n--- chown:\n" << b.err;
    EXPECT_EQ(Ownership(mine), Ownership(theirs));
    EXPECT_EQ(LineSet(a.out), LineSet(b.out));
    // Neither agreement is empty where it should not be.
    EXPECT_EQ(a.out.empty(), !c.reports);
    EXPECT_EQ(Ownership(mine) != untouched, c.changes);
    if (b.status == 0) {
      EXPECT_EQ(a.err, "");
    }
  }
}

// Where the two programs differ by design: "u:" keeps the group (chown
// takes the login group), and "" or ":" change nothing, reported as
// retained in the form the argument has.
TEST_F(XoqclaimE2E, OwnerWithBareColonAndEmptyArguments) {
  const std::string top = MakeTwin("t");
  RunResult r = Claim(top, {"-R", "daemon:", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OwnerOf(top + "/tree/f"), "1:3000");
  EXPECT_EQ(OwnerOf(top + "/tree/d/g"), "1:2");
  EXPECT_EQ(OwnerOf(top + "/tree/d2/h"), "1:4000");
  EXPECT_EQ(OwnerOf(top + "/outside/of"), "3000:3000");

  const auto before = Ownership(top);
  r = Claim(top, {"-v", "", "tree/f", "tree/d/g"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LineSet(r.out), LineSet("ownership of 'tree/f' retained as daemon\n"
                                    "ownership of 'tree/d/g' retained as daemon\n"));
  r = Claim(top, {"-Rv", ":", "tree/d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LineSet(r.out), LineSet("ownership of 'tree/d' retained as daemon:3000\n"
                                    "ownership of 'tree/d/g' retained as daemon:bin\n"
                                    "ownership of 'tree/d/e' retained as daemon:3000\n"
                                    "ownership of 'tree/d/ld' retained as daemon:3000\n"));
  r = Claim(top, {"-Rc", ":", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Ownership(top), before);
  // The "to" part is the argument as typed.
  r = Claim(top, {"-v", "+1:", "tree/f"});
  EXPECT_EQ(r.out, "ownership of 'tree/f' retained as daemon:3000\n");
  r = Claim(top, {"-v", "+2:bin", "tree/f"});
  EXPECT_EQ(r.out, "changed ownership of 'tree/f' from daemon:3000 to +2:bin\n");
  EXPECT_EQ(OwnerOf(top + "/tree/f"), "2:2");
}

// A failing operand is reported and the run goes on; an operand that does
// not exist ends it.
TEST_F(XoqclaimE2E, OperandFailures) {
  const std::string top = MakeTwin("t");
  RunResult r = Claim(top, {"daemon", "tree/f", "missing", "tree/d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("xoqclaim: "));
  EXPECT_EQ(OwnerOf(top + "/tree/f"), "1:3000");
  EXPECT_EQ(OwnerOf(top + "/tree/d"), "3000:3000");  // after the missing one: not handled
}

// As a user who may not give files away, every entry fails on its own and
// the walk goes on to the end.
TEST_F(XoqclaimE2E, NonRootFailsPerEntryAndGoesOn) {
  std::string bin = bin_;
  TempDir bin_dir("xoqclaim-bin");
  if (!ReachableBy(bin, kUnprivilegedUid, kUnprivilegedGid)) {
    chmod(bin_dir.path().c_str(), 0755);
    bin = bin_dir / "xoqclaim";
    ASSERT_TRUE(CopyFile(bin_, bin, 0755));
  }
  const std::string top = MakeTwin("t");
  ChownTree(top, kUnprivilegedUid, kUnprivilegedGid);
  const auto before = Ownership(top);
  RunOptions o;
  o.args = {"-R", "daemon", "tree"};
  o.cwd = top;
  o.uid = kUnprivilegedUid;
  RunResult r = RunProgram(bin, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  size_t entries = 0;
  for (const auto& [path, owner] : before) {
    if (path == "tree" || path.rfind("tree/", 0) == 0) {
      ++entries;
      EXPECT_THAT(r.err, HasSubstr("xoqclaim: changing ownership of '" + path + "': ")) << path;
    }
  }
  EXPECT_EQ(Lines(r.err).size(), entries) << r.err;
  EXPECT_THAT(r.err, HasSubstr("peration not permitted"));
  EXPECT_EQ(Ownership(top), before);

  // Giving a file to one's own group is allowed: the changes that may be
  // made are made.
  o.args = {"-Rc", ":" + std::to_string(kUnprivilegedGid), "tree/d"};
  r = RunProgram(bin, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace xoq::e2e

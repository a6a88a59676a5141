// End-to-end tests of the real xoqerase binary: its texts, command-line
// errors, the paths piped on standard input, the preparation failures that
// end a run and those that do not, and an unreadable directory as another
// user. (Twin trees against GNU rm: xoqerase_gnu_twin_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/e2e/child_process.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class XoqeraseE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = ProgramPath("xoqerase");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    d_ = tmp_.Sub("d");
    XOQ_ASSERT_OK(BuildTree(d_, ""));
  }
  // Makes the entries of a tree description below d_.
  void Tree(const std::string& description) { XOQ_ASSERT_OK(BuildTree(d_, description)); }
  RunResult X(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = d_;
    o.stdin_data = std::move(input);
    return RunProgram(bin_, o);
  }

  TempDir tmp_{TempDirOptions{.prefix = "xoqerase-e2e", .mode = 0755}};
  std::string bin_, d_;
};

TEST_F(XoqeraseE2E, HelpVersionAndCommandLineErrors) {
  RunResult help = X({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Usage: xoqerase [OPTION]... [PATH]\nQuickly removes the content of a directory.\n\n"
                                   "Options:\n -f, --force\n        ignore nonexistent files and arguments, never "
                                   "prompt (default)\n"));
  EXPECT_THAT(help.out, HasSubstr(" -r, -R, --recursive\n        remove files and directories recursively\n"
                                  " -0 --null\n        null-terminated paths from stdin\n"));
  EXPECT_THAT(help.out, HasSubstr("    --help\n        output usage information and exit\n\n\n --max-connections\n"));
  EXPECT_EQ(help.err, "");

  RunResult version = X({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, StartsWith("version xoqerase (Xoqsuite) 2.1.1"));

  // A parse error: the parser's report and usage on standard error, the
  // message once more on standard output.
  RunResult bad = X({"-x", "f"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, StartsWith("Error: unknown shorthand option: -x\nUsage: xoqerase"));
  EXPECT_EQ(bad.out, "unknown shorthand option: -x\n");

  RunResult none = X({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "xoqerase: missing operand\nTry 'xoqerase --help' for more information.\n");
  EXPECT_EQ(X({}, "").err, none.err);  // an empty pipe is no operand either

  RunResult bound = X({"--max-rpcs=0", "f"});
  EXPECT_EQ(bound.status, 1);
  EXPECT_EQ(bound.err, "xoqerase: invalid value for flag max-rpcs: must be between 1 and 2048\n");
}

TEST_F(XoqeraseE2E, MessagesOfOperandsThatAreNotRemoved) {
  Tree("target/f dir/f keep link->target");

  RunResult r = X({"dir", "link/", ".", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LineSet(r.err), (std::multiset<std::string>{
                                "error running xoqerase: cannot remove 'dir': Is a directory",
                                "error running xoqerase: cannot remove 'link/': Is a directory",
                                "xoqerase: refusing to remove '.' or '..' directory: skipping '.'",
                                "xoqerase: cannot remove 'missing': No such file or directory"}));
  EXPECT_TRUE(Exists(d_ + "/dir/f"));

  // "." and ".." are refused with -d too, and the run goes on.
  r = X({"-d", "dir/..", "keep"});
  EXPECT_EQ(r.err, "xoqerase: refusing to remove '.' or '..' directory: skipping 'dir/..'\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists(d_ + "/keep"));

  r = X({"-rv", "link/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "removed 'link/f'\n");
  EXPECT_EQ(r.err, "cannot remove 'link/': Not a directory\n");
  EXPECT_TRUE(Exists(d_ + "/link"));
  EXPECT_TRUE(Exists(d_ + "/target"));
}

TEST_F(XoqeraseE2E, PreparationFailuresThatEndTheRun) {
  Tree("a b");
  // A path whose directory is not there cannot be resolved: the run ends
  // there, even with -f (the operands after it are not prepared).
  RunResult r = X({"-f", "a", "nodir/x", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "xoqerase: cannot remove 'nodir/x': No such file or directory\n");
  EXPECT_FALSE(Exists(d_ + "/a"));
  EXPECT_TRUE(Exists(d_ + "/b"));
  // So is a missing path written with a trailing "/" (it resolves whole).
  r = X({"-rf", "gone/", "b"});
  EXPECT_EQ(r.err, "xoqerase: cannot remove 'gone/': No such file or directory\n");
  EXPECT_TRUE(Exists(d_ + "/b"));
  // An unknown backend fails the first path.
  r = X({"--backend=OS", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "xoqerase: error loading path info for a path b: unsupported backend mode: 'OS'\n");
  EXPECT_TRUE(Exists(d_ + "/b"));
}

TEST_F(XoqeraseE2E, PathsPipedOnStandardInput) {
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
    std::vector<std::string> removed, kept;
  };
  const Case cases[] = {
      {"one per line, then the operands", {"op"}, "a\nb c\n", 0, "", {"a", "b c", "op"}, {}},
      {"NUL-terminated paths may hold newlines", {"-0"}, "a\nb" + nul + "c" + nul, 0, "", {"a\nb", "c"}, {"a"}},
      {"a last path without its terminator is not removed, the operands are",
       {"op"}, "a\nb c", 1, "xoqerase: no terminator after the last path on standard input: 'b c'\n",
       {"a", "op"}, {"b c"}},
      {"likewise with -0", {"-0"}, "c" + nul + "a", 1,
       "xoqerase: no terminator after the last path on standard input: 'a'\n", {"c"}, {"a"}},
      {"a path holding a NUL is refused, not cut short", {}, "a" + nul + "b\nc\n", 1,
       "xoqerase: cannot remove 'a" + nul + "b': Invalid or unsupported argument\n", {"c"}, {"a", "b"}},
      {"an empty line cannot be resolved and ends the run", {"op"}, "a\n\nc\n", 1,
       "xoqerase: cannot remove '': path cannot be empty\n", {"a"}, {"c", "op"}},
      {"paths are taken byte for byte", {}, " a\n", 1, "xoqerase: cannot remove ' a': No such file or directory\n",
       {}, {"a"}},
  };
  for (const Case& c : cases) {
    Tree("a b c 'a\nb' 'b c' op");
    RunResult r = X(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    for (const std::string& n : c.removed) EXPECT_FALSE(Exists(d_ + "/" + n)) << c.what << ": " << n;
    for (const std::string& n : c.kept) EXPECT_TRUE(Exists(d_ + "/" + n)) << c.what << ": " << n;
  }
}

TEST_F(XoqeraseE2E, PipedPathsArePreparedBeforeTheOperands) {
  Tree("p1 p2 o1 o2");
  const std::string log = tmp_.Sub("debug.log");
  RunResult r = X({"o1", "--debug-log=" + log, "o2"}, "p1\np2\n");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text = ReadWholeFile(log);
  size_t pipe = text.find("Reading from Pipe\n"), p1 = text.find("Processing  p1\n"),
         p2 = text.find("Processing  p2\n"), o1 = text.find("Processing  o1\n"), o2 = text.find("Processing  o2\n");
  ASSERT_NE(o2, std::string::npos) << text;
  EXPECT_LT(pipe, p1);
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, o1);
  EXPECT_LT(o1, o2);

  // Standard input that is not a pipe is not read.
  XOQ_ASSERT_OK(WriteFileAt(tmp_.Sub("list"), "p1\n"));
  Tree("p1");
  RunOptions o;
  o.cwd = d_;
  o.stdin_path = tmp_.Sub("list");
  r = RunProgram(bin_, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("missing operand"));
  EXPECT_TRUE(Exists(d_ + "/p1"));
}

TEST_F(XoqeraseE2E, AnUnreadableDirectoryAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the tree for another user";
  // The walker keeps quiet about the directory it may not read; its
  // removal then fails as not empty, and so do the directories above it.
  Tree("t/hidden/f t/open/g t/h t/hidden/[0300]");
  XOQ_ASSERT_OK(ChownTree(d_, kUnprivilegedUid, kUnprivilegedGid));
  RunOptions o;
  o.args = {"-r", "t"};
  o.cwd = d_;
  o.uid = kUnprivilegedUid;
  const std::string program = RunnableBy(bin_, kUnprivilegedUid, kUnprivilegedGid);
  ASSERT_FALSE(program.empty());
  RunResult r = RunProgram(program, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LineSet(r.err), (std::multiset<std::string>{"xoqerase: cannot remove 't/hidden': Directory not empty",
                                                        "xoqerase: cannot remove 't': Directory not empty"}));
  EXPECT_TRUE(Exists(d_ + "/t/hidden/f"));
  EXPECT_FALSE(Exists(d_ + "/t/open"));
  EXPECT_FALSE(Exists(d_ + "/t/h"));
}

}  // namespace
}  // namespace xoq::testsupport

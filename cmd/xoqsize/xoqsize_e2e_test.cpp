// End-to-end tests of the real xoqsize binary: the unit pre-scan on real
// command lines, option and parse failures, operands that fail, entries
// whose attributes are refused, and the order of the result lines.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "cmd/xoqsize/xoqsize_e2e_fixture.h"
#include "cmd/xoqsize/xoqsize_usage.h"

namespace xoq::xoqsize {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The directory part of a printed path ("" for a path without "/").
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string PathOf(const std::string& line) { return line.substr(line.find('\t') + 1); }

TEST_F(XoqsizeE2E, PreScanOnRealCommandLines) {
  MakeTree();
  // After "--" a switch is an operand.
  ASSERT_EQ(ErrorText(BuildTree(root_, "-h[size=5000]")), "");
  RunResult r = X({"--", "-h"}, root_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Du({"--", "-h"}, root_).out);
  EXPECT_THAT(r.out, testing::EndsWith("\t-h\n"));
  // A cluster that loses all its letters is no operand named "-".
  r = X({"-hk", "sub"}, root_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LineSet(r.out), LineSet(Du({"-k", "sub"}, root_).out));
  // Nothing left for the parser: the working directory.
  r = X({"-h"}, root_ + "/sub");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LineSet(r.out), LineSet(Du({"-h"}, root_ + "/sub").out));
  EXPECT_THAT(r.out, testing::EndsWith("\t.\n"));
  r = X({}, root_ + "/sub");
  EXPECT_EQ(LineSet(r.out), LineSet(Du({}, root_ + "/sub").out));
}

TEST_F(XoqsizeE2E, OptionFailuresEndTheRunBeforeAnyOperand) {
  MakeTree();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-d", "x"}, "invalid maximum depth 'x'"},
      {{"--max-depth=0x1"}, "invalid maximum depth '0x1'"},
      {{"-s", "-d", "1"}, "warning: summarizing conflicts with --max-depth=1"},
      {{"-s", "-a"}, "cannot both summarize and show all entries"},
      {{"-B", "Kx"}, "invalid --block-size argument 'Kx'"},
      {{"--block-size=7E"}, "--block-size argument '7E' too large"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("missing-operand");
    args.push_back(root_);
    RunResult r = X(args);
    EXPECT_EQ(r.status, 1) << Describe(c.args);
    EXPECT_EQ(r.out, "") << Describe(c.args);
    EXPECT_EQ(r.err, "Error running xoqsize: error checking flags: " + c.message + "\n") << Describe(c.args);
  }
  // Out-of-bounds common options fail the same way, unwrapped.
  RunResult r = X({"--xoq-experimental-batch-size=0", root_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error running xoqsize: invalid value for flag xoq-experimental-batch-size"));
}

TEST_F(XoqsizeE2E, SummarizingAtDepthZeroWarnsAndRuns) {
  MakeTree();
  RunResult r = X({"-s", "--max-depth=0", root_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "xoqsize: warning: summarizing is the same as using --max-depth=0\n");
  EXPECT_EQ(r.out, Du({"-s", root_}).out);
}

TEST_F(XoqsizeE2E, ParseErrorsArePrintedTwice) {
  RunResult r = X({"-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "unknown shorthand option: -x\n");
  EXPECT_THAT(r.err, StartsWith("Error: unknown shorthand option: -x\n"));
  EXPECT_THAT(r.err, HasSubstr(UsageText()));
  // -k and -m are no options of the parser: not even in their long forms.
  r = X({"--k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
}

TEST_F(XoqsizeE2E, HelpAndVersion) {
  RunResult r = X({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr(UsageText()));
  EXPECT_THAT(r.out, HasSubstr("Usage: xoqsize [OPTION]... FILE\nQuickly output disk usage of a directory.\n"));
  r = X({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("version xoqsize (Xoqsuite) 2.1.1"));
}

TEST_F(XoqsizeE2E, FailingOperandStopsTheRun) {
  MakeTree();
  RunResult r = X({root_ + "/a", root_ + "/nothing", root_ + "/sub"});
  EXPECT_EQ(r.status, 1);
  // The operand before it is reported, the one after it not.
  EXPECT_EQ(r.out, Du({root_ + "/a"}).out);
  EXPECT_EQ(r.err, "Error running xoqsize: error getting root file for a path " + root_ +
                       "/nothing: No such file or directory\n");
  r = X({"", root_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error running xoqsize: path cannot be empty\n");
  r = X({root_ + "/nothing/below", root_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error running xoqsize: "));
}

TEST_F(XoqsizeE2E, EntriesWhoseAttributesAreRefused) {
  // o/ can be read but not searched: its names are listed, their
  // attributes refused.
  const std::string o = tmp_.Sub("o");
  ASSERT_EQ(ErrorText(BuildTree(o, "y[size=50000] ./[0444]")), "");
  RunUnprivileged();
  RunResult r = X({"-a", o});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The entry is not counted: the directory's line shows its own size.
  struct stat st;
  ASSERT_EQ(lstat(o.c_str(), &st), 0);
  const std::string own = std::to_string((st.st_blocks * 512 + 1023) / 1024);
  EXPECT_EQ(r.out, "Unable to process a file: lstat " + o + "/y: permission denied\n" + own + "\t" + o + "\n");
}

TEST_F(XoqsizeE2E, LinesComeEntryFirstAndOperandLast) {
  // Enough directories and batches for many tasks at once.
  std::string tree;
  for (int d = 0; d < 20; ++d) {
    for (int s = 0; s < 5; ++s) {
      for (int f = 0; f < 12; ++f) tree += " d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f) + "=x";
    }
  }
  ASSERT_EQ(ErrorText(BuildTree(root_, tree)), "");
  const std::string other = tmp_.Sub("other");
  ASSERT_EQ(ErrorText(BuildTree(other, "x/")), "");
  for (int run = 0; run < 5; ++run) {
    RunResult r = X({"-a", "--xoq-experimental-batch-size=5", root_, other});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u + 20 * (1 + 5 * 13) + 2);
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < lines.size(); ++i) at[PathOf(lines[i])] = i;
    // Operands one after the other, each one's own line last.
    EXPECT_EQ(PathOf(lines[lines.size() - 3]), root_);
    EXPECT_EQ(PathOf(lines.back()), other);
    // Every entry before its directory.
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string path = PathOf(lines[i]);
      if (path == root_ || path == other) continue;
      ASSERT_EQ(at.count(DirOf(path)), 1u) << path;
      EXPECT_LT(i, at[DirOf(path)]) << path;
    }
  }
  // With -s, one line per operand, in operand order.
  RunResult r = X({"-s", other, root_, other});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(PathOf(lines[0]), other);
  EXPECT_EQ(PathOf(lines[1]), root_);
  EXPECT_EQ(PathOf(lines[2]), other);
}

TEST_F(XoqsizeE2E, LinesThatCannotBeWrittenFailTheRun) {
  MakeTree();
  for (const std::vector<std::string>& opts : std::vector<std::vector<std::string>>{{"-s"}, {"-a"}}) {
    RunOptions o;
    o.args = opts;
    o.args.push_back(root_);
    o.stdout_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(o.stdout_fd, 0);
    RunResult r = RunProgram(bin_, o);
    close(o.stdout_fd);
    EXPECT_EQ(r.status, 1) << Describe(opts);
    EXPECT_EQ(r.err, "xoqsize: write error: No space left on device\n") << Describe(opts);
  }
}

}  // namespace
}  // namespace xoq::xoqsize

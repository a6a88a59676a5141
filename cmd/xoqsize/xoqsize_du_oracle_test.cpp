// The real xoqsize binary against GNU du -l (which counts every hard link,
// as the program does): the same result lines, compared as sets since the
// program prints directories in completion order, and the same messages
// under the program's own name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cmd/xoqsize/xoqsize_e2e_fixture.h"

namespace xoq::xoqsize {
namespace {

using ::testing::HasSubstr;

// The option sets du and the program agree on.
const std::vector<std::vector<std::string>>& AgreedOptions() {
  static const std::vector<std::vector<std::string>> sets = {
      {},
      {"-a"},
      {"-s"},
      {"-S"},
      {"-sS"},
      {"-aS"},
      {"-d", "1"},
      {"-a", "--max-depth=2"},
      {"--max-depth=0"},
      {"-b"},
      {"-ab"},
      {"-k"},
      {"-m"},
      {"-am"},
      {"-B", "512"},
      {"-a", "--block-size=3000"},
      {"-B1M"},
      {"-BK"},
      {"-a", "--block-size=KB"},
      {"-BMiB"},
      {"-a", "-B", "kiB"},
      {"--apparent-size"},
      {"-a", "--apparent-size", "-k"},
      {"--si"},
      {"-a", "--si", "--apparent-size"},
      {"-h"},
      {"-ah"},
      {"-0"},
      {"-a", "-0", "-b"},
      // The last unit switch decides, in du as in the program.
      {"-h", "-k"},
      {"-k", "-h"},
      {"--si", "-m"},
      {"-B", "1M", "-k"},
      {"-k", "-B", "1M"},
      {"-B", "1K", "-b"},
      {"-b", "-B", "1K"},
      {"-b", "--si"},
  };
  return sets;
}

void ExpectSameAsDu(const std::vector<std::string>& opts, const RunResult& x, const RunResult& du) {
  const std::string what = Describe(opts);
  bool nul = false;
  for (const std::string& o : opts) nul = nul || o == "-0";
  const char sep = nul ? '\0' : '\n';
  EXPECT_EQ(x.status, du.status) << what << "\n" << x.err;
  ASSERT_FALSE(x.out.empty()) << what;
  EXPECT_EQ(x.out.back(), sep) << what;
  if (nul) {
    EXPECT_EQ(x.out.find('\n'), std::string::npos) << what;
  }
  EXPECT_EQ(LineSet(x.out, sep), LineSet(du.out, sep)) << what;
  // du's messages, under the program's name.
  std::string du_err = du.err;
  for (size_t at; (at = du_err.find("du: ")) != std::string::npos;) du_err.replace(at, 4, "xoqsize: ");
  EXPECT_EQ(LineSet(x.err), LineSet(du_err)) << what;
}

TEST_F(XoqsizeE2E, SameLinesAsDu) {
  MakeTree();
  for (const auto& opts : AgreedOptions()) {
    std::vector<std::string> args = opts;
    args.push_back(root_);
    ExpectSameAsDu(opts, X(args), Du(args));
  }
  // Many batches per directory and many tasks at once.
  std::vector<std::string> args = {"-a", "--xoq-experimental-batch-size=7", root_};
  ExpectSameAsDu({"-a"}, X(args), Du({"-a", root_}));
}

TEST_F(XoqsizeE2E, OperandsAsDuShowsThem) {
  MakeTree();
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
  };
  const Case cases[] = {
      {{"t"}, tmp_.path()},
      {{"t/"}, tmp_.path()},
      {{"-a", "."}, root_},
      {{"-a", "./sub/"}, root_},
      {{"a"}, root_},             // a file: one line
      {{"link"}, root_},          // a symbolic link is not followed
      {{"-a", "dlink"}, root_},   // nor one to a directory
      {{"-a", "dlink/"}, root_},  // unless the operand ends in "/"
      {{"dangling"}, root_},
      {{"fifo", "sparse"}, root_},
      {{"-s", "sub", "many", "a"}, root_},
      {{"-sS", "sub", "a"}, root_},
      {{"-S", "sub/deep"}, root_},
      {{"-a", "-S", "-d", "1", "../../t"}, root_ + "/sub"},
  };
  for (const Case& c : cases) {
    ExpectSameAsDu(c.args, X(c.args, c.cwd), Du(c.args, c.cwd));
  }
}

TEST_F(XoqsizeE2E, UnreadableSubdirectoryAsDuReportsIt) {
  MakeTree();
  // unread/ (mode 0) holds a file that nobody but root can count.
  ASSERT_EQ(ErrorText(BuildTree(root_, "unread/x[size=9000] unread/[0000]")), "");
  RunUnprivileged();
  for (const std::vector<std::string>& opts :
       std::vector<std::vector<std::string>>{{}, {"-a"}, {"-s"}, {"-S", "-b"}, {"-d", "0"}}) {
    std::vector<std::string> args = opts;
    args.push_back(root_);
    RunResult x = X(args);
    RunResult du = Du(args);
    ExpectSameAsDu(opts, x, du);
    if (geteuid() == 0) {
      EXPECT_EQ(x.status, 1) << Describe(opts);
      EXPECT_EQ(x.err, "xoqsize: cannot read directory '" + root_ + "/unread': Permission denied\n");
    }
  }
  // With -s and -S nothing below the operand's own entries counts, so
  // nothing below them is read (du reads it all and reports unread/).
  RunResult x = X({"-sS", root_});
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(x.err, "");
  EXPECT_EQ(x.out, Du({"-sS", root_}).out);
}

// Where the program and du differ on purpose.

TEST_F(XoqsizeE2E, HumanUnitsAtTheirBoundaries) {
  ASSERT_EQ(ErrorText(BuildTree(root_, "f10239[size=10239] f1048575[size=1048575]")), "");
  RunResult x = X({"-a", "-b", "-h", root_});
  EXPECT_EQ(x.status, 0) << x.err;
  // One decimal below 10, whatever the rounding gives; the unit chosen
  // before rounding up (du: 10K and 1.0M).
  EXPECT_THAT(x.out, HasSubstr("10.0K\t" + root_ + "/f10239\n"));
  EXPECT_THAT(x.out, HasSubstr("1024K\t" + root_ + "/f1048575\n"));
  RunResult du = Du({"-a", "-b", "-h", root_});
  EXPECT_THAT(du.out, HasSubstr("10K\t" + root_ + "/f10239\n"));
}

TEST_F(XoqsizeE2E, AttachedBlockSizeTakesNoPartInTheLastWinsRule) {
  MakeTree();
  // du scales by the last option given; here --si stays in force.
  RunResult attached = X({"--si", "--block-size=1K", root_});
  EXPECT_EQ(attached.status, 0) << attached.err;
  EXPECT_EQ(LineSet(attached.out), LineSet(Du({"--si", root_}).out));
  EXPECT_NE(LineSet(attached.out), LineSet(Du({"--si", "--block-size=1K", root_}).out));
  // As two arguments it is the last switch, as in du.
  EXPECT_EQ(LineSet(X({"--si", "--block-size", "1K", root_}).out),
            LineSet(Du({"--si", "--block-size", "1K", root_}).out));
}

}  // namespace
}  // namespace xoq::xoqsize

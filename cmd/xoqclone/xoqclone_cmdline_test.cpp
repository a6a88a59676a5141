// The real xoqclone binary's command line: every refused combination with
// its stream, text and exit code, the messages that let the copy go on,
// --help, --version, the refused -h, and the tuning options' bounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::BuildTree;
using testsupport::Exists;
using testsupport::Join;
using testsupport::ModeOf;
using testsupport::ProgramPath;
using testsupport::ReadWholeFile;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

class XoqcloneCmdline : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = ProgramPath("xoqclone");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    RunResult help = RunProgram(bin_, {"--help"});
    ASSERT_EQ(help.status, 0) << help;
    usage_ = help.out;
  }

  // A fresh folder per case: a file a (mode 0640), a file b, a folder d.
  TempDir Fixture() {
    TempDir t;
    EXPECT_EQ(ErrorText(BuildTree(t.path(), "a=data[0640] b=old d/ '--preserve'=dashes")), "");
    return t;
  }

  std::string bin_, usage_;
};

TEST_F(XoqcloneCmdline, HelpVersionAndTheRefusedLetterH) {
  EXPECT_THAT(usage_, StartsWith("Usage: xoqclone [OPTION]... [-T] SOURCE DEST\n\nCopy SOURCE to DEST.\n\nOptions:\n"));
  // Every option heading, in order; -h is refused, so its heading shows
  // only the long form.
  size_t at = 0;
  for (const char* heading :
       {" -b, --block-size <count>\n", " --concurrent-chunks <count>\n", " -f, --force\n", " -n, --no-clobber\n",
        " -P, --no-dereference\n", " -p ", "     --preserve[=ATTR_LIST]\n", "     --no-preserve=ATTR_LIST\n",
        " -R, -r, --recursive\n", "     --remove-destination\n", "     --sparse=WHEN\n",
        " -t, --target-directory=DIRECTORY\n", " -T, --no-target-directory\n", " -v, --verbose\n",
        "     --version\n", "     --help\n", " --max-connections\n"}) {
    size_t next = usage_.find(heading, at);
    ASSERT_NE(next, std::string::npos) << heading;
    at = next;
  }
  EXPECT_THAT(usage_, HasSubstr("131072"));
  EXPECT_THAT(usage_, HasSubstr("1024-524288"));
  EXPECT_EQ(usage_.find(" -h"), std::string::npos);

  RunResult version = RunProgram(bin_, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, StartsWith("version xoqclone (Xoqsuite) 2.1.1"));

  RunResult h = RunProgram(bin_, {"-h"});
  EXPECT_EQ(h.status, 1);
  // The parser's report and the usage on standard error, the error's text
  // once more on standard output.
  ASSERT_THAT(h.out, HasSubstr("-h"));
  EXPECT_EQ(h.err, "Error: " + h.out + usage_);
}

TEST_F(XoqcloneCmdline, RefusedCommandLinesChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // exact
    std::string err;  // exact
    bool then_usage;  // err is followed by the usage
  };
  const Case cases[] = {
      {{}, "xoqclone: missing file operand\nTry 'xoqclone --help' for more information\n", "", true},
      {{"a"}, "missing destination file operand after a\n", "", true},
      {{"--preserve=mode", "--no-preserve=mode", "a", "c"}, "", "cannot specify both preserve and no-preserve\n", false},
      {{"-p", "--no-preserve=ownership", "a", "c"}, "", "cannot specify both preserve and no-preserve\n", false},
      {{"--preserve=mode,bogus", "a", "c"}, "", "unknown preserve option 'bogus'\n", false},
      {{"--no-preserve=xattr,bogus", "a", "c"}, "", "preserve xattr not yet implemented, skip\nunknown preserve option 'bogus'\n", false},
      {{"-b", "1023", "a", "c"}, "", "Invalid value for --block-size/-b option: '1023'\n", true},
      {{"-b", "524289", "a", "c"}, "", "Invalid value for --block-size/-b option: '524289'\n", true},
      // Only digits: neither a sign nor another base.
      {{"-b", "0x400", "a", "c"}, "", "Invalid value for --block-size/-b option: '0x400'\n", true},
      {{"-b", "-1", "a", "c"}, "", "Invalid value for --block-size/-b option: '-1'\n", true},
      {{"-t", "d", "-T", "a"}, "", "Error: cannot combine --target-directory (-t) and --no-target-directory (-T)\n", true},
      // -n wins over -f, and the -b check still comes after the warning.
      {{"-n", "-f", "-b", "5", "a", "c"},
       "",
       "warning: force(-f) ignored when no-clobber(-n) specified\nInvalid value for --block-size/-b option: '5'\n",
       true},
      {{"a", "/", "c"}, "", "Can't use '/' as a source. '/.' will probably do what you want\n", false},
      {{"--concurrent-chunks=0", "a", "c"}, "", "invalid value for flag concurrent-chunks: must be between 1 and 1000000\n", false},
      // With both names the first one given is the one reported.
      {{"--xoq-experimental-n-concurrent-chunks=5", "--concurrent-chunks=0", "a", "c"},
       "",
       "invalid value for flag xoq-experimental-n-concurrent-chunks: must be between 1 and 1000000\n",
       false},
      {{"--xoq-experimental-n-concurrent-files=0", "a", "c"}, "", "invalid value for flag xoq-experimental-n-concurrent-files: must be between 1 and 1000000\n", false},
      {{"--xoq-experimental-n-concurrent-copies=1000001", "a", "c"}, "", "invalid value for flag xoq-experimental-n-concurrent-copies: must be between 1 and 1000000\n", false},
      {{"--xoq-experimental-req-queue-size=0", "a", "c"}, "", "invalid value for flag xoq-experimental-req-queue-size: must be between 1 and 1000000\n", false},
      // The common checks come first.
      {{"--max-rpcs=0", "--concurrent-chunks=0", "a", "c"}, "", "invalid value for flag max-rpcs: must be between 1 and 2048\n", false},
      {{"--sparse=sometimes", "a", "c"}, "", "error parsing --sparse option: unsupported sparse mode name - 'sometimes'\n", false},
      // A destination "/" is empty once its trailing "/" is gone.
      {{"a", "/"}, "", "GetRoot dst_path err: path cannot be empty\n", false},
      {{"a", "b", "missing"}, "", "xoqclone: target 'missing' is not a directory\n", false},
  };
  for (const Case& c : cases) {
    TempDir t = Fixture();
    RunResult r = RunProgram(bin_, c.args, t.path());
    const std::string what = Join(c.args, " ");
    EXPECT_EQ(r.status, 1) << what << "\n" << r;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.then_usage ? c.err + usage_ : c.err) << what;
    EXPECT_FALSE(Exists(t.Sub("c"))) << what;
    EXPECT_EQ(ReadWholeFile(t.Sub("b")), "old") << what;
  }
}

TEST_F(XoqcloneCmdline, MessagesThatLetTheCopyGoOn) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
    std::function<void(const TempDir&, const std::string& what)> check;
  };
  auto copied = [](const std::string& rel) {
    return [rel](const TempDir& t, const std::string& what) { EXPECT_EQ(ReadWholeFile(t.Sub(rel)), "data") << what; };
  };
  const Case cases[] = {
      {{"-t", "d", "--target-directory=d", "-t", "d", "a"}, "", "multiple target directories specified\n", 0, copied("d/a")},
      {{"--preserve=all,mode", "a", "c"},
       "",
       "preserve all not yet implemented, skip\n",
       0,
       [](const TempDir& t, const std::string& what) { EXPECT_EQ(ModeOf(t.Sub("c")), 0640u) << what; }},
      // With -p the list is not looked at.
      {{"-p", "--preserve=bogus", "a", "c"}, "", "", 0, copied("c")},
      // -n wins: the existing b stays.
      {{"-n", "-f", "a", "b"},
       "",
       "warning: force(-f) ignored when no-clobber(-n) specified\n",
       0,
       [](const TempDir& t, const std::string& what) { EXPECT_EQ(ReadWholeFile(t.Sub("b")), "old") << what; }},
      // -b 0 is the default chunk size.
      {{"-b", "0", "a", "c"}, "", "", 0, copied("c")},
      {{"-b", "1024", "a", "c"}, "", "", 0, copied("c")},
      // A bare --preserve takes no operand as its list: a is the source.
      {{"--preserve", "a", "c"},
       "",
       "",
       0,
       [](const TempDir& t, const std::string& what) {
         EXPECT_EQ(ReadWholeFile(t.Sub("c")), "data") << what;
         EXPECT_EQ(ModeOf(t.Sub("c")), 0640u) << what;
       }},
      // After "--" the word is a file's name, not the option.
      {{"--", "--preserve", "c"},
       "",
       "",
       0,
       [](const TempDir& t, const std::string& what) { EXPECT_EQ(ReadWholeFile(t.Sub("c")), "dashes") << what; }},
      // With -T the destination is a single file: a third operand stops
      // the run before anything is copied.
      {{"-T", "a", "b", "c"},
       "extra operand 'c'\n",
       "",
       1,
       [](const TempDir& t, const std::string& what) {
         EXPECT_FALSE(Exists(t.Sub("c"))) << what;
         EXPECT_EQ(ReadWholeFile(t.Sub("b")), "old") << what;
       }},
      // A target directory and no sources: nothing is placed.
      {{"-t", "d"}, "", "", 1, nullptr},
      {{"-t", "missing", "a"}, "", "xoqclone: failed to access 'missing': No such file or directory\n", 1, nullptr},
  };
  for (const Case& c : cases) {
    TempDir t = Fixture();
    RunResult r = RunProgram(bin_, c.args, t.path());
    const std::string what = Join(c.args, " ");
    EXPECT_EQ(r.status, c.status) << what << "\n" << r;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    if (c.check) c.check(t, what);
  }
}

}  // namespace
}  // namespace xoq::e2e

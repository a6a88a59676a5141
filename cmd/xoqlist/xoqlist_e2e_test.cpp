// End-to-end tests of the real xoqlist binary on local fixture trees:
// formats, options that change the output, several operands, recursive
// blocks, permission failures as an unprivileged user, exit codes and
// command-line errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cmd/xoqlist/listing_parsers.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using testsupport::BuildTree;
using testsupport::ChownTree;
using testsupport::Join;
using testsupport::kUnprivilegedGid;
using testsupport::kUnprivilegedUid;
using testsupport::Lines;
using testsupport::LineSet;
using testsupport::ProgramPath;
using testsupport::ReadWholeFile;
using testsupport::RunnableBy;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kLongName(255, 'n');
const std::string kBadUtf8 = "bad\xff\xfe";

// A fixture tree with every kind of entry:
//   a.txt (12 bytes), big (1536 bytes), b_dir/{c, sub/{d}}, .hidden,
//   .hdir/{x}, link -> a.txt, dlink -> b_dir, fifo, sock, (chr when the
//   test may make devices), a 255-byte name, a non-UTF-8 name, "sp ace",
//   "<lt>", empty/.
class XoqlistE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = ProgramPath("xoqlist");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << "missing binary " << bin_;
    root_ = tmp_.Sub("t");
    ASSERT_EQ(ErrorText(BuildTree(root_, "a.txt='hello world\n' big[size=1536] b_dir/c=c b_dir/sub/d=d .hidden "
                                         ".hdir/x link->a.txt dlink->b_dir fifo| sock[socket] " +
                                             kLongName + " " + kBadUtf8 + " 'sp ace' '<lt>' empty/")),
              "");
    has_chr_ = !BuildTree(root_, "chr[char=1:3]");
  }

  RunResult X(std::vector<std::string> args, std::string cwd = "") { return RunProgram(bin_, std::move(args), cwd); }

  // The visible names of the root in byte order.
  std::vector<std::string> VisibleNames() const {
    std::vector<std::string> v = {"a.txt", "b_dir", "big",  "dlink", "empty", "fifo", "link",
                                  "sock",  "sp ace", "<lt>", kLongName, kBadUtf8};
    if (has_chr_) v.push_back("chr");
    std::sort(v.begin(), v.end());
    return v;
  }

  // The line of name in a long listing, or "".
  static std::string LineOf(const std::string& out, const std::string& name) {
    for (const std::string& l : Lines(out)) {
      if (LongFields(l).back() == name || LongFields(l).back().rfind(name + " -> ", 0) == 0) return l;
    }
    return "";
  }

  TempDir tmp_;
  std::string bin_, root_;
  bool has_chr_ = false;
};

TEST_F(XoqlistE2E, ShortListingIsSortedVisibleNames) {
  RunResult r = X({root_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Join(VisibleNames()) + "\n");
}

TEST_F(XoqlistE2E, NoOperandListsTheWorkingDirectoryWithoutHeader) {
  RunResult r = X({}, root_ + "/b_dir");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "c\nsub\n");
}

TEST_F(XoqlistE2E, HiddenEntriesWithAllAndAlmostAll) {
  std::vector<std::string> all = VisibleNames();
  all.insert(all.end(), {".hidden", ".hdir"});
  std::sort(all.begin(), all.end());
  std::vector<std::string> with_dots = {".", ".."};
  with_dots.insert(with_dots.end(), all.begin(), all.end());

  EXPECT_EQ(X({"-a", root_}).out, Join(with_dots) + "\n");
  EXPECT_EQ(X({"-A", root_}).out, Join(all) + "\n");
  EXPECT_EQ(X({"--almost-all", root_}).out, Join(all) + "\n");
  // A pattern hides "." and ".." too in the streaming service, but the
  // post-processing service lists them regardless.
  std::string out = X({"-a", "-I", ".*", root_}).out;
  EXPECT_EQ(out, ".\n..\n" + Join(VisibleNames()) + "\n");
  EXPECT_EQ(X({"-a", "-U", "-I", ".*", root_ + "/b_dir"}).out.find(".\n"), std::string::npos);
}

TEST_F(XoqlistE2E, IgnorePatternsHideEntriesAndStopDescent) {
  RunResult r = X({"-I", "*.txt", "--ignore=b*", "-I", "[s]*", root_});
  EXPECT_EQ(r.status, 0);
  auto listed = Lines(r.out);
  std::set<std::string> names(listed.begin(), listed.end());
  for (const char* gone : {"a.txt", "b_dir", "big", "sock", "sp ace"}) EXPECT_EQ(names.count(gone), 0u) << gone;
  EXPECT_EQ(names.count("dlink"), 1u);

  r = X({"-R", "-I", "sub", root_ + "/b_dir"});
  EXPECT_EQ(r.out, root_ + "/b_dir:\nc\n");
}

TEST_F(XoqlistE2E, LongFormatFieldsAndTotal) {
  RunResult r = X({"-l", root_});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("total ", 0), 0u) << lines[0];
  EXPECT_EQ(lines.size(), VisibleNames().size() + 1);

  auto a = LongFields(LineOf(r.out, "a.txt"));
  EXPECT_EQ(a[0], "-rw-r--r--");
  EXPECT_EQ(a[1], "1");
  EXPECT_EQ(a[2], "root");
  EXPECT_EQ(a[4], "12");
  EXPECT_EQ(LongFields(LineOf(r.out, "link")).back(), "link -> a.txt");
  EXPECT_EQ(LongFields(LineOf(r.out, "link"))[0][0], 'l');
  EXPECT_EQ(LongFields(LineOf(r.out, "b_dir"))[0][0], 'd');
  EXPECT_EQ(LongFields(LineOf(r.out, "fifo"))[0][0], 'p');
  EXPECT_EQ(LongFields(LineOf(r.out, "sock"))[0][0], 's');
  if (has_chr_) {
    EXPECT_EQ(LongFields(LineOf(r.out, "chr"))[0][0], 'c');
  }
  EXPECT_EQ(LongFields(LineOf(r.out, kBadUtf8)).back(), kBadUtf8);
  // Adaptive widths: every size column ends at the same place.
  size_t end = std::string::npos;
  for (size_t i = 1; i < lines.size(); ++i) {
    auto f = LongFields(lines[i]);
    size_t pos = lines[i].find(" " + f[5] + " ");
    if (end == std::string::npos) end = pos;
    EXPECT_EQ(pos, end) << lines[i];
  }

  // An empty directory: only the total line.
  EXPECT_EQ(X({"-l", root_ + "/empty"}).out, "total 0\n");
  EXPECT_EQ(X({root_ + "/empty"}).out, "");
}

TEST_F(XoqlistE2E, NumericHumanReadableAndBlockSize) {
  RunResult n = X({"-n", root_});
  EXPECT_EQ(LongFields(LineOf(n.out, "a.txt"))[2], std::to_string(getuid()));
  EXPECT_EQ(LongFields(LineOf(n.out, "a.txt"))[3], std::to_string(getgid()));
  // -n gives the long format on its own.
  EXPECT_EQ(Lines(n.out)[0].rfind("total ", 0), 0u);

  RunResult h = X({"-lh", root_});
  EXPECT_EQ(LongFields(LineOf(h.out, "big"))[4], "1.5K");
  EXPECT_EQ(LongFields(LineOf(X({"-l", root_}).out, "big"))[4], "1536");

  // Totals: used bytes divided by the block size, rounded up.
  TempDir t;
  ASSERT_EQ(ErrorText(BuildTree(t.path(), "f[size=5000]")), "");
  struct stat st;
  ASSERT_EQ(stat(t.Sub("f").c_str(), &st), 0);
  uint64_t used = static_cast<uint64_t>(st.st_blocks) * 512;
  EXPECT_EQ(X({"-l", "--block-size=1", t.path()}).out.substr(0, 6 + std::to_string(used).size()),
            "total " + std::to_string(used));
  EXPECT_EQ(Lines(X({"-l", "--block-size=0x1000", t.path()}).out)[0],
            "total " + std::to_string((used + 4095) / 4096));
}

TEST_F(XoqlistE2E, FormatChoiceAndLongFormsOfLetters) {
  const std::string dir = root_ + "/b_dir";
  // -l wins over --jsonlines; -n turns only the short format into the long.
  EXPECT_EQ(Lines(X({"-l", "--jsonlines", dir}).out).at(0).rfind("total ", 0), 0u);
  std::string json = X({"-n", "--jsonlines", dir}).out;
  EXPECT_EQ(json.front(), '{');
  EXPECT_THAT(json, HasSubstr("\"uid\":\"" + std::to_string(getuid()) + "\""));
  // One-letter long names are long options too; -1 and -h change nothing here.
  EXPECT_EQ(X({"--l", dir}).out, X({"-l", dir}).out);
  EXPECT_EQ(LineSet(X({"--U", dir}).out), LineSet("c\nsub\n"));
  EXPECT_EQ(X({"--1", "-h", dir}).out, "c\nsub\n");
  // Blocks of a recursive listing come in completion order.
  EXPECT_EQ(Blocks(X({"--recursive", "--all", "--almost-all", dir}).out), Blocks(X({"-RA", dir}).out));
  EXPECT_EQ(X({"--numeric-uid-gid", "--human-readable", dir}).out, X({"-nh", dir}).out);
}

TEST_F(XoqlistE2E, ZeroSeparatesWithNulOrAJoinedText) {
  RunResult r = X({"--zero", root_ + "/b_dir"});
  EXPECT_EQ(r.out, std::string("c\0sub\0", 6));
  r = X({"--zero=;", root_ + "/b_dir"});
  EXPECT_EQ(r.out, "c;sub;");
  // The header, the total and the group separator end in it too.
  r = X({"-lR", "--zero", root_ + "/b_dir/sub"});
  auto parts = Lines(r.out, '\0');
  ASSERT_EQ(parts.size(), 3u) << r.out;
  EXPECT_EQ(parts[0], root_ + "/b_dir/sub:");
  EXPECT_EQ(parts[1], "total 4");
  // A bare --zero takes no value: the next word is an operand.
  r = X({"--zero", root_ + "/b_dir/sub", root_ + "/b_dir/c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr(root_ + "/b_dir/c"));
}

TEST_F(XoqlistE2E, JsonLinesRecords) {
  RunResult r = X({"--jsonlines", root_});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  EXPECT_EQ(lines.size(), VisibleNames().size());
  struct stat st_root;
  ASSERT_EQ(stat(root_.c_str(), &st_root), 0);
  auto find = [&](const std::string& key) {
    for (auto& l : lines) {
      if (l.find(key) != std::string::npos) return l;
    }
    return std::string();
  };
  std::string a = find("\"path\":\"" + root_ + "/a.txt\"");
  ASSERT_NE(a, "") << r.out;
  EXPECT_EQ(a.rfind("{\"path\":", 0), 0u);
  EXPECT_THAT(a, HasSubstr(",\"dirid\":" + std::to_string(st_root.st_ino) + ","));
  EXPECT_THAT(a, HasSubstr(",\"filetype\":32768,\"mode\":420,\"nlink\":1,\"uid\":\"root\""));
  EXPECT_THAT(a, HasSubstr(",\"size\":12,\"atime\":"));
  EXPECT_THAT(find("/b_dir\""), HasSubstr("\"filetype\":16384"));
  EXPECT_THAT(find("/fifo\""), HasSubstr("\"filetype\":4096"));
  EXPECT_THAT(find("/link\""), HasSubstr("\"filetype\":40960"));
  EXPECT_THAT(find("/sock\""), HasSubstr("\"filetype\":49152"));
  if (has_chr_) {
    EXPECT_THAT(find("/chr\""), HasSubstr("\"filetype\":8192"));
  }
  EXPECT_NE(find("/\\u003clt\\u003e\""), "");
  EXPECT_NE(find("/bad\\ufffd\\ufffd\""), "");
  // No headers and no separators in JSON lines, even for several operands.
  r = X({"--jsonlines", "-R", root_ + "/b_dir", root_ + "/a.txt"});
  EXPECT_EQ(Lines(r.out).size(), 4u) << r.out;
  for (auto& l : Lines(r.out)) EXPECT_EQ(l.front(), '{');
}

TEST_F(XoqlistE2E, PorcelainStreamsFullPathsWithoutHeadersTotalsOrTargets) {
  RunResult r = X({"--porcelain", root_});
  ASSERT_EQ(r.status, 0) << r.err;
  std::multiset<std::string> want;
  for (auto& n : VisibleNames()) want.insert(root_ + "/" + n);
  EXPECT_EQ(LineSet(r.out), want);

  // -R with --porcelain: hidden names and directories, never "." or "..".
  r = X({"-lR", "--porcelain", root_ + "/b_dir"});
  auto lines = Lines(r.out);
  EXPECT_EQ(lines.size(), 3u) << r.out;
  for (auto& l : lines) EXPECT_EQ(LongFields(l).back().rfind(root_ + "/b_dir/", 0), 0u) << l;
  r = X({"-R", "--porcelain", root_});
  auto set = LineSet(r.out);
  EXPECT_EQ(set.count(root_ + "/.hdir/x"), 1u);
  EXPECT_EQ(set.count(root_ + "/b_dir/sub/d"), 1u);
  EXPECT_EQ(set.count(root_ + "/."), 0u);
  EXPECT_EQ(set.count(root_ + "/dlink/c"), 0u);  // links are not followed
  // The link target is not read, and widths are fixed.
  r = X({"-l", "--porcelain", root_});
  std::string link = LineOf(r.out, root_ + "/link");
  EXPECT_EQ(LongFields(link).back(), root_ + "/link");
  EXPECT_EQ(link.size() + 1, LineOf(r.out, root_ + "/a.txt").size()) << r.out;
}

TEST_F(XoqlistE2E, UnsortedStreamsWithoutRecursionAndKeepsBlocksWithIt) {
  RunResult r = X({"-U", root_});
  EXPECT_EQ(r.status, 0);
  auto visible = VisibleNames();
  EXPECT_EQ(LineSet(r.out), std::multiset<std::string>(visible.begin(), visible.end()));
  r = X({"-lU", root_ + "/b_dir"});
  EXPECT_EQ(Lines(r.out).size(), 2u) << "no total line when streaming: " << r.out;
  r = X({"-UR", root_ + "/b_dir"});
  // Blocks come in completion order and entries in directory order: compare
  // each block's header and its set of lines.
  std::multiset<std::string> blocks;
  for (const std::string& b : Blocks(r.out)) {
    std::vector<std::string> lines = Lines(b);
    std::sort(lines.begin() + 1, lines.end());
    blocks.insert(Join(lines));
  }
  EXPECT_EQ(blocks, (std::multiset<std::string>{Join({root_ + "/b_dir:", "c", "sub"}),
                                                 Join({root_ + "/b_dir/sub:", "d"})}));
}

TEST_F(XoqlistE2E, RecursiveBlocksAsASet) {
  RunResult r = X({"-R", root_});
  ASSERT_EQ(r.status, 0) << r.err;
  auto blocks = Blocks(r.out);
  EXPECT_EQ(blocks.size(), 4u) << r.out;  // root, b_dir, b_dir/sub, empty (not .hdir)
  EXPECT_EQ(blocks.count(root_ + "/b_dir:\nc\nsub\n"), 1u);
  EXPECT_EQ(blocks.count(root_ + "/b_dir/sub:\nd\n"), 1u);
  EXPECT_EQ(blocks.count(root_ + "/empty:\n"), 1u);
  EXPECT_EQ(blocks.count(root_ + ":\n" + Join(VisibleNames()) + "\n"), 1u);

  // Relative operands print as typed; -a walks hidden directories.
  r = X({"-Ra", "t"}, tmp_.path());
  blocks = Blocks(r.out);
  EXPECT_EQ(blocks.count("t/.hdir:\n.\n..\nx\n"), 1u) << r.out;
  r = X({"-R", "t/b_dir/"}, tmp_.path());
  EXPECT_EQ(Blocks(r.out), (std::multiset<std::string>{"t/b_dir/:\nc\nsub\n", "t/b_dir/sub:\nd\n"}));
}

TEST_F(XoqlistE2E, SeveralOperandsFormGroups) {
  // A file, then a directory: the file's group, a separator, the block.
  RunResult r = X({root_ + "/a.txt", root_ + "/b_dir"});
  EXPECT_EQ(r.out, root_ + "/a.txt\n\n" + root_ + "/b_dir:\nc\nsub\n");
  // Two files in a row: no separator between them.
  r = X({root_ + "/a.txt", root_ + "/big", root_ + "/empty"});
  EXPECT_EQ(r.out, root_ + "/a.txt\n" + root_ + "/big\n\n" + root_ + "/empty:\n");
  // A directory, then a file.
  r = X({"b_dir", "a.txt"}, root_);
  EXPECT_EQ(r.out, "b_dir:\nc\nsub\n\na.txt\n");
}

TEST_F(XoqlistE2E, MissingOperandIsReportedAndTheNextListed) {
  RunResult r = X({"missing", "b_dir"}, root_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "xoqlist: cannot access 'missing': No such file or directory\n");
  EXPECT_EQ(r.out, "b_dir:\nc\nsub\n");
  r = X({"-l", "missing"}, root_);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("xoqlist: "));
}

TEST_F(XoqlistE2E, OperandsThatAreNotDirectories) {
  // A hidden file given as operand is filtered like any entry.
  RunResult r = X({".hidden"}, root_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(X({"-I", "a*", "a.txt"}, root_).out, "");
  // A link: -l shows the link itself; -n follows it (whole-path mode).
  r = X({"-l", "link"}, root_);
  EXPECT_EQ(LongFields(Lines(r.out).at(0)).back(), "link -> a.txt");
  r = X({"-n", "dlink"}, root_);
  EXPECT_EQ(Lines(r.out).at(0).rfind("total ", 0), 0u) << r.out;
  EXPECT_EQ(Lines(r.out).size(), 3u);
  r = X({"-l", "dlink/"}, root_);
  EXPECT_EQ(Lines(r.out).size(), 3u) << r.out;
  // The streaming service with -a: the entry alone, no "." or "..".
  EXPECT_EQ(X({"-aU", "a.txt"}, root_).out, "a.txt\n");
  // Dots of a directory with -la count in the total and stand alone.
  r = X({"-la", root_ + "/b_dir"});
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(LongFields(lines[1]).back(), ".");
  EXPECT_EQ(LongFields(lines[2]).back(), "..");
  EXPECT_EQ(lines[1].find("  "), std::string::npos) << "dot lines have no alignment: " << lines[1];
}

TEST_F(XoqlistE2E, HelpVersionAndCommandLineErrors) {
  RunResult r = X({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: xoqlist [OPTION]... [PATH]\nQuickly lists the contents of a directory.\n\nOptions:\n", 0), 0u);
  EXPECT_THAT(r.out, HasSubstr(" -A --almost-all\n         include '.' prefixed directories in the listing, but exclude '.' and '..'\n"));
  EXPECT_THAT(r.out, HasSubstr(" --max-connections\n"));
  EXPECT_EQ(r.out.find("block-size"), std::string::npos);

  r = X({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("version xoqlist (Xoqsuite) 2.1.1\n\n", 0), 0u) << r.out;

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"-Z"}, {"--block-size=M"}, {"--block-size", "-1"}}) {
    r = X(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Usage: xoqlist"));
    // The error's text once more, on standard output.
    ASSERT_FALSE(r.out.empty());
    EXPECT_THAT(r.err, HasSubstr(r.out.substr(0, r.out.size() - 1)));
  }
}

TEST_F(XoqlistE2E, RunFailuresBeforeTheFirstOperand) {
  RunResult r = X({"--porcelain", "-U", root_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error running xoqlist: mutually exclusive flags used: --porcelain in combination with -U\n");

  r = X({"--max-rpcs=0", root_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error running xoqlist: invalid value for flag max-rpcs: must be between 1 and 2048\n");

  // A zero block size would divide by zero in the total line.
  r = X({"-l", "--block-size=0", root_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error running xoqlist: invalid value for flag block-size: must be at least 1\n");

  r = X({"--backend=OS", root_});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("unsupported backend mode: 'OS'"));
}

TEST_F(XoqlistE2E, DebugLogShowsTheBackend) {
  std::string log = tmp_.Sub("debug.log");
  RunResult r = X({"--debug-log=" + log, root_});
  EXPECT_EQ(r.status, 0);
  std::string text = ReadWholeFile(log);
  ASSERT_NE(text, "") << log;
  EXPECT_THAT(text, HasSubstr("Created file system of type local FS"));
  EXPECT_THAT(text, HasSubstr("Wrapping porcelain service into PostProcessing service"));
}

TEST_F(XoqlistE2E, ManyEntriesInOneDirectoryMakeOneSortedBlock) {
  TempDir t;
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("e" + std::to_string(i * 7919 % 5000));
  ASSERT_EQ(ErrorText(BuildTree(t.path(), Join(names, " "))), "");
  std::sort(names.begin(), names.end());
  RunResult r = X({"--xoq-experimental-batch-size=7", t.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Join(names) + "\n");
}

// --- permission failures, checked as an unprivileged owner of the tree ---

class XoqlistPermissionE2E : public XoqlistE2E {
 protected:
  void SetUp() override {
    XoqlistE2E::SetUp();
    if (geteuid() != 0) {
      runner_uid_ = std::nullopt;  // already unprivileged: run as ourselves
    } else {
      runner_uid_ = kUnprivilegedUid;
      bin_ = RunnableBy(bin_, kUnprivilegedUid, kUnprivilegedGid);
      ASSERT_NE(bin_, "");
    }
    // p/ holds r (0500: walked), w (0300: not readable), o (0400: readable,
    // not searchable), each with one file.
    p_ = tmp_.Sub("p");
    ASSERT_EQ(ErrorText(BuildTree(p_, "r/f w/f o/f")), "");
    ASSERT_EQ(ErrorText(ChownTree(tmp_.path(), runner_uid_.value_or(getuid()),
                                  runner_uid_ ? kUnprivilegedGid : getgid())),
              "");
    ASSERT_EQ(ErrorText(BuildTree(p_, "./[0755] r/[0500] w/[0300] o/[0400]")), "");
  }

  RunResult AsOwner(std::vector<std::string> args, bool merge = false) {
    RunOptions o;
    o.args = std::move(args);
    o.uid = runner_uid_;
    o.merge_stderr = merge;
    return RunProgram(bin_, o);
  }

  std::optional<uid_t> runner_uid_;
  std::string p_;
};

TEST_F(XoqlistPermissionE2E, RefusedSubdirectoriesUnderRecursion) {
  RunResult r = AsOwner({"-lR", p_}, /*merge=*/true);
  EXPECT_EQ(r.status, 2) << r.out;
  // The parent's block, then the message about w; o gets its own block
  // (with a total of 0) followed by its message; r is walked.
  std::string w_msg = "xoqlist: cannot open directory '" + p_ + "/w': permission denied\n";
  std::string o_msg = "xoqlist: reading directory '" + p_ + "/o': permission denied\n";
  size_t parent_block = r.out.find(p_ + ":\n");
  size_t w_at = r.out.find(w_msg);
  size_t o_block = r.out.find(p_ + "/o:\ntotal 0\n");
  size_t o_at = r.out.find(o_msg);
  ASSERT_NE(parent_block, std::string::npos) << r.out;
  ASSERT_NE(w_at, std::string::npos) << r.out;
  ASSERT_NE(o_block, std::string::npos) << r.out;
  ASSERT_NE(o_at, std::string::npos) << r.out;
  EXPECT_GT(w_at, parent_block);
  EXPECT_EQ(o_at, o_block + (p_ + "/o:\ntotal 0\n").size()) << r.out;
  EXPECT_NE(r.out.find(p_ + "/r:\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(p_ + "/w:\n"), std::string::npos) << r.out;
  // The block of p is whole: the message follows its last line.
  std::string parent = r.out.substr(parent_block, w_at - parent_block);
  EXPECT_EQ(std::count(parent.begin(), parent.end(), '\n'), 5) << parent;  // header, total, o, r, w
}

TEST_F(XoqlistPermissionE2E, EntriesWhoseAttributesAreRefused) {
  // o is readable but not searchable: names can be read, attributes not.
  RunResult r = AsOwner({"-l", p_ + "/o"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "xoqlist: cannot access '" + p_ + "/o/f': permission denied\n");
  EXPECT_EQ(r.out, "total 0\n");
  r = AsOwner({"-l", "--porcelain", p_ + "/o"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The short format reads no attributes.
  r = AsOwner({p_ + "/o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "f\n");
}

TEST_F(XoqlistPermissionE2E, UnreadableOperandIsAFailure) {
  // The walker cannot open it: its block, then the walker's message, and a
  // non-zero exit code.
  RunResult r = AsOwner({"-l", p_ + "/w"}, /*merge=*/true);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out.rfind("total 0\n", 0), 0u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("error initializing cursor for " + p_ + "/w"));
  r = AsOwner({"-U", p_ + "/w"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("error initializing cursor for " + p_ + "/w"));
}

}  // namespace
}  // namespace xoq::e2e

// xoqarc -c end to end: archives of every kind of entry extracted by GNU
// tar and bsdtar into trees equal to the source, tar -d finding nothing,
// -z output checked by gzip and pigz, hard-link groups across folders and
// operands, the name-length classes of ustar, the format options, the
// sinks (file, pipe, redirect, device), -C and absolute paths, and the
// failure table row by row, over the OS backend and over the suite's NFS
// client.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testsupport/e2e/nfs_twin.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Backend;
using testsupport::BuildTree;
using testsupport::Diff;
using testsupport::kAllButAtime;
using testsupport::kUnprivilegedGid;
using testsupport::kUnprivilegedUid;
using testsupport::Lines;
using testsupport::Manifest;
using testsupport::NfsTwin;
using testsupport::ProgramPath;
using testsupport::ReadWholeFile;
using testsupport::RunnableBy;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::Snapshot;
using testsupport::TempDir;

const char kNotRecoverable[] = "xoqarc: Error is not recoverable: exiting now\n";
const char kFailure[] = "xoqarc: Exiting with failure status due to previous errors\n";
const char kHelpHint[] = "Try 'xoqarc --help' or 'xoqarc --usage' for more information.\n";

std::string Rep(char c, std::size_t n) { return std::string(n, c); }

// Entries every format holds: sizes around the block and the inline-read
// limit and of several chunks, folders with odd modes, set-id files, links
// of every kind, a hard-link group across three folders, another owner,
// old and nanosecond times, a name that is not UTF-8, and names at the
// ustar limits (100 bytes; a 150-byte folder path with a 100-byte name).
std::string CommonTree() {
  const std::string split_dir = Rep('p', 70) + "/" + Rep('q', 79);
  return "t/e t/one=x t/f511[size=511] t/f512[size=512] t/f513[size=513] t/mid[size=20000] "
         "t/big[size=1500000] t/d/[0700] t/sticky/[1777] t/empty/ t/suid=s[4755] t/sgid=g[2755] "
         "t/l->f511 t/dangling->nowhere t/ld->d t/h1=hh t/d/h2=>t/h1 t/sticky/h3=>t/h1 "
         "t/owned=o[65534:65534] t/old=x[age=2y] 't/x\xff'=bytes t/" +
         Rep('n', 99) + "=99 t/" + Rep('m', 98) + "=100 t/" + split_dir + "/" + Rep('r', 100) + "=split";
}

// Entries only the POSIX format holds: names and link targets past the
// ustar fields, a deep path, a hard link with a long name.
std::string LongTree() {
  std::string deep = "t/deep";
  for (int i = 0; i < 12; ++i) deep += "/" + Rep(static_cast<char>('a' + i), 40);
  return "t/" + Rep('L', 101) + "=101 t/" + Rep('z', 255) + "=255 " + deep + "/leaf=deep t/longlink->" +
         Rep('T', 150) + " t/" + Rep('H', 180) + "=>t/h1";
}

// Nanosecond times on a few entries (the builder sets whole seconds).
void SetNanoTimes(const std::string& root) {
  for (const char* rel : {"t/one", "t/big", "t/d", "t/l"}) {
    const timespec ts[2] = {{1600000000, 111111111}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/" + rel).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }
}

// GNU tar sets a folder's times when it meets the first member outside the
// folder. The walk lays out all entries of a folder before the contents of
// its subfolders (and walks folders in parallel), so a subfolder's entry is
// followed by its siblings before its own contents, whose extraction then
// touches the folder's time again. bsdtar sets folder times at the end and
// restores them all; for GNU tar folder times are left out.
Manifest WithoutFolderTimes(const Manifest& m) {
  return m.With([](const std::string&, testsupport::ManifestEntry& e) {
    if (e.type == 'd') e.mtime_sec = e.mtime_nsec = 0;
  });
}

class XoqarcCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = ProgramPath("xoqarc");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << "missing binary " << bin_;
  }

  RunResult X(std::vector<std::string> args, const std::string& cwd = "") {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd.empty() ? tmp_.path() : cwd;
    return RunProgram(bin_, o);
  }
  RunResult Tool(std::vector<std::string> argv, const std::string& cwd = "") {
    RunOptions o;
    o.args.assign(argv.begin() + 1, argv.end());
    o.cwd = cwd.empty() ? tmp_.path() : cwd;
    return RunProgram(argv[0], o);
  }

  std::string bin_;
  TempDir tmp_;
};

// The member names of an archive, in archive order, as GNU tar lists them.
std::vector<std::string> Members(const std::string& archive) {
  RunResult r = RunProgram("tar", {"-tf", archive});
  EXPECT_EQ(r.status, 0) << r;
  return Lines(r.out);
}

TEST_F(XoqarcCreate, ArchivesExtractByGnuTarAndBsdtarIntoTheSourceTree) {
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("src"), CommonTree())), "");
  tmp_.MakeDir("srclong");
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("srclong"), CommonTree() + " " + LongTree())), "");
  SetNanoTimes(tmp_.Sub("src"));
  SetNanoTimes(tmp_.Sub("srclong"));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* src;
    bool gzip;
  };
  const std::vector<Case> cases = {
      {"pax", {}, "srclong", false},
      {"ustar", {"--format=ustar"}, "src", false},
      {"pax-z", {"-z"}, "srclong", true},
      {"ustar-z", {"-z", "-H", "ustar"}, "src", true},
  };
  for (const Case& c : cases) {
    const std::string archive = tmp_.Sub(std::string(c.name) + ".tar");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-cf", archive, "t"});
    RunResult r = X(args, tmp_.Sub(c.src));
    ASSERT_EQ(r.status, 0) << c.name << r;
    EXPECT_EQ(r.err, "") << c.name;
    if (c.gzip) {
      for (const char* checker : {"gzip", "pigz"}) {
        RunResult t = RunProgram(checker, {"-t", archive});
        EXPECT_EQ(t.status, 0) << c.name << " " << checker << t;
      }
    }
    // Nanoseconds live in PAX records only.
    Manifest want = Snapshot(tmp_.Sub(c.src) + "/t");
    if (std::string(c.name).rfind("ustar", 0) == 0) {
      want = want.With([](const std::string&, testsupport::ManifestEntry& e) { e.mtime_nsec = 0; });
    }
    for (const char* extractor : {"tar", "bsdtar"}) {
      const std::string out = tmp_.Sub(std::string(c.name) + "-" + extractor);
      tmp_.MakeDir(std::string(c.name) + "-" + extractor);
      RunResult x = Tool({extractor, c.gzip ? "-xzf" : "-xf", archive, "-C", out});
      EXPECT_EQ(x.status, 0) << c.name << " " << extractor << x;
      EXPECT_EQ(x.err, "") << c.name << " " << extractor;
      const bool folder_times = std::string(extractor) == "bsdtar";
      EXPECT_EQ(Diff(folder_times ? want : WithoutFolderTimes(want),
                     folder_times ? Snapshot(out + "/t") : WithoutFolderTimes(Snapshot(out + "/t")), kAllButAtime),
                "")
          << c.name << " " << extractor;
    }
    RunResult d = Tool({"tar", c.gzip ? "-dzf" : "-df", archive}, tmp_.Sub(c.src));
    EXPECT_EQ(d.status, 0) << c.name << d;
    EXPECT_EQ(d.out + d.err, "") << c.name;
  }
}

TEST_F(XoqarcCreate, AFileMetTwiceIsDataFirstAndAHardLinkAfterNeverADirectory) {
  // a/f and b/h are one file; a/g is named again as an operand; a is given
  // twice: its folder stays a folder, its files become links.
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("s"), "a/f=F a/g=G a/sub/ b/h=>a/f b/i=I")), "");
  const std::string archive = tmp_.Sub("a.tar");
  RunResult r = X({"-cf", archive, "a", "b", "a/g", "a"}, tmp_.Sub("s"));
  ASSERT_EQ(r.status, 0) << r;
  RunResult tv = RunProgram("tar", {"-tvf", archive});
  ASSERT_EQ(tv.status, 0) << tv;
  std::vector<std::string> seen;
  int links = 0;
  for (const std::string& line : Lines(tv.out)) {
    // mode owner size date time name [link to target]; no blanks in names.
    std::vector<std::string> f;
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t j = std::min(line.find(' ', i), line.size());
      if (j > i) f.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    ASSERT_GE(f.size(), 6u) << line;
    if (f.size() == 9 && f[6] == "link") {
      ++links;
      EXPECT_EQ(line[0], 'h') << line;
      EXPECT_EQ(f[2], "0") << "a link has no data: " << line;
      EXPECT_NE(std::find(seen.begin(), seen.end(), f[8]), seen.end()) << "link before its target: " << line;
    } else {
      seen.push_back(f[5]);
    }
  }
  // b/h, the second a/g, and a/f, a/g again under the repeated a (a/sub/
  // stays a folder).
  EXPECT_EQ(links, 4) << tv.out;
  EXPECT_THAT(tv.out, Not(HasSubstr("link to a/sub")));
  tmp_.MakeDir("out");
  RunResult x = Tool({"tar", "-xf", archive, "-C", tmp_.Sub("out")});
  EXPECT_EQ(x.status, 0) << x;
  struct stat f, h;
  ASSERT_EQ(::stat(tmp_.Sub("out/a/f").c_str(), &f), 0);
  ASSERT_EQ(::stat(tmp_.Sub("out/b/h").c_str(), &h), 0);
  EXPECT_EQ(f.st_ino, h.st_ino);
  EXPECT_EQ(ReadWholeFile(tmp_.Sub("out/b/h")), "F");
  EXPECT_EQ(ReadWholeFile(tmp_.Sub("out/a/g")), "G");
}

TEST_F(XoqarcCreate, UstarLeavesOutNamesItCannotHoldAndASecondNameHoldsTheData) {
  // The first name of the group (met first: the walk reads a folder's
  // entries before its subfolders) is too long; the second gets the data.
  const std::string long_name = Rep('L', 120);
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("s"), "t/" + long_name + "=data t/sub/second=>t/" + long_name +
                                                   " t/" + Rep('n', 100) + "=ok t/" + Rep('p', 153) + "/x=ok")),
            "");
  const std::string archive = tmp_.Sub("u.tar");
  RunResult r = X({"-H", "ustar", "-cf", archive, "t"}, tmp_.Sub("s"));
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_THAT(r.err, HasSubstr("t/" + long_name + ": file name is too long (cannot be split); not dumped\n"));
  EXPECT_THAT(r.err, HasSubstr(kFailure));
  std::vector<std::string> members = Members(archive);
  EXPECT_NE(std::find(members.begin(), members.end(), "t/sub/second"), members.end());
  EXPECT_NE(std::find(members.begin(), members.end(), "t/" + Rep('n', 100)), members.end());
  EXPECT_NE(std::find(members.begin(), members.end(), "t/" + Rep('p', 153) + "/x"), members.end());
  EXPECT_EQ(std::find(members.begin(), members.end(), "t/" + long_name), members.end());
  tmp_.MakeDir("out");
  EXPECT_EQ(Tool({"tar", "-xf", archive, "-C", tmp_.Sub("out")}).status, 0);
  EXPECT_EQ(ReadWholeFile(tmp_.Sub("out/t/sub/second")), "data");
}

TEST_F(XoqarcCreate, TheLastFormatOptionGivenDecides) {
  // A single 120-byte name: POSIX holds it, ustar does not.
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("s"), Rep('w', 120) + "=x")), "");
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 0, ""},
      {{"--format=pax"}, 0, ""},
      {{"--format=posix"}, 0, ""},
      {{"--posix", "--format=ustar"}, 2, "file name is too long"},
      {{"--format=ustar", "--posix"}, 0, ""},
      {{"-H", "ustar", "--format=pax", "-H", "ustar"}, 2, "file name is too long"},
      {{"--format=ustar", "--posix=false"}, 0, ""},  // posix whatever its value
      // The order of first appearance counts, not of the last.
      {{"--posix", "--format=ustar", "--posix"}, 2, "file name is too long"},
      {{"--format=USTAR"}, 2, std::string("xoqarc: USTAR: Invalid archive format\n") + kHelpHint},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-cf", tmp_.Sub("f.tar"), "."});
    RunResult r = X(args, tmp_.Sub("s"));
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.options) << r;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << testing::PrintToString(c.options);
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err)) << testing::PrintToString(c.options);
    }
  }
}

TEST_F(XoqarcCreate, SinksPipeRedirectArchiveInTheTreeExistingArchiveAndDevices) {
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("s"), "t/a=A t/b[size=70000]")), "");
  // Into a pipe, straight into GNU tar.
  {
    RunOptions o;
    o.args = {"-c", "t"};
    o.cwd = tmp_.Sub("s");
    o.prefix = {"sh", "-c", "\"$@\" | tar -xf - -C " + tmp_.Sub("piped") + " && echo extracted", "sh"};
    tmp_.MakeDir("piped");
    RunResult r = RunProgram(bin_, o);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "extracted\n");
    EXPECT_EQ(testsupport::DiffTrees(tmp_.Sub("s/t"), tmp_.Sub("piped/t"), kAllButAtime), "");
  }
  // A redirect into a file inside the tree: the archive is skipped (GNU
  // tar does the same), and nothing else fails. Verbose lines go to
  // standard error.
  {
    RunOptions o;
    o.args = {"-cv", "t"};
    o.cwd = tmp_.Sub("s");
    int fd = ::open(tmp_.Sub("s/t/self.tar").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    o.stdout_fd = fd;
    RunResult r = RunProgram(bin_, o);
    ::close(fd);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.err, HasSubstr("xoqarc: t/self.tar: file is the archive; not dumped\n"));
    EXPECT_THAT(r.err, HasSubstr("t/a\n"));
    std::vector<std::string> members = Members(tmp_.Sub("s/t/self.tar"));
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"t/", "t/a", "t/b"})) << testing::PrintToString(members);
    ::unlink(tmp_.Sub("s/t/self.tar").c_str());
  }
  // -f inside the tree, over an existing longer file: truncated, skipped;
  // verbose lines on standard output.
  {
    tmp_.WriteFile("s/t/in.tar", Rep('j', 300000));
    RunResult r = X({"-cvf", "t/in.tar", "t"}, tmp_.Sub("s"));
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "xoqarc: t/in.tar: file is the archive; not dumped\n");
    EXPECT_EQ(testsupport::LineSet(r.out), testsupport::LineSet("t/\nt/a\nt/b\n"));
    std::vector<std::string> members = Members(tmp_.Sub("s/t/in.tar"));
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"t/", "t/a", "t/b"}));
    struct stat st;
    ASSERT_EQ(::stat(tmp_.Sub("s/t/in.tar").c_str(), &st), 0);
    EXPECT_LT(st.st_size, 300000);
    ::unlink(tmp_.Sub("s/t/in.tar").c_str());
  }
  // A device (the null device stands for a terminal) is refused before
  // anything is read.
  {
    RunOptions o;
    o.args = {"-c", "t"};
    o.cwd = tmp_.Sub("s");
    int fd = ::open("/dev/null", O_WRONLY);
    o.stdout_fd = fd;
    RunResult r = RunProgram(bin_, o);
    ::close(fd);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.err, std::string("xoqarc: Refusing to write archive contents to terminal (missing -f option?)\n") +
                         kNotRecoverable);
  }
}

TEST_F(XoqarcCreate, TheArchiveEndsWithExactly1024ZeroBytes) {
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("s"), "f=x")), "");
  RunResult r = X({"-H", "ustar", "-cf", tmp_.Sub("one.tar"), "f"}, tmp_.Sub("s"));
  ASSERT_EQ(r.status, 0) << r;
  const std::string one = ReadWholeFile(tmp_.Sub("one.tar"));
  ASSERT_EQ(one.size(), 512u + 512 + 1024);
  EXPECT_EQ(one.substr(512, 1), "x");
  EXPECT_EQ(one.substr(1024), std::string(1024, '\0'));
  // An empty exclude pattern excludes everything: the end blocks alone.
  r = X({"--exclude=", "-cf", tmp_.Sub("none.tar"), "f"}, tmp_.Sub("s"));
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadWholeFile(tmp_.Sub("none.tar")), std::string(1024, '\0'));
}

TEST_F(XoqarcCreate, DirectoryOptionPrefixAndAbsolutePaths) {
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("src"), "d/x=1 e/y=2")), "");
  // -C with ./d: members ./d/...; a following e gets the "./" too.
  RunResult r = X({"-C", tmp_.Sub("src") + "/", "-cvf", tmp_.Sub("c.tar"), "./d", "e"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testsupport::LineSet(r.out), testsupport::LineSet("./d/\n./d/x\n./e/\n./e/y\n"));
  EXPECT_EQ(Members(tmp_.Sub("c.tar")), (std::vector<std::string>{"./d/", "./d/x", "./e/", "./e/y"}));
  // Absolute paths lose their "/" in the archive, with one notice; the
  // verbose lines keep it.
  const std::string abs = tmp_.Sub("src");
  r = X({"-cvf", tmp_.Sub("abs.tar"), abs + "/d", abs + "/e"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "xoqarc: Removing leading `/' from member names\n");
  EXPECT_EQ(testsupport::LineSet(r.out), testsupport::LineSet(abs + "/d/\n" + abs + "/d/x\n" + abs + "/e/\n" + abs +
                                                               "/e/y\n"));
  EXPECT_EQ(Members(tmp_.Sub("abs.tar"))[0], abs.substr(1) + "/d/");
}

// Changes the file's mode, and so its change time, over and over until
// killed: a file read meanwhile has changed as it was read.
pid_t StartChangingMode(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) {
      ::chmod(path.c_str(), 0600);
      ::chmod(path.c_str(), 0644);
    }
  }
  return pid;
}

// How a row's run is set up beyond its arguments.
enum class RowSetup {
  kPlain,
  // Standard output is a pipe whose reader has left, SIGPIPE ignored: every
  // write of the archive fails (EPIPE), and nothing ends the run for it.
  kReaderGone,
  // Run by another user, in a folder that user may write.
  kOtherUser,
  // The operand's file has its mode changed all the time the run lasts.
  kChangingMode,
};

// The failure table: per situation, the message, the status and the
// closing line.
TEST_F(XoqarcCreate, FailureTable) {
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("s"), "t/a=A t/pipe| t/s[socket] t/" + Rep('u', 150) + "/" + Rep('v', 150) +
                                                   "=long big[size=67108864] r/x=x r/sub/ r/[0444]")),
            "");
  tmp_.MakeDir("adir");
  // For the other user: a way into the tree and a folder to write into.
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp_.Sub("s").c_str(), 0755), 0);
  tmp_.MakeDir("open", 0777);
  ASSERT_EQ(::chmod(tmp_.Sub("open").c_str(), 0777), 0);
  const std::string runnable = RunnableBy(bin_, kUnprivilegedUid, kUnprivilegedGid);
  ASSERT_FALSE(runnable.empty());
  const std::string open_tar = tmp_.Sub("open/x.tar");
  struct Row {
    const char* situation;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err;  // substrings, in order
    const char* closing;           // the closing line, or "" for none
    RowSetup setup = RowSetup::kPlain;
  };
  const std::vector<Row> rows = {
      {"no paths", {"-cf", "x.tar"}, 2, {"xoqarc: Cowardly refusing to create an empty archive\n"}, kHelpHint},
      {"bad format", {"--format=gnu", "-cf", "x.tar", "t"}, 2, {"xoqarc: gnu: Invalid archive format\n"}, kHelpHint},
      {"archive folder not loadable", {"-cf", "/nonexistent-xoq/dir/x.tar", "t"}, 1, {"xoqarc: "}, kNotRecoverable},
      {"archive not openable", {"-cf", tmp_.Sub("adir"), "t"}, 2, {"xoqarc: " + tmp_.Sub("adir") + ": "},
       kNotRecoverable},
      {"path missing", {"-cf", "x.tar", "t", "nope"}, 2, {"xoqarc: nope: Cannot stat: No such file or directory\n"},
       kFailure},
      {"special files and a header failure",
       {"-H", "ustar", "-cf", "x.tar", "t"},
       2,
       {"xoqarc: special files (named pipe) are not supported\n", "xoqarc: special files (socket) are not supported\n",
        "file name is too long (max 256); not dumped"},
       kFailure},
      {"special files alone", {"--exclude=*uuu*", "-cf", "x.tar", "t"}, 2,
       {"xoqarc: special files (named pipe) are not supported\n"}, ""},
      {"archive in the tree", {"-cf", "t/x.tar", "t/a", "t"}, 2, {"xoqarc: t/x.tar: file is the archive; not dumped\n"},
       ""},
      // A folder that may be read but not searched: its entries are listed,
      // their identities cannot be read, and they are left out.
      {"entry's identity unreadable",
       {"-cf", open_tar, "r"},
       2,
       {"xoqarc: lstat " + tmp_.Sub("s/r/") + "x: permission denied\n"},
       kFailure,
       RowSetup::kOtherUser},
      {"file changed while read", {"-cf", "x.tar", "big"}, 1, {"xoqarc: big: file changed as we read it\n"}, "",
       RowSetup::kChangingMode},
      // Nothing is archived (everything excluded), so the end blocks are the
      // archive's first write; with -z the compressor holds them until it is
      // closed.
      {"end blocks cannot be written", {"--exclude=", "-c", "t"}, 1, {"xoqarc: write standard output: broken pipe\n"},
       "", RowSetup::kReaderGone},
      {"archive cannot be closed",
       {"--exclude=", "-cz", "t"},
       1,
       {"xoqarc: error closing archive: gzip: write standard output: broken pipe\n\n"},
       "",
       RowSetup::kReaderGone},
  };
  for (const Row& row : rows) {
    RunOptions o;
    o.args = row.args;
    o.cwd = tmp_.Sub("s");
    std::string program = bin_;
    int pipe_fds[2] = {-1, -1};
    if (row.setup == RowSetup::kReaderGone) {
      ASSERT_EQ(::pipe(pipe_fds), 0);
      ::close(pipe_fds[0]);
      o.stdout_fd = pipe_fds[1];
      o.ignore_sigpipe = true;
    } else if (row.setup == RowSetup::kOtherUser) {
      program = runnable;
      o.uid = kUnprivilegedUid;
    }
    RunResult r;
    // The change is met unless the whole file is read, written and looked
    // at again within one tick of the file-time clock; a few tries make
    // that next to impossible.
    for (int attempt = 0; attempt < 5; ++attempt) {
      pid_t changer = -1;
      if (row.setup == RowSetup::kChangingMode) changer = StartChangingMode(tmp_.Sub("s/big"));
      r = RunProgram(program, o);
      if (changer > 0) {
        ::kill(changer, SIGKILL);
        ::waitpid(changer, nullptr, 0);
      }
      if (row.setup != RowSetup::kChangingMode || r.status != 0) break;
    }
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    EXPECT_EQ(r.status, row.status) << row.situation << r;
    std::size_t at = 0;
    for (const std::string& part : row.err) {
      const std::size_t found = r.err.find(part, at);
      EXPECT_NE(found, std::string::npos) << row.situation << ": missing " << part << " in\n" << r.err;
      if (found != std::string::npos) at = found;
    }
    const std::string closing = row.closing;
    for (const char* line : {kNotRecoverable, kFailure}) {
      if (closing != line) {
        EXPECT_THAT(r.err, Not(HasSubstr(line))) << row.situation;
      }
    }
    if (!closing.empty()) {
      EXPECT_TRUE(r.err.size() >= closing.size() && r.err.substr(r.err.size() - closing.size()) == closing)
          << row.situation << ":\n" << r.err;
    }
  }
  // The entries whose identity could not be read are not in the archive;
  // the changed file is, whole.
  EXPECT_EQ(Members(open_tar), (std::vector<std::string>{"r/"}));
  ::unlink(tmp_.Sub("s/t/x.tar").c_str());
  ::chmod(tmp_.Sub("s/r").c_str(), 0755);
}

// Failures only another user meets, beside GNU tar's status for the same
// tree: an unreadable folder (reported by the walk, the rest archived) and
// an unreadable file (left out, not written as zeros).
TEST_F(XoqarcCreate, UnreadableFolderAndFileAsAnotherUser) {
  TempDir shared(testsupport::TempDirOptions{.mode = 0755});
  ASSERT_EQ(ErrorText(BuildTree(shared.Sub("s"), "t/ok=fine t/closed/[0000] t/closed/x=x t/secret=hidden[0000]")),
            "");
  const std::string runnable = RunnableBy(bin_, kUnprivilegedUid, kUnprivilegedGid);
  ASSERT_FALSE(runnable.empty());
  TempDir out(testsupport::TempDirOptions{.mode = 0777});
  for (const std::string& tool : {runnable, std::string("tar")}) {
    RunOptions o;
    o.args = {"-cf", out.Sub(tool == "tar" ? "gnu.tar" : "ours.tar"), "t"};
    o.cwd = shared.Sub("s");
    o.uid = kUnprivilegedUid;
    RunResult r = RunProgram(tool, o);
    EXPECT_EQ(r.status, 2) << tool << r;
    if (tool == "tar") continue;
    EXPECT_THAT(r.err, HasSubstr("ERROR: error initializing cursor for " + shared.Sub("s/t/closed")));
    EXPECT_THAT(r.err, HasSubstr("xoqarc: t/secret: Cannot open: Permission denied\n"));
    EXPECT_THAT(r.err, HasSubstr(kFailure));
    std::vector<std::string> members = Members(out.Sub("ours.tar"));
    EXPECT_EQ(std::count(members.begin(), members.end(), "t/secret"), 0) << testing::PrintToString(members);
    EXPECT_EQ(std::count(members.begin(), members.end(), "t/ok"), 1);
    EXPECT_EQ(std::count(members.begin(), members.end(), "t/closed/"), 1);
  }
}

// A full disk ends the run at once with the not-recoverable line; the
// archive lies on a 1 MiB tmpfs of a mount namespace of the run's own.
TEST_F(XoqarcCreate, AFullDiskEndsTheRunAtOnce) {
  ASSERT_EQ(ErrorText(BuildTree(tmp_.Sub("s"), "t/a[size=3000000] t/b=x")), "");
  tmp_.MakeDir("small");
  for (bool to_stdout : {false, true}) {
    RunOptions o;
    o.cwd = tmp_.Sub("s");
    const std::string mount = "mount -t tmpfs -o size=1m none " + tmp_.Sub("small") + " && ";
    if (to_stdout) {
      o.args = {"-c", "t"};
      o.prefix = {"unshare", "-m", "sh", "-c", mount + "exec \"$@\" > " + tmp_.Sub("small/a.tar"), "sh"};
    } else {
      o.args = {"-cf", tmp_.Sub("small/a.tar"), "t"};
      o.prefix = {"unshare", "-m", "sh", "-c", mount + "exec \"$@\"", "sh"};
    }
    RunResult r = RunProgram(bin_, o);
    // Without the right to make a mount namespace the wrapper fails itself.
    if (r.status != 2 && r.err.find("xoqarc") == std::string::npos) GTEST_SKIP() << "no tmpfs mount here: " << r;
    EXPECT_EQ(r.status, 2) << to_stdout << r;
    EXPECT_THAT(r.err, HasSubstr("No space left on device\n" + std::string(kNotRecoverable))) << to_stdout;
  }
}

// Over the suite's NFS client (and the OS backend for comparison): a tree
// on the export archived into the export, extracted by GNU tar equal to
// the source.
class XoqarcCreateTwin : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { XOQ_OPEN_NFS_TWIN(twin_, GetParam()); }
  NfsTwin twin_;
};

TEST_P(XoqarcCreateTwin, ATreeOnTheBackendArchivesIntoTheBackend) {
  const std::string root = twin_.dir() + "/t";
  ASSERT_EQ(ErrorText(BuildTree(root, "a/f=x a/big[size=1300000] a/h=>a/f b/l->../a/f b/e d/[0700] s=1[4755]")), "");
  const std::string archive = twin_.dir() + "/a.tar";
  RunOptions o;
  o.args = {"-czvf", archive, root};
  RunResult r = twin_.Run(ProgramPath("xoqarc"), o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "xoqarc: Removing leading `/' from member names\nxoqarc: Removing leading `/' from hard link targets\n");
  EXPECT_EQ(Lines(r.out).size(), 10u) << r.out;
  EXPECT_TRUE(twin_.ServedByItsBackend());
  TempDir out;
  RunResult x = RunProgram("tar", {"-xzf", archive, "-C", out.path()});
  ASSERT_EQ(x.status, 0) << x;
  EXPECT_EQ(Diff(WithoutFolderTimes(Snapshot(root)), WithoutFolderTimes(Snapshot(out.path() + root)), kAllButAtime), "");
  RunResult d = RunProgram("tar", {"-dzf", archive, "-C", "/"});
  EXPECT_EQ(d.status, 0) << d;
}

INSTANTIATE_TEST_SUITE_P(Backends, XoqarcCreateTwin, testsupport::BothBackends(), testsupport::BackendName);

}  // namespace
}  // namespace xoq::e2e

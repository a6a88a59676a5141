// End-to-end tests of the real xoqarc binary: the command line (operation
// choice, rewrite, parse errors, bounds), the exit statuses with their
// closing lines, opening archives (missing, unreadable, standard input that
// is no pipe, -z on plain data), exclude patterns, unsafe prefixes, and the
// messages of damaged and hostile archives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "pkgs/xoqarc/archive_for_test.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::kUnprivilegedGid;
using testsupport::kUnprivilegedUid;
using testsupport::LineSet;
using testsupport::ProgramPath;
using testsupport::RunnableBy;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using xoqarc::tartest::Block;
using xoqarc::tartest::BlockSpec;
using xoqarc::tartest::EndOfArchive;
using xoqarc::tartest::Extended;
using xoqarc::tartest::File;
using xoqarc::tartest::Member;
using xoqarc::tartest::Octal;
using xoqarc::tartest::Record;

const char kNotRecoverable[] = "xoqarc: Error is not recoverable: exiting now\n";
const char kFailure[] = "xoqarc: Exiting with failure status due to previous errors\n";

class XoqarcE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = ProgramPath("xoqarc");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << "missing binary " << bin_;
  }

  // Writes an archive into the test's folder; gives its path.
  std::string Put(const std::string& name, const std::string& data) {
    tmp_.WriteFile(name, data);
    return tmp_.Sub(name);
  }

  RunResult X(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = tmp_.path();
    return RunProgram(bin_, o);
  }
  RunResult Piped(std::vector<std::string> args, std::string input) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = tmp_.path();
    o.stdin_data = std::move(input);
    return RunProgram(bin_, o);
  }

  std::string Usage() { return X({"--help"}).out; }

  TempDir tmp_;
  std::string bin_;
};

TEST_F(XoqarcE2E, HelpAndVersion) {
  RunResult help = X({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Usage: xoqarc [-] c --create | t --list | x --extract [options]\n"));
  for (const char* heading : {"Main operation mode:", "File name selection:", "Overwrite control:",
                              "Handling of file attributes:", "Archive format selection:", "Compression options:",
                              "Informative output:"}) {
    EXPECT_THAT(help.out, HasSubstr(std::string("\n") + heading + "\n"));
  }
  // Neither the tuning options nor the common ones are listed.
  EXPECT_THAT(help.out, ::testing::Not(HasSubstr("xoq-experimental")));
  EXPECT_THAT(help.out, ::testing::Not(HasSubstr("max-rpcs")));
  RunResult version = X({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, StartsWith("version xoqarc (Xoqsuite) 2.1.1"));
}

// The command-line failures: what is printed, where, and the status.
TEST_F(XoqarcE2E, CommandLineFailures) {
  const std::string usage = Usage();
  const std::string archive = Put("a.tar", File("a", "a") + EndOfArchive());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"-c", "-t"},
       2,
       "",
       "xoqarc: You may not specify more than one '-ctx' option\nTry 'xoqarc --help' for more information.\n"},
      {{"-t", "-x", "-c", "-f", archive},
       2,
       "",
       "xoqarc: You may not specify more than one '-ctx' option\nTry 'xoqarc --help' for more information.\n"},
      {{"-f", archive},
       2,
       "",
       "xoqarc: You must specify one of the '-ctx' options\nTry 'xoqarc --help' for more information.\n"},
      {{"tf"}, 2, "", "xoqarc: Old option 'f' requires an argument.\n" + usage},
      {{"xfC", "a.tar"}, 2, "", "xoqarc: Old option 'C' requires an argument.\n" + usage},
      {{"-t", "--bogus"},
       1,
       "xoqarc: unknown option: --bogus\n" + usage,
       "Error: unknown option: --bogus\n" + usage},
      {{"-tf", archive, "--xoq-experimental-xoqarc-chunk-size=1023"},
       1,
       "",
       "xoqarc: invalid value for flag xoq-experimental-xoqarc-chunk-size: must be between 1024 and 524288\n"},
      {{"-tf", archive, "--xoq-experimental-xoqarc-chunk-size", "524289"},
       1,
       "",
       "xoqarc: invalid value for flag xoq-experimental-xoqarc-chunk-size: must be between 1024 and 524288\n"},
      {{"-tf", archive, "--xoq-experimental-xoqarc-entry-process-concurrency=0"},
       1,
       "",
       "xoqarc: invalid value for flag xoq-experimental-xoqarc-entry-process-concurrency: must be between 1 and "
       "1000000\n"},
      // The common options are checked first.
      {{"-tf", archive, "--max-rpcs=0", "--xoq-experimental-xoqarc-chunk-size=1"}, 1, "", ""},
      {{"-tf", archive, "-X", "no-such-list"}, 2, "", "xoqarc: no-such-list: Cannot open: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = X(c.args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_THAT(r.err, HasSubstr("max-rpcs"));
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr("chunk-size")));
    }
  }
}

// The traditional first argument and the grouped letters list alike.
TEST_F(XoqarcE2E, TraditionalAndGroupedForms) {
  const std::string archive = Put("a.tar", File("a", "a") + File("b", "") + EndOfArchive());
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"tf", archive}, {"-tf", archive}, {"-t", "-f", archive}, {"--list", "--file=" + archive},
           {"t", "-f", archive}, {"ft", archive}}) {
    RunResult r = X(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(LineSet(r.out), LineSet("a\nb\n"));
  }
  RunResult v = X({"tvf", archive});
  EXPECT_EQ(v.status, 0) << v;
  EXPECT_THAT(v.out, HasSubstr("-rw-r--r-- root/root         1 "));
  // Operands change nothing.
  RunResult ops = X({"-tf", archive, "b", "nothing"});
  EXPECT_EQ(LineSet(ops.out), LineSet("a\nb\n"));
}

TEST_F(XoqarcE2E, OpeningTheArchive) {
  const std::string plain = Put("plain.tar", File("a", "a") + EndOfArchive());
  Put("empty.tar", "");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-tf", "missing.tar"}, 2, std::string("xoqarc: missing.tar: Cannot open: No such file or directory\n") +
                                      kNotRecoverable},
      {{"-tf", "empty.tar"}, 2, std::string("xoqarc: This does not look like a tar archive\n") + kFailure},
  };
  for (const Case& c : cases) {
    RunResult r = X(c.args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // -z on plain data: the decompressor's error as it is, then the child's
  // status line and the not-recoverable close.
  RunResult z = X({"-tzf", plain});
  EXPECT_EQ(z.status, 2) << z;
  EXPECT_THAT(z.err, StartsWith("gzip"));
  EXPECT_THAT(z.err, ::testing::EndsWith(std::string("\nxoqarc: Child returned status 1\n") + kNotRecoverable));
  RunResult zp = Piped({"-tz"}, File("a", "a") + EndOfArchive());
  EXPECT_EQ(zp.status, 2) << zp;
  EXPECT_THAT(zp.err, StartsWith("gzip"));
  // Standard input that is a regular file (or a terminal) is refused.
  RunOptions o;
  o.args = {"-t"};
  o.stdin_path = plain;
  RunResult file_in = RunProgram(bin_, o);
  EXPECT_EQ(file_in.status, 2) << file_in;
  EXPECT_EQ(file_in.err,
            std::string("xoqarc: Refusing to read archive contents from terminal (missing -f option?)\n") +
                kNotRecoverable);
  // A pipe is read.
  RunResult piped = Piped({"-t"}, File("a", "a") + EndOfArchive());
  EXPECT_EQ(piped.status, 0) << piped;
  EXPECT_EQ(piped.out, "a\n");
}

TEST_F(XoqarcE2E, AnUnreadableArchiveIsCannotOpen) {
  const std::string archive = Put("locked.tar", File("a", "a") + EndOfArchive());
  ASSERT_EQ(chmod(archive.c_str(), 0600), 0);
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  const std::string bin = RunnableBy(bin_, kUnprivilegedUid, kUnprivilegedGid);
  ASSERT_NE(bin, "");
  RunOptions o;
  o.args = {"-tf", archive};
  o.uid = kUnprivilegedUid;
  RunResult r = RunProgram(bin, o);
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.err, "xoqarc: " + archive + ": Cannot open: Permission denied\n" + kNotRecoverable);
}

TEST_F(XoqarcE2E, ExcludePatterns) {
  const std::string archive =
      Put("a.tar", File("keep", "") + File("skip", "") + File("d/skip/x", "") + File("d/keepalso", "") +
                       File("dir/x", "") + EndOfArchive());
  tmp_.WriteFile("ex", "dir\n\n  \n");
  RunResult r = X({"-tf", archive, "--exclude", "skip", "--exclude=/ignored", "--exclude=", "-X", "ex"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(LineSet(r.out), LineSet("keep\nd/keepalso\n"));
}

// Leading "/" and "../" parts are not shown; each notice comes once.
TEST_F(XoqarcE2E, UnsafePrefixesAreRemovedWithOneNoticeEach) {
  BlockSpec link;
  link.name = "hl";
  link.type = '1';
  link.linkname = "/abs/a";
  const std::string archive =
      Put("a.tar", File("/abs/a", "a") + File("/abs/b", "b") + File("../up", "") + File("/", "") + Block(link) +
                       EndOfArchive());
  RunResult r = X({"-tf", archive});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(LineSet(r.out), LineSet("abs/a\nabs/b\nup\n.\nhl\n"));
  EXPECT_EQ(LineSet(r.err), LineSet("xoqarc: Removing leading `/' from member names\n"
                                    "xoqarc: Removing leading `../' from member names\n"
                                    "xoqarc: Removing leading `/' from hard link targets\n"));
  RunResult v = X({"-tvf", archive});
  EXPECT_THAT(v.out, HasSubstr(" hl link to abs/a\n"));
}

// Damaged, cut and hostile archives: the messages, the status, and never a
// member taken from inside another member's data.
TEST_F(XoqarcE2E, DamagedAndHostileArchives) {
  const std::string a = File("a", "alpha"), b = File("b", "bravo");
  std::string damaged = File("x", "").substr(0, 512);
  damaged[0] ^= 1;
  const std::string inner = File("EVIL", "from inside the data") + EndOfArchive();
  BlockSpec dump;
  dump.name = "dumped/";
  dump.type = 'D';
  BlockSpec big_x;
  big_x.name = "huge";
  big_x.type = 'x';
  big_x.size = Octal(uint64_t{8} << 30);
  BlockSpec base256 = BlockSpec{};
  base256.name = "overflow";
  std::string overflow_block = Block(base256);
  // A size field of 2^64-1 in base 256: it does not fit a file offset.
  overflow_block[124] = static_cast<char>(0x80);
  for (int i = 125; i < 128; ++i) overflow_block[i] = 0;
  for (int i = 128; i < 136; ++i) overflow_block[i] = static_cast<char>(0xff);
  xoqarc::tartest::SetChecksum(overflow_block);
  struct Case {
    const char* what;
    std::string archive;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"first header damaged", damaged + a + EndOfArchive(), 2, "a\n",
       std::string("xoqarc: This does not look like a tar archive\nxoqarc: Skipping to next header\n") + kFailure},
      {"a damaged header after good ones", a + damaged + b + EndOfArchive(), 2, "a\nb\n",
       std::string("xoqarc: Skipping to next header\n") + kFailure},
      {"cut inside a member", a + b.substr(0, 700), 1, "a\nb\n", std::string("xoqarc: unexpected EOF\n") + kFailure},
      {"a zero block, then more", a + std::string(512, '\0') + b, 1, "a\n",
       std::string("xoqarc: Unexpected zero block\n") + kFailure},
      {"an 8 GiB extended header", a + Block(big_x) + inner, 1, "a\n",
       std::string("xoqarc: huge: extended header too large\n") + kFailure},
      {"a size record of 2^64-1", a + Extended('x', Record("size", "18446744073709551615")) + inner, 1, "a\n", ""},
      {"a uid record of 2^32", a + Extended('x', Record("uid", "4294967296")) + b, 1, "a\n", ""},
      {"a NUL in a path record", Extended('x', Record("path", std::string("safe\0../../x", 12))) + a + EndOfArchive(),
       0, "safe\n", ""},
      {"a dump directory whose data is a tar", Member(dump, inner) + b + EndOfArchive(), 0, "dumped/\nb\n", ""},
      {"a size field of 2^64-1", a + overflow_block + EndOfArchive(), 0, "a\noverflow\n",
       "xoqarc: cannot parse Size, falling back to 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Put("case.tar", c.archive);
    RunResult r = X({"-tf", path});
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(LineSet(r.out), LineSet(c.out));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("EVIL")));
    if (c.err.rfind("xoqarc: cannot", 0) == 0) {
      EXPECT_THAT(r.err, StartsWith(c.err));
    } else if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else if (c.status != 0) {
      EXPECT_THAT(r.err, ::testing::EndsWith(kFailure));
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// A byte of a header flipped, at each offset of the block: the header no
// longer adds up, so it and its data block are skipped and the members
// around it are listed; only a flip inside the checksum field may leave a
// header that still reads.
TEST_F(XoqarcE2E, AFlippedByteInEachHeaderField) {
  const std::string a = File("a", "alpha"), b = File("b", "bravo"), c = File("c", "charlie");
  // Every offset is 512 runs of the program; under the sanitizers each run is
  // slow enough that a stride of 7 (all fields still hit) keeps the test in
  // ctest's time limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr std::size_t kStride = 7;
#else
  constexpr std::size_t kStride = 1;
#endif
  for (std::size_t at = 0; at < 512; at += kStride) {
    SCOPED_TRACE(at);
    std::string damaged = a + b + c + EndOfArchive();
    damaged[a.size() + at] ^= 0x40;
    RunResult r = X({"-tf", Put("flip.tar", damaged)});
    const bool in_checksum = at >= 148 && at < 156;
    if (in_checksum && r.status == 0) {
      EXPECT_EQ(LineSet(r.out), LineSet("a\nb\nc\n"));
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(LineSet(r.out), LineSet("a\nc\n"));
    EXPECT_EQ(r.err, std::string("xoqarc: Skipping to next header\n") + kFailure);
  }
}

// Cut at every block boundary: a clean cut between members is accepted, a
// cut inside one is reported, and from a pipe it is not recoverable.
TEST_F(XoqarcE2E, TruncatedAtEachBlockBoundary) {
  const std::string archive = File("f1", std::string(1000, '1')) + File("f2", "") +
                              File("f3", std::string(600, '3')) + EndOfArchive();
  // Offsets at which every member so far is whole.
  const std::set<std::size_t> clean = {1536, 2048, 3584, 4096, 4608};
  for (std::size_t cut = 0; cut <= archive.size(); cut += 512) {
    SCOPED_TRACE(cut);
    const std::string part = archive.substr(0, cut);
    RunResult r = X({"-tf", Put("cut.tar", part)});
    RunResult p = Piped({"-t"}, part);
    if (cut == 0) {
      EXPECT_EQ(r.status, 2) << r;
      EXPECT_EQ(r.err, std::string("xoqarc: This does not look like a tar archive\n") + kFailure);
      EXPECT_EQ(p.status, 2) << p;
    } else if (clean.count(cut) != 0) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(p.status, 0) << p;
    } else {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, std::string("xoqarc: unexpected EOF\n") + kFailure);
      EXPECT_EQ(p.status, 2) << p;
      EXPECT_EQ(p.err, std::string("xoqarc: unexpected EOF\nArchive may be compressed. Try -z option\n") +
                           kNotRecoverable);
    }
  }
}

}  // namespace
}  // namespace xoq::e2e

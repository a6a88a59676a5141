// xoqarc -x against GNU tar -x: archives that GNU tar and bsdtar wrote
// (each format, plain and gzipped) extract to the same tree, directories,
// modes, owners, times and hard links included; the overwrite strategies,
// set-id files, implied parents, a cut archive and read-only directories
// holding links end alike (tree and status), as root and as another user;
// a full disk and a file-size limit end with 2; and over the suite's NFS
// client the same archives give the same trees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pkgs/xoqarc/archive_for_test.h"
#include "testsupport/e2e/child_process.h"
#include "testsupport/e2e/nfs_twin.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/standard_tree.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using testsupport::Backend;
using testsupport::BuildStandardTree;
using testsupport::BuildTree;
using testsupport::ChownTree;
using testsupport::DiffTrees;
using testsupport::kAllButAtime;
using testsupport::kGroup;
using testsupport::kMode;
using testsupport::kOwner;
using testsupport::kShape;
using testsupport::kUnprivilegedGid;
using testsupport::kUnprivilegedUid;
using testsupport::NfsTwin;
using testsupport::ProgramPath;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

struct Writer {
  const char* name;
  std::vector<std::string> argv;  // the archive path, "-C", the tree and "." follow
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> w = {
      {"gnu", {"tar", "--format=gnu", "-cf"}},       {"pax", {"tar", "--format=pax", "-cf"}},
      {"gnu-gz", {"tar", "--format=gnu", "-czf"}},
      {"bsdtar", {"bsdtar", "-cf"}},                 {"bsdtar-pax", {"bsdtar", "--format", "pax", "-cf"}},
      {"bsdtar-gz", {"bsdtar", "-czf"}},
  };
  return w;
}

bool Gzipped(const std::string& name) { return name.size() > 3 && name.substr(name.size() - 3) == "-gz"; }

// GNU tar gives a directory its archived time when the archive leaves it,
// and bsdtar lists a directory's files after its subdirectories: GNU tar's
// own result then has the time of extraction on those subdirectories. We
// set every directory's time at the end, so directory times are left out of
// the comparison of bsdtar archives.
testsupport::Manifest WithoutDirTimes(const testsupport::Manifest& m) {
  return m.With([](const std::string&, testsupport::ManifestEntry& e) {
    if (e.type == 'd') e.mtime_sec = e.mtime_nsec = 0;
  });
}

// Runs one extraction into dst as the user given (root when none).
RunResult Extract(const std::string& program, const std::string& archive, const std::string& dst,
                  std::vector<std::string> extra, std::optional<uid_t> uid = std::nullopt) {
  RunOptions o;
  o.args = {"-xf", archive, "-C", dst};
  o.args.insert(o.args.end(), extra.begin(), extra.end());
  o.uid = uid;
  o.timeout_ms = 120000;
  return RunProgram(program, o);
}
RunResult Tar(const std::string& archive, const std::string& dst, std::vector<std::string> extra = {},
              std::optional<uid_t> uid = std::nullopt) {
  return Extract("tar", archive, dst, std::move(extra), uid);
}
RunResult Xoq(const std::string& archive, const std::string& dst, std::vector<std::string> extra = {},
              std::optional<uid_t> uid = std::nullopt) {
  return Extract(ProgramPath("xoqarc"), archive, dst, std::move(extra), uid);
}

// The standard tree without the kinds extraction does not make (a pipe, a
// socket; devices are left out).
void BuildSource(const std::string& src) {
  ASSERT_TRUE(BuildStandardTree(src, {false}).err == nullptr);
  ::unlink((src + "/pipe").c_str());
  ::unlink((src + "/sock").c_str());
  ASSERT_EQ(ErrorText(BuildTree(src, "ro/[0555] ro/in=x deep/a/b/c/d=1 big[size=1500000] hl2=>big")), "");
  ASSERT_EQ(ErrorText(ChownTree(src + "/dir", kUnprivilegedUid, kUnprivilegedGid)), "");
}

class ExtractRoundTrip : public ::testing::TestWithParam<Writer> {};

TEST_P(ExtractRoundTrip, SameTreeAsGnuTar) {
  const Writer& w = GetParam();
  TempDir tmp;
  BuildSource(tmp.Sub("src"));
  const std::string archive = tmp.Sub("a.tar");
  std::vector<std::string> argv = w.argv;
  argv.insert(argv.end(), {archive, "-C", tmp.Sub("src"), "."});
  RunResult made = RunProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  ASSERT_EQ(made.status, 0) << made;
  tmp.MakeDir("gnu");
  tmp.MakeDir("ours");
  RunResult t = Tar(archive, tmp.Sub("gnu"));
  RunResult x = Xoq(archive, tmp.Sub("ours"), Gzipped(w.name) ? std::vector<std::string>{"-z"} : std::vector<std::string>{});
  EXPECT_EQ(t.status, 0) << t;
  EXPECT_EQ(x.status, 0) << x;
  const bool bsd = std::string(w.name).rfind("bsdtar", 0) == 0;
  auto same = [&](const std::string& got) {
    testsupport::Manifest want = testsupport::Snapshot(tmp.Sub("gnu")), have = testsupport::Snapshot(got);
    if (bsd) {
      want = WithoutDirTimes(want);
      have = WithoutDirTimes(have);
    }
    return testsupport::Diff(want, have, kAllButAtime);
  };
  EXPECT_EQ(same(tmp.Sub("ours")), "");
  // And from a pipe.
  tmp.MakeDir("piped");
  RunOptions o;
  o.args = {"-x", "-C", tmp.Sub("piped")};
  if (Gzipped(w.name)) o.args.push_back("-z");
  o.stdin_data = testsupport::ReadWholeFile(archive);
  RunResult p = RunProgram(ProgramPath("xoqarc"), o);
  EXPECT_EQ(p.status, 0) << p;
  EXPECT_EQ(same(tmp.Sub("piped")), "");
}

INSTANTIATE_TEST_SUITE_P(Writers, ExtractRoundTrip, ::testing::ValuesIn(Writers()),
                         [](const ::testing::TestParamInfo<Writer>& i) {
                           std::string n = i.param.name;
                           for (char& c : n) c = c == '-' ? '_' : c;
                           return n;
                         });

// One behaviour: what the destination holds before, the archive (written
// block by block), the options; GNU tar and xoqarc must leave the same tree
// with the same status.
struct Behaviour {
  const char* name;
  std::string before;  // tree description of the destination ("" empty)
  std::function<std::string()> archive;
  std::vector<std::string> args;
  testsupport::ManifestFields fields = kShape | kMode | kOwner | kGroup;
  bool as_other_user = false;
  // Where we differ from GNU tar on purpose: applied to its result.
  std::function<void(const std::string&, testsupport::ManifestEntry&)> unlike_gnu = nullptr;
};

using xoqarc::tartest::BlockSpec;
using xoqarc::tartest::EndOfArchive;
using xoqarc::tartest::Member;

std::string M(const std::string& name, char type, const std::string& mode, const std::string& data = "",
              const std::string& link = "", uint64_t uid = 0, uint64_t gid = 0) {
  BlockSpec s;
  s.name = name;
  s.type = type;
  s.mode = mode;
  s.linkname = link;
  s.uid = xoqarc::tartest::Octal(uid, 7);
  s.gid = xoqarc::tartest::Octal(gid, 7);
  s.uname = "";
  s.gname = "";
  return Member(s, data);
}

const std::vector<Behaviour>& Behaviours() {
  static const std::vector<Behaviour> b = [] {
    std::vector<Behaviour> v;
    auto twice = [] { return M("f", '0', "0000644", "first") + M("f", '0', "0000600", "second") + EndOfArchive(); };
    auto over = [] { return M("f", '0', "0000644", "new") + M("g", '0', "0000644", "g") + EndOfArchive(); };
    for (const char* opt : {"", "--keep-old-files", "--skip-old-files", "--overwrite"}) {
      std::vector<std::string> args;
      if (*opt) args.push_back(opt);
      v.push_back({"", "", twice, args});
      v.push_back({"", "f=old[0640]", over, args});
      v.push_back({"", "d/[0700] d/x=old", [] { return M("d/", '5', "0000755") + M("d/x", '0', "0000644", "new") + EndOfArchive(); }, args});
      // An implied parent that exists keeps its mode, a sticky one too.
      v.push_back({"", "tmp/[1777]", [] { return M("tmp/x", '0', "0000644", "x") + EndOfArchive(); }, args});
      // A file where an implied parent would go stays; the member fails.
      v.push_back({"", "p=keep", [] { return M("p/x", '0', "0000644", "x") + EndOfArchive(); }, args});
      // Set-id files owned by another user, and a directory.
      auto setid = [] {
        return M("s/", '5', "0002755", "", "", 65534, 65534) + M("s/u", '0', "0004755", "u", "", 65534, 0) +
               M("s/g", '0', "0002755", "g", "", 0, 65534) + M("s/r", '0', "0006755", "r", "", 0, 0) + EndOfArchive();
      };
      v.push_back({"", "", setid, args});
      std::vector<std::string> no_owner = args;
      no_owner.push_back("--no-same-owner");
      // GNU tar keeps set-id bits on objects it gives to root; we set them
      // only when the owner (the group, for set-group-id) is the archived one.
      v.push_back({"", "", setid, no_owner, kShape | kMode | kOwner | kGroup, false,
                   [](const std::string& path, testsupport::ManifestEntry& e) {
                     if (path == "s" || path == "s/g") e.mode &= ~02000u;
                     if (path == "s/u") e.mode &= ~04000u;
                   }});
    }
    // A read-only directory holding a file, a symbolic link out and a hard
    // link, as root and as another user.
    auto ro = [] {
      return M("ro/", '5', "0000555") + M("ro/f", '0', "0000644", "f") + M("ro/up", '2', "0000777", "", "/etc") +
             M("ro/h", '1', "0000644", "", "ro/f") + M("later", '0', "0000644", "l") + M("ro/h2", '1', "0000644", "", "later") +
             EndOfArchive();
    };
    v.push_back({"", "", ro, {}});
    v.push_back({"", "", ro, {}, kShape | kMode, true});
    static std::deque<std::string> names;  // live as long as the test program
    for (std::size_t i = 0; i < v.size(); ++i) {
      names.push_back("case" + std::to_string(i));
      v[i].name = names.back().c_str();
    }
    return v;
  }();
  return b;
}

void PrintTo(const Behaviour& b, std::ostream* os) {
  *os << b.name << " [" << b.before << "]";
  for (const std::string& a : b.args) *os << " " << a;
}

class ExtractBehaviour : public ::testing::TestWithParam<Behaviour> {};

TEST_P(ExtractBehaviour, AsGnuTar) {
  const Behaviour& b = GetParam();
  testsupport::TempDirOptions topt;
  topt.mode = 0755;
  TempDir tmp(topt);
  tmp.WriteFile("a.tar", b.archive(), 0644);
  std::optional<uid_t> uid;
  for (const char* d : {"gnu", "ours"}) {
    tmp.MakeDir(d);
    ASSERT_EQ(ErrorText(BuildTree(tmp.Sub(d), b.before)), "");
    if (b.as_other_user) {
      ASSERT_EQ(ErrorText(ChownTree(tmp.Sub(d), kUnprivilegedUid, kUnprivilegedGid)), "");
      uid = kUnprivilegedUid;
    }
  }
  RunResult t = Tar(tmp.Sub("a.tar"), tmp.Sub("gnu"), b.args, uid);
  RunResult x = Xoq(tmp.Sub("a.tar"), tmp.Sub("ours"), b.args, uid);
  EXPECT_EQ(x.status, t.status) << "tar:\n" << t << "\nxoqarc:\n" << x;
  testsupport::Manifest want = testsupport::Snapshot(tmp.Sub("gnu"));
  if (b.unlike_gnu) want = want.With(b.unlike_gnu);
  EXPECT_EQ(testsupport::Diff(want, testsupport::Snapshot(tmp.Sub("ours")), b.fields), "") << "tar:\n" << t << "\nxoqarc:\n" << x;
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractBehaviour, ::testing::ValuesIn(Behaviours()),
                         [](const ::testing::TestParamInfo<Behaviour>& i) { return std::string(i.param.name); });

TEST(ExtractMessages, DuplicatesPerStrategy) {
  TempDir tmp;
  tmp.WriteFile("a.tar", M("f", '0', "0000644", "first") + M("f", '0', "0000644", "second") + EndOfArchive());
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string content, err;
  };
  const std::vector<Row> rows = {
      {{}, 0, "second", ""},
      {{"-k"}, 2, "first", "xoqarc: f: Cannot open: File exists\n"},
      {{"--skip-old-files"}, 0, "first", ""},
      {{"--skip-old-files", "-v"}, 0, "first", "xoqarc: f: skipping existing file\n"},
      {{"--overwrite", "-k"}, 1, "", "xoqarc: '--overwrite' cannot be used with '--keep-old-files'\n"},
  };
  int i = 0;
  for (const Row& r : rows) {
    const std::string dst = tmp.Sub("d" + std::to_string(i++));
    ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
    RunResult x = Xoq(tmp.Sub("a.tar"), dst, r.args);
    EXPECT_EQ(x.status, r.status) << x;
    EXPECT_EQ(testsupport::ReadWholeFile(dst + "/f"), r.content) << x;
    if (!r.err.empty()) {
      EXPECT_THAT(x.err, HasSubstr(r.err));
    }
  }
}

// GNU tar fails a hard link to a later member; we make it after the walk.
TEST(ExtractMessages, HardLinkToALaterMemberIsMadeAtTheEnd) {
  TempDir tmp;
  tmp.WriteFile("a.tar", M("h", '1', "0000644", "", "later") + M("later", '0', "0000644", "l") +
                             M("gone", '1', "0000644", "", "absent") + EndOfArchive());
  tmp.MakeDir("d");
  RunResult x = Xoq(tmp.Sub("a.tar"), tmp.Sub("d"));
  EXPECT_EQ(x.status, 2) << x;
  EXPECT_EQ(x.err, "xoqarc: gone: Cannot hard link to 'absent': No such file or directory\n"
                   "xoqarc: Exiting with failure status due to previous errors\n");
  struct stat a, b;
  ASSERT_EQ(::stat(tmp.Sub("d/h").c_str(), &a), 0);
  ASSERT_EQ(::stat(tmp.Sub("d/later").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

// A postponed link never replaces a later version of its name; under
// --keep-old-files the earliest version is the one that stays.
TEST(ExtractMessages, PostponedLinksAndLaterVersions) {
  TempDir tmp;
  tmp.WriteFile("a.tar", M("l", '2', "0000777", "", "/x") + M("l", '0', "0000644", "file") +
                             M("h", '1', "0000644", "", "later") + M("h", '0', "0000644", "second") +
                             M("later", '0', "0000644", "later") + EndOfArchive());
  struct Row {
    std::vector<std::string> args;
    int status;
    bool l_is_link;
    std::string h;
  };
  const std::vector<Row> rows = {{{}, 0, false, "second"}, {{"-k"}, 2, true, "later"}};
  int i = 0;
  for (const Row& r : rows) {
    const std::string dst = tmp.Sub("d" + std::to_string(i++));
    ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
    RunResult x = Xoq(tmp.Sub("a.tar"), dst, r.args);
    EXPECT_EQ(x.status, r.status) << x;
    struct stat st;
    ASSERT_EQ(::lstat((dst + "/l").c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), r.l_is_link) << x;
    EXPECT_EQ(testsupport::ReadWholeFile(dst + "/h"), r.h) << x;
  }
}

// The member filter selects the directories on the way; the verbose lines
// are the names beginning with an argument; a type without a generator
// fails alone, without the closing failure line.
TEST(ExtractMessages, FiltersVerboseLinesAndUnsupportedTypes) {
  TempDir tmp;
  tmp.WriteFile("a.tar", M("a/", '5', "0000755") + M("a/b/", '5', "0000755") + M("a/b/c", '0', "0000644", "c") +
                             M("a/x", '0', "0000644", "x") + EndOfArchive());
  tmp.MakeDir("d");
  RunResult x = Xoq(tmp.Sub("a.tar"), tmp.Sub("d"), {"-v", "a/b"});
  EXPECT_EQ(x.status, 0) << x;
  EXPECT_EQ(testsupport::LineSet(x.out), testsupport::LineSet("a/b/\na/b/c\n"));
  EXPECT_EQ(testsupport::ReadWholeFile(tmp.Sub("d/a/b/c")), "c");
  struct stat st;
  EXPECT_NE(::lstat(tmp.Sub("d/a/x").c_str(), &st), 0);

  tmp.WriteFile("p.tar", M("p", '6', "0000644") + M("q", '0', "0000644", "q") + EndOfArchive());
  tmp.MakeDir("e");
  RunResult p = Xoq(tmp.Sub("p.tar"), tmp.Sub("e"));
  EXPECT_EQ(p.status, 2) << p;
  EXPECT_EQ(p.err, "xoqarc: p: extraction of this entry type is not implemented: TypeFifo\n");
  EXPECT_EQ(testsupport::ReadWholeFile(tmp.Sub("e/q")), "q");
}

TEST(ExtractMessages, CutArchiveFailsTheMember) {
  TempDir tmp;
  std::string archive = M("a", '0', "0000644", "a") + M("big", '0', "0000644", std::string(100000, 'b'));
  tmp.WriteFile("a.tar", archive.substr(0, 2048 + 50000));
  tmp.MakeDir("d");
  RunResult x = Xoq(tmp.Sub("a.tar"), tmp.Sub("d"));
  EXPECT_EQ(x.status, 2) << x;
  EXPECT_THAT(x.err, HasSubstr("xoqarc: big: Unexpected EOF in archive\n"));
  EXPECT_EQ(testsupport::ReadWholeFile(tmp.Sub("d/a")), "a");
}

// The end of the process on a data failure that nothing later could mend.
TEST(ExtractMessages, FullDiskAndFileSizeLimitEndWith2) {
  TempDir tmp;
  tmp.WriteFile("a.tar", M("big", '0', "0000644", std::string(300000, 'b')) + EndOfArchive());
  tmp.MakeDir("fsize");
  RunOptions o;
  o.args = {"-xf", tmp.Sub("a.tar"), "-C", tmp.Sub("fsize")};
  o.prefix = {"bash", "-c", "ulimit -f 64 && trap '' XFSZ && exec \"$@\"", "limit"};
  RunResult r = RunProgram(ProgramPath("xoqarc"), o);
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_THAT(r.err, HasSubstr("File too large"));
  EXPECT_THAT(r.err, HasSubstr("xoqarc: Error is not recoverable: exiting now\n"));

  tmp.MakeDir("full");
  o.args = {"-xf", tmp.Sub("a.tar"), "-C", tmp.Sub("full")};
  o.prefix = {"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k none \"$0\" && exec \"$@\"", tmp.Sub("full")};
  r = RunProgram(ProgramPath("xoqarc"), o);
  if (r.status == RunResult::kExecFailed || r.err.find("mount:") != std::string::npos) {
    GTEST_SKIP() << "no private tmpfs here: " << r;
  }
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_THAT(r.err, HasSubstr("No space left on device"));
}

// Over the suite's NFS client: the same trees as GNU tar makes locally, and
// the hostile links contained through file handles.
class ExtractNfs : public ::testing::Test {
 protected:
  void SetUp() override { XOQ_OPEN_NFS_TWIN(twin_, Backend::kNfs); }
  NfsTwin twin_;
};

TEST_F(ExtractNfs, SameTreeAsGnuTarLocally) {
  const TempDir& scratch = twin_.scratch();
  BuildSource(scratch.Sub("src"));
  // In the export, so that the NFS client serves every path of the run.
  const std::string archive = twin_.dir() + "/a.tar";
  ASSERT_EQ(RunProgram("tar", {"--format=pax", "-cf", archive, "-C", scratch.Sub("src"), "."}).status, 0);
  ASSERT_EQ(::mkdir(scratch.Sub("gnu").c_str(), 0755), 0);
  ASSERT_EQ(Tar(archive, scratch.Sub("gnu")).status, 0);
  const std::string dst = twin_.dir() + "/t";
  ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
  RunResult x = twin_.Run(ProgramPath("xoqarc"), {"-xf", archive, "-C", dst});
  EXPECT_EQ(x.status, 0) << x;
  EXPECT_TRUE(twin_.ServedByItsBackend());
  // The server keeps the time of its own making on a new symbolic link
  // (the NFS client's SYMLINK gives the time along, and it is not applied).
  auto link_times_out = [](const testsupport::Manifest& m) {
    return m.With([](const std::string&, testsupport::ManifestEntry& e) {
      if (e.type == 'l') e.mtime_sec = e.mtime_nsec = 0;
    });
  };
  EXPECT_EQ(testsupport::Diff(link_times_out(testsupport::Snapshot(scratch.Sub("gnu"))),
                              link_times_out(testsupport::Snapshot(dst)), kAllButAtime),
            "");
}

TEST_F(ExtractNfs, LinksStayContained) {
  const std::string outside = twin_.dir() + "/outside";
  ASSERT_EQ(ErrorText(BuildTree(outside, "victim=original")), "");
  const std::string archive = twin_.dir() + "/h.tar";
  std::string a = M("l", '2', "0000777", "", outside) + M("l/victim", '0', "0000644", "owned") +
                  M("d/", '5', "0000755") + M("d", '2', "0000777", "", outside) + M("d/new", '0', "0000644", "x") +
                  M("p", '2', "0000777", "", outside) + M("a/", '5', "0000755") + M("a", '2', "0000777", "", "p") +
                  M("a/x", '2', "0000777", "", "/etc") + M("h", '1', "0000644", "", "l/victim") + EndOfArchive();
  ASSERT_EQ(ErrorText(testsupport::WriteFileAt(archive, a)), "");
  const testsupport::Manifest before = testsupport::Snapshot(outside);
  const std::string dst = twin_.dir() + "/t";
  ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
  RunResult x = twin_.Run(ProgramPath("xoqarc"), {"-xf", archive, "-C", dst});
  EXPECT_EQ(x.status, 2) << x;
  EXPECT_TRUE(twin_.ServedByItsBackend());
  EXPECT_EQ(testsupport::Diff(before, testsupport::Snapshot(outside), kAllButAtime), "");
}

}  // namespace
}  // namespace xoq::e2e

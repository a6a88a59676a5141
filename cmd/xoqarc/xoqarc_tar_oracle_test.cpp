// xoqarc -t and -tv against GNU tar -t and -tv on archives that GNU tar and
// bsdtar wrote in each of their formats (and GNU tar's incremental form),
// plain and gzipped, read from a file, from a pipe and over the suite's NFS
// client. Lines are compared as multisets: their order is not bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/e2e/nfs_twin.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/standard_tree.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using testsupport::Backend;
using testsupport::BuildStandardTree;
using testsupport::BuildTree;
using testsupport::Lines;
using testsupport::LineSet;
using testsupport::NfsTwin;
using testsupport::ProgramPath;
using testsupport::ReadWholeFile;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

// One archive writer: a name and the tool's arguments (the archive path and
// the tree follow).
struct Writer {
  const char* name;
  std::vector<std::string> argv;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> w = {
      {"gnu", {"tar", "--format=gnu", "-cf"}},
      {"oldgnu", {"tar", "--format=oldgnu", "-cf"}},
      {"pax", {"tar", "--format=pax", "-cf"}},
      {"ustar", {"tar", "--format=ustar", "-cf"}},
      {"v7", {"tar", "--format=v7", "-cf"}},
      {"incremental", {"tar", "--format=gnu", "-g", "snapshot", "-cf"}},
      {"bsdtar-default", {"bsdtar", "-cf"}},
      {"bsdtar-pax", {"bsdtar", "--format", "pax", "-cf"}},
      {"bsdtar-ustar", {"bsdtar", "--format", "ustar", "-cf"}},
      {"bsdtar-gnutar", {"bsdtar", "--format", "gnutar", "-cf"}},
      {"bsdtar-v7", {"bsdtar", "--format", "v7", "-cf"}},
  };
  return w;
}

// A verbose line as its fields: mode, owner/group, size (or device
// numbers), date and time, and the name part. GNU tar writes device
// numbers as "1,3" where we pad the major; the fields compare alike.
std::string Fields(const std::string& line) {
  std::istringstream in(line);
  std::string f[5];
  for (auto& x : f) in >> x;
  std::size_t pos = 0;
  for (int i = 0; i < 5; ++i) {
    pos = line.find_first_not_of(' ', pos);
    pos = line.find(' ', pos);
  }
  const std::string name = pos == std::string::npos ? "" : line.substr(pos + 1);
  return f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + " " + f[4] + "|" + name;
}

std::multiset<std::string> VerboseFields(const std::string& out) {
  std::multiset<std::string> s;
  for (const std::string& l : Lines(out)) s.insert(Fields(l));
  return s;
}

// Equal multisets, or the lines only one side has.
::testing::AssertionResult SameLines(const std::multiset<std::string>& got, const std::multiset<std::string>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  std::multiset<std::string> left = got, right = want;
  for (const std::string& l : want) {
    if (auto it = left.find(l); it != left.end()) left.erase(it);
  }
  for (const std::string& l : got) {
    if (auto it = right.find(l); it != right.end()) right.erase(it);
  }
  for (const std::string& l : left) failure << "\n  only ours:  " << l;
  for (const std::string& l : right) failure << "\n  only tar's: " << l;
  return failure;
}

class XoqarcTarOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string tree = dir_->Sub("t");
    Result<testsupport::StandardTree> built = BuildStandardTree(tree);
    ASSERT_EQ(ErrorText(built.err), "");
    // Names and targets that need extended headers, and the 100/155 split.
    const std::string deep = std::string(90, 'd') + "/" + std::string(90, 'e') + "/" + std::string(60, 'f');
    ASSERT_EQ(ErrorText(BuildTree(tree, deep + "=deep " + std::string(99, 'n') + "=x l2->" + std::string(150, 't'))),
              "");
    for (const Writer& w : Writers()) {
      std::vector<std::string> argv = w.argv;
      argv.push_back(std::string(w.name) + ".tar");
      argv.push_back("t");
      // Formats that cannot hold every entry leave them out with a
      // complaint and a status; the archive they write still counts.
      RunOptions o;
      o.args.assign(argv.begin() + 1, argv.end());
      o.cwd = dir_->path();
      RunResult r = RunProgram(argv[0], o);
      ASSERT_EQ(access(dir_->Sub(std::string(w.name) + ".tar").c_str(), R_OK), 0) << w.name << r;
      RunResult gz = RunProgram("gzip", {"-k", dir_->Sub(std::string(w.name) + ".tar")});
      ASSERT_EQ(gz.status, 0) << gz;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // GNU tar's listing of an archive file (decompressing it with gz).
  static RunResult Tar(const std::string& archive, bool verbose) {
    RunOptions o;
    o.args = {verbose ? "-tv" : "-t", "--quoting-style=literal", "-f", archive};
    return RunProgram("tar", o);
  }
  // Ours, from the file or through a pipe.
  static RunResult Ours(const std::string& archive, bool verbose, bool pipe, bool gz) {
    RunOptions o;
    const std::string mode = verbose ? "-tv" : "-t";
    if (pipe) {
      o.args = {mode};
      if (gz) o.args.push_back("-z");
      o.stdin_data = ReadWholeFile(archive);
    } else {
      o.args = {mode, "-f", archive};
    }
    return RunProgram(ProgramPath("xoqarc"), o);
  }

  static TempDir* dir_;
};

TempDir* XoqarcTarOracle::dir_ = nullptr;

TEST_F(XoqarcTarOracle, ListsAsGnuTarDoes) {
  for (const Writer& w : Writers()) {
    for (bool gz : {false, true}) {
      const std::string archive = dir_->Sub(std::string(w.name) + (gz ? ".tar.gz" : ".tar"));
      RunResult want = Tar(archive, false);
      RunResult want_v = Tar(archive, true);
      ASSERT_EQ(want.status, 0) << want;
      ASSERT_EQ(want_v.status, 0) << want_v;
      ASSERT_GT(Lines(want.out).size(), 20u) << w.name;
      for (bool pipe : {false, true}) {
        SCOPED_TRACE(::testing::Message() << w.name << (gz ? " gzipped" : "") << (pipe ? " from a pipe" : " from a file"));
        RunResult got = Ours(archive, false, pipe, gz);
        EXPECT_EQ(got.status, 0) << got;
        EXPECT_EQ(got.err, "");
        EXPECT_TRUE(SameLines(LineSet(got.out), LineSet(want.out)));
        RunResult got_v = Ours(archive, true, pipe, gz);
        EXPECT_EQ(got_v.status, 0) << got_v;
        EXPECT_TRUE(SameLines(VerboseFields(got_v.out), VerboseFields(want_v.out)));
      }
    }
  }
}

// A gzipped archive on a pipe needs -z: without it the data is no tar.
TEST_F(XoqarcTarOracle, AGzippedPipeWithoutDashZIsNoTar) {
  RunOptions o;
  o.args = {"-t"};
  o.stdin_data = ReadWholeFile(dir_->Sub("pax.tar.gz"));
  RunResult r = RunProgram(ProgramPath("xoqarc"), o);
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "xoqarc: This does not look like a tar archive\n"
            "xoqarc: Skipping to next header\n"
            "xoqarc: Exiting with failure status due to previous errors\n");
}

// The same archives read over the suite's NFS client.
class XoqarcTarOracleNfs : public XoqarcTarOracle {
 protected:
  void SetUp() override { XOQ_OPEN_NFS_TWIN(twin_, Backend::kNfs); }
  NfsTwin twin_;
};

TEST_F(XoqarcTarOracleNfs, ListsOverNfsAsGnuTarDoes) {
  ASSERT_EQ(ErrorText(BuildTree(twin_.dir() + "/a", "")), "");
  for (const char* name : {"pax.tar", "gnu.tar.gz", "bsdtar-default.tar", "incremental.tar"}) {
    SCOPED_TRACE(name);
    const std::string local = dir_->Sub(name);
    const std::string there = twin_.dir() + "/a/" + name;
    {
      std::string data = ReadWholeFile(local);
      FILE* f = std::fopen(there.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
      std::fclose(f);
    }
    RunResult want = Tar(local, true);
    RunResult got = twin_.Run(ProgramPath("xoqarc"), {"-tvf", there});
    EXPECT_EQ(got.status, 0) << got;
    EXPECT_TRUE(SameLines(VerboseFields(got.out), VerboseFields(want.out)));
    EXPECT_TRUE(twin_.ServedByItsBackend());
  }
}

}  // namespace
}  // namespace xoq::e2e

// The real xoqclone binary over the suite's own NFS client, against the test
// NFS server (scripts/nfs-test-server.sh; skipped without it), on the NFS
// twin: the export is an NFS mount in the program's private mount table,
// and a local folder outside it. Copies local to NFS, NFS to local and NFS
// to NFS are compared with their sources through the export's local folder;
// the debug log tells which backends served the run.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/e2e/nfs_twin.h"
#include "testsupport/nfs/nfs_fixture.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using testsupport::Backend;
using testsupport::BuildTree;
using testsupport::DiffTrees;
using testsupport::ExportSubdir;
using testsupport::kMode;
using testsupport::kMtime;
using testsupport::kShape;
using testsupport::MakeExportTempDir;
using testsupport::NfsTwin;
using testsupport::ProgramPath;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

constexpr char kNfsMade[] = "Created file system of type NFS";
constexpr char kLocalMade[] = "Created file system of type local FS";

int64_t Allocated(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t{st.st_blocks} * 512 : -1;
}

// Files around the chunk size (0, 1, a chunk, a chunk and one byte, several
// chunks), a sparse file, links, a nested and an empty folder.
constexpr char kTree[] =
    "empty[size=0] one=1 chunk[size=131072] chunk1[size=131073] big[size=1000000,0600] "
    "sub/deep/leaf=leaf[0640] sub/e/[0700] ln->one dangling->nowhere dln->sub";

// A file of 4 MiB with 64 KiB of data at 1 MiB and holes elsewhere.
Error MakeSparse(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return NewError("open " + path);
  std::string data(65536, 's');
  bool ok = ::pwrite(fd, data.data(), data.size(), 1 << 20) == static_cast<ssize_t>(data.size()) &&
            ::ftruncate(fd, 4 << 20) == 0;
  ::close(fd);
  return ok ? nullptr : NewError("write " + path);
}

class XoqcloneNfs : public ::testing::Test {
 protected:
  void SetUp() override {
    XOQ_OPEN_NFS_TWIN(twin_, Backend::kNfs);
    bin_ = ProgramPath("xoqclone");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    nfs_ = twin_.dir() + "/t";
    local_ = twin_.scratch().Sub("local");
    ASSERT_EQ(::mkdir(nfs_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(local_.c_str(), 0755), 0);
  }

  RunResult OverNfs(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    return twin_.RunOver(Backend::kNfs, bin_, o);
  }

  // Both backends made a file system, or only the NFS client did.
  void ExpectBackends(bool local_too, const std::string& what) {
    const std::string log = twin_.DebugLog();
    EXPECT_THAT(log, HasSubstr(kNfsMade)) << what;
    if (local_too) {
      EXPECT_THAT(log, HasSubstr(kLocalMade)) << what;
    } else {
      EXPECT_THAT(log, ::testing::Not(HasSubstr(kLocalMade))) << what;
    }
  }

  NfsTwin twin_;
  std::string bin_, nfs_, local_;
};

TEST_F(XoqcloneNfs, CopiesBetweenTheBackends) {
  for (const std::string& root : {nfs_ + "/src", local_ + "/src"}) {
    ASSERT_EQ(ErrorText(BuildTree(root, kTree)), "");
    ASSERT_EQ(ErrorText(MakeSparse(root + "/sparse")), "");
  }
  struct Case {
    std::string from, to;
    std::vector<std::string> options;
    bool local_too;
  };
  const Case cases[] = {
      {local_ + "/src", nfs_ + "/from-local", {}, true},
      {nfs_ + "/src", local_ + "/from-nfs", {}, true},
      {nfs_ + "/src", nfs_ + "/nfs-to-nfs", {}, false},
      // Chunks smaller than the files, and every mode, owner and time kept.
      {nfs_ + "/src", nfs_ + "/preserved", {"-p", "-b", "65536"}, false},
      {local_ + "/src", nfs_ + "/preserved-from-local", {"-p"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-r", "--sparse=always", c.from, c.to});
    RunResult r = OverNfs(args);
    const std::string what = c.from + " -> " + c.to;
    ASSERT_EQ(r.status, 0) << what << "\n" << r;
    EXPECT_EQ(r.err, "") << what;
    const bool preserved = !c.options.empty() && c.options[0] == "-p";
    EXPECT_EQ(DiffTrees(c.from, c.to, kShape | (preserved ? testsupport::ManifestFields{kMode} : 0)), "") << what;
    if (preserved) {
      // The times of a link come with its creation (SYMLINK's attributes),
      // which the test server does not apply.
      auto no_links = [](const std::string&, const testsupport::ManifestEntry& e) { return e.type != 'l'; };
      EXPECT_EQ(testsupport::Diff(testsupport::Snapshot(c.from).Filter(no_links),
                                  testsupport::Snapshot(c.to).Filter(no_links), kMtime),
                "")
          << what;
    }
    // The holes of the sparse file are left out of the copy.
    EXPECT_LT(Allocated(c.to + "/sparse"), 1 << 20) << what;
    ExpectBackends(c.local_too, what);
  }
  // A single file onto an existing one, over NFS.
  RunResult over = OverNfs({nfs_ + "/src/big", nfs_ + "/src/one"});
  EXPECT_EQ(over.status, 0) << over;
  EXPECT_EQ(testsupport::ReadWholeFile(nfs_ + "/src/one"), testsupport::ReadWholeFile(nfs_ + "/src/big"));
}

TEST_F(XoqcloneNfs, SmallExportLowersTheChunkSize) {
  const std::string small = twin_.env()->small_export;
  if (small.empty()) GTEST_SKIP() << "no small export";
  TempDir area = MakeExportTempDir(small, "clone");
  ASSERT_EQ(ErrorText(twin_.SetMountTable(twin_.NfsMountLine(small))), "");
  ASSERT_EQ(ErrorText(BuildTree(local_, "f[size=100000]")), "");
  const std::string rwmax = std::to_string(twin_.env()->small_rwmax);
  // Given -b: the lowering is reported, on the destination and then on the
  // source side.
  RunResult to = OverNfs({"-b", "65536", local_ + "/f", area.Sub("f")});
  ASSERT_EQ(to.status, 0) << to;
  EXPECT_EQ(to.out, "Changing chunk size to max chunk size on the destination fs:  " + rwmax + "\n");
  RunResult from = OverNfs({"-b", "65536", area.Sub("f"), local_ + "/back"});
  ASSERT_EQ(from.status, 0) << from;
  EXPECT_EQ(from.out, "Changing chunk size to max chunk size on the source fs:  " + rwmax + "\n");
  EXPECT_EQ(testsupport::ReadWholeFile(local_ + "/back"), testsupport::ReadWholeFile(local_ + "/f"));
  // Without it the change is silent.
  RunResult quiet = OverNfs({local_ + "/f", area.Sub("g")});
  ASSERT_EQ(quiet.status, 0) << quiet;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(testsupport::ReadWholeFile(area.Sub("g")), testsupport::ReadWholeFile(local_ + "/f"));
  ExpectBackends(true, "small export");
}

TEST_F(XoqcloneNfs, SpecialDirectoriesAreCheckedPerSource) {
  // The read-only export holds dir/, file and link (made by the server
  // script). As a source it is an export root, so its special directories
  // are skipped; the twin's folder is not, so nothing below it is, whatever
  // order the two come in.
  const std::string ro = twin_.env()->ro_export;
  if (ro.empty()) GTEST_SKIP() << "no read-only export";
  ASSERT_EQ(ErrorText(twin_.SetMountTable(twin_.NfsMountLine(twin_.env()->export_dir) +
                                          twin_.NfsMountLine(ro, /*read_only=*/true))),
            "");
  ASSERT_EQ(ErrorText(BuildTree(nfs_ + "/src", "keep/x=x plain=p")), "");
  ASSERT_EQ(::mkdir((local_ + "/out").c_str(), 0755), 0);
  // The special paths as the NFS client names its entries.
  const std::string keep = nfs_.substr(twin_.env()->export_dir.size()) + "/src/keep";
  RunResult r = OverNfs({"-r", "--special-dir-paths=/dir," + keep, nfs_ + "/src", ro, local_ + "/out"});
  EXPECT_EQ(r.status, 0) << r;
  const std::string ro_copy = local_ + "/out/" + ro.substr(ro.rfind('/') + 1);
  EXPECT_EQ(testsupport::ReadWholeFile(local_ + "/out/src/keep/x"), "x");
  EXPECT_EQ(testsupport::ReadWholeFile(ro_copy + "/file"), "read-only data\n");
  struct stat st;
  EXPECT_NE(::lstat((ro_copy + "/dir").c_str(), &st), 0) << "the special directory was copied";
}

TEST_F(XoqcloneNfs, NoCopyIsMadeInASpecialDirectory) {
  ASSERT_EQ(ErrorText(BuildTree(nfs_, "snap/ f=f")), "");
  const std::string snap = nfs_.substr(twin_.env()->export_dir.size()) + "/snap";
  RunResult r = OverNfs({"--special-dir-paths=" + snap, nfs_ + "/f", nfs_ + "/snap/new"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "permission denied: cannot create a copy " + nfs_ + "/snap/new in a special dir\n");
  RunResult into = OverNfs({"--special-dir-paths=" + snap, nfs_ + "/f", nfs_ + "/snap"});
  EXPECT_EQ(into.status, 1) << into;
  EXPECT_THAT(into.err, HasSubstr("permission denied: cannot create a copy "));
  struct stat st;
  EXPECT_NE(::lstat((nfs_ + "/snap/new").c_str(), &st), 0);
  EXPECT_NE(::lstat((nfs_ + "/snap/f").c_str(), &st), 0);
  ExpectBackends(false, "special");
}

}  // namespace
}  // namespace xoq::e2e

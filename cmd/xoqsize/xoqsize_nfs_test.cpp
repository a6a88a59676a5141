// The real xoqsize binary over the suite's own NFS client, against the test
// NFS server (scripts/nfs-test-server.sh; skipped without it), on the NFS
// twin: the same tree in the export counted through the OS backend (the
// real mount table) and through the NFS client (a private mount table that
// makes the export an NFS mount), and the lines compared. The debug log
// tells which backend served the path.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/e2e/nfs_twin.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::xoqsize {
namespace {

using ::testing::HasSubstr;
using testsupport::Backend;
using testsupport::BuildTree;
using testsupport::Join;
using testsupport::Lines;
using testsupport::LineSet;
using testsupport::NfsTwin;
using testsupport::ProgramPath;
using testsupport::RunResult;

class XoqsizeNfs : public ::testing::Test {
 protected:
  void SetUp() override {
    XOQ_OPEN_NFS_TWIN(twin_, Backend::kNfs);
    bin_ = ProgramPath("xoqsize");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    dir_ = twin_.dir() + "/t";
  }

  // Files of several transfers, a sparse file, a hard link, a link, and a
  // directory of more entries than one reply holds.
  void MakeTree() {
    std::string d = "a='hello world\n' big[size=70000] sub/hard=>big link->a empty/ sub/deep/leaf=leaf";
    for (int i = 0; i < 150; ++i) d += " sub/f" + std::to_string(i) + "[size=" + std::to_string(i * 30) + "]";
    ASSERT_EQ(ErrorText(BuildTree(dir_, d)), "");
    int fd = open((dir_ + "/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4 << 20), 0);
    ASSERT_EQ(pwrite(fd, "data", 4, 1 << 20), 4);
    close(fd);
  }

  RunResult OverNfs(std::vector<std::string> args) { return twin_.RunOver(Backend::kNfs, bin_, std::move(args)); }
  RunResult Locally(std::vector<std::string> args) { return twin_.RunOver(Backend::kOs, bin_, std::move(args)); }

  NfsTwin twin_;
  std::string bin_, dir_;
};

TEST_F(XoqsizeNfs, SameLinesAsTheOsBackend) {
  MakeTree();
  const std::vector<std::vector<std::string>> cases = {
      {},          {"-a"}, {"-s"}, {"-S"}, {"-sS"}, {"-a", "-b"}, {"-a", "--apparent-size", "-h"},
      {"-d", "1"}, {"-a", "--xoq-experimental-batch-size=7"},
  };
  for (const std::vector<std::string>& opts : cases) {
    std::vector<std::string> args = opts;
    args.push_back(dir_);
    const std::string what = Join(opts, " ");
    RunResult local = Locally(args);
    ASSERT_EQ(local.status, 0) << what << local;
    RunResult nfs = OverNfs(args);
    EXPECT_EQ(nfs.status, 0) << what << nfs;
    EXPECT_EQ(nfs.err, "") << what;
    EXPECT_EQ(LineSet(nfs.out), LineSet(local.out)) << what;
    EXPECT_TRUE(twin_.ServedBy(Backend::kNfs)) << what;
  }
  // Operands below the mount point, a file among them.
  std::vector<std::string> args = {dir_ + "/sub/", dir_ + "/a", dir_ + "/link"};
  RunResult nfs = OverNfs(args);
  EXPECT_EQ(nfs.status, 0) << nfs;
  EXPECT_EQ(LineSet(nfs.out), LineSet(Locally(args).out));
  // A missing operand ends the run there too.
  nfs = OverNfs({dir_ + "/nothing", dir_});
  EXPECT_EQ(nfs.status, 1);
  EXPECT_EQ(nfs.out, "");
  EXPECT_THAT(nfs.err, HasSubstr("Error running xoqsize: error getting root file for a path " + dir_ + "/nothing: "));
}

// The value of the line of path in the output, or -1.
long long ValueOf(const std::string& out, const std::string& path) {
  for (const std::string& line : Lines(out)) {
    if (line.substr(line.find('\t') + 1) == path) return std::stoll(line.substr(0, line.find('\t')));
  }
  return -1;
}

TEST_F(XoqsizeNfs, SpecialDirectoriesOfTheExportRootAreNotCounted) {
  // The read-only export holds dir/, file and link (made by the server
  // script), so its totals do not depend on other tests.
  const std::string ro = twin_.env()->ro_export;
  if (ro.empty()) GTEST_SKIP() << "no read-only export";
  ASSERT_EQ(ErrorText(twin_.SetMountTable(twin_.NfsMountLine(ro, /*read_only=*/true))), "");
  RunResult all = OverNfs({"-a", "-b", ro});
  ASSERT_EQ(all.status, 0) << all;
  EXPECT_TRUE(twin_.ServedBy(Backend::kNfs));
  const long long dir = ValueOf(all.out, ro + "/dir");
  ASSERT_GT(dir, 0) << all.out;
  RunResult special = OverNfs({"-a", "-b", "--special-dir-paths=/dir", ro});
  EXPECT_EQ(special.status, 0) << special;
  EXPECT_EQ(ValueOf(special.out, ro + "/dir"), -1) << special.out;
  EXPECT_EQ(ValueOf(special.out, ro), ValueOf(all.out, ro) - dir) << special.out;
  EXPECT_EQ(Lines(special.out).size(), Lines(all.out).size() - 1);
  // Below the export root nothing is special.
  RunResult below = OverNfs({"-a", "-b", "--special-dir-paths=/dir", ro + "/dir"});
  EXPECT_EQ(ValueOf(below.out, ro + "/dir"), dir) << below.out;
}

}  // namespace
}  // namespace xoq::xoqsize

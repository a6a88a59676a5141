// The real xoqsize binary over the suite's own NFS client, against the test
// NFS server (scripts/nfs-test-server.sh; skipped without it): the same
// lines as the OS backend gives for the folder the export serves.
//
// The binary runs in a private mount namespace whose /proc/self/mounts is a
// file of the test's making with one NFS line: the export folder mounted
// from the NFSLOG-answering proxy's address, at the export folder itself.
// The debug log tells which backend served the path.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/e2e/e2e_harness.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqsize {
namespace {

using ::testing::HasSubstr;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class XoqsizeNfs : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Env("XOQ_NFS_PROXY_SERVER");
    export_ = Env("XOQ_NFS_EXPORT");
    if (Env("XOQ_NFS_SERVER").empty() || server_.empty() || export_.empty()) {
      GTEST_SKIP() << "no test NFS server with the NFSLOG proxy (run under scripts/nfs-test-server.sh)";
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    bin_ = e2e::BinaryPath("xoqsize");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    // The tree lives in the export; the mount table lives outside it.
    std::string tmpl = export_ + "/xoqsize-nfs-XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    ASSERT_NE(mkdtemp(b.data()), nullptr);
    dir_ = b.data();
    chmod(dir_.c_str(), 0755);
    mounts_ = tmp_.Sub("mounts");
    ASSERT_TRUE(e2e::WriteFile(mounts_, server_ + ":" + export_ + " " + export_ + " nfs rw,vers=3,addr=" + server_ +
                                            " 0 0\n"));
    log_ = tmp_.Sub("debug.log");
  }
  void TearDown() override {
    if (!dir_.empty()) e2e::RemoveTree(dir_);
  }

  void MakeTree() {
    ASSERT_TRUE(e2e::WriteFile(dir_ + "/a", "hello world\n"));
    ASSERT_TRUE(e2e::WriteFile(dir_ + "/big", std::string(70000, 'x')));
    int fd = open((dir_ + "/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4 << 20), 0);
    ASSERT_EQ(pwrite(fd, "data", 4, 1 << 20), 4);
    close(fd);
    ASSERT_EQ(symlink("a", (dir_ + "/link").c_str()), 0);
    ASSERT_TRUE(e2e::MakeDir(dir_ + "/sub"));
    ASSERT_EQ(link((dir_ + "/big").c_str(), (dir_ + "/sub/hard").c_str()), 0);
    for (int i = 0; i < 150; ++i) {
      ASSERT_TRUE(e2e::WriteFile(dir_ + "/sub/f" + std::to_string(i), std::string(i * 30, 'f')));
    }
    ASSERT_TRUE(e2e::MakeDir(dir_ + "/sub/deep"));
    ASSERT_TRUE(e2e::WriteFile(dir_ + "/sub/deep/leaf", "leaf"));
    ASSERT_TRUE(e2e::MakeDir(dir_ + "/empty"));
  }

  // The binary with the test's mount table (the NFS client serves dir_).
  e2e::RunResult OverNfs(std::vector<std::string> args) {
    e2e::RunOptions o;
    o.args = std::move(args);
    o.args.push_back("--debug-log=" + log_);
    o.prefix = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                "t=$1; shift; mount --bind \"$t\" /proc/$$/mounts && exec \"$@\"", "sh", mounts_};
    return e2e::RunProgram(bin_, o);
  }
  // The binary with the real mount table (the OS backend serves dir_).
  e2e::RunResult Locally(std::vector<std::string> args) { return e2e::RunProgram(bin_, std::move(args)); }

  void ExpectServedByNfs(const std::string& what) {
    const std::string log = testsupport::ReadWholeFile(log_);
    EXPECT_THAT(log, HasSubstr("Created file system of type NFS")) << what;
    EXPECT_EQ(log.find("Created file system of type local FS"), std::string::npos) << what;
  }

  testsupport::TempDir tmp_;
  std::string server_, export_, bin_, dir_, mounts_, log_;
};

TEST_F(XoqsizeNfs, SameLinesAsTheOsBackend) {
  MakeTree();
  const std::vector<std::vector<std::string>> cases = {
      {},     {"-a"},       {"-s"},          {"-S"}, {"-sS"}, {"-a", "-b"}, {"-a", "--apparent-size", "-h"},
      {"-d", "1"}, {"-a", "--xoq-experimental-batch-size=7"},
  };
  for (const std::vector<std::string>& opts : cases) {
    std::vector<std::string> args = opts;
    args.push_back(dir_);
    e2e::RunResult local = Locally(args);
    e2e::RunResult nfs = OverNfs(args);
    const std::string what = e2e::Join(opts, " ");
    ASSERT_EQ(local.status, 0) << what << local.err;
    EXPECT_EQ(nfs.status, 0) << what << nfs.err;
    EXPECT_EQ(nfs.err, "") << what;
    EXPECT_EQ(e2e::LineSet(nfs.out), e2e::LineSet(local.out)) << what;
    ExpectServedByNfs(what);
  }
  // Operands below the mount point, a file among them.
  std::vector<std::string> args = {dir_ + "/sub/", dir_ + "/a", dir_ + "/link"};
  e2e::RunResult nfs = OverNfs(args);
  EXPECT_EQ(nfs.status, 0) << nfs.err;
  EXPECT_EQ(e2e::LineSet(nfs.out), e2e::LineSet(Locally(args).out));
  // A missing operand ends the run there too.
  nfs = OverNfs({dir_ + "/nothing", dir_});
  EXPECT_EQ(nfs.status, 1);
  EXPECT_EQ(nfs.out, "");
  EXPECT_THAT(nfs.err, HasSubstr("Error running xoqsize: error getting root file for a path " + dir_ + "/nothing: "));
}

// The value of the line of path in a listing, or -1.
long long ValueOf(const std::string& out, const std::string& path) {
  for (const std::string& line : e2e::Lines(out)) {
    if (line.substr(line.find('\t') + 1) == path) return std::stoll(line.substr(0, line.find('\t')));
  }
  return -1;
}

TEST_F(XoqsizeNfs, SpecialDirectoriesOfTheExportRootAreNotCounted) {
  // The read-only export holds dir/, file and link (made by the server
  // script), so its totals do not depend on other tests.
  const std::string ro = Env("XOQ_NFS_EXPORT_RO");
  if (ro.empty()) GTEST_SKIP() << "no read-only export";
  ASSERT_TRUE(e2e::WriteFile(mounts_, server_ + ":" + ro + " " + ro + " nfs ro,vers=3,addr=" + server_ + " 0 0\n"));
  e2e::RunResult all = OverNfs({"-a", "-b", ro});
  ASSERT_EQ(all.status, 0) << all.err;
  ExpectServedByNfs("all");
  const long long dir = ValueOf(all.out, ro + "/dir");
  ASSERT_GT(dir, 0) << all.out;
  e2e::RunResult special = OverNfs({"-a", "-b", "--special-dir-paths=/dir", ro});
  EXPECT_EQ(special.status, 0) << special.err;
  EXPECT_EQ(ValueOf(special.out, ro + "/dir"), -1) << special.out;
  EXPECT_EQ(ValueOf(special.out, ro), ValueOf(all.out, ro) - dir) << special.out;
  EXPECT_EQ(e2e::Lines(special.out).size(), e2e::Lines(all.out).size() - 1);
  // Below the export root nothing is special.
  e2e::RunResult below = OverNfs({"-a", "-b", "--special-dir-paths=/dir", ro + "/dir"});
  EXPECT_EQ(ValueOf(below.out, ro + "/dir"), dir) << below.out;
}

}  // namespace
}  // namespace xoq::xoqsize

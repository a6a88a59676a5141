// The real xoqlist binary over the suite's own NFS client, against the test
// NFS server (scripts/nfs-test-server.sh; skipped without it).
//
// The binary runs in a private mount namespace whose /proc/self/mounts is a
// file of the test's making with one NFS line: the export folder mounted
// from the NFSLOG-answering proxy's address. The mount point is the export
// folder itself, so the same tree can be listed through the OS backend (no
// such line) and through the NFS client (with it), and the two listings
// compared. The debug log tells which backend served the path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/e2e/e2e_harness.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class XoqlistNfs : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Env("XOQ_NFS_PROXY_SERVER");
    export_ = Env("XOQ_NFS_EXPORT");
    if (Env("XOQ_NFS_SERVER").empty() || server_.empty() || export_.empty()) {
      GTEST_SKIP() << "no test NFS server with the NFSLOG proxy (run under scripts/nfs-test-server.sh)";
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    bin_ = BinaryPath();
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    // The tree lives in the export; the mount table lives outside it.
    std::string tmpl = export_ + "/xoqlist-nfs-XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    ASSERT_NE(mkdtemp(b.data()), nullptr);
    dir_ = b.data();
    chmod(dir_.c_str(), 0755);
    mounts_ = tmp_ / "mounts";
    mount_line_ = server_ + ":" + export_ + " " + export_ + " nfs rw,vers=3,addr=" + server_ + " 0 0\n";
    ASSERT_TRUE(WriteFile(mounts_, mount_line_));
    log_ = tmp_ / "debug.log";
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
  }

  void MakeFixture() {
    ASSERT_TRUE(WriteFile(dir_ + "/a.txt", "hello world\n"));
    ASSERT_TRUE(WriteFile(dir_ + "/big", std::string(70000, 'x'), 0600));
    ASSERT_TRUE(WriteFile(dir_ + "/.hidden", ""));
    ASSERT_TRUE(WriteFile(dir_ + "/sp ace", ""));
    ASSERT_TRUE(WriteFile(dir_ + "/" + std::string(255, 'n'), ""));
    ASSERT_TRUE(WriteFile(dir_ + "/bad\xff", ""));
    ASSERT_EQ(symlink("a.txt", (dir_ + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0640), 0);
    ASSERT_TRUE(MakeDir(dir_ + "/sub"));
    ASSERT_TRUE(MakeDir(dir_ + "/.hsub"));
    ASSERT_TRUE(WriteFile(dir_ + "/.hsub/x", "x"));
    ASSERT_TRUE(MakeDir(dir_ + "/empty"));
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(WriteFile(dir_ + "/sub/f" + std::to_string(i), std::to_string(i)));
    ASSERT_TRUE(MakeDir(dir_ + "/sub/deep"));
    ASSERT_TRUE(WriteFile(dir_ + "/sub/deep/leaf", "leaf"));
    SetAge(dir_ + "/a.txt", 3 * 365 * 86400);
  }

  // The binary with the test's mount table (the NFS client serves dir_).
  RunResult OverNfs(std::vector<std::string> args, int timeout_ms = 60000, int stall_stdout_ms = 0) {
    RunOptions o;
    o.stall_stdout_ms = stall_stdout_ms;
    o.args = std::move(args);
    o.args.push_back("--debug-log=" + log_);
    o.prefix = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                "t=$1; shift; mount --bind \"$t\" /proc/$$/mounts && exec \"$@\"", "sh", mounts_};
    o.timeout_ms = timeout_ms;
    return RunProgram(bin_, o);
  }
  // The binary with the real mount table (the OS backend serves dir_).
  RunResult Locally(std::vector<std::string> args) { return RunProgram(bin_, std::move(args)); }

  void ExpectServedByNfs() {
    std::string log = ReadAll(log_);
    EXPECT_THAT(log, HasSubstr("Created file system of type NFS")) << log;
    EXPECT_EQ(log.find("Created file system of type local FS"), std::string::npos) << log;
  }

  TempDir tmp_;
  std::string server_, export_, bin_, dir_, mounts_, mount_line_, log_;
};

// Access times change when the local run reads a link or a directory;
// they are left out of the comparison.
std::string WithoutAtimes(const std::string& jsonl) {
  static const std::string kKey = "\"atime\":";
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = jsonl.find(kKey, pos)) != std::string::npos;) {
    out.append(jsonl, pos, at - pos);
    size_t end = jsonl.find(',', at);
    pos = end == std::string::npos ? jsonl.size() : end + 1;
  }
  out.append(jsonl, pos, std::string::npos);
  return out;
}

TEST_F(XoqlistNfs, ListingsMatchTheLocalFolderTheExportServes) {
  MakeFixture();
  struct Case {
    std::vector<std::string> args;
    enum { kExact, kBlocks, kLineSet } compare;
  };
  const Case cases[] = {
      {{"-l"}, Case::kExact},
      {{"-la"}, Case::kExact},
      {{}, Case::kExact},  // the short listing of one level reads with READDIR
      {{"-lR"}, Case::kBlocks},
      {{"-R", "-a"}, Case::kBlocks},
      {{"--jsonlines"}, Case::kExact},
      {{"--jsonlines", "-R"}, Case::kLineSet},
      {{"--porcelain"}, Case::kLineSet},
      {{"-l", "--porcelain", "-R"}, Case::kLineSet},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(dir_);
    RunResult local = Locally(args);
    RunResult nfs = OverNfs(args);
    std::string what = Join(c.args, " ");
    ASSERT_EQ(local.status, 0) << what << local.err;
    EXPECT_EQ(nfs.status, 0) << what << nfs.err;
    EXPECT_EQ(nfs.err, "") << what;
    std::string l = WithoutAtimes(local.out), n = WithoutAtimes(nfs.out);
    switch (c.compare) {
      case Case::kExact: EXPECT_EQ(n, l) << what; break;
      case Case::kBlocks: EXPECT_EQ(Blocks(n), Blocks(l)) << what; break;
      case Case::kLineSet: EXPECT_EQ(LineSet(n), LineSet(l)) << what; break;
    }
    ExpectServedByNfs();
  }
  // A file operand, and a symbolic link kept by the long format.
  for (const char* leaf : {"a.txt", "link", "sub/deep"}) {
    RunResult local = Locally({"-l", dir_ + "/" + leaf}), nfs = OverNfs({"-l", dir_ + "/" + leaf});
    EXPECT_EQ(nfs.status, 0) << leaf << nfs.err;
    EXPECT_EQ(nfs.out, local.out) << leaf;
  }
  // A missing operand is a missing operand on NFS too.
  RunResult missing = OverNfs({dir_ + "/nothing-here"});
  EXPECT_EQ(missing.status, 2) << missing.err;
  EXPECT_THAT(missing.err, HasSubstr("xoqlist: "));
}

TEST_F(XoqlistNfs, WatcherEndsTheWalkWhenTheMountVanishes) {
  // More listing than a pipe and the output buffer hold: while the test
  // leaves standard output unread, the walk stays blocked in its writes,
  // however fast the server answers.
  for (int d = 0; d < 300; ++d) {
    std::string sub = dir_ + "/d" + std::to_string(d);
    ASSERT_TRUE(MakeDir(sub));
    for (int f = 0; f < 40; ++f) ASSERT_TRUE(WriteFile(sub + "/file-with-a-longer-name-" + std::to_string(f), ""));
  }
  std::thread dropper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // In place: the bind mount shows the same file.
    WriteFile(mounts_, "");
  });
  auto start = std::chrono::steady_clock::now();
  RunResult r = OverNfs({"-lR", dir_}, 120000, /*stall_stdout_ms=*/6000);
  dropper.join();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1) << r.err << " after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms";
  EXPECT_THAT(r.err, HasSubstr("error: Mount "));
  EXPECT_THAT(r.err, HasSubstr(" was unmounted, exiting.\n"));
  ExpectServedByNfs();
}

TEST_F(XoqlistNfs, SpecialDirectoriesAreSkippedOnlyAtTheExportRoot) {
  // The read-only export holds dir/, file and link (made by the server
  // script), so its listing does not depend on other tests.
  const std::string ro = Env("XOQ_NFS_EXPORT_RO");
  if (ro.empty()) GTEST_SKIP() << "no read-only export";
  ASSERT_TRUE(WriteFile(mounts_, server_ + ":" + ro + " " + ro + " nfs ro,vers=3,addr=" + server_ + " 0 0\n"));
  RunResult all = OverNfs({"-R", ro});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(Blocks(all.out), (std::multiset<std::string>{ro + ":\ndir\nfile\nlink\n", ro + "/dir:\n"}));
  ExpectServedByNfs();
  // Paths inside the export: the export root is the operand, so its
  // special directories are checked.
  RunResult special = OverNfs({"-R", "--special-dir-paths=/dir", ro});
  EXPECT_EQ(special.status, 0) << special.err;
  EXPECT_EQ(special.out, ro + ":\ndir\nfile\nlink\n");
  // Below the root no check is made.
  RunResult below = OverNfs({"-R", "--special-dir-paths=/dir", ro + "/dir"});
  EXPECT_EQ(below.out, ro + "/dir:\n");
}

}  // namespace
}  // namespace xoq::e2e

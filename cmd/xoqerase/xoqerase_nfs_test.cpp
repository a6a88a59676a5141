// The real xoqerase binary over the suite's own NFS client, against the
// test NFS server (scripts/nfs-test-server.sh; skipped without it).
//
// As for the lister's NFS test: the binary runs in a private mount
// namespace whose /proc/self/mounts holds one NFS line for the export
// folder, served by the NFSLOG-answering proxy, with the folder itself as
// mount point; twin trees in the export are removed once through the NFS
// client and once through the OS backend (no such line), and the debug log
// tells which backend served the paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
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

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class XoqeraseNfs : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Env("XOQ_NFS_PROXY_SERVER");
    export_ = Env("XOQ_NFS_EXPORT");
    if (Env("XOQ_NFS_SERVER").empty() || server_.empty() || export_.empty()) {
      GTEST_SKIP() << "no test NFS server with the NFSLOG proxy (run under scripts/nfs-test-server.sh)";
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    bin_ = BinaryPath("xoqerase");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    std::string tmpl = export_ + "/xoqerase-nfs-XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    ASSERT_NE(mkdtemp(b.data()), nullptr);
    dir_ = b.data();
    chmod(dir_.c_str(), 0755);
    ASSERT_TRUE(MakeDir(dir_ + "/nfs"));
    ASSERT_TRUE(MakeDir(dir_ + "/local"));
    mounts_ = tmp_ / "mounts";
    ASSERT_TRUE(WriteFile(mounts_, server_ + ":" + export_ + " " + export_ + " nfs rw,vers=3,addr=" + server_ + " 0 0\n"));
    log_ = tmp_ / "debug.log";
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
  }

  // The same tree in both twins.
  void MakeTwins() {
    for (const char* twin : {"/nfs", "/local"}) {
      const std::string t = dir_ + twin + "/t";
      ASSERT_TRUE(MakeDir(t));
      ASSERT_TRUE(WriteFile(t + "/a.txt", "hello"));
      ASSERT_EQ(symlink("a.txt", (t + "/link").c_str()), 0);
      ASSERT_EQ(symlink("../../nfs", (t + "/out").c_str()), 0);
      ASSERT_EQ(mkfifo((t + "/fifo").c_str(), 0644), 0);
      ASSERT_TRUE(MakeDir(t + "/sub"));
      for (int i = 0; i < 150; ++i) ASSERT_TRUE(WriteFile(t + "/sub/f" + std::to_string(i), ""));
      ASSERT_TRUE(MakeDir(t + "/sub/deep"));
      ASSERT_TRUE(WriteFile(t + "/sub/deep/leaf", "leaf"));
      ASSERT_TRUE(MakeDir(t + "/target"));
      ASSERT_TRUE(WriteFile(t + "/target/x", "x"));
      ASSERT_EQ(symlink("target", (t + "/tlink").c_str()), 0);
    }
  }

  // The binary with the test's mount table (the NFS client serves dir_).
  RunResult OverNfs(std::vector<std::string> args, const std::string& cwd,
                    std::optional<std::string> input = std::nullopt) {
    RunOptions o;
    o.args = std::move(args);
    o.args.push_back("--debug-log=" + log_);
    o.prefix = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                "t=$1; shift; mount --bind \"$t\" /proc/$$/mounts && exec \"$@\"", "sh", mounts_};
    o.cwd = cwd;
    o.stdin_data = std::move(input);
    return RunProgram(bin_, o);
  }
  RunResult Locally(std::vector<std::string> args, const std::string& cwd,
                    std::optional<std::string> input = std::nullopt) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    o.stdin_data = std::move(input);
    return RunProgram(bin_, o);
  }

  void ExpectServedByNfs() {
    std::string log = ReadAll(log_);
    EXPECT_THAT(log, HasSubstr("Created file system of type NFS")) << log;
    EXPECT_EQ(log.find("Created file system of type local FS"), std::string::npos) << log;
    std::remove(log_.c_str());
  }

  TempDir tmp_{"xoqerase-nfs"};
  std::string server_, export_, bin_, dir_, mounts_, log_;
};

TEST_F(XoqeraseNfs, RemovesWhatTheOsBackendRemoves) {
  MakeTwins();
  const std::string nfs = dir_ + "/nfs", local = dir_ + "/local";
  // The trailing-slash link: its target is emptied and stays.
  RunResult n = OverNfs({"-rv", "t/tlink/"}, nfs), l = Locally({"-rv", "t/tlink/"}, local);
  EXPECT_EQ(n.status, 1);
  EXPECT_EQ(n.status, l.status);
  EXPECT_EQ(n.out, l.out);
  EXPECT_EQ(n.err, "cannot remove 't/tlink/': Not a directory\n");
  EXPECT_TRUE(Exists(nfs + "/t/target"));
  EXPECT_FALSE(Exists(nfs + "/t/target/x"));
  ExpectServedByNfs();

  n = OverNfs({"-rv", "t"}, nfs);
  l = Locally({"-rv", "t"}, local);
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.err, "");
  EXPECT_EQ(LineSet(n.out), LineSet(l.out));
  EXPECT_EQ(LineSet(n.out).count("removed 't/sub/deep/leaf'"), 1u);
  EXPECT_EQ(LineSet(n.out).count("removed directory 't'"), 1u);
  EXPECT_FALSE(Exists(nfs + "/t"));
  // The link out of the tree was removed, not followed.
  EXPECT_TRUE(Exists(nfs));
  ExpectServedByNfs();

  // Operands that are not there, and a directory without -r.
  ASSERT_TRUE(MakeDir(nfs + "/d"));
  n = OverNfs({"missing", "d"}, nfs);
  EXPECT_EQ(n.status, 1);
  EXPECT_EQ(LineSet(n.err), (std::multiset<std::string>{"xoqerase: cannot remove 'missing': No such file or directory",
                                                        "error running xoqerase: cannot remove 'd': Is a directory"}));
  n = OverNfs({"-f", "missing"}, nfs);
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.err, "");
}

TEST_F(XoqeraseNfs, PipedPathsOverNfs) {
  const std::string nfs = dir_ + "/nfs";
  std::string input;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(WriteFile(nfs + "/p" + std::to_string(i), ""));
    input += nfs + "/p" + std::to_string(i) + '\0';
  }
  ASSERT_TRUE(MakeDir(nfs + "/pd"));
  ASSERT_TRUE(WriteFile(nfs + "/pd/f", ""));
  input += "pd" + std::string(1, '\0');
  RunResult r = OverNfs({"-r0"}, nfs, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 300; ++i) EXPECT_FALSE(Exists(nfs + "/p" + std::to_string(i))) << i;
  EXPECT_FALSE(Exists(nfs + "/pd"));
  ExpectServedByNfs();
}

TEST_F(XoqeraseNfs, SpecialDirectoriesAreRefusedAndNotWalked) {
  const std::string nfs = dir_ + "/nfs";
  ASSERT_TRUE(MakeDir(nfs + "/t"));
  ASSERT_TRUE(MakeDir(nfs + "/t/.snap"));
  ASSERT_TRUE(WriteFile(nfs + "/t/.snap/kept", "k"));
  ASSERT_TRUE(WriteFile(nfs + "/t/gone", "g"));
  // Special paths are the NFS client's: inside the export.
  const std::string inside = nfs.substr(export_.size()) + "/t/.snap";
  const std::string flag = "--special-dir-paths=" + inside;

  RunResult r = OverNfs({"-r", flag, "t/.snap", "t/.snap/kept"}, nfs);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LineSet(r.err), (std::multiset<std::string>{
                                "permission denied: target 't/.snap' is a special directory",
                                "permission denied: target 't/.snap/kept' is in a special directory"}));
  EXPECT_TRUE(Exists(nfs + "/t/.snap/kept"));

  r = OverNfs({"-r", flag, "t"}, nfs);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "xoqerase: cannot remove 't': Directory not empty\n");
  EXPECT_TRUE(Exists(nfs + "/t/.snap/kept"));
  EXPECT_FALSE(Exists(nfs + "/t/gone"));
  ExpectServedByNfs();

  // Through the OS backend nothing is special.
  r = Locally({"-r", flag, "t"}, nfs);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Exists(nfs + "/t"));
}

}  // namespace
}  // namespace xoq::e2e

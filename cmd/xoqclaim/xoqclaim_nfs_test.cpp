// The real xoqclaim binary over the suite's own NFS client, against the
// test NFS server (scripts/nfs-test-server.sh; skipped without it; the
// server does not squash root, so ownership can be given away).
//
// As for the lister: the binary runs in a private mount namespace whose
// /proc/self/mounts has one NFS line, the export folder mounted from the
// NFSLOG-answering proxy, with the export folder itself as mount point. A
// twin tree in the same export is changed by GNU chown through the local
// folder, and the two are compared. The debug log tells which backend
// served the path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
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

// Owner and group of every entry at and below root, links not followed.
std::map<std::string, std::string> Ownership(const std::string& root, const std::string& rel = "") {
  std::map<std::string, std::string> out;
  const std::string path = rel.empty() ? root : root + "/" + rel;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return out;
  out[rel.empty() ? "." : rel] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  if (!S_ISDIR(st.st_mode)) return out;
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  for (const std::string& n : names) out.merge(Ownership(root, rel.empty() ? n : rel + "/" + n));
  return out;
}

class XoqclaimNfs : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Env("XOQ_NFS_PROXY_SERVER");
    export_ = Env("XOQ_NFS_EXPORT");
    if (Env("XOQ_NFS_SERVER").empty() || server_.empty() || export_.empty()) {
      GTEST_SKIP() << "no test NFS server with the NFSLOG proxy (run under scripts/nfs-test-server.sh)";
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace and for chown";
    bin_ = BinaryPath("xoqclaim");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    std::string tmpl = export_ + "/xoqclaim-nfs-XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    ASSERT_NE(mkdtemp(b.data()), nullptr);
    dir_ = b.data();
    chmod(dir_.c_str(), 0755);
    mounts_ = tmp_ / "mounts";
    ASSERT_TRUE(WriteFile(mounts_, server_ + ":" + export_ + " " + export_ + " nfs rw,vers=3,addr=" + server_ + " 0 0\n"));
    log_ = tmp_ / "debug.log";
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
  }

  // tree/ with files, directories, links and 150 entries in one directory
  // (more than one READDIRPLUS reply), all 3000:3000 but d/g (1:2).
  std::string MakeTwin(const std::string& name) {
    const std::string top = dir_ + "/" + name;
    EXPECT_TRUE(MakeDir(top));
    EXPECT_TRUE(MakeDir(top + "/outside"));
    EXPECT_TRUE(WriteFile(top + "/outside/of", "o"));
    const std::string t = top + "/tree";
    EXPECT_TRUE(MakeDir(t));
    EXPECT_TRUE(WriteFile(t + "/f", "f"));
    EXPECT_TRUE(MakeDir(t + "/d"));
    EXPECT_TRUE(WriteFile(t + "/d/g", "g"));
    EXPECT_TRUE(MakeDir(t + "/d/e"));
    EXPECT_TRUE(MakeDir(t + "/many"));
    for (int i = 0; i < 150; ++i) EXPECT_TRUE(WriteFile(t + "/many/f" + std::to_string(i), ""));
    EXPECT_TRUE(MakeDir(t + "/snap"));
    EXPECT_TRUE(WriteFile(t + "/snap/x", "x"));
    EXPECT_EQ(symlink("f", (t + "/lf").c_str()), 0);
    EXPECT_EQ(symlink("../outside/of", (t + "/lo").c_str()), 0);
    ChownTree(top, 3000, 3000);
    EXPECT_EQ(lchown((t + "/d/g").c_str(), 1, 2), 0);
    return top;
  }

  RunResult OverNfs(const std::string& cwd, std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.args.push_back("--debug-log=" + log_);
    o.cwd = cwd;
    o.prefix = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                "t=$1; shift; mount --bind \"$t\" /proc/$$/mounts && exec \"$@\"", "sh", mounts_};
    return RunProgram(bin_, o);
  }

  void ExpectServedByNfs() {
    std::string log = ReadAll(log_);
    EXPECT_THAT(log, HasSubstr("Created file system of type NFS")) << log;
    EXPECT_EQ(log.find("Created file system of type local FS"), std::string::npos) << log;
  }

  TempDir tmp_{"xoqclaim-nfs"};
  std::string server_, export_, bin_, dir_, mounts_, log_;
};

TEST_F(XoqclaimNfs, TwinTreesAgreeWithChown) {
  const std::vector<std::vector<std::string>> cases = {
      {"-R", "daemon:bin", "tree"},
      {"-R", ":bin", "tree"},
      {"-Rv", "daemon", "tree"},
      {"-Rc", "daemon:bin", "tree"},
      {"-R", "--from=3000:3000", "daemon:bin", "tree"},
      {"daemon:bin", "tree/lf", "tree/lo", "tree/d"},
      {"-h", "daemon:bin", "tree/lf", "tree/lo"},
      {"-R", "daemon:bin", "tree/lf", "tree/f"},
  };
  int n = 0;
  for (const auto& args : cases) {
    SCOPED_TRACE(Join(args, " "));
    const std::string mine = MakeTwin("mine" + std::to_string(n));
    const std::string theirs = MakeTwin("theirs" + std::to_string(n));
    ++n;
    const auto before = Ownership(mine);
    RunResult a = OverNfs(mine, args);
    RunResult b = RunProgram("chown", args, theirs);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.err, "");
    EXPECT_NE(Ownership(mine), before);
    EXPECT_EQ(Ownership(mine), Ownership(theirs));
    EXPECT_EQ(LineSet(a.out), LineSet(b.out));
    ExpectServedByNfs();
  }
  // The server was told which program spoke to it.
  const std::string proxy_log = Env("XOQ_NFS_PROXY_LOG");
  if (!proxy_log.empty()) {
    EXPECT_THAT(ReadAll(proxy_log), HasSubstr("toolid=1 "));
  }
}

// An operand inside a special directory is refused, the run fails, and the
// operands after it are still handled.
TEST_F(XoqclaimNfs, OperandInsideASpecialDirectoryIsRefused) {
  const std::string top = MakeTwin("t");
  // Special directories are named as the NFS client sees paths: inside the
  // export.
  const std::string special = top.substr(export_.size()) + "/tree/snap";
  RunResult r = OverNfs(top, {"--special-dir-paths=" + special, "daemon", "tree/snap/x", "tree/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "permission denied: target 'tree/snap/x' is in a special directory\n");
  EXPECT_EQ(Ownership(top + "/tree/snap/x").at("."), "3000:3000");
  EXPECT_EQ(Ownership(top + "/tree/f").at("."), "1:3000");
  ExpectServedByNfs();
}

}  // namespace
}  // namespace xoq::e2e

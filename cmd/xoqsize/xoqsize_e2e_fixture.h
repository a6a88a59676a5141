// What the end-to-end tests of the real xoqsize binary share (test code
// only): the binary, a run as an unprivileged user, and a fixture tree with
// every kind of entry a disk-usage count meets.
#ifndef CMD_XOQSIZE_XOQSIZE_E2E_FIXTURE_H_
#define CMD_XOQSIZE_XOQSIZE_E2E_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/e2e/e2e_harness.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqsize {

class XoqsizeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = e2e::BinaryPath("xoqsize");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << "missing binary " << bin_;
    // Reachable by the unprivileged runs.
    chmod(tmp_.path().c_str(), 0755);
    root_ = tmp_.Sub("t");
  }

  // t/ holds:
  //   a (12 bytes), big (12388 bytes), sparse (10 MiB with 5000 bytes of
  //   data at 1 MiB), hard (20000 bytes; also sub/hard, a second link),
  //   link -> a, dlink -> sub, dangling -> nowhere, fifo,
  //   sub/{f1 (500 bytes), hard, deep/{f2 (70000 bytes), deeper/}},
  //   empty/, many/ (150 files of 0 to 2980 bytes: three batches).
  void MakeTree() {
    ASSERT_TRUE(e2e::MakeDir(root_));
    ASSERT_TRUE(e2e::WriteFile(root_ + "/a", "hello world\n"));
    ASSERT_TRUE(e2e::WriteFile(root_ + "/big", std::string(3 * 4096 + 100, 'b')));
    int fd = open((root_ + "/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 10 << 20), 0);
    const std::string data(5000, 's');
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 1 << 20), static_cast<ssize_t>(data.size()));
    close(fd);
    ASSERT_TRUE(e2e::MakeDir(root_ + "/sub"));
    ASSERT_TRUE(e2e::WriteFile(root_ + "/hard", std::string(20000, 'h')));
    ASSERT_EQ(link((root_ + "/hard").c_str(), (root_ + "/sub/hard").c_str()), 0);
    ASSERT_EQ(symlink("a", (root_ + "/link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (root_ + "/dlink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root_ + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0644), 0);
    ASSERT_TRUE(e2e::WriteFile(root_ + "/sub/f1", std::string(500, 'f')));
    ASSERT_TRUE(e2e::MakeDir(root_ + "/sub/deep"));
    ASSERT_TRUE(e2e::WriteFile(root_ + "/sub/deep/f2", std::string(70000, 'g')));
    ASSERT_TRUE(e2e::MakeDir(root_ + "/sub/deep/deeper"));
    ASSERT_TRUE(e2e::MakeDir(root_ + "/empty"));
    ASSERT_TRUE(e2e::MakeDir(root_ + "/many"));
    for (int i = 0; i < 150; ++i) {
      ASSERT_TRUE(e2e::WriteFile(root_ + "/many/f" + std::to_string(i), std::string(i * 20, 'm')));
    }
  }

  // Runs as the unprivileged user from now on (as ourselves when we are
  // not root); the binary is copied where that user can run it.
  void RunUnprivileged() {
    if (geteuid() != 0) return;
    uid_ = e2e::kUnprivilegedUid;
    if (!e2e::ReachableBy(bin_, e2e::kUnprivilegedUid, e2e::kUnprivilegedGid)) {
      bin_copy_ = std::make_unique<testsupport::TempDir>();
      chmod(bin_copy_->path().c_str(), 0755);
      const std::string copy = bin_copy_->Sub("xoqsize");
      ASSERT_TRUE(e2e::CopyFile(bin_, copy, 0755));
      bin_ = copy;
    }
  }

  e2e::RunResult Run(const std::string& program, std::vector<std::string> args, const std::string& cwd = "") {
    e2e::RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    o.uid = uid_;
    return e2e::RunProgram(program, o);
  }
  e2e::RunResult X(std::vector<std::string> args, const std::string& cwd = "") {
    return Run(bin_, std::move(args), cwd);
  }
  // GNU du counting every hard link, as the program does.
  e2e::RunResult Du(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), "-l");
    return Run("du", std::move(args), cwd);
  }

  testsupport::TempDir tmp_;
  std::string bin_, root_;
  std::optional<uid_t> uid_;
  std::unique_ptr<testsupport::TempDir> bin_copy_;
};

inline std::string Describe(const std::vector<std::string>& args) { return e2e::Join(args, " "); }

}  // namespace xoq::xoqsize

#endif  // CMD_XOQSIZE_XOQSIZE_E2E_FIXTURE_H_

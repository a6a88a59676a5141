// What the end-to-end tests of the real xoqsize binary share (test code
// only): the binary, runs as the unprivileged user, GNU du as the oracle,
// and a fixture tree with every kind of entry a disk-usage count meets.
#ifndef CMD_XOQSIZE_XOQSIZE_E2E_FIXTURE_H_
#define CMD_XOQSIZE_XOQSIZE_E2E_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport/e2e/child_process.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::xoqsize {

using testsupport::BuildTree;
using testsupport::Join;
using testsupport::Lines;
using testsupport::LineSet;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

class XoqsizeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = testsupport::ProgramPath("xoqsize");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << "missing binary " << bin_;
    root_ = tmp_.Sub("t");
  }

  // t/ holds:
  //   a (12 bytes), big (12388 bytes), sparse (10 MiB with 5000 bytes of
  //   data at 1 MiB), hard (20000 bytes; also sub/hard, a second link),
  //   link -> a, dlink -> sub, dangling -> nowhere, fifo,
  //   sub/{f1 (500 bytes), hard, deep/{f2 (70000 bytes), deeper/}},
  //   empty/, many/ (150 files of 0 to 2980 bytes: three batches).
  void MakeTree() {
    std::string d =
        "a='hello world\n' big[size=12388] hard[size=20000] sub/hard=>hard link->a dlink->sub dangling->nowhere "
        "fifo| sub/f1[size=500] sub/deep/f2[size=70000] sub/deep/deeper/ empty/ many/";
    for (int i = 0; i < 150; ++i) d += " many/f" + std::to_string(i) + "[size=" + std::to_string(i * 20) + "]";
    ASSERT_EQ(ErrorText(BuildTree(root_, d)), "");
    int fd = open((root_ + "/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 10 << 20), 0);
    const std::string data(5000, 's');
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 1 << 20), static_cast<ssize_t>(data.size()));
    close(fd);
  }

  // Runs as the unprivileged user from now on (as ourselves when we are
  // not root).
  void RunUnprivileged() {
    if (geteuid() != 0) return;
    uid_ = testsupport::kUnprivilegedUid;
    bin_ = testsupport::RunnableBy(bin_, testsupport::kUnprivilegedUid, testsupport::kUnprivilegedGid);
    ASSERT_NE(bin_, "");
  }

  RunResult Run(const std::string& program, std::vector<std::string> args, const std::string& cwd = "") {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    o.uid = uid_;
    return RunProgram(program, o);
  }
  RunResult X(std::vector<std::string> args, const std::string& cwd = "") { return Run(bin_, std::move(args), cwd); }
  // GNU du counting every hard link, as the program does.
  RunResult Du(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), "-l");
    return Run("du", std::move(args), cwd);
  }

  // Reachable by the unprivileged runs.
  testsupport::TempDir tmp_{testsupport::TempDirOptions{.mode = 0755}};
  std::string bin_, root_;
  std::optional<uid_t> uid_;
};

inline std::string Describe(const std::vector<std::string>& args) { return Join(args, " "); }

}  // namespace xoq::xoqsize

#endif  // CMD_XOQSIZE_XOQSIZE_E2E_FIXTURE_H_

// The real xoqlist binary over the suite's own NFS client, against the test
// NFS server (scripts/nfs-test-server.sh; skipped without it), on the NFS
// twin: the same tree in the export listed through the OS backend (the real
// mount table) and through the NFS client (a private mount table that makes
// the export an NFS mount), and the two listings compared. The debug log
// tells which backend served the path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/xoqlist/listing_parsers.h"
#include "testsupport/e2e/nfs_twin.h"
#include "testsupport/tree/standard_tree.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using testsupport::Backend;
using testsupport::BuildStandardTree;
using testsupport::BuildTree;
using testsupport::Join;
using testsupport::LineSet;
using testsupport::NfsTwin;
using testsupport::ProgramPath;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::StandardTree;

class XoqlistNfs : public ::testing::Test {
 protected:
  void SetUp() override {
    XOQ_OPEN_NFS_TWIN(twin_, Backend::kNfs);
    bin_ = ProgramPath("xoqlist");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    // One level below the twin's folder, so that ".." of the listed folder
    // is the test's own too.
    dir_ = twin_.dir() + "/t";
  }

  void MakeFixture() {
    // The standard tree of every kind of entry, and more than a directory
    // reading returns at once, a file of several transfers and old times.
    Result<StandardTree> tree = BuildStandardTree(dir_);
    ASSERT_TRUE(tree.ok()) << ErrorText(tree.err);
    std::string d = "a.txt='hello world\n'[age=3y] big[size=70000,0600] .hidden 'sp ace' " + std::string(255, 'n') +
                    " bad\xff link->a.txt fifo|[0640] sub/ .hsub/x=x empty/ sub/deep/leaf=leaf";
    for (int i = 0; i < 150; ++i) d += " sub/f" + std::to_string(i) + "=" + std::to_string(i);
    ASSERT_EQ(ErrorText(BuildTree(dir_, d)), "");
  }

  // The binary over the NFS client (the twin's mount table serves dir_).
  RunResult OverNfs(std::vector<std::string> args, int timeout_ms = 60000, int stall_stdout_ms = 0) {
    RunOptions o;
    o.args = std::move(args);
    o.timeout_ms = timeout_ms;
    o.stall_stdout_ms = stall_stdout_ms;
    return twin_.RunOver(Backend::kNfs, bin_, o);
  }
  // The binary with the real mount table (the OS backend serves dir_).
  RunResult Locally(std::vector<std::string> args) { return twin_.RunOver(Backend::kOs, bin_, std::move(args)); }

  void ExpectServedByNfs() { EXPECT_TRUE(twin_.ServedBy(Backend::kNfs)); }

  NfsTwin twin_;
  std::string bin_, dir_;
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
  std::string tree;
  for (int d = 0; d < 300; ++d) {
    tree += " d" + std::to_string(d) + "/";
    for (int f = 0; f < 40; ++f) tree += " d" + std::to_string(d) + "/file-with-a-longer-name-" + std::to_string(f);
  }
  ASSERT_EQ(ErrorText(BuildTree(dir_, tree)), "");
  std::thread dropper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // In place: the bind mount shows the same file.
    twin_.SetMountTable("");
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
  const std::string ro = twin_.env()->ro_export;
  if (ro.empty()) GTEST_SKIP() << "no read-only export";
  ASSERT_EQ(ErrorText(twin_.SetMountTable(twin_.NfsMountLine(ro, /*read_only=*/true))), "");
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

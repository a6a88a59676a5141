// The copier in this process with the pool held to a few threads: the
// walker's batch tasks wait for their entry tasks, which wait in the data
// copier's full request queue, and the file and chunk tasks that drain it
// must still find threads. Entry tasks run on the copier's own
// WorkerGroup and the data copier's work on groups of its own, so no cap
// of the pool can make them wait behind the batch tasks. A hang here is
// caught by the test's time limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/xoqclone/xoqclone_context.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::xoqclone {
namespace {

using testsupport::BuildTree;
using testsupport::DiffTrees;
using testsupport::kShape;
using testsupport::TempDir;

class ThreadCap : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessSetup();
    saved_ = GetMaxThreads();
  }
  void TearDown() override { SetMaxThreads(saved_); }
  int saved_ = 0;
};

std::string ManyFiles(int dirs, int per_dir) {
  std::string d;
  for (int i = 0; i < dirs; ++i) {
    for (int f = 0; f < per_dir; ++f) {
      // Some files of several chunks, so chunk tasks run beside file tasks.
      d += "d" + std::to_string(i) + "/f" + std::to_string(f) +
           (f % 50 == 0 ? "[size=300000] " : "=" + std::to_string(f) + " ");
    }
  }
  return d;
}

// The program as main runs it; with on_tasks its entries are prepared on
// the entry group, as for an NFS destination.
int RunCopier(const std::vector<std::string>& args, bool on_tasks) {
  testsupport::OutputCapture capture;
  return DriveProgram(
      XoqcloneProgramInfo(),
      [on_tasks]() -> Result<std::unique_ptr<Program>> {
        Result<std::unique_ptr<Program>> p = xoqcloneContext::New();
        if (p.ok() && on_tasks) static_cast<xoqcloneContext&>(*p.value).SetEntriesOnTasksForTest();
        return p;
      },
      args);
}

TEST_F(ThreadCap, RecursiveCopyOf2000FilesFinishesWithEightThreadsAndAQueueOfOne) {
  TempDir t;
  ASSERT_EQ(ErrorText(BuildTree(t.Sub("src"), ManyFiles(20, 100))), "");
  SetMaxThreads(8);
  for (bool on_tasks : {false, true}) {
    const std::string dst = t.Sub(on_tasks ? "dst-tasks" : "dst");
    EXPECT_EQ(RunCopier({"-r", "-b", "65536", "--xoq-experimental-req-queue-size=1", t.Sub("src"), dst}, on_tasks), 0);
    EXPECT_EQ(DiffTrees(t.Sub("src"), dst, kShape), "") << on_tasks;
  }
}

TEST_F(ThreadCap, OneThreadEverywhere) {
  // The pool and the data copier's limits at one (and the entry group, which
  // takes the pool's cap): every wait is for work that already holds its
  // thread.
  TempDir t;
  ASSERT_EQ(ErrorText(BuildTree(t.Sub("src"), ManyFiles(4, 50))), "");
  SetMaxThreads(1);
  for (bool on_tasks : {false, true}) {
    const std::string dst = t.Sub(on_tasks ? "dst-tasks" : "dst");
    EXPECT_EQ(RunCopier({"-r", "-b", "65536", "--xoq-experimental-req-queue-size=1",
                   "--xoq-experimental-n-concurrent-files=1", "--concurrent-chunks=1",
                   "--xoq-experimental-n-concurrent-copies=1", "--xoq-experimental-n-concurrent-dirs=1",
                   "--xoq-experimental-n-concurrent-batches=1", t.Sub("src"), dst},
                  on_tasks),
              0);
    EXPECT_EQ(DiffTrees(t.Sub("src"), dst, kShape), "") << on_tasks;
  }
}

}  // namespace
}  // namespace xoq::xoqclone

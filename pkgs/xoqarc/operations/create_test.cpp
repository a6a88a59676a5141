// The create operation in this process, with the pool held to a few
// threads and the writer's queues, buffers and chunk budget at their
// smallest: walker tasks wait in the full queue of the writer, whose reads
// and chunk writes must still find threads (they run on groups of the
// writer's own). Over the OS backend and over the suite's NFS client (the
// NFS defaults allow far more batch tasks than the pool has threads). A
// hang is caught by the test's time limit.
#include "pkgs/xoqarc/operations/create.h"

#include <gtest/gtest.h>

#include <string>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "testsupport/e2e/nfs_twin.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::xoqarc {
namespace {

using testsupport::Backend;
using testsupport::BuildTree;
using testsupport::NfsTwin;

std::string ManyFiles(int dirs, int per_dir) {
  std::string d;
  for (int i = 0; i < dirs; ++i) {
    for (int f = 0; f < per_dir; ++f) {
      const std::string name = "d" + std::to_string(i) + "/f" + std::to_string(f);
      // Some of several chunks (read in pieces), some hard links.
      if (f % 40 == 1) {
        d += name + "[size=70000] ";
      } else if (f % 40 == 2 && i > 0) {
        d += name + "=>d0/f3 ";
      } else {
        d += name + "=" + std::to_string(f) + " ";
      }
    }
  }
  return d;
}

class CreateThreadCap : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ProcessSetup();
    XOQ_OPEN_NFS_TWIN(twin_, GetParam());
    saved_ = GetMaxThreads();
  }
  void TearDown() override { SetMaxThreads(saved_); }
  NfsTwin twin_;
  int saved_ = 0;
};

TEST_P(CreateThreadCap, ACreateFinishesWithThreePoolThreadsAndTheSmallestQueues) {
  const std::string root = twin_.dir() + "/t";
  ASSERT_EQ(ErrorText(BuildTree(root, ManyFiles(12, 80))), "");
  CommandContextOptions options;
  if (GetParam() == Backend::kNfs) options.mount_table_path = twin_.mount_table();
  auto ctx = NewCommandContext(options);
  ctx->Watcher().StartWatchingMounts();
  auto base = std::make_shared<XoqarcBase>(ctx);
  const std::string archive = twin_.scratch().Sub("a.tar");
  base->ArchivePath = archive;
  base->ChunkSize = 1024;
  base->ConcurrentChunks = 2;
  base->DataBatchConcurrency = 2;
  base->WriteFileConcurrency = 1;
  ASSERT_EQ(ErrorText(base->Prepare()), "");
  SetMaxThreads(3);
  Error err;
  {
    testsupport::OutputCapture capture;
    Create create(base, {root}, "", nullptr);
    err = create.Execute();
    capture.Stop();
    // Nothing but the removed-prefix notices (printed once per process).
    for (const std::string& line : testsupport::Lines(capture.Err())) {
      EXPECT_EQ(line.rfind("xoqarc: Removing leading `/' from ", 0), 0u) << line;
    }
  }
  SetMaxThreads(saved_);
  EXPECT_EQ(ErrorText(err), "");
  EXPECT_EQ(ctx->GetReturnValue(), 0);
  Result<FileSystemPtr> fs = base->Loader().GetFilesystem();
  ASSERT_EQ(ErrorText(fs.err), "");
  EXPECT_EQ(fs.value->GetType(), GetParam() == Backend::kNfs ? kNFS : kLocalFS);

  testsupport::TempDir out;
  testsupport::RunResult x = testsupport::RunProgram("tar", {"-xf", archive, "-C", out.path()});
  ASSERT_EQ(x.status, 0) << x;
  EXPECT_EQ(testsupport::DiffTrees(root, out.path() + root, testsupport::kShape | testsupport::kHardLink), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, CreateThreadCap, testsupport::BothBackends(), testsupport::BackendName);

}  // namespace
}  // namespace xoq::xoqarc

/*
 * Checks the counting of held paths against a real CommandContext, with a watcher that merely
 * records the calls it gets. The mount table is a temporary file, so no NFS server is needed. The
 * tests take and give back holds, then compare the context's loaded paths, the recorded watch
 * events and the number of counted paths.
 */
#include "cmd/xoqerase/path_holds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqerase {
namespace {

// Records the watches instead of running the watcher.
class RecordingWatcher : public MountWatcher {
 public:
  void AddWatch(const std::string& path, MountInfoPtr) override { Record("add " + path); }
  void RemoveWatch(const std::string& path) override { Record("remove " + path); }
  void StartWatchingMounts() override {}
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  void Record(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  std::mutex mu_;
  std::vector<std::string> events_;
};

class PathHoldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The one NFS line makes paths below /mnt/nfs resolve to an NFS mount; it has to exist before
    // the parser is given the file.
    std::ofstream(tmp_.Sub("mounts")) << "srv:/e /mnt/nfs nfs rw,vers=3 0 0\n";
    watcher_ = std::make_shared<RecordingWatcher>();
    ctx_ = std::make_shared<CommandContext>(std::make_shared<CommonCommandFlags>(),
                                            NewMountInfoParser(tmp_.Sub("mounts")), watcher_);
  }
  // Any outcome other than kErrPathNotLoaded counts as loaded, other errors included.
  bool Loaded(const std::string& path) { return !Is(ctx_->GetNfsPathInfo(path).err, kErrPathNotLoaded); }

  testsupport::TempDir tmp_;
  std::shared_ptr<RecordingWatcher> watcher_;
  std::shared_ptr<CommandContext> ctx_;
};

TEST_F(PathHoldsTest, APathLeavesTheContextAndItsWatchesEndWhenTheLastCountIsGivenBack) {
  // Declared before the holds, so it is destroyed after them and their destructors can still give
  // counts back.
  PathHolds holds(*ctx_);
  PathHold first, second;
  // Two operands of one directory, written with and without a trailing "/".
  holds.Take(first, "/mnt/nfs/d/");
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/d/"), nullptr);
  holds.AddWatch("/mnt/nfs/d/", "/mnt/nfs/d/");
  holds.Take(second, "/mnt/nfs/d");
  // Watched paths are compared as written, so this one is kept beside "/mnt/nfs/d/" although both
  // belong to one key.
  holds.AddWatch("/mnt/nfs/d", "/mnt/nfs/d");
  holds.AddWatch("/mnt/nfs/d", "/mnt/nfs/d");  // noted once
  // The second operand, a link written with a trailing "/", also holds the link.
  holds.Take(second, "/mnt/nfs/link");
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/link"), nullptr);
  EXPECT_EQ(holds.Size(), 2u);

  // The count of /mnt/nfs/d falls from 2 to 1, so the path stays loaded and both watches stay.
  first.Reset();
  EXPECT_TRUE(Loaded("/mnt/nfs/d"));
  EXPECT_TRUE(watcher_->Events().empty());

  PathHold moved = std::move(second);  // moving hands the counts over
  second.Reset();
  EXPECT_TRUE(Loaded("/mnt/nfs/d"));

  moved.Reset();
  EXPECT_FALSE(Loaded("/mnt/nfs/d"));
  EXPECT_FALSE(Loaded("/mnt/nfs/link"));
  // Watches end in the order they were noted, and the link had none.
  EXPECT_EQ(watcher_->Events(), (std::vector<std::string>{"remove /mnt/nfs/d/", "remove /mnt/nfs/d"}));
  EXPECT_EQ(holds.Size(), 0u);
  EXPECT_EQ(ctx_->LoadedPathCount(), 0u);

  // Held again after it left: loaded afresh, as for the first time.
  {
    PathHold again;
    holds.Take(again, "/mnt/nfs/d");
    // Take counts a path but does not load it.
    EXPECT_FALSE(Loaded("/mnt/nfs/d"));
    ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/d"), nullptr);
    ASSERT_NE(ctx_->GetNfsPathInfo("/mnt/nfs/d").value, nullptr);
  }
  EXPECT_EQ(ctx_->LoadedPathCount(), 0u);
  EXPECT_EQ(watcher_->Events().size(), 2u);  // no watch was noted this time
}

TEST_F(PathHoldsTest, AWatchOfAPathNobodyHoldsIsNotNoted) {
  PathHolds holds(*ctx_);
  holds.AddWatch("/mnt/nfs/x", "/mnt/nfs/x");
  EXPECT_EQ(holds.Size(), 0u);
  PathHold h;
  // This Take creates a fresh entry with no watches, so the reset has none to remove.
  holds.Take(h, "/mnt/nfs/x");
  h.Reset();
  EXPECT_TRUE(watcher_->Events().empty());
}

}  // namespace
}  // namespace xoq::xoqerase

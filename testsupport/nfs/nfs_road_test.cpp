// The road of an NFS path through the backend factory and the walker,
// against the real server (scripts/nfs-test-server.sh): only through the
// NFSLOG proxy does the factory keep the NFS client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/fsfactory/fs_service.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"
#include "pkgs/xoqcore/frame/performance_settings.h"
#include "pkgs/xoqcore/walk/walker.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/nfs/nfs_fixture.h"

namespace xoq {
namespace {

using testsupport::MakeExportTempDir;
using testsupport::MakeNfsMount;

struct Settings : PerformanceSettingsProvider {
  int64_t GetBatchSize() const override { return 50; }
  int64_t GetMaxConcurrentBatches() const override { return 8; }
  int64_t GetMaxConcurrentDirs() const override { return 8; }
};

class NfsRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = testsupport::GetNfsEnv();
    if (!env) GTEST_SKIP() << "XOQ_NFS_SERVER not set";
    env_ = *env;
    log_ = tmp_.Sub("debug.log");
    ASSERT_EQ(debuglog::OpenFile(log_), nullptr);
    export_tmp_.emplace(MakeExportTempDir(env_.export_dir, "road_test"));
    sub_ = testsupport::ExportSubdir(*export_tmp_);
    local_ = env_.export_dir + "/" + sub_;
  }
  void TearDown() override { debuglog::Discard(); }
  // The context silences the debug log; it is opened again after.
  std::shared_ptr<fsServiceImpl> Factory() {
    auto ctx = NewCommandContext();
    EXPECT_EQ(debuglog::OpenFile(log_), nullptr);
    return NewFsService(kToolIdXoqsize, ctx);
  }

  testsupport::NfsEnv env_;
  testsupport::TempDir tmp_;
  std::optional<testsupport::TempDir> export_tmp_;
  std::string log_;
  std::string sub_;
  std::string local_;
};

TEST_F(NfsRoadTest, FactoryKeepsTheClientOnlyWhenNfsLogIsAnswered) {
  if (env_.proxy_server.empty()) GTEST_SKIP() << "no NFSLOG proxy";
  {
    auto svc = Factory();
    auto fs = svc->GetFileSystemByMountInfo(MakeNfsMount(env_.proxy_server, env_.export_dir));
    XOQ_ASSERT_OK(fs);
    EXPECT_EQ(fs.value->GetType(), kNFS);
    EXPECT_NE(testsupport::ReadWholeFile(log_).find("Created file system of type NFS"), std::string::npos);
    // The first NFS file system carries the program's id, later ones 32767.
    EXPECT_EQ(svc->CurrentToolId(), kToolIdLaterFileSystems);
    std::string nfslog = testsupport::ReadWholeFile(env_.proxy_log);
    EXPECT_NE(nfslog.find(fmt::format("version=2.1.1 toolid={} nfsvers=3", kToolIdXoqsize)),
              std::string::npos)
        << nfslog;
    auto second = svc->GetFileSystemByMountInfo(MakeNfsMount(env_.proxy_server, env_.export_dir));
    ASSERT_EQ(second.err, nullptr);
    EXPECT_NE(testsupport::ReadWholeFile(env_.proxy_log).find("toolid=32767 nfsvers=3"), std::string::npos);
  }
  {
    // Straight to ganesha, which refuses NFSLOG and reports 2^63-1 as its
    // maximum file size: the path goes to the OS backend.
    ASSERT_EQ(truncate(log_.c_str(), 0), 0);
    auto svc = Factory();
    auto fs = svc->GetFileSystemByMountInfo(MakeNfsMount(env_.server, env_.export_dir));
    XOQ_ASSERT_OK(fs);
    EXPECT_EQ(fs.value->GetType(), kLocalFS);
    std::string log = testsupport::ReadWholeFile(log_);
    EXPECT_EQ(log.find("Created file system of type NFS"), std::string::npos) << log;
    EXPECT_NE(log.find("Error in NFSLOG RPC: "), std::string::npos) << log;
  }
}

// The walker over the NFS client visits the entries it visits over the OS
// backend, with the same kinds and sizes.
TEST_F(NfsRoadTest, WalkerOverNfsSeesWhatTheOsBackendSees) {
  if (env_.proxy_server.empty()) GTEST_SKIP() << "no NFSLOG proxy";
  for (int d = 0; d < 12; ++d) {
    std::string dir = local_ + "/d" + std::to_string(d);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/inner").c_str(), 0700), 0);
    for (int f = 0; f < 120; ++f) {
      std::ofstream(dir + "/f" + std::to_string(f)) << std::string(f, 'x');
    }
    std::ofstream(dir + "/inner/deep") << "deep";
    symlink("f1", (dir + "/link").c_str());
  }
  auto walk = [](const FilePtr& root, const std::string& prefix) {
    std::mutex mu;
    std::set<std::string> seen;
    Settings settings;
    auto builder = NewWalkerBuilder(
        settings, [](const FilePtr&) { return true; },
        [&](const FileBatch& batch) {
          for (const auto& f : batch) {
            auto a = f->Attributes();
            std::string rel = f->Path().substr(prefix.size());
            std::string line = rel + " " + String(f->Type()) + " " +
                               (a.ok() ? std::to_string(a.value->Size()) : "?");
            if (f->Type() == XOQType::kDirectory) line = rel + " directory";
            std::lock_guard<std::mutex> lock(mu);
            seen.insert(line);
          }
        },
        [](const FilePtr&) {}, kWalkerStrategyQueue);
    EXPECT_EQ(builder->Walk(root), nullptr);
    return seen;
  };
  auto svc = Factory();
  auto nfs = svc->GetFileSystemByMountInfo(MakeNfsMount(env_.proxy_server, env_.export_dir));
  ASSERT_EQ(nfs.err, nullptr);
  ASSERT_EQ(nfs.value->GetType(), kNFS);
  auto nfs_root = nfs.value->GetFile("/" + sub_);
  ASSERT_EQ(nfs_root.err, nullptr);
  auto local = local::NewLocalFileSystem();
  ASSERT_EQ(local.err, nullptr);
  auto local_root = local.value->GetFile(local_);
  ASSERT_EQ(local_root.err, nullptr);
  auto over_nfs = walk(nfs_root.value, "/" + sub_);
  auto over_os = walk(local_root.value, local_);
  EXPECT_EQ(over_nfs.size(), 12u * (1 + 120 + 3));  // d, its files, inner, deep, link
  EXPECT_EQ(over_nfs, over_os);
}

// Calls block pooled tasks on replies that the connections' own threads
// deliver, so a walk finishes even with a pool of four threads.
TEST_F(NfsRoadTest, WalkFinishesWithFourPooledThreads) {
  for (int d = 0; d < 300; ++d) {
    ASSERT_EQ(mkdir((local_ + "/d" + std::to_string(d)).c_str(), 0755), 0);
    std::ofstream(local_ + "/d" + std::to_string(d) + "/f") << "x";
  }
  auto fs = nfs::NewNFSServer(MakeNfsMount(env_.server, env_.export_dir), 2, 16, 5, 1, true);
  ASSERT_NE(fs.value, nullptr);
  auto root = fs.value->GetFile("/" + sub_);
  ASSERT_EQ(root.err, nullptr);
  int old_cap = GetMaxThreads();
  SetMaxThreads(4);
  std::atomic<int> entries{0};
  Settings settings;
  auto builder = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; },
      [&](const FileBatch& batch) {
        for (const auto& f : batch) {
          if (f->Attributes().ok()) ++entries;
        }
      },
      [](const FilePtr&) {}, kWalkerStrategyQueue);
  EXPECT_EQ(builder->Walk(root.value), nullptr);
  SetMaxThreads(old_cap);
  EXPECT_EQ(entries.load(), 600);
}

}  // namespace
}  // namespace xoq

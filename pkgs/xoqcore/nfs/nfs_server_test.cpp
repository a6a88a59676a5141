// Mount set-up against the real server (scripts/nfs-test-server.sh).
#include "pkgs/xoqcore/nfs/nfs_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/nfs/nfs_fixture.h"

namespace xoq::nfs {
namespace {

using testsupport::MakeNfsMount;

// A file that cannot be opened yields an empty string, so a missing log shows up as a failed
// search in the test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sends the debug log to a fresh file for each test, so searches see only that test's lines.
// TearDown drops the log while tmp_ still exists, since members are destroyed after it.
class NfsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = tmp_.Sub("debug.log");
    ASSERT_EQ(debuglog::OpenFile(log_), nullptr);
  }
  void TearDown() override { debuglog::Discard(); }
  testsupport::TempDir tmp_;
  std::string log_;
};

TEST_F(NfsServerTest, GaneshaRefusesNfsLogSoTheFileSystemComesWithKqkError) {
  XOQ_REQUIRE_NFS(env);
  // The numbers are 8 connections, 64 RPCs, tool id 5 and a retry time-out of 1 second.
  auto fs = NewNFSServer(MakeNfsMount(env.server, env.export_dir), 8, 64, 5, 1, true);
  // Asserted, not just expected, because the lines below dereference the value even though an
  // error is set.
  ASSERT_NE(fs.value, nullptr);
  EXPECT_EQ(fs.err, kErrKQKRPC);
  EXPECT_EQ(fs.value->GetType(), kNFS);
  FileSystemLimits l = fs.value->GetFileSystemLimits();
  EXPECT_EQ(l.MaxFileSize, (uint64_t{1} << 63) - 1);
  // 64u << 20 is 67108864 bytes, or 64 MiB.
  EXPECT_EQ(l.MaxReadChunkSize, 64u << 20);
  EXPECT_EQ(l.MaxWriteChunkSize, 64u << 20);
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("Using READDIRPLUS"), std::string::npos) << log;
  EXPECT_NE(log.find("Error in NFSLOG RPC: RPC request fail"), std::string::npos) << log;
  // Still a working file system.
  auto root = fs.value->GetFile("/");
  ASSERT_EQ(root.err, nullptr);
  EXPECT_EQ(root.value->Path(), "");
  EXPECT_EQ(root.value->Type(), XOQType::kDirectory);
}

TEST_F(NfsServerTest, ReaddirChoiceIsLogged) {
  XOQ_REQUIRE_NFS(env);
  auto fs = NewNFSServer(MakeNfsMount(env.server, env.export_dir), 1, 4, 5, 1, false);
  ASSERT_NE(fs.value, nullptr);
  // The newline matters: without it the search would also match "Using READDIRPLUS".
  EXPECT_NE(ReadFile(log_).find("Using READDIR\n"), std::string::npos);
}

TEST_F(NfsServerTest, SmallExportReportsItsTransferSizes) {
  XOQ_REQUIRE_NFS(env);
  if (env.small_export.empty()) GTEST_SKIP() << "no small export";
  auto fs = NewNFSServer(MakeNfsMount(env.server, env.small_export), 2, 16, 5, 1, true);
  ASSERT_NE(fs.value, nullptr);
  EXPECT_EQ(fs.value->GetFileSystemLimits().MaxReadChunkSize, env.small_rwmax);
  EXPECT_EQ(fs.value->GetFileSystemLimits().MaxWriteChunkSize, env.small_rwmax);
}

TEST_F(NfsServerTest, UnknownExportIsRefusedAsPermissionDenied) {
  XOQ_REQUIRE_NFS(env);
  // Ganesha answers MNT of a path it does not export with status 13.
  auto fs = NewNFSServer(MakeNfsMount(env.server, "/no/such/export"), 2, 16, 5, 1, true);
  EXPECT_EQ(fs.value, nullptr);
  EXPECT_TRUE(Is(fs.err, kErrPermissionDenied));
  // Checks the whole text, so both the wrapped cause and the added hint must stay as they are.
  EXPECT_EQ(ErrorText(fs.err), "Permission denied. Do you have NFSv3 enabled?");
}

TEST_F(NfsServerTest, ThroughTheProxyNfsLogIsAnsweredWithTheSuitesArguments) {
  XOQ_REQUIRE_NFS(env);
  if (env.proxy_server.empty()) GTEST_SKIP() << "no NFSLOG proxy";
  // A tool id of this process alone, so parallel tests' lines do not count.
  uint16_t tool_id = static_cast<uint16_t>(1000 + getpid() % 30000);
  // The tool id lies between 1000 and 30999, which fits 16 bits; process 41234 gets 1000 + 11234 =
  // 12234.
  auto fs = NewNFSServer(MakeNfsMount(env.proxy_server, env.export_dir), 8, 64, tool_id, 1, true);
  // Here NFSLOG succeeds, so unlike the direct mount above no error may accompany the file system.
  XOQ_ASSERT_OK(fs);
  ASSERT_NE(fs.value, nullptr);
  // The uid and gid are those of this process, which shows that the NFSLOG call carried the
  // current user's credential.
  std::string want = fmt::format("version=2.1.1 toolid={} nfsvers=3 uid={} gid={}", tool_id,
                                 getuid(), getgid());
  // NewNFSServer waits for the NFSLOG reply before returning, so the log is read only after the
  // call was answered.
  std::string log = ReadFile(env.proxy_log);
  EXPECT_NE(log.find("local=" + env.proxy_server + " " + want), std::string::npos) << log;
  // And the file system works through the proxy.
  auto root = fs.value->GetFile("/");
  ASSERT_EQ(root.err, nullptr);
  auto it = root.value->ReadDirectory();
  ASSERT_EQ(it.err, nullptr);
}

}  // namespace
}  // namespace xoq::nfs

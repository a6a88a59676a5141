/*
 * Tests the backend factory over a temporary mount table and scripted constructors, so the choice
 * of backend can be checked without a server. The export name in a record decides how the fake NFS
 * constructor answers, and labels on the fakes show which backend a request ended with. The tests
 * cover the choice by mode and record, the arguments passed on, reuse of built file systems, retry
 * after failure, path resolution and concurrent first requests. The last test leaves the real
 * constructors in place.
 */
#include "pkgs/xoqcore/fsfactory/fs_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fsfactory/fake_backends_test_util.h"
#include "pkgs/xoqcore/fsfactory/path_resolving_fs.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq {
namespace {

using testsupport::FakeFs;
using testsupport::ScriptedBackends;
using testsupport::TempTable;

// The exports select the scripted answers, while the vers option selects the branch: 4.1 leads to
// the OS backend and plain 4 is refused as unsupported.
constexpr char kTable[] =
    "srv:/ok /mnt/ok nfs rw,vers=3 0 0\n"
    "srv:/ok2 /mnt/ok2 nfs rw,vers=3 0 0\n"
    "srv:/kqk46 /mnt/kqk46 nfs rw,vers=3 0 0\n"
    "srv:/kqk /mnt/kqk nfs rw,vers=3 0 0\n"
    "srv:/other /mnt/other nfs rw,vers=3 0 0\n"
    "srv:/fail /mnt/fail nfs rw,vers=3 0 0\n"
    "srv:/v41 /mnt/v41 nfs4 rw,vers=4.1 0 0\n"
    "srv:/v40 /mnt/v40 nfs4 rw,vers=4 0 0\n";

class FsServiceTest : public ::testing::Test {
 protected:
  FsServiceTest() : table_(kTable) {}
  void SetUp() override { ctx_ = NewCommandContext({table_.path()}); }
  // Also runs after a failed assertion, so a test that opened a log file does not leave it in use
  // for the next one.
  void TearDown() override { debuglog::Discard(); }

  // Null stands for local paths. For the rest the parser's own pointer is returned, which matters
  // because the factory tells records apart by address, not by content.
  MountInfoPtr Record(const std::string& name) {
    if (name == "local") return nullptr;
    Result<MountInfoPtr> r = ctx_->MountParser().GetMountPtr("/mnt/" + name);
    EXPECT_NE(r.value, nullptr) << name;
    return r.value;
  }
  // "local", "nfs:<export>" or the error text.
  static std::string Describe(const Result<FileSystemPtr>& r) {
    if (r.err) return ErrorText(r.err);
    if (auto* dec = dynamic_cast<PathResolvingFsDecorator*>(r.value.get())) {
      EXPECT_EQ(dec->GetType(), kNFS);
      // The cast relies on the scripted NFS constructor being installed, since that one builds
      // only FakeFs objects.
      return static_cast<FakeFs*>(dec->RemoteFs().get())->label();
    }
    auto* fake = dynamic_cast<FakeFs*>(r.value.get());
    if (fake == nullptr) return "?";
    return fake->label();
  }

  // Declared first, so the constructors are replaced before the other members exist and restored
  // after those are destroyed.
  ScriptedBackends backends_;
  TempTable table_;
  std::shared_ptr<CommandContext> ctx_;
};

TEST_F(FsServiceTest, DecisionTableByModeAndRecord) {
  const std::string not_allowed = "error creating filesystem: this filesystem type is not allowed: local filesystem";
  const std::string unsupported = "error creating filesystem: unsupported NFS version - unknown NFS type ";
  struct Case {
    std::string record;
    std::string automatic, os, kivo;
  };
  const Case cases[] = {
      {"local", "local", "local", not_allowed},
      {"ok", "nfs:/ok", "local", "nfs:/ok"},          // NFSLOG answered
      {"kqk46", "nfs:/kqk46", "local", "nfs:/kqk46"},  // unanswered, but 2^46
      {"kqk", "local", "local", not_allowed},          // unanswered, another size: dropped
      {"other", "nfs:/other", "local", "nfs:/other"},  // some other error: kept
      {"fail", "local", "local", not_allowed},         // not built: no message
      {"v41", "local", "local", not_allowed},
      {"v40", unsupported, unsupported, unsupported},
  };
  for (const Case& c : cases) {
    for (const auto& [mode, want] : {std::pair<std::string, std::string>{"auto", c.automatic},
                                     {"os", c.os},
                                     {"kivo-nfsv3", c.kivo}}) {
      SCOPED_TRACE(c.record + " in mode " + mode);
      // A new context and factory for each cell: a factory kept from the previous mode would
      // return what it had already built.
      ctx_ = NewCommandContext({table_.path()});
      ctx_->SetBackendModeName(mode);
      auto factory = NewFsService(kToolIdXoqlist, ctx_);
      Result<FileSystemPtr> r = factory->GetFileSystemByMountInfo(Record(c.record));
      EXPECT_EQ(Describe(r), want);
      if (want == not_allowed) {
        // The constant must still be found beneath two layers of added text, "local filesystem"
        // and "error creating filesystem".
        EXPECT_TRUE(Is(r.err, kErrFsTypeNotAllowed));
      }
    }
  }
  // The NFS client is asked only for version 3 records outside mode "os".
  EXPECT_EQ(backends_.NfsBuilds(), 2 * 5);
}

TEST_F(FsServiceTest, ToolIdAndSettingsPassedToTheNfsConstructor) {
  ctx_->SetMaxRpcs(77);
  ctx_->SetConnectionsPerFs(3);
  ctx_->SetRpcRetryTimeout(9);
  auto factory = NewFsService(kToolIdXoqlist, ctx_);
  EXPECT_EQ(Describe(factory->GetFileSystemByMountInfo(Record("kqk"))), "local");  // dropped: id unchanged
  EXPECT_EQ(factory->CurrentToolId(), kToolIdXoqlist);
  EXPECT_EQ(Describe(factory->GetFileSystemByMountInfo(Record("ok"))), "nfs:/ok");
  EXPECT_EQ(factory->CurrentToolId(), kToolIdLaterFileSystems);
  factory->SetFetchAttributesAndHandlers(false);
  EXPECT_EQ(Describe(factory->GetFileSystemByMountInfo(Record("ok2"))), "nfs:/ok2");
  EXPECT_EQ(Describe(factory->GetFileSystemByMountInfo(Record("fail"))), "local");

  std::vector<testsupport::NfsCall> calls = backends_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  // "/kqk" is built with 6 and dropped, so "/ok" gets 6 as well. Keeping "/ok" moves the id to
  // 32767, which "/ok2" and "/fail" then receive.
  const std::pair<std::string, uint16_t> want[] = {
      {"/kqk", 6}, {"/ok", 6}, {"/ok2", 32767}, {"/fail", 32767}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].exp, want[i].first);
    EXPECT_EQ(calls[i].tool_id, want[i].second) << calls[i].exp;
    EXPECT_EQ(calls[i].connections, 3);
    EXPECT_EQ(calls[i].max_rpcs, 77);
    EXPECT_EQ(calls[i].timeout, 9);
    // The setting was switched off between the second and third builds, so only calls 0 and 1
    // carry true.
    EXPECT_EQ(calls[i].readdirplus, i < 2);
  }
  // Another factory starts again with its own id.
  auto second = NewFsService(kToolIdXoqarc, ctx_);
  // What the first factory built is not shared, so the constructor runs again for "ok" and records
  // a call with the new id.
  ASSERT_EQ(second->GetFileSystemByMountInfo(Record("ok")).err, nullptr);
  EXPECT_EQ(backends_.Calls().back().tool_id, kToolIdXoqarc);
}

TEST_F(FsServiceTest, FileSystemsAreBuiltOncePerRecord) {
  testsupport::TempDir tmp;
  const std::string log_path = tmp.Sub("log");
  ASSERT_EQ(debuglog::OpenFile(log_path), nullptr);

  auto factory = NewFsService(kToolIdXoqsize, ctx_);
  Result<FileSystemPtr> local1 = factory->GetFileSystemByMountInfo(nullptr);
  Result<FileSystemPtr> local2 = factory->GetFileSystemByMountInfo(nullptr);
  EXPECT_EQ(local1.value.get(), local2.value.get());
  EXPECT_EQ(backends_.LocalBuilds(), 1);  // two local operands, one OS backend

  Result<FileSystemPtr> v41 = factory->GetFileSystemByMountInfo(Record("v41"));
  EXPECT_NE(v41.value.get(), local1.value.get());  // one more for each record it serves
  EXPECT_EQ(backends_.LocalBuilds(), 2);

  Result<FileSystemPtr> ok1 = factory->GetFileSystemByMountInfo(Record("ok"));
  Result<FileSystemPtr> ok2 = factory->GetFileSystemByMountInfo(Record("ok"));
  EXPECT_EQ(ok1.value.get(), ok2.value.get());
  // A dropped client's record keeps the OS backend it got.
  factory->GetFileSystemByMountInfo(Record("kqk"));
  factory->GetFileSystemByMountInfo(Record("kqk"));
  // One build for "ok" and one for "kqk"; the repeated requests add none.
  EXPECT_EQ(backends_.NfsBuilds(), 2);
  // The local paths, "v41" and the fallback for "kqk" account for one OS backend each.
  EXPECT_EQ(backends_.LocalBuilds(), 3);

  debuglog::Discard();
  std::string log = testsupport::ReadWholeFile(log_path);
  // The leading space and the newline fix the end of the log line and leave open whatever the
  // logger writes before it.
  EXPECT_NE(log.find(" Created file system of type local FS\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Created file system of type NFS\n"), std::string::npos) << log;
}

TEST_F(FsServiceTest, FailedBuildsAreNotKept) {
  auto factory = NewFsService(kToolIdXoqlist, ctx_);
  // Only the next local build fails. The same factory is then asked again, and the total of 2
  // shows that the second request really built instead of repeating the stored error.
  backends_.FailLocalBuilds(1);
  Result<FileSystemPtr> r = factory->GetFileSystemByMountInfo(nullptr);
  EXPECT_EQ(ErrorText(r.err),
            "error creating filesystem: The hard limit of open file descriptors is 1024. XOQ requires at least 4096 "
            "to work seamlessly with the os backend.");
  EXPECT_EQ(Describe(factory->GetFileSystemByMountInfo(nullptr)), "local");
  EXPECT_EQ(backends_.LocalBuilds(), 2);

  // The mode is read during a build, so the bad name affects this request only, and the same
  // record builds once the mode is valid again.
  ctx_->SetBackendModeName("bogus");
  EXPECT_EQ(ErrorText(factory->GetFileSystemByMountInfo(Record("ok")).err),
            "error creating filesystem: error getting backend mode: unsupported backend mode: 'bogus'");
  ctx_->SetBackendModeName("auto");
  EXPECT_EQ(Describe(factory->GetFileSystemByMountInfo(Record("ok"))), "nfs:/ok");
}

TEST_F(FsServiceTest, RootsThroughTheFactoryAndTheDecorator) {
  auto factory = NewFsService(kToolIdXoqlist, ctx_);
  // The context must load a path before it can give out its info or find the record behind it.
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/ok/a/b"), nullptr);
  NfsPathInfoPtr info = ctx_->GetNfsPathInfo("/mnt/ok/a/b").value;
  Result<FilePtr> root = factory->GetFile("/mnt/ok/a/b", info);
  XOQ_ASSERT_OK(root);
  EXPECT_EQ(root.value->Path(), "/a/b");  // the path inside the export

  Result<FileSystemPtr> fs = factory->GetFileSystemByNfsPathInfo(info);
  ASSERT_EQ(fs.err, nullptr);
  auto* dec = dynamic_cast<PathResolvingFsDecorator*>(fs.value.get());
  ASSERT_NE(dec, nullptr);
  // The mount point is cut off and the rest is kept as it stands: "/mnt/ok" leaves an empty path,
  // while "/mnt/ok/" leaves "/".
  for (const auto& [path, inside] : {std::pair<std::string, std::string>{"/mnt/ok", ""},
                                     {"/mnt/ok/", "/"},
                                     {"/mnt/ok/c/", "/c/"}}) {
    EXPECT_EQ(fs.value->GetFile(path).value->Path(), inside) << path;
  }
  // 1000 is the limit the scripted constructor gives to exports other than "/kqk46", so the
  // decorator reports the limits of the file system it wraps.
  EXPECT_EQ(fs.value->GetFileSystemLimits().MaxFileSize, 1000u);

  Result<FilePtr> local = factory->GetFile("/home/x", nullptr);
  ASSERT_EQ(local.err, nullptr);
  EXPECT_EQ(local.value->Path(), "/home/x");

  // Built by hand and not loaded, so the context does not know it. Both calls fail while looking
  // for the record, before a file system is asked for.
  auto foreign = std::make_shared<NfsPathInfo>("/a", "/mnt/ok");
  EXPECT_EQ(ErrorText(factory->GetFile("/mnt/ok/a", foreign).err),
            "error getting mount info by path info: trying to get a mount info for a not loaded path");
  EXPECT_EQ(ErrorText(factory->GetFileSystemByNfsPathInfo(foreign).err),
            "error getting mount info by path info: trying to get a mount info for a not loaded path");

  // The factory returns the OS backend undecorated, so the cast holds. It is also the object
  // GetFile will use for local paths, which is how the flag takes effect there.
  static_cast<FakeFs*>(factory->GetFileSystemByMountInfo(nullptr).value.get())->FailGetFile();
  EXPECT_EQ(ErrorText(factory->GetFile("/home/x", nullptr).err), "error getting root: no such root");

  // A path the decorator cannot resolve.
  ctx_->SetBackendModeName("kivo-nfsv3");
  // fs was built in mode "auto", but its decorator shares the context, so the new mode governs how
  // it resolves further paths.
  Result<FilePtr> bad = fs.value->GetFile("/home/y");
  EXPECT_EQ(ErrorText(bad.err),
            "error resolving path /home/y: error loading an NFS path info for path /home/y: selected backend does "
            "not support the specified path: /home/y");
  // A new factory is needed: the first one already holds a local file system and would return it
  // without looking at the mode.
  auto kivo_factory = NewFsService(kToolIdXoqlist, ctx_);
  EXPECT_EQ(ErrorText(kivo_factory->GetFile("/home/x", nullptr).err),
            "error getting filesystem: error creating filesystem: this filesystem type is not allowed: local "
            "filesystem");
}

// Sixteen threads ask for four records over twenty rounds, 1280 requests in all, and only four
// builds may result.
TEST_F(FsServiceTest, ConcurrentFirstRequestsBuildOnce) {
  auto factory = NewFsService(kToolIdXoqerase, ctx_);
  const std::vector<MountInfoPtr> records = {Record("ok"), Record("ok2"), Record("kqk46"), nullptr};
  // got[t][k]: what thread t was given for records[k] in its first round.
  std::vector<std::vector<FileSystem*>> got(16, std::vector<FileSystem*>(records.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < records.size(); ++i) {
          // Thread 0 goes through records 0, 1, 2, 3 and thread 1 through 1, 2, 3, 0, so first
          // requests collide both on one record and across different ones.
          std::size_t k = (i + t) % records.size();  // threads start on different records
          Result<FileSystemPtr> r = factory->GetFileSystemByMountInfo(records[k]);
          // Each thread writes only its own row, and the rows were sized beforehand, so no lock is
          // needed.
          if (round == 0) got[t][k] = r.value.get();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(backends_.NfsBuilds(), 3);
  EXPECT_EQ(backends_.LocalBuilds(), 1);
  int first_ids = 0;
  // The comparison adds 1 for a match. Which record comes first depends on timing, but just one
  // call may carry the factory's own id; the other two must carry 32767.
  for (const auto& c : backends_.Calls()) first_ids += c.tool_id == kToolIdXoqerase;
  EXPECT_EQ(first_ids, 1);
  for (int t = 0; t < 16; ++t) {
    for (std::size_t k = 0; k < records.size(); ++k) {
      // Compares the pointers from the first round with what the factory holds now, which would
      // differ if a later build had replaced an entry.
      EXPECT_EQ(got[t][k], factory->GetFileSystemByMountInfo(records[k]).value.get());
    }
  }
}

// No ScriptedBackends object exists here, so the registered constructors are the real ones.
TEST(FsServiceRealBackendsTest, RealConstructorsAreRegistered) {
  EXPECT_NE(GetNfsConstructor(), nullptr);
  EXPECT_NE(GetLocalConstructor(), nullptr);
  // A server nobody answers for: the client cannot be built, and the path
  // goes to the OS backend without a message.
  TempTable table("127.0.0.1:/xoq-no-such-export /mnt/nowhere nfs rw,vers=3 0 0\n");
  auto ctx = NewCommandContext({table.path()});
  ctx->SetRpcRetryTimeout(1);
  ctx->SetConnectionsPerFs(1);
  auto factory = NewFsService(kToolIdXoqlist, ctx);
  MountInfoPtr rec = ctx->MountParser().GetMountPtr("/mnt/nowhere").value;
  // A null record would mean local paths, and the checks below would then succeed without the NFS
  // client being tried.
  ASSERT_NE(rec, nullptr);
  Result<FileSystemPtr> fs = factory->GetFileSystemByMountInfo(rec);
  XOQ_ASSERT_OK(fs);
  EXPECT_EQ(fs.value->GetType(), kLocalFS);
  // The fallback is not an NFS file system, so the factory's first id is still unspent.
  EXPECT_EQ(factory->CurrentToolId(), kToolIdXoqlist);
}

}  // namespace
}  // namespace xoq

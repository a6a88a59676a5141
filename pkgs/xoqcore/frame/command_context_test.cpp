/*
 * Exercises CommandContext against a small mount table written to a temporary directory, so no
 * real NFS mount is needed. The fixture gives each test a fresh context over that table. The tests
 * load paths first and then ask for infos, records and printable forms, since those look-ups fail
 * for a path that was not loaded; ResolvePath is the exception and loads on demand. Tests that
 * need a different mode or a missing table either switch the fixture's context or create a second
 * one. The debug log is shared by the whole process, so the fixture silences it after each test.
 */
#include "pkgs/xoqcore/frame/command_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fakes/fake_file.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq {
namespace {

using testsupport::FakeFileAt;

// An entry that counts the questions for its kind.
class TypeCountingFile final : public testsupport::FakeFile {
 public:
  // The base takes just the last component: "/.snapshot" gives ".snapshot". Without a "/" rfind
  // returns npos, npos + 1 wraps to 0, and the whole string is the name. The full path and kind
  // are then set by hand.
  TypeCountingFile(const std::string& path, XOQType kind) : FakeFile(path.substr(path.rfind('/') + 1)) {
    this->path = path;
    type = kind;
  }
  XOQType Type() override {
    ++type_calls;
    return FakeFile::Type();
  }
  std::atomic<int> type_calls{0};
};

// One local root, one NFS v3 mount and one v4 mount. The expected log line in the first test
// prints the v3 options without addr, so editing the options here means editing that text too.
constexpr char kTable[] =
    "/dev/sda1 / ext4 rw 0 0\n"
    "fs1:/export /mnt/nfs nfs rw,vers=3,addr=127.0.0.1 0 0\n"
    "fs1:/other /mnt/v4 nfs4 rw,vers=4.1 0 0\n";

class CommandContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    table_ = dir_ + "/mounts";
    // The temporary stream is closed at the end of this statement, so the table is complete on
    // disk before a context can read it.
    std::ofstream(table_) << kTable;
    ctx_ = NewCommandContext({table_});
  }
  // Without this, the next test would go on logging into a file of a directory that is being
  // removed.
  void TearDown() override { debuglog::Discard(); }
  // Reads the file that a test must first open under the same name, "log" in dir_. A file that
  // cannot be opened gives an empty string, so the searches on it fail rather than crash.
  std::string ReadLog() {
    std::ifstream in(dir_ + "/log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Members are destroyed in reverse order, so the context is released before the directory
  // holding its table goes.
  testsupport::TempDir tmp_;
  std::string dir_, table_;
  std::shared_ptr<CommandContext> ctx_;
};

TEST_F(CommandContextTest, LoadsNfsAndLocalPathsOnce) {
  // Must follow SetUp: creating a context sends the log nowhere, which would undo an earlier
  // opening.
  ASSERT_EQ(debuglog::OpenFile(dir_ + "/log"), nullptr);
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/a/b"), nullptr);
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/a/b/"), nullptr);  // the same key
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs"), nullptr);
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/home/u/"), nullptr);
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/v4/x"), nullptr);

  Result<NfsPathInfoPtr> info = ctx_->GetNfsPathInfo("/mnt/nfs/a/b");
  ASSERT_EQ(info.err, nullptr);
  ASSERT_NE(info.value, nullptr);
  EXPECT_EQ(info.value->GetNfsPath(), "/a/b");
  EXPECT_EQ(info.value->GetPathToFs(), "/mnt/nfs");
  // Any number of trailing slashes leads to the same key, and the pointer comparison shows that
  // the second load did not replace the info.
  EXPECT_EQ(ctx_->GetNfsPathInfo("/mnt/nfs/a/b//").value.get(), info.value.get());
  // The mount point itself has "/" as its path in the info, whereas ResolvePath turns the same
  // input into "".
  EXPECT_EQ(ctx_->GetNfsPathInfo("/mnt/nfs").value->GetNfsPath(), "/");

  Result<MountInfoPtr> rec = ctx_->GetMountInfo(info.value);
  ASSERT_EQ(rec.err, nullptr);
  ASSERT_NE(rec.value, nullptr);
  EXPECT_EQ(rec.value->NfsServerExport, "/export");
  // One record object for every path on the mount (the factory keys by it).
  EXPECT_EQ(ctx_->GetMountInfo(ctx_->GetNfsPathInfo("/mnt/nfs").value).value.get(), rec.value.get());
  // The minor version is dropped: vers=4.1 is reported as kNFSv4.
  EXPECT_EQ(ctx_->GetMountInfo(ctx_->GetNfsPathInfo("/mnt/v4/x").value).value->NfsVersion, kNFSv4);

  Result<NfsPathInfoPtr> local = ctx_->GetNfsPathInfo("/home/u");
  EXPECT_EQ(local.err, nullptr);
  EXPECT_EQ(local.value, nullptr);
  Result<MountInfoPtr> none = ctx_->GetMountInfo(nullptr);
  EXPECT_EQ(none.err, nullptr);
  EXPECT_EQ(none.value, nullptr);
  EXPECT_EQ(ctx_->GetMountInfoOverride(), nullptr);

  std::string log = ReadLog();
  EXPECT_NE(log.find(" '/mnt/nfs/a/b' loaded as NFS path '/a/b' (NFS mounted on '/mnt/nfs'), mount info: "
                     "'fs1:/export on /mnt/nfs type nfs (rw,vers=3)'\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" Path /mnt/nfs/a/b/ is already loaded\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" '/home/u' loaded as a local filesystem path\n"), std::string::npos) << log;
}

TEST_F(CommandContextTest, FailuresOfThePathCaches) {
  Result<NfsPathInfoPtr> r = ctx_->GetNfsPathInfo("/never/loaded/");
  EXPECT_TRUE(Is(r.err, kErrPathNotLoaded));
  // The message names the key, so the trailing "/" of the argument is gone.
  EXPECT_EQ(ErrorText(r.err), "error processing path '/never/loaded': trying to get a path info for a not loaded path");

  // Records are found by the info's address, so an info with believable contents is still unknown
  // if the context did not create it.
  auto foreign = std::make_shared<NfsPathInfo>("/a", "/mnt/nfs");
  Result<MountInfoPtr> m = ctx_->GetMountInfo(foreign);
  EXPECT_EQ(ErrorText(m.err), "trying to get a mount info for a not loaded path");

  ctx_->SetBackendModeName("OS");
  // Mode names are case-sensitive: "OS" is refused although "os" is valid.
  EXPECT_EQ(ErrorText(ctx_->LoadNfsPathInfo("/x")), "unsupported backend mode: 'OS'");

  // A missing table does not stop the context from being created; the error appears at the first
  // load that needs the table.
  auto broken = NewCommandContext({dir_ + "/no-such-table"});
  EXPECT_EQ(ErrorText(broken->LoadNfsPathInfo("/x")), "open " + dir_ + "/no-such-table: no such file or directory");
  // Mode "os" never reads the table: every path is local.
  broken->SetBackendModeName("os");
  EXPECT_EQ(broken->LoadNfsPathInfo("/x"), nullptr);
  EXPECT_EQ(broken->GetNfsPathInfo("/x").value, nullptr);
}

TEST_F(CommandContextTest, ForgottenPathsLeaveBothCachesAndLoadAfresh) {
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/a/"), nullptr);
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/home/u"), nullptr);
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/b"), nullptr);
  ASSERT_EQ(ctx_->LoadedPathCount(), 3u);
  // Holding this pointer keeps the old info alive after it is forgotten. Its address therefore
  // cannot be reused for the new info, which the later comparison of the two addresses relies on.
  NfsPathInfoPtr old_info = ctx_->GetNfsPathInfo("/mnt/nfs/a").value;
  ASSERT_NE(old_info, nullptr);
  MountInfoPtr record = ctx_->GetMountInfo(old_info).value;

  // The key is the path less its trailing "/", whichever form is given.
  EXPECT_TRUE(ctx_->ForgetLoadedPath("/mnt/nfs/a"));
  EXPECT_TRUE(ctx_->ForgetLoadedPath("/home/u//"));
  // The first call already removed the entry, so forgetting is reported once per load.
  EXPECT_FALSE(ctx_->ForgetLoadedPath("/home/u"));
  EXPECT_FALSE(ctx_->ForgetLoadedPath("/never/loaded"));
  EXPECT_EQ(ctx_->LoadedPathCount(), 1u);
  EXPECT_TRUE(Is(ctx_->GetNfsPathInfo("/mnt/nfs/a/").err, kErrPathNotLoaded));
  EXPECT_TRUE(Is(ctx_->GetNfsPathInfo("/home/u").err, kErrPathNotLoaded));
  // The record went with the info; the other path on the mount keeps its own.
  EXPECT_EQ(ErrorText(ctx_->GetMountInfo(old_info).err), "trying to get a mount info for a not loaded path");
  EXPECT_EQ(ctx_->GetMountInfo(ctx_->GetNfsPathInfo("/mnt/nfs/b").value).value.get(), record.get());

  // Loaded again: a new info over the same record object (the factory's key).
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/a"), nullptr);
  NfsPathInfoPtr new_info = ctx_->GetNfsPathInfo("/mnt/nfs/a").value;
  ASSERT_NE(new_info, nullptr);
  EXPECT_NE(new_info.get(), old_info.get());
  EXPECT_EQ(new_info->GetNfsPath(), "/a");
  EXPECT_EQ(ctx_->GetMountInfo(new_info).value.get(), record.get());
}

TEST_F(CommandContextTest, BackendModes) {
  auto os = NewCommandContext({table_});
  os->SetBackendModeName("os");
  ASSERT_EQ(os->LoadNfsPathInfo("/mnt/nfs/a"), nullptr);
  EXPECT_EQ(os->GetNfsPathInfo("/mnt/nfs/a").value, nullptr);

  ctx_->SetBackendModeName("kivo-nfsv3");
  Error err = ctx_->LoadNfsPathInfo("/home/u/");
  EXPECT_TRUE(Is(err, kErrBackendNotSupportPath));
  // This error quotes the path as the caller gave it, slash included, unlike the not-loaded error,
  // which quotes the key.
  EXPECT_EQ(ErrorText(err), "selected backend does not support the specified path: /home/u/");
  // A refused path leaves no entry behind; a null entry would wrongly mark it as a loaded local
  // path.
  EXPECT_TRUE(Is(ctx_->GetNfsPathInfo("/home/u").err, kErrPathNotLoaded));
  EXPECT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/a"), nullptr);
  EXPECT_NE(ctx_->GetNfsPathInfo("/mnt/nfs/a").value, nullptr);

  // ResolvePath loads the path itself and wraps the failure in its own text, while Is still finds
  // the original error inside.
  Result<std::string> resolved = ctx_->ResolvePath("/home/u");
  EXPECT_TRUE(Is(resolved.err, kErrBackendNotSupportPath));
  EXPECT_EQ(ErrorText(resolved.err),
            "error loading an NFS path info for path /home/u: selected backend does not support the specified "
            "path: /home/u");
}

TEST_F(CommandContextTest, ResolvePath) {
  // The first two cases share one cache key, so the difference between "" and "/" must come from
  // the argument and not from the stored info. "/mnt/nfsx/y" checks that a mount matches whole
  // components only: /mnt/nfs is a textual prefix of it but not its mount.
  const std::pair<std::string, std::string> cases[] = {
      {"/mnt/nfs", ""},       {"/mnt/nfs/", "/"},           {"/mnt/nfs/a", "/a"},
      {"/mnt/nfs/a/", "/a/"}, {"/mnt/nfs/a/b/c", "/a/b/c"}, {"/home/u/", "/home/u/"},
      {"/home/u", "/home/u"}, {"/mnt/nfsx/y", "/mnt/nfsx/y"},
  };
  for (const auto& [path, want] : cases) {
    Result<std::string> r = ctx_->ResolvePath(path);
    ASSERT_EQ(r.err, nullptr) << path << ": " << ErrorText(r.err);
    EXPECT_EQ(r.value, want) << path;
  }
  // The order of loading does not matter: /mnt/nfs/ was loaded as /mnt/nfs.
  EXPECT_EQ(ctx_->ResolvePath("/mnt/nfs").value, "");
}

TEST_F(CommandContextTest, ExitCode) {
  EXPECT_EQ(ctx_->GetReturnValue(), 0);
  ctx_->SetReturnValue(2);
  // A smaller code replaces a larger one: the last call counts, not the most severe.
  ctx_->SetReturnValue(1);
  EXPECT_EQ(ctx_->GetReturnValue(), 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this] {
      // k % 2 + 1 alternates between 1 and 2 and avoids 0, which would end the process. Which of
      // the two remains depends on thread timing, so both are accepted below.
      for (int k = 0; k < 1000; ++k) ctx_->SetReturnValue(k % 2 + 1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ctx_->GetReturnValue() >= 1 && ctx_->GetReturnValue() <= 2, true);
  // The death happens in a child process, so this one survives. It comes after the joins because
  // forking while other threads run is unreliable.
  EXPECT_DEATH(ctx_->SetReturnValue(0), "The return value should never be set to zero");
}

TEST_F(CommandContextTest, SpecialDirectories) {
  ctx_->SetSpecialDirPaths({"/.snapshot"});
  auto snap_dir = FakeFileAt("/.snapshot", XOQType::kDirectory);
  auto snap_dir_slash = FakeFileAt("/.snapshot/", XOQType::kDirectory);
  auto snap_file = FakeFileAt("/.snapshot", XOQType::kRegular);
  auto inside = FakeFileAt("/.snapshot/a", XOQType::kRegular);
  auto sibling = FakeFileAt("/.snapshots", XOQType::kDirectory);
  auto elsewhere = FakeFileAt("/a/.snapshot", XOQType::kDirectory);

  EXPECT_TRUE(ctx_->HasSpecialPath(*snap_dir));
  EXPECT_TRUE(ctx_->HasSpecialPath(*snap_dir_slash));
  EXPECT_FALSE(ctx_->HasSpecialPath(*snap_file));
  EXPECT_FALSE(ctx_->HasSpecialPath(*inside));
  EXPECT_FALSE(ctx_->HasSpecialPath(*sibling));
  for (const auto& f : {snap_dir, snap_file, inside, sibling}) EXPECT_TRUE(ctx_->HasParentWithSpecialPath(*f));
  // The special path has to stand at the start of the entry's path; the same name deeper down does
  // not count.
  EXPECT_FALSE(ctx_->HasParentWithSpecialPath(*elsewhere));

  // The switch gates the two tests.
  EXPECT_FALSE(ctx_->IsSpecialDir(*snap_dir));
  EXPECT_FALSE(ctx_->HasSpecialParent(*inside));
  ctx_->SetCheckSpecialDirs(true);
  EXPECT_TRUE(ctx_->IsSpecialDir(*snap_dir));
  EXPECT_TRUE(ctx_->HasSpecialParent(*inside));
  EXPECT_FALSE(ctx_->HasSpecialParent(*elsewhere));

  // No special paths (the default): nothing is special, and no entry's
  // type is asked for.
  ctx_->SetDefaultSpecialDirPaths();
  // CheckSpecialDirs is still on here and the entry would have matched the former list, so the
  // false answers come from the empty list alone.
  TypeCountingFile counted("/.snapshot", XOQType::kDirectory);
  EXPECT_FALSE(ctx_->IsSpecialDir(counted));
  EXPECT_FALSE(ctx_->HasSpecialParent(counted));
  EXPECT_EQ(counted.type_calls.load(), 0);

  // "", "." and "./" clean to ".", while "/" and "//" clean to "/"; both results count as the
  // root.
  for (const std::string root : {"", ".", "/", "./", "//"}) {
    EXPECT_TRUE(ctx_->IsRoot(*FakeFileAt(root, XOQType::kDirectory))) << root;
  }
  EXPECT_FALSE(ctx_->IsRoot(*FakeFileAt("/a", XOQType::kDirectory)));
}

TEST_F(CommandContextTest, PrintPathForProcessedPaths) {
  EXPECT_EQ(ctx_->GetPathToPrintForProcessedPath("/x/y"), "/x/y");
  ASSERT_EQ(ctx_->LoadNfsPathInfo("/mnt/nfs/x"), nullptr);
  // Has to come before the preparation, which reads the current info to learn the mount point.
  // That is how "/x/y" inside the export becomes "/mnt/nfs/x/y".
  ctx_->SetProcessedNfsPathInfo(ctx_->GetNfsPathInfo("/mnt/nfs/x").value);
  ASSERT_EQ(ctx_->PreparePathToPrintForProcessedPath("/mnt/nfs/x", "/mnt/nfs/x"), nullptr);
  EXPECT_EQ(ctx_->GetPathToPrintForProcessedPath("/x/y"), "/mnt/nfs/x/y");
  // The next operand is local, so the NFS info of the previous one must be cleared before
  // preparing again.
  ctx_->SetProcessedNfsPathInfo(nullptr);
  ASSERT_EQ(ctx_->PreparePathToPrintForProcessedPath("d/", "/home/u/d/"), nullptr);
  // The resolved prefix "/home/u/d/" is swapped for the typed "d/", and the operand itself gets
  // back its trailing slash.
  EXPECT_EQ(ctx_->GetPathToPrintForProcessedPath("/home/u/d"), "d/");
  EXPECT_EQ(ctx_->GetPathToPrintForProcessedPath("/home/u/d/e"), "d/e");
}

TEST_F(CommandContextTest, ConcurrentLoads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        // 50 is even, so i % 50 keeps the parity of i: odd numbers go under /mnt/nfs and even ones
        // under /home, 25 paths each. Every thread loads each path four times, which makes the
        // threads compete for the same keys.
        std::string p = (i % 2 ? "/mnt/nfs/" : "/home/") + std::to_string(i % 50);
        EXPECT_EQ(ctx_->LoadNfsPathInfo(p), nullptr);
        // Odd threads add a slash, so both spellings of a key are resolved at the same time.
        Result<std::string> r = ctx_->ResolvePath(p + (t % 2 ? "/" : ""));
        EXPECT_EQ(r.err, nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Visits the odd numbers, which are the NFS paths. Each info must have its record, whichever
  // thread stored it, so the two caches have to agree after the race.
  for (int i = 1; i < 50; i += 2) {
    NfsPathInfoPtr info = ctx_->GetNfsPathInfo("/mnt/nfs/" + std::to_string(i)).value;
    ASSERT_NE(info, nullptr);
    Result<MountInfoPtr> rec = ctx_->GetMountInfo(info);
    EXPECT_EQ(rec.err, nullptr);
    EXPECT_NE(rec.value, nullptr);
  }
}

}  // namespace
}  // namespace xoq

/*
 * Tests the operand preparation against a temporary directory tree, a mount table written by the
 * fixture and scripted backends, so no NFS server is needed. The fixture shares one CommandContext
 * between the factory and the PathLoader, and the tests read the outcome from that context, from
 * the returned root and from the events of RecordingWatcher. State carries over between the loads
 * within a test, and several checks depend on that. The first tests go through
 * PathLoader::LoadPath, and the later ones call the step functions and LoadOperand directly with
 * their own options.
 */
#include "pkgs/xoqcore/fsfactory/path_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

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

// Records the watches instead of running the watcher.
class RecordingWatcher : public MountWatcher {
 public:
  // Each call becomes one string, such as "add <path> /ok" for the mount of srv:/ok, so a test can
  // compare order, path and export at once.
  void AddWatch(const std::string& path, MountInfoPtr info) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back("add " + path + " " + info->NfsServerExport);
  }
  void RemoveWatch(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back("remove " + path);
  }
  void StartWatchingMounts() override {}
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

class PathLoaderTest : public ::testing::Test {
 protected:
  // Parent directories come before their children in the list because mkdir creates a single
  // level. /export and /dropped appear in the mount table as NFS mounts, while /local has no entry
  // and so counts as local.
  void SetUp() override {
    debuglog::Discard();
    d_ = tmp_.path();
    for (const char* sub : {"/export", "/export/sub", "/export/.snapshot", "/local", "/local/dir", "/dropped"}) {
      ASSERT_EQ(mkdir((d_ + sub).c_str(), 0755), 0);
    }
    table_ = d_ + "/mounts";
    // The stream is a temporary, so the table is flushed and closed at the end of this statement,
    // before the parser is given its path.
    std::ofstream(table_) << "srv:/ok " << d_ << "/export nfs rw,vers=3 0 0\n"
                          << "srv:/kqk " << d_ << "/dropped nfs rw,vers=3 0 0\n";
    watcher_ = std::make_shared<RecordingWatcher>();
    ctx_ = std::make_shared<CommandContext>(std::make_shared<CommonCommandFlags>(), NewMountInfoParser(table_),
                                            watcher_);
    factory_ = NewFsService(kToolIdXoqarc, ctx_);
    loader_ = std::make_unique<PathLoader>(ctx_, factory_);
  }
  // Asks the same factory the loader uses and unwraps the path-resolving decorator, so settings
  // made on the fake affect later loads. Returns null when the file system is not wrapped in that
  // decorator.
  FakeFs* NfsFake() {
    MountInfoPtr rec = ctx_->MountParser().GetMountPtr(d_ + "/export").value;
    auto* dec = dynamic_cast<PathResolvingFsDecorator*>(factory_->GetFileSystemByMountInfo(rec).value.get());
    return dec ? static_cast<FakeFs*>(dec->RemoteFs().get()) : nullptr;
  }

  // Declared first, so it is destroyed after the factory and the loader below it.
  ScriptedBackends backends_;
  testsupport::TempDir tmp_;
  std::string d_, table_;
  std::shared_ptr<RecordingWatcher> watcher_;
  std::shared_ptr<CommandContext> ctx_;
  std::shared_ptr<fsServiceImpl> factory_;
  std::unique_ptr<PathLoader> loader_;
};

TEST_F(PathLoaderTest, LocalOperand) {
  Result<FilePtr> root = loader_->LoadPath(d_ + "/local/dir", kRealpathAllButLast, true);
  XOQ_ASSERT_OK(root);
  EXPECT_EQ(root.value->Path(), d_ + "/local/dir");
  EXPECT_FALSE(ctx_->CheckSpecialDirs());  // off for a local file system
  EXPECT_EQ(ctx_->ProcessedNfsPathInfo(), nullptr);
  EXPECT_EQ(ctx_->GetMaxConcurrentDirs(), 50);
  EXPECT_EQ(ctx_->GetMaxConcurrentBatches(), 50);
  EXPECT_TRUE(watcher_->Events().empty());
  EXPECT_EQ(ctx_->GetPathToPrintForProcessedPath(d_ + "/local/dir/f"), d_ + "/local/dir/f");
}

TEST_F(PathLoaderTest, NfsOperandIsResolvedWatchedAndPrintedAsTyped) {
  Result<FilePtr> root = loader_->LoadPath(d_ + "/export/sub/", kRealpathAllButLast, true);
  XOQ_ASSERT_OK(root);
  // The typed trailing slash survives this mode: <dir>/export/sub/ minus the mount point
  // <dir>/export leaves "/sub/".
  EXPECT_EQ(root.value->Path(), "/sub/");
  ASSERT_NE(ctx_->ProcessedNfsPathInfo(), nullptr);
  EXPECT_EQ(ctx_->ProcessedNfsPathInfo()->GetNfsPath(), "/sub/");
  EXPECT_EQ(ctx_->GetMaxConcurrentDirs(), 1000);
  EXPECT_EQ(ctx_->GetMaxConcurrentBatches(), 100);
  EXPECT_FALSE(ctx_->CheckSpecialDirs());  // not the export root
  EXPECT_EQ(watcher_->Events(), std::vector<std::string>{"add " + d_ + "/export/sub/ /ok"});
  // The mapping joins without doubling the slash: "/sub" prints as the operand was typed, with its
  // slash, and "/sub/x" prints as <dir>/export/sub/x.
  EXPECT_EQ(ctx_->GetPathToPrintForProcessedPath("/sub"), d_ + "/export/sub/");
  EXPECT_EQ(ctx_->GetPathToPrintForProcessedPath("/sub/x"), d_ + "/export/sub/x");
  EXPECT_EQ(backends_.Calls().at(0).tool_id, kToolIdXoqarc);

  // The path must be spelled as it was when the watch was added, trailing slash included, since
  // the watcher is keyed by that string.
  loader_->Release(d_ + "/export/sub/");
  EXPECT_EQ(watcher_->Events().back(), "remove " + d_ + "/export/sub/");

  // The export root turns special-directory checking on.
  root = loader_->LoadPath(d_ + "/export", kRealpathAllButLast, true);
  XOQ_ASSERT_OK(root);
  EXPECT_EQ(root.value->Path(), "");
  EXPECT_TRUE(ctx_->CheckSpecialDirs());
  // ... only when the program checks them at all.
  root = loader_->LoadPath(d_ + "/export", kRealpathAllButLast, false);
  EXPECT_FALSE(ctx_->CheckSpecialDirs());
  EXPECT_EQ(backends_.NfsBuilds(), 1);  // one client for every operand on the mount
}

TEST_F(PathLoaderTest, SpecialDirectories) {
  ctx_->SetSpecialDirPaths({"/.snapshot"});
  Result<FilePtr> root = loader_->LoadPath(d_ + "/export/.snapshot", kRealpathAllButLast, true);
  // LoadPath uses kRefuseInside, which asks only about a special parent, so even the special
  // directory itself is reported as being "in" one.
  EXPECT_EQ(ErrorText(root.err), "permission denied: target '" + d_ + "/export/.snapshot' is in a special directory\n");
  root = loader_->LoadPath(d_ + "/export/.snapshot", kRealpathAllButLast, false);
  EXPECT_EQ(root.err, nullptr);
  // A local path is never checked: the special paths are inside exports.
  ctx_->SetSpecialDirPaths({d_ + "/local"});
  EXPECT_EQ(loader_->LoadPath(d_ + "/local/dir", kRealpathAllButLast, true).err, nullptr);
}

// The mount table calls this path NFS, yet the factory answers with a local file system. The type
// of that file system decides: the local defaults clear the path info and no mount is left to
// watch.
TEST_F(PathLoaderTest, DroppedClientIsLocalFromThereOn) {
  Result<FilePtr> root = loader_->LoadPath(d_ + "/dropped", kRealpathAllButLast, true);
  XOQ_ASSERT_OK(root);
  EXPECT_EQ(root.value->Path(), d_ + "/dropped");  // the OS backend takes the real path
  EXPECT_EQ(ctx_->ProcessedNfsPathInfo(), nullptr);
  EXPECT_FALSE(ctx_->CheckSpecialDirs());
  EXPECT_EQ(ctx_->GetMaxConcurrentDirs(), 50);
  EXPECT_TRUE(watcher_->Events().empty());
}

TEST_F(PathLoaderTest, FailuresAndTheWatchThatStays) {
  // Fetching the fake first builds the client that the load will then reuse, so the failure is in
  // place before the root look-up.
  NfsFake()->FailGetFile();
  Result<FilePtr> root = loader_->LoadPath(d_ + "/export/sub", kRealpathAllButLast, false);
  EXPECT_EQ(ErrorText(root.err), "no such root");
  // LoadPath watches before it looks up the root, and it detaches the handle before returning the
  // error, so there is an "add" and no "remove".
  EXPECT_EQ(watcher_->Events(), std::vector<std::string>{"add " + d_ + "/export/sub /ok"});

  // Both operands fail while the real path is being resolved, the second because its parent
  // directory does not exist, so neither touches the current path info.
  EXPECT_EQ(ErrorText(loader_->LoadPath("  ", kRealpathAllButLast, false).err), "path cannot be empty");
  EXPECT_TRUE(Is(loader_->LoadPath(d_ + "/missing/x", kRealpathAllButLast, false).err, kErrNotFound));

  ctx_->SetBackendModeName("kivo-nfsv3");
  root = loader_->LoadPath(d_ + "/local/dir", kRealpathAllButLast, false);
  EXPECT_TRUE(Is(root.err, kErrBackendNotSupportPath));
  // The info of /export/sub was still current before this load; the failed path info step has to
  // replace it with null.
  EXPECT_EQ(ctx_->ProcessedNfsPathInfo(), nullptr);
}

TEST_F(PathLoaderTest, ModeThreeDropsTheTrailingSlashBeforeTheLookup) {
  Result<FilePtr> root = loader_->LoadPath(d_ + "/export/sub/", kRealpathAllButLastAlways, false);
  XOQ_ASSERT_OK(root);
  EXPECT_EQ(root.value->Path(), "/sub");
  // The slash is gone before the backend is asked: <dir>/export/sub/ is looked up as
  // <dir>/export/sub, which the mount turns into "/sub".
  EXPECT_EQ(NfsFake()->Asked(), std::vector<std::string>{"/sub"});
}

// Runs the steps by hand in their usual order, since each one relies on the path info the one
// before left in the context.
TEST_F(PathLoaderTest, StepFunctions) {
  std::string real = GetRealPath(d_ + "/export/sub", kRealpathAllButLast).value;
  ASSERT_EQ(LoadOperandPathInfo(*ctx_, real), nullptr);
  ASSERT_NE(ctx_->ProcessedNfsPathInfo(), nullptr);
  Result<bool> watched = WatchOperandMount(*ctx_, real);
  EXPECT_TRUE(watched.value);
  ASSERT_EQ(ctx_->PreparePathToPrintForProcessedPath("typed/sub", real), nullptr);
  EXPECT_EQ(ctx_->GetPathToPrintForProcessedPath("/sub/f"), "typed/sub/f");
  // Applying the defaults of a local file system clears the path info of the NFS operand, which is
  // why the same path can no longer be watched two lines below.
  FakeFs local(kLocalFS, "l");
  ApplyFileSystemDefaults(*ctx_, local);
  EXPECT_EQ(ctx_->ProcessedNfsPathInfo(), nullptr);
  EXPECT_FALSE(WatchOperandMount(*ctx_, real).value);
  EXPECT_EQ(ErrorText(LoadOperandPathInfo(*ctx_, "relative")),
            "targetRealpath is required to be an absolute path, got: relative");
}

// The shared road with a program's own choices: the step each failure names
// and the program's wrapping of it.
TEST_F(PathLoaderTest, LoadOperandNamesTheFailedStepAndWrapsIt) {
  OperandOptions opts;
  opts.mode = kRealpathAllButLast;
  // Puts the step number, both paths and the cause into the text, so one string shows everything
  // the wrapper was given.
  opts.wrap = [](OperandStep step, const std::string& op, const std::string& real, const Error& err) {
    return Errorf("step {} of {} ({}): {}", static_cast<int>(step), op, real, Wrap(err));
  };
  struct Case {
    std::string operand;
    OperandStep step;
  };
  NfsFake()->FailGetFile();
  const Case cases[] = {
      {"", OperandStep::kRealPath},
      {"relative-missing/x", OperandStep::kRealPath},
      {d_ + "/export/sub", OperandStep::kRoot},
  };
  // The text is compared as a prefix, because the real path in the brackets differs by case. For
  // the root failure it starts with "step 4 of <operand> (", kRoot being the fifth enumerator
  // counted from 0.
  for (const Case& c : cases) {
    Result<LoadedOperand> r = LoadOperand(*ctx_, *factory_, c.operand, opts);
    ASSERT_NE(r.err, nullptr) << c.operand;
    EXPECT_EQ(r.value.failed_step, c.step) << c.operand;
    EXPECT_EQ(ErrorText(r.err).rfind(fmt::format("step {} of {} (", static_cast<int>(c.step), c.operand), 0), 0)
        << ErrorText(r.err);
  }
  // A root look-up failure comes after the path info, before any watch.
  EXPECT_TRUE(watcher_->Events().empty());
  // The real path is handed out before the path is loaded, and only once
  // it is known.
  std::vector<std::string> seen;
  opts.on_real_path = [&](const std::string& real) {
    seen.push_back(real);
    // The path-not-loaded error proves that the callback runs ahead of LoadOperandPathInfo.
    EXPECT_TRUE(Is(ctx_->GetNfsPathInfo(real).err, kErrPathNotLoaded)) << real;
  };
  EXPECT_NE(LoadOperand(*ctx_, *factory_, "", opts).err, nullptr);
  EXPECT_EQ(LoadOperand(*ctx_, *factory_, d_ + "/local/", opts).err, nullptr);
  // The empty operand failed before it had a real path, so only the second call is recorded, with
  // its trailing slash kept.
  EXPECT_EQ(seen, std::vector<std::string>{d_ + "/local/"});
  opts.on_real_path = nullptr;
  ctx_->SetBackendModeName("kivo-nfsv3");
  Result<LoadedOperand> r = LoadOperand(*ctx_, *factory_, d_ + "/local/dir", opts);
  EXPECT_EQ(r.value.failed_step, OperandStep::kLoadPathInfo);
  // The wrapper from above is still set, so this also shows that the original error can be
  // recognised through the wrapped one.
  EXPECT_TRUE(Is(r.err, kErrBackendNotSupportPath));
}

TEST_F(PathLoaderTest, LoadOperandWatchEndsWithItsHandle) {
  OperandOptions opts;
  opts.mode = kRealpathAllButLast;
  {
    Result<LoadedOperand> r = LoadOperand(*ctx_, *factory_, d_ + "/export/sub", opts);
    ASSERT_EQ(r.err, nullptr) << ErrorText(r.err);
    EXPECT_TRUE(r.value.watch.active());
    EXPECT_EQ(r.value.real_path, d_ + "/export/sub");
    EXPECT_EQ(r.value.root->Path(), "/sub");
    EXPECT_EQ(watcher_->Events(), std::vector<std::string>{"add " + d_ + "/export/sub /ok"});
    // kept is destroyed at the end of this block and removes the watch; the handle left in r is
    // empty by then, so there is a single "remove".
    MountWatch kept = std::move(r.value.watch);  // moving hands the watch over, it does not end it
    EXPECT_EQ(watcher_->Events().size(), 1u);
  }
  EXPECT_EQ(watcher_->Events().back(), "remove " + d_ + "/export/sub");
  // A local operand has no watch.
  Result<LoadedOperand> local = LoadOperand(*ctx_, *factory_, d_ + "/local/dir", opts);
  ASSERT_EQ(local.err, nullptr);
  EXPECT_FALSE(local.value.watch.active());
  // Still the add and the remove of the first operand; the local one added nothing.
  EXPECT_EQ(watcher_->Events().size(), 2u);
}

TEST_F(PathLoaderTest, LoadOperandSpecialDirectoryRules) {
  ctx_->SetSpecialDirPaths({"/.snapshot"});
  struct Case {
    SpecialDirRule rule;
    std::string operand;
    std::string error;  // "" for success
    bool checking;      // CheckSpecialDirs after a success
  };
  const std::string snap = d_ + "/export/.snapshot";
  // The checking value is compared only for rows without an error. The context is shared by the
  // rows, so the last one begins with checking on, left by the export root before it, and shows
  // that a local file system turns it off even under kEveryNfsPath.
  const Case cases[] = {
      {SpecialDirRule::kOff, snap, "", false},
      {SpecialDirRule::kOff, d_ + "/export", "", false},
      {SpecialDirRule::kExportRoot, d_ + "/export", "", true},
      {SpecialDirRule::kExportRoot, d_ + "/export/sub", "", false},
      {SpecialDirRule::kExportRoot, snap, "", false},  // not refused: the walk skips it
      {SpecialDirRule::kEveryNfsPath, d_ + "/export/sub", "", true},
      {SpecialDirRule::kEveryNfsPath, snap, "permission denied: target '" + snap + "' is a special directory\n", false},
      {SpecialDirRule::kEveryNfsPath, snap + "/x",
       "permission denied: target '" + snap + "/x' is in a special directory\n", false},
      {SpecialDirRule::kRefuseInside, snap, "permission denied: target '" + snap + "' is in a special directory\n", false},
      {SpecialDirRule::kRefuseInside, d_ + "/export", "", true},
      {SpecialDirRule::kEveryNfsPath, d_ + "/local/dir", "", false},  // local: never checked
  };
  for (const Case& c : cases) {
    OperandOptions opts;
    opts.mode = kRealpathAllButLast;
    opts.special = c.rule;
    Result<LoadedOperand> r = LoadOperand(*ctx_, *factory_, c.operand, opts);
    EXPECT_EQ(ErrorText(r.err), c.error) << c.operand << " rule " << static_cast<int>(c.rule);
    if (!c.error.empty()) {
      EXPECT_EQ(r.value.failed_step, OperandStep::kSpecialDir);
      // Holds because these options leave watch_before_root false, so the rule refuses the root
      // before a watch is taken.
      EXPECT_FALSE(r.value.watch.active()) << "a refused root is not watched";
    } else {
      EXPECT_EQ(ctx_->CheckSpecialDirs(), c.checking) << c.operand << " rule " << static_cast<int>(c.rule);
    }
  }
}

}  // namespace
}  // namespace xoq

/*
 * Swaps parts of a tree for symbolic links after its entries have been looked up, then checks that
 * operations through the old handles do not reach the link's target. The target is a canary tree
 * laid out so that a followed link would find matching names and change something visible. A test
 * first takes its handles, then moves or removes the real entry and puts a link in its place, and
 * at the end compares the canary with its first state. The whole suite runs once per way of
 * opening, chosen by a global switch.
 */
#include "pkgs/xoqcore/local/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::local {
namespace {

using testsupport::TempDir;

// Keeps t by reference, so the TempDir has to be declared before the canary and outlive it.
struct Canary {
  explicit Canary(const TempDir& t) : t_(t) {
    t_.MakeDir("canary");
    t_.MakeDir("canary/b");
    t_.WriteFile("canary/b/file", "canary", 0644);
    ::lstat(t_.Sub("canary/b/file").c_str(), &before_);
  }
  // The canary tree is exactly as it was made.
  void ExpectUntouched() const {
    struct stat st;
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(::lstat(t_.Sub("canary/b/file").c_str(), &st), 0) << "canary file removed";
    EXPECT_EQ(st.st_mode, before_.st_mode);
    EXPECT_EQ(st.st_uid, before_.st_uid);
    EXPECT_EQ(st.st_size, before_.st_size);
    EXPECT_EQ(st.st_mtim.tv_sec, before_.st_mtim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, before_.st_mtim.tv_nsec);
    // These are the names RunEveryOperation tries to create; a new one there has to be added here
    // too.
    for (const char* n : {"new", "nd", "sl", "hl"}) {
      EXPECT_NE(::access(t_.Sub(std::string("canary/b/") + n).c_str(), F_OK), 0) << n << " made in the canary";
    }
  }
  const TempDir& t_;
  struct stat before_;
};

class SwapTest : public ::testing::TestWithParam<bool> {
 protected:
  // The switch is global to the process, so TearDown puts it back to false for tests that run
  // later.
  void SetUp() override { SetComponentWalkForTest(GetParam()); }
  void TearDown() override { SetComponentWalkForTest(false); }
};

FilePtr MustGet(const std::string& path) {
  Result<FileSystemPtr> fs = NewLocalFileSystem();
  Result<FilePtr> f = fs.value->GetFile(path);
  EXPECT_TRUE(f.ok()) << path;
  return f.value;
}

// Expects each call to fail, given handles whose path now runs through a link. A call that
// succeeded would mean the link was followed.
void RunEveryOperation(const FilePtr& b, const FilePtr& f) {
  AttributesBuilder attrs;
  // These values differ from the canary file's (mode 0644, six bytes, a fresh time), so a change
  // that got through would show in ExpectUntouched.
  attrs.AddMode(0600).AddModTime({1, 0}).AddAccessTime({1, 0}).AddSize(0);
  // Only root may give a file to another user; without it the change of owner would fail whatever
  // the link did.
  if (::geteuid() == 0) attrs.AddUID("65534").AddGID("65534");
  EXPECT_NE(f->ChangeAttr(attrs), nullptr);
  EXPECT_NE(f->Remove(), nullptr);
  EXPECT_NE(f->Open(XOQFlag::kReadWrite).err, nullptr);
  EXPECT_NE(b->Create("new", attrs).err, nullptr);
  AttributesBuilder dm;
  dm.AddMode(0755);
  EXPECT_NE(b->MakeDir("nd", dm).err, nullptr);
  EXPECT_NE(b->MakeSymLink("sl", "x", AttributesBuilder()).err, nullptr);
  EXPECT_NE(b->MakeHardLink("hl", f).err, nullptr);
  EXPECT_NE(b->ReadDirectory().err, nullptr);
}

TEST_P(SwapTest, DirectorySwappedForALinkMidWalk) {
  TempDir t;
  Canary canary(t);
  t.MakeDir("tree");
  t.MakeDir("tree/a");
  t.MakeDir("tree/a/b");
  t.WriteFile("tree/a/b/file", "mine", 0644);
  // The handles are taken while the tree is still real; the swap comes after, as in a walk that
  // has already listed these entries.
  FilePtr root = MustGet(t.Sub("tree"));
  FilePtr a = root->Lookup("a").value;
  FilePtr b = a->Lookup("b").value;
  FilePtr f = b->Lookup("file").value;
  ASSERT_NE(f, nullptr);

  // Another user swaps a directory of the tree for a link to elsewhere.
  ASSERT_EQ(::rename(t.Sub("tree/a").c_str(), t.Sub("tree/a.old").c_str()), 0);
  // The canary holds b/file as well, so tree/a/b/file still leads through the link to an existing
  // file; a failure below therefore does not come from a missing name.
  ASSERT_EQ(::symlink(t.Sub("canary").c_str(), t.Sub("tree/a").c_str()), 0);
  RunEveryOperation(b, f);
  canary.ExpectUntouched();
}

// While b is being read, calls on its entries work relative to its open
// descriptor: a swap of a directory above it changes nothing for them.
TEST_P(SwapTest, SwapWhileTheDirectoryIsBeingRead) {
  TempDir t;
  Canary canary(t);
  t.MakeDir("tree");
  t.MakeDir("tree/a");
  t.MakeDir("tree/a/b");
  t.WriteFile("tree/a/b/file", "mine", 0644);
  t.WriteFile("tree/a/b/other", "", 0644);
  FilePtr root = MustGet(t.Sub("tree"));
  FilePtr b = root->Lookup("a").value->Lookup("b").value;
  Result<ReadDirIterPtr> it = b->ReadDirectory();
  ASSERT_TRUE(it.ok());
  std::vector<FilePtr> entries;
  // Next(1) may give an empty batch for "." or "..", hence the loop. It stops at two entries,
  // before the end is read, because reaching the end would release the iterator's hold on the
  // directory.
  while (entries.size() < 2 && it.value->HasNext()) {
    for (auto& f : it.value->Next(1).files) entries.push_back(f);
  }
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(::rename(t.Sub("tree/a").c_str(), t.Sub("tree/a.old").c_str()), 0);
  ASSERT_EQ(::symlink(t.Sub("canary").c_str(), t.Sub("tree/a").c_str()), 0);
  // Results are ignored here: the proof is in which directory changed, checked after the loop.
  for (const FilePtr& f : entries) {
    AttributesBuilder attrs;
    attrs.AddMode(0600).AddModTime({1, 0});
    (void)f->Attributes();
    (void)f->ChangeAttr(attrs);
    (void)f->Remove();
  }
  AttributesBuilder dm;
  dm.AddMode(0755);
  (void)b->Create("new", dm);
  (void)b->MakeDir("nd", dm);
  canary.ExpectUntouched();
  // The calls reached the directory that was read.
  EXPECT_NE(::access(t.Sub("tree/a.old/b/file").c_str(), F_OK), 0);
  EXPECT_EQ(::access(t.Sub("tree/a.old/b/new").c_str(), F_OK), 0);
  // Closed only now, since the calls above depend on the directory still being open.
  it.value->Close();
}

TEST_P(SwapTest, LastComponentsSwappedForLinks) {
  TempDir t;
  Canary canary(t);
  t.MakeDir("tree");
  t.MakeDir("tree/b");
  t.WriteFile("tree/b/file", "mine", 0644);
  FilePtr root = MustGet(t.Sub("tree"));
  FilePtr b = root->Lookup("b").value;
  FilePtr f = b->Lookup("file").value;

  // The file itself becomes a link to the canary's file.
  ASSERT_EQ(::unlink(t.Sub("tree/b/file").c_str()), 0);
  ASSERT_EQ(::symlink(t.Sub("canary/b/file").c_str(), t.Sub("tree/b/file").c_str()), 0);
  AttributesBuilder attrs;
  attrs.AddMode(0600).AddSize(0);
  // The parent is real here and only the last component is a link, so it is the refusal of the
  // final name that is tested.
  EXPECT_NE(f->ChangeAttr(attrs), nullptr);
  EXPECT_NE(f->Open(XOQFlag::kWrite).err, nullptr);
  canary.ExpectUntouched();
  EXPECT_EQ(f->Remove(), nullptr);  // removes the link itself
  canary.ExpectUntouched();

  // The directory becomes a link to the canary's directory.
  ASSERT_EQ(::rename(t.Sub("tree/b").c_str(), t.Sub("tree/b.old").c_str()), 0);
  // Now the link is b itself: the last component for ReadDirectory, the parent of the new name for
  // Create.
  ASSERT_EQ(::symlink(t.Sub("canary/b").c_str(), t.Sub("tree/b").c_str()), 0);
  EXPECT_NE(b->ReadDirectory().err, nullptr);
  EXPECT_NE(b->Create("new", AttributesBuilder()).err, nullptr);
  canary.ExpectUntouched();
}

TEST_P(SwapTest, RootReachedThroughALinkStillWorks) {
  TempDir t;
  Canary canary(t);
  t.MakeDir("tree");
  t.MakeDir("tree/a");
  // alias leads back to the temp directory, so alias/tree is the same tree by a path that is not
  // canonical.
  ASSERT_EQ(::symlink(t.path().c_str(), t.Sub("alias").c_str()), 0);
  // The root's own path is resolved as given, links in it included.
  FilePtr root = MustGet(t.Sub("alias/tree"));
  FilePtr a = root->Lookup("a").value;
  Result<FilePtr> made = a->Create("made", AttributesBuilder());
  ASSERT_TRUE(made.ok()) << ErrorText(made.err);
  EXPECT_EQ(::access(t.Sub("tree/a/made").c_str(), F_OK), 0);
  Result<ReadDirIterPtr> it = a->ReadDirectory();
  ASSERT_TRUE(it.ok());
  it.value->Close();
  // Below the root, links are still refused.
  FilePtr b = a->MakeDir("b", AttributesBuilder().AddMode(0755)).value;
  ASSERT_NE(b, nullptr);
  t.WriteFile("tree/a/b/file", "x");
  FilePtr f = b->Lookup("file").value;
  ASSERT_EQ(::rename(t.Sub("tree/a").c_str(), t.Sub("tree/a.old").c_str()), 0);
  ASSERT_EQ(::symlink(t.Sub("canary").c_str(), t.Sub("tree/a").c_str()), 0);
  RunEveryOperation(b, f);
  canary.ExpectUntouched();
}

// false lets openat2 be used where the kernel has it, true forces the walk.
INSTANTIATE_TEST_SUITE_P(OpenForms, SwapTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

}  // namespace
}  // namespace xoq::local

/*
 * Tests the directory tree against real directories on the local file system. The fixture makes
 * two sibling folders, one as the destination the tree is based on and one that must stay
 * untouched. One test stores, loads and forgets directories; the other swaps a stored directory
 * for a symbolic link and then tries to work through what the tree loads.
 */
#include "pkgs/xoqarc/extract/dir_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqarc {
namespace {

class DirTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.MakeDir("dst");
    tmp_.MakeDir("outside");
    Result<FileSystemPtr> fs = local::NewLocalFileSystem();
    ASSERT_TRUE(fs.ok());
    fs_ = fs.value;
    Result<FilePtr> root = fs_->GetFile(tmp_.Sub("dst"));
    ASSERT_TRUE(root.ok());
    root_ = root.value;
    tree_.SetDirCompressor(fs_->GetDirInflator());
    tree_.SetBase(root_);
    tree_.SetPathPrefix(root_->Path());
  }

  FilePtr MakeDir(const FilePtr& parent, const std::string& name) {
    AttributesBuilder a;
    a.AddMode(0755);
    Result<FilePtr> d = parent->MakeDir(name, a);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_TRUE(d.ok()) << ErrorText(d.err);
    return d.value;
  }

  testsupport::TempDir tmp_;
  FileSystemPtr fs_;
  FilePtr root_;
  DirTree tree_;
};

TEST_F(DirTreeTest, LoadsWhatWasStored) {
  FilePtr a = MakeDir(root_, "a");
  FilePtr b = MakeDir(a, "b");
  ASSERT_EQ(tree_.addToTree("a", a, true, false), nullptr);
  ASSERT_EQ(tree_.addToTree("a/b", b, false, true), nullptr);
  std::optional<DirMapElement> e = tree_.Load("a/b");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->File->Path(), tmp_.Sub("dst/a/b"));
  EXPECT_FALSE(e->CreatedAsMissingParent);
  EXPECT_TRUE(e->CreatedByXoqarc);
  EXPECT_TRUE(tree_.Peek("a")->CreatedAsMissingParent);
  // Keys are whole paths: "b" is stored only as "a/b", so it is not found at the top.
  EXPECT_FALSE(tree_.Load("b").has_value());
  EXPECT_FALSE(tree_.Load("").has_value());
  EXPECT_EQ(tree_.DeepestKnown({"a", "b", "c"}), 2u);
  EXPECT_EQ(tree_.DeepestKnown({"b", "a"}), 0u);
  tree_.Forget("a/b");
  EXPECT_FALSE(tree_.Load("a/b").has_value());
  // Forgetting "a/b" leaves its parent known, so the run shrinks from 2 to 1.
  EXPECT_EQ(tree_.DeepestKnown({"a", "b"}), 1u);
}

// A stored directory replaced by a link to a folder outside: what is made
// through the loaded directory fails instead of landing outside.
TEST_F(DirTreeTest, ALinkSwappedInNeverLeadsOutside) {
  FilePtr a = MakeDir(root_, "a");
  ASSERT_EQ(tree_.addToTree("a", a, false, true), nullptr);
  FilePtr b = MakeDir(a, "b");
  ASSERT_EQ(tree_.addToTree("a/b", b, false, true), nullptr);
  // The inner directory goes first, as rmdir removes only empty ones.
  ASSERT_EQ(::rmdir(tmp_.Sub("dst/a/b").c_str()), 0);
  ASSERT_EQ(::rmdir(tmp_.Sub("dst/a").c_str()), 0);
  ASSERT_EQ(::symlink(tmp_.Sub("outside").c_str(), tmp_.Sub("dst/a").c_str()), 0);
  // With a "b" behind the link as well, "dst/a/b" exists again for any lookup that follows links,
  // so the failures below cannot come from a missing directory.
  ASSERT_EQ(::mkdir(tmp_.Sub("outside/b").c_str(), 0755), 0);
  for (const char* dest : {"a", "a/b"}) {
    std::optional<DirMapElement> e = tree_.Load(dest);
    // Load still succeeds, since the tree was not told of the swap; it is the use of the loaded
    // directory that has to fail.
    ASSERT_TRUE(e.has_value());
    AttributesBuilder attrs;
    attrs.AddMode(0644);
    EXPECT_FALSE(e->File->Create("x", attrs).ok()) << dest;
    EXPECT_FALSE(e->File->MakeDir("y", AttributesBuilder().AddMode(0755)).ok()) << dest;
    EXPECT_FALSE(e->File->MakeSymLink("z", "/", AttributesBuilder()).ok()) << dest;
    EXPECT_NE(e->File->ChangeAttr(AttributesBuilder().AddMode(0700)), nullptr) << dest;
  }
  struct stat st;
  // lstat does not follow a final link, so a nonzero result means that nothing of that name
  // exists, not even a dangling link.
  EXPECT_NE(::lstat(tmp_.Sub("outside/x").c_str(), &st), 0);
  EXPECT_NE(::lstat(tmp_.Sub("outside/b/x").c_str(), &st), 0);
  EXPECT_NE(::lstat(tmp_.Sub("outside/y").c_str(), &st), 0);
  ASSERT_EQ(::stat(tmp_.Sub("outside").c_str(), &st), 0);
  // A ChangeAttr that had followed the link would have left 0700 here.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace xoq::xoqarc

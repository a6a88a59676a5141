/*
 * Checks the entry records against an in-memory file system: wrapping, parent links, and where a
 * mark lands. Each test starts from the fixture's root record for /d and reaches further records
 * through it. Marks live in the record objects, so the tests compare parents by pointer rather
 * than by path.
 */
#include "pkgs/xoqerase/erase_file.h"

#include <gtest/gtest.h>

#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqerase {
namespace {

class EraseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = testsupport::MemFs::New();
    // The tree is /d with the file f and the directory sub, which holds g; the tests rely on f
    // being listed before sub.
    fs_->Add("d/ d/f d/sub/ d/sub/g");
    Result<FilePtr> d = fs_->GetFile("/d");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null root_.
    ASSERT_TRUE(d.ok());
    root_ = NewParentlessFile(d.value);
  }
  // Drains the iterator in batches of up to 10 and returns the entries in listing order; an error
  // on a batch or on an entry fails the test.
  FileBatch ReadAll(const FilePtr& dir) {
    Result<ReadDirIterPtr> it = dir->ReadDirectory();
    EXPECT_TRUE(it.ok());
    FileBatch all;
    while (it.value->HasNext()) {
      DirBatch b = it.value->Next(10);
      EXPECT_EQ(b.err, nullptr);
      EXPECT_TRUE(b.entry_errors.empty());
      all.insert(all.end(), b.files.begin(), b.files.end());
    }
    return all;
  }

  std::shared_ptr<testsupport::MemFs> fs_;
  FilePtr root_;
};

TEST_F(EraseFileTest, ChildrenAreRecordsWhoseParentIsTheRecordThatWasRead) {
  ASSERT_NE(AsFile(root_), nullptr);
  EXPECT_EQ(root_->Parent(), nullptr);
  FileBatch children = ReadAll(root_);
  ASSERT_EQ(children.size(), 2u);
  for (const FilePtr& c : children) {
    EXPECT_NE(AsFile(c), nullptr) << c->Path();
    // It must be the same object, not an equal one: a mark set on a copy of the parent would be
    // lost to the directory.
    EXPECT_EQ(c->Parent(), root_);
  }
  EXPECT_EQ(children[0]->Path(), "/d/f");
  EXPECT_EQ(children[1]->Type(), XOQType::kDirectory);
  FileBatch grand = ReadAll(children[1]);
  ASSERT_EQ(grand.size(), 1u);
  EXPECT_EQ(grand[0]->Parent(), children[1]);

  // Look-ups hand out records as well.
  Result<FilePtr> found = root_->Lookup("sub");
  ASSERT_TRUE(found.ok());
  EXPECT_NE(AsFile(found.value), nullptr);
  EXPECT_EQ(found.value->Parent(), root_);
  // The contract's other operations pass to the entry.
  EXPECT_EQ(grand[0]->Remove(), nullptr);
  // Asks the file system itself, so a Remove that did not reach the inner entry would show.
  EXPECT_FALSE(fs_->Exists("/d/sub/g"));
}

TEST_F(EraseFileTest, AMarkGoesToTheParentOnly) {
  FileBatch children = ReadAll(root_);
  FilePtr sub = children[1];
  FileBatch grand = ReadAll(sub);

  AsFile(grand[0])->SetAsInaccessible();
  EXPECT_TRUE(AsFile(sub)->HasInaccessibleChildren());
  EXPECT_FALSE(AsFile(grand[0])->HasInaccessibleChildren());
  // One call climbs one level; /d is marked below by a separate call on sub.
  EXPECT_FALSE(AsFile(root_)->HasInaccessibleChildren());

  AsFile(sub)->SetAsInaccessible();
  EXPECT_TRUE(AsFile(root_)->HasInaccessibleChildren());
  // A record without a parent has nobody to mark.
  AsFile(root_)->SetAsInaccessible();
  EXPECT_TRUE(AsFile(root_)->HasInaccessibleChildren());
}

TEST_F(EraseFileTest, ARootMarksTheWrapperOfItsOwnParentOnly) {
  // How a removal wraps its root: with its parent wrapped on its own.
  Result<FilePtr> inner = fs_->GetFile("/d/sub");
  ASSERT_TRUE(inner.ok());
  // This wraps a record in a further record, so parent and root_ are distinct objects for the same
  // directory and the mark stays on the outer one.
  FilePtr parent = NewParentlessFile(root_);
  Result<FilePtr> root = NewFile(inner.value, parent);
  ASSERT_TRUE(root.ok());
  AsFile(root.value)->SetAsInaccessible();
  EXPECT_TRUE(AsFile(parent)->HasInaccessibleChildren());
  EXPECT_FALSE(AsFile(root_)->HasInaccessibleChildren());
}

TEST_F(EraseFileTest, ParentsThatAreNotRecordsAndMissingEntries) {
  Result<FilePtr> inner = fs_->GetFile("/d/f");
  ASSERT_TRUE(inner.ok());
  Result<FilePtr> plain_parent = fs_->GetFile("/d");
  Result<FilePtr> bad = NewFile(inner.value, plain_parent.value);
  // Errors are compared by identity with the shared constant here, and by text on the next line.
  EXPECT_EQ(bad.err, kErrParentNotEraseFile);
  EXPECT_EQ(ErrorText(bad.err), "provided parent is not of xoqerase.File class");
  Result<FilePtr> orphan = NewFile(inner.value, nullptr);
  ASSERT_TRUE(orphan.ok());
  EXPECT_EQ(orphan.value->Parent(), nullptr);
  EXPECT_EQ(NewParentlessFile(nullptr), nullptr);
  EXPECT_EQ(AsFile(plain_parent.value), nullptr);
}

}  // namespace
}  // namespace xoq::xoqerase

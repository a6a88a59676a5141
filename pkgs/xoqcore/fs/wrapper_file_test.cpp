#include "pkgs/xoqcore/fs/wrapper_file.h"

#include <gtest/gtest.h>

#include "testsupport/fakes/stub_file_for_test.h"

namespace xoq {
namespace {

// Wraps each child in a WrapperFile of its own; fails on names starting "bad".
struct Fixture {
  std::shared_ptr<StubFile> inner = std::make_shared<StubFile>("dir");
  std::shared_ptr<WrapperFile> w = std::make_shared<WrapperFile>();
  std::vector<FilePtr> parents_seen;

  Fixture() {
    w->Inner = inner;
    w->Wrapper = [this](const FilePtr& child, const FilePtr& parent) -> Result<FilePtr> {
      parents_seen.push_back(parent);
      if (child->Name().rfind("bad", 0) == 0) return Errorf("cannot wrap {}", child->Name());
      auto c = std::make_shared<WrapperFile>();
      c->Inner = child;
      c->Wrapper = w->Wrapper;
      c->Prnt = parent;
      return FilePtr(c);
    };
  }
};

TEST(WrapperFile, ChildrenAreWrappedWithThisAsParent) {
  Fixture f;
  f.inner->on_child = [](const std::string& n) { return Result<FilePtr>(FilePtr(std::make_shared<StubFile>(n))); };
  AttributesBuilder a;
  for (auto op : {0, 1, 2, 3, 4}) {
    Result<FilePtr> r;
    switch (op) {
      case 0: r = f.w->Lookup("x"); break;
      case 1: r = f.w->Create("x", a); break;
      case 2: r = f.w->MakeDir("x", a); break;
      case 3: r = f.w->MakeHardLink("x", f.inner); break;
      case 4: r = f.w->MakeSymLink("x", "t", a); break;
    }
    ASSERT_TRUE(r.ok()) << op;
    EXPECT_NE(dynamic_cast<WrapperFile*>(r.value.get()), nullptr);
    EXPECT_EQ(r.value->Parent(), f.w);
    EXPECT_EQ(r.value->Name(), "x");
  }
  // An inner failure is returned without calling the wrapper.
  f.parents_seen.clear();
  f.inner->on_child = [](const std::string&) { return Result<FilePtr>(kErrFileExists); };
  EXPECT_EQ(f.w->Create("y", a).err, kErrFileExists);
  EXPECT_TRUE(f.parents_seen.empty());
  // A wrapper failure is the operation's failure.
  f.inner->on_child = [](const std::string& n) { return Result<FilePtr>(FilePtr(std::make_shared<StubFile>(n))); };
  EXPECT_EQ(ErrorText(f.w->Lookup("bad1").err), "cannot wrap bad1");
}

TEST(WrapperFile, ParentIsPrntEvenWhenInnerHasOne) {
  auto p = std::make_shared<StubFile>("p");
  auto w = std::make_shared<WrapperFile>();
  w->Inner = std::make_shared<StubFile>("c", p);
  EXPECT_EQ(w->Parent(), nullptr);
  EXPECT_EQ(w->Name(), "c");
  EXPECT_EQ(w->Path(), "/stub/c");
}

TEST(WrapperReadDirIter, WrapperFailuresBecomePerEntryErrors) {
  Fixture f;
  auto it = std::make_shared<StubDirIter>();
  Error inner_entry_err = NewError("inner entry error");
  DirBatch b1;
  b1.files = {std::make_shared<StubFile>("a"), std::make_shared<StubFile>("bad"), std::make_shared<StubFile>("c")};
  b1.entry_errors = {inner_entry_err};
  DirBatch b2;
  b2.files = {std::make_shared<StubFile>("d")};
  b2.entry_errors = {NewError("dropped")};
  b2.err = kErrFileSystem;
  it->batches = {b1, b2};
  f.inner->on_read_directory = [it] { return Result<ReadDirIterPtr>(ReadDirIterPtr(it)); };

  Result<ReadDirIterPtr> r = f.w->ReadDirectory();
  ASSERT_TRUE(r.ok());
  DirBatch got = r.value->Next(10);
  EXPECT_EQ(got.err, nullptr);
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0]->Name(), "a");
  EXPECT_EQ(got.files[1]->Name(), "c");
  ASSERT_EQ(got.entry_errors.size(), 2u);
  EXPECT_EQ(got.entry_errors[0], inner_entry_err);
  EXPECT_EQ(ErrorText(got.entry_errors[1]), "cannot wrap bad");
  for (const FilePtr& p : f.parents_seen) EXPECT_EQ(p, f.w);

  // A failing inner Next gives only its failure.
  got = r.value->Next(10);
  EXPECT_EQ(got.err, kErrFileSystem);
  EXPECT_TRUE(got.files.empty());
  EXPECT_TRUE(got.entry_errors.empty());
  EXPECT_FALSE(r.value->HasNext());
  r.value->Close();
  EXPECT_TRUE(it->closed);
}

TEST(WrapperFile, ReadDirectoryFailurePassesThrough) {
  Fixture f;
  EXPECT_EQ(f.w->ReadDirectory().err, kErrNotDirectory);
}

}  // namespace
}  // namespace xoq

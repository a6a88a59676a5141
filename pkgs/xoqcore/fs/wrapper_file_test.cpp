/*
 * Tests the wrapping layer over a scripted directory whose answers are set by two function fields.
 * Fixture supplies a wrapper function that records the parent it was given, refuses names starting
 * with "bad" and otherwise returns a new WrapperFile. The tests then check three things: who
 * becomes the parent, which errors stop an operation, and which ones only cost a single directory
 * entry.
 */
#include "pkgs/xoqcore/fs/wrapper_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fakes/fake_dir_iter.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq {
namespace {

using testsupport::FakeDirIter;
using testsupport::FakeFile;

// A directory whose children and reading answer as scripted.
class ScriptedDir final : public FakeFile {
 public:
  using FakeFile::FakeFile;
  Result<FilePtr> Create(const std::string& n, const FileAttributesSetter&) override { return on_child(n); }
  Result<FilePtr> Lookup(const std::string& n) override { return on_child(n); }
  Result<FilePtr> MakeDir(const std::string& n, const FileAttributesSetter&) override { return on_child(n); }
  Result<FilePtr> MakeHardLink(const std::string& n, const FilePtr&) override { return on_child(n); }
  Result<FilePtr> MakeSymLink(const std::string& n, const std::string&, const FileAttributesSetter&) override {
    return on_child(n);
  }
  Result<ReadDirIterPtr> ReadDirectory() override {
    // Without a script the base fake answers, whereas on_child has no such fallback and must be
    // set before a child operation is called.
    return on_read_directory ? on_read_directory() : FakeFile::ReadDirectory();
  }

  std::function<Result<FilePtr>(const std::string&)> on_child;
  std::function<Result<ReadDirIterPtr>()> on_read_directory;
};

// Wraps each child in a WrapperFile of its own; fails on names starting "bad".
struct Fixture {
  std::shared_ptr<ScriptedDir> inner = std::make_shared<ScriptedDir>("dir");
  std::shared_ptr<WrapperFile> w = std::make_shared<WrapperFile>();
  std::vector<FilePtr> parents_seen;

  Fixture() {
    w->Inner = inner;
    // The function captures the fixture by address, so the fixture must stay in place for as long
    // as w or a child made here may call it.
    w->Wrapper = [this](const FilePtr& child, const FilePtr& parent) -> Result<FilePtr> {
      // Recorded before the name is checked, so an empty list proves that the wrapper was not
      // called at all, not merely that it refused.
      parents_seen.push_back(parent);
      // rfind with position 0 can match only at the start, which makes this a prefix test: "bad1"
      // is refused and "a bad" is not.
      if (child->Name().rfind("bad", 0) == 0) return Errorf("cannot wrap {}", child->Name());
      auto c = std::make_shared<WrapperFile>();
      c->Inner = child;
      // The child gets a copy of the function, so its own children would be wrapped in the same
      // way.
      c->Wrapper = w->Wrapper;
      c->Prnt = parent;
      return FilePtr(c);
    };
  }
};

TEST(WrapperFile, ChildrenAreWrappedWithThisAsParent) {
  Fixture f;
  f.inner->on_child = [](const std::string& n) { return Result<FilePtr>(FilePtr(std::make_shared<FakeFile>(n))); };
  AttributesBuilder a;
  // The five operations share one set of expectations; op is printed on failure to tell which of
  // them broke.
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
  f.inner->on_child = [](const std::string& n) { return Result<FilePtr>(FilePtr(std::make_shared<FakeFile>(n))); };
  // The name passes through the scripted directory unchanged, so the refusal can come only from
  // the wrapper, and its text arrives with nothing added.
  EXPECT_EQ(ErrorText(f.w->Lookup("bad1").err), "cannot wrap bad1");
}

// Prnt is left unset here, so Parent gives null although the inner file has p as its parent. Name
// and Path are still the inner file's, which is why the path shows "/p/c".
TEST(WrapperFile, ParentIsPrntEvenWhenInnerHasOne) {
  auto p = std::make_shared<FakeFile>("p");
  auto w = std::make_shared<WrapperFile>();
  w->Inner = std::make_shared<FakeFile>("c", p);
  EXPECT_EQ(w->Parent(), nullptr);
  EXPECT_EQ(w->Name(), "c");
  EXPECT_EQ(w->Path(), "/p/c");
}

TEST(WrapperReadDirIter, WrapperFailuresBecomePerEntryErrors) {
  Fixture f;
  auto it = std::make_shared<FakeDirIter>();
  Error inner_entry_err = NewError("inner entry error");
  DirBatch b1;
  b1.files = {std::make_shared<FakeFile>("a"), std::make_shared<FakeFile>("bad"), std::make_shared<FakeFile>("c")};
  // The first batch brings an error of its own and a file the wrapper refuses. Three files
  // therefore become two, and the one entry error becomes two with the inner one first.
  b1.entry_errors = {inner_entry_err};
  DirBatch b2;
  b2.files = {std::make_shared<FakeFile>("d")};
  // This file and this error travel with a batch error, so neither may reach the caller.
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
  // Both scripted batches are used up by now; HasNext and Close are answered by the inner
  // iterator.
  EXPECT_FALSE(r.value->HasNext());
  r.value->Close();
  EXPECT_TRUE(it->closed);
}

TEST(WrapperFile, ReadDirectoryFailurePassesThrough) {
  Fixture f;
  f.inner->on_read_directory = [] { return Result<ReadDirIterPtr>(kErrNotDirectory); };
  EXPECT_EQ(f.w->ReadDirectory().err, kErrNotDirectory);
}

}  // namespace
}  // namespace xoq

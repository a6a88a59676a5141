/*
 * Checks how size records behave on a small in-memory tree in which the attributes of one entry
 * cannot be read. A DirReads counter given to the root decides who reads the attributes of listed
 * entries: with its limit reached the listing does it and drops entries that fail, below the limit
 * the caller must call ReadAttributes on each record. The remaining tests cover roots, look-ups,
 * parent links and the check that a parent is itself a record.
 */
#include "cmd/xoqsize/xoqsize_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqsize {
namespace {

// /d holds a (2 bytes), b (attributes refused), s/ with c (1 byte).
std::shared_ptr<testsupport::MemFs> Tree() {
  auto fs = testsupport::MemFs::New();
  fs->Add("d/a=xx d/b=yyyy d/s/c=z");
  testsupport::Fault refused;
  refused.attr_err = kErrPermissionDenied;
  fs->SetFault("/d/b", refused);
  return fs;
}

std::vector<std::string> Names(const FileBatch& batch) {
  std::vector<std::string> names;
  for (const FilePtr& f : batch) names.push_back(f->Name());
  return names;
}

// The cast is unchecked, so f must come from a SizeFile's own listing or look-up; a file taken
// straight from the MemFs is not a SizeFile.
SizeFile& Rec(const FilePtr& f) { return static_cast<SizeFile&>(*f); }

TEST(XoqsizeFile, EntriesReadWhileEnoughDirectoriesAreReadCarryTheirAttributes) {
  auto fs = Tree();
  DirReads reads(1);  // busy with any one read
  Result<std::shared_ptr<SizeFile>> root = SizeFile::NewRoot(fs->GetFile("/d").value, &reads);
  ASSERT_EQ(root.err, nullptr);
  // Making the root does not count as a directory read. The iterator from ReadDirectory does, and
  // it gives its count back when it is destroyed, as the reset at the end shows.
  EXPECT_FALSE(reads.Busy());
  Result<ReadDirIterPtr> it = root.value->ReadDirectory();
  ASSERT_EQ(it.err, nullptr);
  EXPECT_TRUE(reads.Busy());
  DirBatch batch = it.value->Next(100);
  ASSERT_EQ(batch.err, nullptr);
  // The refused entry is left out; its failure is a per-entry error.
  EXPECT_EQ(Names(batch.files), (std::vector<std::string>{"a", "s"}));
  ASSERT_EQ(batch.entry_errors.size(), 1u);
  EXPECT_TRUE(Is(batch.entry_errors[0], kErrPermissionDenied));
  for (const FilePtr& f : batch.files) {
    EXPECT_TRUE(Rec(f).has_attributes()) << f->Name();
    EXPECT_EQ(f->Parent(), root.value);
    EXPECT_EQ(Rec(f).parent_record(), root.value.get());
    EXPECT_EQ(Rec(f).depth(), 1u);
  }
  EXPECT_EQ(Rec(batch.files[0]).size(), 2u);
  EXPECT_EQ(Rec(batch.files[0]).used(), 512u);
  // Reading again adds nothing.
  EXPECT_EQ(Rec(batch.files[0]).ReadAttributes(), nullptr);
  EXPECT_EQ(Rec(batch.files[0]).size(), 2u);
  it.value.reset();
  EXPECT_FALSE(reads.Busy());
}

TEST(XoqsizeFile, OtherwiseTheirAttributesAreLeftToTheBatch) {
  auto fs = Tree();
  DirReads reads(INT_MAX);
  Result<std::shared_ptr<SizeFile>> root = SizeFile::NewRoot(fs->GetFile("/d").value, &reads);
  ASSERT_EQ(root.err, nullptr);
  // Taken before any child is listed or read, so the last check can show that neither step adds a
  // child's size to its parent.
  const uint64_t own = root.value->size();
  DirBatch batch = root.value->ReadDirectory().value->Next(100);
  ASSERT_EQ(batch.err, nullptr);
  EXPECT_TRUE(batch.entry_errors.empty());
  // An ASSERT, because the lines below pick a, b and s by index.
  ASSERT_EQ(Names(batch.files), (std::vector<std::string>{"a", "b", "s"}));
  for (const FilePtr& f : batch.files) EXPECT_FALSE(Rec(f).has_attributes()) << f->Name();
  EXPECT_EQ(Rec(batch.files[0]).ReadAttributes(), nullptr);
  EXPECT_EQ(Rec(batch.files[0]).size(), 2u);
  Error refused = Rec(batch.files[1]).ReadAttributes();
  EXPECT_TRUE(Is(refused, kErrPermissionDenied));
  EXPECT_FALSE(Rec(batch.files[1]).has_attributes());
  EXPECT_EQ(Rec(batch.files[1]).size(), 0u);
  // A directory's own size and what its children add, in either order.
  SizeFile& s = Rec(batch.files[2]);
  // Added before the directory's own attributes are read: ReadAttributes must add to the 10
  // already there, not replace it.
  s.Add(10, 20);
  ASSERT_EQ(s.ReadAttributes(), nullptr);
  DirBatch below = s.ReadDirectory().value->Next(100);
  ASSERT_EQ(Names(below.files), (std::vector<std::string>{"c"}));
  EXPECT_EQ(below.files[0]->Parent().get(), &s);
  EXPECT_EQ(Rec(below.files[0]).depth(), 2u);
  EXPECT_EQ(s.size(), 10 + fs->GetFile("/d/s").value->Attributes().value->Size());
  EXPECT_EQ(root.value->size(), own);
}

TEST(XoqsizeFile, RootsAndLookUps) {
  auto fs = Tree();
  DirReads reads(1);
  // A root belongs to no batch that could carry a per-entry error, so the failure to read its
  // attributes is the result of NewRoot itself.
  EXPECT_TRUE(Is(SizeFile::NewRoot(fs->GetFile("/d/b").value, &reads).err, kErrPermissionDenied));
  Result<std::shared_ptr<SizeFile>> root = SizeFile::NewRoot(fs->GetFile("/d").value, &reads);
  ASSERT_EQ(root.err, nullptr);
  EXPECT_EQ(root.value->depth(), 0u);
  EXPECT_EQ(root.value->Parent(), nullptr);
  EXPECT_EQ(root.value->parent_record(), nullptr);
  // Children found otherwise are records read at once.
  Result<FilePtr> a = root.value->Lookup("a");
  ASSERT_EQ(a.err, nullptr);
  EXPECT_TRUE(Rec(a.value).has_attributes());
  EXPECT_EQ(Rec(a.value).depth(), 1u);
  EXPECT_TRUE(Is(root.value->Lookup("b").err, kErrPermissionDenied));
}

TEST(XoqsizeFileDeathTest, ParentMustBeARecord) {
  auto fs = Tree();
  FilePtr d = fs->GetFile("/d").value;
  // d comes straight from the MemFs and was never wrapped by NewRoot, so NewFile must end the
  // process when it is given as the parent.
  EXPECT_DEATH(NewFile(fs->GetFile("/d/a").value, d), "not a record of the walk");
}

}  // namespace
}  // namespace xoq::xoqsize

/*
 * Tests of the record that stands for one source entry of a clone: how records hang below each
 * other, when source and destination count as the same file, how paths are printed, and how both
 * files are opened for a copy. The tests that walk or copy use in-memory trees; the path, printing
 * and death tests build records by hand on fake or null files. DestinationFile is not filled in by
 * Lookup or Create, so tests that need it set it themselves first.
 */
#include "pkgs/xoqclone/xoqclone_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pkgs/xoqclone/clone_test_util.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq::xoqclone {
namespace {

using clonetest::MemTrees;

// Gives null both for a null f and for a file that is not a record, so a single null check covers
// the two.
XoqCloneFile* AsClone(const FilePtr& f) { return dynamic_cast<XoqCloneFile*>(f.get()); }

// Every child the record produces is a record too, with the record itself
// as parent and the operand's print records; only top-level sources count
// as on the destination's file system.
TEST(XoqCloneFileTest, ChildrenAreWrappedWithTheRecordAsParent) {
  MemTrees t;
  t.Add(t.SrcRoot(), "d/ d/a=1 d/b/ d/l->a");
  XoqCloneFilePtr top = clonetest::TopLevel(t, "d");
  // Set by hand so that the false expected of the children shows they do not inherit the bit from
  // their parent.
  top->SameFsWithDst = true;
  // An ASSERT inside this lambda ends only the lambda; the test itself goes on with the next
  // child.
  auto check = [&](const Result<FilePtr>& r, const std::string& path) {
    ASSERT_EQ(r.err, nullptr) << path;
    XoqCloneFile* c = AsClone(r.value);
    ASSERT_NE(c, nullptr) << path;
    EXPECT_EQ(c->Path(), path);
    EXPECT_EQ(c->Parent(), top);
    EXPECT_EQ(c->ParentFile, top);
    EXPECT_FALSE(c->SameFsWithDst);
    EXPECT_EQ(c->DestinationFile, nullptr);
    EXPECT_EQ(c->PrintPathInfoPair.Src, top->PrintPathInfoPair.Src);
    EXPECT_EQ(c->PrintPathInfoPair.Dst, top->PrintPathInfoPair.Dst);
  };
  AttributesBuilder none;
  none.AddMode(0644);
  check(top->Lookup("a"), "/src/d/a");
  check(top->Create("c", none), "/src/d/c");
  check(top->MakeDir("e", none), "/src/d/e");
  check(top->MakeSymLink("m", "a", none), "/src/d/m");
  EXPECT_TRUE(Is(top->Lookup("zz").err, kErrNotFound));
  EXPECT_EQ(top->Lookup("zz").value, nullptr);

  // The listing comes after the creations above, so it must show c, e and m beside the entries the
  // tree started with.
  Result<ReadDirIterPtr> it = top->ReadDirectory();
  ASSERT_EQ(it.err, nullptr);
  std::set<std::string> names;
  while (it.value->HasNext()) {
    DirBatch b = it.value->Next(2);
    ASSERT_EQ(b.err, nullptr);
    for (const FilePtr& f : b.files) {
      check(Result<FilePtr>(f), "/src/d/" + f->Name());
      names.insert(f->Name());
    }
  }
  // A set makes the order of the listing irrelevant.
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c", "e", "l", "m"}));

  // Grandchildren hang below their own parent's record.
  XoqCloneFilePtr b = std::static_pointer_cast<XoqCloneFile>(top->Lookup("b").value);
  // A looked-up record starts with no destination, so one is given here for the grandchild to find
  // through its parent.
  b->DestinationFile = t.Get(t.DstRoot(), "");
  Result<FilePtr> x = b->MakeDir("x", none);
  ASSERT_EQ(x.err, nullptr);
  EXPECT_EQ(AsClone(x.value)->ParentFile, b);
  EXPECT_EQ(AsClone(x.value)->GetParentDestinationFile(), b->DestinationFile);
  // A top-level source's destination parent is its anchor's directory.
  EXPECT_EQ(top->GetParentDestinationFile()->Path(), "/dst");
}

TEST(XoqCloneFileDeathTest, ParentMustBeARecord) {
  // The threadsafe style runs the test again in a fresh process for each death check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto stub = std::make_shared<testsupport::FakeFile>();
  // A parent of the wrong kind dies at construction, while a null parent is accepted there and
  // dies only once the parent's destination is asked for.
  EXPECT_DEATH(NewSourceXoqCloneFile(stub, stub, false, nullptr, nullptr), "not an XoqCloneFile");
  XoqCloneFilePtr orphan = NewSourceXoqCloneFile(stub, nullptr, false, nullptr, nullptr);
  EXPECT_DEATH(orphan->GetParentDestinationFile(), "not an XoqCloneFile");
}

// A record whose source entry has a path of the test's choosing.
XoqCloneFilePtr AtPath(const std::string& path, bool same_fs) {
  return NewSourceXoqCloneFile(testsupport::FakeFileAt(path), nullptr, same_fs, nullptr, nullptr);
}

TEST(XoqCloneFileTest, IsSameFile) {
  // With dst_is_dir the source's base name counts as placed inside dst: /a/f into /a lands on /a/f
  // and is the same file, but into /a/f it would be /a/f/f. Otherwise the paths match after
  // cleaning, so /a/b/../f/ equals /a/f.
  const struct {
    std::string src;
    bool same_fs;
    std::string dst;
    bool dst_is_dir;
    bool want;
  } cases[] = {
      {"/a/f", true, "/a/f", false, true},
      {"/a/f", true, "/a//./f", false, true},
      {"/a/f", true, "/a/b/../f/", false, true},
      {"/a/f", true, "/a", true, true},
      {"/a/f/", true, "/a/", true, true},
      {"/a/f", true, "/a/f", true, false},
      {"/a/f", true, "/b", true, false},
      {"/a/f", true, "/a/g", false, false},
      // Only the base name when the destination path is empty.
      {"f", true, "", true, true},
      {"a/f", true, "", true, false},
      // Children and sources on other file systems never are.
      {"/a/f", false, "/a/f", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AtPath(c.src, c.same_fs)->IsSameFile(c.dst, c.dst_is_dir), c.want)
        << c.src << " " << c.dst << " " << c.dst_is_dir;
  }
}

TEST(XoqCloneFileTest, PrintedPaths) {
  auto src = clonetest::PrintAs("S", "/src");
  auto dst = clonetest::PrintAs("D", "/dst");
  // Printing needs no source entry, only the two print records.
  XoqCloneFilePtr xc = NewSourceXoqCloneFile(nullptr, nullptr, false, src, dst);
  EXPECT_EQ(xc->PrintSrc("/src/a"), "S/a");
  EXPECT_EQ(xc->PrintDst("/dst/a", true), "D/a");
  // Below an NFS export root, whose path is ".".
  auto export_root = clonetest::PrintAs("mnt", "");
  XoqCloneFilePtr nfs = NewSourceXoqCloneFile(nullptr, nullptr, false, src, export_root);
  // With true the leading "./" goes before the prefix is put on, and no slash is added between:
  // "mnt" and "a/b" give "mnta/b".
  EXPECT_EQ(nfs->PrintDst("./a/b", true), "mnta/b");
  EXPECT_EQ(nfs->PrintDst("./a/b", false), "mnt./a/b");
  // Without records paths print as they are.
  XoqCloneFilePtr bare = NewSourceXoqCloneFile(nullptr, nullptr, false, nullptr, nullptr);
  EXPECT_EQ(bare->PrintDst("./a", true), "a");
  EXPECT_EQ(bare->PrintSrc("/src/a"), "/src/a");
}

TEST(XoqCloneFileTest, OpenCopy) {
  MemTrees t;
  t.Add(t.SrcRoot(), "f=data g=more d/ l->f");
  t.Add(t.DstRoot(), "f= g= d/");
  auto& fs = t.fs();
  auto open = [&](const std::string& src, const std::string& dst) {
    XoqCloneFilePtr xc = clonetest::TopLevel(t, src);
    xc->DestinationFile = t.Get(t.DstRoot(), dst);
    return xc->OpenCopy();
  };
  Result<std::shared_ptr<CopyFileSession>> ok = open("f", "f");
  ASSERT_EQ(ok.err, nullptr);
  // One open session for each side of the copy.
  EXPECT_EQ(fs.counters().open_sessions.load(), 2);
  EXPECT_EQ(ok.value->CopyFileData(0, 4, false), nullptr);
  // Closing here matters for the last check of the test, which expects no session left open.
  EXPECT_EQ(ok.value->Close(), nullptr);
  EXPECT_EQ(fs.Data("/dst/f"), "data");

  // The link is refused although it points to a regular file, so it is not followed.
  EXPECT_EQ(open("l", "f").err, kErrNotRegular);
  EXPECT_EQ(open("f", "d").err, kErrIsDirectory);

  // Nothing stays open after either side fails.
  fs.SetFault("/src/g", testsupport::Fault{.open_err = kErrIO});
  EXPECT_EQ(ErrorText(open("g", "g").err), "xcfile open: /src/g, I/O error");
  // The source's fault is cleared first, so that the next error can come only from the
  // destination.
  fs.SetFault("/src/g", testsupport::Fault{});
  fs.SetFault("/dst/g", testsupport::Fault{.open_err = kErrPermissionDenied});
  EXPECT_EQ(ErrorText(open("g", "g").err), "xcfile open: /dst/g, Permission denied");
  EXPECT_EQ(fs.counters().open_sessions.load(), 0);
}

}  // namespace
}  // namespace xoq::xoqclone

/*
 * The tests run directory iterators over real temporary directories and compare what comes out
 * with what was put in. GetDir turns a path into an entry and ReadAll drains it in batches, while
 * tests that care about the state between batches call Next themselves. Many of them also watch
 * CurrentOpenFileUnits()->Available(): an open iterator holds one unit, which must come back
 * exactly once, whether the reading ends, stops early or fails to start. The hooks that force
 * unknown entry types or set the inode window outlive a single iterator, so they are put back
 * after use.
 */
#include "pkgs/xoqcore/local/local_dir_iter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <set>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/local/process_state.h"
#include "testsupport/e2e/child_process.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::local {
namespace {

using testsupport::kUnprivilegedGid;
using testsupport::kUnprivilegedUid;
using testsupport::RunInChild;
using testsupport::TempDir;

// Takes any path, not just a directory's: the not-a-directory case gets its regular file here. The
// checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
FilePtr GetDir(const std::string& path) {
  Result<FileSystemPtr> fs = NewLocalFileSystem();
  EXPECT_TRUE(fs.ok());
  Result<FilePtr> d = fs.value->GetFile(path);
  EXPECT_TRUE(d.ok()) << ErrorText(d.err);
  return d.value;
}

// sizes gets one number per Next call, empty batches included, so its length is the number of
// calls made.
std::vector<FilePtr> ReadAll(const FilePtr& dir, int n, std::vector<size_t>* sizes = nullptr) {
  Result<ReadDirIterPtr> it = dir->ReadDirectory();
  EXPECT_TRUE(it.ok()) << ErrorText(it.err);
  std::vector<FilePtr> all;
  // HasNext decides the end, not an empty batch: with n = 1 the calls that meet "." and ".."
  // return no files although entries may still follow.
  while (it.value->HasNext()) {
    DirBatch b = it.value->Next(n);
    EXPECT_EQ(b.err, nullptr) << ErrorText(b.err);
    EXPECT_TRUE(b.entry_errors.empty());
    EXPECT_LE(b.files.size(), static_cast<size_t>(n));
    if (sizes) sizes->push_back(b.files.size());
    all.insert(all.end(), b.files.begin(), b.files.end());
  }
  return all;
}

TEST(LocalReadDirIter, EmptyDirectory) {
  TempDir t;
  FilePtr d = GetDir(t.path());
  // Taken after the lookup and before ReadDirectory, so any difference seen later belongs to the
  // iterator.
  const int64_t free_before = CurrentOpenFileUnits()->Available();

  // A count of 3: "." and ".." are skipped, the third pass meets the end.
  Result<ReadDirIterPtr> it = d->ReadDirectory();
  ASSERT_TRUE(it.ok());
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before - 1);
  DirBatch b = it.value->Next(3);
  EXPECT_TRUE(b.files.empty());
  EXPECT_FALSE(it.value->HasNext());
  // The unit is back as soon as Next meets the end, while the iterator object is still alive and
  // not closed.
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);

  // A count of 2 leaves the iterator open; the second call closes it.
  it = d->ReadDirectory();
  ASSERT_TRUE(it.ok());
  b = it.value->Next(2);
  EXPECT_TRUE(b.files.empty());
  // True here means only that the end has not been met yet, not that another entry exists.
  EXPECT_TRUE(it.value->HasNext());
  b = it.value->Next(2);
  EXPECT_TRUE(b.files.empty());
  EXPECT_FALSE(it.value->HasNext());
  // Close after the end, and twice, gives back nothing more.
  it.value->Close();
  it.value->Close();
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);
  EXPECT_TRUE(it.value->Next(5).files.empty());
}

TEST(LocalReadDirIter, EarlyCloseIsIdempotent) {
  TempDir t;
  t.WriteFile("a", "");
  FilePtr d = GetDir(t.path());
  const int64_t free_before = CurrentOpenFileUnits()->Available();
  Result<ReadDirIterPtr> it = d->ReadDirectory();
  ASSERT_TRUE(it.ok());
  it.value->Close();
  it.value->Close();
  EXPECT_FALSE(it.value->HasNext());
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);
  it.value.reset();  // destruction after Close releases nothing more
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);
}

TEST(LocalReadDirIter, OneEntry) {
  TempDir t;
  t.WriteFile("only", "");
  FilePtr d = GetDir(t.path());
  std::vector<size_t> sizes;
  std::vector<FilePtr> all = ReadAll(d, 1, &sizes);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->Name(), "only");
  EXPECT_EQ(all[0]->Path(), t.Sub("only"));
  EXPECT_EQ(all[0]->Parent(), d);  // the very object that was read
  EXPECT_EQ(all[0]->Type(), XOQType::kRegular);
}

TEST(LocalReadDirIter, TenThousandEntriesAndLongNames) {
  TempDir t;
  std::set<std::string> want;
  for (int i = 0; i < 10000; ++i) {
    std::string name = "f" + std::to_string(i);
    // Adding 10000 keeps the number at five digits for each i: 250 + 5 = 255 bytes, the longest
    // name Linux file systems usually allow. Ten of the names are this long.
    if (i % 1000 == 0) name = std::string(250, 'n') + std::to_string(10000 + i);  // 255 bytes
    t.WriteFile(name, "");
    want.insert(name);
  }
  t.MakeDir(std::string(255, 'd'));
  want.insert(std::string(255, 'd'));
  FilePtr d = GetDir(t.path());
  std::vector<size_t> sizes;
  std::vector<FilePtr> all = ReadAll(d, 60, &sizes);
  std::set<std::string> got;
  for (const FilePtr& f : all) {
    got.insert(f->Name());
    // The first letter tells the kind: files start with 'f' or 'n', and the one directory with
    // 'd'.
    EXPECT_EQ(f->Type(), f->Name()[0] == 'd' ? XOQType::kDirectory : XOQType::kRegular);
    char buf[300];
    const NameCopyingFile* namer = f->AsNameCopyingFile();
    ASSERT_NE(namer, nullptr);
    EXPECT_EQ(namer, dynamic_cast<NameCopyingFile*>(f.get()));
    // CopyName writes no terminating NUL and cuts at the buffer's size, so the text is rebuilt
    // from the returned length; 300 bytes leave room for the longest name.
    std::size_t n = namer->CopyName(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, n), f->Name());
  }
  EXPECT_EQ(got, want);
  // The set comparison would hide an entry delivered twice; the count does not.
  EXPECT_EQ(all.size(), want.size());
  // Every batch but those that met "." or ".." and the last one is full.
  int short_batches = 0;
  for (size_t i = 0; i + 1 < sizes.size(); ++i) short_batches += sizes[i] < 60;
  EXPECT_LE(short_batches, 2);
}

// Under PreferInodeOrder each window of entries read ahead comes out sorted
// by inode number, every entry exactly once, and the directory's unit goes
// back once it is read, with entries still to hand out.
TEST(LocalReadDirIter, InodeOrderWindows) {
  TempDir t;
  std::set<std::string> want;
  for (int i = 0; i < 1000; ++i) {
    std::string name = "f" + std::to_string(i);
    t.WriteFile(name, "");
    want.insert(name);
  }
  FilePtr d = GetDir(t.path());
  const int64_t free_before = CurrentOpenFileUnits()->Available();
  // 1000 entries make seven full windows (896 entries) and a last one of 104.
  constexpr std::size_t kWindow = 128;
  SetInodeOrderWindowForTest(kWindow);
  Result<ReadDirIterPtr> it = d->ReadDirectory();
  ASSERT_TRUE(it.ok());
  it.value->PreferInodeOrder();
  std::vector<std::string> names;
  std::vector<ino_t> inos;
  while (it.value->HasNext()) {
    // 7 does not divide 128, so batch ends and window ends do not line up.
    DirBatch b = it.value->Next(7);
    ASSERT_EQ(b.err, nullptr) << ErrorText(b.err);
    EXPECT_LE(b.files.size(), 7u);
    for (const FilePtr& f : b.files) {
      names.push_back(f->Name());
      struct stat st;
      ASSERT_EQ(::lstat(f->Path().c_str(), &st), 0);
      inos.push_back(st.st_ino);
    }
    // Integer division gives 7 * 128 = 896. The 897th name can only come from the last window,
    // which is short because the directory's end was met, so the unit must be back even with up to
    // 103 entries still waiting.
    if (names.size() > (1000 / kWindow) * kWindow) {  // the last window is read
      EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before) << "after " << names.size();
    }
  }
  SetInodeOrderWindowForTest(0);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
  ASSERT_EQ(names.size(), want.size());
  for (std::size_t i = 1; i < inos.size(); ++i) {
    // Order holds only inside a window: at i = 128, 256 and so on a new one starts, and its first
    // inode may be lower. Inside, the order is strict, as no two of these files share an inode.
    if (i % kWindow != 0) {
      EXPECT_LT(inos[i - 1], inos[i]) << "entry " << i;
    }
  }
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);

  // A reader that stops within a window gives everything back.
  SetInodeOrderWindowForTest(kWindow);
  it = d->ReadDirectory();
  ASSERT_TRUE(it.ok());
  it.value->PreferInodeOrder();
  SetInodeOrderWindowForTest(0);
  EXPECT_EQ(it.value->Next(3).files.size(), 3u);
  it.value->Close();
  EXPECT_FALSE(it.value->HasNext());
  EXPECT_TRUE(it.value->Next(3).files.empty());
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);
}

TEST(LocalReadDirIter, CountOneOnFreshDirectory) {
  TempDir t;
  t.WriteFile("a", "");
  t.WriteFile("b", "");
  FilePtr d = GetDir(t.path());
  std::vector<size_t> sizes;
  std::vector<FilePtr> all = ReadAll(d, 1, &sizes);
  EXPECT_EQ(all.size(), 2u);
  for (size_t s : sizes) EXPECT_LE(s, 1u);
  EXPECT_GE(sizes.size(), 5u);  // ".", "..", a, b, end
}

// TearDown runs even when a test body stops at a failed ASSERT, so the forced type does not reach
// later tests.
class UnknownTypes : public ::testing::Test {
 protected:
  void SetUp() override { SetForceUnknownDirentTypeForTest(true); }
  void TearDown() override { SetForceUnknownDirentTypeForTest(false); }
};

TEST_F(UnknownTypes, KindsComeFromLstat) {
  TempDir t;
  t.WriteFile("reg", "");
  t.MakeDir("dir");
  // The link's target exists and is a regular file, so following the link would report kRegular
  // instead of kSymlink.
  ASSERT_EQ(::symlink("reg", t.Sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(t.Sub("fifo").c_str(), 0644), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sp = t.Sub("sock");
  // sun_path is a short fixed array; the length is checked before the copy, which includes the
  // final NUL.
  ASSERT_LT(sp.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, sp.c_str(), sp.size() + 1);
  // bind creates the socket's entry in the directory, and it stays there after the descriptor is
  // closed.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(s);
  std::map<std::string, XOQType> want = {{"reg", XOQType::kRegular},   {"dir", XOQType::kDirectory},
                                         {"link", XOQType::kSymlink},  {"fifo", XOQType::kNamedPipe},
                                         {"sock", XOQType::kSocket}};
  // Device nodes need privilege to create, so other users compare only the five kinds above.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod(t.Sub("chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(t.Sub("blk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    want["chr"] = XOQType::kCharacter;
    want["blk"] = XOQType::kBlock;
  }
  std::map<std::string, XOQType> got;
  for (const FilePtr& f : ReadAll(GetDir(t.path()), 100)) got[f->Name()] = f->Type();
  EXPECT_EQ(got, want);
}

TEST_F(UnknownTypes, EntryRemovedBeforeItsLstatIsSkipped) {
  TempDir t;
  for (const char* n : {"a", "b", "c", "d"}) t.WriteFile(n, "");
  FilePtr d = GetDir(t.path());
  Result<ReadDirIterPtr> it = d->ReadDirectory();
  ASSERT_TRUE(it.ok());
  // The first call fills the buffer with every record.
  std::set<std::string> got;
  DirBatch b = it.value->Next(1);
  ASSERT_EQ(b.err, nullptr);
  for (auto& f : b.files) got.insert(f->Name());
  for (const char* n : {"a", "b", "c", "d"}) {
    // Picks a name not handed out yet. If the first call gave "a", "b" is removed; if it met only
    // ".", got is empty and "a" is removed. Either way three names remain to be seen.
    if (!got.count(n)) {
      ::unlink(t.Sub(n).c_str());
      // The prefix keeps the removed name apart from delivered ones: were it still handed out, it
      // would be added as a plain name and seen would be 4.
      got.insert(std::string("removed:") + n);
      break;
    }
  }
  while (it.value->HasNext()) {
    b = it.value->Next(10);
    ASSERT_EQ(b.err, nullptr) << ErrorText(b.err);
    for (auto& f : b.files) got.insert(f->Name());
  }
  // Three names seen and one removed, none missing from the rest.
  int seen = 0, removed = 0;
  // rfind with position 0 tests for the prefix, and the conditional picks which counter is
  // incremented.
  for (const std::string& g : got) (g.rfind("removed:", 0) == 0 ? removed : seen)++;
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(seen, 3);
}

TEST(LocalReadDirIter, NotADirectoryAndOpenFailure) {
  TempDir t;
  t.WriteFile("f", "");
  t.MakeDir("locked", 0000);
  FilePtr f = GetDir(t.Sub("f"));
  const int64_t free_before = CurrentOpenFileUnits()->Available();
  EXPECT_EQ(f->ReadDirectory().err, kErrNotDirectory);
  ::rmdir(t.Sub("locked").c_str());
  t.MakeDir("gone");
  FilePtr g = GetDir(t.Sub("gone"));
  ::rmdir(t.Sub("gone").c_str());
  // The entry was looked up while the directory existed; the failure comes only when ReadDirectory
  // opens it.
  EXPECT_EQ(g->ReadDirectory().err, kErrNotFound);
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);
}

TEST(LocalReadDirIter, RefusedDirectoryAsNonRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  // The parent's 0755 lets the other user look this entry up, while 0700 refuses the opening, so
  // the error comes from ReadDirectory and not from GetDir.
  t.MakeDir("locked", 0700);
  const std::string locked = t.Sub("locked");
  int rc = RunInChild(kUnprivilegedUid, kUnprivilegedGid, {}, [&] {
    FilePtr d = GetDir(locked);
    CHILD_CHECK(d != nullptr);
    const int64_t before = CurrentOpenFileUnits()->Available();
    CHILD_CHECK(d->ReadDirectory().err == kErrPermissionDenied);
    CHILD_CHECK(CurrentOpenFileUnits()->Available() == before);
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(LocalReadDirIter, ChildrenOfTheFileSystemRoot) {
  FilePtr root = GetDir("/");
  Result<ReadDirIterPtr> it = root->ReadDirectory();
  ASSERT_TRUE(it.ok());
  DirBatch b = it.value->Next(5);
  ASSERT_EQ(b.err, nullptr);
  // The root's path already ends in a slash, so joining must not add a second one and give
  // "//name".
  for (const FilePtr& f : b.files) EXPECT_EQ(f->Path(), "/" + f->Name());
  // The root's contents depend on the machine, so one small batch is enough and the iterator is
  // closed early.
  it.value->Close();
  Result<FilePtr> tmp = root->Lookup("tmp");
  ASSERT_TRUE(tmp.ok());
  EXPECT_EQ(tmp.value->Path(), "/tmp");
}

}  // namespace
}  // namespace xoq::local

/*
 * Checks the in-memory file system from the outside: each test builds a small tree, drives it
 * through the FileSystem interface, and compares what comes back with the tree, the scripted
 * faults and the shared counters. Get and Names carry most of the traffic, turning a path into an
 * entry and a directory into its list of names. Every test starts from its own MemFs, so counter
 * values are exact and start at zero. Inside a test the order of calls matters, because opens,
 * readings and open iterators accumulate in that one instance.
 */
#include "testsupport/memfs/mem_fs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::testsupport {
namespace {

// A failure is recorded without stopping the test, and the value is returned anyway. Callers
// dereference the result at once, so path must exist; a missing one is checked through GetFile
// directly.
FilePtr Get(const std::shared_ptr<MemFs>& fs, const std::string& path) {
  Result<FilePtr> r = fs->GetFile(path);
  EXPECT_FALSE(r.err) << path << ": " << ErrorText(r.err);
  return r.value;
}

// Collects names over as many Next calls of up to n entries as the directory needs, in the order
// they are handed out, so callers can compare with ElementsAre.
std::vector<std::string> Names(const FilePtr& dir, int n = 100) {
  std::vector<std::string> out;
  Result<ReadDirIterPtr> it = dir->ReadDirectory();
  EXPECT_FALSE(it.err);
  while (it.value && it.value->HasNext()) {
    DirBatch b = it.value->Next(n);
    // Without this break a scripted read failure would loop forever, since HasNext stays true
    // while every Next fails.
    if (b.err) break;
    for (const FilePtr& f : b.files) out.push_back(f->Name());
  }
  return out;
}

TEST(MemFsTest, BuildsATreeFromADescription) {
  auto fs = MemFs::New();
  // Paths with and without the leading slash land in one tree: "a/f" and "/a/l" both end up under
  // /a. The link target "../x" names nothing that exists and must come back unchanged.
  fs->Add("a/b/ a/f=hello /a/l->../x p| top");
  EXPECT_THAT(Names(Get(fs, "/")), testing::ElementsAre("a", "p", "top"));
  EXPECT_THAT(Names(Get(fs, "/a")), testing::ElementsAre("b", "f", "l"));
  EXPECT_EQ(Get(fs, "/a/b")->Type(), XOQType::kDirectory);
  EXPECT_EQ(Get(fs, "/a/l")->Type(), XOQType::kSymlink);
  EXPECT_EQ(Get(fs, "/p")->Type(), XOQType::kNamedPipe);
  EXPECT_EQ(fs->Data("/a/f"), "hello");
  EXPECT_EQ(Get(fs, "/a/l")->ReadLink().value, "../x");
  Result<FilePtr> missing = fs->GetFile("/nope");
  EXPECT_TRUE(missing.err);
}

// The description BuildTree writes on disk means the same here.
TEST(MemFsTest, DescriptionsCarryModesOwnersAgesLinksAndSpecialFiles) {
  auto fs = MemFs::New();
  // The octal modes carry special bits above the permissions: 4755 must read back as 0755 plus the
  // setuid bit, and 1777 as 0777 plus the sticky bit.
  fs->Add("d/[0700,65534:100] d/old=x[age=2y] 'sp ace'='a b' suid[4755] t/[1777] h=>d/old s[socket] c[char=1:3]");
  auto attrs = [&](const std::string& p) { return Get(fs, p)->Attributes().value; };
  EXPECT_EQ(attrs("/d")->Mode(), 0700u | mode::kDir);
  EXPECT_EQ(attrs("/d")->UID(), "65534");
  EXPECT_EQ(attrs("/d")->GID(), "100");
  EXPECT_EQ(fs->Data("/sp ace"), "a b");
  EXPECT_EQ(attrs("/suid")->Mode(), 0755u | mode::kSetuid);
  EXPECT_EQ(attrs("/t")->Mode(), 0777u | mode::kSticky | mode::kDir);
  // A year counts as 365 days, so age=2y is 63,072,000 seconds back. The tolerance of 5 seconds
  // below covers the time passing between Add and this clock reading.
  const int64_t two_years_ago = static_cast<int64_t>(std::time(nullptr)) - 2 * 365 * 86400;
  EXPECT_NEAR(static_cast<double>(attrs("/d/old")->ModTime().sec), static_cast<double>(two_years_ago), 5);
  // A hard link is the same entry twice.
  EXPECT_EQ(attrs("/h")->Nlink(), 2u);
  // An equal ID is what shows one shared entry; a copy with a matching link count would fail here.
  EXPECT_EQ(attrs("/h")->ID(), attrs("/d/old")->ID());
  EXPECT_EQ(Get(fs, "/s")->Type(), XOQType::kSocket);
  EXPECT_EQ(Get(fs, "/c")->Type(), XOQType::kCharacter);
}

TEST(MemFsTest, AddTreeMakesTheDirectoriesAskedFor) {
  auto fs = MemFs::New();
  // With a fanout of 3, only three of the ten directories sit directly in /t and the other seven
  // go further down. The two files per directory also go into /t itself, hence 11 * 2 = 22 files
  // and a total of 32.
  uint64_t n = fs->AddTree("/t", 10, 3, 2);
  EXPECT_EQ(n, 10u + 11u * 2u);  // 10 directories, 2 files in each and in /t
  EXPECT_THAT(Names(Get(fs, "/t")), testing::ElementsAre("d0", "d1", "d2", "f0", "f1"));
}

TEST(MemFsTest, EntriesOfAReadHaveTheReadDirectoryAsParent) {
  auto fs = MemFs::New();
  fs->Add("a/x a/y");
  FilePtr a = Get(fs, "/a");
  Result<ReadDirIterPtr> it = a->ReadDirectory();
  ASSERT_FALSE(it.err);
  DirBatch b = it.value->Next(10);
  ASSERT_EQ(b.files.size(), 2u);
  // Compares pointers, not paths: the parent has to be the very object whose ReadDirectory was
  // called, which is why it is kept in a variable.
  EXPECT_EQ(b.files[0]->Parent().get(), a.get());
  EXPECT_EQ(b.files[0]->Path(), "/a/x");
  EXPECT_EQ(Get(fs, "/")->Parent(), nullptr);
  auto* named = dynamic_cast<NameCopyingFile*>(b.files[1].get());
  ASSERT_NE(named, nullptr);
  char buf[8];
  // CopyName reports the length of the name, 1 for "y"; only that one byte of buf is examined.
  EXPECT_EQ(named->CopyName(buf, sizeof buf), 1u);
  EXPECT_EQ(buf[0], 'y');
}

TEST(MemFsTest, AttributesCarryKindBitsAndOwner) {
  auto fs = MemFs::New();
  fs->Add("d/ f=abc");
  fs->SetOwner("/f", "1000", "100");
  Result<AttributesPtr> d = Get(fs, "/d")->Attributes();
  ASSERT_FALSE(d.err);
  EXPECT_EQ(d.value->Mode(), mode::kDir | 0755);
  Result<AttributesPtr> f = Get(fs, "/f")->Attributes();
  EXPECT_EQ(f.value->Mode(), 0644u);
  EXPECT_EQ(f.value->Size(), 3u);
  EXPECT_EQ(f.value->UID(), "1000");
  EXPECT_EQ(f.value->GID(), "100");
  EXPECT_EQ(f.value->Type(), XOQType::kRegular);
}

TEST(MemFsTest, CreatesWritesReadsAndRemoves) {
  auto fs = MemFs::New();
  FilePtr root = Get(fs, "/");
  AttributesBuilder attrs;
  attrs.AddMode(0600).AddUID("7");
  Result<FilePtr> f = root->Create("new", attrs);
  ASSERT_FALSE(f.err);
  EXPECT_EQ(root->Create("new", attrs).err, kErrFileExists);
  Result<FileIOSessionPtr> s = f.value->Open(XOQFlag::kReadWrite);
  ASSERT_FALSE(s.err);
  // The tail is written first, at offset 6, beyond the end of the empty file. The second write
  // fills bytes 0 to 5, giving 11 bytes in all.
  EXPECT_EQ(s.value->WriteAt("world", 5, 6).value, 5u);
  EXPECT_EQ(s.value->WriteAt("hello ", 6, 0).value, 6u);
  char buf[32];
  // Read starts at offset 0 although two WriteAt calls came before it, so positioned writes must
  // leave the session's own position alone. Having consumed all 11 bytes, the next Read reports
  // the end of the file.
  Result<std::size_t> r = s.value->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r.value), "hello world");
  EXPECT_EQ(s.value->Read(buf, sizeof buf).err, kErrEOF);
  EXPECT_EQ(s.value->Close(), nullptr);
  EXPECT_EQ(fs->counters().open_sessions.load(), 0);
  EXPECT_EQ(fs->Data("/new"), "hello world");
  EXPECT_EQ(f.value->Attributes().value->UID(), "7");

  Result<FilePtr> d = root->MakeDir("dir", attrs);
  ASSERT_FALSE(d.err);
  ASSERT_FALSE(d.value->MakeSymLink("l", "/new", AttributesBuilder()).err);
  ASSERT_FALSE(d.value->MakeHardLink("h", f.value).err);
  EXPECT_EQ(d.value->Lookup("h").value->Attributes().value->Nlink(), 2u);
  // The directory still holds l and h, so removal is refused; it succeeds further down once both
  // are gone.
  EXPECT_EQ(Get(fs, "/dir")->Remove(), kErrNotEmpty);
  EXPECT_EQ(d.value->Lookup("l").value->Remove(), nullptr);
  EXPECT_EQ(d.value->Lookup("h").value->Remove(), nullptr);
  EXPECT_EQ(d.value->Lookup("zz").err, kErrNotFound);
  // Looking below a regular file is a different error from a missing name in a directory.
  EXPECT_EQ(f.value->Lookup("x").err, kErrNotDirectory);
  EXPECT_EQ(Get(fs, "/dir")->Remove(), nullptr);
  EXPECT_FALSE(fs->Exists("/dir"));

  // A scripted removal failure leaves the entry in place.
  fs->SetFault("/new", Fault{.remove_err = kErrIO});
  EXPECT_EQ(Get(fs, "/new")->Remove(), kErrIO);
  EXPECT_TRUE(fs->Exists("/new"));
}

TEST(MemFsTest, ScriptedOpenFailureAfterSomeOpens) {
  auto fs = MemFs::New();
  fs->Add("d/x");
  // The first open uses up the allowance of one and the second fails. Both count as calls, so the
  // counter reads 2.
  fs->SetFault("/d", Fault{.open_err = kErrIO, .open_fail_after = 1});
  FilePtr d = Get(fs, "/d");
  EXPECT_FALSE(d->ReadDirectory().err);
  EXPECT_EQ(d->ReadDirectory().err, kErrIO);
  EXPECT_EQ(fs->counters().read_directory.load(), 2);
}

// A read failure at entry N: the entries before it come out, then every Next
// fails while HasNext stays true; Close gives the unit back.
TEST(MemFsTest, ScriptedReadFailureKeepsFailing) {
  auto fs = MemFs::New();
  fs->AddTree("/d", 0, 0, 10);
  // Entries 0 to 3 are readable. The first Next(3) hands out 0 to 2, the second is cut short to
  // entry 3 alone, and each one after that fails at index 4.
  fs->SetFault("/d", Fault{.read_err = kErrRPCRequestFail, .read_fail_at = 4});
  Result<ReadDirIterPtr> it = Get(fs, "/d")->ReadDirectory();
  ASSERT_FALSE(it.err);
  EXPECT_EQ(fs->counters().open_iters.load(), 1);
  EXPECT_EQ(it.value->Next(3).files.size(), 3u);
  EXPECT_EQ(it.value->Next(3).files.size(), 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(it.value->HasNext());
    EXPECT_EQ(it.value->Next(3).err, kErrRPCRequestFail);
  }
  it.value->Close();
  EXPECT_FALSE(it.value->HasNext());
  EXPECT_EQ(fs->counters().open_iters.load(), 0);
  EXPECT_EQ(fs->counters().leaked_iters.load(), 0);
}

TEST(MemFsTest, IteratorReleasesItselfAtTheEndAndCountsLeaks) {
  auto fs = MemFs::New();
  fs->AddTree("/d", 0, 0, 5);
  {
    Result<ReadDirIterPtr> it = Get(fs, "/d")->ReadDirectory();
    EXPECT_EQ(it.value->Next(10).files.size(), 5u);
    // The unit is already back while the iterator is still alive: reading to the end releases it,
    // without Close.
    EXPECT_EQ(fs->counters().open_iters.load(), 0);
  }
  {
    Result<ReadDirIterPtr> it = Get(fs, "/d")->ReadDirectory();
    // Two of five entries are read and the iterator then goes out of scope unclosed, which counts
    // as the one leak. The peak stays at 1 because the two iterators never hold a unit together.
    it.value->Next(2);
  }
  EXPECT_EQ(fs->counters().leaked_iters.load(), 1);
  EXPECT_EQ(fs->counters().peak_open_iters.load(), 1);
}

TEST(MemFsTest, PerEntryErrorsAtTheScriptedCall) {
  auto fs = MemFs::New();
  fs->AddTree("/d", 0, 0, 6);
  Error e = NewError("entry");
  // Call numbers start at 0, so position 1 is the second Next; the calls before and after it carry
  // no entry errors.
  fs->SetFault("/d", Fault{.entry_errors = {e}, .entry_errors_at = 1});
  Result<ReadDirIterPtr> it = Get(fs, "/d")->ReadDirectory();
  EXPECT_TRUE(it.value->Next(2).entry_errors.empty());
  EXPECT_THAT(it.value->Next(2).entry_errors, testing::ElementsAre(e));
  EXPECT_TRUE(it.value->Next(2).entry_errors.empty());
}

TEST(MemFsTest, ScriptedDataFailures) {
  auto fs = MemFs::New();
  fs->AddFile("/f", "0123456789");
  fs->SetFault("/f", Fault{.data_err = kErrIO, .data_fail_at = 4, .write_err = kErrNoSpace});
  Result<FileIOSessionPtr> s = Get(fs, "/f")->Open(XOQFlag::kReadWrite);
  ASSERT_FALSE(s.err);
  char buf[16];
  // Eight bytes are asked for but the fault sits at offset 4, so the read returns the 4 bytes
  // before it without an error. Only a read starting at offset 4 fails.
  Result<std::size_t> r = s.value->ReadAt(buf, 8, 0);
  EXPECT_EQ(r.value, 4u);
  EXPECT_EQ(r.err, nullptr);
  EXPECT_EQ(s.value->ReadAt(buf, 8, 4).err, kErrIO);
  EXPECT_EQ(s.value->WriteAt("x", 1, 0).err, kErrNoSpace);
  // Replaces the whole fault while the session is open, and the session must see the new one. The
  // failed Close still closes, so the count drops to 0 and a second Close finds a closed file.
  fs->SetFault("/f", Fault{.close_err = kErrIO});
  EXPECT_EQ(s.value->Close(), kErrIO);
  EXPECT_EQ(fs->counters().open_sessions.load(), 0);
  EXPECT_EQ(s.value->Close(), kErrClosedFile);
  fs->AddNode("/dev0", XOQType::kCharacter);
  EXPECT_TRUE(fs->Modify("/dev0", [](MemFs::Node& n) { n.mtime = Timespec{5, 6}; }));
  Result<AttributesPtr> a = Get(fs, "/dev0")->Attributes();
  EXPECT_EQ(a.value->ModTime(), (Timespec{5, 6}));
  EXPECT_EQ(a.value->Mode() & mode::kTypeMask, mode::kDevice | mode::kCharDevice);
}

TEST(MemFsDeathTest, UnknownConfigKeyAborts) {
  // This style re-executes the test binary for the death check instead of continuing in a plain
  // fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto fs = MemFs::New();
  // False is the telling value here, since a key that was never set reads as true.
  fs->SetConfigKey(FileSystemConfigKey::kCacheAttributes, false);
  EXPECT_FALSE(fs->ConfigValue(FileSystemConfigKey::kCacheAttributes));
  EXPECT_DEATH(fs->SetConfigKey(static_cast<FileSystemConfigKey>(9), true), "Unknown config key - 9");
}

// Below a base by node: each component looked up, a link on the way refused.
TEST(MemFs, InflateBelow) {
  auto fs = MemFs::New();
  fs->Add("dst/a/b/ dst/l->a dst/f=x");
  DirCompressorPtr c = fs->GetDirInflator();
  FilePtr base = fs->GetFile("/dst").value;
  ASSERT_NE(base, nullptr);
  Result<FilePtr> b = c->InflateBelow(base, "a/b", c->Deflate(base).value);
  ASSERT_TRUE(b.ok()) << ErrorText(b.err);
  EXPECT_EQ(b.value->Path(), "/dst/a/b");
  // The link l points to a, so following it would reach the existing directory a/b. It is refused
  // both as a middle component and, in the next check, as the last one.
  EXPECT_NE(c->InflateBelow(base, "l/b", "").err, nullptr);
  EXPECT_NE(c->InflateBelow(base, "l", "").err, nullptr);
  EXPECT_EQ(c->InflateBelow(base, "f", "").err, kErrNotDirectory);
  // The path would resolve to a, inside the base, yet ".." is rejected as an invalid argument.
  EXPECT_EQ(c->InflateBelow(base, "a/../a", "").err, kErrInvalidArgument);
}

}  // namespace
}  // namespace xoq::testsupport

#include "pkgs/xoqcore/local/local_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/attr_fallback.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/local/process_state.h"
#include "pkgs/xoqcore/local/stat_attrs.h"
#include "testsupport/e2e/child_process.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::local {
namespace {

using testsupport::kUnprivilegedGid;
using testsupport::kUnprivilegedUid;
using testsupport::RunInChild;
using testsupport::TempDir;

bool IsRoot() { return ::geteuid() == 0; }

class LocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<FileSystemPtr> fs = NewLocalFileSystem();
    ASSERT_TRUE(fs.ok());
    fs_ = fs.value;
    ::chmod(t_.path().c_str(), 0777);
  }
  FilePtr Get(const std::string& rel) {
    Result<FilePtr> f = fs_->GetFile(rel.empty() ? t_.path() : t_.Sub(rel));
    EXPECT_TRUE(f.ok()) << rel << ": " << ErrorText(f.err);
    return f.value;
  }
  struct stat Lstat(const std::string& rel) {
    struct stat st;
    std::memset(&st, 0, sizeof(st));
    EXPECT_EQ(::lstat(t_.Sub(rel).c_str(), &st), 0) << rel;
    return st;
  }
  TempDir t_;
  FileSystemPtr fs_;
};

TEST_F(LocalFileTest, AttributesAndModeWordOfEveryKind) {
  t_.WriteFile("reg", "hello", 0640);
  t_.MakeDir("dir", 0751);
  ASSERT_EQ(::chmod(t_.Sub("dir").c_str(), 01751), 0);
  ASSERT_EQ(::symlink("reg", t_.Sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(t_.Sub("fifo").c_str(), 0600), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, t_.Sub("sock").c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(s);
  t_.WriteFile("suid", "", 0755);
  ASSERT_EQ(::chmod(t_.Sub("suid").c_str(), 06755), 0);
  struct Case {
    const char* name;
    XOQType type;
    uint32_t kind_bits;
    const char* text;
  };
  std::vector<Case> cases = {
      {"reg", XOQType::kRegular, 0, "-rw-r-----"},
      {"dir", XOQType::kDirectory, mode::kDir, "drwxr-x--t"},
      {"link", XOQType::kSymlink, mode::kSymlink, "lrwxrwxrwx"},
      {"fifo", XOQType::kNamedPipe, mode::kNamedPipe, "prw-------"},
      {"sock", XOQType::kSocket, mode::kSocket, nullptr},
      {"suid", XOQType::kRegular, 0, "-rwsr-sr-x"},
  };
  if (IsRoot()) {
    ASSERT_EQ(::mknod(t_.Sub("chr").c_str(), S_IFCHR | 0620, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(t_.Sub("blk").c_str(), S_IFBLK | 0660, makedev(7, 0)), 0);
    ASSERT_EQ(::chmod(t_.Sub("chr").c_str(), 0620), 0);
    ASSERT_EQ(::chmod(t_.Sub("blk").c_str(), 0660), 0);
    cases.push_back({"chr", XOQType::kCharacter, mode::kCharDevice | mode::kDevice, "crw--w----"});
    cases.push_back({"blk", XOQType::kBlock, mode::kDevice, "brw-rw----"});
  }
  FilePtr dir = Get("");
  for (const Case& c : cases) {
    for (bool via_lookup : {false, true}) {
      FilePtr f = via_lookup ? dir->Lookup(c.name).value : Get(c.name);
      ASSERT_NE(f, nullptr) << c.name;
      EXPECT_EQ(f->Type(), c.type) << c.name;
      Result<AttributesPtr> a = f->Attributes();
      ASSERT_TRUE(a.ok()) << c.name;
      struct stat st = Lstat(c.name);
      EXPECT_EQ(a.value->Mode() & mode::kTypeMask, c.kind_bits) << c.name;
      EXPECT_EQ(a.value->Mode() & 0777, st.st_mode & 0777) << c.name;
      if (c.text) {
        EXPECT_EQ(FileModeToString(a.value->Mode()), c.text) << c.name;
      }
      EXPECT_EQ(a.value->Type(), c.type);
      EXPECT_EQ(a.value->ID(), st.st_ino);
      EXPECT_EQ(a.value->Device(), st.st_dev);
      EXPECT_EQ(a.value->Nlink(), st.st_nlink);
      EXPECT_EQ(a.value->Size(), static_cast<uint64_t>(st.st_size));
      EXPECT_EQ(a.value->Used(), static_cast<uint64_t>(st.st_blocks) * 512);
      EXPECT_EQ(a.value->UID(), std::to_string(st.st_uid));
      EXPECT_EQ(a.value->GID(), std::to_string(st.st_gid));
      EXPECT_EQ(a.value->ModTime(), (Timespec{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}));
      EXPECT_EQ(a.value->AccessTime(), (Timespec{st.st_atim.tv_sec, st.st_atim.tv_nsec}));
      EXPECT_EQ(a.value->ChangeTime(), (Timespec{st.st_ctim.tv_sec, st.st_ctim.tv_nsec}));
    }
  }
}

TEST_F(LocalFileTest, SparseFiles) {
  int fd = ::open(t_.Sub("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
  ASSERT_EQ(::pwrite(fd, "x", 1, 4 << 20), 1);
  ::close(fd);
  t_.WriteFile("dense", std::string(64 << 10, 'd'));
  t_.WriteFile("empty", "");
  EXPECT_TRUE(Get("sparse")->Attributes().value->IsSparse());
  EXPECT_FALSE(Get("dense")->Attributes().value->IsSparse());
  EXPECT_FALSE(Get("empty")->Attributes().value->IsSparse());
}

TEST_F(LocalFileTest, AttributeCachingSwitch) {
  t_.WriteFile("f", "abc");
  FilePtr f = Get("f");
  AttributesPtr first = f->Attributes().value;
  EXPECT_EQ(f->Attributes().value, first);  // the kept record
  t_.WriteFile("f", "abcdef");
  EXPECT_EQ(f->Attributes().value->Size(), 3u);
  SetCacheAttributes(false);
  EXPECT_EQ(f->Attributes().value->Size(), 6u);
  SetCacheAttributes(true);
  // A copy without attributes reads afresh; its parent chain is copied too.
  FilePtr child = Get("")->Lookup("f").value;
  auto copy = std::dynamic_pointer_cast<CopiableFile>(child)->CopyWithoutAttrs();
  t_.WriteFile("f", "abcdefgh");
  EXPECT_EQ(child->Attributes().value->Size(), 6u);
  EXPECT_EQ(copy->Attributes().value->Size(), 8u);
  EXPECT_EQ(copy->Path(), child->Path());
  ASSERT_NE(copy->Parent(), nullptr);
  EXPECT_NE(copy->Parent(), child->Parent());
  EXPECT_EQ(copy->Parent()->Path(), t_.path());
}

TEST_F(LocalFileTest, LookupErrors) {
  t_.WriteFile("f", "");
  FilePtr dir = Get("");
  EXPECT_EQ(dir->Lookup("missing").err, kErrNotFound);
  EXPECT_EQ(Get("f")->Lookup("x").err, kErrNotDirectory);
  Result<FilePtr> f = dir->Lookup("f/");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value->Path(), t_.Sub("f"));
  EXPECT_EQ(f.value->Parent(), dir);
  if (IsRoot()) {
    t_.MakeDir("locked", 0700);
    t_.WriteFile("locked/x", "");
    std::string locked = t_.Sub("locked");
    int rc = RunInChild(kUnprivilegedUid, kUnprivilegedGid, {}, [&] {
      Result<FileSystemPtr> fs = NewLocalFileSystem();
      Result<FilePtr> d = fs.value->GetFile(locked);
      CHILD_CHECK(d.ok());
      // A permission failure of a look-up reads as a missing name.
      CHILD_CHECK(d.value->Lookup("x").err == kErrNotFound);
      return 0;
    });
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(LocalFileTest, CreateIsExclusiveAndNeverFollowsALink) {
  FilePtr dir = Get("");
  AttributesBuilder attrs;
  attrs.AddMode(0600);
  Result<FilePtr> f = dir->Create("new", attrs);
  ASSERT_TRUE(f.ok()) << ErrorText(f.err);
  EXPECT_EQ(f.value->Type(), XOQType::kRegular);
  EXPECT_EQ(Lstat("new").st_mode & 07777, 0600u);
  EXPECT_EQ(f.value->Parent(), dir);

  // An existing file is neither opened nor truncated.
  t_.WriteFile("existing", "keep");
  EXPECT_EQ(dir->Create("existing", attrs).err, kErrFileExists);
  EXPECT_EQ(Lstat("existing").st_size, 4);

  // A dangling link is an existing name; its target is not made.
  ASSERT_EQ(::symlink(t_.Sub("target").c_str(), t_.Sub("dangling").c_str()), 0);
  EXPECT_EQ(dir->Create("dangling", attrs).err, kErrFileExists);
  EXPECT_NE(::access(t_.Sub("target").c_str(), F_OK), 0);
  // A link to an existing file: "File exists" and the file untouched.
  ASSERT_EQ(::symlink("existing", t_.Sub("live").c_str()), 0);
  EXPECT_EQ(dir->Create("live", attrs).err, kErrFileExists);
  EXPECT_EQ(Lstat("existing").st_size, 4);

  EXPECT_EQ(Get("existing")->Create("x", attrs).err, kErrNotDirectory);
}

// CreateForWriting makes the file as Create does (exclusive, never through
// a link, the mode at once) and writes through the descriptor it made the
// file with; the unit it takes comes back on Close and on every failure.
TEST_F(LocalFileTest, CreateForWritingIsCreateThenOpenWithOneDescriptor) {
  FilePtr dir = Get("");
  AttributesBuilder attrs;
  attrs.AddMode(0640);
  const int64_t free_before = CurrentOpenFileUnits()->Available();
  Result<CreatedFile> c = dir->CreateForWriting("new", attrs);
  ASSERT_TRUE(c.ok()) << ErrorText(c.err);
  ASSERT_NE(c.value.session, nullptr);
  EXPECT_EQ(c.value.file->Type(), XOQType::kRegular);
  EXPECT_EQ(c.value.file->Parent(), dir);
  EXPECT_EQ(Lstat("new").st_mode & 07777, 0640u);
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before - 1);
  Result<std::size_t> w = c.value.session->WriteAt("data", 4, 0);
  EXPECT_TRUE(w.ok() && w.value == 4u);
  EXPECT_EQ(c.value.session->Close(), nullptr);
  EXPECT_EQ(testsupport::ReadWholeFile(t_.Sub("new")), "data");
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);

  t_.WriteFile("existing", "keep");
  ASSERT_EQ(::symlink(t_.Sub("target").c_str(), t_.Sub("dangling").c_str()), 0);
  for (const char* name : {"existing", "dangling"}) {
    Result<CreatedFile> e = dir->CreateForWriting(name, attrs);
    EXPECT_EQ(e.err, kErrFileExists) << name;
    EXPECT_EQ(e.value.session, nullptr) << name;
  }
  EXPECT_EQ(Lstat("existing").st_size, 4);
  EXPECT_NE(::access(t_.Sub("target").c_str(), F_OK), 0);
  EXPECT_EQ(Get("existing")->CreateForWriting("x", attrs).err, kErrNotDirectory);
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);
}

// The mode check on a new file's descriptor reads no times (they would
// make its first write record a new time): what it read is never kept as
// the file's record, and a later change of the access time alone still
// reads the modification time it keeps.
TEST_F(LocalFileTest, TheModeCheckOfANewFileReadsNoTimes) {
  AttributesBuilder attrs;
  attrs.AddMode(0640);
  Result<CreatedFile> c = Get("")->CreateForWriting("new", attrs);
  ASSERT_TRUE(c.ok()) << ErrorText(c.err);
  const struct stat made = Lstat("new");
  AttributesBuilder atime;
  atime.AddAccessTime(Timespec{2000, 0});
  EXPECT_EQ(c.value.file->ChangeAttr(atime), nullptr);
  const struct stat changed = Lstat("new");
  EXPECT_EQ(changed.st_atim.tv_sec, 2000);
  EXPECT_EQ(changed.st_mtim.tv_sec, made.st_mtim.tv_sec);
  EXPECT_EQ(changed.st_mtim.tv_nsec, made.st_mtim.tv_nsec);
  Result<AttributesPtr> a = c.value.file->Attributes();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value->ModTime(), (Timespec{made.st_mtim.tv_sec, made.st_mtim.tv_nsec}));
  EXPECT_EQ(a.value->AccessTime(), (Timespec{2000, 0}));
  EXPECT_EQ(a.value->Mode() & 07777, 0640u);
  EXPECT_EQ(c.value.session->Close(), nullptr);
}

// While a session is open, ChangeAttr changes the object opened, even after
// another file took its name; once closed, it goes by the name again, and
// never through a descriptor number reused by a later open.
TEST_F(LocalFileTest, ChangeAttrUsesTheOpenDescriptorUntilClose) {
  t_.WriteFile("f", "1", 0600);
  t_.WriteFile("other", "2", 0600);
  FilePtr f = Get("f");
  Result<FileIOSessionPtr> s = f->Open(XOQFlag::kWrite);
  ASSERT_TRUE(s.ok());
  const ino_t opened = Lstat("f").st_ino;
  ASSERT_EQ(::rename(t_.Sub("f").c_str(), t_.Sub("moved").c_str()), 0);
  t_.WriteFile("f", "3", 0600);
  AttributesBuilder mode;
  mode.AddMode(0644).AddModTime(Timespec{1000, 0});
  EXPECT_EQ(f->ChangeAttr(mode), nullptr);
  EXPECT_EQ(Lstat("moved").st_ino, opened);
  EXPECT_EQ(Lstat("moved").st_mode & 07777, 0644u);
  EXPECT_EQ(Lstat("moved").st_mtim.tv_sec, 1000);
  EXPECT_EQ(Lstat("f").st_mode & 07777, 0600u);
  EXPECT_EQ(s.value->Close(), nullptr);

  // Another open now likely gets the same descriptor number.
  Result<FileIOSessionPtr> o = Get("other")->Open(XOQFlag::kRead);
  ASSERT_TRUE(o.ok());
  AttributesBuilder narrow;
  narrow.AddMode(0640);
  EXPECT_EQ(f->ChangeAttr(narrow), nullptr);
  EXPECT_EQ(Lstat("f").st_mode & 07777, 0640u);
  EXPECT_EQ(Lstat("other").st_mode & 07777, 0600u);
  EXPECT_EQ(Lstat("moved").st_mode & 07777, 0644u);
  EXPECT_EQ(o.value->Close(), nullptr);
}

TEST_F(LocalFileTest, MakeDirAndReadOnlyPlaceholders) {
  FilePtr dir = Get("");
  EXPECT_EQ(ErrorText(dir->MakeDir("d", AttributesBuilder()).err), "Mode not specified");
  AttributesBuilder attrs;
  attrs.AddMode(0777 | mode::kSetgid);
  Result<FilePtr> d = dir->MakeDir("d", attrs);
  ASSERT_TRUE(d.ok()) << ErrorText(d.err);
  EXPECT_EQ(d.value->Type(), XOQType::kDirectory);
  // The whole mode, beyond the umask, is applied afterwards.
  EXPECT_EQ(Lstat("d").st_mode & 07777, 02777u);
  EXPECT_EQ(dir->MakeDir("d", attrs).err, kErrFileExists);

  // Under a directory known to be read-only nothing is asked of the system.
  Result<FilePtr> ro = fs_->GetDirInflator()->Inflate(t_.path(), std::string(1, '\x01'));
  ASSERT_TRUE(ro.ok());
  Result<FilePtr> p = ro.value->MakeDir("ph", attrs);
  EXPECT_EQ(p.err, kErrReadOnly);
  ASSERT_NE(p.value, nullptr);
  EXPECT_EQ(p.value->Type(), XOQType::kDirectory);
  Result<FilePtr> p2 = p.value->MakeDir("deeper", attrs);
  EXPECT_EQ(p2.err, kErrReadOnly);
  ASSERT_NE(p2.value, nullptr);
  EXPECT_EQ(p.value->Create("f", attrs).err, kErrReadOnly);
  EXPECT_NE(::access(t_.Sub("ph").c_str(), F_OK), 0);
  EXPECT_EQ(fs_->GetDirInflator()->Deflate(p2.value).value, std::string(1, '\x01'));
}

TEST_F(LocalFileTest, HardLinksSymlinksAndReadLink) {
  t_.WriteFile("f", "data");
  FilePtr dir = Get("");
  FilePtr f = dir->Lookup("f").value;
  Result<FilePtr> h = dir->MakeHardLink("/h", f);
  ASSERT_TRUE(h.ok()) << ErrorText(h.err);
  EXPECT_EQ(h.value->Path(), t_.Sub("h"));
  EXPECT_EQ(Lstat("f").st_nlink, 2u);
  EXPECT_EQ(dir->MakeHardLink("h", f).err, kErrFileExists);

  AttributesBuilder attrs;
  attrs.AddModTime({1000000, 5}).AddAccessTime({2000000, 7}).AddMode(0600);
  Result<FilePtr> l = dir->MakeSymLink("/l", "f", attrs);
  ASSERT_TRUE(l.ok()) << ErrorText(l.err);
  EXPECT_EQ(l.value->Type(), XOQType::kSymlink);
  EXPECT_EQ(l.value->ReadLink().value, "f");
  struct stat st = Lstat("l");
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
  // The mode is never applied through the link.
  EXPECT_EQ(Lstat("f").st_mode & 0777, 0644u);
  EXPECT_EQ(dir->MakeSymLink("l", "f", attrs).err, kErrFileExists);
  EXPECT_EQ(Get("f")->ReadLink().err, kErrFileSystem);  // EINVAL has no shared value
  EXPECT_EQ(dir->Lookup("missing").err, kErrNotFound);
}

TEST_F(LocalFileTest, RemoveSemantics) {
  t_.WriteFile("f", "");
  t_.MakeDir("empty");
  t_.MakeDir("full");
  t_.WriteFile("full/x", "");
  ASSERT_EQ(::symlink("full", t_.Sub("link").c_str()), 0);
  FilePtr dir = Get("");
  EXPECT_EQ(dir->Lookup("f").value->Remove(), nullptr);
  EXPECT_EQ(dir->Lookup("empty").value->Remove(), nullptr);
  EXPECT_EQ(dir->Lookup("full").value->Remove(), kErrFileExists);  // not empty
  FilePtr link = dir->Lookup("link").value;
  EXPECT_EQ(link->Remove(), nullptr);
  EXPECT_EQ(::access(t_.Sub("full/x").c_str(), F_OK), 0);  // the link, not its target
  EXPECT_EQ(link->Remove(), kErrNotFound);
  // A root entry is removed by its own path.
  t_.WriteFile("r", "");
  EXPECT_EQ(Get("r")->Remove(), nullptr);
}

TEST_F(LocalFileTest, ChangeAttrTimesOwnerAndLinks) {
  t_.WriteFile("f", "abc");
  ASSERT_EQ(::symlink("f", t_.Sub("l").c_str()), 0);
  FilePtr dir = Get("");
  FilePtr f = dir->Lookup("f").value;
  struct stat before = Lstat("f");

  // Only a modification time: the access time stays.
  AttributesBuilder mt;
  mt.AddModTime({123456, 789});
  ASSERT_EQ(f->ChangeAttr(mt), nullptr);
  struct stat st = Lstat("f");
  EXPECT_EQ(st.st_mtim.tv_sec, 123456);
  EXPECT_EQ(st.st_mtim.tv_nsec, 789);
  EXPECT_EQ(st.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, before.st_atim.tv_nsec);
  // The kept attributes are the new ones.
  EXPECT_EQ(f->Attributes().value->ModTime(), (Timespec{123456, 789}));

  // An owner text that is not a number changes nothing and is no error.
  AttributesBuilder bad_owner;
  bad_owner.AddUID("nobody").AddGID("x1");
  EXPECT_EQ(f->ChangeAttr(bad_owner), nullptr);
  EXPECT_EQ(Lstat("f").st_uid, before.st_uid);

  // Size: grow and shrink.
  AttributesBuilder size;
  size.AddSize(10);
  ASSERT_EQ(f->ChangeAttr(size), nullptr);
  EXPECT_EQ(Lstat("f").st_size, 10);

  // On a link: owner and times change on the link, the mode on nothing.
  const struct stat target_before = Lstat("f");
  FilePtr l = dir->Lookup("l").value;
  AttributesBuilder la;
  la.AddMode(0600).AddModTime({42, 0});
  if (IsRoot()) la.AddUID("65534").AddGID("65533");
  ASSERT_EQ(l->ChangeAttr(la), nullptr);
  struct stat lst = Lstat("l");
  EXPECT_EQ(lst.st_mtim.tv_sec, 42);
  EXPECT_EQ(Lstat("f").st_mode & 0777, before.st_mode & 0777);
  EXPECT_EQ(Lstat("f").st_mtim.tv_sec, target_before.st_mtim.tv_sec);
  if (IsRoot()) {
    EXPECT_EQ(lst.st_uid, 65534u);
    EXPECT_EQ(lst.st_gid, 65533u);
    EXPECT_EQ(Lstat("f").st_uid, before.st_uid);
  }
  // A vanished entry cannot give its current attributes.
  SetCacheAttributes(false);
  ::unlink(t_.Sub("f").c_str());
  EXPECT_EQ(f->ChangeAttr(mt), kErrNoAttributes);
  SetCacheAttributes(true);
}

// An ownership change clears set-user-id and set-group-id, so the mode is
// applied after it; a size change comes before a read-only mode.
TEST_F(LocalFileTest, ChangeAttrOrderKeepsSetIdBitsAsRoot) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  t_.WriteFile("f", "abc", 0644);
  FilePtr f = Get("")->Lookup("f").value;
  AttributesBuilder a;
  a.AddUID("65534").AddGID("65534").AddMode(0755 | mode::kSetuid | mode::kSetgid).AddSize(1);
  ASSERT_EQ(f->ChangeAttr(a), nullptr);
  struct stat st = Lstat("f");
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 06755u);
  EXPECT_EQ(st.st_size, 1);
}

TEST_F(LocalFileTest, ChangeAttrOrderAsNonRootOwner) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to drop to another user";
  t_.MakeDir("home", 0755);
  ASSERT_EQ(::chown(t_.Sub("home").c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
  t_.WriteFile("home/f", "abcdef", 0644);
  ASSERT_EQ(::chown(t_.Sub("home/f").c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
  const std::string home = t_.Sub("home");
  constexpr gid_t kOther = 4242;
  int rc = RunInChild(kUnprivilegedUid, kUnprivilegedGid, {kUnprivilegedGid, kOther}, [&] {
    Result<FileSystemPtr> fs = NewLocalFileSystem();
    Result<FilePtr> d = fs.value->GetFile(home);
    CHILD_CHECK(d.ok());
    Result<FilePtr> f = d.value->Lookup("f");
    CHILD_CHECK(f.ok());
    AttributesBuilder a;
    // A group change by a non-root owner clears set-group-id; a read-only
    // mode before the truncate would make the truncate fail.
    a.AddGID(std::to_string(kOther)).AddMode(0444 | mode::kSetgid).AddSize(2);
    Error err = f.value->ChangeAttr(a);
    CHILD_CHECK(err == nullptr);
    struct stat st;
    CHILD_CHECK(::lstat((home + "/f").c_str(), &st) == 0);
    CHILD_CHECK(st.st_gid == kOther);
    CHILD_CHECK((st.st_mode & 07777) == 02444);
    CHILD_CHECK(st.st_size == 2);
    // A refused owner change keeps the errno for identity tests.
    AttributesBuilder owner;
    owner.AddUID("0");
    Error refused = f.value->ChangeAttr(owner);
    CHILD_CHECK(Is(refused, NewErrnoError(EPERM)));
    CHILD_CHECK(ErrorText(refused).rfind("Error in change owner: ", 0) == 0);
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The kept attributes of an entry go stale when another process changes it:
// an owner-only or group-only change must not write back the other id.
TEST_F(LocalFileTest, ChangeAttrChangesOnlyTheIdsAskedAsRoot) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    uid_t outside_uid;  // set behind the entry's back
    gid_t outside_gid;
    const char* uid;  // asked, or null
    const char* gid;
    uid_t want_uid;
    gid_t want_gid;
  } cases[] = {
      {"owner only", 0, 4242, "65534", nullptr, 65534, 4242},
      {"group only", 4343, 0, nullptr, "65533", 4343, 65533},
      {"both", 4343, 4242, "65534", "65533", 65534, 65533},
  };
  for (const Case& c : cases) {
    t_.WriteFile(c.name, "x", 0644);
    ASSERT_EQ(::chown(t_.Sub(c.name).c_str(), 0, 0), 0);
    FilePtr f = Get("")->Lookup(c.name).value;
    ASSERT_EQ(f->Attributes().value->GID(), "0");  // kept
    ASSERT_EQ(::chown(t_.Sub(c.name).c_str(), c.outside_uid, c.outside_gid), 0);
    AttributesBuilder a;
    if (c.uid) a.AddUID(c.uid);
    if (c.gid) a.AddGID(c.gid);
    ASSERT_EQ(f->ChangeAttr(a), nullptr) << c.name;
    struct stat st = Lstat(c.name);
    EXPECT_EQ(st.st_uid, c.want_uid) << c.name;
    EXPECT_EQ(st.st_gid, c.want_gid) << c.name;
    EXPECT_EQ(f->Attributes().value->UID(), std::to_string(c.want_uid)) << c.name;
  }
}

// Linux clears set-user-id and set-group-id of a file whose owner or group
// changes, so a mode equal to the kept one must still be applied after it.
TEST_F(LocalFileTest, SetIdBitsSurviveAnOwnershipChangeAsRoot) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  const uint32_t modes[] = {mode::kSetuid | 0755, mode::kSetgid | 0755, mode::kSetuid | mode::kSetgid | 0750};
  const std::pair<const char*, const char*> owners[] = {{"65534", nullptr}, {nullptr, "65533"}, {"65534", "65533"}};
  int n = 0;
  for (uint32_t m : modes) {
    for (auto [uid, gid] : owners) {
      const std::string name = "f" + std::to_string(n++);
      t_.WriteFile(name, "x", OsPermissionsFromModeWord(m));
      FilePtr f = Get("")->Lookup(name).value;
      ASSERT_EQ(f->Attributes().value->Mode(), m);  // kept, equal to the one asked
      AttributesBuilder a;
      a.AddMode(m);
      if (uid) a.AddUID(uid);
      if (gid) a.AddGID(gid);
      ASSERT_EQ(f->ChangeAttr(a), nullptr) << name;
      EXPECT_EQ(Lstat(name).st_mode & 07777, OsPermissionsFromModeWord(m)) << name;
      EXPECT_EQ(f->Attributes().value->Mode(), m) << name;
    }
  }
}

// An entry read from its directory keeps no attributes; asking it for the
// ids it already has must change nothing: the kernel would clear set-id
// bits on the call, and a second run over a tree would strip them.
TEST_F(LocalFileTest, OwnershipAlreadyAskedLeavesSetIdBitsAsRoot) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  t_.WriteFile("s", "x", 04755);
  ASSERT_EQ(::chown(t_.Sub("s").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(t_.Sub("s").c_str(), 04755), 0);
  ReadDirIterPtr it = Get("")->ReadDirectory().value;
  ASSERT_TRUE(it);
  DirBatch batch = it->Next(16);
  it->Close();
  ASSERT_EQ(batch.files.size(), 1u);
  AttributesBuilder a;
  a.AddUID("0");
  a.AddGID("0");
  ASSERT_EQ(batch.files[0]->ChangeAttr(a), nullptr);
  EXPECT_EQ(Lstat("s").st_mode & 07777, 04755u);
}

// A copy made by someone who may not give it its owner must not keep
// set-id bits meant for that owner.
TEST_F(LocalFileTest, OwnershipFallbackDropsSetIdBitsWithTheOwner) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to drop to another user";
  t_.MakeDir("home", 0755);
  ASSERT_EQ(::chown(t_.Sub("home").c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
  t_.WriteFile("home/f", "x", 0644);
  ASSERT_EQ(::chown(t_.Sub("home/f").c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
  const std::string home = t_.Sub("home");
  constexpr gid_t kOther = 4242;
  int rc = RunInChild(kUnprivilegedUid, kUnprivilegedGid, {kUnprivilegedGid, kOther}, [&] {
    Result<FileSystemPtr> fs = NewLocalFileSystem();
    Result<FilePtr> f = fs.value->GetFile(home + "/f");
    CHILD_CHECK(f.ok());
    AttributesBuilder a;
    a.AddUID("0").AddGID(std::to_string(kOther)).AddMode(mode::kSetuid | mode::kSetgid | 0755);
    CHILD_CHECK(ChangeDestFileAttrWithOwnershipFallback(f.value, a) == nullptr);
    struct stat st;
    CHILD_CHECK(::lstat((home + "/f").c_str(), &st) == 0);
    CHILD_CHECK(st.st_uid == kUnprivilegedUid);
    CHILD_CHECK(st.st_gid == kOther);
    CHILD_CHECK((st.st_mode & 07777) == 0755);
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// A new file is never more open than asked: its permission bits are given
// when it is made, not by a later change (which a failure may never reach),
// and set-id bits only come after the owner.
TEST_F(LocalFileTest, CreateGivesThePermissionBitsAtOnce) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to drop to another user";
  t_.MakeDir("home", 0755);
  ASSERT_EQ(::chown(t_.Sub("home").c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
  const std::string home = t_.Sub("home");
  struct Case {
    uint32_t mode;
    mode_t want;  // what the file is left with when the owner is refused
  } cases[] = {
      {0600, 0600},
      {0640, 0640},
      {mode::kSetuid | mode::kSetgid | 0750, 0750},
  };
  int rc = RunInChild(kUnprivilegedUid, kUnprivilegedGid, {}, [&] {
    ::umask(0);
    Result<FileSystemPtr> fs = NewLocalFileSystem();
    Result<FilePtr> d = fs.value->GetFile(home);
    CHILD_CHECK(d.ok());
    int n = 0;
    for (const Case& c : cases) {
      const std::string name = "f" + std::to_string(n++);
      AttributesBuilder a;
      a.AddMode(c.mode).AddUID("0");
      Result<FilePtr> f = d.value->Create(name, a);
      CHILD_CHECK(Is(f.err, NewErrnoError(EPERM)));  // the owner refused, after the file was made
      struct stat st;
      CHILD_CHECK(::lstat((home + "/" + name).c_str(), &st) == 0);
      CHILD_CHECK((st.st_mode & 07777) == c.want);
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(LocalFileTest, CreateEndsWithTheWholeModeAfterTheOwner) {
  const mode_t old_umask = ::umask(022);
  FilePtr dir = Get("");
  const uint32_t modes[] = {0600, 0777, 0444, mode::kSetuid | 0755, mode::kSetgid | 0750,
                            mode::kSetuid | mode::kSetgid | 0711};
  int n = 0;
  for (uint32_t m : modes) {
    for (bool owner : {false, true}) {
      if (owner && !IsRoot()) continue;
      const std::string name = "f" + std::to_string(n++);
      AttributesBuilder a;
      a.AddMode(m);
      if (owner) a.AddUID("65534").AddGID("65533");
      Result<FilePtr> f = dir->Create(name, a);
      ASSERT_TRUE(f.ok()) << name << ": " << ErrorText(f.err);
      struct stat st = Lstat(name);
      EXPECT_EQ(st.st_mode & 07777, OsPermissionsFromModeWord(m)) << name;
      if (owner) {
        EXPECT_EQ(st.st_uid, 65534u) << name;
      }
    }
  }
  // Without a mode the file is made as any new file is.
  Result<FilePtr> plain = dir->Create("plain", AttributesBuilder());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(Lstat("plain").st_mode & 07777, 0644u);
  ::umask(old_umask);
}

TEST_F(LocalFileTest, CheckAccess) {
  t_.WriteFile("f", "", 0600);
  t_.MakeDir("d");
  ASSERT_EQ(::mkfifo(t_.Sub("fifo").c_str(), 0600), 0);
  FilePtr dir = Get("");
  EXPECT_TRUE(dir->Lookup("f").value->CheckAccess(XOQFlag::kReadWrite).value);
  Result<bool> w = dir->Lookup("d").value->CheckAccess(XOQFlag::kWrite);
  EXPECT_FALSE(w.value);
  EXPECT_EQ(w.err, kErrIsDirectory);
  EXPECT_TRUE(dir->Lookup("d").value->CheckAccess(XOQFlag::kRead).value);
  // A pipe with no writer would block an open for reading; it is asked of
  // the kernel instead.
  Result<bool> fifo = dir->Lookup("fifo").value->CheckAccess(XOQFlag::kRead);
  EXPECT_TRUE(fifo.value);
  EXPECT_EQ(fifo.err, nullptr);
  if (IsRoot()) {
    const std::string base = t_.path();
    int rc = RunInChild(kUnprivilegedUid, kUnprivilegedGid, {}, [&] {
      Result<FileSystemPtr> fs = NewLocalFileSystem();
      Result<FilePtr> f = fs.value->GetFile(base + "/f");
      CHILD_CHECK(f.ok());
      Result<bool> r = f.value->CheckAccess(XOQFlag::kRead);
      CHILD_CHECK(!r.value && r.err == nullptr);
      Result<FilePtr> p = fs.value->GetFile(base + "/fifo");
      r = p.value->CheckAccess(XOQFlag::kWrite);
      CHILD_CHECK(!r.value && r.err == nullptr);
      return 0;
    });
    EXPECT_EQ(rc, 0);
  }
}

}  // namespace
}  // namespace xoq::local

// The NFS entries against the real server (scripts/nfs-test-server.sh):
// every contract operation, its error values and the attributes mapped.
#include "pkgs/xoqcore/nfs/nfs_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/nfs/nfs_fixture.h"

namespace xoq::nfs {
namespace {

using testsupport::MakeExportTempDir;
using testsupport::MakeNfsMount;

// A file system of the export and a fresh folder of this test in it.
class NfsFileTest : public ::testing::Test {
 protected:
  // Gives a test two views of one fresh folder: dir_ reaches it through the client, local_ through
  // the local file system. The export must therefore be a directory on this machine. When the
  // environment is not set up, the skip returns before the members are filled, and the test body
  // does not run.
  void SetUp() override {
    auto env = testsupport::GetNfsEnv();
    if (!env) GTEST_SKIP() << "XOQ_NFS_SERVER not set";
    env_ = *env;
    auto fs = NewNFSServer(MakeNfsMount(env_.server, env_.export_dir), 4, 32, 5, 1, true);
    ASSERT_NE(fs.value, nullptr) << ErrorText(fs.err);
    fs_ = fs.value;
    tmp_.emplace(MakeExportTempDir(env_.export_dir, "file_test"));
    sub_ = testsupport::ExportSubdir(*tmp_);
    local_ = env_.export_dir + "/" + sub_;
    auto dir = fs_->GetFile("/" + sub_);
    XOQ_ASSERT_OK(dir);
    dir_ = dir.value;
  }
  // Replaces the content of an existing file. The temporary stream is closed at the end of the
  // statement, so the data is written out before the next request to the server.
  void WriteLocal(const std::string& name, const std::string& data) {
    std::ofstream(local_ + "/" + name) << data;
  }
  // Uses lstat, so a symbolic link is described itself and not its target. If it fails, the test
  // is marked failed and a zeroed record is returned, which lets the remaining checks run.
  struct stat LocalStat(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(lstat((local_ + "/" + name).c_str(), &st), 0) << name;
    return st;
  }

  testsupport::NfsEnv env_;
  FileSystemPtr fs_;
  // Relative to the export and without a leading slash, which is why tests write "/" + sub_ for a
  // path on the mount.
  std::string sub_;
  std::string local_;
  FilePtr dir_;
  // Optional because it is made in SetUp once the export directory is known; it stays empty when
  // the test is skipped. As the last member it is destroyed first, ahead of dir_ and fs_.
  std::optional<testsupport::TempDir> tmp_;
};

TEST_F(NfsFileTest, GetFileResolvesPathsAndHandsEachCallerItsOwnRoot) {
  WriteLocal("f", "x");
  ASSERT_EQ(mkdir((local_ + "/d").c_str(), 0755), 0);
  auto f = fs_->GetFile("/" + sub_ + "/f");
  ASSERT_EQ(f.err, nullptr);
  EXPECT_EQ(f.value->Path(), "/" + sub_ + "/f");
  EXPECT_EQ(f.value->Name(), "f");
  // A trailing slash demands a directory, so the same path that succeeded above fails for a
  // regular file. For the directory "d/" below it is accepted and dropped from the reported path.
  EXPECT_EQ(fs_->GetFile("/" + sub_ + "/f/").err, kErrNotDirectory);
  EXPECT_EQ(fs_->GetFile("/" + sub_ + "/missing").err, kErrNotFound);
  auto d = fs_->GetFile("/" + sub_ + "/d/");
  ASSERT_EQ(d.err, nullptr);
  EXPECT_EQ(d.value->Path(), "/" + sub_ + "/d");
  auto child = d.value->Lookup("x");
  EXPECT_EQ(child.err, kErrNotFound);

  auto r1 = fs_->GetFile("/");
  auto r2 = fs_->GetFile(".");
  ASSERT_EQ(r1.err, nullptr);
  ASSERT_EQ(r2.err, nullptr);
  // Separate objects let two callers hold the same root under different paths, "" and ".".
  EXPECT_NE(r1.value.get(), r2.value.get());
  EXPECT_EQ(r1.value->Path(), "");
  EXPECT_EQ(r2.value->Path(), ".");  // the first caller's root keeps its path
  EXPECT_EQ(r1.value->Parent(), nullptr);
  // The root's name is the export path, which also appears in the error text for an attempt to
  // remove it.
  EXPECT_EQ(r1.value->Name(), env_.export_dir);
  auto in_root = r1.value->Lookup(testsupport::kTestArea);
  ASSERT_EQ(in_root.err, nullptr);
  // The root's empty path gives "/" plus the name, without a doubled slash.
  EXPECT_EQ(in_root.value->Path(), std::string("/") + testsupport::kTestArea);
  EXPECT_EQ(r1.value->NfsServer(), fs_);
}

TEST_F(NfsFileTest, LookupOfDotAndDotDotNeedsNoCall) {
  auto dot = dir_->Lookup(".");
  ASSERT_EQ(dot.err, nullptr);
  EXPECT_EQ(dot.value->Name(), ".");
  // The copy named "." keeps the path of the directory it was made from, so the dot does not
  // appear in it.
  EXPECT_EQ(dot.value->Path(), dir_->Path());
  auto up = dir_->Lookup("..");
  ASSERT_EQ(up.err, nullptr);
  EXPECT_EQ(up.value->Name(), "..");
  EXPECT_EQ(up.value->Path(), std::string("/") + testsupport::kTestArea);  // a copy of the parent
  auto root = fs_->GetFile("/");
  // The root has no parent, so it answers ".." with a copy of itself under that name instead of an
  // error.
  auto root_up = root.value->Lookup("..");
  ASSERT_EQ(root_up.err, nullptr);
  EXPECT_EQ(root_up.value->Name(), "..");
  WriteLocal("f", "");
  auto f = dir_->Lookup("f");
  ASSERT_EQ(f.err, nullptr);
  // The kind check comes before the request, so the name "x" does not matter here.
  EXPECT_EQ(f.value->Lookup("x").err, kErrNotDirectory);
  // Compares pointers: the child refers to the very object it was looked up in, not to a copy.
  EXPECT_EQ(f.value->Parent(), dir_);
}

TEST_F(NfsFileTest, CreateMakeDirSymlinkHardLinkRemove) {
  AttributesBuilder mode640;
  mode640.AddMode(0640);
  auto f = dir_->Create("file", mode640);
  XOQ_ASSERT_OK(f);
  // The mask 07777 removes the file type bits of st_mode, leaving permissions, set-id and sticky
  // bits.
  EXPECT_EQ(LocalStat("file").st_mode & 07777, 0640u);
  EXPECT_EQ(dir_->Create("file", mode640).err, kErrFileExists);  // GUARDED

  AttributesBuilder none;
  auto plain = dir_->Create("plain", none);
  ASSERT_EQ(plain.err, nullptr);
  // No mode was asked, so Create supplies 0775.
  EXPECT_EQ(LocalStat("plain").st_mode & 07777, 0775u);

  auto d = dir_->MakeDir("dir", none);
  ASSERT_EQ(d.err, nullptr);
  ASSERT_NE(d.value, nullptr);
  // No mode asked: the directory bit alone, no permission bits.
  EXPECT_EQ(LocalStat("dir").st_mode & 07777, 0u);
  EXPECT_EQ(d.value->Type(), XOQType::kDirectory);
  EXPECT_EQ(dir_->MakeDir("dir", none).err, kErrFileExists);
  AttributesBuilder dmode;
  dmode.AddMode(mode::kDir | 0750);
  // The type bit in the mode is accepted along with the permissions and does not show up in the
  // 0750 read back.
  auto d2 = dir_->MakeDir("dir2", dmode);
  ASSERT_EQ(d2.err, nullptr);
  EXPECT_EQ(LocalStat("dir2").st_mode & 07777, 0750u);

  auto l = dir_->MakeSymLink("link", "some/target", none);
  ASSERT_EQ(l.err, nullptr);
  EXPECT_EQ(l.value->Type(), XOQType::kSymlink);
  auto target = l.value->ReadLink();
  ASSERT_EQ(target.err, nullptr);
  EXPECT_EQ(target.value, "some/target");
  EXPECT_EQ(f.value->ReadLink().err, kErrNotSymlink);
  EXPECT_EQ(f.value->Create("x", none).err, kErrNotDirectory);
  EXPECT_EQ(f.value->MakeDir("x", none).err, kErrNotDirectory);

  auto h = dir_->MakeHardLink("hard", f.value);
  XOQ_ASSERT_OK(h);
  // An equal inode number proves that the second name leads to the same file and not to a copy.
  EXPECT_EQ(LocalStat("hard").st_ino, LocalStat("file").st_ino);
  auto ha = h.value->Attributes();
  ASSERT_EQ(ha.err, nullptr);
  // The count of 2 shows that the entry carries attributes from after the link was made.
  EXPECT_EQ(ha.value->Nlink(), 2u);
  EXPECT_EQ(dir_->MakeHardLink("hard", f.value).err, kErrFileExists);

  // Written behind the client's back, so that the server has to find the directory non-empty
  // itself when asked to remove it.
  WriteLocal("dir2/inner", "x");
  auto full = dir_->Lookup("dir2");
  EXPECT_EQ(full.value->Remove(), kErrNotEmpty);
  // Takes away the name "hard" alone. The file lives on under "file", whose entry has the same
  // handle but another name.
  EXPECT_EQ(h.value->Remove(), nullptr);
  EXPECT_EQ(d.value->Remove(), nullptr);
  EXPECT_EQ(l.value->Remove(), nullptr);
  EXPECT_EQ(access((local_ + "/hard").c_str(), F_OK), -1);
  EXPECT_EQ(access((local_ + "/dir").c_str(), F_OK), -1);
  EXPECT_EQ(access((local_ + "/link").c_str(), F_OK), -1);
  // The look-up goes to the server, so the removed name is reported as missing even though the
  // object h still exists.
  EXPECT_EQ(dir_->Lookup("hard").err, kErrNotFound);

  auto root = fs_->GetFile("/");
  // Refused by the client, with a text built from the root's name; no shared error value exists to
  // compare with, so the text is checked.
  Error err = root.value->Remove();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(ErrorText(err),
            "file " + env_.export_dir + " has no parent (did you try to delete root?)");
}

TEST_F(NfsFileTest, AttributesMatchTheLocalFile) {
  WriteLocal("f", std::string(5000, 'a'));
  // Follows the write, because writing to a file can clear its set-id bits. The octal 07640 is
  // set-user-id, set-group-id and sticky on top of 0640.
  ASSERT_EQ(chmod((local_ + "/f").c_str(), 07640), 0);
  // Access time comes first, modification time second. The seconds and nanoseconds all differ, so
  // a swapped pair or a lost fraction would show.
  struct timespec times[2] = {{1000, 123456789}, {2000000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, (local_ + "/f").c_str(), times, 0), 0);
  ASSERT_EQ(mkdir((local_ + "/d").c_str(), 01777), 0);
  // mkdir applies the process umask, so with 022 the mode would be 0755 plus the sticky bit; chmod
  // sets the bits exactly.
  ASSERT_EQ(chmod((local_ + "/d").c_str(), 01777), 0);
  ASSERT_EQ(symlink("f", (local_ + "/l").c_str()), 0);
  ASSERT_EQ(mkfifo((local_ + "/p").c_str(), 0600), 0);

  auto f = dir_->Lookup("f");
  ASSERT_EQ(f.err, nullptr);
  auto a = f.value->Attributes();
  ASSERT_EQ(a.err, nullptr);
  struct stat st = LocalStat("f");
  EXPECT_EQ(a.value->Size(), 5000u);
  // st_blocks counts units of 512 bytes whatever the block size of the file system.
  EXPECT_EQ(a.value->Used(), static_cast<uint64_t>(st.st_blocks) * 512);
  EXPECT_EQ(a.value->ID(), st.st_ino);
  EXPECT_EQ(a.value->Nlink(), 1u);
  EXPECT_EQ(a.value->UID(), std::to_string(st.st_uid));
  EXPECT_EQ(a.value->GID(), std::to_string(st.st_gid));
  // A regular file is expected without a type bit, unlike the directory and the pipe below, which
  // carry theirs in the mode.
  EXPECT_EQ(a.value->Mode(), mode::kSetuid | mode::kSetgid | mode::kSticky | 0640);
  EXPECT_EQ(a.value->Type(), XOQType::kRegular);
  EXPECT_EQ(a.value->AccessTime(), (Timespec{1000, 123456789}));
  EXPECT_EQ(a.value->ModTime(), (Timespec{2000000000, 987654321}));
  EXPECT_EQ(a.value->ChangeTime(), (Timespec{st.st_ctim.tv_sec, st.st_ctim.tv_nsec}));

  auto d = dir_->Lookup("d");
  EXPECT_EQ(d.value->Attributes().value->Mode(), mode::kDir | mode::kSticky | 0777);
  auto l = dir_->Lookup("l");
  // Permission bits of a symbolic link differ between systems, so just the type part is compared.
  EXPECT_EQ(l.value->Attributes().value->Mode() & mode::kTypeMask, mode::kSymlink);
  EXPECT_EQ(l.value->Type(), XOQType::kSymlink);
  auto p = dir_->Lookup("p");
  EXPECT_EQ(p.value->Type(), XOQType::kNamedPipe);
  EXPECT_EQ(p.value->Attributes().value->Mode(), mode::kNamedPipe | 0600);
}

TEST_F(NfsFileTest, ChangeAttrSetsOwnershipModeTimesAndSize) {
  WriteLocal("f", std::string(100, 'b'));
  auto f = dir_->Lookup("f");
  ASSERT_EQ(f.err, nullptr);
  AttributesBuilder b;
  // One setter covers ownership, which ChangeAttr sends first, and the rest, which follows in a
  // second request. The size shrinks from 100 to 10, and that must not disturb the modification
  // time asked for beside it.
  b.AddUID("65534").AddGID("65533").AddMode(mode::kSetgid | 0604).AddSize(10);
  b.AddAccessTime({1234, 5}).AddModTime({5678, 999999999});
  ASSERT_EQ(f.value->ChangeAttr(b), nullptr);
  struct stat st = LocalStat("f");
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  EXPECT_EQ(st.st_mode & 07777, 02604u);
  EXPECT_EQ(st.st_size, 10);
  EXPECT_EQ(st.st_atim.tv_sec, 1234);
  EXPECT_EQ(st.st_atim.tv_nsec, 5);
  EXPECT_EQ(st.st_mtim.tv_sec, 5678);
  EXPECT_EQ(st.st_mtim.tv_nsec, 999999999);
  // The reply's attributes are kept on the entry.
  auto a = f.value->Attributes();
  EXPECT_EQ(a.value->Size(), 10u);
  EXPECT_EQ(a.value->UID(), "65534");
  AttributesBuilder empty;
  // With nothing set, both steps return before sending a request, and the result is success.
  EXPECT_EQ(f.value->ChangeAttr(empty), nullptr);
}

// The server's chown clears set-id bits of a file; the mode asked must still
// hold afterwards, even when it equals the kept one. And only the ids asked
// change, whatever the kept attributes say.
TEST_F(NfsFileTest, OwnershipChangeKeepsSetIdBitsAndTheOtherId) {
  // A null id means that it is not asked for and must stay what it was on the server. In "suid"
  // the owner becomes 65534 while the group stays 4242, not the 0 in the entry's record.
  struct Case {
    const char* name;
    mode_t mode;
    const char* uid;
    const char* gid;
    uid_t want_uid;
    gid_t want_gid;
  } cases[] = {
      {"suid", 04755, "65534", nullptr, 65534, 4242},
      {"sgid", 02755, nullptr, "65533", 4343, 65533},
      {"both", 06750, "65534", "65533", 65534, 65533},
  };
  for (const Case& c : cases) {
    const std::string path = local_ + "/" + c.name;
    WriteLocal(c.name, "x");
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    // Must come after chown, which can clear the set-id bits; the same holds for the second pair
    // of calls below.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    auto f = dir_->Lookup(c.name);
    ASSERT_EQ(f.err, nullptr);
    // Taken from the entry's record and asked again later. The client must send it although it
    // equals what it already has, since the ownership step may have cleared the bits on the
    // server.
    const uint32_t kept = f.value->Attributes().value->Mode();
    // Changed behind the entry's back: the kept ids are out of date.
    ASSERT_EQ(chown(path.c_str(), 4343, 4242), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    AttributesBuilder b;
    b.AddMode(kept);
    if (c.uid) b.AddUID(c.uid);
    if (c.gid) b.AddGID(c.gid);
    ASSERT_EQ(f.value->ChangeAttr(b), nullptr) << c.name;
    struct stat st = LocalStat(c.name);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(st.st_uid, c.want_uid) << c.name;
    EXPECT_EQ(st.st_gid, c.want_gid) << c.name;
  }
}

// The server gives a new file its owner after its mode, which clears set-id
// bits; they must hold on the file made all the same.
TEST_F(NfsFileTest, CreateWithAnOwnerKeepsSetIdBits) {
  // Here mode is in the client's own form and want is what lstat shows. The row without an owner
  // covers the second request when no id is given; the 0640 row covers creation in a single
  // request.
  struct Case {
    uint32_t mode;
    bool owner;
    mode_t want;
  } cases[] = {
      {mode::kSetuid | 0755, true, 04755},
      {mode::kSetgid | 0750, true, 02750},
      {mode::kSetuid | mode::kSetgid | 0711, true, 06711},
      {mode::kSetuid | 0755, false, 04755},
      {0640, true, 0640},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new name per row is needed because Create refuses one that exists.
    const std::string name = "f" + std::to_string(n++);
    AttributesBuilder b;
    b.AddMode(c.mode);
    if (c.owner) b.AddUID("65534").AddGID("65533");
    auto f = dir_->Create(name, b);
    ASSERT_EQ(f.err, nullptr) << name << ": " << ErrorText(f.err);
    struct stat st = LocalStat(name);
    EXPECT_EQ(st.st_mode & 07777, c.want) << name;
    if (c.owner) {
      EXPECT_EQ(st.st_uid, 65534u) << name;
    }
    // Checks the entry rather than the disk. For a mode with set-id bits, the record kept from the
    // first reply would lack them, so the second reply has to replace it.
    EXPECT_EQ(f.value->Attributes().value->Mode(), c.mode) << name;
  }
}

TEST_F(NfsFileTest, AttributeCachingCanBeSwitchedOff) {
  WriteLocal("f", "abc");
  auto f = dir_->Lookup("f");
  ASSERT_EQ(f.value->Attributes().value->Size(), 3u);
  // Changes the file without the client's knowledge, so the record from the look-up still says 3
  // bytes while the disk holds 6.
  WriteLocal("f", "abcdef");
  EXPECT_EQ(f.value->Attributes().value->Size(), 3u);  // kept from the look-up
  fs_->SetConfigKey(FileSystemConfigKey::kCacheAttributes, false);
  // With caching off the stored record is passed over and GETATTR returns the real size.
  EXPECT_EQ(f.value->Attributes().value->Size(), 6u);
  fs_->SetConfigKey(FileSystemConfigKey::kCacheAttributes, true);
  fs_->SetConfigKey(FileSystemConfigKey::kRefreshAttrsAfterWrite, false);  // ignored
}

TEST_F(NfsFileTest, CheckAccessOpenAndReadDirectoryKinds) {
  WriteLocal("f", "abc");
  auto f = dir_->Lookup("f");
  for (XOQFlag flag : {XOQFlag::kRead, XOQFlag::kWrite, XOQFlag::kReadWrite}) {
    auto ok = f.value->CheckAccess(flag);
    ASSERT_EQ(ok.err, nullptr);
    EXPECT_TRUE(ok.value);
  }
  EXPECT_EQ(dir_->Open(XOQFlag::kRead).err, kErrNotRegular);
  EXPECT_EQ(f.value->ReadDirectory().err, kErrNotDirectory);
  auto* namer = dynamic_cast<NameCopyingFile*>(f.value.get());
  ASSERT_NE(namer, nullptr);
  char buf[8] = {0};
  // The return value is the length of the name, not of the buffer.
  EXPECT_EQ(namer->CopyName(buf, 8), 1u);
  EXPECT_EQ(buf[0], 'f');
}

TEST_F(NfsFileTest, StatusesOfTheServerBecomeTheSharedErrors) {
  // 300 characters exceed the 255 bytes that common file systems allow for one name.
  std::string long_name(300, 'n');
  AttributesBuilder none;
  EXPECT_EQ(dir_->Create(long_name, none).err, kErrNameTooLong);
  EXPECT_EQ(dir_->Lookup(long_name).err, kErrNameTooLong);
  auto gone = dir_->MakeDir("gone", none);
  ASSERT_EQ(gone.err, nullptr);
  ASSERT_EQ(rmdir((local_ + "/gone").c_str()), 0);
  // The directory was removed locally, so the entry is out of date. Remove takes the kind from the
  // record kept at creation, and the server then finds no such name in the parent.
  EXPECT_EQ(gone.value->Remove(), kErrNotFound);
}

// Read-only export: the server refuses changes with ROFS, which the client
// reports as the generic "FileSystem error"; a read-only mount record makes
// the client refuse them itself.
TEST_F(NfsFileTest, ReadOnlyExport) {
  if (env_.ro_export.empty()) GTEST_SKIP() << "no read-only export";
  AttributesBuilder none;
  AttributesBuilder mode;
  mode.AddMode(0600);
  {
    // The mount record permits writing, so requests are sent and the refusals come from the
    // server.
    auto fs = NewNFSServer(MakeNfsMount(env_.server, env_.ro_export, kReadWrite), 2, 8, 5, 1, true);
    ASSERT_NE(fs.value, nullptr);
    auto root = fs.value->GetFile("/");
    ASSERT_EQ(root.err, nullptr);
    auto f = root.value->Lookup("file");
    ASSERT_EQ(f.err, nullptr);
    EXPECT_EQ(root.value->Create("new", none).err, kErrFileSystem);
    EXPECT_EQ(root.value->MakeDir("new", none).err, kErrFileSystem);
    EXPECT_EQ(root.value->MakeSymLink("new", "x", none).err, kErrFileSystem);
    EXPECT_EQ(f.value->ChangeAttr(mode), kErrFileSystem);
    EXPECT_EQ(f.value->Remove(), kErrFileSystem);
    auto s = f.value->Open(XOQFlag::kWrite);
    // Opening for writing succeeds because it checks the kind alone; the refusal comes with the
    // write below.
    ASSERT_EQ(s.err, nullptr);
    EXPECT_EQ(s.value->WriteAt("x", 1, 0).err, kErrFileSystem);
    auto link = root.value->Lookup("link");
    EXPECT_EQ(link.value->ReadLink().value, "file");
    char buf[64];
    auto r = f.value->Open(XOQFlag::kRead);
    auto n = r.value->ReadAt(buf, sizeof(buf), 0);
    EXPECT_EQ(std::string(buf, n.value), "read-only data\n");
  }
  {
    // The same export, now with a record that forbids writing: the client answers kErrReadOnly
    // without sending the change, which tells the two cases apart.
    auto fs = NewNFSServer(MakeNfsMount(env_.server, env_.ro_export, kReadOnly), 2, 8, 5, 1, true);
    ASSERT_NE(fs.value, nullptr);
    auto root = fs.value->GetFile("/");
    auto f = root.value->Lookup("file");
    EXPECT_EQ(root.value->Create("new", none).err, kErrReadOnly);
    auto d = root.value->MakeDir("new", none);
    EXPECT_EQ(d.err, kErrReadOnly);
    ASSERT_NE(d.value, nullptr);  // the placeholder entry
    EXPECT_EQ(d.value->Type(), XOQType::kDirectory);
    EXPECT_EQ(root.value->MakeSymLink("new", "x", none).err, kErrReadOnly);
    EXPECT_EQ(root.value->MakeHardLink("new", f.value).err, kErrReadOnly);
    EXPECT_EQ(f.value->ChangeAttr(mode), kErrReadOnly);
    // Fails although nothing is to be changed, since the read-only check precedes the check for an
    // empty setter.
    EXPECT_EQ(f.value->ChangeAttr(none), kErrReadOnly);
    EXPECT_EQ(f.value->Remove(), kErrReadOnly);
  }
}

}  // namespace
}  // namespace xoq::nfs

namespace xoq::nfs {
namespace {

// A directory inflated below a base goes by its handle: "a" swapped for a
// link to an outside folder after the handle was taken changes nothing for
// it, and what is made below lands in the directory itself.
TEST_F(NfsFileTest, InflateBelowGoesByHandle) {
  ASSERT_EQ(mkdir((local_ + "/outside").c_str(), 0755), 0);
  // Gives the outside folder a "b" of its own, so that resolving "a/b" by name through the link
  // would succeed and put the file in the wrong place.
  ASSERT_EQ(mkdir((local_ + "/outside/b").c_str(), 0755), 0);
  AttributesBuilder dm;
  dm.AddMode(0755);
  auto a = dir_->MakeDir("a", dm);
  XOQ_ASSERT_OK(a);
  auto b = a.value->MakeDir("b", dm);
  XOQ_ASSERT_OK(b);
  DirCompressorPtr c = fs_->GetDirInflator();
  // The handle has to be taken before the swap below, while "a/b" still names the real directory.
  auto v = c->Deflate(b.value);
  XOQ_ASSERT_OK(v);
  ASSERT_EQ(rename((local_ + "/a").c_str(), (local_ + "/a.old").c_str()), 0);
  ASSERT_EQ(symlink((local_ + "/outside").c_str(), (local_ + "/a").c_str()), 0);

  auto below = c->InflateBelow(dir_, "a/b", v.value);
  XOQ_ASSERT_OK(below);
  // The path is put together from the base and the given text, so it says "a/b" although the
  // directory is now found under "a.old/b".
  EXPECT_EQ(below.value->Path(), dir_->Path() + "/a/b");
  EXPECT_EQ(below.value->Name(), "b");
  EXPECT_EQ(below.value->Type(), XOQType::kDirectory);
  AttributesBuilder fm;
  fm.AddMode(0644);
  XOQ_ASSERT_OK(below.value->Create("f", fm));
  // The new file must be in the renamed directory, and the next line makes sure that nothing was
  // created behind the link.
  EXPECT_EQ(access((local_ + "/a.old/b/f").c_str(), F_OK), 0);
  EXPECT_NE(access((local_ + "/outside/b/f").c_str(), F_OK), 0);

  // The relative path must consist of plain names: empty text, a leading, trailing or doubled
  // slash, and "." or ".." as a component are refused, even when the handle is good.
  for (const char* bad : {"", "/a", "a/", "a//b", ".", "a/../b", ".."}) {
    EXPECT_EQ(c->InflateBelow(dir_, bad, v.value).err, kErrInvalidArgument) << bad;
  }
}

}  // namespace
}  // namespace xoq::nfs

#include "pkgs/xoqarc/extract/update_attr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqarc/extract/change_attr.h"
#include "pkgs/xoqarc/extract/extract_test_util.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "testsupport/e2e/child_process.h"
#include "testsupport/fixtures/debug_log_capture.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqarc {
namespace {

using testing::NewHeader;
using testing::QueuedEntry;
using testsupport::TempDir;

constexpr Timespec kArchived{1500000000, 250};

struct Extraction {
  explicit Extraction(bool same_owner, bool same_permissions = true)
      : finalizer(NewFileAttributesFinalizer()), pool(4096, 4), shared(Settings(same_owner, same_permissions), &pool,
                                                                        finalizer.get()) {}
  static ExtractSettings Settings(bool same_owner, bool same_permissions) {
    ExtractSettings s;
    s.sameOwner = same_owner;
    s.samePermissions = same_permissions;
    return s;
  }
  std::unique_ptr<FileAttributesFinalizer> finalizer;
  ChunkPool pool;
  ExtractShared shared;
};

class Batches final : public PerformanceSettingsProvider {
 public:
  int64_t GetBatchSize() const override { return 2; }
  int64_t GetMaxConcurrentBatches() const override { return 2; }
  int64_t GetMaxConcurrentDirs() const override { return 1; }
};

FilePtr Root(const std::string& path) {
  Result<FileSystemPtr> fs = local::NewLocalFileSystem();
  EXPECT_TRUE(fs.ok());
  Result<FilePtr> f = fs.value->GetFile(path);
  EXPECT_TRUE(f.ok()) << path;
  return f.value;
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The mode word of an octal mode (set-id and sticky bits where the
// contract has them).
uint32_t Word(uint32_t octal) {
  return (octal & 0777) | ((octal & 04000) ? mode::kSetuid : 0) | ((octal & 02000) ? mode::kSetgid : 0) |
         ((octal & 01000) ? mode::kSticky : 0);
}

int32_t StatusOf(const Error& err) {
  const auto* rv = As<ReturnValueError>(err);
  return rv ? rv->GetReturnValue() : -1;
}

// A directory whose archived mode lacks owner write or search keeps them
// while the extraction fills it and gets its mode at the end; every member
// directory gets its archived time at the end too, after the entries made
// in it changed it (through kept attributes that no longer say so).
TEST(UpdateAttr, DirectoryModesAndTimesAtTheEnd) {
  struct Case {
    uint32_t archived, during;
  };
  const Case cases[] = {{0555, 0755}, {0700, 0700}, {0500, 0700}, {0000, 0300}, {0751, 0751}};
  for (const Case& c : cases) {
    TempDir t;
    testsupport::DebugLogCapture log;
    Extraction x(/*same_owner=*/false);
    FilePtr dst = Root(t.path());
    AttributesBuilder creation;
    creation.AddMode(mode::kDir | 0700);
    Result<FilePtr> d = dst->MakeDir("d", creation);
    ASSERT_TRUE(d.ok()) << ErrorText(d.err);
    QueuedEntry entry(NewHeader("d/", TypeDir, mode::kDir | c.archived));
    ASSERT_EQ(updateAttr(x.shared, &entry, d.value), nullptr);
    EXPECT_EQ(Stat(t.Sub("d")).st_mode & 07777, c.during) << std::oct << c.archived;
    ASSERT_TRUE(d.value->Create("member", AttributesBuilder()).ok());
    EXPECT_NE(Stat(t.Sub("d")).st_mtim.tv_sec, kArchived.sec);
    ASSERT_TRUE(x.finalizer->Finalize(Batches()));
    struct stat st = Stat(t.Sub("d"));
    EXPECT_EQ(st.st_mode & 07777, c.archived) << std::oct << c.archived;
    EXPECT_EQ(st.st_mtim.tv_sec, kArchived.sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, kArchived.nsec);
    const bool strict = (c.archived & 0300) != 0300;
    EXPECT_EQ(log.Text().find("Directory d/ permissions are too strict. Setting to " +
                              FileModeToString(mode::kDir | c.during) + ". Finalizer will reset to " +
                              FileModeToString(mode::kDir | c.archived)) != std::string::npos,
              strict)
        << log.Text();
  }
}

// --same-owner: an explicit directory gets the archived owner; a made-up
// missing parent keeps the extracting user's (and its mode is 0777 less
// the umask, kept as it is when wide enough).
TEST(UpdateAttr, SameOwnerForMembersNotForMissingParents) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir t;
  Extraction x(/*same_owner=*/true);
  FilePtr dst = Root(t.path());
  AttributesBuilder creation;
  creation.AddMode(mode::kDir | 0755);
  FilePtr explicit_dir = dst->MakeDir("explicit", creation).value;
  FilePtr parent = dst->MakeDir("parent", creation).value;
  ASSERT_NE(explicit_dir, nullptr);
  ASSERT_NE(parent, nullptr);
  auto h = NewHeader("explicit/", TypeDir, mode::kDir | 0750);
  h->uid = 65534;
  h->gid = 65534;
  QueuedEntry member(h);
  EXPECT_EQ(updateAttr(x.shared, &member, explicit_dir), nullptr);
  auto ph = NewHeader("parent/", TypeDir, 0777 & ~ProcessUmask());
  ph->uid = 65534;
  ph->gid = 65534;
  QueuedEntry missing(ph, /*missing_parent=*/true);
  EXPECT_EQ(updateAttr(x.shared, &missing, parent), nullptr);
  ASSERT_TRUE(x.finalizer->Finalize(Batches()));
  struct stat e = Stat(t.Sub("explicit"));
  EXPECT_EQ(e.st_uid, 65534u);
  EXPECT_EQ(e.st_gid, 65534u);
  EXPECT_EQ(e.st_mode & 07777, 0750u);
  struct stat p = Stat(t.Sub("parent"));
  EXPECT_EQ(p.st_uid, 0u);
  EXPECT_EQ(p.st_gid, 0u);
  EXPECT_EQ(p.st_mode & 07777, 0777 & ~ProcessUmask());
}

// Set-user-id only for the archived owner, set-group-id only for the
// archived group: given with --same-owner, else as the file stands (made by
// root here).
TEST(UpdateAttr, SetIdBitsOnlyForTheArchivedOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    bool same_owner;
    uint64_t uid, gid;
    uint32_t archived, expected;
    uid_t owner;
  };
  const Case cases[] = {
      {true, 65534, 65534, 06755, 06755, 65534},
      {false, 65534, 65534, 06755, 0755, 0},
      {false, 0, 0, 06755, 06755, 0},
      {false, 0, 65534, 06755, 04755, 0},
      {false, 65534, 0, 06755, 02755, 0},
      {false, 65534, 0, 01755, 01755, 0},  // sticky is no set-id bit
  };
  for (const Case& c : cases) {
    TempDir t;
    t.WriteFile("f", "x", 0600);
    Extraction x(c.same_owner);
    FilePtr f = Root(t.path())->Lookup("f").value;
    ASSERT_NE(f, nullptr);
    auto h = NewHeader("f", TypeReg, Word(c.archived), 1);
    h->uid = c.uid;
    h->gid = c.gid;
    QueuedEntry entry(h);
    EXPECT_EQ(updateAttr(x.shared, &entry, f), nullptr);
    struct stat st = Stat(t.Sub("f"));
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.archived << " owner " << std::dec << c.uid;
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mtim.tv_sec, kArchived.sec);
  }
}

// What the attribute step leaves for the end, without running it (the
// forked child below must not start tasks: the parent's pool threads are
// not in it).
class RecordingFinalizer final : public FileAttributesFinalizer {
 public:
  void AddFile(const FilePtr& dir, const FileAttributesSetter& attrs) override {
    modes.push_back(attrs.HasMode() ? attrs.Mode() : 0);
  }
  bool Finalize(const PerformanceSettingsProvider&) override { return true; }
  std::vector<uint32_t> modes;
};

// An ordinary user cannot give a file away: with --same-owner the change
// fails as a whole (status 2, logged), and the set-id bits are not set on a
// file the archived owner does not own; a directory still gets its mode at
// the end, without them.
TEST(UpdateAttr, FailedOwnershipChangeSetsNoSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the other user's folder";
  TempDir t;
  ASSERT_EQ(::chown(t.path().c_str(), testsupport::kUnprivilegedUid, testsupport::kUnprivilegedGid), 0);
  const std::string dir = t.path();
  int rc = testsupport::RunAsUnprivileged([&]() -> int {
    testsupport::DebugLogCapture log;
    RecordingFinalizer finalizer;
    ChunkPool pool(4096, 1);
    ExtractShared shared(Extraction::Settings(/*same_owner=*/true, true), &pool, &finalizer);
    FilePtr dst = Root(dir);
    AttributesBuilder fm;
    fm.AddMode(0600);
    FilePtr f = dst->Create("f", fm).value;
    CHILD_CHECK(f != nullptr);
    QueuedEntry entry(NewHeader("f", TypeReg, Word(06755), 1));  // archived owner root
    Error err = updateAttr(shared, &entry, f);
    CHILD_CHECK(StatusOf(err) == 2);
    CHILD_CHECK(log.Text().find("error in changing attributes during update for f: ") != std::string::npos);
    CHILD_CHECK((Stat(dir + "/f").st_mode & 07777) == 0600);
    CHILD_CHECK(finalizer.modes.empty());

    AttributesBuilder dm;
    dm.AddMode(mode::kDir | 0700);
    FilePtr d = dst->MakeDir("d", dm).value;
    CHILD_CHECK(d != nullptr);
    QueuedEntry dentry(NewHeader("d/", TypeDir, mode::kDir | Word(02555)));
    CHILD_CHECK(StatusOf(updateAttr(shared, &dentry, d)) == 2);
    CHILD_CHECK(finalizer.modes.size() == 1);
    CHILD_CHECK(finalizer.modes[0] == (mode::kDir | 0555));
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// Without --same-permissions the umask is taken off the archived mode.
TEST(UpdateAttr, UmaskUnlessSamePermissions) {
  TempDir t;
  t.WriteFile("f", "", 0600);
  Extraction x(/*same_owner=*/false, /*same_permissions=*/false);
  FilePtr f = Root(t.path())->Lookup("f").value;
  QueuedEntry entry(NewHeader("f", TypeReg, 0777));
  EXPECT_EQ(updateAttr(x.shared, &entry, f), nullptr);
  EXPECT_EQ(Stat(t.Sub("f")).st_mode & 07777, 0777 & ~ProcessUmask());
}

TEST(ChangeAttrHelpers, StatusTwoAroundTheCause) {
  class Refusing final : public testsupport::FakeFile {
   public:
    Error ChangeAttr(const FileAttributesSetter&) override { return kErrNotPermitted; }
  };
  Error err = ChangeAttr(std::make_shared<Refusing>(), AttributesBuilder());
  EXPECT_EQ(StatusOf(err), 2);
  EXPECT_TRUE(Is(err, kErrNotPermitted));
  EXPECT_EQ(ErrorText(err), "Operation not permitted");

  AttributesBuilder b;
  auto h = NewHeader("x", TypeReg, 0644);
  h->uid = 1001;
  h->gid = 0;
  SetUIDAndGID(b, *h);
  EXPECT_TRUE(b.HasUID());
  EXPECT_TRUE(b.HasGID());
  EXPECT_EQ(b.UID(), "1001");
  EXPECT_EQ(b.GID(), "0");

  // Creation never carries set-id bits; the umask as for the final mode.
  auto s = NewHeader("s", TypeReg, Word(06777));
  EXPECT_EQ(CreationMode(*s, true, 0200), 0777u);
  EXPECT_EQ(CreationMode(*s, false, 0200), (0777 & ~ProcessUmask()) | 0200);
  auto d = NewHeader("d", TypeDir, mode::kDir | Word(03555));
  EXPECT_EQ(CreationMode(*d, true, 0300), mode::kDir | mode::kSticky | 0755);
  EXPECT_EQ(ExtractedMode(*d, true), mode::kDir | Word(03555));
}

}  // namespace
}  // namespace xoq::xoqarc

// The data copier run by an unprivileged user (in a forked child, before
// this test process has any thread of its own): a copy is never set-id for
// an owner it could not be given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pkgs/xoqclone/clone_test_util.h"
#include "pkgs/xoqclone/data_copier.h"
#include "testsupport/e2e/child_process.h"

namespace xoq::xoqclone {
namespace {

using clonetest::CopierOptions;
using clonetest::CopyRun;
using clonetest::LocalTrees;

struct stat Stat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

struct SetIdFile {
  const char* name;
  mode_t os_mode;
  uint32_t mode_word;
  const char* gid;
};
const SetIdFile kFiles[] = {
    {"suid", 04755, mode::kSetuid | 0755, "0"},
    {"sgid", 02755, mode::kSetgid | 0755, "0"},
    // The group is the user's own and is kept; the owner is not.
    {"both", 06755, mode::kSetuid | mode::kSetgid | 0755, "65534"},
};

void MakeSources(LocalTrees& t) {
  for (const SetIdFile& f : kFiles) {
    t.Add(t.SrcRoot(), std::string(f.name) + "=data");
    t.SetPerm(t.Src(f.name), f.os_mode);
  }
}

// Copies every file preserving its mode and owner root; the exit code.
int CopyAll(LocalTrees& t) {
  CopyRun run(t, CopierOptions{.verbose = false});
  for (const SetIdFile& f : kFiles) {
    auto attr = std::make_shared<AttributesBuilder>();
    attr->AddSize(4).AddMode(f.mode_word).AddUID("0").AddGID(f.gid);
    run.Enqueue(f.name, attr);
  }
  run.Finish();
  return run.Code();
}

// Copies of root's set-id programs that preserve mode and ownership: the
// owner cannot be kept by an unprivileged user, so the set-id bits go with
// it; run by root, both stay.
TEST(DataCopierUnprivilegedTest, SetIdBitsGoWithAnOwnerThatCannotBeKept) {
  LocalTrees t;
  MakeSources(t);
  ASSERT_EQ(testsupport::RunAsUnprivileged([&] { return CopyAll(t); }), 0);
  for (const SetIdFile& f : kFiles) {
    struct stat st = Stat(t.Dst(f.name));
    EXPECT_EQ(st.st_mode & 07777, f.os_mode & 0777) << f.name;
    EXPECT_EQ(st.st_uid, testsupport::kUnprivilegedUid) << f.name;
    EXPECT_EQ(st.st_gid, testsupport::kUnprivilegedGid) << f.name;
    EXPECT_EQ(testsupport::ReadWholeFile(t.Dst(f.name)), "data");
  }

  LocalTrees as_root;
  MakeSources(as_root);
  ASSERT_EQ(CopyAll(as_root), 0);
  for (const SetIdFile& f : kFiles) {
    struct stat st = Stat(as_root.Dst(f.name));
    EXPECT_EQ(st.st_mode & 07777, f.os_mode) << f.name;
    EXPECT_EQ(st.st_uid, 0u) << f.name;
    EXPECT_EQ(std::to_string(st.st_gid), f.gid) << f.name;
  }
}

}  // namespace
}  // namespace xoq::xoqclone

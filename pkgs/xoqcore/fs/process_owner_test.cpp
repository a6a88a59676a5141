/*
 * Checks the permission decision against a table of modes and users, then the lookup of the real
 * user. Entries are fakes that carry only a mode, an owner and a group, so no file on disk is
 * needed.
 */
#include "pkgs/xoqcore/fs/process_owner.h"

#include <gtest/gtest.h>

#include "testsupport/fakes/fake_file.h"
#include "testsupport/fixtures/error_matchers.h"

namespace xoq {
namespace {

FilePtr EntryWith(uint32_t mode, const char* uid, const char* gid) {
  auto a = std::make_shared<AttributesBuilder>();
  a->AddMode(mode).AddUID(uid).AddGID(gid);
  return std::make_shared<testsupport::FakeFile>("f", a);
}

TEST(ProcessOwner, PermissionClasses) {
  auto root = NewProcessOwner("root", "0", {"0"});
  auto user = NewProcessOwner("u", "1000", {"1000", "50"});
  // In the 0555 row, bits 6 ask for read and write together; each class yields 5 & 6 = 4, which is
  // not 6, so a partial match is refused.
  struct {
    std::shared_ptr<ProcessOwner> who;
    uint32_t mode;
    const char *uid, *gid;
    uint32_t bits;
    bool want;
  } cases[] = {
      {root, 0, "5", "5", 7, true},
      {user, 0640, "5", "50", 4, true},   // group member, group read
      {user, 0640, "5", "50", 2, false},  // no group write
      {user, 0604, "1000", "5", 4, true},
      {user, 0004, "1000", "5", 4, true},  // owner without own bits still gets others' bits
      {user, 0700, "1001", "51", 1, false},
      {user, 0555, "1000", "5", 6, false},
      {user, 0007, "1", "1", 7, true},
  };
  for (const auto& c : cases) {
    Result<bool> r = c.who->HasPermissions(EntryWith(c.mode, c.uid, c.gid), c.bits);
    EXPECT_EQ(r.err, nullptr);
    EXPECT_EQ(r.value, c.want) << std::oct << c.mode << " bits " << c.bits;
  }
  // An attribute failure is returned.
  auto f = std::make_shared<testsupport::FakeFile>();
  // The fake was built without attributes, and the user is not root, so the attributes are really
  // asked for.
  EXPECT_NE(user->HasPermissions(f, 4).err, nullptr);
}

TEST(ProcessOwner, CurrentUser) {
  Result<std::shared_ptr<ProcessOwner>> p = NewPermissionChecker();
  // Only success is checked, since the user and groups depend on the machine.
  XOQ_ASSERT_OK(p);
}

}  // namespace
}  // namespace xoq

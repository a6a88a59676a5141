#include "pkgs/xoqcore/fs/attr_fallback.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"
#include "testsupport/fakes/stub_file_for_test.h"

namespace xoq {
namespace {

struct Attempt {
  bool uid, gid;
};

TEST(OwnershipFallback, DropsOwnerThenGroup) {
  struct Case {
    const char* name;
    std::function<Error(const FileAttributesSetter&)> change;
    int attempts;
    bool ok;
    bool uid_left, gid_left;
  } cases[] = {
      {"all allowed", [](const FileAttributesSetter&) { return Error(); }, 1, true, true, true},
      {"owner refused",
       [](const FileAttributesSetter& a) {
         return a.HasUID() ? Errorf("Error in change owner: {}", Wrap(NewPathError("lchown", "/x", EPERM)))
                           : Error();
       },
       2, true, false, true},
      {"owner and group refused",
       [](const FileAttributesSetter& a) { return (a.HasUID() || a.HasGID()) ? kErrNotAllowed : Error(); }, 3, true,
       false, false},
      {"always refused", [](const FileAttributesSetter&) { return kErrNotAllowed; }, 3, false, false, false},
      {"other failure", [](const FileAttributesSetter&) { return kErrFileSystem; }, 1, false, true, true},
  };
  for (const Case& c : cases) {
    auto f = std::make_shared<StubFile>();
    int calls = 0;
    f->on_change_attr = [&](const FileAttributesSetter& a) {
      ++calls;
      return c.change(a);
    };
    AttributesBuilder b;
    b.AddUID("10").AddGID("20").AddMode(0644);
    Error err = ChangeDestFileAttrWithOwnershipFallback(f, b);
    EXPECT_EQ(err == nullptr, c.ok) << c.name;
    EXPECT_EQ(calls, c.attempts) << c.name;
    EXPECT_EQ(b.HasUID(), c.uid_left) << c.name;
    EXPECT_EQ(b.HasGID(), c.gid_left) << c.name;
  }
}

}  // namespace
}  // namespace xoq

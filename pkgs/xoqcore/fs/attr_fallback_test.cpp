/*
 * Runs the ownership fallback against a fake entry whose ChangeAttr is a lambda, so a refusal can
 * depend on which flags the builder still carries. The table checks the number of attempts, the
 * result, the flags left in the builder and the mode sent last; the second test covers a request
 * that has no mode.
 */
#include "pkgs/xoqcore/fs/attr_fallback.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq {
namespace {

// Sticky is included to show that it survives when the two set-id bits are cleared.
constexpr uint32_t kAsked = mode::kSetuid | mode::kSetgid | mode::kSticky | 0755;

// An entry whose ChangeAttr answers as scripted.
class ScriptedFile final : public testsupport::FakeFile {
 public:
  // on_change_attr must be set before the call, since calling an empty std::function throws.
  Error ChangeAttr(const FileAttributesSetter& a) override { return on_change_attr(a); }
  std::function<Error(const FileAttributesSetter&)> on_change_attr;
};

TEST(OwnershipFallback, DropsOwnerThenGroup) {
  struct Case {
    const char* name;
    std::function<Error(const FileAttributesSetter&)> change;
    int attempts;
    bool ok;
    bool uid_left, gid_left;
    // The mode of the last attempt: set-id bits go with a dropped owner or
    // group, as they would be meant for an owner the entry does not get.
    uint32_t last_mode = kAsked & ~(mode::kSetuid | mode::kSetgid);
  } cases[] = {
      {"all allowed", [](const FileAttributesSetter&) { return Error(); }, 1, true, true, true, kAsked},
      {"owner refused",
       [](const FileAttributesSetter& a) {
         // EPERM sits beneath a path error and a message, so the fallback has to find it through
         // the chain and not by comparing the outer error.
         return a.HasUID() ? Errorf("Error in change owner: {}", Wrap(NewPathError("lchown", "/x", EPERM)))
                           : Error();
       },
       2, true, false, true},
      {"owner and group refused",
       [](const FileAttributesSetter& a) { return (a.HasUID() || a.HasGID()) ? kErrNotAllowed : Error(); }, 3, true,
       false, false},
      {"always refused", [](const FileAttributesSetter&) { return kErrNotAllowed; }, 3, false, false, false},
      {"other failure", [](const FileAttributesSetter&) { return kErrFileSystem; }, 1, false, true, true, kAsked},
  };
  for (const Case& c : cases) {
    auto f = std::make_shared<ScriptedFile>();
    int calls = 0;
    uint32_t last_mode = 0;
    f->on_change_attr = [&](const FileAttributesSetter& a) {
      ++calls;
      // Overwritten on each attempt, so the value left is that of the last one.
      last_mode = a.HasMode() ? a.Mode() : 0;
      return c.change(a);
    };
    AttributesBuilder b;
    b.AddUID("10").AddGID("20").AddMode(kAsked);
    Error err = ChangeDestFileAttrWithOwnershipFallback(f, b);
    EXPECT_EQ(err == nullptr, c.ok) << c.name;
    EXPECT_EQ(calls, c.attempts) << c.name;
    // The fallback edits the caller's builder, which is how a caller can tell what was dropped.
    EXPECT_EQ(b.HasUID(), c.uid_left) << c.name;
    EXPECT_EQ(b.HasGID(), c.gid_left) << c.name;
    EXPECT_EQ(last_mode, c.last_mode) << c.name;
  }
}

// Adding a mode also sets its flag, so clearing bits without asking HasMode first would turn this
// request into one that sets mode 0.
TEST(OwnershipFallback, NoModeIsAddedWhenNoneWasAsked) {
  auto f = std::make_shared<ScriptedFile>();
  bool had_mode = false;
  f->on_change_attr = [&](const FileAttributesSetter& a) {
    had_mode = had_mode || a.HasMode();
    return a.HasUID() ? kErrNotAllowed : Error();
  };
  AttributesBuilder b;
  b.AddUID("10").AddGID("20");
  EXPECT_EQ(ChangeDestFileAttrWithOwnershipFallback(f, b), nullptr);
  EXPECT_FALSE(had_mode);
  EXPECT_FALSE(b.HasMode());
}

}  // namespace
}  // namespace xoq

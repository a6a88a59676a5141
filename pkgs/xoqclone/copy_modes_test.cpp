#include "pkgs/xoqclone/copy_modes.h"

#include <gtest/gtest.h>

#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq::xoqclone {
namespace {

constexpr uint32_t kSuid = mode::kSetuid;
constexpr uint32_t kSgid = mode::kSetgid;
constexpr uint32_t kSticky = mode::kSticky;
constexpr uint32_t kDir = mode::kDir;

TEST(CopyModesTest, DefaultAndTemporaryModes) {
  struct Case {
    uint32_t source;
    uint32_t umask;
    uint32_t want_default;
    uint32_t want_temp;  // for directories only (0: not a directory)
  };
  const Case cases[] = {
      // A regular file loses all three special bits.
      {0755 | kSuid | kSgid | kSticky, 022, 0755, 0},
      // A directory keeps the sticky bit.
      {kDir | 0755 | kSuid | kSgid | kSticky, 022, kDir | 0755 | kSticky, kDir | 0755 | kSgid | kSticky},
      // Set-group-id stays on a directory being filled, not on its copy.
      {kDir | 0775 | kSgid, 002, kDir | 0775, kDir | 0755 | kSgid},
      // Set-user-id goes; owner rights come in; the umask and group and
      // other write go.
      {kDir | 0777 | kSuid, 022, kDir | 0755, kDir | 0755},
      {kDir | 0000, 022, kDir | 0000, kDir | 0700},
      {kDir | 0777, 077, kDir | 0700, kDir | 0700},
      {kDir | 0777, 0, kDir | 0777, kDir | 0755},
      {0644, 0, 0644, 0},
      {0666, 027, 0640, 0},
      {0400, 0777, 0, 0},
  };
  for (const Case& c : cases) {
    const bool dir = (c.source & kDir) != 0;
    EXPECT_EQ(NewlyCopiedMode(c.source, dir, c.umask), c.want_default) << std::oct << c.source << " " << c.umask;
    if (dir) {
      EXPECT_EQ(NewDirTempMode(c.source, c.umask), c.want_temp) << std::oct << c.source << " " << c.umask;
    }
  }
}

}  // namespace
}  // namespace xoq::xoqclone

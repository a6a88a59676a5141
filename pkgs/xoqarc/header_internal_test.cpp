/*
 * Checks that HeaderFromHeader gives an independent copy and that MissingParentHeader mixes its
 * own values with those of the header it wraps.
 */
#include "pkgs/xoqarc/header_internal.h"

#include <gtest/gtest.h>

namespace xoq::xoqarc {
namespace {

TEST(HeaderInternal, CopiesAndMissingParents) {
  auto h = std::make_shared<headerInternal>();
  h->name = "a/b";
  h->mode = 0755 | mode::kDir;
  h->uid = 1;
  h->gid = 2;
  h->modTime = {3, 4};
  h->aTime = {5, 0};
  h->cTime = {6, 0};
  h->typeflag = TypeDir;
  h->uname = "u";
  h->gname = "g";
  h->devmajor = 8;
  h->devminor = 9;

  auto copy = HeaderFromHeader(*h);
  EXPECT_EQ(copy->name, "a/b");
  EXPECT_EQ(copy->mode, 0755u | mode::kDir);
  EXPECT_EQ(copy->modTime, (Timespec{3, 4}));
  EXPECT_EQ(copy->devminor, 9u);
  // A Header carries no access or change time.
  EXPECT_EQ(copy->aTime, Timespec{});
  EXPECT_EQ(copy->cTime, Timespec{});
  // Changing the copy must leave h alone, which the two link names show.
  copy->SetLinknameForPlaceholder();
  EXPECT_EQ(copy->linkname, ".");
  EXPECT_EQ(h->linkname, "");

  // The parent shares h instead of copying it: name, mode and type are its own, while owner and
  // time are read through h.
  MissingParentHeader parent(h, "a", 0700 | mode::kDir);
  EXPECT_EQ(parent.Name(), "a");
  EXPECT_EQ(parent.Mode(), 0700u | mode::kDir);
  EXPECT_EQ(parent.Type(), TypeDir);
  EXPECT_EQ(parent.UID(), 1u);
  EXPECT_EQ(parent.Uname(), "u");
  EXPECT_EQ(parent.ModTime(), (Timespec{3, 4}));
}

}  // namespace
}  // namespace xoq::xoqarc

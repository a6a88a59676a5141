/*
 * Pins the text of file kinds and modes, the flag rules of AttributesBuilder, and the helpers and
 * views built on them. Most tests fill a builder, pass it through one helper or view, and check
 * presence separately from value, since a value can be stored while its flag is false.
 */
#include "pkgs/xoqcore/fs/attributes.h"

#include <gtest/gtest.h>

namespace xoq {
namespace {

// The kinds are cast from plain numbers, so renumbering the enum fails here. 7 and 200 both read
// as unknown and are not special.
TEST(XOQTypeText, NamesAndSpecialKinds) {
  struct {
    int v;
    const char* text;
    bool special;
  } cases[] = {{0, "regular file", false}, {1, "directory", false},     {2, "block", true},
               {3, "character", true},     {4, "symbolic link", false}, {5, "socket", true},
               {6, "named pipe", true},    {7, "unknown file type", false}, {200, "unknown file type", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(String(static_cast<XOQType>(c.v)), c.text) << c.v;
    EXPECT_EQ(IsSpecial(static_cast<XOQType>(c.v)), c.special) << c.v;
  }
}

// Rows pair the same special bit with and without execute to show both letter cases: set-group-id
// gives "s" on 0750 and "S" on 0740. The row with both device bits expects "c", which depends on
// the character test coming first.
TEST(ModeText, KindLetterAndPermissions) {
  struct {
    uint32_t mode;
    const char* text;
  } cases[] = {
      {0, "----------"},
      {0755 | mode::kSetuid, "-rwsr-xr-x"},
      {0644 | mode::kSticky, "-rw-r--r-T"},
      {0755 | mode::kDir, "drwxr-xr-x"},
      {0644 | mode::kSetuid, "-rwSr--r--"},
      {0750 | mode::kSetgid, "-rwxr-s---"},
      {0740 | mode::kSetgid, "-rwxr-S---"},
      {0777 | mode::kSticky | mode::kDir, "drwxrwxrwt"},
      {0600 | mode::kCharDevice | mode::kDevice, "crw-------"},
      {0660 | mode::kDevice, "brw-rw----"},
      {0777 | mode::kSymlink, "lrwxrwxrwx"},
      {0644 | mode::kNamedPipe, "prw-r--r--"},
      {0755 | mode::kSocket, "srwxr-xr-x"},
      {0644 | mode::kIrregular, "?rw-r--r--"},
      // The directory bit wins over any other kind bit.
      {0700 | mode::kDir | mode::kSymlink, "drwx------"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileModeToString(c.mode), c.text) << std::oct << c.mode;
  EXPECT_EQ(FilePermissionsToString(0755 | mode::kSetuid), "rwsr-xr-x");
}

TEST(AttributesBuilder, SparseTest) {
  AttributesBuilder b;
  EXPECT_FALSE(b.IsSparse());  // 0/0
  // 4096/0 is infinity in floating point, which is not below 1.
  b.AddUsed(4096);
  EXPECT_FALSE(b.IsSparse());  // size 0 is never sparse
  b.AddSize(8192);
  // 4096/8192 is 0.5.
  EXPECT_TRUE(b.IsSparse());
  b.AddUsed(8192).AddSize(4096);
  EXPECT_FALSE(b.IsSparse());
  // Equal values give exactly 1, the boundary, which does not count as sparse.
  b.AddUsed(8192).AddSize(8192);
  EXPECT_FALSE(b.IsSparse());
}

TEST(AttributesBuilder, RemoveClearsFlagOnly) {
  AttributesBuilder b;
  b.AddUID("1000").AddGID("100");
  b.RemoveUID().RemoveGID();
  EXPECT_FALSE(b.HasUID());
  EXPECT_FALSE(b.HasGID());
  // The text is still readable after removal, so callers must ask HasUID before they trust UID.
  EXPECT_EQ(b.UID(), "1000");
  EXPECT_EQ(b.GID(), "100");
}

TEST(AttributesHelpers, AnyAttributesSet) {
  AttributesBuilder b;
  EXPECT_FALSE(AnyAttributesSet(b));
  b.AddDevice(42);
  EXPECT_FALSE(AnyAttributesSet(b));  // the device has no flag
  AttributesBuilder u;
  u.AddUsed(1);
  EXPECT_TRUE(AnyAttributesSet(u));
}

// The source has every field set, so whatever is absent from the copy was left out by
// CopyAttributes and was not missing before.
TEST(AttributesHelpers, CopyAttributesTakesTheSettableOnes) {
  AttributesBuilder src;
  src.AddID(7).AddDevice(9).AddMode(0640).AddModTime({1, 2}).AddAccessTime({3, 4}).AddChangeTime({5, 6});
  src.AddNlink(2).AddUID("1").AddGID("2").AddType(XOQType::kDirectory).AddSize(100).AddUsed(512);
  std::shared_ptr<AttributesBuilder> c = CopyAttributes(src);
  EXPECT_TRUE(c->HasMode() && c->HasModTime() && c->HasAccessTime() && c->HasChangeTime());
  EXPECT_TRUE(c->HasNlink() && c->HasUID() && c->HasGID() && c->HasSize());
  EXPECT_FALSE(c->HasID() || c->HasType() || c->HasUsed());
  // The device has no flag to check, so its default of 0, and not the 9 above, shows that it was
  // not copied.
  EXPECT_EQ(c->Device(), 0u);
  EXPECT_EQ(c->Mode(), 0640u);
  EXPECT_EQ(c->ModTime(), (Timespec{1, 2}));
  EXPECT_EQ(c->AccessTime(), (Timespec{3, 4}));
  EXPECT_EQ(c->ChangeTime(), (Timespec{5, 6}));
  EXPECT_EQ(c->UID(), "1");
  EXPECT_EQ(c->Size(), 100u);
}

TEST(AttributesViews, OwnershipAndNoOwnership) {
  AttributesBuilder b;
  b.AddID(1).AddMode(0644).AddModTime({1, 0}).AddAccessTime({1, 0}).AddChangeTime({1, 0}).AddNlink(1);
  b.AddUID("5").AddGID("6").AddType(XOQType::kRegular).AddSize(3).AddUsed(4);
  // The view keeps a reference to b and copies nothing, so b has to stay alive while the view is
  // used.
  FileAttributeBuilderOwnership own(b);
  EXPECT_TRUE(own.HasUID());
  EXPECT_TRUE(own.HasGID());
  EXPECT_FALSE(own.HasMode() || own.HasID() || own.HasModTime() || own.HasAccessTime() || own.HasChangeTime() ||
               own.HasNlink() || own.HasSize() || own.HasType() || own.HasUsed());
  EXPECT_EQ(own.UID(), "5");
  // Only the Has answer is hidden; code that reads Mode without asking still sees the value.
  EXPECT_EQ(own.Mode(), 0644u);  // values pass through
  FileAttributeBuilderNoOwnership rest(b);
  EXPECT_FALSE(rest.HasUID() || rest.HasGID());
  EXPECT_TRUE(rest.HasMode() && rest.HasID() && rest.HasModTime() && rest.HasAccessTime() &&
              rest.HasChangeTime() && rest.HasNlink() && rest.HasSize() && rest.HasType() && rest.HasUsed());
  // The views follow later changes of the viewed builder.
  b.RemoveUID();
  // Ownership does not override HasUID, so the answer comes from b at the time of the call.
  EXPECT_FALSE(own.HasUID());
}

// The view is not an AttributesBuilder, so this takes the field-by-field path. Passing b itself
// would copy the builder whole and keep its owner.
TEST(AttributesHelpers, BuilderFromSetterKeepsPresence) {
  AttributesBuilder b;
  b.AddMode(0600).AddUID("3");
  FileAttributeBuilderNoOwnership view(b);
  AttributesBuilder c = BuilderFromSetter(view);
  EXPECT_TRUE(c.HasMode());
  EXPECT_FALSE(c.HasUID());
}

}  // namespace
}  // namespace xoq

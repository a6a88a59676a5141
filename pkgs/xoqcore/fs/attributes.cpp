/*
 * Helpers over attribute records: a presence test, two ways to make a builder, and the text form
 * of a mode. CopyAttributes starts from a reported record and marks its chosen fields present,
 * while BuilderFromSetter keeps the presence its source reports.
 */
#include "pkgs/xoqcore/fs/attributes.h"

namespace xoq {

bool AnyAttributesSet(const FileAttributesSetter& a) {
  return a.HasID() || a.HasMode() || a.HasModTime() || a.HasAccessTime() || a.HasChangeTime() ||
         a.HasNlink() || a.HasUID() || a.HasGID() || a.HasType() || a.HasSize() || a.HasUsed();
}

// FileAttributes has no Has tests, so a zero or empty value in the source also becomes a present
// one.
std::shared_ptr<AttributesBuilder> CopyAttributes(const FileAttributes& attrs) {
  auto b = std::make_shared<AttributesBuilder>();
  b->AddMode(attrs.Mode())
      .AddModTime(attrs.ModTime())
      .AddAccessTime(attrs.AccessTime())
      .AddChangeTime(attrs.ChangeTime())
      .AddNlink(attrs.Nlink())
      .AddUID(attrs.UID())
      .AddGID(attrs.GID())
      .AddSize(attrs.Size());
  return b;
}

std::string FilePermissionsToString(uint32_t m) {
  std::string s = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    // Position 0 tests bit 8 (0400) and position 8 tests bit 0 (0001).
    if ((m & (1u << (8 - i))) == 0) s[i] = '-';
  }
  // Must follow the loop, because the letter's case records whether execute was set: set-user-id
  // gives "rws" with 0755 but "rwS" with 0644.
  if (m & mode::kSetuid) s[2] = s[2] == 'x' ? 's' : 'S';
  if (m & mode::kSetgid) s[5] = s[5] == 'x' ? 's' : 'S';
  if (m & mode::kSticky) s[8] = s[8] == 'x' ? 't' : 'T';
  return s;
}

std::string FileModeToString(uint32_t m) {
  char kind = '-';
  if (m & mode::kTypeMask) {
    if (m & mode::kDir) {
      kind = 'd';
    } else if (m & mode::kCharDevice) {
      // Tested before kDevice because a character device may carry both bits.
      kind = 'c';
    } else if (m & mode::kDevice) {
      kind = 'b';
    } else if (m & mode::kSymlink) {
      kind = 'l';
    } else if (m & mode::kNamedPipe) {
      kind = 'p';
    } else if (m & mode::kSocket) {
      kind = 's';
    } else {
      kind = '?';
    }
  }
  return kind + FilePermissionsToString(m);
}

}  // namespace xoq

namespace xoq {

AttributesBuilder BuilderFromSetter(const FileAttributesSetter& a) {
  // A real builder is copied whole, including values whose flag is false; from another setter,
  // such as a view, flagged values are taken only where present.
  if (auto* b = dynamic_cast<const AttributesBuilder*>(&a)) return *b;
  AttributesBuilder b;
  b.AddDevice(a.Device());
  if (a.HasID()) b.AddID(a.ID());
  if (a.HasMode()) b.AddMode(a.Mode());
  if (a.HasModTime()) b.AddModTime(a.ModTime());
  if (a.HasAccessTime()) b.AddAccessTime(a.AccessTime());
  if (a.HasChangeTime()) b.AddChangeTime(a.ChangeTime());
  if (a.HasNlink()) b.AddNlink(a.Nlink());
  if (a.HasUID()) b.AddUID(a.UID());
  if (a.HasGID()) b.AddGID(a.GID());
  if (a.HasType()) b.AddType(a.Type());
  if (a.HasSize()) b.AddSize(a.Size());
  if (a.HasUsed()) b.AddUsed(a.Used());
  return b;
}

}  // namespace xoq

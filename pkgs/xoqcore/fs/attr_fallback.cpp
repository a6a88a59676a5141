#include "pkgs/xoqcore/fs/attr_fallback.h"

#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq {

namespace {

bool IsRefusal(const Error& err) {
  static const Error kEperm = NewErrnoError(EPERM);
  return err && (Is(err, kErrNotAllowed) || Is(err, kEperm));
}

// Set-id bits are meant for the owner and group asked; an entry that does
// not get them must not carry the bits for whoever it belongs to instead.
void DropSetIdBits(AttributesBuilder& b) {
  if (b.HasMode()) b.AddMode(b.Mode() & ~(mode::kSetuid | mode::kSetgid));
}

}  // namespace

Error ChangeDestFileAttrWithOwnershipFallback(const FilePtr& entry, AttributesBuilder& b) {
  Error err = entry->ChangeAttr(b);
  if (IsRefusal(err) && b.HasUID()) {
    b.RemoveUID();
    DropSetIdBits(b);
    err = entry->ChangeAttr(b);
  }
  if (IsRefusal(err) && b.HasGID()) {
    b.RemoveGID();
    DropSetIdBits(b);
    err = entry->ChangeAttr(b);
  }
  return err;
}

}  // namespace xoq

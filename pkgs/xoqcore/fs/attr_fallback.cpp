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

}  // namespace

Error ChangeDestFileAttrWithOwnershipFallback(const FilePtr& entry, AttributesBuilder& b) {
  Error err = entry->ChangeAttr(b);
  if (IsRefusal(err) && b.HasUID()) {
    b.RemoveUID();
    err = entry->ChangeAttr(b);
  }
  if (IsRefusal(err) && b.HasGID()) {
    b.RemoveGID();
    err = entry->ChangeAttr(b);
  }
  return err;
}

}  // namespace xoq

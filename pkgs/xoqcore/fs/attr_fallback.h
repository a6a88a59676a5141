// Applying attributes where the process may not be allowed to set the
// ownership.
#ifndef XOQCORE_FS_ATTR_FALLBACK_H_
#define XOQCORE_FS_ATTR_FALLBACK_H_

#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq {

// Applies b with the entry's ChangeAttr. When that is refused ("Operation
// not allowed" or EPERM, by identity) and b carries an owner, the owner
// flag is cleared in b and the rest applied again; when that is refused too
// and b carries a group, the group flag is cleared and it is applied once
// more. Each time the owner or the group is dropped, set-user-id and
// set-group-id are cleared from b's mode as well (as cp does), so the entry
// never carries them for an owner it was not given. Returns the latest
// result. At most three attempts.
Error ChangeDestFileAttrWithOwnershipFallback(const FilePtr& entry, AttributesBuilder& b);

}  // namespace xoq

#endif  // XOQCORE_FS_ATTR_FALLBACK_H_

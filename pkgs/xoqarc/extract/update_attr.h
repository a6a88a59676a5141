// The attribute step of extraction: an extracted object's final owner,
// mode and modification time.
#ifndef XOQARC_EXTRACT_UPDATE_ATTR_H_
#define XOQARC_EXTRACT_UPDATE_ATTR_H_

#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/extract/extract_shared.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

// Gives object (made for entry; not a symbolic or hard link) its attributes
// from the header, in one ChangeAttr:
//   - owner and group from the header (SetUIDAndGID) with sameOwner, unless
//     the entry is a made-up missing parent;
//   - mode ExtractedMode (change_attr.h); set-user-id only when the
//     object's owner is then the header's user id, set-group-id only when
//     its group is the header's group id (with sameOwner: the ids given;
//     without: the object's owner as it stands);
//   - the header's modification time.
// A directory is given its mode plus owner write and search (0300) now, and
// its final mode and modification time are added to shared.finalizer (the
// entries made in it change the time; a mode without 0300 would lock the
// extraction out). A mode that lacks 0300 is logged as "Directory <name>
// permissions are too strict. Setting to <now>. Finalizer will reset to
// <final>". A failure is logged as "error in changing attributes during
// update for <name>: <error>\n" and is the result, a return-value error 2;
// the directory's finalizer record then carries no set-id bit.
Error updateAttr(ExtractShared& shared, Entry* entry, const FilePtr& object);

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_UPDATE_ATTR_H_

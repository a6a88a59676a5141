// The two attribute helpers of extraction.
#ifndef XOQARC_EXTRACT_CHANGE_ATTR_H_
#define XOQARC_EXTRACT_CHANGE_ATTR_H_

#include <cstdint>

#include "pkgs/xoqarc/header.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

// Applies attrs with the entry's ChangeAttr; a failure is a return-value
// error 2 around the cause (fs_errors.h NewReturnValueError).
Error ChangeAttr(const FilePtr& file, const FileAttributesSetter& attrs);

// Puts the header's user id and group id into attrs as decimal texts, both
// marked present.
void SetUIDAndGID(AttributesBuilder& attrs, const Header& header);

// The mode an extracted object ends with before the set-id check: the
// header's mode word as it is with samePermissions, else less the process
// umask.
uint32_t ExtractedMode(const Header& header, bool same_permissions);

// The mode to create an object with: ExtractedMode without the set-user-id
// and set-group-id bits, plus added (owner write for a file, owner write
// and search for a directory). Set-id bits are never given at creation: the
// object's owner is not yet the archived one, and the attribute step sets
// them only once it is (update_attr.h).
uint32_t CreationMode(const Header& header, bool same_permissions, uint32_t added);

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_CHANGE_ATTR_H_

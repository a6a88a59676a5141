// The error values of the archive library, made once when the process
// starts and compared by identity.
#ifndef XOQARC_TAR_ERRORS_H_
#define XOQARC_TAR_ERRORS_H_

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

// A text field (user or group name) longer than its ustar field.
inline const Error ErrFieldTooLong = NewError("field too long to fit in");
// A link target longer than the ustar link-name field.
inline const Error ErrLinkNameTooLong = NewError("link name is too long; not dumped");
// A block whose checksum is unreadable or wrong; the program ends with 2.
inline const Error ErrInvalidHeader = NewReturnValueError(2, NewError("Invalid Header"));
// The archive has no readable header at its start; the program ends with 2.
inline const Error ErrNotTarArchive = NewReturnValueError(2, NewError("This does not look like a tar archive"));
inline const Error ErrEntryTypeNotImplemented = NewError("extraction of this entry type is not implemented");

}  // namespace xoq::xoqarc

#endif  // XOQARC_TAR_ERRORS_H_

// The header of a file-system entry, for writing it into an archive.
#ifndef XOQARC_HEADER_FROM_FILE_H_
#define XOQARC_HEADER_FROM_FILE_H_

#include <memory>
#include <string>

#include "pkgs/xoqarc/header_internal.h"
#include "pkgs/xoqcore/display/lookup_utilities.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

// The header of file under the member name name: permission bits with tar's
// set-id and sticky bits, the three times, the numeric owner and group (0
// when their texts are not numbers) and, unless numeric_owner is set, their
// names from lookups (null: the process-wide look-ups). By type: a regular
// file gets its size, a symbolic link its target; devices get no device
// numbers. Failures of Attributes, ReadLink and the look-ups come back
// unchanged; a socket fails with "tar: sockets not supported" and an
// unknown type with "archive/tar: unknown file mode".
Result<std::shared_ptr<headerInternal>> HeaderFromFile(const FilePtr& file, const std::string& name, bool numeric_owner,
                                                       LookupUtilitiesInterface* lookups = nullptr);

}  // namespace xoq::xoqarc

#endif  // XOQARC_HEADER_FROM_FILE_H_

// Whether an archive file is gzip-compressed, by its first member header.
#ifndef XOQARC_IS_FILE_GZIP_H_
#define XOQARC_IS_FILE_GZIP_H_

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

// Opens file for reading (a session of its own) and reads a gzip member
// header at its start: true when one reads without error, false for
// anything else (a plain tar, an empty or short file). Only a failure to
// open is an error, through CheckReadPermissionError.
Result<bool> isFileGzip(const FilePtr& file);

}  // namespace xoq::xoqarc

#endif  // XOQARC_IS_FILE_GZIP_H_

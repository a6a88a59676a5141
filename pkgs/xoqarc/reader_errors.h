// The failures the archive reader and its inputs meet besides those of the
// header codecs (tar_errors.h). Compared by identity.
#ifndef XOQARC_READER_ERRORS_H_
#define XOQARC_READER_ERRORS_H_

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

// The input ended inside a block, inside a member's data, or inside a skip.
inline const Error ErrUnexpectedEOF = NewError("unexpected EOF");
// An end-of-archive block followed by a block that is not all zeros.
inline const Error ErrUnexpectedZeroBlock = NewError("Unexpected zero block");

// The largest extended header ('x', 'g', 'L', 'K') the reader takes in: its
// payload is held whole in memory, so its size must not be the archive's
// to choose.
inline constexpr uint64_t kMaxExtendedHeaderSize = uint64_t{8} << 20;

// The core's values whose meeting ends the process (no space, file too
// large), for the writers of create and extract.
inline const Error unrecoverableErrors[] = {kErrNoSpace, kErrFileTooLarge};

}  // namespace xoq::xoqarc

#endif  // XOQARC_READER_ERRORS_H_

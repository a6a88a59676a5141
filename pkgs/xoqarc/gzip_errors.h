// The failures of gzip compression and decompression. Every text begins
// with "gzip": the archiver reports such failures as those of a gzip child
// process (with "Child returned status 1").
#ifndef XOQARC_GZIP_ERRORS_H_
#define XOQARC_GZIP_ERRORS_H_

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

// A member header that is not gzip (magic, method, reserved flags, header
// checksum), also trailing bytes after the last member.
inline const Error ErrGzipHeader = NewError("gzip: invalid header");
// Deflate data that does not decode.
inline const Error ErrGzipData = NewError("gzip: invalid compressed data");
// The CRC-32 of the member's data differs from its trailer.
inline const Error ErrGzipChecksum = NewError("gzip: invalid checksum");
// The length of the member's data (modulo 2^32) differs from its trailer.
inline const Error ErrGzipLength = NewError("gzip: invalid length");
// The input ends inside a member.
inline const Error ErrGzipTruncated = NewError("gzip: unexpected end of file");

// A failure of the stream under the compressor or decompressor, as
// "gzip: REASON" (keeping err for identity tests).
Error GzipStreamError(const Error& err);

}  // namespace xoq::xoqarc

#endif  // XOQARC_GZIP_ERRORS_H_

// The member header of a gzip stream (RFC 1952): reading one from any byte
// source, whatever pieces its bytes arrive in, and the header we write.
//
// Member headers are parsed here rather than by the inflater's own gzip
// mode, which lost its place when an FHCRC header was split across input
// buffers; the inflater only ever sees raw deflate data.
#ifndef XOQARC_GZIP_HEADER_H_
#define XOQARC_GZIP_HEADER_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

// Bytes one at a time.
class GzipByteSource {
 public:
  virtual ~GzipByteSource() = default;
  // The next byte; kErrEOF at the end of the input; or a read failure.
  virtual Result<uint8_t> ReadByte() = 0;
};

// Reads one member header: magic 1f 8b, method 8, flags without reserved
// bits, modification time, extra flags, system, and the fields the flags
// announce (extra field, name, comment, header CRC, which is checked). Gives
// kErrEOF when the input ends before the header's first byte,
// ErrGzipTruncated when it ends inside the header, ErrGzipHeader when the
// bytes are no gzip header, and a read failure as GzipStreamError.
Error ReadGzipMemberHeader(GzipByteSource& in);

// The 10-byte header of a member we write: no name, time 0, system Unix,
// the extra flags of the compression level.
std::string GzipMemberHeader(int level);

}  // namespace xoq::xoqarc

#endif  // XOQARC_GZIP_HEADER_H_

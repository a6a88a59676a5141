// A stream read from front to back: standard input, an archive file's
// session, or decompressed data.
#ifndef XOQARC_READ_CLOSER_H_
#define XOQARC_READ_CLOSER_H_

#include <cstddef>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Up to len bytes (at least one while data remains); at the end of the
  // data 0 bytes and kErrEOF (pkgs/xoqcore/common/os_error.h).
  virtual Result<std::size_t> Read(char* buf, std::size_t len) = 0;
  virtual Error Close() = 0;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_READ_CLOSER_H_

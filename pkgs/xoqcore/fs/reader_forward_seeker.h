// A sequential reader that can also skip forward, and a buffered one over
// it whose skips within the buffered bytes cost no read of the source.
#ifndef XOQCORE_FS_READER_FORWARD_SEEKER_H_
#define XOQCORE_FS_READER_FORWARD_SEEKER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

// Read at the end of the data gives 0 bytes and kErrEOF. SeekForward skips
// count bytes and gives the new position.
class ReaderForwardSeeker {
 public:
  virtual ~ReaderForwardSeeker() = default;
  virtual Error Close() = 0;
  virtual Result<std::size_t> Read(char* buf, std::size_t len) = 0;
  virtual Result<int64_t> SeekForward(int64_t count) = 0;
};

// The buffered reader: Read goes through a buffer of buffer_size bytes;
// SeekForward returns the position, counted in the source, of the next byte
// Read will give. Close closes the source.
std::unique_ptr<ReaderForwardSeeker> NewBufferedReaderForwardSeeker(std::shared_ptr<ReaderForwardSeeker> source,
                                                                    std::size_t buffer_size = 65536);

}  // namespace xoq

#endif  // XOQCORE_FS_READER_FORWARD_SEEKER_H_

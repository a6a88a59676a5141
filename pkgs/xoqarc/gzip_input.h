// The inflating thread's view of the compressed stream: chunks arriving from
// the read-ahead thread, read byte by byte (headers, trailers) or in spans
// (deflate data), with bytes given back when the inflater read too far.
#ifndef XOQARC_GZIP_INPUT_H_
#define XOQARC_GZIP_INPUT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pkgs/xoqarc/gzip_header.h"
#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc::internal {

// Bytes read from the source, then what ended the reading after them, if
// anything: kErrEOF or a failure.
struct GzipInChunk {
  std::vector<char> buf;
  std::size_t len = 0;
  Error err;
};

class GzipInput final : public GzipByteSource {
 public:
  // chunks: from the read-ahead thread; spent: where used buffers go back
  // (dropped when it is full).
  GzipInput(Channel<GzipInChunk>& chunks, Channel<std::vector<char>>& spent) : chunks_(chunks), spent_(spent) {}

  Result<uint8_t> ReadByte() override;
  // The next unread bytes, at least one, taken as read; or, once all are
  // read, what ended the input (kErrEOF at its end).
  Result<std::string_view> Take();
  // Gives back the last n bytes of the last Take.
  void Return(std::size_t n);
  // Puts bytes before those not read yet.
  void Unread(std::string_view bytes);

 private:
  // Makes unread bytes available; false when there are none (end_ tells).
  bool Fill();

  Channel<GzipInChunk>& chunks_;
  Channel<std::vector<char>>& spent_;
  // Bytes given back by Unread, read first.
  std::string pushed_;
  std::size_t pushed_pos_ = 0;
  GzipInChunk current_;
  std::size_t pos_ = 0;
  bool last_from_pushed_ = false;
  // What ended the input, once met.
  Error end_;
};

}  // namespace xoq::xoqarc::internal

#endif  // XOQARC_GZIP_INPUT_H_

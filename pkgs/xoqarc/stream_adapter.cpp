/*
 * Turns plain streams and file sessions into forward seekers that track their own position. The
 * plain-stream adapter skips by consuming data, while the session one seeks and stops at the
 * recorded size.
 */
#include "pkgs/xoqarc/stream_adapter.h"

#include <algorithm>

#include "pkgs/xoqarc/reader_errors.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::xoqarc {

namespace {
// Written by every adapter's skips at once and never read: its contents do
// not matter.
char skipBuffer[kSkipBufferSize];
}  // namespace

Result<std::size_t> readerCloserToReaderForwardSeekerAdapter::Read(char* buf, std::size_t len) {
  Result<std::size_t> r = readerCloser_->Read(buf, len);
  // Bytes delivered together with an error count too, so the offset stays true to the stream.
  offset_ += static_cast<int64_t>(r.value);
  return r;
}

Result<int64_t> readerCloserToReaderForwardSeekerAdapter::SeekForward(int64_t count) {
  int64_t remaining = count;
  DiscardingReader* discarding = discarding_;
  while (remaining > 0) {
    const std::size_t want =
        discarding != nullptr ? static_cast<std::size_t>(remaining)
                              : static_cast<std::size_t>(std::min<int64_t>(remaining, kSkipBufferSize));
    // Either call may deliver less than asked, so the loop goes on with what remains.
    Result<std::size_t> r = discarding != nullptr ? discarding->Discard(want) : readerCloser_->Read(skipBuffer, want);
    offset_ += static_cast<int64_t>(r.value);
    remaining -= static_cast<int64_t>(r.value);
    if (remaining <= 0) break;  // a failure with the last bytes shows at the next read
    if (r.err) return {offset_, Is(r.err, kErrEOF) ? ErrUnexpectedEOF : r.err};
    if (r.value == 0) return {offset_, ErrUnexpectedEOF};
  }
  return offset_;
}

Result<std::size_t> SessionForwardSeeker::Read(char* buf, std::size_t len) {
  Result<std::size_t> r = session_->Read(buf, len);
  pos_ += r.value;
  // A session shows its end as 0 bytes without an error, which becomes kErrEOF here. A request for
  // 0 bytes proves nothing about the end and passes unchanged.
  if (r.value == 0 && !r.err && len > 0) return {0, kErrEOF};
  return r;
}

Result<int64_t> SessionForwardSeeker::SeekForward(int64_t count) {
  if (count <= 0) return static_cast<int64_t>(pos_);
  uint64_t target = pos_ + static_cast<uint64_t>(count);
  // With size 1000 and position 900, a skip of 512 is cut to 100 and returns 1000 without an
  // error. If reads already went past the recorded size, the target stays at the position, never
  // behind it.
  if (target > size_) target = std::max(size_, pos_);
  if (target == pos_) return static_cast<int64_t>(pos_);
  Result<int64_t> r = session_->SeekForward(static_cast<int64_t>(target - pos_));
  // The position is moved only after the seek succeeded.
  if (r.err) return {static_cast<int64_t>(pos_), r.err};
  pos_ = target;
  return static_cast<int64_t>(pos_);
}

}  // namespace xoq::xoqarc

/*
 * Serves compressed bytes from two places in turn: those pushed back, then the current chunk,
 * which Fill replaces from the channel once both are used up.
 */
#include "pkgs/xoqarc/gzip_input.h"

#include "pkgs/xoqarc/gzip_errors.h"

namespace xoq::xoqarc::internal {

bool GzipInput::Fill() {
  if (pushed_pos_ < pushed_.size() || pos_ < current_.len) return true;
  while (!end_) {
    // A chunk can carry bytes and an error together, so the error counts only after its bytes are
    // read.
    if (current_.err) {
      end_ = current_.err;
      break;
    }
    // Spans from Take point into this buffer, so they must be used up before the next Take.
    if (!current_.buf.empty()) spent_.TrySend(std::move(current_.buf));
    std::optional<GzipInChunk> next = chunks_.Receive();
    if (!next) {
      // The reader is being closed.
      end_ = NewError("gzip: reader closed");
      break;
    }
    current_ = std::move(*next);
    pos_ = 0;
    if (current_.len > 0) return true;
  }
  return false;
}

Result<uint8_t> GzipInput::ReadByte() {
  if (!Fill()) return end_;
  if (pushed_pos_ < pushed_.size()) return static_cast<uint8_t>(pushed_[pushed_pos_++]);
  return static_cast<uint8_t>(current_.buf[pos_++]);
}

Result<std::string_view> GzipInput::Take() {
  if (!Fill()) return end_;
  if (pushed_pos_ < pushed_.size()) {
    std::string_view span(pushed_.data() + pushed_pos_, pushed_.size() - pushed_pos_);
    pushed_pos_ = pushed_.size();
    last_from_pushed_ = true;
    return span;
  }
  std::string_view span(current_.buf.data() + pos_, current_.len - pos_);
  pos_ = current_.len;
  last_from_pushed_ = false;
  return span;
}

void GzipInput::Return(std::size_t n) {
  if (last_from_pushed_) {
    pushed_pos_ -= n;
  } else {
    pos_ -= n;
  }
}

void GzipInput::Unread(std::string_view bytes) {
  if (bytes.empty()) return;
  // Return must come before Unread, since the reset position loses the place it steps back from.
  pushed_ = std::string(bytes) + pushed_.substr(pushed_pos_);
  pushed_pos_ = 0;
}

}  // namespace xoq::xoqarc::internal

/*
 * Puts a buffer in front of a forward-only source. Read serves bytes between begin_ and end_ and
 * refills when none are left; SeekForward moves begin_ or passes the remainder to the source. The
 * source is therefore ahead of the caller by the buffered bytes, and reported positions subtract
 * them.
 */
#include "pkgs/xoqcore/fs/reader_forward_seeker.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace xoq {

namespace {

class bufferedReaderForwardSeeker final : public ReaderForwardSeeker {
 public:
  // Size 0 becomes 1, so every non-empty read that finds the buffer empty goes straight to the
  // source.
  bufferedReaderForwardSeeker(std::shared_ptr<ReaderForwardSeeker> source, std::size_t size)
      : source_(std::move(source)), buf_(size > 0 ? size : 1) {}

  Error Close() override { return source_->Close(); }

  Result<std::size_t> Read(char* buf, std::size_t len) override {
    if (len == 0) return std::size_t{0};
    if (Buffered() == 0) {
      // An error that came with the last buffered bytes is reported now.
      if (pending_err_) {
        Error e = std::move(pending_err_);
        pending_err_ = nullptr;
        return {0, e};
      }
      // A large read bypasses the buffer; a small one refills it.
      if (len >= buf_.size()) return source_->Read(buf, len);
      Result<std::size_t> r = source_->Read(buf_.data(), buf_.size());
      begin_ = 0;
      end_ = r.value;
      if (end_ == 0) return {0, r.err};
      // Held back until the bytes that came with it are handed out; otherwise they would be lost.
      pending_err_ = r.err;
    }
    std::size_t n = std::min(len, Buffered());
    std::memcpy(buf, buf_.data() + begin_, n);
    begin_ += n;
    return n;
  }

  Result<int64_t> SeekForward(int64_t count) override {
    const std::size_t buffered = Buffered();
    if (count > static_cast<int64_t>(buffered)) {
      Result<int64_t> r = source_->SeekForward(count - static_cast<int64_t>(buffered));
      // The buffered bytes and a held-back error belong to data before the new position, so both
      // are dropped.
      begin_ = end_ = 0;
      pending_err_ = nullptr;
      return r;
    }
    // A negative count moves nothing and just asks for the position.
    begin_ += static_cast<std::size_t>(count < 0 ? 0 : count);
    Result<int64_t> pos = source_->SeekForward(0);
    return {pos.value - static_cast<int64_t>(Buffered()), pos.err};
  }

 private:
  std::size_t Buffered() const { return end_ - begin_; }

  std::shared_ptr<ReaderForwardSeeker> source_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  Error pending_err_;
};

}  // namespace

std::unique_ptr<ReaderForwardSeeker> NewBufferedReaderForwardSeeker(std::shared_ptr<ReaderForwardSeeker> source,
                                                                    std::size_t buffer_size) {
  return std::make_unique<bufferedReaderForwardSeeker>(std::move(source), buffer_size);
}

}  // namespace xoq

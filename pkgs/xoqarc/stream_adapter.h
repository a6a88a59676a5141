// Bridges between the two stream shapes of the archive input: a plain
// stream (ReadCloser: standard input, decompressed data) and the forward
// seeker the reader consumes, plus a file session seen as a forward seeker.
#ifndef XOQARC_STREAM_ADAPTER_H_
#define XOQARC_STREAM_ADAPTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pkgs/xoqarc/read_closer.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/fs/reader_forward_seeker.h"

namespace xoq::xoqarc {

// Bytes discarded per read when skipping on a plain stream. Every adapter
// discards into one shared area that is written, never read.
inline constexpr std::size_t kSkipBufferSize = 131072;

// A plain stream that can also drop bytes without handing them over, at
// least one while data remains; at the end 0 bytes and kErrEOF.
class DiscardingReader {
 public:
  virtual ~DiscardingReader() = default;
  virtual Result<std::size_t> Discard(std::size_t len) = 0;
};

// A plain stream as a forward seeker: Read passes through and counts;
// SeekForward reads and discards (at most kSkipBufferSize bytes per read),
// or has a stream that can drop bytes (DiscardingReader) drop them.
// A skip that meets the end of the input, or a read that delivers nothing
// and no error, is ErrUnexpectedEOF; another failure is returned as met;
// either way the position reached is kept and returned. Close closes the
// stream. One user at a time.
class readerCloserToReaderForwardSeekerAdapter final : public ReaderForwardSeeker {  // NOLINT
 public:
  explicit readerCloserToReaderForwardSeekerAdapter(std::shared_ptr<ReadCloser> stream, int64_t offset = 0)
      : readerCloser_(std::move(stream)),
        discarding_(dynamic_cast<DiscardingReader*>(readerCloser_.get())),
        offset_(offset) {}

  Error Close() override { return readerCloser_->Close(); }
  Result<std::size_t> Read(char* buf, std::size_t len) override;
  Result<int64_t> SeekForward(int64_t count) override;

 private:
  std::shared_ptr<ReadCloser> readerCloser_;
  DiscardingReader* discarding_;
  int64_t offset_;
};

// A forward seeker seen as a plain stream (to put a decompressor on it).
class ForwardSeekerReadCloser final : public ReadCloser {
 public:
  explicit ForwardSeekerReadCloser(std::shared_ptr<ReaderForwardSeeker> inner) : inner_(std::move(inner)) {}
  Result<std::size_t> Read(char* buf, std::size_t len) override { return inner_->Read(buf, len); }
  Error Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<ReaderForwardSeeker> inner_;
};

// An archive file's open session read from front to back. Skips are seeks
// that never pass the file's size as it was at opening, so a skip past the
// end of the archive comes out short (the reader reports the member as cut
// off) instead of landing beyond the end unnoticed. Read and SeekForward
// share the session's position; Close closes the session.
class SessionForwardSeeker final : public ReaderForwardSeeker {
 public:
  SessionForwardSeeker(FileIOSessionPtr session, uint64_t file_size)
      : session_(std::move(session)), size_(file_size) {}

  Error Close() override { return session_->Close(); }
  Result<std::size_t> Read(char* buf, std::size_t len) override;
  Result<int64_t> SeekForward(int64_t count) override;

 private:
  FileIOSessionPtr session_;
  uint64_t size_;
  // Bytes consumed from the session so far.
  uint64_t pos_ = 0;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_STREAM_ADAPTER_H_

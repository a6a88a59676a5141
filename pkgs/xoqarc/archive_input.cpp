#include "pkgs/xoqarc/archive_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pkgs/xoqarc/buffered_reader.h"
#include "pkgs/xoqarc/gzip_reader.h"
#include "pkgs/xoqarc/is_file_gzip.h"
#include "pkgs/xoqarc/stream_adapter.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

namespace {

// A plain stream that reads nothing (an empty compressed input).
class EmptyReadCloser final : public ReadCloser {
 public:
  explicit EmptyReadCloser(std::shared_ptr<ReadCloser> inner) : inner_(std::move(inner)) {}
  Result<std::size_t> Read(char*, std::size_t) override { return {0, kErrEOF}; }
  Error Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<ReadCloser> inner_;
};

// The archive reader asks for one 512-byte block at a time: reading the
// descriptor in large pieces keeps that from being a system call per block.
class StdinReadCloser final : public ReadCloser {
 public:
  explicit StdinReadCloser(int fd) : fd_(fd) {}

  Result<std::size_t> Read(char* buf, std::size_t len) override {
    if (len == 0) return std::size_t{0};
    if (begin_ == end_) {
      if (len >= kPiece) return ReadFd(buf, len);
      if (buf_.empty()) buf_.resize(kPiece);
      Result<std::size_t> r = ReadFd(buf_.data(), buf_.size());
      if (r.err) return r;
      begin_ = 0;
      end_ = r.value;
    }
    const std::size_t n = std::min(len, end_ - begin_);
    std::memcpy(buf, buf_.data() + begin_, n);
    begin_ += n;
    return n;
  }

  Error Close() override { return nullptr; }

 private:
  static constexpr std::size_t kPiece = 256 * 1024;

  Result<std::size_t> ReadFd(char* buf, std::size_t len) {
    for (;;) {
      ssize_t n = ::read(fd_, buf, len);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return {0, kErrEOF};
      if (errno == EINTR) continue;
      return {0, NewPathError("read", "/dev/stdin", errno)};
    }
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
};

// The plain stream of an archive file for list: its session through one
// buffer, so that the header blocks cost no read each and skips within the
// buffer no system call.
Result<std::unique_ptr<ReaderForwardSeeker>> OpenPlain(const FilePtr& file, std::size_t chunk_size) {
  Result<AttributesPtr> attrs = file->Attributes();
  if (attrs.err) return attrs.err;
  Result<FileIOSessionPtr> session = file->Open(XOQFlag::kRead);
  if (session.err) return session.err;
  auto seeker = std::make_shared<SessionForwardSeeker>(std::move(session.value), attrs.value->Size());
  return NewBufferedReaderForwardSeeker(std::move(seeker), std::max<std::size_t>(chunk_size, 16));
}

}  // namespace

Result<std::unique_ptr<ReaderForwardSeeker>> GetCompressedReaderSeeker(std::shared_ptr<ReadCloser> stream) {
  Result<std::unique_ptr<GzipReader>> gz = NewGzipReader(stream);
  if (gz.err) {
    if (!Is(gz.err, kErrEOF)) return gz.err;
    return std::unique_ptr<ReaderForwardSeeker>(
        std::make_unique<readerCloserToReaderForwardSeekerAdapter>(std::make_shared<EmptyReadCloser>(stream)));
  }
  return std::unique_ptr<ReaderForwardSeeker>(
      std::make_unique<readerCloserToReaderForwardSeekerAdapter>(std::shared_ptr<ReadCloser>(std::move(gz.value))));
}

Result<std::unique_ptr<ReaderForwardSeeker>> GetReaderForwardSeekerFromFile(const FilePtr& file, bool compress,
                                                                            std::size_t chunk_size,
                                                                            std::size_t depth, bool read_ahead) {
  Result<std::unique_ptr<ReaderForwardSeeker>> stream =
      read_ahead ? GetBufferedReaderFromFile(file, chunk_size, depth) : OpenPlain(file, chunk_size);
  if (stream.err) return CheckReadPermissionError(stream.err);
  bool gzip = compress;
  if (!gzip) {
    Result<bool> probe = isFileGzip(file);
    if (probe.err) {
      stream.value->Close();
      return probe.err;
    }
    gzip = probe.value;
  }
  if (!gzip) return stream;
  auto plain = std::make_shared<ForwardSeekerReadCloser>(std::shared_ptr<ReaderForwardSeeker>(std::move(stream.value)));
  Result<std::unique_ptr<ReaderForwardSeeker>> gz = GetCompressedReaderSeeker(plain);
  if (gz.err) plain->Close();
  return gz;
}

Result<std::unique_ptr<ReaderForwardSeeker>> GetReaderForwardSeekerFromReaderCloser(std::shared_ptr<ReadCloser> stream,
                                                                                   bool compress) {
  if (compress) return GetCompressedReaderSeeker(std::move(stream));
  return std::unique_ptr<ReaderForwardSeeker>(
      std::make_unique<readerCloserToReaderForwardSeekerAdapter>(std::move(stream)));
}

std::shared_ptr<ReadCloser> NewStdinReadCloser(int fd) { return std::make_shared<StdinReadCloser>(fd); }

}  // namespace xoq::xoqarc

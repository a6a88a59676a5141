#include "pkgs/xoqarc/archive_input.h"

#include <fcntl.h>
#include <sys/stat.h>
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
// Large reads go straight to the caller. Skipped data of a pipe goes to
// /dev/null inside the kernel (splice), never copied out; and the pipe is
// made as large as the system allows, so that the writer and we take turns
// less often.
class StdinReadCloser final : public ReadCloser, public DiscardingReader {
 public:
  explicit StdinReadCloser(int fd) : fd_(fd) {
    struct stat st;
    is_pipe_ = ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
    if (is_pipe_) ::fcntl(fd_, F_SETPIPE_SZ, kPipeSize);
  }
  ~StdinReadCloser() override {
    if (null_fd_ >= 0) ::close(null_fd_);
  }

  Result<std::size_t> Read(char* buf, std::size_t len) override {
    if (len == 0) return std::size_t{0};
    if (begin_ == end_) {
      if (len >= kDirect) return ReadFd(buf, len);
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

  Result<std::size_t> Discard(std::size_t len) override {
    if (len == 0) return std::size_t{0};
    if (begin_ != end_) {
      const std::size_t n = std::min(len, end_ - begin_);
      begin_ += n;
      return n;
    }
    if (is_pipe_ && null_fd_ == -1) null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (is_pipe_ && null_fd_ >= 0) {
      for (;;) {
        ssize_t n = ::splice(fd_, nullptr, null_fd_, nullptr, std::min(len, kPipeSize), SPLICE_F_MOVE);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return {0, kErrEOF};
        if (errno == EINTR) continue;
        // A pipe that cannot be spliced is read like any stream.
        ::close(null_fd_);
        null_fd_ = -2;
        break;
      }
    }
    if (buf_.empty()) buf_.resize(kPiece);
    return ReadFd(buf_.data(), std::min(len, buf_.size()));
  }

  Error Close() override { return nullptr; }

 private:
  static constexpr std::size_t kPiece = 256 * 1024;
  static constexpr std::size_t kDirect = 16 * 1024;
  static constexpr std::size_t kPipeSize = 1 << 20;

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
  bool is_pipe_ = false;
  // /dev/null once a skip needed it; -2 when splicing failed.
  int null_fd_ = -1;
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

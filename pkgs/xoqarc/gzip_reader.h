// A gzip decompressor that reads ahead and inflates on threads of its own.
//
// One thread reads the compressed stream ahead of need; another parses
// member headers, inflates, and checks each member's CRC and length; the
// caller takes the data in order. A stream of several members (files
// compressed one by one and joined) reads as the data of all of them.
//
// A failure never hides data: every byte decoded before it is delivered,
// then the failure, on this and every later Read. Failures are the gzip
// errors of gzip_errors.h, the source's failures as "gzip: REASON", and a
// stream that ends inside a member as ErrGzipTruncated. Bytes after the
// last member that are not another member are ErrGzipHeader.
//
// Used by one caller at a time.
#ifndef XOQARC_GZIP_READER_H_
#define XOQARC_GZIP_READER_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "pkgs/xoqarc/read_closer.h"
#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

struct GzipReaderOptions {
  // Bytes asked of the source per chunk, and chunks read ahead.
  std::size_t read_size = 1 << 20;
  std::size_t read_ahead = 8;
  // Bytes per decompressed block, and blocks inflated ahead of the caller.
  std::size_t out_size = 1 << 20;
  std::size_t out_ahead = 8;
};

namespace internal {
struct GzipReaderState;
struct GzipOutBlock;
}  // namespace internal

class GzipReader final : public ReadCloser {
 public:
  // Use NewGzipReader.
  explicit GzipReader(std::shared_ptr<internal::GzipReaderState> state);
  // Without Close, stops the threads and leaves the source open.
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Result<std::size_t> Read(char* buf, std::size_t len) override;
  // Stops the threads (waiting for a read of the source in progress to
  // end), then closes the source and gives its result.
  Error Close() override;

 private:
  std::shared_ptr<internal::GzipReaderState> state_;
  std::unique_ptr<internal::GzipOutBlock> current_;
  std::size_t pos_ = 0;
  bool closed_ = false;
  Error close_err_;
};

// A reader of the gzip stream that source gives, once its first member
// header has been read. An empty source is no failure: the reader then
// gives the end of the data at once. Any other failure of the first header
// is returned (the source is left open); after success the reader owns the
// source and closes it.
Result<std::unique_ptr<GzipReader>> NewGzipReader(std::shared_ptr<ReadCloser> source, GzipReaderOptions options = {});

}  // namespace xoq::xoqarc

#endif  // XOQARC_GZIP_READER_H_

// A parallel gzip compressor: one gzip member, its data compressed in
// blocks on several threads at once.
//
// Each block is compressed on its own with the 32 KiB of data before it as
// its dictionary, so the blocks joined are one deflate stream, barely larger
// than a serial one; the blocks' CRCs are combined in order for the trailer.
// Compression runs on a worker group of the writer's own, never on pooled
// tasks: a caller that waits for a free block slot may itself be a pooled
// task, and the work it waits for must not queue behind it. Output reaches
// the sink from one service thread of the writer, in order.
//
// Used by one caller at a time (Write and Close are not concurrent).
#ifndef XOQARC_GZIP_WRITER_H_
#define XOQARC_GZIP_WRITER_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/chunk_copy.h"

namespace xoq::xoqarc {

struct GzipWriterOptions {
  // zlib's level; -1 is its default (6).
  int level = -1;
  // Bytes of input per block.
  std::size_t block_size = 128 * 1024;
  // Compressing threads; 0: one per online processor.
  int threads = 0;
};

namespace internal {
struct GzipWriterState;
struct GzipJob;
}  // namespace internal

class GzipWriter final : public Writer {
 public:
  // Starts the threads; the header is written with the first output.
  explicit GzipWriter(std::shared_ptr<Writer> sink, GzipWriterOptions options = {});
  // Without Close, stops the threads and drops what was not written yet.
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Takes all of buf (waiting while every block slot is busy). Once writing
  // to the sink has failed, gives 0 and that failure ("gzip: REASON").
  Result<std::size_t> Write(const char* buf, std::size_t len) override;
  // Compresses the rest, writes the trailer and waits until everything has
  // reached the sink; the sink is not closed. Gives the first failure; a
  // second call gives the same.
  Error Close();

 private:
  void Submit(bool last);

  std::shared_ptr<internal::GzipWriterState> state_;
  // The block being filled, if any.
  internal::GzipJob* current_ = nullptr;
  // The last 32 KiB of the input handed to the threads so far: the next
  // block's dictionary.
  std::vector<char> previous_;
  bool closed_ = false;
  Error close_err_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_GZIP_WRITER_H_

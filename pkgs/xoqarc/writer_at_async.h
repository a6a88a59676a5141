// The archive file as the batched writer sees it: a sequential sink
// (WriterAtToWriterAdapter) over a positional writer that writes each
// block handed to it in concurrent chunks (WriterAtAsync) over the file's
// session.
#ifndef XOQARC_WRITER_AT_ASYNC_H_
#define XOQARC_WRITER_AT_ASYNC_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "pkgs/xoqarc/async_error.h"
#include "pkgs/xoqarc/chunk_copier.h"
#include "pkgs/xoqarc/write_closer.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/chunk_copy.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

class WriterAtCloser : public WriterAt, public Closer {};

// A file session as a positional writer-closer.
class SessionWriterAtCloser final : public WriterAtCloser {
 public:
  explicit SessionWriterAtCloser(FileIOSessionPtr session) : session_(std::move(session)) {}
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override {
    return session_->WriteAt(buf, len, offset);
  }
  Error Close() override { return session_->Close(); }

 private:
  FileIOSessionPtr session_;
};

// WriteAt copies the bytes (the caller may reuse its own at once) and
// schedules their chunks on the chunk copier; once a chunk has failed,
// every later WriteAt gives (0, that failure). Close waits for every chunk
// scheduled, closes inner, and gives the recorded failure, else the
// close's. WriteAt is called by one task at a time; Close after the last.
class WriterAtAsync final : public WriterAtCloser {
 public:
  WriterAtAsync(std::shared_ptr<WriterAtCloser> inner, std::shared_ptr<ChunkCopier> copier)
      : inner_(std::move(inner)), chunkCopier_(std::move(copier)) {}
  ~WriterAtAsync() override { wg_.Wait(); }

  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override;
  Error Close() override;

 private:
  // A copy handed to the chunk tasks; it goes back to the free list when
  // its last chunk is written, so the copies of a long run reuse a few
  // arrays instead of faulting in fresh pages for every block.
  class blockCopy;
  std::shared_ptr<blockCopy> TakeCopy(const char* buf, std::size_t len);

  std::shared_ptr<WriterAtCloser> inner_;
  std::shared_ptr<ChunkCopier> chunkCopier_;
  WaitGroup wg_;
  AsyncErrorSlot err_;
  std::shared_ptr<struct copyFreeList> free_;
};

// Each Write takes the next range of the file (the position moves
// atomically, so concurrent writers get ranges of their own) and writes it
// with one WriteAt of inner. Close closes inner.
class WriterAtToWriterAdapter final : public WriteCloser {
 public:
  explicit WriterAtToWriterAdapter(std::shared_ptr<WriterAtCloser> inner, int64_t pos = 0)
      : inner_(std::move(inner)), pos_(pos) {}

  Result<std::size_t> Write(const char* buf, std::size_t len) override {
    const int64_t at = pos_.fetch_add(static_cast<int64_t>(len));
    return inner_->WriteAt(buf, len, at);
  }
  Error Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<WriterAtCloser> inner_;
  std::atomic<int64_t> pos_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_WRITER_AT_ASYNC_H_

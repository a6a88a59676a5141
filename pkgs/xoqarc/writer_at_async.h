// The archive file as the batched writer sees it: a sequential sink
// (WriterAtToWriterAdapter) over a positional writer that writes each
// block handed to it in concurrent chunks (WriterAtAsync) over the file's
// session.
#ifndef XOQARC_WRITER_AT_ASYNC_H_
#define XOQARC_WRITER_AT_ASYNC_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pkgs/xoqarc/async_error.h"
#include "pkgs/xoqarc/chunk_copier.h"
#include "pkgs/xoqarc/write_closer.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/chunk_copy.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

class WriterAtCloser : public WriterAt, public Closer {};

// A file session as a positional writer-closer.
//
// The archive grows from its start to its end, so the session is asked to
// reserve its space ahead, kReserveStep bytes at a time (ReserveAhead).
class SessionWriterAtCloser final : public WriterAtCloser {
 public:
  static constexpr int64_t kReserveStep = 64 << 20;

  explicit SessionWriterAtCloser(FileIOSessionPtr session) : session_(std::move(session)) {}
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override {
    reserveTo(offset + static_cast<int64_t>(len));
    return session_->WriteAt(buf, len, offset);
  }
  Error Close() override { return session_->Close(); }

 private:
  void reserveTo(int64_t end) {
    if (end <= reserved_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(reserveMu_);
    int64_t r = reserved_.load(std::memory_order_relaxed);
    if (end <= r) return;
    const int64_t upto = (end / kReserveStep + 1) * kReserveStep;
    session_->ReserveAhead(r, upto - r);
    reserved_.store(upto, std::memory_order_release);
  }

  FileIOSessionPtr session_;
  std::mutex reserveMu_;
  std::atomic<int64_t> reserved_{0};
};

// A sink that can take a block of bytes over instead of copying it: a
// writer whose blocks stay in memory until written keeps the caller's
// block (a batch buffer, say) rather than a copy of it, so the bytes are
// held once, and not copied at all.
class BlockTakingWriter {
 public:
  virtual ~BlockTakingWriter() = default;
  // As Write of the first len bytes of block (from its offset 0), but block
  // is kept, unchanged by the caller, until they have been written, then
  // released on whichever task wrote them last.
  virtual Result<std::size_t> WriteBlock(std::shared_ptr<GetterSectionAt> block, std::size_t len) = 0;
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
  // As WriteAt of the first len bytes of block, without the copy: the chunk
  // tasks hold block until the last of them has written.
  Result<std::size_t> WriteBlockAt(std::shared_ptr<GetterSectionAt> block, std::size_t len, int64_t offset);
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
// with one WriteAt of inner. WriteBlock does the same, handing the block
// over when inner is a WriterAtAsync (else writing its bytes). Close
// closes inner.
class WriterAtToWriterAdapter final : public WriteCloser, public BlockTakingWriter {
 public:
  explicit WriterAtToWriterAdapter(std::shared_ptr<WriterAtCloser> inner, int64_t pos = 0)
      : inner_(std::move(inner)), async_(dynamic_cast<WriterAtAsync*>(inner_.get())), pos_(pos) {}

  Result<std::size_t> Write(const char* buf, std::size_t len) override {
    const int64_t at = pos_.fetch_add(static_cast<int64_t>(len));
    return inner_->WriteAt(buf, len, at);
  }
  Result<std::size_t> WriteBlock(std::shared_ptr<GetterSectionAt> block, std::size_t len) override;
  Error Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<WriterAtCloser> inner_;
  WriterAtAsync* async_;  // inner_ when it is one, else null
  std::atomic<int64_t> pos_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_WRITER_AT_ASYNC_H_

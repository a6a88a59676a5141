// The read-ahead reader of an archive file (extract).
//
// A producer thread schedules the file's chunks in offset order, each read
// by a task of its own, and queues them; up to `depth` chunks are in flight
// or waiting beyond the one being consumed, so reads overlap (on NFS, many
// RPCs at once). The consumer takes the chunks in order, waiting for each
// chunk's read to finish. Each chunk's buffer is new and is let go once
// consumed.
//
// The reads run on a worker group of the reader's own, not on pooled tasks:
// the entry tasks that wait for the archive's data are pooled, and a read
// queued behind them in the pool would never run.
//
// A chunk's read failure reaches the consumer after the bytes that chunk
// did deliver, once; the end of the file ends the input for good. One
// consumer calls Read, SeekForward and Close.
#ifndef XOQARC_BUFFERED_READER_H_
#define XOQARC_BUFFERED_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/fs/reader_forward_seeker.h"

namespace xoq::xoqarc {

namespace internal {
struct bufferedReaderState;
struct readChunk;
}  // namespace internal

class bufferedReader final : public ReaderForwardSeeker {  // NOLINT: the record's name
 public:
  // Use GetBufferedReaderFromFile (or NewBufferedReader in tests).
  explicit bufferedReader(std::shared_ptr<internal::bufferedReaderState> state);
  // Closes when Close was not called.
  ~bufferedReader() override;

  // Copies from the current chunk only (never spans two chunks).
  Result<std::size_t> Read(char* buf, std::size_t len) override;
  // Consumes count bytes across chunks without copying; gives the position
  // reached, with the failure or end of input that stopped it.
  Result<int64_t> SeekForward(int64_t count) override;
  // Stops scheduling, waits for every read already scheduled, then closes
  // the session and gives its result. Idempotent.
  Error Close() override;

 private:
  // The chunk with bytes to consume; or the error a used-up chunk holds
  // (once), or the end of the input.
  Error getChunkToRead();

  std::shared_ptr<internal::bufferedReaderState> state_;
  std::shared_ptr<internal::readChunk> currentChunk_;
  uint64_t posRead_ = 0;
  bool ended_ = false;
  bool closed_ = false;
  Error closeErr_;
};

// The read-ahead reader over an open session of a file of file_size bytes,
// already running. chunk_size and depth are at least 1.
std::unique_ptr<bufferedReader> NewBufferedReader(FileIOSessionPtr session, uint64_t file_size,
                                                  std::size_t chunk_size, std::size_t depth);

// Opens file for reading and reads its size; either failure is returned
// unchanged.
Result<std::unique_ptr<ReaderForwardSeeker>> GetBufferedReaderFromFile(const FilePtr& file, std::size_t chunk_size,
                                                                       std::size_t depth);

// Threads the reads of one reader may use at once.
inline constexpr int kMaxReadAheadThreads = 128;

}  // namespace xoq::xoqarc

#endif  // XOQARC_BUFFERED_READER_H_

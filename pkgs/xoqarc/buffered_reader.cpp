/*
 * Reads a file in overlapping chunks and hands the bytes out in file order. Produce starts a read
 * per chunk and queues the chunk before its bytes have arrived; queue order, not the order in
 * which reads finish, keeps the file in sequence. Read and SeekForward both go through
 * getChunkToRead, which waits for the next chunk, and differ only in whether they copy. Close has
 * to stop the producer and drain the queue before it closes the session the reads use.
 */
#include "pkgs/xoqarc/buffered_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/common/worker_group.h"

namespace xoq::xoqarc {

namespace internal {

// The reading task fills buffer, endPos and err before done is signalled, and the consumer looks
// at them only after waiting on it, so these fields need no lock.
struct readChunk {
  // One outstanding read until it is done.
  WaitGroup done;
  std::unique_ptr<char[]> buffer;
  std::size_t endPos = 0;   // bytes the read delivered
  std::size_t currPos = 0;  // bytes consumed
  Error err;                // delivered once, after the bytes
};

// Held by shared pointer from the reader, the producer and each read task, so it lives until the
// last of them lets go. A depth of 200 still gives at most 128 read threads.
struct bufferedReaderState {
  bufferedReaderState(FileIOSessionPtr session, uint64_t size, std::size_t chunk, std::size_t depth)
      : inner(std::move(session)),
        chunksReading(depth),
        fileSize(size),
        chunkSize(chunk),
        reads(static_cast<int>(std::min<std::size_t>(depth, kMaxReadAheadThreads))) {}

  FileIOSessionPtr inner;
  // Closed by the producer after its last chunk.
  Channel<std::shared_ptr<readChunk>> chunksReading;
  const uint64_t fileSize;
  const std::size_t chunkSize;
  // Tells the producer to schedule no more; set by a chunk that got no bytes, and by Close.
  std::atomic<bool> innerEof{false};
  WorkerGroup reads;
};

}  // namespace internal

namespace {

using internal::bufferedReaderState;
using internal::readChunk;

// Reads the chunk at offset whole: a session may deliver less than asked
// (an NFS read is bounded by the server), and a gap inside the archive
// would shift every later byte.
void ReadChunkAt(bufferedReaderState& st, readChunk& c, uint64_t offset) {
  std::size_t got = 0;
  while (got < st.chunkSize) {
    // With chunks of 1024 and a session that gives 700 at a time, the first pass reads 700 and the
    // second asks for 324 at offset + 700.
    Result<std::size_t> r =
        st.inner->ReadAt(c.buffer.get() + got, st.chunkSize - got, static_cast<int64_t>(offset + got));
    got += r.value;
    if (r.err) {
      c.err = r.err;
      break;
    }
    // Zero bytes without an error counts as the end; otherwise this loop would never finish.
    if (r.value == 0) {
      c.err = kErrEOF;
      break;
    }
  }
  c.endPos = got;
  if (got == 0) st.innerEof.store(true);
}

void Produce(const std::shared_ptr<bufferedReaderState>& st) {
  uint64_t pos = 0;
  while (pos < st->fileSize && !st->innerEof.load()) {
    auto c = std::make_shared<readChunk>();
    c->buffer.reset(new char[st->chunkSize]);
    // Counted before the task starts, so a consumer cannot pass Wait ahead of the read.
    c->done.Add(1);
    st->reads.Run([st, c, pos] {
      ReadChunkAt(*st, *c, pos);
      c->done.Done();
    });
    // For 3000 bytes in chunks of 1024 the offsets are 0, 1024 and 2048; the last chunk holds 952
    // bytes.
    pos += st->chunkSize;
    // Waits while depth chunks are queued: that bounds the read-ahead.
    st->chunksReading.Send(std::move(c));
  }
  st->chunksReading.Close();
}

}  // namespace

bufferedReader::bufferedReader(std::shared_ptr<bufferedReaderState> state) : state_(std::move(state)) {}

bufferedReader::~bufferedReader() { Close(); }

Error bufferedReader::getChunkToRead() {
  for (;;) {
    if (currentChunk_ != nullptr) {
      if (currentChunk_->currPos < currentChunk_->endPos) return nullptr;
      if (currentChunk_->err) {
        Error e = std::move(currentChunk_->err);
        // Cleared so that the next call goes on to the following chunk instead of reporting the
        // same error again.
        currentChunk_->err = nullptr;
        return e;
      }
    }
    if (ended_) return kErrEOF;
    std::optional<std::shared_ptr<readChunk>> next = state_->chunksReading.Receive();
    if (!next) {
      ended_ = true;
      currentChunk_ = nullptr;
      return kErrEOF;
    }
    (*next)->done.Wait();
    currentChunk_ = std::move(*next);
  }
}

Result<std::size_t> bufferedReader::Read(char* buf, std::size_t len) {
  if (len == 0) return std::size_t{0};
  if (Error err = getChunkToRead()) return {0, err};
  readChunk& c = *currentChunk_;
  const std::size_t n = std::min(len, c.endPos - c.currPos);
  std::memcpy(buf, c.buffer.get() + c.currPos, n);
  c.currPos += n;
  posRead_ += n;
  return n;
}

// A zero or negative count moves nothing and just gives the current position.
Result<int64_t> bufferedReader::SeekForward(int64_t count) {
  uint64_t remaining = count > 0 ? static_cast<uint64_t>(count) : 0;
  while (remaining > 0) {
    if (Error err = getChunkToRead()) return {static_cast<int64_t>(posRead_), err};
    readChunk& c = *currentChunk_;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(remaining, c.endPos - c.currPos));
    c.currPos += n;
    posRead_ += n;
    remaining -= n;
  }
  return static_cast<int64_t>(posRead_);
}

Error bufferedReader::Close() {
  if (closed_) return closeErr_;
  closed_ = true;
  // Has to come before the drain, so that the producer stops adding chunks and closes the queue,
  // which ends the loop below.
  state_->innerEof.store(true);
  currentChunk_ = nullptr;
  // Every scheduled read finishes before the session closes under it; taking
  // the queued chunks also frees a producer waiting on the full queue.
  while (std::optional<std::shared_ptr<readChunk>> c = state_->chunksReading.Receive()) (*c)->done.Wait();
  ended_ = true;
  closeErr_ = state_->inner->Close();
  return closeErr_;
}

std::unique_ptr<bufferedReader> NewBufferedReader(FileIOSessionPtr session, uint64_t file_size,
                                                  std::size_t chunk_size, std::size_t depth) {
  // A chunk size of 0 would leave the producer's position at 0 for ever, hence the minimum of 1.
  auto st = std::make_shared<bufferedReaderState>(std::move(session), file_size, std::max<std::size_t>(chunk_size, 1),
                                                  std::max<std::size_t>(depth, 1));
  StartService([st] { Produce(st); });
  return std::make_unique<bufferedReader>(std::move(st));
}

Result<std::unique_ptr<ReaderForwardSeeker>> GetBufferedReaderFromFile(const FilePtr& file, std::size_t chunk_size,
                                                                       std::size_t depth) {
  Result<FileIOSessionPtr> session = file->Open(XOQFlag::kRead);
  if (session.err) return session.err;
  Result<AttributesPtr> attrs = file->Attributes();
  if (attrs.err) {
    // No reader owns the session yet, so it is closed here.
    session.value->Close();
    return attrs.err;
  }
  return std::unique_ptr<ReaderForwardSeeker>(
      NewBufferedReader(std::move(session.value), attrs.value->Size(), chunk_size, depth));
}

}  // namespace xoq::xoqarc

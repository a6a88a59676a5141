/*
 * Moves a member's data from the archive stream to a receiver in pooled chunks, or seeks past it.
 * Either way a successful process call leaves the stream on a 512-byte boundary. readyFor may
 * reserve a chunk that the next process call uses first, so the two calls must come in pairs.
 */
#include "pkgs/xoqarc/contents_processor.h"

#include <algorithm>
#include <cstring>

#include "pkgs/xoqarc/reader_errors.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::xoqarc {

uint64_t RoundUpToBlock(uint64_t n) {
  constexpr uint64_t kLargest = ~uint64_t{511};
  // Above kLargest, adding 511 could wrap round to a small number. Below it, 513 becomes 1024 and
  // 512 stays 512.
  if (n > kLargest) return kLargest;
  return (n + 511) & ~uint64_t{511};
}

Result<std::size_t> readFull(ReaderForwardSeeker& stream, char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    Result<std::size_t> r = stream.Read(buf + got, len - got);
    got += r.value;
    if (r.err || r.value == 0) {
      if (got == len) return got;  // a failure after the last byte waits for the next read
      if (r.err && !Is(r.err, kErrEOF)) return {got, r.err};
      return {got, got == 0 ? kErrEOF : ErrUnexpectedEOF};
    }
  }
  return got;
}

Result<uint64_t> skipBytes(ReaderForwardSeeker& stream, uint64_t n) {
  // A seek by 0 reports the current position, so the skip is measured as a difference instead of
  // being assumed to equal n.
  Result<int64_t> before = stream.SeekForward(0);
  if (before.err && !Is(before.err, kErrEOF)) return {0, before.err};
  // A count beyond what a seek takes cannot be in the input anyway: the
  // seek stops at its end and the skip comes out short.
  const int64_t count = n > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n);
  Result<int64_t> after = stream.SeekForward(count);
  const uint64_t skipped = after.value > before.value ? static_cast<uint64_t>(after.value - before.value) : 0;
  if (after.err && !Is(after.err, kErrEOF)) return {skipped, after.err};
  if (skipped >= n) return skipped;
  return {skipped, ErrUnexpectedEOF};
}

Result<uint64_t> readingFileContentsProcessor::process(ReaderForwardSeeker& stream, EntryDataReader& receiver) {
  const uint64_t size = receiver.GetHeader()->Size();
  uint64_t remaining = size;
  while (remaining > 0) {
    ChunkRef chunk = reserved_ ? std::move(reserved_) : chunkPool_->Get();
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(remaining, chunkSize_));
    Result<std::size_t> r = readFull(stream, chunk->Data(), want);
    if (r.err) {
      // A receiver waiting for its next chunk would wait on without the end marker.
      receiver.AddNextDataChunk(nullptr);
      // Even an end of input on a chunk boundary is unexpected here, since the header promised
      // more bytes.
      return {size - remaining, Is(r.err, kErrEOF) ? ErrUnexpectedEOF : r.err};
    }
    chunk->Length = static_cast<int64_t>(r.value);
    remaining -= r.value;
    receiver.AddNextDataChunk(std::move(chunk));
  }
  receiver.AddNextDataChunk(nullptr);
  // A size of 513 leaves 511 bytes of padding to skip.
  Result<uint64_t> pad = skipBytes(stream, RoundUpToBlock(size) - size);
  return {size + pad.value, pad.err};
}

bool readingFileContentsProcessor::readyFor(uint64_t size) {
  // Data larger than one chunk needs a further Get, which may wait.
  if (size > chunkSize_) return false;
  // Empty data needs no chunk, and a chunk already reserved serves again, so repeated calls never
  // take a second one.
  if (size == 0 || reserved_) return true;
  reserved_ = chunkPool_->TryGet();
  return reserved_ != nullptr;
}

Result<uint64_t> skippingFileContentsProcessor::process(ReaderForwardSeeker& stream, EntryDataReader& receiver) {
  const uint64_t n = RoundUpToBlock(receiver.GetHeader()->Size());
  if (n == 0) return uint64_t{0};
  return skipBytes(stream, n);
}

void entryDataReaderImpl::AddNextDataChunk(ChunkRef chunk) {
  if (chunk == nullptr) return;
  data_.append(chunk->Data(), static_cast<std::size_t>(chunk->Length));
}

}  // namespace xoq::xoqarc

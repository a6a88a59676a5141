// What the archive reader does with the data that follows a header:
// deliver it in chunks (extract, and every extended header), or skip it
// (list).
#ifndef XOQARC_CONTENTS_PROCESSOR_H_
#define XOQARC_CONTENTS_PROCESSOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqarc/chunk.h"
#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/reader_forward_seeker.h"

namespace xoq::xoqarc {

class fileContentsProcessor {  // NOLINT: the record's name
 public:
  virtual ~fileContentsProcessor() = default;
  // Consumes the data of the receiver's header (its Size, padded to a
  // multiple of 512) from stream; gives the bytes consumed and the failure.
  virtual Result<uint64_t> process(ReaderForwardSeeker& stream, EntryDataReader& receiver) = 0;
  // Whether the receiver gets the data (and so must have it at once).
  virtual bool delivers() const = 0;
  // Whether the next process call, for data of size bytes, is sure not to
  // wait for anything the operation holds: the reader may then keep the
  // entry until more are gathered instead of handing it over before its
  // data. A true answer holds until that call.
  virtual bool readyFor(uint64_t size) {
    (void)size;
    return !delivers();
  }
};

// Delivers the data in chunks of at most chunk_size bytes from the pool,
// then the null end marker, then skips the padding. A read failure (the
// input ending early is ErrUnexpectedEOF) puts the end marker, drops the
// partly filled chunk and gives the bytes read so far with the failure.
class readingFileContentsProcessor final : public fileContentsProcessor {  // NOLINT
 public:
  readingFileContentsProcessor(std::size_t chunk_size, ChunkPool* pool) : chunkSize_(chunk_size), chunkPool_(pool) {}
  Result<uint64_t> process(ReaderForwardSeeker& stream, EntryDataReader& receiver) override;
  bool delivers() const override { return true; }
  // True when the data fits in one chunk and a chunk is free now; that
  // chunk is kept for the next process call.
  bool readyFor(uint64_t size) override;

 private:
  std::size_t chunkSize_;
  ChunkPool* chunkPool_;
  // Taken by readyFor, used by the next process.
  ChunkRef reserved_;
};

// Skips the data and its padding; delivers nothing.
class skippingFileContentsProcessor final : public fileContentsProcessor {  // NOLINT
 public:
  Result<uint64_t> process(ReaderForwardSeeker& stream, EntryDataReader& receiver) override;
  bool delivers() const override { return false; }
};

// Gathers an extended header's payload: each chunk's bytes are appended and
// the chunk goes back at once; the end marker is ignored.
class entryDataReaderImpl final : public EntryDataReader {  // NOLINT
 public:
  explicit entryDataReaderImpl(HeaderPtr header) : header_(std::move(header)) {}
  void AddNextDataChunk(ChunkRef chunk) override;
  const HeaderPtr& GetHeader() const override { return header_; }
  const std::string& data() const { return data_; }

 private:
  HeaderPtr header_;
  std::string data_;
};

// Skips n bytes of stream: gives the bytes skipped; a short skip at the end
// of the input is ErrUnexpectedEOF, any other failure is returned as met.
Result<uint64_t> skipBytes(ReaderForwardSeeker& stream, uint64_t n);

// Reads exactly len bytes unless the input ends or fails first: gives the
// bytes read and the error that stopped it (kErrEOF when it ended before
// the first byte, ErrUnexpectedEOF when it ended after some). A read of 0
// bytes with no error counts as the end of the input.
Result<std::size_t> readFull(ReaderForwardSeeker& stream, char* buf, std::size_t len);

// Rounds n up to a multiple of 512 (saturating at the largest multiple).
uint64_t RoundUpToBlock(uint64_t n);

}  // namespace xoq::xoqarc

#endif  // XOQARC_CONTENTS_PROCESSOR_H_

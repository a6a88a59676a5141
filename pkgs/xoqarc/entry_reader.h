// The archive reader: turns the forward-only stream of an archive into
// entries, each handed to the operation as soon as its headers are read,
// with its data streamed after it; recognises the end of the archive; and
// resynchronises block by block after a damaged header.
//
// Data is never taken for a header: a regular member's data goes to the
// content processor; links, devices, directories and fifos ('1' to '6')
// carry none whatever their size field says; a member of any type the
// reader does not know ('D', 'S', 'V', 'M', ...) has its size, padded to
// 512, skipped, and is handed on like any other.
//
// One task (Walk's reader task) calls ReadFile; any task may take entries
// with NextEntry.
#ifndef XOQARC_ENTRY_READER_H_
#define XOQARC_ENTRY_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pkgs/xoqarc/chunk.h"
#include "pkgs/xoqarc/contents_processor.h"
#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/pax_record.h"
#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/reader_forward_seeker.h"

namespace xoq::xoqarc {

// Entries as they are handed over: in archive order, at least one (none
// only after the last).
using EntryBatch = std::vector<Entry*>;

class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // The next entry, waiting; null after the last.
  virtual Entry* NextEntry() = 0;
  // The entries handed over next, waiting; empty after the last. An entry
  // is taken by one of NextEntry and NextEntries, never by both.
  virtual EntryBatch NextEntries() = 0;
  // NextEntries when entries are ready now; empty otherwise (and after the
  // last).
  virtual EntryBatch TryNextEntries() = 0;
  // Reads one entry: its headers, the hand-over, its data.
  virtual Error ReadEntry() = 0;
  // Reads the whole archive (see the failure rules in entry_reader.cpp);
  // always ends by queueing the null entry.
  virtual Error ReadFile() = 0;
};

struct EntryReaderOptions {
  std::size_t entryDataChanSize = 10000;
  std::size_t chunkSize = 524288;
  // Entries queued ahead of the operation.
  std::size_t loadedEntries = 100;
};

// Entries without data to stream are handed over in groups of up to this
// many: a hand-over per member would cost the reader and the operation a
// wake-up each, which for archives of millions of small members is most of
// the work (a wake-up of a thread on another processor costs as much as
// reading a few hundred headers). An entry whose data the processor
// delivers is handed over at once, with those gathered before it, before
// its data is read, unless the processor is ready for that data without
// waiting (a small member whose chunk is free): then it is gathered too.
inline constexpr std::size_t kHandOverBatch = 1024;
// Groups that may wait for the operation: enough that the reader goes on
// while the walk's task is being woken (on a busy machine that takes a
// while).
inline constexpr std::size_t kMinQueuedBatches = 2;

class entryReaderImpl final : public EntryReader {  // NOLINT: the record's name
 public:
  // REQUIRES: stream, processor, chunks and entries outlive the reader.
  entryReaderImpl(ReaderForwardSeeker* stream, fileContentsProcessor* processor, ChunkPool* chunks,
                  EntryPool* entries, EntryReaderOptions options = {});

  Entry* NextEntry() override;
  EntryBatch NextEntries() override;
  EntryBatch TryNextEntries() override;
  Error ReadEntry() override;
  Error ReadFile() override;

  // Bytes of the archive consumed so far.
  uint64_t offset() const { return offset_; }

 private:
  // What follows a member's last header block.
  enum class MemberData {
    kContents,  // its data, for the content processor
    kNone,      // nothing, whatever its size field says
    kSkipped,   // data of a type the reader does not handle, skipped by size
  };
  Result<HeaderPtr> parseHeader(MemberData* data);
  Error readArchive();
  // Queues the gathered entries for the operation (waiting while full).
  void handOver();
  Error parseUstarHeader(char* block);
  // On a block that did not decode: kErrEOF for a proper end, the
  // "Unexpected zero block" error, a read failure, or null (not an end).
  Error checkEOF(char* block);

  ReaderForwardSeeker* readerForwardSeeker_;
  fileContentsProcessor* fileContentsProcessor_;
  uint64_t offset_ = 0;
  // Entries handed to the operation so far (also those whose data failed).
  uint64_t handed_ = 0;
  paxRecordMap globalPaxRecords_;
  EntryReaderOptions options_;
  // Groups of entries; their number is bounded so that about
  // options.loadedEntries entries wait at most.
  Channel<EntryBatch> loadedEntries_;
  EntryBatch gathered_;
  // What NextEntry has taken but not yet given out.
  EntryBatch taken_;
  std::size_t takenPos_ = 0;
  ChunkPool* chunkPool_;
  EntryPool* entryPool_;
  EntryPool::Taker entryTaker_;
  // Every extended header's payload is read with this processor.
  readingFileContentsProcessor extendedReader_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_ENTRY_READER_H_

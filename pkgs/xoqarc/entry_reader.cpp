#include "pkgs/xoqarc/entry_reader.h"

#include <algorithm>
#include <string_view>

#include "pkgs/xoqarc/extended_payload.h"
#include "pkgs/xoqarc/header_builder.h"
#include "pkgs/xoqarc/reader_errors.h"
#include "pkgs/xoqarc/tar_errors.h"
#include "pkgs/xoqarc/ustar_block.h"
#include "pkgs/xoqarc/ustar_header.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/display/one_time_message.h"
#include "pkgs/xoqcore/fs/file_types.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

namespace {

bool IsExtended(TypeFlag raw) {
  return raw == TypeExtendedLocal || raw == TypeExtendedGlobal || raw == TypeGnuExtendedLongName ||
         raw == TypeGnuExtendedLongLink;
}

bool AllZero(const char* block) {
  return std::all_of(block, block + kBlockSize, [](char c) { return c == 0; });
}

bool IsEnd(const Error& err) { return Is(err, kErrEOF); }

}  // namespace

entryReaderImpl::entryReaderImpl(ReaderForwardSeeker* stream, fileContentsProcessor* processor, ChunkPool* chunks,
                                 EntryPool* entries, EntryReaderOptions options)
    : readerForwardSeeker_(stream),
      fileContentsProcessor_(processor),
      options_(options),
      loadedEntries_(std::max<std::size_t>(kMinQueuedBatches, options.loadedEntries / kHandOverBatch)),
      chunkPool_(chunks),
      entryPool_(entries),
      entryTaker_(entries),
      extendedReader_(options.chunkSize, chunks) {}

Entry* entryReaderImpl::NextEntry() {
  if (takenPos_ == taken_.size()) {
    taken_ = NextEntries();
    takenPos_ = 0;
    if (taken_.empty()) return nullptr;
  }
  return taken_[takenPos_++];
}

EntryBatch entryReaderImpl::NextEntries() {
  std::optional<EntryBatch> b = loadedEntries_.Receive();
  return b ? std::move(*b) : EntryBatch{};
}

EntryBatch entryReaderImpl::TryNextEntries() {
  std::optional<EntryBatch> b = loadedEntries_.TryReceive();
  return b ? std::move(*b) : EntryBatch{};
}

void entryReaderImpl::handOver() {
  if (gathered_.empty()) return;
  EntryBatch b;
  b.swap(gathered_);
  gathered_.reserve(kHandOverBatch);
  loadedEntries_.Send(std::move(b));
}

Error entryReaderImpl::parseUstarHeader(char* block) {
  Result<std::size_t> r = readFull(*readerForwardSeeker_, block, kBlockSize);
  const bool at_start = offset_ == 0;
  offset_ += r.value;
  if (!r.err) return nullptr;
  if (at_start && (IsEnd(r.err) || Is(r.err, ErrUnexpectedEOF))) return ErrUnexpectedEOF;
  return r.err;
}

Error entryReaderImpl::checkEOF(char* block) {
  if (!AllZero(block)) return nullptr;
  // The second block is read whole before deciding: a pipe may deliver it
  // in pieces, and a partial read must not pass for a zero block.
  Result<std::size_t> r = readFull(*readerForwardSeeker_, block, kBlockSize);
  if (r.err && !IsEnd(r.err) && !Is(r.err, ErrUnexpectedEOF)) return r.err;
  return AllZero(block) ? kErrEOF : ErrUnexpectedZeroBlock;
}

Result<HeaderPtr> entryReaderImpl::parseHeader(MemberData* data) {
  paxRecordMap perEntry;
  char block[kBlockSize];
  for (;;) {
    if (Error err = parseUstarHeader(block)) return err;
    Result<std::shared_ptr<UstarHeader>> decoded = ustarHeaderParser(std::string_view(block, kBlockSize));
    if (decoded.err) {
      if (Error end = checkEOF(block)) return end;
      return decoded.err;
    }
    const UstarHeader& h = *decoded.value;
    const TypeFlag raw = h.RawType();
    if (IsExtended(raw)) {
      const uint64_t size = h.Size();
      if (size > kMaxExtendedHeaderSize) return Errorf("{}: extended header too large", h.Name());
      entryDataReaderImpl payload(decoded.value);
      Result<uint64_t> consumed = extendedReader_.process(*readerForwardSeeker_, payload);
      offset_ += consumed.value;
      if (consumed.err) return consumed.err;
      Result<paxRecordMap> records = parseExtendedPayload(raw, payload.data());
      if (records.err) return records.err;
      paxRecordMap& into = raw == TypeExtendedGlobal ? globalPaxRecords_ : perEntry;
      for (auto& [key, value] : records.value) into.insert_or_assign(key, std::move(value));
      continue;
    }
    // As a byte: old tars write NUL and '7' for regular files.
    switch (static_cast<uint8_t>(raw)) {
      case '0':
      case '\0':
      case '7':
        *data = MemberData::kContents;
        break;
      case TypeLink:
      case TypeSymLink:
      case TypeChar:
      case TypeBlock:
      case TypeDir:
      case TypeFifo:
        *data = MemberData::kNone;
        break;
      default:
        *data = MemberData::kSkipped;
        break;
    }
    // Old archives (v7) have no directory type: a regular member whose name
    // ends in "/" is a directory. Its size, if any, is still skipped.
    bool old_dir = false;
    if (*data == MemberData::kContents) {
      const std::string_view stored_name = TextOf(FieldOf(std::string_view(block, kBlockSize), ustar::kName));
      old_dir = stored_name.empty() || stored_name.back() == '/';
    }
    if (perEntry.empty() && globalPaxRecords_.empty() && !old_dir) {
      // Most members have no extended records: their block is their header,
      // decoded where it is used, many tasks at once, rather than all on
      // this one thread.
      decoded.value->KeepNumbers();
      return HeaderPtr(std::move(decoded.value));
    }
    std::shared_ptr<headerInternal> header = headerBuilder{std::move(perEntry), globalPaxRecords_}.getHeader(h);
    if (*data == MemberData::kContents && !header->name.empty() && header->name.back() == '/') {
      header->typeflag = TypeDir;
      header->mode |= mode::kDir;
      *data = MemberData::kSkipped;
    }
    return HeaderPtr(std::move(header));
  }
}

Error entryReaderImpl::ReadEntry() {
  MemberData data = MemberData::kNone;
  Result<HeaderPtr> header = parseHeader(&data);
  if (header.err) return header.err;
  entryImpl* entry = entryTaker_.newEntryReleaseCounter(header.value, offset_, 2);
  gathered_.push_back(entry);
  ++handed_;
  // Handed over before any data is read when reading it may wait: the
  // operation then works on a large member while it streams in, and gives
  // back the chunks the reader waits for. A small member whose chunk is
  // free now waits for the next group: a hand-over per member costs both
  // sides a wake-up, more than the member's whole extraction.
  if (gathered_.size() >= kHandOverBatch ||
      (data == MemberData::kContents && fileContentsProcessor_->delivers() && header.value->Size() > 0 &&
       !fileContentsProcessor_->readyFor(header.value->Size()))) {
    handOver();
  }
  Error err;
  if (data != MemberData::kNone) {
    Result<uint64_t> consumed = data == MemberData::kContents
                                    ? fileContentsProcessor_->process(*readerForwardSeeker_, *entry)
                                    : skipBytes(*readerForwardSeeker_, RoundUpToBlock(header.value->Size()));
    offset_ += consumed.value;
    if (consumed.err) {
      debuglog::Logf("{}: error in processing file contents: {}\n", header.value->Name(), consumed.err);
      err = consumed.err;
    }
  }
  entry->ReleaseByReader();
  return err;
}

Error entryReaderImpl::ReadFile() {
  Error result = readArchive();
  handOver();
  entryTaker_.Flush();
  loadedEntries_.Close();
  return result;
}

Error entryReaderImpl::readArchive() {
  const std::shared_ptr<OneTimeMessage> once = GetOneTimeMessage();
  const std::string not_tar = fmt::format("xoqarc: {}\n", ErrorText(ErrNotTarArchive));
  uint64_t attempts = 0, good = 0;
  bool previous_failed = false;
  Error remembered;
  for (;;) {
    Error err = ReadEntry();
    ++attempts;
    if (!err) {
      ++good;
      previous_failed = false;
      continue;
    }
    // A member whose header was read makes the input a tar archive, even
    // when its data is cut short.
    if (good == 0 && handed_ == 0) {
      // Only an end-of-archive marker (or one zero block): an empty archive.
      if (attempts == 1 && IsEnd(err)) return nullptr;
      if (Is(err, ErrUnexpectedEOF) || IsEnd(err)) {
        once->Print(2, not_tar);
        return ErrNotTarArchive;
      }
    }
    if (Is(err, ErrInvalidHeader)) {
      remembered = ErrNotTarArchive;
      if (attempts == 1) once->Print(2, not_tar);
      if (!previous_failed) PrintError("xoqarc: Skipping to next header\n");
      previous_failed = true;
      continue;
    }
    // A missing end-of-archive marker is accepted.
    if (IsEnd(err)) return remembered;
    return CheckReadPermissionError(err);
  }
}

}  // namespace xoq::xoqarc

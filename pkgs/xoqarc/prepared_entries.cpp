/*
 * Lays out entries as finished archive bytes in pooled blocks, with a note for an entry that has
 * something to report. Header bytes may run across a block boundary, while a small file's data is
 * read straight into one contiguous area. The pool owns the memory for its whole life; a run only
 * borrows blocks and gives them back through ReleaseBlocks, at the latest in its destructor.
 */
#include "pkgs/xoqarc/prepared_entries.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "pkgs/xoqarc/file_read_checks.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

// The block's content is not cleared and may be left from an earlier run, so whoever takes it must
// write every byte it counts as used.
char* EntryBlockPool::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!free_.empty()) {
    char* b = free_.back();
    free_.pop_back();
    return b;
  }
  all_.emplace_back(new char[kBlockSize]);
  return all_.back().get();
}

// The block must come from Take of this pool and be given back once; a second time would let two
// runs share it.
void EntryBlockPool::Give(char* block) {
  std::lock_guard<std::mutex> lock(mu_);
  free_.push_back(block);
}

PreparedEntries::PreparedEntries(std::shared_ptr<EntryBlockPool> pool, bool keep_paths)
    : pool_(std::move(pool)), keepPaths_(keep_paths) {}

PreparedEntries::~PreparedEntries() { ReleaseBlocks(); }

void PreparedEntries::ReleaseBlocks() {
  for (const Block& b : blocks_) pool_->Give(b.data);
  blocks_.clear();
}

void PreparedEntries::Append(const char* p, std::size_t n) {
  bytes_ += n;
  while (n > 0) {
    if (blocks_.empty() || blocks_.back().used == EntryBlockPool::kBlockSize) blocks_.push_back({pool_->Take(), 0});
    Block& b = blocks_.back();
    const std::size_t got = std::min(n, EntryBlockPool::kBlockSize - b.used);
    std::memcpy(b.data + b.used, p, got);
    b.used += got;
    p += got;
    n -= got;
  }
}

char* PreparedEntries::Extend(std::size_t n) {
  // Room left in the old block is skipped, not filled. With 2144 bytes free, a request for 4096
  // opens a new block; used of the old one stays as it is, so readers see no gap.
  if (blocks_.empty() || EntryBlockPool::kBlockSize - blocks_.back().used < n) blocks_.push_back({pool_->Take(), 0});
  Block& b = blocks_.back();
  char* p = b.data + b.used;
  b.used += n;
  bytes_ += n;
  return p;
}

void PreparedEntries::AppendHeader(HeaderSerializer& s) {
  s.SerializeTo(header_);
  Append(header_.data(), header_.size());
  ++count_;
}

void PreparedEntries::AddEntry(HeaderSerializer& s, const std::string& path_to_print) {
  AppendHeader(s);
  if (keepPaths_) notes_.push_back(PreparedEntryNote{path_to_print, nullptr, nullptr, nullptr, false});
}

void PreparedEntries::AddSmallFile(HeaderSerializer& s, File& file, FileIOSession& session,
                                   const std::string& path_to_print) {
  AppendHeader(s);
  const uint64_t size = s.GetFileSize();
  // What the entry takes beyond its header: the data with its padding, 1024 bytes for a file of
  // 900. This relies on header_ still holding the header just appended.
  const std::size_t area = static_cast<std::size_t>(s.GetEntrySize() - header_.size());
  char* dst = Extend(area);
  PreparedEntryNote note;
  Result<std::size_t> r = ReadFully(session, dst, static_cast<std::size_t>(size), 0);
  // Clears the padding and, after a short or failed read, the rest of the data, where the block
  // may hold old bytes.
  std::memset(dst + r.value, 0, area - r.value);
  if (r.err) {
    note.readErr = Errorf("{}: {}", path_to_print, Wrap(CheckReadPermissionError(r.err)));
  } else if (r.value < size) {
    note.readErr = ShrankError(path_to_print, size - r.value);
  }
  // Checked while the file is still open: its own attributes, without
  // resolving its name again.
  if (!note.readErr) std::tie(note.attrErr, note.changed) = ChangedSince(file, s.GetCtime(), &session);
  note.closeErr = session.Close();
  // A failed close is reported in place of the attribute check's outcome; a read failure stays in
  // the note.
  if (note.closeErr) {
    note.attrErr = nullptr;
    note.changed = false;
  }
  if (keepPaths_ || note.readErr || note.closeErr || note.attrErr || note.changed) {
    note.pathToPrint = path_to_print;
    notes_.push_back(std::move(note));
  }
}

}  // namespace xoq::xoqarc

// Entries laid out by the task that enqueues them.
//
// Most entries of a large tree are small: a header, and data that the
// enqueuing task reads whole anyway. Their archive bytes are then known
// before they are queued, and the many enqueuing tasks render them (header
// blocks, data, padding) into blocks of their own. The batched writer's one
// files task only copies a run of them into its batches, a copy per block
// instead of the rendering, the allocations and the releases of each entry;
// what each entry allocated is let go on the task that made it.
//
// What an entry still needs once it is in the archive (the finalize
// callback, a failure met while reading it, a change while it was read) is
// kept as a note, in order; an entry with nothing to report and no callback
// to call keeps none.
#ifndef XOQARC_PREPARED_ENTRIES_H_
#define XOQARC_PREPARED_ENTRIES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkgs/xoqarc/header_serializer.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

// Regular files of at most this many bytes are read by the task that
// enqueues them: the read runs in parallel with the other walker tasks,
// without a hand-over to a read task. Small enough that a full queue of
// them stays a small part of the memory budget.
inline constexpr uint64_t kInlineReadLimit = 16 * 1024;

// The fixed-size blocks prepared entries are laid out in: made on first
// use and reused, so that a long run allocates only as many as are ever in
// flight at once. Safe for concurrent use.
class EntryBlockPool {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  // A free block, or a new one: never waits (the writer's queue bounds the
  // entries, and so the blocks, in flight).
  char* Take();
  void Give(char* block);

 private:
  std::mutex mu_;
  std::vector<char*> free_;
  std::vector<std::unique_ptr<char[]>> all_;
};

// What is left to do for a prepared entry once its bytes are in the
// archive.
struct PreparedEntryNote {
  std::string pathToPrint;
  // The first read failure, complete with the path (the data area then
  // holds zeros where it was not read), and the failure of closing.
  Error readErr;
  Error closeErr;
  // What reading the attributes again after the read met: a failure, or a
  // change time other than the header's.
  Error attrErr;
  bool changed = false;
};

// A run of prepared entries, in archive order. Used by one task at a time:
// filled by the enqueuer, then copied out by the writer's files task and
// finalized by its batches task.
class PreparedEntries {
 public:
  // keep_paths: every entry keeps a note with its path (the writer has a
  // finalize callback to call with it); otherwise only an entry with
  // something to report does.
  PreparedEntries(std::shared_ptr<EntryBlockPool> pool, bool keep_paths);
  ~PreparedEntries();
  PreparedEntries(const PreparedEntries&) = delete;
  PreparedEntries& operator=(const PreparedEntries&) = delete;

  // An entry without data to read (GetFileSize is 0): its header blocks.
  // REQUIRES: s.Prepare succeeded.
  void AddEntry(HeaderSerializer& s, const std::string& path_to_print);
  // A regular file of s.GetFileSize() bytes, at most kInlineReadLimit: its
  // header blocks, then its data read through session, padded. Bytes not
  // read are zeros, and the note says why ("PATH: File shrank by N bytes;
  // padding with zeros" when the file ended early). The session is closed;
  // then, unless reading or closing failed, the change time is checked
  // against the header's (see ChangedSince).
  void AddSmallFile(HeaderSerializer& s, File& file, FileIOSession& session, const std::string& path_to_print);

  // Entries added, and the bytes they take.
  std::size_t Count() const { return count_; }
  std::size_t Bytes() const { return bytes_; }

  // For the writer. The laid-out bytes, block after block.
  struct Block {
    char* data;
    std::size_t used;
  };
  const std::vector<Block>& Blocks() const { return blocks_; }
  // Gives the blocks back to the pool, once their bytes are copied.
  void ReleaseBlocks();
  // The blocks, for the caller to give back to the pool itself.
  std::vector<Block> TakeBlocks() {
    std::vector<Block> out;
    out.swap(blocks_);
    return out;
  }
  std::vector<PreparedEntryNote>& Notes() { return notes_; }

 private:
  void Append(const char* p, std::size_t n);
  // n contiguous bytes at the end (n <= kBlockSize): a block without room
  // for them is left as far as it is filled.
  char* Extend(std::size_t n);
  void AppendHeader(HeaderSerializer& s);

  std::shared_ptr<EntryBlockPool> pool_;
  const bool keepPaths_;
  std::vector<Block> blocks_;
  std::vector<PreparedEntryNote> notes_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  // The header blocks being rendered, reused from entry to entry.
  std::string header_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_PREPARED_ENTRIES_H_

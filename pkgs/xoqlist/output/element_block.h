// A directory's block: the rendered entries of one directory, held from the
// batches that read them until the directory is written.
//
// A block must hold every entry until it is sorted, and a directory may have
// millions. So it keeps no record objects: each element record is packed
// into the block's own buffers as soon as it is made (and the record goes
// back to the pool at once): its text, its sort key only when the text does
// not already carry the key's bytes, its collation key when it has one, and
// for the long format each column's length and character count. That is a
// dozen bytes beside the text, where a pooled record costs 130 bytes plus a
// text buffer of its own. A sort then builds one small item per record
// (24 bytes, most comparisons answered by sixteen key bytes it carries) and
// nothing else.
//
// A block is used by one task at a time: the batches of one directory pack
// into blocks of their own and splice them into the directory's block under
// its lock.
#ifndef XOQLIST_OUTPUT_ELEMENT_BLOCK_H_
#define XOQLIST_OUTPUT_ELEMENT_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkgs/xoqlist/output/element.h"
#include "pkgs/xoqlist/output/sorting/sorter_service.h"

namespace xoq::xoqlist::output {

class ElementBlock {
 public:
  ElementBlock() = default;
  ElementBlock(ElementBlock&&) = default;
  ElementBlock& operator=(ElementBlock&&) = default;

  // Packs e behind the records already held; e is not kept. All records of
  // a block come from one formatter: a record with fields after one without
  // (or the other way round) is a programming error.
  void Add(const ElementInfo& e);
  // The same from a record's parts: its text (the rendered line, or the
  // long format's fields one after another), sort key, collation key
  // (empty: none), fields (null for none: field_count is then 0) and used
  // bytes.
  void AddRecord(std::string_view text, std::string_view key, std::string_view collation,
                 const LongFormatterEntries* fields, int field_count, uint64_t used);
  // Moves every record of other behind this block's records; other is left
  // empty, keeping one buffer for reuse.
  void Splice(ElementBlock& other);
  // Drops every record and every buffer.
  void Clear();

  std::size_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // The records' number of fields (7 for the long format, else 0).
  int FieldCount() const { return field_count_ < 0 ? 0 : field_count_; }
  // The sum of the records' Used (what a directory's total line adds up).
  uint64_t Used() const { return used_; }
  // Bytes held in buffers (for tests and benchmarks).
  std::size_t Capacity() const;

  // Puts the records in the order of their keys (collation keys when
  // by_collation_key, else sort keys), as GetElementsOutput sorts a list:
  // a sorter that sorts plain byte order is reproduced here, on the calling
  // task, with no working buffers shared with anyone; any other sorter gets
  // the records through sorter (which serializes its sorts). Without a sort
  // the records keep the order they were added in.
  void Sort(sorting::Service& sorter, bool by_collation_key);

  // Appends the lines of the next records, in order, to *out until it holds
  // at least limit bytes or no record is left; true while records remain.
  // A line is a record's text (short and JSON formats), or its fields each
  // right-aligned to the widest of its column in the block and joined by
  // single spaces, then separator (long format), as GetElementsOutput
  // renders a list.
  bool AppendLines(std::string_view separator, std::size_t limit, std::string* out);

 private:
  struct Packed;
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t cap = 0;
  };

  // Room for n more bytes, at the end of the last chunk or in a new one (a
  // record never spans two chunks).
  char* Room(std::size_t n);
  void Grow(std::size_t n);
  void Unpack(const char* rec, Packed* p) const;
  // Appends rec's line; returns the end of rec.
  const char* AppendLine(const char* rec, std::string_view separator, std::string* out) const;

  std::vector<Chunk> chunks_;
  std::size_t count_ = 0;
  uint64_t used_ = 0;
  int field_count_ = -1;  // -1 until the first record
  int32_t widths_[kLongFields] = {};

  // A record's place in the sorted order: sixteen bytes of its key (after
  // those all keys share) and the record.
  struct SortItem {
    uint64_t hi, lo;
    const char* rec;
  };
  class Lister;

  // Rendering state: records in order once sorted, and the position
  // reached.
  std::vector<SortItem> items_;
  bool ordered_ = false;
  std::size_t next_ = 0;        // in items_, when ordered_
  std::size_t next_chunk_ = 0;  // else: chunk and offset reached
  std::size_t next_at_ = 0;
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_ELEMENT_BLOCK_H_

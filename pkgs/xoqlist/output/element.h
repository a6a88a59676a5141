// The element record: one rendered entry on its way from the batch in which
// it was read to the moment its text is written, or packed into its
// directory's block (element_block.h), which holds it from then on.
//
// Records come from the process-wide pool (element_pool.h) and go back to
// it once their text has been written or packed. A record taken from the
// pool carries old contents: whoever fills it overwrites every field it
// uses. Strings inside a record keep their capacity across uses, so a
// warmed-up pool renders entries without allocating.
#ifndef XOQLIST_OUTPUT_ELEMENT_H_
#define XOQLIST_OUTPUT_ELEMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqlist::output {

// The sort key is the raw bytes of the entry's name (its last path
// component), at most the first 255 of them. No text is allocated for it:
// it lives in the record's own buffer, behind the rendered text.
inline constexpr std::size_t kSortKeyCapacity = 255;

// The long format's seven columns: mode, links, owner, group, size, date,
// name (with " -> target" for a link when asked).
inline constexpr int kLongFields = 7;

// The columns of a long-format line, kept compact: their texts lie one
// after another in the record's text (field i ends at end[i]), so a record
// holds one buffer instead of seven strings. width[i] is the column width
// in characters (code points), 0 writing the text unchanged; chars[i] is
// the text's own count of characters, kept so rendering never counts
// twice.
struct LongFormatterEntries {
  uint32_t end[kLongFields];
  int32_t width[kLongFields];
  int32_t chars[kLongFields];
};

struct ElementInfo {
  // One buffer per record, reused through the pool: the rendered text,
  // then the sort key, then (when the formatter makes one) the collation
  // key. Short and JSON formats: the rendered text is the line, already
  // ending in the separator, and field_count is 0. Long format: the seven
  // fields' texts one after another, described by fields, field_count 7.
  std::string text;
  uint32_t key_at = 0;   // the sort key is text[key_at, key_end)
  uint32_t key_end = 0;  // the collation key is text[key_end, end)
  LongFormatterEntries fields;
  int field_count = 0;

  // Used bytes from the entry's attributes; set by the long format only
  // (0 otherwise); the directory's total line sums it.
  uint64_t Used = 0;

  // The rendered text (short and JSON formats).
  std::string_view Rendered() const { return std::string_view(text.data(), key_at); }
  // The text of long-format field i. REQUIRES: i < field_count.
  std::string_view Field(int i) const {
    uint32_t start = i == 0 ? 0 : fields.end[i - 1];
    return std::string_view(text.data() + start, fields.end[i] - start);
  }
  std::string_view SortingKey() const { return std::string_view(text.data() + key_at, key_end - key_at); }
  // Empty unless the formatter made one.
  std::string_view CollationKey() const {
    return std::string_view(text.data() + key_end, text.size() - key_end);
  }

  // Appends the sort key from the entry's name behind the rendered text,
  // which must be complete: through NameCopyingFile when the entry offers
  // it, else from Name(). A name longer than 255 bytes is keyed by its
  // first 255 bytes. A count above 255 from CopyName is a programming
  // error ("filename is too long - {}").
  void LoadFilename(const File& entry);
  void LoadFilename(const NameCopyingFile& entry);

  // Returns the record to the pool. The caller must not touch it after.
  void Release();
};

// Copies entry's sort key into buf, as LoadFilename fills a record's, and
// returns its length.
std::size_t CopySortKey(const File& entry, char (&buf)[kSortKeyCapacity]);

// A directory's records in the order they were collected. The sorter
// reorders the pointers in place; the records themselves never move.
using ElementList = std::vector<ElementInfo*>;

// Returns every record of the list to the pool and empties the list.
void ReleaseAll(ElementList& list);

// Number of characters (code points) of s, counting each byte that is not
// part of a valid UTF-8 sequence as one character.
int CountCodePoints(std::string_view s);

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_ELEMENT_H_

// What the sorter service sorts, and the sorters it can use.
#ifndef XOQLIST_OUTPUT_SORTING_SORTER_H_
#define XOQLIST_OUTPUT_SORTING_SORTER_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "pkgs/xoqcore/common/list_adapters.h"

namespace xoq::xoqlist::sorting {

// A sortable list: its length, an exchange of two positions, and the sort
// key of a position (the list view of the common list adapters). Sorters
// read every key before the first Swap, so keys need only stay valid until
// then.
using Lister = ::xoq::ListerInterface;

// Sorts a lister in place. A sorter is used by one task at a time (the
// sorter service's task), so it may keep working buffers of its own.
// Neither sorter is stable for keys it finds equal.
class SorterT {
 public:
  virtual ~SorterT() = default;
  virtual void Sort(Lister& list) = 0;
  // True when the order is the plain byte order of the keys (BytesLess),
  // which needs no state of the sorter's: any task may then sort keys in
  // that order itself, without queueing for the sorter's task.
  virtual bool InByteOrder() const { return false; }
};

// A sorter whose order is the byte order of a key it derives from each
// list key (for a collator: the collation key followed by the raw bytes,
// so that keys the collation finds equal still fall in byte order). It
// lets the makers of the records compute the keys ahead, on their own
// threads, and have lists sorted by the derived keys' bytes.
class KeyDerivingSorter : public SorterT {
 public:
  // Appends the derived key of text to *out. Safe for concurrent use.
  virtual void AppendDerivedKey(std::string_view text, std::string* out) const = 0;
};

// The list keys' raw bytes, compared as unsigned bytes; a key that is a
// prefix of a longer one comes first.
bool BytesLess(std::string_view a, std::string_view b);

}  // namespace xoq::xoqlist::sorting

#endif  // XOQLIST_OUTPUT_SORTING_SORTER_H_

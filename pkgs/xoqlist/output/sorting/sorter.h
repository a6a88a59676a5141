// What the sorter service sorts, and the sorters it can use.
#ifndef XOQLIST_OUTPUT_SORTING_SORTER_H_
#define XOQLIST_OUTPUT_SORTING_SORTER_H_

#include <cstddef>
#include <memory>
#include <string_view>

namespace xoq::xoqlist::sorting {

// A sortable list: its length, an exchange of two positions, and the sort
// key of a position. The key's bytes stay valid and unchanged while the
// list is being sorted (Swap moves which key a position reports, never the
// bytes themselves).
class Lister {
 public:
  virtual ~Lister() = default;
  virtual std::size_t Len() const = 0;
  virtual void Swap(std::size_t i, std::size_t j) = 0;
  virtual std::string_view Bytes(std::size_t i) const = 0;
};

// Sorts a lister in place. A sorter is used by one task at a time (the
// sorter service's task), so it may keep working buffers of its own.
// Neither sorter is stable for keys it finds equal.
class SorterT {
 public:
  virtual ~SorterT() = default;
  virtual void Sort(Lister& list) = 0;
};

// The list keys' raw bytes, compared as unsigned bytes; a key that is a
// prefix of a longer one comes first.
bool BytesLess(std::string_view a, std::string_view b);

}  // namespace xoq::xoqlist::sorting

#endif  // XOQLIST_OUTPUT_SORTING_SORTER_H_

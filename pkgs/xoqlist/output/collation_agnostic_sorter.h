// The byte-order sorter: keys compared as unsigned bytes, a key that is a
// prefix of a longer one first. Used when no collation locale is set, and
// for lists whose keys are collation keys computed ahead.
#ifndef XOQLIST_OUTPUT_COLLATION_AGNOSTIC_SORTER_H_
#define XOQLIST_OUTPUT_COLLATION_AGNOSTIC_SORTER_H_

#include <cstdint>
#include <vector>

#include "pkgs/xoqlist/output/sorting/key_sort.h"
#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::output {

class CollationAgnosticSorter final : public sorting::SorterT {
 public:
  void Sort(sorting::Lister& list) override;
  bool InByteOrder() const override { return true; }

 private:
  // Reused between sorts (one task uses the sorter).
  sorting::KeySorter keys_;
  std::vector<uint32_t> scratch_;
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_COLLATION_AGNOSTIC_SORTER_H_

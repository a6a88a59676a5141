// The byte-order sorter: keys compared as unsigned bytes, a key that is a
// prefix of a longer one first. Used when no collation locale is set.
#ifndef XOQLIST_OUTPUT_COLLATION_AGNOSTIC_SORTER_H_
#define XOQLIST_OUTPUT_COLLATION_AGNOSTIC_SORTER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::output {

class CollationAgnosticSorter final : public sorting::SorterT {
 public:
  void Sort(sorting::Lister& list) override;

 private:
  std::vector<uint32_t> perm_;  // reused between sorts (one task uses it)
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_COLLATION_AGNOSTIC_SORTER_H_

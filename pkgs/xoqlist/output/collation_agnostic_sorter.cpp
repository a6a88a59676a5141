/*
 * Feeds the list's keys in index order to the key sorter and applies the resulting order to the
 * list; shorter lists return untouched.
 */
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"

#include "pkgs/xoqlist/output/sorting/permutation.h"

namespace xoq::xoqlist::output {

void CollationAgnosticSorter::Sort(sorting::Lister& list) {
  const std::size_t n = list.Len();
  if (n < 2) return;
  keys_.Clear();
  for (std::size_t i = 0; i < n; ++i) {
    keys_.StartKey();
    keys_.Append(list.Bytes(i));
  }
  sorting::ApplyOrder(list, keys_.Sort(), &scratch_);
}

}  // namespace xoq::xoqlist::output

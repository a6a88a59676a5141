#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"

#include <algorithm>
#include <string_view>

#include "pkgs/xoqlist/output/sorting/permutation.h"

namespace xoq::xoqlist::output {

void CollationAgnosticSorter::Sort(sorting::Lister& list) {
  const std::size_t n = list.Len();
  if (n < 2) return;
  std::vector<std::string_view> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = list.Bytes(i);
  perm_.resize(n);
  for (std::size_t i = 0; i < n; ++i) perm_[i] = static_cast<uint32_t>(i);
  std::sort(perm_.begin(), perm_.end(),
            [&](uint32_t a, uint32_t b) { return sorting::BytesLess(keys[a], keys[b]); });
  std::vector<uint32_t> scratch;
  sorting::ApplyOrder(list, perm_, &scratch);
}

}  // namespace xoq::xoqlist::output

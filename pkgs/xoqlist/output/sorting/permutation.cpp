#include "pkgs/xoqlist/output/sorting/permutation.h"

namespace xoq::xoqlist::sorting {

void ApplyOrder(Lister& list, const std::vector<uint32_t>& order, std::vector<uint32_t>* scratch) {
  const std::size_t n = order.size();
  // at[p]: the original position whose value sits at p now; where[o]: the
  // position the value of original position o sits at now.
  scratch->resize(2 * n);
  uint32_t* at = scratch->data();
  uint32_t* where = at + n;
  for (std::size_t i = 0; i < n; ++i) at[i] = where[i] = static_cast<uint32_t>(i);
  for (std::size_t k = 0; k < n; ++k) {
    uint32_t want = order[k];
    uint32_t cur = where[want];
    if (cur == k) continue;
    list.Swap(k, cur);
    uint32_t displaced = at[k];
    at[k] = want;
    at[cur] = displaced;
    where[want] = static_cast<uint32_t>(k);
    where[displaced] = cur;
  }
}

}  // namespace xoq::xoqlist::sorting

#include "pkgs/xoqcore/common/list_adapters.h"

#include <algorithm>
#include <numeric>

namespace xoq {

void SortByIndex(size_t n, const std::function<bool(size_t, size_t)>& less,
                 const std::function<void(size_t, size_t)>& swap) {
  // order[k] = the index whose value belongs at position k.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(a, b); });
  // Apply the permutation by following cycles; where[] tracks where each
  // original value sits now.
  std::vector<size_t> where(n), at(n);
  std::iota(where.begin(), where.end(), 0);
  std::iota(at.begin(), at.end(), 0);  // at[p] = original index of the value at p
  for (size_t k = 0; k < n; ++k) {
    const size_t want = order[k];
    const size_t from = where[want];
    if (from == k) continue;
    swap(k, from);
    const size_t displaced = at[k];
    at[from] = displaced;
    where[displaced] = from;
    at[k] = want;
    where[want] = k;
  }
}

void SortByBytes(ListerToSortInterfaceAdapter& view) {
  SortByIndex(
      view.Len(), [&](size_t i, size_t j) { return view.Less(i, j); }, [&](size_t i, size_t j) { view.Swap(i, j); });
}

}  // namespace xoq

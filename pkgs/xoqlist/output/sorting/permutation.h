// Applying a sorted order to a lister with the fewest swaps.
#ifndef XOQLIST_OUTPUT_SORTING_PERMUTATION_H_
#define XOQLIST_OUTPUT_SORTING_PERMUTATION_H_

#include <cstdint>
#include <vector>

#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::sorting {

// Reorders list so that position k holds what position order[k] held
// before. order is a permutation of 0..Len()-1. Uses at most Len()-1
// swaps; scratch is working space reused between calls.
void ApplyOrder(Lister& list, const std::vector<uint32_t>& order, std::vector<uint32_t>* scratch);

}  // namespace xoq::xoqlist::sorting

#endif  // XOQLIST_OUTPUT_SORTING_PERMUTATION_H_

/*
 * Compares two keys by their common length first and by their sizes on a tie, so "a" precedes
 * "ab".
 */
#include "pkgs/xoqlist/output/sorting/sorter.h"

#include <algorithm>
#include <cstring>

namespace xoq::xoqlist::sorting {

bool BytesLess(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0;
  return a.size() < b.size();
}

}  // namespace xoq::xoqlist::sorting

// A lister over a vector of names, for the sorting tests.
#ifndef XOQLIST_OUTPUT_SORTING_SORT_TEST_LISTER_H_
#define XOQLIST_OUTPUT_SORTING_SORT_TEST_LISTER_H_

#include <string>
#include <utility>
#include <vector>

#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::sorting {

// Lets the sorters work on a plain vector of strings that it owns. Swap exchanges two strings in
// place, and values shows the outcome. Bytes returns a view into the stored string, so a Swap of
// that position makes an earlier view stale.
class VectorLister final : public Lister {
 public:
  explicit VectorLister(std::vector<std::string> v) : v_(std::move(v)) {}
  std::size_t Len() const override { return v_.size(); }
  void Swap(std::size_t i, std::size_t j) override { std::swap(v_[i], v_[j]); }
  std::string_view Bytes(std::size_t i) const override { return v_[i]; }
  const std::vector<std::string>& values() const { return v_; }

 private:
  std::vector<std::string> v_;
};

}  // namespace xoq::xoqlist::sorting

#endif  // XOQLIST_OUTPUT_SORTING_SORT_TEST_LISTER_H_

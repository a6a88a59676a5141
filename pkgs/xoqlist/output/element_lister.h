// A sortable view of a directory's records: the key of a record is its
// sort key (the raw name bytes); Swap exchanges the records two positions
// hold, so a sort reorders the list in place.
#ifndef XOQLIST_OUTPUT_ELEMENT_LISTER_H_
#define XOQLIST_OUTPUT_ELEMENT_LISTER_H_

#include <utility>

#include "pkgs/xoqlist/output/element.h"
#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::output {

class ElementLister final : public sorting::Lister {
 public:
  explicit ElementLister(ElementList& list) : list_(list) {}
  std::size_t Len() const override { return list_.size(); }
  void Swap(std::size_t i, std::size_t j) override { std::swap(list_[i], list_[j]); }
  std::string_view Bytes(std::size_t i) const override { return list_[i]->SortingKey.View(); }

 private:
  ElementList& list_;
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_ELEMENT_LISTER_H_

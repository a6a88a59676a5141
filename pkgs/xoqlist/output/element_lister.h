// A sortable view of a directory's records: the key of a record is its
// sort key (the raw name bytes), or its collation key when the formatter
// computed those ahead; Swap exchanges the records two positions hold, so a
// sort reorders the list in place.
#ifndef XOQLIST_OUTPUT_ELEMENT_LISTER_H_
#define XOQLIST_OUTPUT_ELEMENT_LISTER_H_

#include <cstring>
#include <utility>

#include "pkgs/xoqlist/output/element.h"
#include "pkgs/xoqlist/output/sorting/sorter.h"
#include "pkgs/xoqlist/output/sorting/sorter_service.h"

namespace xoq::xoqlist::output {

// Fills e's sort key from entry and, when the formatter computes collation
// keys ahead (key_maker set), its collation key.
inline void FillSortKeys(ElementInfo* e, const File& entry, const sorting::KeyDerivingSorter* key_maker) {
  e->LoadFilename(entry);
  if (key_maker != nullptr) {
    // The key is appended to the buffer the name lies in: copy it out first.
    char name[kSortKeyCapacity];
    std::string_view key = e->SortingKey();
    std::memcpy(name, key.data(), key.size());
    key_maker->AppendDerivedKey(std::string_view(name, key.size()), &e->text);
  }
}

}  // namespace xoq::xoqlist::output

namespace xoq::xoqlist::output {

class ElementLister final : public sorting::Lister {
 public:
  ElementLister(ElementList& list, bool by_collation_key) : list_(list), by_collation_key_(by_collation_key) {}
  std::size_t Len() const override { return list_.size(); }
  void Swap(std::size_t i, std::size_t j) override { std::swap(list_[i], list_[j]); }
  std::string_view Bytes(std::size_t i) const override {
    return by_collation_key_ ? list_[i]->CollationKey() : list_[i]->SortingKey();
  }

 private:
  ElementList& list_;
  const bool by_collation_key_;
};

// Sorts list through sorter (skipping lists of fewer than two records).
inline void SortElements(ElementList& list, sorting::Service& sorter, bool by_collation_key) {
  if (list.size() < 2) return;
  ElementLister lister(list, by_collation_key);
  sorter.Sort(lister);
}

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_ELEMENT_LISTER_H_

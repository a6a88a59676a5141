// Sorting a linked list of the lister's entries through an index view.
//
// ListToListerAdapter gives a std::list constant-time access by index (a
// table of its elements taken when the adapter is made) and swaps values in
// place, so a sort through it reorders the values along the list while the
// list's nodes stay put. ListerToSortInterfaceAdapter adds the plain byte
// order of the sort keys. Used by one sorting task at a time.
#ifndef XOQCORE_COMMON_LIST_ADAPTERS_H_
#define XOQCORE_COMMON_LIST_ADAPTERS_H_

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace xoq {

// The sortable list view: length, swap, and the sort-key bytes of element i.
class ListerInterface {
 public:
  virtual ~ListerInterface() = default;
  virtual size_t Len() const = 0;
  virtual void Swap(size_t i, size_t j) = 0;
  // Valid until the next Swap.
  virtual std::string_view Bytes(size_t i) const = 0;
};

template <class T>
class ListToListerAdapter : public ListerInterface {
 public:
  using Extractor = std::function<std::string_view(const T&)>;
  // list may be null (an adapter of no elements); it must outlive the
  // adapter and keep its elements while the adapter is used.
  ListToListerAdapter(std::list<T>* list, Extractor extractor) : list_(list), extractor_(std::move(extractor)) {
    if (list_ == nullptr) return;
    list_map_.reserve(list_->size());
    for (auto it = list_->begin(); it != list_->end(); ++it) list_map_.push_back(it);
  }
  size_t Len() const override { return list_map_.size(); }
  void Swap(size_t i, size_t j) override {
    using std::swap;
    swap(*list_map_[i], *list_map_[j]);
  }
  std::string_view Bytes(size_t i) const override { return extractor_(*list_map_[i]); }

 private:
  std::list<T>* list_;
  std::vector<typename std::list<T>::iterator> list_map_;
  Extractor extractor_;
};

template <class T>
std::unique_ptr<ListToListerAdapter<T>> NewListToListerAdapter(std::list<T>* list,
                                                               typename ListToListerAdapter<T>::Extractor extractor) {
  return std::make_unique<ListToListerAdapter<T>>(list, std::move(extractor));
}

// A list view as the operations of a general sort (length, less, swap).
class ListerToSortInterfaceAdapter {
 public:
  explicit ListerToSortInterfaceAdapter(ListerInterface* lister) : lister_(lister) {}
  size_t Len() const { return lister_->Len(); }
  void Swap(size_t i, size_t j) { lister_->Swap(i, j); }
  std::string_view Bytes(size_t i) const { return lister_->Bytes(i); }
  // Plain byte order; a key that is a prefix of a longer one comes first.
  bool Less(size_t i, size_t j) const { return lister_->Bytes(i) < lister_->Bytes(j); }

 private:
  ListerInterface* lister_;
};

// Sorts a view by less(i, j) with O(n log n) comparisons and at most n
// swaps (the order is found on an index table, then applied by cycles).
// Not stable.
void SortByIndex(size_t n, const std::function<bool(size_t, size_t)>& less,
                 const std::function<void(size_t, size_t)>& swap);

// Sorts the view in plain byte order of the keys.
void SortByBytes(ListerToSortInterfaceAdapter& view);

}  // namespace xoq

#endif  // XOQCORE_COMMON_LIST_ADAPTERS_H_

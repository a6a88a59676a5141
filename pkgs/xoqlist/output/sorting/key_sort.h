// Sorting many byte keys fast: the keys are copied into one contiguous
// arena and sorted through small items that carry each key's first sixteen
// bytes, so most comparisons touch neither the arena nor the records the
// keys came from (a directory's records lie scattered in memory, and a
// sort that follows pointers into them spends its time waiting for cache
// misses).
#ifndef XOQLIST_OUTPUT_SORTING_KEY_SORT_H_
#define XOQLIST_OUTPUT_SORTING_KEY_SORT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace xoq::xoqlist::sorting {

// Working space of one sorting task, reused between sorts.
class KeySorter {
 public:
  // Forgets the keys of the last sort.
  void Clear();
  // Starts the next key; Append adds bytes to it. Keys are numbered from 0
  // in the order they were started.
  void StartKey();
  void Append(std::string_view bytes);
  // Room for n more bytes of the current key, to be filled by the caller;
  // Commit(used) then keeps the first used of them. The pointer is valid
  // until the next call.
  uint8_t* Reserve(std::size_t n);
  void Commit(std::size_t used);

  // The key numbers in byte order of the keys (unsigned bytes, a prefix
  // before the longer key it begins). Equal keys keep no particular order.
  const std::vector<uint32_t>& Sort();

 private:
  struct Item {
    uint64_t hi, lo;  // first sixteen bytes, big-endian, zero-padded
    uint32_t index;
  };
  void FinishKey();

  std::vector<uint8_t> arena_;
  std::vector<std::size_t> offsets_;  // start of each key; one more at the end
  std::vector<Item> items_;
  std::vector<uint32_t> order_;
  std::size_t reserved_at_ = 0;
  bool open_ = false;
};

}  // namespace xoq::xoqlist::sorting

#endif  // XOQLIST_OUTPUT_SORTING_KEY_SORT_H_

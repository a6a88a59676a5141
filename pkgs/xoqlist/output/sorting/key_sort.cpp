/*
 * Sorts byte strings gathered one behind the other in an arena. StartKey opens a key, Append or
 * Reserve with Commit adds its bytes, and the next StartKey or Sort closes it and records its head
 * in an item. Sort orders the items and reads the arena only where two heads are equal.
 */
#include "pkgs/xoqlist/output/sorting/key_sort.h"

#include <algorithm>
#include <cstring>

#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::sorting {

void KeySorter::Clear() {
  arena_.clear();
  offsets_.clear();
  items_.clear();
  open_ = false;
}

void KeySorter::FinishKey() {
  if (!open_) return;
  std::size_t start = offsets_.back();
  std::size_t len = arena_.size() - start;
  uint8_t head[16] = {};
  std::memcpy(head, arena_.data() + start, len < 16 ? len : 16);
  uint64_t hi, lo;
  std::memcpy(&hi, head, 8);
  std::memcpy(&lo, head + 8, 8);
  // The swap turns a little-endian load into a number that compares like the bytes: "ab" gives hi
  // = 0x6162000000000000. Padding makes "a" and "a\0" look alike here, so equal heads still need
  // the full comparison.
  items_.push_back(Item{__builtin_bswap64(hi), __builtin_bswap64(lo), static_cast<uint32_t>(items_.size())});
  open_ = false;
}

void KeySorter::StartKey() {
  FinishKey();
  offsets_.push_back(arena_.size());
  open_ = true;
}

void KeySorter::Append(std::string_view bytes) { arena_.insert(arena_.end(), bytes.begin(), bytes.end()); }

uint8_t* KeySorter::Reserve(std::size_t n) {
  reserved_at_ = arena_.size();
  arena_.resize(reserved_at_ + n);
  return arena_.data() + reserved_at_;
}

void KeySorter::Commit(std::size_t used) { arena_.resize(reserved_at_ + used); }

const std::vector<uint32_t>& KeySorter::Sort() {
  FinishKey();
  // Gives the last key an end, so that off[index + 1] exists for it too; removed again after the
  // sort.
  offsets_.push_back(arena_.size());
  const uint8_t* base = arena_.data();
  const std::size_t* off = offsets_.data();
  std::sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    std::string_view ka(reinterpret_cast<const char*>(base + off[a.index]), off[a.index + 1] - off[a.index]);
    std::string_view kb(reinterpret_cast<const char*>(base + off[b.index]), off[b.index + 1] - off[b.index]);
    return BytesLess(ka, kb);
  });
  order_.resize(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) order_[i] = items_[i].index;
  offsets_.pop_back();
  return order_;
}

}  // namespace xoq::xoqlist::sorting

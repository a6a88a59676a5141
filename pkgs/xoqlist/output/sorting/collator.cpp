#include "pkgs/xoqlist/output/sorting/collator.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pkgs/xoqlist/output/sorting/permutation.h"
#include "pkgs/xoqlist/utf8.h"

namespace xoq::xoqlist::sorting {

namespace {

// UTF-8 to UTF-16, each invalid byte as U+FFFD.
void ToUtf16(std::string_view s, std::vector<UChar>* out) {
  out->clear();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out->push_back(p[i++]);
      continue;
    }
    uint32_t cp;
    bool valid;
    i += utf8::Decode(p + i, n - i, &cp, &valid);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<UChar>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<UChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<UChar>(cp));
    }
  }
}

class IcuCollator final : public SorterT {
 public:
  explicit IcuCollator(UCollator* c) : coll_(c) {}
  ~IcuCollator() override { ucol_close(coll_); }

  void Sort(Lister& list) override {
    const std::size_t n = list.Len();
    if (n < 2) return;
    arena_.clear();
    offsets_.resize(n + 1);
    raw_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      raw_[i] = list.Bytes(i);
      offsets_[i] = arena_.size();
      AppendKey(raw_[i]);
    }
    offsets_[n] = arena_.size();
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
    const uint8_t* base = arena_.data();
    std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
      std::string_view ka(reinterpret_cast<const char*>(base + offsets_[a]), offsets_[a + 1] - offsets_[a]);
      std::string_view kb(reinterpret_cast<const char*>(base + offsets_[b]), offsets_[b + 1] - offsets_[b]);
      if (ka != kb) return BytesLess(ka, kb);
      return BytesLess(raw_[a], raw_[b]);
    });
    ApplyOrder(list, order_, &scratch_);
  }

 private:
  void AppendKey(std::string_view text) {
    ToUtf16(text, &u16_);
    std::size_t at = arena_.size();
    std::size_t room = std::max<std::size_t>(64, 4 * u16_.size() + 16);
    for (;;) {
      arena_.resize(at + room);
      int32_t need = ucol_getSortKey(coll_, u16_.data(), static_cast<int32_t>(u16_.size()),
                                     arena_.data() + at, static_cast<int32_t>(room));
      if (need <= 0) {  // cannot happen for a valid collator; keep the raw bytes
        arena_.resize(at);
        arena_.insert(arena_.end(), text.begin(), text.end());
        return;
      }
      if (static_cast<std::size_t>(need) <= room) {
        arena_.resize(at + need);
        return;
      }
      room = static_cast<std::size_t>(need);
    }
  }

  UCollator* coll_;
  // Working buffers, reused between sorts (one task uses the collator).
  std::vector<UChar> u16_;
  std::vector<uint8_t> arena_;
  std::vector<std::size_t> offsets_;
  std::vector<std::string_view> raw_;
  std::vector<uint32_t> order_, scratch_;
};

}  // namespace

Result<std::shared_ptr<SorterT>> NewCollator(const std::string& icu_locale_id) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open(icu_locale_id.c_str(), &status);
  if (U_FAILURE(status) || c == nullptr) {
    if (c != nullptr) ucol_close(c);
    return Errorf("cannot open collator for '{}': {}", icu_locale_id, u_errorName(status));
  }
  return std::shared_ptr<SorterT>(std::make_shared<IcuCollator>(c));
}

}  // namespace xoq::xoqlist::sorting

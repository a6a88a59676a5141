/*
 * Sorts lists by ICU collation by turning each text into bytes whose plain byte order is the
 * wanted order. A text is decoded to UTF-16, ICU makes a sort key from it, and the raw text is
 * appended to break ties. Sort does this for a whole list in the sorter's own buffers and then
 * swaps the list into order. AppendDerivedKey builds the same bytes at the end of a string, with a
 * clone of the collator kept per thread.
 */
#include "pkgs/xoqlist/output/sorting/collator.h"

#include <unicode/ucol.h>

#include <atomic>
#include <vector>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqlist/output/sorting/key_sort.h"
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
    // Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
    // gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<UChar>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<UChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<UChar>(cp));
    }
  }
}

// Writes the sort key of u16 (with its terminating zero byte) through
// reserve(n) / commit(used), growing the room until it fits.
template <class Reserve, class Commit>
void WriteSortKey(const UCollator* coll, const std::vector<UChar>& u16, Reserve reserve, Commit commit) {
  // A first guess, 72 bytes for ten units. When it is too small, ICU returns the full size needed
  // and the next round reserves exactly that.
  std::size_t room = 4 * u16.size() + 32;
  for (;;) {
    uint8_t* dst = reserve(room);
    int32_t need = ucol_getSortKey(coll, u16.data(), static_cast<int32_t>(u16.size()), dst,
                                   static_cast<int32_t>(room));
    if (need <= 0) {  // not for a valid collator; leave the text's bytes alone
      commit(0);
      return;
    }
    if (static_cast<std::size_t>(need) <= room) {
      commit(static_cast<std::size_t>(need));
      return;
    }
    // Drops the partial key, so that the next reserve starts at the same place and not behind
    // leftover bytes.
    commit(0);
    room = static_cast<std::size_t>(need);
  }
}

// Ids start at 1, so the owner 0 of a fresh ThreadCollator matches no collator. Unlike an address,
// an id is not taken over by a later collator.
std::atomic<uint64_t> next_collator_id{1};

class IcuCollator final : public KeyDerivingSorter {
 public:
  explicit IcuCollator(UCollator* c) : coll_(c), id_(next_collator_id.fetch_add(1)) {}
  ~IcuCollator() override { ucol_close(coll_); }

  void Sort(Lister& list) override {
    const std::size_t n = list.Len();
    if (n < 2) return;
    keys_.Clear();
    for (std::size_t i = 0; i < n; ++i) {
      std::string_view text = list.Bytes(i);
      keys_.StartKey();
      ToUtf16(text, &u16_);
      WriteSortKey(
          coll_, u16_, [&](std::size_t room) { return keys_.Reserve(room); },
          [&](std::size_t used) { keys_.Commit(used); });
      // A sort key has no zero byte before its terminator, so differing sort keys are decided
      // before the raw text is reached. Only equal ones, as for "a\xff" and "a\xfe", fall through
      // to it.
      keys_.Append(text);
    }
    // The keys are all copied by now, so the swaps may invalidate the views that Bytes gave.
    ApplyOrder(list, keys_.Sort(), &scratch_);
  }

  void AppendDerivedKey(std::string_view text, std::string* out) const override {
    ThreadCollator& tc = Local();
    ToUtf16(text, &tc.u16);
    std::size_t at = out->size();
    WriteSortKey(
        tc.coll, tc.u16,
        [&](std::size_t room) {
          // Resizing may move the string, so the pointer is taken afterwards, and anew in each
          // round.
          out->resize(at + room);
          return reinterpret_cast<uint8_t*>(out->data() + at);
        },
        [&](std::size_t used) { out->resize(at + used); });
    out->append(text);
  }

 private:
  // A clone of the collator for the calling thread, so that key makers on
  // many threads never share the collator's working buffers.
  struct ThreadCollator {
    uint64_t owner = 0;
    UCollator* coll = nullptr;
    std::vector<UChar> u16;
    ~ThreadCollator() {
      if (coll != nullptr) ucol_close(coll);
    }
  };
  // There is one clone per thread, not per collator: a thread that alternates between two
  // collators closes and clones again at each switch.
  ThreadCollator& Local() const {
    thread_local ThreadCollator tc;
    if (tc.owner != id_) {
      if (tc.coll != nullptr) ucol_close(tc.coll);
      UErrorCode status = U_ZERO_ERROR;
      tc.coll = ucol_clone(coll_, &status);
      if (U_FAILURE(status) || tc.coll == nullptr) Panic(fmt::format("cannot clone collator: {}", u_errorName(status)));
      tc.owner = id_;
    }
    return tc;
  }

  UCollator* coll_;
  const uint64_t id_;
  // The sorting task's working buffers, reused between sorts.
  std::vector<UChar> u16_;
  KeySorter keys_;
  std::vector<uint32_t> scratch_;
};

}  // namespace

Result<std::shared_ptr<SorterT>> NewCollator(const std::string& icu_locale_id) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open(icu_locale_id.c_str(), &status);
  // U_FAILURE does not count warnings, so a locale for which ICU falls back to other data still
  // opens.
  if (U_FAILURE(status) || c == nullptr) {
    if (c != nullptr) ucol_close(c);
    return Errorf("cannot open collator for '{}': {}", icu_locale_id, u_errorName(status));
  }
  return std::shared_ptr<SorterT>(std::make_shared<IcuCollator>(c));
}

}  // namespace xoq::xoqlist::sorting

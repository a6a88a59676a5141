#include "pkgs/xoqlist/output/element_block.h"

#include <algorithm>
#include <cstring>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::output {

// A packed record, in its chunk:
//   varint  text length (the rendered line, or the long format's fields)
//   varint  key length << 1 | 1 when the key's bytes follow the text,
//           0 when they lie in the text already, at the varint offset
//           that comes next
//   varint  collation key length (0: none)
//   long format only, per field: varint length << 1 | 1 when the
//           character count differs from the length and follows as a
//           varint
//   bytes   text, then the key when apart, then the collation key
struct ElementBlock::Packed {
  std::string_view text;
  std::string_view key;
  std::string_view collation;
  uint32_t len[kLongFields];
  int32_t chars[kLongFields];
  const char* end;
};

namespace {

// The first chunk of a block, and the largest a block makes (beyond it,
// more chunks): small directories stay small, and a huge one costs one
// allocation per quarter mebibyte.
constexpr std::size_t kMinChunk = 2048;
constexpr std::size_t kMaxChunk = 256 * 1024;
// The most a batch's block keeps for reuse.
constexpr std::size_t kKeptChunk = 256 * 1024;

constexpr std::size_t kMaxVarint = 5;

char* PutVarint(char* p, uint32_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

// Nearly every length is below 128: one byte, decoded inline.
inline uint32_t GetVarint(const char*& p) {
  auto b = static_cast<unsigned char>(*p++);
  if (b < 0x80) return b;
  uint32_t v = b & 0x7f;
  int shift = 7;
  for (;;) {
    b = static_cast<unsigned char>(*p++);
    v |= static_cast<uint32_t>(b & 0x7f) << shift;
    if (b < 0x80) return v;
    shift += 7;
  }
}

// The sort key (or the collation key) of the record at rec, and the end of
// the record: what a sort reads of every record, decoded with nothing else.
inline std::string_view KeyAt(const char* rec, int fields, bool collation, const char** end) {
  const char* p = rec;
  const uint32_t text_len = GetVarint(p);
  const uint32_t key_desc = GetVarint(p);
  const uint32_t key_len = key_desc >> 1;
  const bool key_apart = (key_desc & 1) != 0;
  const uint32_t key_pos = key_apart ? 0 : GetVarint(p);
  const uint32_t coll_len = GetVarint(p);
  for (int i = 0; i < fields; ++i) {
    if ((GetVarint(p) & 1) != 0) GetVarint(p);
  }
  const char* text = p;
  p += text_len;
  std::string_view key(key_apart ? p : text + key_pos, key_len);
  if (key_apart) p += key_len;
  *end = p + coll_len;
  return collation ? std::string_view(p, coll_len) : key;
}

uint32_t Size32(std::size_t n) {
  if (n > UINT32_MAX) Panic("element record too large");
  return static_cast<uint32_t>(n);
}

}  // namespace

void ElementBlock::Add(const ElementInfo& e) {
  AddRecord(e.Rendered(), e.SortingKey(), e.CollationKey(), e.field_count > 0 ? &e.fields : nullptr, e.field_count,
            e.Used);
}

void ElementBlock::AddRecord(std::string_view text, std::string_view key, std::string_view coll,
                             const LongFormatterEntries* f, int fields, uint64_t used) {
  if (f == nullptr) fields = 0;
  if (field_count_ < 0) {
    field_count_ = fields;
  } else if (field_count_ != fields) {
    Panic("element records of different formats in one block");
  }
  // The key most often starts the text (a name), else usually lies in it
  // (the name column, the end of a path).
  std::size_t key_pos = 0;
  if (!key.empty() && (key.size() > text.size() || std::memcmp(text.data(), key.data(), key.size()) != 0)) {
    key_pos = text.find(key);
  }
  const bool key_apart = key_pos == std::string_view::npos;

  std::size_t need = (4 + 2 * fields) * kMaxVarint + text.size() + coll.size() + (key_apart ? key.size() : 0);
  char* const start = Room(need);
  char* p = start;
  p = PutVarint(p, Size32(text.size()));
  p = PutVarint(p, Size32(key.size()) << 1 | (key_apart ? 1u : 0u));
  if (!key_apart) p = PutVarint(p, Size32(key_pos));
  p = PutVarint(p, Size32(coll.size()));
  for (int i = 0; i < fields; ++i) {
    uint32_t begin = i == 0 ? 0 : f->end[i - 1];
    uint32_t len = f->end[i] - begin;
    auto chars = static_cast<uint32_t>(f->chars[i]);
    p = PutVarint(p, len << 1 | (chars != len ? 1u : 0u));
    if (chars != len) p = PutVarint(p, chars);
    widths_[i] = std::max(widths_[i], f->width[i]);
  }
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  if (key_apart) {
    std::memcpy(p, key.data(), key.size());
    p += key.size();
  }
  if (!coll.empty()) std::memcpy(p, coll.data(), coll.size());
  p += coll.size();
  chunks_.back().size += static_cast<std::size_t>(p - start);
  ++count_;
  used_ += used;
}

void ElementBlock::Unpack(const char* rec, Packed* out) const {
  const char* p = rec;
  const uint32_t text_len = GetVarint(p);
  const uint32_t key_desc = GetVarint(p);
  const uint32_t key_len = key_desc >> 1;
  const bool key_apart = (key_desc & 1) != 0;
  const uint32_t key_pos = key_apart ? 0 : GetVarint(p);
  const uint32_t coll_len = GetVarint(p);
  for (int i = 0; i < field_count_; ++i) {
    uint32_t d = GetVarint(p);
    out->len[i] = d >> 1;
    out->chars[i] = static_cast<int32_t>((d & 1) != 0 ? GetVarint(p) : d >> 1);
  }
  const char* text = p;
  out->text = std::string_view(text, text_len);
  p += text_len;
  if (key_apart) {
    out->key = std::string_view(p, key_len);
    p += key_len;
  } else {
    out->key = std::string_view(text + key_pos, key_len);
  }
  out->collation = std::string_view(p, coll_len);
  out->end = p + coll_len;
}

char* ElementBlock::Room(std::size_t n) {
  if (chunks_.empty() || chunks_.back().cap - chunks_.back().size < n) Grow(n);
  Chunk& c = chunks_.back();
  return c.data.get() + c.size;
}

void ElementBlock::Grow(std::size_t n) {
  // Each chunk twice the last (so about as large as all before it).
  std::size_t cap = chunks_.empty() ? kMinChunk : std::clamp(2 * chunks_.back().cap, kMinChunk, kMaxChunk);
  // An empty last chunk that is too small is replaced, not left behind.
  if (!chunks_.empty() && chunks_.back().size == 0) chunks_.pop_back();
  cap = std::max(cap, n);
  Chunk c;
  c.data.reset(new char[cap]);  // not zeroed: only what is written is touched
  c.cap = cap;
  chunks_.push_back(std::move(c));
}

void ElementBlock::Splice(ElementBlock& other) {
  if (other.count_ > 0) {
    if (field_count_ < 0) {
      field_count_ = other.field_count_;
    } else if (field_count_ != other.field_count_) {
      Panic("element records of different formats in one block");
    }
    for (Chunk& c : other.chunks_) {
      if (c.size == 0) continue;
      char* p = Room(c.size);  // whole records only: a record stays in one chunk
      std::memcpy(p, c.data.get(), c.size);
      chunks_.back().size += c.size;
    }
    for (int i = 0; i < kLongFields; ++i) widths_[i] = std::max(widths_[i], other.widths_[i]);
    count_ += other.count_;
    used_ += other.used_;
  }
  // other keeps one buffer, large enough for what it held this time, so
  // that batch after batch packs without allocating.
  std::size_t held = 0;
  for (const Chunk& c : other.chunks_) held += c.size;
  Chunk keep;
  if (other.chunks_.size() == 1 && other.chunks_.front().cap <= kKeptChunk) {
    keep = std::move(other.chunks_.front());
  } else if (held > 0 && held <= kKeptChunk) {
    keep.cap = std::max(held + held / 4, kMinChunk);
    keep.data.reset(new char[keep.cap]);
  }
  other.Clear();
  if (keep.data) {
    keep.size = 0;
    other.chunks_.push_back(std::move(keep));
  }
}

void ElementBlock::Clear() { *this = ElementBlock(); }

std::size_t ElementBlock::Capacity() const {
  std::size_t n = items_.capacity() * sizeof(SortItem);
  for (const Chunk& c : chunks_) n += c.cap;
  return n;
}

namespace {

// Sixteen key bytes from offset at on, big-endian and zero-padded: with
// the bytes all keys share skipped, most comparisons are two integer
// comparisons on the item itself.
void SetHead(std::string_view key, std::size_t at, uint64_t* hi, uint64_t* lo) {
  unsigned char head[16] = {};
  if (at < key.size()) std::memcpy(head, key.data() + at, std::min<std::size_t>(key.size() - at, 16));
  std::memcpy(hi, head, 8);
  std::memcpy(lo, head + 8, 8);
  *hi = __builtin_bswap64(*hi);
  *lo = __builtin_bswap64(*lo);
}

}  // namespace

// The records' keys through the sorter's list view; Swap moves the
// records' places in the order.
class ElementBlock::Lister final : public sorting::Lister {
 public:
  Lister(std::vector<SortItem>& items, std::vector<std::string_view> keys) : items_(items), keys_(std::move(keys)) {}
  std::size_t Len() const override { return items_.size(); }
  void Swap(std::size_t i, std::size_t j) override {
    std::swap(items_[i], items_[j]);
    std::swap(keys_[i], keys_[j]);
  }
  std::string_view Bytes(std::size_t i) const override { return keys_[i]; }

 private:
  std::vector<SortItem>& items_;
  std::vector<std::string_view> keys_;
};

void ElementBlock::Sort(sorting::Service& sorter, bool by_collation_key) {
  if (count_ < 2) return;
  const int fields = FieldCount();
  const char* end;
  auto key_of = [&](const char* rec) { return KeyAt(rec, fields, by_collation_key, &end); };
  items_.clear();
  items_.reserve(count_);
  ordered_ = true;
  next_ = 0;
  if (!sorter.InByteOrder()) {
    std::vector<std::string_view> keys;
    keys.reserve(count_);
    for (const Chunk& c : chunks_) {
      for (const char* at = c.data.get(); at < c.data.get() + c.size; at = end) {
        keys.push_back(key_of(at));
        items_.push_back(SortItem{0, 0, at});
      }
    }
    Lister lister(items_, std::move(keys));
    sorter.Sort(lister);
    return;
  }
  // The items carry the keys' first sixteen bytes, and when all keys
  // begin with the same bytes (which decide nothing), the sixteen after
  // those.
  std::string_view first;
  std::size_t common = SIZE_MAX;
  for (const Chunk& c : chunks_) {
    for (const char* at = c.data.get(); at < c.data.get() + c.size; at = end) {
      std::string_view k = key_of(at);
      SortItem it{0, 0, at};
      SetHead(k, 0, &it.hi, &it.lo);
      items_.push_back(it);
      if (common == SIZE_MAX) {
        first = k;
        common = k.size();
      } else if (common > 0) {
        std::size_t n = std::min(common, k.size());
        std::size_t j = 0;
        while (j < n && k[j] == first[j]) ++j;
        common = j;
      }
    }
  }
  if (common > 0) {
    for (SortItem& it : items_) SetHead(key_of(it.rec), common, &it.hi, &it.lo);
  }
  std::sort(items_.begin(), items_.end(), [&](const SortItem& a, const SortItem& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    std::string_view ka = key_of(a.rec);
    return sorting::BytesLess(ka, key_of(b.rec));
  });
}

const char* ElementBlock::AppendLine(const char* rec, std::string_view separator, std::string* out) const {
  Packed p;
  Unpack(rec, &p);
  if (field_count_ <= 0) {
    out->append(p.text);
    return p.end;
  }
  // One resize and a few copies per line: this runs once per listed entry.
  const int n = field_count_;
  std::size_t len = separator.size() + static_cast<std::size_t>(n - 1) + p.text.size();
  for (int i = 0; i < n; ++i) {
    if (widths_[i] > p.chars[i]) len += static_cast<std::size_t>(widths_[i] - p.chars[i]);
  }
  std::size_t at = out->size();
  out->resize(at + len);
  char* o = out->data() + at;
  const char* t = p.text.data();
  for (int i = 0; i < n; ++i) {
    if (i > 0) *o++ = ' ';
    if (widths_[i] > p.chars[i]) {
      auto pad = static_cast<std::size_t>(widths_[i] - p.chars[i]);
      std::memset(o, ' ', pad);
      o += pad;
    }
    std::memcpy(o, t, p.len[i]);
    o += p.len[i];
    t += p.len[i];
  }
  std::memcpy(o, separator.data(), separator.size());
  return p.end;
}

bool ElementBlock::AppendLines(std::string_view separator, std::size_t limit, std::string* out) {
  if (ordered_) {
    while (next_ < items_.size() && out->size() < limit) AppendLine(items_[next_++].rec, separator, out);
    return next_ < items_.size();
  }
  while (next_chunk_ < chunks_.size() && out->size() < limit) {
    const Chunk& c = chunks_[next_chunk_];
    if (next_at_ >= c.size) {
      ++next_chunk_;
      next_at_ = 0;
      continue;
    }
    const char* end = AppendLine(c.data.get() + next_at_, separator, out);
    next_at_ = static_cast<std::size_t>(end - c.data.get());
  }
  while (next_chunk_ < chunks_.size() && next_at_ >= chunks_[next_chunk_].size) {
    ++next_chunk_;
    next_at_ = 0;
  }
  return next_chunk_ < chunks_.size();
}

}  // namespace xoq::xoqlist::output

#include "pkgs/xoqarc/tar_numbers.h"

#include <cstring>
#include <string>

#include "pkgs/xoqcore/cmdline/strict_number.h"

namespace xoq::xoqarc {
namespace {

// The failures name the text they met, so a message about a field shows it.
Error SyntaxError(std::string_view text) { return Errorf("parsing \"{}\": not an octal number", text); }
Error RangeError(std::string_view text) { return Errorf("parsing \"{}\": {}", text, Wrap(cmdline::kErrOutOfRange)); }
Error Base256RangeError() { return Errorf("parsing base-256 number: {}", Wrap(cmdline::kErrOutOfRange)); }

// The last min(8, n) bytes of the field as a big-endian number.
uint64_t Last8(std::string_view field) {
  std::size_t from = field.size() > 8 ? field.size() - 8 : 0;
  uint64_t v = 0;
  for (std::size_t i = from; i < field.size(); ++i) v = v << 8 | static_cast<uint8_t>(field[i]);
  return v;
}

// Bytes of the field before its last 8 (and after its first) all equal b.
bool HighBytesAre(std::string_view field, uint8_t b, std::size_t first) {
  for (std::size_t i = first; i + 8 < field.size(); ++i) {
    if (static_cast<uint8_t>(field[i]) != b) return false;
  }
  return true;
}

// The text of a field as its failures name it: after leading spaces, up to
// the first NUL or space.
std::string_view OctalText(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  std::size_t end = i;
  while (end < field.size() && field[end] != '\0' && field[end] != ' ') ++end;
  return field.substr(i, end - i);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kWordAtATime = true;
#else
constexpr bool kWordAtATime = false;
#endif

// The value of eight octal digits, one per byte (0..7, the first byte of
// the word the most significant digit): pairs, then quads, then all eight.
uint64_t EightDigits(uint64_t x) {
  x = ((x & 0x00FF00FF00FF00FFull) << 3) + ((x >> 8) & 0x00FF00FF00FF00FFull);
  x = ((x & 0x0000FFFF0000FFFFull) << 6) + ((x >> 16) & 0x0000FFFF0000FFFFull);
  return ((x & 0xFFFFFFFFull) << 12) + (x >> 32);
}

// Each header's numbers are read on the archive reader's one thread: the
// digits are taken eight at a time, and the failures' texts are found only
// when there is one.
Result<uint64_t> ParseOctal(std::string_view field, uint64_t max) {
  const char* p = field.data();
  const std::size_t n = field.size();
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  const std::size_t start = i;
  uint64_t v = 0;
  // Bits shifted out of the top: the value no longer fits 64 bits.
  uint64_t lost = 0;
  bool stopped = false;
  if constexpr (kWordAtATime) {
    while (n - i >= 8) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      x ^= 0x3030303030303030ull;  // a digit byte becomes 0..7
      const uint64_t other = x & 0xF8F8F8F8F8F8F8F8ull;
      if (other == 0) {
        lost |= v >> 40;
        v = v << 24 | EightDigits(x);
        i += 8;
        continue;
      }
      // The lowest set bit lies in the first byte that is no digit.
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(other)) / 8;
      if (k > 0) {
        const unsigned bits = 3 * k;
        lost |= v >> (64 - bits);
        v = v << bits | EightDigits(x & ((uint64_t{1} << (8 * k)) - 1)) >> (24 - bits);
        i += k;
      }
      stopped = true;
      break;
    }
  }
  for (; !stopped && i < n; ++i) {
    const unsigned d = static_cast<unsigned>(static_cast<uint8_t>(p[i])) - '0';
    if (d > 7) break;
    lost |= v >> 61;
    v = v << 3 | d;
  }
  if (i == start || (i < n && p[i] != '\0' && p[i] != ' ')) return SyntaxError(OctalText(field));
  if (lost != 0 || v > max) return RangeError(OctalText(field));
  return v;
}

}  // namespace

Result<uint64_t> parseUint(std::string_view field, uint64_t max) {
  if (!field.empty() && static_cast<uint8_t>(field[0]) == 0x80) {
    if (!HighBytesAre(field, 0, 1)) return Base256RangeError();
    uint64_t v = Last8(field.substr(1));
    if (v > max) return Base256RangeError();
    return v;
  }
  if (!field.empty() && static_cast<uint8_t>(field[0]) == 0xFF) return Base256RangeError();
  return ParseOctal(field, max);
}

Result<int64_t> parseInt(std::string_view field) {
  if (!field.empty() && static_cast<uint8_t>(field[0]) == 0xFF) {
    // Two's complement over the whole field: it fits 64 bits when every
    // byte before the last 8 is a sign byte and the last 8 are negative.
    if (field.size() < 8 || !HighBytesAre(field, 0xFF, 0)) return Base256RangeError();
    uint64_t v = Last8(field);
    if (!(v >> 63)) return Base256RangeError();
    return static_cast<int64_t>(v);
  }
  Result<uint64_t> r = parseUint(field, INT64_MAX);
  if (r.err) return r.err;
  return static_cast<int64_t>(r.value);
}

void copyNum(char* field, std::size_t width, uint64_t value) {
  // Eight numbers per header, on the walker's tasks: the digits go straight
  // into their places, right to left, after zeros for the padding.
  std::size_t n = 1;
  for (uint64_t v = value >> 3; v != 0; v >>= 3) ++n;
  if (n >= width) {
    // Too long for the field: its first width digits, without NUL.
    for (std::size_t i = n; i-- > 0; value >>= 3) {
      if (i < width) field[i] = static_cast<char>('0' + (value & 7));
    }
    return;
  }
  std::memset(field, '0', width - 1);
  for (std::size_t i = width - 1; i-- > 0 && value != 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
  field[width - 1] = '\0';
}

uint64_t maxOctal(std::size_t width) {
  if (width - 1 >= 22) return UINT64_MAX;
  return (uint64_t{1} << (3 * (width - 1))) - 1;
}

Result<uint64_t> parseDecimal(std::string_view text, uint64_t max) {
  Result<uint64_t> r = cmdline::ParseStrictUint(text, 64);
  if (!r.err && r.value > max) r.err = cmdline::kErrOutOfRange;
  if (r.err) return Errorf("parsing \"{}\": {}", text, Wrap(r.err));
  return r.value;
}

}  // namespace xoq::xoqarc

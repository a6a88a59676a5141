#include "pkgs/xoqarc/tar_numbers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace xoq::xoqarc {
namespace {

std::string Field(std::string bytes, std::size_t width) {
  bytes.resize(width, '\0');
  return bytes;
}

TEST(TarNumbers, UnsignedFields) {
  struct Case {
    std::string field;
    uint64_t max;
    uint64_t want;
    const char* err;  // null: no failure
  };
  const Case cases[] = {
      {Field("0000644", 8), kMaxUint32, 0644, nullptr},
      {Field("0000644 ", 8), kMaxUint32, 0644, nullptr},
      // Old tars pad with leading spaces; a space or NUL ends the digits.
      {Field("   644 ", 8), kMaxUint32, 0644, nullptr},
      {Field("  12 34", 8), kMaxUint32, 012, nullptr},
      {Field("7777777", 8), kMaxUint64, 2097151, nullptr},
      // All 12 bytes are digits: no NUL needed.
      {"777777777777", kMaxUint64, 68719476735, nullptr},
      {Field("", 8), kMaxUint64, 0, "parsing \"\": not an octal number"},
      {Field("    ", 8), kMaxUint64, 0, "parsing \"\": not an octal number"},
      {Field("0008", 8), kMaxUint64, 0, "parsing \"0008\": not an octal number"},
      {Field("-1", 8), kMaxUint64, 0, "parsing \"-1\": not an octal number"},
      // Ids of 2^32-1 or more and sizes above 2^63-1 are out of range.
      {Field("37777777776", 12), kMaxTarId, 4294967294, nullptr},
      {Field("37777777777", 12), kMaxTarId, 0, "parsing \"37777777777\": value out of range"},
      {"777777777777777777777", kMaxTarSize, INT64_MAX, nullptr},
      {"1000000000000000000000", kMaxTarSize, 0, "parsing \"1000000000000000000000\": value out of range"},
      {"7777777777777777777777777", kMaxUint64, 0, "parsing \"7777777777777777777777777\": value out of range"},
      // Base 256: the last 8 bytes after the 0x80 (2^24 here).
      {std::string("\x80\0\0\0\0\0\0\0\x01\0\0\0", 12), kMaxUint64, 1u << 24, nullptr},
      {std::string("\x80\0\0\0\xee\x6b\x28\0", 8), kMaxTarId, 4000000000u, nullptr},
      {std::string("\x80\0\0\0\xff\xff\xff\xff", 8), kMaxTarId, 0, "parsing base-256 number: value out of range"},
      // Bytes before the last 8 would be cut off: out of range, not ignored.
      {std::string("\x80\0\x01\0\0\0\0\0\0\0\0\x05", 12), kMaxUint64, 0, "parsing base-256 number: value out of range"},
      {std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12), kMaxTarSize, 0, "parsing base-256 number: value out of range"},
      // Negative base 256 is never an unsigned value.
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xfe", 8), kMaxUint64, 0,
       "parsing base-256 number: value out of range"},
  };
  for (const Case& c : cases) {
    Result<uint64_t> r = parseUint(c.field, c.max);
    if (c.err) {
      EXPECT_EQ(ErrorText(r.err), c.err) << c.field;
    } else {
      EXPECT_EQ(r.err, nullptr) << c.field << ": " << ErrorText(r.err);
      EXPECT_EQ(r.value, c.want) << c.field;
    }
  }
}

// Octal fields read the plain way, one byte at a time, as the format
// defines them.
Result<uint64_t> OctalByteByByte(std::string_view field, uint64_t max) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  std::size_t end = i;
  while (end < field.size() && field[end] != '\0' && field[end] != ' ') ++end;
  std::string_view text = field.substr(i, end - i);
  if (text.empty()) return Errorf("parsing \"{}\": not an octal number", text);
  unsigned __int128 v = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return Errorf("parsing \"{}\": not an octal number", text);
    v = v * 8 + static_cast<unsigned>(c - '0');
    if (v > max) v = static_cast<unsigned __int128>(max) + 1;
  }
  if (v > max) return Errorf("parsing \"{}\": value out of range", text);
  return static_cast<uint64_t>(v);
}

TEST(TarNumbers, OctalDigitsAcrossEveryPositionAndWidth) {
  // Runs of digits that end at each byte of an eight-byte word, with what
  // may follow them: NUL, space, a non-octal digit, other bytes.
  const std::string alphabet = std::string("01234567\0 89x\xff", 14);
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t width = 1 + rng() % 24;
    std::string field(width, '\0');
    const std::size_t spaces = rng() % 4 == 0 ? rng() % 3 : 0;
    const std::size_t digits = rng() % (width + 1);
    for (std::size_t i = 0; i < width; ++i) {
      if (i < spaces) {
        field[i] = ' ';
      } else if (i < spaces + digits) {
        field[i] = static_cast<char>('0' + rng() % 8);
      } else {
        field[i] = alphabet[rng() % alphabet.size()];
      }
    }
    if (!field.empty() && (static_cast<uint8_t>(field[0]) == 0x80 || static_cast<uint8_t>(field[0]) == 0xff)) {
      continue;  // base 256
    }
    const uint64_t max = rng() % 2 ? kMaxUint64 : kMaxTarId;
    Result<uint64_t> want = OctalByteByByte(field, max);
    Result<uint64_t> got = parseUint(field, max);
    ASSERT_EQ(ErrorText(got.err), ErrorText(want.err)) << field;
    if (!want.err) {
      ASSERT_EQ(got.value, want.value) << field;
    }
  }
}

TEST(TarNumbers, SignedTimeFields) {
  struct Case {
    std::string field;
    int64_t want;
    bool ok;
  };
  const Case cases[] = {
      {Field("14524770400", 12), 1700000000, true},
      // GNU tar's base 256 for times beyond the octal field (2300) and
      // before 1970 (two's complement over the whole field).
      {std::string("\x80\0\0\0\0\0\0\x02\x6c\xb5\xdb\x00", 12), 10413792000, true},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xed\x30\x08\x80", 12), -315619200, true},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12), -1, true},
      // Sign bytes that do not extend a negative 64-bit value.
      {std::string("\xff\xff\xff\xfe\xff\xff\xff\xff\xed\x30\x08\x80", 12), 0, false},
      {std::string("\xff\xff\xff\xff\x7f\xff\xff\xff\xff\xff\xff\xff", 12), 0, false},
      {Field("abc", 12), 0, false},
  };
  for (const Case& c : cases) {
    Result<int64_t> r = parseInt(c.field);
    EXPECT_EQ(r.err == nullptr, c.ok) << ErrorText(r.err);
    if (c.ok) {
      EXPECT_EQ(r.value, c.want);
    }
  }
}

TEST(TarNumbers, OctalFieldsOfEachWidth) {
  struct Case {
    std::size_t width;
    uint64_t value;
    std::string want;
  };
  const Case cases[] = {
      {8, 0644, Field("0000644", 8)},
      {8, 2097151, Field("7777777", 8)},
      {12, 0, Field("00000000000", 12)},
      {12, 8589934591, Field("77777777777", 12)},
      {7, 01234, Field("001234", 7)},
      // Past what the checkers allow: width digits without NUL, then cut.
      {8, 2097152 * 7, "70000000"},
      {8, 2097152 * 8, "10000000"},
  };
  for (const Case& c : cases) {
    std::string out(c.width, 'x');
    copyNum(out.data(), c.width, c.value);
    EXPECT_EQ(out, c.want) << c.value;
  }
  EXPECT_EQ(maxOctal(8), 2097151u);
  EXPECT_EQ(maxOctal(12), 8589934591u);
}

TEST(TarNumbers, DecimalRecordValues) {
  EXPECT_EQ(parseDecimal("4000000000", kMaxTarId).value, 4000000000u);
  EXPECT_EQ(parseDecimal("18446744073709551615", kMaxUint64).value, UINT64_MAX);
  EXPECT_EQ(ErrorText(parseDecimal("18446744073709551616", kMaxUint64).err),
            "parsing \"18446744073709551616\": value out of range");
  EXPECT_EQ(ErrorText(parseDecimal("4294967295", kMaxTarId).err), "parsing \"4294967295\": value out of range");
  for (const char* bad : {"", "+1", "-1", " 1", "1 ", "0x10"}) {
    EXPECT_NE(parseDecimal(bad, kMaxUint64).err, nullptr) << bad;
  }
}

}  // namespace
}  // namespace xoq::xoqarc

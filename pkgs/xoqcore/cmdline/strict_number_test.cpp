/*
 * Checks ParseStrictUint through one table of texts, widths and expected results, plus two death
 * checks for widths it refuses. A single loop compares both the error and the value of each row,
 * so a new case needs only a row. Several rows pair the largest number of a width with its
 * successor.
 */
#include "pkgs/xoqcore/cmdline/strict_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace xoq::cmdline {
namespace {

TEST(StrictNumberTest, DigitsOnlyWithinTheWidth) {
  struct Case {
    // A std::string keeps its length, so the row with a digit and a NUL byte reaches the parser as
    // two bytes.
    std::string text;
    int bits;
    uint64_t value;  // when err is null
    Error err;
  };
  // Forty zeros outrun the 20 digits of the largest 64-bit number, so judging size by length would
  // fail these rows.
  const std::string zeros(40, '0');
  const Case cases[] = {
      {"0", 32, 0, nullptr},
      {"7", 64, 7, nullptr},
      {"010", 32, 10, nullptr},  // a leading zero is no octal prefix
      {"4294967295", 32, 4294967295u, nullptr},
      {"4294967296", 32, 0, kErrOutOfRange},
      {"4294967296", 64, 4294967296u, nullptr},
      {"18446744073709551615", 64, UINT64_MAX, nullptr},
      {"18446744073709551616", 64, 0, kErrOutOfRange},
      {"18446744073709551620", 64, 0, kErrOutOfRange},  // overflows in the last digit only
      {"184467440737095516150", 64, 0, kErrOutOfRange},
      {std::string(200, '9'), 32, 0, kErrOutOfRange},
      {std::string(200, '9'), 64, 0, kErrOutOfRange},
      // Leading zeros count for nothing, however many.
      {zeros + "4294967295", 32, 4294967295u, nullptr},
      {zeros + "18446744073709551615", 64, UINT64_MAX, nullptr},
      {zeros, 64, 0, nullptr},
      {"1", 1, 1, nullptr},
      {"2", 1, 0, kErrOutOfRange},
      {"10", 1, 0, kErrOutOfRange},
      {"255", 8, 255, nullptr},
      {"256", 8, 0, kErrOutOfRange},
      // Not numbers at all.
      {"", 32, 0, kErrNotDecimal},
      {"0x10", 64, 0, kErrNotDecimal},
      {"0b1", 64, 0, kErrNotDecimal},
      {"0o7", 64, 0, kErrNotDecimal},
      {"+1", 32, 0, kErrNotDecimal},
      {"-1", 32, 0, kErrNotDecimal},
      {"-0", 64, 0, kErrNotDecimal},
      {" 1", 32, 0, kErrNotDecimal},
      {"1 ", 32, 0, kErrNotDecimal},
      {"1\n", 32, 0, kErrNotDecimal},
      {"1.0", 64, 0, kErrNotDecimal},
      {"1e3", 64, 0, kErrNotDecimal},
      {"1_000", 64, 0, kErrNotDecimal},
      {std::string("1\0", 2), 64, 0, kErrNotDecimal},
      {"\xd9\xa1", 64, 0, kErrNotDecimal},  // ARABIC-INDIC DIGIT ONE
      {std::string(200, '9') + "x", 64, 0, kErrNotDecimal},  // syntax is judged before size
  };
  for (const Case& c : cases) {
    Result<uint64_t> r = ParseStrictUint(c.text, c.bits);
    EXPECT_EQ(r.err, c.err) << "'" << c.text << "' in " << c.bits << " bits: " << ErrorText(r.err);
    // Failing rows expect 0, so a partly built number must not leak out: "256" in 8 bits stops
    // with 25 already gathered.
    EXPECT_EQ(r.value, c.value) << "'" << c.text << "' in " << c.bits << " bits";
  }
}

TEST(StrictNumberTest, WidthOutsideOneToSixtyFourIsAProgrammingError) {
  // The call runs in a child process, whose standard error must contain the given text.
  EXPECT_DEATH(ParseStrictUint("1", 0), "bit width 0");
  EXPECT_DEATH(ParseStrictUint("1", 65), "bit width 65");
}

}  // namespace
}  // namespace xoq::cmdline

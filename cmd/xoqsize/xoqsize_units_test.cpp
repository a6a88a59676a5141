/*
 * Checks the parsing of block-size texts and the printing of byte counts with tables of inputs and
 * expected results. The first test covers the parser alone, its refusals included. The second
 * feeds what the parser gives straight into FileSize, so it also holds the two to one meaning of
 * size, form and suffix. The last covers human-readable rounding. A failed row prints its input,
 * and the loops go on to the next row unless a parse that must succeed fails.
 */
#include "cmd/xoqsize/xoqsize_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace xoq::xoqsize {
namespace {

constexpr uint64_t kKi = 1024;
// Larger binary units are written as products of these two, such as kMi * kMi * kKi for 2^50.
constexpr uint64_t kMi = kKi * kKi;

TEST(XoqsizeUnits, BlockSizeGrammar) {
  struct Case {
    std::string text;
    std::string err;  // "" for success
    // Rows that expect an error leave out the fields from here on, as they are not compared after
    // a failure.
    uint64_t size = 0;
    HumanOpt human_opt = kHumanPlain;
    std::string suffix = "";
  };
  // The limit on number times unit is tested from both sides. For E the quotient (2^63 - 1) / 2^60
  // is 7, so 6E passes and 7E is too large although 7 * 2^60 would still fit; for EB it is 9, so
  // 8EB passes and 9EB does not. A number without a unit may go up to UINT64_MAX, and one more is
  // invalid, not too large.
  const Case cases[] = {
      {"512", "", 512, kHumanPlain, "?"},  // digits only: the suffix stays
      {"18446744073709551615", "", UINT64_MAX, kHumanPlain, "?"},
      {"K", "", kKi, kHumanLetter, "K"},
      {"k", "", kKi, kHumanLetter, "k"},
      {"KB", "", 1000, kHumanLetterB, "K"},
      {"KiB", "", kKi, kHumanLetterIB, "K"},
      {"MiB", "", kMi, kHumanLetterIB, "M"},
      {"tB", "", 1000000000000, kHumanLetterB, "t"},
      {"1K", "", kKi, kHumanPlain, "K"},
      {"3MB", "", 3000000, kHumanPlain, "M"},
      {"2GiB", "", 2 * kKi * kMi, kHumanPlain, "G"},
      {"1P", "", kMi * kMi * kKi, kHumanPlain, "P"},
      {"6E", "", 6ULL << 60, kHumanPlain, "E"},
      {"8EB", "", 8000000000000000000ULL, kHumanPlain, "E"},
      {"010", "", 10, kHumanPlain, "?"},  // decimal, not octal
      {"0", "invalid --block-size argument '0'"},
      {"0K", "invalid --block-size argument '0K'"},
      {"1.5K", "invalid --block-size argument '1.5K'"},
      {"K1", "invalid --block-size argument 'K1'"},
      {"0x10", "invalid --block-size argument '0x10'"},
      {"+5", "invalid --block-size argument '+5'"},
      {"18446744073709551616", "invalid --block-size argument '18446744073709551616'"},
      {"Kx", "invalid --block-size argument 'Kx'"},
      {"Kxx", "invalid --block-size argument 'Kxx'"},
      {"1Kx", "invalid --block-size argument '1Kx'"},
      {"1 K", "invalid --block-size argument '1 K'"},
      {"gib", "invalid --block-size argument 'gib'"},
      {"p", "invalid --block-size argument 'p'"},
      {"e", "invalid --block-size argument 'e'"},
      {"B", "invalid --block-size argument 'B'"},
      {"Y", "--block-size argument 'Y' too large"},
      {"ZB", "--block-size argument 'ZB' too large"},
      {"7E", "--block-size argument '7E' too large"},
      {"9EB", "--block-size argument '9EB' too large"},
      {"8388608T", "--block-size argument '8388608T' too large"},
  };
  for (const Case& c : cases) {
    // Starts from values that show what the parser wrote: no successful row expects size 1 or
    // kHumanSi, and a "?" that survives proves the suffix was left alone.
    BlockSize b{1, "?", kHumanSi};
    Error err = GetBlockSize(c.text, &b);
    EXPECT_EQ(ErrorText(err), c.err) << c.text;
    if (!c.err.empty()) continue;
    EXPECT_EQ(b.size, c.size) << c.text;
    EXPECT_EQ(b.human_opt, c.human_opt) << c.text;
    EXPECT_EQ(b.suffix, c.suffix) << c.text;
  }
}

TEST(XoqsizeUnits, SizeTexts) {
  // A byte count shown with a --block-size text.
  struct Case {
    uint64_t value;
    std::string block_size;
    std::string text;
  };
  // Division rounds up: 4096 / 1000 is 4.096 and gives 5, and a single byte still fills one block
  // of 1024. The typed case of the letter does not carry over to the output: KB and kB both print
  // "kB", and g prints "G".
  const Case cases[] = {
      {4096, "K", "4K"},       {4096, "KB", "5kB"},    {4096, "kB", "5kB"},  {4096, "MiB", "1MiB"},
      {4096, "kiB", "4KiB"},   {4096, "1K", "4"},      {4097, "1K", "5"},    {4096, "MB", "1MB"},
      {4096, "g", "1G"},       {0, "K", "0K"},         {0, "1", "0"},        {1, "1024", "1"},
      {5000000, "M", "5M"},    {UINT64_MAX, "1", "18446744073709551616"},  // a double's rounding
  };
  for (const Case& c : cases) {
    BlockSize b{1024, "", kHumanPlain};
    // Stops the whole test on a failed parse, since the sizes printed from b would mean nothing.
    ASSERT_EQ(GetBlockSize(c.block_size, &b), nullptr) << c.block_size;
    EXPECT_EQ(FileSize(c.value, b.human_opt, b.size, b.suffix), c.text) << c.value << " " << c.block_size;
  }
  // The two human-readable forms come from no row above, so they are asked for directly.
  EXPECT_EQ(FileSize(10239, kHumanBinary, 1024, ""), "10.0K");
  EXPECT_EQ(FileSize(1500, kHumanSi, 1000, ""), "1.5k");
}

TEST(XoqsizeUnits, HumanReadable) {
  struct Case {
    uint64_t value;
    bool si;
    std::string text;
  };
  // Values sit on both sides of each change of form. 10241 / 1024 is just over 10 and so rounds to
  // a whole 11K, while 5 * kMi + 1 is just over 5 and rounds to 5.1M. The largest count is about
  // 18.4 units of 1000^6, hence 19E.
  const Case cases[] = {
      {0, false, "0"},
      {1023, false, "1023"},
      {1024, false, "1.0K"},
      {1025, false, "1.1K"},
      {10239, false, "10.0K"},  // one decimal below 10 before rounding up
      {10240, false, "10K"},
      {10241, false, "11K"},
      {1048575, false, "1024K"},  // the unit is chosen before rounding up
      {kMi, false, "1.0M"},
      {5 * kMi + 1, false, "5.1M"},
      {UINT64_MAX, false, "16E"},
      {999, true, "999"},
      {1000, true, "1.0k"},
      {1500, true, "1.5k"},
      {999999, true, "1000k"},
      {1000000, true, "1.0M"},
      {UINT64_MAX, true, "19E"},
  };
  // The " si" mark tells apart rows that share a value, as UINT64_MAX does.
  for (const Case& c : cases) EXPECT_EQ(HumanReadable(c.value, c.si), c.text) << c.value << (c.si ? " si" : "");
}

}  // namespace
}  // namespace xoq::xoqsize

/*
 * Converts block-size text into a byte count and display form, and formats sizes for output.
 * GetBlockSize fills the BlockSize whose fields FileSize takes as arguments; FileSize hands the
 * two human-readable forms to HumanReadable and otherwise prints a count of blocks. Both ways
 * round up, so a size that is not zero never prints as 0.
 */
#include "cmd/xoqsize/xoqsize_units.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>

#include "pkgs/xoqcore/cmdline/strict_number.h"

namespace xoq::xoqsize {

namespace {

// The multiplier of a unit letter; 0 for a letter that is no unit, and
// *too_large for Y and Z.
uint64_t Multiplier(char c, bool powers_of_1000, bool* too_large) {
  // P and E count only as capitals. The largest result, 1024^6 = 2^60, fits in 64 bits.
  int exp = 0;
  switch (c) {
    case 'K': case 'k': exp = 1; break;
    case 'M': case 'm': exp = 2; break;
    case 'G': case 'g': exp = 3; break;
    case 'T': case 't': exp = 4; break;
    case 'P': exp = 5; break;
    case 'E': exp = 6; break;
    case 'Y': case 'Z': *too_large = true; return 0;
    default: return 0;
  }
  const uint64_t base = powers_of_1000 ? 1000 : 1024;
  uint64_t m = 1;
  for (int i = 0; i < exp; ++i) m *= base;
  return m;
}

// toupper is undefined for negative values other than EOF, and a plain char may be negative, hence
// the cast to unsigned char.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

// Splits the text after its last digit: "2MB" is number 2 and unit "MB", giving 2000000. Text
// without digits is all unit with number 1, and only then is a lettered display chosen, so "K"
// shows the letter and "1K" does not. Empty text has no valid unit and is refused.
Error GetBlockSize(const std::string& text, BlockSize* block) {
  auto invalid = [&] { return Errorf("invalid --block-size argument '{}'", text); };
  auto too_large = [&] { return Errorf("--block-size argument '{}' too large", text); };
  block->human_opt = kHumanPlain;
  const size_t last_digit = text.find_last_of("0123456789");
  const bool has_digits = last_digit != std::string::npos;
  uint64_t number = 1;
  std::string unit = text;
  if (has_digits) {
    Result<uint64_t> n = cmdline::ParseStrictUint(std::string_view(text).substr(0, last_digit + 1), 64);
    if (n.err || n.value == 0) return invalid();
    number = n.value;
    unit = text.substr(last_digit + 1);
    if (unit.empty()) {
      block->size = number;
      return nullptr;
    }
  }
  bool powers_of_1000;
  if (unit.size() == 1) {
    powers_of_1000 = false;
    if (!has_digits) block->human_opt = kHumanLetter;
  } else if (unit.size() == 2 && unit[1] == 'B') {
    powers_of_1000 = true;
    if (!has_digits) block->human_opt = kHumanLetterB;
  } else if (unit.size() == 3 && unit[1] == 'i' && unit[2] == 'B') {
    powers_of_1000 = false;
    if (!has_digits) block->human_opt = kHumanLetterIB;
  } else {
    return invalid();
  }
  bool is_too_large = false;
  const uint64_t multiplier = Multiplier(unit[0], powers_of_1000, &is_too_large);
  if (is_too_large) return too_large();
  if (multiplier == 0) return invalid();
  // Dividing the limit avoids overflow in the product below. The number must stay under the
  // quotient: for E that is 7, so 6E passes and 7E is too large.
  if (number >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / multiplier) return too_large();
  block->size = number * multiplier;
  block->suffix = unit.substr(0, 1);
  return nullptr;
}

std::string FileSize(uint64_t value, HumanOpt human_opt, uint64_t block_size, const std::string& suffix) {
  if (human_opt == kHumanSi) return HumanReadable(value, true);
  if (human_opt == kHumanBinary) return HumanReadable(value, false);
  // A block begun counts as a whole one: 1025 bytes in blocks of 1024 give 2. block_size must not
  // be 0.
  const double blocks = std::ceil(static_cast<double>(value) / static_cast<double>(block_size));
  // The forms with a letter come only with a unit letter in suffix.
  std::string letter = suffix.substr(0, 1);
  for (char& c : letter) c = Upper(c);
  switch (human_opt) {
    case kHumanLetterIB:
      return fmt::format("{:.0f}{}iB", blocks, letter);
    case kHumanLetterB:
      // Units of 1000 write kilo with a small k, so 1500 bytes in blocks of 1000 print as "2kB".
      return fmt::format("{:.0f}{}B", blocks, letter == "K" ? "k" : letter);
    case kHumanLetter:
      return fmt::format("{:.0f}{}", blocks, letter);
    default:
      return fmt::format("{:.0f}", blocks);
  }
}

std::string HumanReadable(uint64_t value, bool powers_of_1000) {
  const uint64_t base = powers_of_1000 ? 1000 : 1024;
  if (value < base) return fmt::format("{}", value);
  uint64_t d = base;
  int i = 0;
  // Dividing value keeps d from overflowing. A 64-bit value is below 1024^7 and 1000^7, so i stops
  // at 5, the last letter.
  while (value / d >= base) {
    d *= base;
    ++i;
  }
  const char letter = (powers_of_1000 ? "kMGTPE" : "KMGTPE")[i];
  const double e = static_cast<double>(value) / static_cast<double>(d);
  // One decimal below 10, none from there on, both rounded up: with base 1024, 10000 is 9.77 and
  // prints "9.8K", while 10241 is just over 10 and prints "11K".
  if (e < 10) return fmt::format("{:.1f}{}", std::ceil(e * 10) / 10, letter);
  return fmt::format("{:.0f}{}", std::ceil(e), letter);
}

}  // namespace xoq::xoqsize

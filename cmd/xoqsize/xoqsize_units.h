// Block sizes and the size text of a result line.
#ifndef CMD_XOQSIZE_XOQSIZE_UNITS_H_
#define CMD_XOQSIZE_XOQSIZE_UNITS_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqsize {

// How sizes are shown (a bit set; only these values occur).
using HumanOpt = uint64_t;
inline constexpr HumanOpt kHumanPlain = 0;       // number of blocks
inline constexpr HumanOpt kHumanLetter = 3;      // "4K": number, upper-case letter
inline constexpr HumanOpt kHumanLetterB = 4;     // "5kB": number, letter, "B"
inline constexpr HumanOpt kHumanLetterIB = 5;    // "1MiB": number, upper-case letter, "iB"
inline constexpr HumanOpt kHumanSi = 8;          // human-readable, powers of 1000
inline constexpr HumanOpt kHumanBinary = 16;     // human-readable, powers of 1024

// What a --block-size text sets.
struct BlockSize {
  uint64_t size = 0;       // divisor of every printed size; never 0
  std::string suffix;      // the unit letter as typed; unchanged for digits only
  HumanOpt human_opt = kHumanPlain;
};

// Parses a --block-size text (not empty): a number greater than 0, a unit
// (K M G T P E, K M G T also lower case; powers of 1024 alone or with "iB",
// of 1000 with "B"), or both. A unit without digits is shown with the sizes
// ("K", "KB", "KiB"); with digits the sizes are plain numbers. The suffix in
// *block is left as it was for a text of digits only. Errors: "invalid
// --block-size argument '%s'"; "--block-size argument '%s' too large" for Y
// and Z and for a number at least (2^63 - 1) / multiplier.
Error GetBlockSize(const std::string& text, BlockSize* block);

// The size text of a byte count: human-readable (kHumanSi, kHumanBinary), or
// the count divided by block_size and rounded up, with the unit letter
// (suffix) in the forms of kHumanLetter, kHumanLetterB, kHumanLetterIB.
std::string FileSize(uint64_t value, HumanOpt human_opt, uint64_t block_size, const std::string& suffix);

// Below the base, the number itself; otherwise in the largest unit that
// leaves at least 1 (K M G T P E, "k" for kilo in powers of 1000), rounded
// up to one decimal below 10 and to a whole unit from 10 on: 1025 is "1.1K",
// 10239 "10.0K", 1048575 "1024K".
std::string HumanReadable(uint64_t value, bool powers_of_1000);

}  // namespace xoq::xoqsize

#endif  // CMD_XOQSIZE_XOQSIZE_UNITS_H_

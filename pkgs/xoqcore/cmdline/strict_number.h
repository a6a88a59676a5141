// Strict unsigned decimal numbers, for option values that are plain counts
// and ids (a depth limit, the number of a block size, a user or group id).
//
// The parser's own integers (flag_set.h) take base prefixes, a leading zero
// for octal and a sign; these take digits and nothing else, so "0x10" or
// "-1" is refused rather than read as some other number, and "010" is ten.
#ifndef XOQCORE_CMDLINE_STRICT_NUMBER_H_
#define XOQCORE_CMDLINE_STRICT_NUMBER_H_

#include <cstdint>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::cmdline {

inline const Error kErrNotDecimal = NewError("not an unsigned decimal number");
inline const Error kErrOutOfRange = NewError("value out of range");

// Reads text as an unsigned decimal number that fits in bits bits (1 to 64;
// anything else is a programming error). The text is one or more of the
// digits 0 to 9: no sign, base prefix, blank, point or exponent. Leading
// zeros count for nothing, however many there are. A text with anything
// but digits (the empty text included) fails with kErrNotDecimal; digits
// whose number is above 2^bits - 1 fail with kErrOutOfRange. The value is
// 0 on failure.
Result<uint64_t> ParseStrictUint(std::string_view text, int bits);

}  // namespace xoq::cmdline

#endif  // XOQCORE_CMDLINE_STRICT_NUMBER_H_

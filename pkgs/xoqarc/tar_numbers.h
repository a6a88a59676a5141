// Numbers in tar headers: the octal and base-256 fields of a block, and the
// decimal values of extended records.
//
// A block field holds either octal digits (ended by NUL or space; old tars
// pad with leading spaces, which are skipped) or, when its first byte is
// 0x80, a big-endian base-256 number in the bytes after it; a first byte of
// 0xFF starts a negative base-256 number (the whole field in two's
// complement, as GNU tar writes times before 1970).
#ifndef XOQARC_TAR_NUMBERS_H_
#define XOQARC_TAR_NUMBERS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

// Largest values the reader accepts. A size must fit a signed 64-bit file
// offset; an id of 2^32-1 is the "no id" of chown and never a real owner.
inline constexpr uint64_t kMaxTarSize = INT64_MAX;
inline constexpr uint64_t kMaxTarId = UINT32_MAX - 1;
inline constexpr uint64_t kMaxUint32 = UINT32_MAX;
inline constexpr uint64_t kMaxUint64 = UINT64_MAX;

// An unsigned field whose value may not exceed max. A base-256 field uses
// its last 8 bytes; bytes before those must be zero (they would be cut off
// otherwise). Errors: an empty or non-octal text ("parsing \"x\": not an
// octal number"), a value above max or a negative base-256 number ("...:
// value out of range", wrapping cmdline::kErrOutOfRange).
Result<uint64_t> parseUint(std::string_view field, uint64_t max);

// A signed field (the modification time): octal, positive base-256 or
// negative base-256; the value must fit 64 bits.
Result<int64_t> parseInt(std::string_view field);

// Writes value into a field of width bytes: its octal digits left-padded
// with "0" to width-1 digits, then NUL. A value of exactly width digits
// fills the field without NUL; a longer one is cut to its first width
// digits (the checkers keep values within width-1 digits).
void copyNum(char* field, std::size_t width, uint64_t value);

// The largest value of width-1 octal digits (width 8: 2097151).
uint64_t maxOctal(std::size_t width);

// A decimal number of digits only (no sign, no space), at most max, as the
// core's strict reader takes it; failures are "parsing \"TEXT\": REASON".
Result<uint64_t> parseDecimal(std::string_view text, uint64_t max);

}  // namespace xoq::xoqarc

#endif  // XOQARC_TAR_NUMBERS_H_

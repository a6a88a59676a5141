#include "pkgs/xoqcore/cmdline/strict_number.h"

#include <fmt/format.h>

#include <limits>

#include "pkgs/xoqcore/common/exit.h"

namespace xoq::cmdline {

Result<uint64_t> ParseStrictUint(std::string_view text, int bits) {
  if (bits < 1 || bits > 64) Panic(fmt::format("ParseStrictUint: bit width {} is not 1 to 64", bits));
  if (text.empty()) return kErrNotDecimal;
  // A text that is not all digits is no number at all, however long: its
  // syntax is judged before its size.
  for (char ch : text) {
    if (ch < '0' || ch > '9') return kErrNotDecimal;
  }
  const uint64_t max = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  uint64_t v = 0;
  for (char ch : text) {
    const auto d = static_cast<uint64_t>(ch - '0');
    // d > max only in widths below four bits, where max - d would wrap.
    if (d > max || v > (max - d) / 10) return kErrOutOfRange;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace xoq::cmdline

// Checks of header values against the widths of their ustar fields.
//
// Preparing a header for writing passes each value through a checker, which
// gives the value to store in the field. The ustar checker refuses what does
// not fit; the PAX serializer is a checker that never fails and moves such
// values into extended records instead.
#ifndef XOQARC_HEADER_CHECKER_H_
#define XOQARC_HEADER_CHECKER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

class headerChecker {  // NOLINT: the record's name
 public:
  virtual ~headerChecker() = default;
  // A link target for a field of width bytes.
  virtual Result<std::string> checkLink(std::size_t width, const std::string& text) = 0;
  // A number for a field of width bytes, named field ("uid", "size", ...).
  virtual Result<uint64_t> checkNum(std::size_t width, uint64_t value, std::string_view field) = 0;
  // A text (user or group name) for a field of width bytes.
  virtual Result<std::string> checkString(std::size_t width, const std::string& text, std::string_view field) = 0;
};

class headerCheckerUstar final : public headerChecker {  // NOLINT: the record's name
 public:
  // Text longer than the width: "TEXT: link name is too long; not dumped".
  Result<std::string> checkLink(std::size_t width, const std::string& text) override;
  // Above 8^(width-1) - 1: "value V out of TYPE range 0..MAX", TYPE being
  // the field's name with "size" as "off" and "_t" after uid, gid and off.
  // The value comes back unchanged either way.
  Result<uint64_t> checkNum(std::size_t width, uint64_t value, std::string_view field) override;
  // Longer than the width: "value 'TEXT' for field FIELD:field too long to
  // fit in". A text of exactly the width fills the field without NUL.
  Result<std::string> checkString(std::size_t width, const std::string& text, std::string_view field) override;
};

// Whether value fits a numeric field of width bytes.
bool FitsField(std::size_t width, uint64_t value);

// The ustar range failure for a field, with the value as text (a time
// before 1970 is shown with its sign).
Error RangeFailure(std::string_view field, std::string_view value, std::size_t width);

}  // namespace xoq::xoqarc

#endif  // XOQARC_HEADER_CHECKER_H_

/*
 * Tests values against field widths and words the failures; a refused value is still returned
 * beside its error.
 */
#include "pkgs/xoqarc/header_checker.h"

#include "pkgs/xoqarc/tar_errors.h"
#include "pkgs/xoqarc/tar_numbers.h"

namespace xoq::xoqarc {

// The top value itself fits: with width 8 the limit is 2097151, so 2097152 is the first one
// refused.
bool FitsField(std::size_t width, uint64_t value) { return value <= maxOctal(width); }

Error RangeFailure(std::string_view field, std::string_view value, std::size_t width) {
  // "size" turns into "off" first so that the next line adds its suffix, giving "off_t"; a field
  // name outside these three is shown as it is.
  std::string type(field == "size" ? "off" : field);
  if (type == "uid" || type == "gid" || type == "off") type += "_t";
  return Errorf("value {} out of {} range 0..{}", value, type, maxOctal(width));
}

Result<std::string> headerCheckerUstar::checkLink(std::size_t width, const std::string& text) {
  if (text.size() > width) return {text, Errorf("{}: {}", text, Wrap(ErrLinkNameTooLong))};
  return text;
}

Result<uint64_t> headerCheckerUstar::checkNum(std::size_t width, uint64_t value, std::string_view field) {
  if (!FitsField(width, value)) return {value, RangeFailure(field, std::to_string(value), width)};
  return value;
}

Result<std::string> headerCheckerUstar::checkString(std::size_t width, const std::string& text,
                                                    std::string_view field) {
  if (text.size() > width) return {text, Errorf("value '{}' for field {}:{}", text, field, Wrap(ErrFieldTooLong))};
  return text;
}

}  // namespace xoq::xoqarc

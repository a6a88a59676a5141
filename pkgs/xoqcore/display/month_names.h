// Abbreviated month names (format context) of the 37 locales listing dates
// support, generated once from CLDR data by scripts/gen_month_names.cpp.
#ifndef XOQCORE_DISPLAY_MONTH_NAMES_H_
#define XOQCORE_DISPLAY_MONTH_NAMES_H_

#include <cstddef>

namespace xoq {

struct LocaleMonthNames {
  const char* locale;     // "en_US"
  const char* months[12]; // UTF-8, January first
};

// In the order LC_TIME is tested against them; en_US first.
extern const LocaleMonthNames kLocaleMonthNames[];
extern const std::size_t kLocaleMonthNamesCount;

}  // namespace xoq

#endif  // XOQCORE_DISPLAY_MONTH_NAMES_H_

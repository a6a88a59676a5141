// The collation language of the run, from the environment.
#ifndef XOQLIST_OUTPUT_COLLATION_LOCALE_H_
#define XOQLIST_OUTPUT_COLLATION_LOCALE_H_

#include <memory>
#include <string>
#include <string_view>

#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::output {

// A parsed BCP 47 language tag: its canonical text ("en-US",
// "en-US-u-kn") and the ICU locale id it stands for ("en_US",
// "en_US@colnumeric=yes"). Tags compare by their canonical text.
struct LanguageTag {
  std::string canonical;
  std::string locale_id;
  bool operator==(const LanguageTag& o) const { return canonical == o.canonical; }
};

// The undetermined tag "und": byte order.
const LanguageTag& FallbackCollationTag();

// The first non-empty value of LC_ALL, LC_COLLATE, LANG, with every
// leading and trailing single and double quote removed (possibly leaving
// ""); "C" when all three are unset or empty. Logs its choice.
std::string GetCollationLocaleName();

// The tag of the environment's locale name (ParseCollationLocale of
// GetCollationLocaleName).
LanguageTag GetCollationLocale();

// The tag of a locale name: the part before the first "." parsed as a
// BCP 47 tag, letters in any case and "_" taken as "-"; the whole part
// must parse. "C", "POSIX", "" and anything that does not parse give the
// fallback tag. Well-formed tags of languages without a tailoring ("xx")
// are kept: they collate by the root collation. Logs its choice.
LanguageTag ParseCollationLocale(std::string_view locale_name);

// Byte order for the fallback tag, else the tag's collator; a collator
// that cannot be opened falls back to byte order (with a debug-log line).
std::shared_ptr<sorting::SorterT> NewSorterForTag(const LanguageTag& tag);

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_COLLATION_LOCALE_H_

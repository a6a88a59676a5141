/*
 * Chooses how names are sorted from the environment. GetCollationLocaleName picks a name,
 * ParseCollationLocale turns it into a tag, and NewSorterForTag builds the sorter for that tag. No
 * step reports an error to its caller: a name that does not parse becomes the fallback tag, and
 * that tag, or a collator that fails to open, gives byte order.
 */
#include "pkgs/xoqlist/output/collation_locale.h"

#include <unicode/uloc.h>

#include <cstdlib>
#include <strings.h>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/sorting/collator.h"

namespace xoq::xoqlist::output {

namespace {

constexpr const char* kFallbackLocaleName = "C";

std::string_view TrimQuotes(std::string_view v) {
  while (!v.empty() && (v.front() == '\'' || v.front() == '"')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\'' || v.back() == '"')) v.remove_suffix(1);
  return v;
}

// The ICU locale id of a whole BCP 47 tag; false when any of it does not
// parse. ICU's parser stops quietly at the first thing it does not know
// ("en_US" parses nothing, "C" parses nothing), so the parsed length must
// cover the whole text.
bool ParseTag(const std::string& tag, std::string* locale_id, std::string* canonical) {
  if (tag.empty()) return false;
  char id[ULOC_FULLNAME_CAPACITY + 64];
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = uloc_forLanguageTag(tag.c_str(), id, sizeof(id), &parsed, &status);
  // ICU reports a result that exactly fills the buffer as a warning, not a failure; it is refused
  // because id is read as a C string below.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return false;
  if (parsed != static_cast<int32_t>(tag.size()) || len <= 0) return false;
  char canon[ULOC_FULLNAME_CAPACITY + 64];
  status = U_ZERO_ERROR;
  // Converting back yields one spelling per tag, which equality relies on: EN-us becomes en_US and
  // then en-US.
  int32_t clen = uloc_toLanguageTag(id, canon, sizeof(canon), /*strict=*/true, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || clen <= 0) return false;
  locale_id->assign(id, len);
  canonical->assign(canon, clen);
  return true;
}

}  // namespace

const LanguageTag& FallbackCollationTag() {
  // Allocated once and never freed, so the reference stays valid during static destruction.
  static const LanguageTag* tag = new LanguageTag{"und", ""};
  return *tag;
}

std::string GetCollationLocaleName() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    // Emptiness is tested before the quotes are trimmed, so a value of only quotes ends the search
    // and returns an empty name.
    if (v == nullptr || *v == '\0') continue;
    std::string name(TrimQuotes(v));
    debuglog::Logf("Collation locale name is set to '{}' according to '{}'", name, var);
    return name;
  }
  debuglog::Logf("Collation locale name couldn't be determined based on environment variables, falling back to '{}'",
                 kFallbackLocaleName);
  return kFallbackLocaleName;
}

LanguageTag ParseCollationLocale(std::string_view locale_name) {
  // Without a dot, find gives npos and the whole name is kept; en_US.UTF-8 becomes en_US here and
  // en-US after the loop.
  std::string part(locale_name.substr(0, locale_name.find('.')));
  std::string tag = part;
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  LanguageTag result;
  // "C" and "POSIX" name no language; ICU would take "POSIX" for one.
  bool named_c = strcasecmp(tag.c_str(), "C") == 0 || strcasecmp(tag.c_str(), "POSIX") == 0;
  if (named_c || !ParseTag(tag, &result.locale_id, &result.canonical)) {
    debuglog::Logf("Collation name '{}' couldn't be parsed, falling back to '{}'", part, kFallbackLocaleName);
    return FallbackCollationTag();
  }
  debuglog::Logf("Collation is set to '{}'", result.canonical);
  // Equality looks at the canonical text alone, so a parsed "und" is swapped for the fallback to
  // make the locale id match as well.
  if (result == FallbackCollationTag()) return FallbackCollationTag();
  return result;
}

LanguageTag GetCollationLocale() { return ParseCollationLocale(GetCollationLocaleName()); }

std::shared_ptr<sorting::SorterT> NewSorterForTag(const LanguageTag& tag) {
  if (tag == FallbackCollationTag()) return std::make_shared<CollationAgnosticSorter>();
  Result<std::shared_ptr<sorting::SorterT>> c = sorting::NewCollator(tag.locale_id);
  if (!c.ok()) {
    // A missing collator changes the order of the output but does not stop the run.
    debuglog::Logf("{}; sorting by bytes", c.err);
    return std::make_shared<CollationAgnosticSorter>();
  }
  return c.value;
}

}  // namespace xoq::xoqlist::output

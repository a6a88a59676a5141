/*
 * Tests the path from environment variables to sorted output: the name chosen, the tag parsed from
 * it, and the order the resulting sorter gives. CollationEnv isolates the tests that read the
 * environment, while the parsing tests pass names directly. Sorters are told apart by the order
 * they produce, not by their class.
 */
#include "pkgs/xoqlist/output/collation_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/sorting/sort_test_lister.h"

namespace xoq::xoqlist::output {
namespace {

// Sets (or, for nullptr, unsets) the three variables for one test and
// puts the old values back afterwards.
class CollationEnv {
 public:
  // The old values must be saved before the first Set, or the destructor would put the test's own
  // values back.
  CollationEnv(const char* lc_all, const char* lc_collate, const char* lang) {
    Save();
    Set("LC_ALL", lc_all);
    Set("LC_COLLATE", lc_collate);
    Set("LANG", lang);
  }
  ~CollationEnv() {
    for (auto& [name, value] : saved_) Set(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  void Save() {
    for (const char* n : {"LC_ALL", "LC_COLLATE", "LANG"}) {
      const char* v = std::getenv(n);
      // Copies the text, because a later setenv or unsetenv may invalidate the pointer from
      // getenv; nullopt keeps an unset variable distinct from an empty one.
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  static void Set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The rows cover precedence (LC_ALL, then LC_COLLATE, then LANG), the skipping of empty values and
// the trimming of nested quotes of both kinds.
TEST(CollationLocaleNameTest, FirstNonEmptyVariableWithQuotesTrimmed) {
  struct Case {
    const char *lc_all, *lc_collate, *lang;
    std::string want;
  } cases[] = {
      {nullptr, nullptr, nullptr, "C"},
      {"", "", "", "C"},
      {"", nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
      {"fr_FR.UTF-8", "sv_SE", "de_DE", "fr_FR.UTF-8"},
      {nullptr, "sv_SE.UTF-8", "de_DE", "sv_SE.UTF-8"},
      {"'en_US.UTF-8'", nullptr, nullptr, "en_US.UTF-8"},
      {"\"'en_US'\"", nullptr, nullptr, "en_US"},
      {"'\"'", nullptr, "de_DE", ""},  // only quotes: trims to nothing, LANG not consulted
  };
  for (const Case& c : cases) {
    // Scoped to one pass of the loop, so the environment is restored before the next row is
    // applied.
    CollationEnv env(c.lc_all, c.lc_collate, c.lang);
    EXPECT_EQ(GetCollationLocaleName(), c.want);
  }
}

// Each rejected row breaks one rule: en_ leaves an empty subtag after the dash, 12 is no language,
// and the space in "en US" stops the parser before the end.
TEST(CollationLocaleTest, ParsesTheTagBeforeTheCodeset) {
  struct Case {
    std::string name;
    std::string want;  // canonical text; "und" is the byte-order fallback
  } cases[] = {
      {"en_US.UTF-8", "en-US"},
      {"en_US", "en-US"},
      {"EN_us", "en-US"},
      {"de_DE.UTF-8", "de-DE"},
      {"sv-SE", "sv-SE"},
      {"en-US-u-kn-true", "en-US-u-kn"},
      {"und", "und"},
      {"C", "und"},
      {"C.UTF-8", "und"},
      {"POSIX", "und"},
      {"posix", "und"},
      {"", "und"},
      {"en_US@euro", "und"},  // a glibc modifier is not part of a tag
      {"en_", "und"},
      {"12", "und"},
      {"en US", "und"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCollationLocale(c.name).canonical, c.want) << c.name;
  EXPECT_EQ(ParseCollationLocale("C"), FallbackCollationTag());
}

// The three keys separate the two orders: by bytes B (0x42) comes before _ (0x5f) and a (0x61),
// while the en-US collator puts punctuation first and a before B.
TEST(CollationLocaleTest, EnvironmentChoosesTheSorter) {
  struct Case {
    const char *lc_all, *lang;
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, nullptr, {"B", "_", "a"}},
      {nullptr, "C", {"B", "_", "a"}},
      {nullptr, "POSIX", {"B", "_", "a"}},
      {nullptr, "C.UTF-8", {"B", "_", "a"}},
      {"'\"'", "en_US.UTF-8", {"B", "_", "a"}},  // quotes only: does not parse
      {"", "en_US.UTF-8", {"_", "a", "B"}},
      {"'en_US.UTF-8'", nullptr, {"_", "a", "B"}},
  };
  for (const Case& c : cases) {
    // LC_COLLATE is unset for each row; a value from the machine running the test would otherwise
    // take precedence over LANG.
    CollationEnv env(c.lc_all, nullptr, c.lang);
    sorting::VectorLister list({"a", "_", "B"});
    NewSorterForTag(GetCollationLocale())->Sort(list);
    EXPECT_EQ(list.values(), c.want) << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// A well-formed tag of a language without a tailoring is kept, and sorts
// by the root collation rather than by bytes.
TEST(CollationLocaleTest, UnknownLanguageSortsByRootCollation) {
  LanguageTag tag = ParseCollationLocale("xx_YY.UTF-8");
  EXPECT_EQ(tag.canonical, "xx-YY");
  EXPECT_FALSE(tag == FallbackCollationTag());
  sorting::VectorLister list({"b", "B", "a", "A"});
  NewSorterForTag(tag)->Sort(list);
  // Byte order would give A, B, a, b, so this result shows that a collator was opened: letters
  // group first, and lower case precedes upper case within a letter.
  EXPECT_EQ(list.values(), (std::vector<std::string>{"a", "A", "b", "B"}));
}

}  // namespace
}  // namespace xoq::xoqlist::output

/*
 * Holds sizes and dates to fixed examples and to reference formatting over many random inputs,
 * then checks the choice of locale and the month name table. The fixture sets the time zone to UTC
 * and clears LC_TIME before each of its tests, since both are process-wide. Records made by AtNow
 * have a clock fixed at kNow, so ages and widths do not depend on the day of the run.
 */
#include "pkgs/xoqcore/display/file_utilities.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <random>

#include "pkgs/xoqcore/display/local_time.h"
#include "pkgs/xoqcore/display/month_names.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq {
namespace {

using testsupport::FakeFile;

// 2024-03-15 12:00:00 UTC.
constexpr int64_t kNow = 1710504000;
// 2024-03-05 14:07:09 UTC.
constexpr int64_t kMarch5 = 1709647629;

// Each test picks its LC_TIME and forgets the locale chosen before, so the
// next date chooses again.
class FileUtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ; localtime_r is not required to do that itself.
    tzset();
    internal::ResetLocalTimeCacheForTest();
    UseLocale(nullptr);
  }
  void TearDown() override { UseLocale(nullptr); }
  static void UseLocale(const char* lc_time) {
    if (lc_time == nullptr) {
      unsetenv("LC_TIME");
    } else {
      setenv("LC_TIME", lc_time, 1);
    }
    internal::ResetDateLocaleForTest();
  }
  static std::shared_ptr<const FileUtilities> AtNow() {
    return NewFileUtilities([] { return Timespec{kNow, 0}; });
  }
  static std::shared_ptr<FakeFile> FileWithMtime(Timespec mtime) {
    auto attrs = std::make_shared<AttributesBuilder>();
    attrs->AddModTime(mtime);
    return std::make_shared<FakeFile>("x", attrs);
  }
};

TEST_F(FileUtilitiesTest, FileSize) {
  auto fu = AtNow();
  const std::pair<uint64_t, std::string> human[] = {
      {0, "0"},
      {1, "1"},
      {1023, "1023"},
      {1024, "1.0K"},
      {1025, "1.1K"},
      {1536, "1.5K"},
      {10239, "10K"},
      {10240, "10K"},
      {102400, "100K"},
      {1048575, "1024K"},
      {1048576, "1.0M"},
      {1048577, "1.1M"},
      {1610612736, "1.5G"},
      {uint64_t{1} << 40, "1.0T"},
      {uint64_t{1} << 50, "1.0P"},
      {(uint64_t{1} << 60) - 1, "1024P"},
      {uint64_t{1} << 60, "1.0E"},
      {std::numeric_limits<uint64_t>::max(), "16E"},
  };
  // The table sits on the edges of the rule. 1025 is just over 10 tenths and rounds up to 11,
  // "1.1K"; 1048575 is still counted in K, because only 1023 whole units fit, yet rounds up to
  // "1024K".
  for (const auto& [size, want] : human) EXPECT_EQ(fu->FileSize(size, true), want) << size;
  EXPECT_EQ(fu->FileSize(1048576, false), "1048576");
  EXPECT_EQ(fu->FileSize(0, false), "0");
  EXPECT_EQ(fu->FileSize(std::numeric_limits<uint64_t>::max(), false), "18446744073709551615");
}

// The rule as stated, with floating-point formatting, to hold the integer
// formatting of the record to it.
std::string ReferenceSize(uint64_t size) {
  if (size < 1024) return std::to_string(size);
  double divisor = 1024;
  int index = 0;
  for (uint64_t shifted = size >> 10; shifted >= 1024; shifted >>= 10) {
    divisor *= 1024;
    ++index;
  }
  // Works in double as the record does, so sizes above 2^53 lose the same low bits on both sides
  // and the texts can be compared exactly.
  std::string text = fmt::format("{:.1f}{}", std::ceil(size * 10.0 / divisor) / 10, "KMGTPE"[index]);
  if (text.size() < 5) return text;
  return fmt::format("{:.0f}{}", std::ceil(size / divisor), "KMGTPE"[index]);
}

TEST_F(FileUtilitiesTest, FileSizeMatchesTheRuleEverywhere) {
  auto fu = AtNow();
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // The random shift of 0 to 63 bits spreads the sizes over all magnitudes; unshifted values
    // would nearly all be in the E range.
    uint64_t size = rng() >> (rng() % 64);
    ASSERT_EQ(fu->FileSize(size, true), ReferenceSize(size)) << size;
  }
  for (int shift = 10; shift < 64; ++shift) {
    for (uint64_t k = 1; k < 1100; k += 7) {
      uint64_t base = k << (shift - 10);
      // Takes the neighbours of each base, where rounding up changes the text; k = 1 makes the
      // base a power of two. For the largest bases base * 10 wraps around, which is defined for
      // unsigned values and merely gives another size to compare.
      for (uint64_t size : {base - 1, base, base + 1, base * 10 / 9}) {
        ASSERT_EQ(fu->FileSize(size, true), ReferenceSize(size)) << size;
      }
    }
  }
}

TEST_F(FileUtilitiesTest, DatesInEnglish) {
  auto fu = AtNow();
  // Three bytes for "Mar", one blank, two for the day and six for " 14:07".
  EXPECT_EQ(fu->DateLength(), 12);
  struct Case {
    Timespec mtime;
    std::string want;
  };
  // Going back 5 * 365 days from March 5, 2024 crosses two leap days, hence March 7, 2019. Half a
  // year is 182 days and 15 hours, which leads from March 15 12:00 to September 14 21:00. One
  // nanosecond more still counts: doubles near 15778800 are about 1.9e-9 apart, so the added 1e-9
  // rounds up to the next one.
  const Case cases[] = {
      {{kMarch5, 0}, "Mar  5 14:07"},
      {{kMarch5 - 5 * 365 * 86400, 0}, "Mar  7  2019"},
      {{kNow + 86400 * 400, 0}, "Apr 19 12:00"},  // the future shows the time
      {{kNow - 15778800, 0}, "Sep 14 21:00"},     // exactly half a year: still recent
      {{kNow - 15778800, -1}, "Sep 14  2023"},    // a nanosecond older: the year
      {{kNow - 15778801, 999999999}, "Sep 14  2023"},
      {{1704067200 + 86400 * 20, 0}, "Jan 21 00:00"},
      {{0, 0}, "Jan  1  1970"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Result<std::string> d = fu->FileDate(*FileWithMtime(c.mtime));
    EXPECT_EQ(d.err, nullptr);
    EXPECT_EQ(d.value, c.want);
  }

  FakeFile broken("y");
  Error denied = NewError("permission denied");
  broken.attributes = denied;
  Result<std::string> d = fu->FileDate(broken);
  EXPECT_EQ(d.err, denied);
  // The question mark takes the last of the 12 columns, and the error comes back along with the
  // text.
  EXPECT_EQ(d.value, std::string(11, ' ') + "?");
}

TEST_F(FileUtilitiesTest, DatesMatchTheLayoutsEverywhere) {
  setenv("TZ", "America/St_Johns", 1);  // a half-hour offset with summer time
  tzset();
  // Needed after each change of TZ, as in SetUp, so that no conversion made for UTC is reused. The
  // next test of the fixture sets UTC again.
  internal::ResetLocalTimeCacheForTest();
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> any(-62000000000LL, 253000000000LL);  // years 5 to 9999
  for (int i = 0; i < 100000; ++i) {
    const int64_t t = any(rng);
    // Odd rounds are 1000 s old and show the time; even rounds are 20000000 s old, past the limit
    // of 15778800, and show the year.
    const int64_t now = i % 2 ? t + 1000 : t + 20000000;
    time_t secs = static_cast<time_t>(t);
    struct tm tm;
    ASSERT_NE(localtime_r(&secs, &tm), nullptr);
    static const char* const kEnglish[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string want = i % 2 ? fmt::format("{} {:>2} {:02d}:{:02d}", kEnglish[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                                           tm.tm_min)
                             : fmt::format("{} {:>2}  {:04d}", kEnglish[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
    ASSERT_EQ(FormatListingDate({t, 0}, {now, 0}), want) << t;
  }
}

TEST_F(FileUtilitiesTest, LocaleChosenFromLcTime) {
  struct Case {
    const char* lc_time;  // null: unset
    std::string locale;
    std::string march5;  // the recent date of 2024-03-05 14:07
  };
  const Case cases[] = {
      {nullptr, "en_US", "Mar  5 14:07"},
      {"", "en_US", "Mar  5 14:07"},
      {"xx", "en_US", "Mar  5 14:07"},
      {"C", "en_US", "Mar  5 14:07"},
      {"fr", "en_US", "Mar  5 14:07"},  // a name must be a prefix of LC_TIME
      {"fr_FR", "fr_FR", "mars  5 14:07"},
      {"de_DE.UTF-8", "de_DE", "M\u00e4rz  5 14:07"},
      {"fr_CA.UTF-8", "fr_CA", "mars  5 14:07"},
      {"fr_GP", "fr_GP", "mars  5 14:07"},
      {"ja_JP.UTF-8", "ja_JP", "3\u6708  5 14:07"},
      {"ru_RU.UTF-8", "ru_RU", "\u043c\u0430\u0440.  5 14:07"},
      {"en_GB.UTF-8", "en_GB", "Mar  5 14:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lc_time ? c.lc_time : "(unset)");
    UseLocale(c.lc_time);
    // Made after UseLocale, because the constructor measures the width in the locale then chosen.
    // In de_DE the March name has four letters but five bytes in UTF-8, so the width is 14.
    auto fu = AtNow();
    EXPECT_EQ(DateLocaleName(), c.locale);
    EXPECT_EQ(fu->FileDate(*FileWithMtime({kMarch5, 0})).value, c.march5);
    // The width is measured in bytes on the current month (March here).
    EXPECT_EQ(fu->DateLength(), static_cast<int>(c.march5.size()));
  }
  UseLocale("de_DE");
  // Sixty days before March 5, 2024 is January 5, recent enough to show the time. The text is one
  // byte shorter than a March date in this locale.
  EXPECT_EQ(FormatListingDate({kMarch5 - 60 * 86400, 0}, {kNow, 0}), "Jan.  5 14:07");
  EXPECT_EQ(FormatListingDate({kMarch5 - 5 * 365 * 86400, 0}, {kNow, 0}), "M\u00e4rz  7  2019");
  // Chosen once: a later change of LC_TIME is not seen.
  setenv("LC_TIME", "fr_FR", 1);
  // LC_TIME was changed with setenv directly, not through UseLocale, so the earlier choice was not
  // forgotten.
  EXPECT_EQ(DateLocaleName(), "de_DE");
  EXPECT_EQ(FormatListingDate({kMarch5, 0}, {kNow, 0}), "M\u00e4rz  5 14:07");
}

TEST(MonthNamesTest, TableHasEveryLocaleAndPinnedNames) {
  // Must stop the test on failure: the loop below indexes 37 entries and would read past a shorter
  // table.
  ASSERT_EQ(kLocaleMonthNamesCount, 37u);
  const char* const order[] = {"en_US", "en_GB", "da_DK", "nl_BE", "nl_NL", "fi_FI", "fr_FR", "fr_CA", "de_DE",
                               "hu_HU", "it_IT", "nn_NO", "nb_NO", "pl_PL", "pt_PT", "pt_BR", "ro_RO", "ru_RU",
                               "es_ES", "ca_ES", "sv_SE", "tr_TR", "uk_UA", "bg_BG", "zh_CN", "zh_TW", "zh_HK",
                               "ko_KR", "ja_JP", "el_GR", "fr_GP", "fr_LU", "fr_MQ", "fr_RE", "fr_GF", "cs_CZ",
                               "sl_SI"};
  for (std::size_t i = 0; i < 37; ++i) {
    EXPECT_STREQ(kLocaleMonthNames[i].locale, order[i]);
    for (const char* m : kLocaleMonthNames[i].months) EXPECT_GT(std::string(m).size(), 0u) << order[i];
  }
  auto months = [](const std::string& locale) {
    for (std::size_t i = 0; i < kLocaleMonthNamesCount; ++i) {
      if (locale == kLocaleMonthNames[i].locale) return kLocaleMonthNames[i].months;
    }
    // The cast gives both returns the same type, which the lambda's deduced return type requires.
    return static_cast<const char* const*>(nullptr);
  };
  struct Pin {
    std::string locale;
    int month;  // 0 = January
    std::string name;
  };
  const Pin pins[] = {
      {"en_US", 0, "Jan"},          {"en_US", 8, "Sep"},          {"en_GB", 8, "Sept"},
      {"de_DE", 0, "Jan."},         {"de_DE", 2, "M\u00e4rz"},    {"de_DE", 11, "Dez."},
      {"fr_FR", 0, "janv."},        {"fr_FR", 1, "f\u00e9vr."},   {"fr_FR", 7, "ao\u00fbt"},
      {"fr_CA", 6, "juill."},       {"fr_GP", 0, "janv."},        {"fr_MQ", 11, "d\u00e9c."},
      {"fr_RE", 4, "mai"},          {"fr_GF", 5, "juin"},         {"fr_LU", 2, "mars"},
      {"es_ES", 0, "ene"},          {"it_IT", 0, "gen"},          {"nl_NL", 2, "mrt"},
      {"pl_PL", 9, "pa\u017a"},     {"tr_TR", 1, "\u015eub"},     {"cs_CZ", 0, "led"},
      {"ja_JP", 0, "1\u6708"},      {"zh_CN", 11, "12\u6708"},    {"ko_KR", 0, "1\uc6d4"},
      {"ru_RU", 0, "\u044f\u043d\u0432."}, {"el_GR", 0, "\u0399\u03b1\u03bd"}, {"sv_SE", 2, "mars"},
  };
  for (const Pin& p : pins) {
    const char* const* m = months(p.locale);
    ASSERT_NE(m, nullptr) << p.locale;
    // Wrapped in std::string so that the text is compared, not the pointers.
    EXPECT_EQ(std::string(m[p.month]), p.name) << p.locale << " " << p.month;
  }
}

}  // namespace
}  // namespace xoq

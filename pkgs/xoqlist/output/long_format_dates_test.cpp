// Dates in the long format, through the real display utilities: the
// six-month window, dates in the future, and month names of a few LC_TIME
// locales, whose differing lengths the adaptive widths absorb (counted in
// characters, not bytes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pkgs/xoqcore/display/file_utilities.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq::xoqlist::output {
namespace {

using testsupport::FakeFile;

// 2024-06-15 12:00:00 UTC.
constexpr int64_t kNow = 1718452800;

// Takes the calendar month from 1 and the full year, and shifts both to what struct tm expects.
// timegm reads the fields as UTC, whatever TZ says.
int64_t Utc(int y, int mon, int d, int h, int min) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  return timegm(&tm);
}

// Pins the things a printed date depends on: time zone, LC_TIME and, in Render, the clock. Each is
// process-wide or injected, so TearDown has to undo the environment changes.
class LongFormatDatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept as an optional so that TearDown can tell a TZ that was unset from one that was empty.
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it has parsed, so tzset must follow the change to the variable.
    tzset();
    unsetenv("LC_TIME");
    internal::ResetDateLocaleForTest();
  }

  // The lines of entries named by their modification times, in the
  // locale of lc_time (nullptr: unset).
  std::string Render(const char* lc_time, const std::vector<int64_t>& mtimes) {
    if (lc_time) {
      setenv("LC_TIME", lc_time, 1);
    } else {
      unsetenv("LC_TIME");
    }
    // Has to come after LC_TIME is changed and before a date is formatted, or month names from the
    // previous call could remain.
    internal::ResetDateLocaleForTest();
    Settings s;
    s.AdaptiveColumnsWidth = true;
    s.NumericUidGid = true;
    // Keeps the lines in the order of mtimes, so f0 is the first time given, f1 the second and so
    // on.
    s.DoNotSort = true;
    FormatterPtr f = CreateFormatterWithSorter(Format::kLong, nullptr, NewFileUtilities([] { return Timespec{kNow, 0}; }),
                                               s, std::make_shared<CollationAgnosticSorter>())
                         .value;
    ElementList list;
    int i = 0;
    for (int64_t t : mtimes) {
      auto a = std::make_shared<AttributesBuilder>();
      // No size is set, so the expected lines show three zeros: user, group and size.
      a->AddMode(0644).AddNlink(1).AddUID("0").AddGID("0").AddModTime({t, 0});
      list.push_back(f->ProcessElement(std::make_shared<FakeFile>("f" + std::to_string(i++), a), false).value);
    }
    std::string out = f->GetElementsOutput(list);
    ReleaseAll(list);
    return out;
  }

  std::optional<std::string> saved_tz_;
};

// The window is 15778800 s, or 182 days and 15 hours. Counted back from noon on 15 June 2024 it
// ends at 21:00 on 15 December 2023, so f1 still shows its time while f2, one second older, shows
// 2023.
TEST_F(LongFormatDatesTest, SixMonthWindowAndTheFuture) {
  std::vector<int64_t> times = {
      Utc(2024, 3, 5, 14, 7),        // recent: time
      kNow - 15778800,               // exactly half a year: still recent
      kNow - 15778801,               // just older: year
      Utc(2019, 12, 24, 8, 0),       // old: year
      Utc(2024, 7, 1, 10, 0),        // future: time
      Utc(2030, 1, 9, 10, 0),        // far future: time as well
  };
  EXPECT_EQ(Render(nullptr, times),
            "-rw-r--r-- 1 0 0 0 Mar  5 14:07 f0\n"
            "-rw-r--r-- 1 0 0 0 Dec 15 21:00 f1\n"
            "-rw-r--r-- 1 0 0 0 Dec 15  2023 f2\n"
            "-rw-r--r-- 1 0 0 0 Dec 24  2019 f3\n"
            "-rw-r--r-- 1 0 0 0 Jul  1 10:00 f4\n"
            "-rw-r--r-- 1 0 0 0 Jan  9 10:00 f5\n");
}

// Padding applies to the date column as a whole. "Mai  1 09:30" is one character shorter than its
// neighbours and so gets a space in front. The unknown locale "xx" must fall back to English
// names.
TEST_F(LongFormatDatesTest, MonthNamesOfTheLocale) {
  std::vector<int64_t> times = {Utc(2024, 3, 5, 14, 7), Utc(2024, 5, 1, 9, 30), Utc(2023, 10, 10, 0, 0)};
  struct Case {
    const char* lc_time;
    std::string want;
  } cases[] = {
      {"en_US.UTF-8",
       "-rw-r--r-- 1 0 0 0 Mar  5 14:07 f0\n"
       "-rw-r--r-- 1 0 0 0 May  1 09:30 f1\n"
       "-rw-r--r-- 1 0 0 0 Oct 10  2023 f2\n"},
      // "März" is four characters in five bytes: it lines up with "Okt.".
      {"de_DE.UTF-8",
       "-rw-r--r-- 1 0 0 0 M\xc3\xa4rz  5 14:07 f0\n"
       "-rw-r--r-- 1 0 0 0  Mai  1 09:30 f1\n"
       "-rw-r--r-- 1 0 0 0 Okt. 10  2023 f2\n"},
      {"fr_FR",
       "-rw-r--r-- 1 0 0 0 mars  5 14:07 f0\n"
       "-rw-r--r-- 1 0 0 0  mai  1 09:30 f1\n"
       "-rw-r--r-- 1 0 0 0 oct. 10  2023 f2\n"},
      {"sv_SE.UTF-8",
       "-rw-r--r-- 1 0 0 0 mars  5 14:07 f0\n"
       "-rw-r--r-- 1 0 0 0  maj  1 09:30 f1\n"
       "-rw-r--r-- 1 0 0 0 okt. 10  2023 f2\n"},
      {"xx",
       "-rw-r--r-- 1 0 0 0 Mar  5 14:07 f0\n"
       "-rw-r--r-- 1 0 0 0 May  1 09:30 f1\n"
       "-rw-r--r-- 1 0 0 0 Oct 10  2023 f2\n"},
  };
  // Render resets the locale on each pass, so the cases do not depend on their order.
  for (const Case& c : cases) EXPECT_EQ(Render(c.lc_time, times), c.want) << c.lc_time;
}

// Values round up to one decimal: 1025 / 1024 is just over 1.0 and gives 1.1K. From ten on the
// decimal goes, so 10239 (9.999K) gives 10K. Rounding does not move to the next unit: 1048575
// stays 1024K, and one byte more is 1.0M.
TEST_F(LongFormatDatesTest, HumanReadableSizes) {
  struct Case {
    uint64_t size;
    std::string want;
  } cases[] = {
      {0, "0"}, {1023, "1023"}, {1024, "1.0K"}, {1025, "1.1K"}, {1536, "1.5K"}, {10239, "10K"},
      {1048575, "1024K"}, {1048576, "1.0M"}, {1ull << 60, "1.0E"},
  };
  auto files = NewFileUtilities(nullptr);
  Settings s;
  s.HumanReadable = true;
  s.AdaptiveColumnsWidth = true;
  s.NumericUidGid = true;
  FormatterPtr f =
      CreateFormatterWithSorter(Format::kLong, nullptr, files, s, std::make_shared<CollationAgnosticSorter>()).value;
  for (const Case& c : cases) {
    auto a = std::make_shared<AttributesBuilder>();
    a->AddMode(0644).AddNlink(1).AddUID("0").AddGID("0").AddSize(c.size);
    ElementInfo* e = f->ProcessElement(std::make_shared<FakeFile>("f", a), false).value;
    // Field 4 is the size; the date is not compared, so no fixed clock is needed.
    EXPECT_EQ(std::string(e->Field(4)), c.want) << c.size;
    e->Release();
  }
  // Not human-readable: the exact number.
  s.HumanReadable = false;
  // A new formatter is made because the old one holds its own copy of the settings.
  f = CreateFormatterWithSorter(Format::kLong, nullptr, files, s, std::make_shared<CollationAgnosticSorter>()).value;
  auto a = std::make_shared<AttributesBuilder>();
  a->AddMode(0644).AddSize(1048576);
  ElementInfo* e = f->ProcessElement(std::make_shared<FakeFile>("f", a), false).value;
  EXPECT_EQ(std::string(e->Field(4)), "1048576");
  e->Release();
}

}  // namespace
}  // namespace xoq::xoqlist::output

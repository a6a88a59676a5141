/*
 * Turns a modification time into listing text and a byte count into a short size. FileDate passes
 * the file's time and the record's clock reading to FormatListingDate, which takes month names
 * from DateLocale and picks the layout by age. The chosen locale is one atomic pointer shared by
 * the whole process, so records with different clocks still use the same month names.
 */
#include "pkgs/xoqcore/display/file_utilities.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>

#include "pkgs/xoqcore/display/local_time.h"
#include "pkgs/xoqcore/display/month_names.h"

namespace xoq {

namespace {

// Half of 365.25 days: older dates show the year instead of the time.
constexpr double kRecentSeconds = 15778800;

std::atomic<const LocaleMonthNames*> g_date_locale{nullptr};

const LocaleMonthNames* ChooseLocale() {
  const char* lc_time = getenv("LC_TIME");
  if (lc_time != nullptr) {
    std::string_view value(lc_time);
    for (std::size_t i = 0; i < kLocaleMonthNamesCount; ++i) {
      std::string_view name(kLocaleMonthNames[i].locale);
      // Compares only as many bytes as the name has: de_DE.UTF-8 matches de_DE, while a shorter
      // value such as fr cannot match fr_FR.
      if (value.substr(0, name.size()) == name) return &kLocaleMonthNames[i];
    }
  }
  return &kLocaleMonthNames[0];  // en_US
}

const LocaleMonthNames& DateLocale() {
  const LocaleMonthNames* current = g_date_locale.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  const LocaleMonthNames* chosen = ChooseLocale();
  // Concurrent first callers choose the same entry; the first store wins.
  if (g_date_locale.compare_exchange_strong(current, chosen, std::memory_order_acq_rel)) return *chosen;
  // The failed exchange has loaded the stored pointer into current, so it is no longer null here.
  return *current;
}

Timespec SystemNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Timespec{ts.tv_sec, ts.tv_nsec};
}

class fileUtilitiesImpl : public FileUtilities {  // NOLINT: the record's name
 public:
  explicit fileUtilitiesImpl(Clock clock) : clock_(clock ? std::move(clock) : Clock(SystemNow)) {
    // Measuring formats a date, so making a record also fixes the locale if none was chosen yet.
    Timespec now = clock_();
    localizedDateStringLength_ = static_cast<int>(FormatListingDate(now, now).size());
  }

  Result<std::string> FileDate(File& entry) const override {
    Result<AttributesPtr> attrs = entry.Attributes();
    if (attrs.err || !attrs.value) {
      std::string unknown(static_cast<std::size_t>(std::max(localizedDateStringLength_ - 1, 0)), ' ');
      unknown.push_back('?');
      return Result<std::string>(std::move(unknown), attrs.err);
    }
    return FormatListingDate(attrs.value->ModTime(), clock_());
  }

  std::string FileSize(uint64_t size, bool human_readable) const override {
    if (!human_readable || size < 1024) return std::to_string(size);
    static constexpr char kUnits[] = "KMGTPE";
    double divisor = 1024;
    int index = 0;
    // Moves up one unit per pass: 1048576 >> 10 is 1024, so one pass gives M, while 1048575 leaves
    // 1023 and stays in K. The largest uint64_t takes five passes and ends at E, the last unit.
    for (uint64_t shifted = size >> 10; shifted >= 1024; shifted >>= 10) {
      divisor *= 1024;
      ++index;
    }
    const double value = static_cast<double>(size);
    // Below 1024 units, so at most 10240 tenths: small integers, which print
    // exactly as "%.1f" of tenths / 10 would.
    const auto tenths = static_cast<uint64_t>(std::ceil(value * 10 / divisor));
    std::string text = std::to_string(tenths / 10);
    text.push_back('.');
    text.push_back(static_cast<char>('0' + tenths % 10));
    text.push_back(kUnits[index]);
    // Four characters mean fewer than ten units. 10239 gives 100 tenths, hence "10.0K" with five
    // characters, and goes on to the whole unit, "10K".
    if (text.size() < 5) return text;
    text = std::to_string(static_cast<uint64_t>(std::ceil(value / divisor)));
    text.push_back(kUnits[index]);
    return text;
  }

  int DateLength() const override { return localizedDateStringLength_; }

 private:
  Clock clock_;
  int localizedDateStringLength_ = 0;
};

}  // namespace

std::string FormatListingDate(Timespec mtime, Timespec now) {
  const LocaleMonthNames& locale = DateLocale();
  // Seconds and nanoseconds are subtracted separately, because a double of the full epoch time
  // would lose the nanoseconds. A future time gives a negative age and so gets the time layout.
  double age = (static_cast<double>(now.sec) - static_cast<double>(mtime.sec)) +
               (static_cast<double>(now.nsec) - static_cast<double>(mtime.nsec)) / 1e9;
  LocalTimeFields tm;
  if (!ToLocalTime(mtime.sec, &tm)) return "?";
  // Built by hand: this runs once per entry of a long listing.
  std::string out(locale.months[tm.month]);
  out.reserve(out.size() + 13);
  out.push_back(' ');
  out.push_back(tm.mday >= 10 ? static_cast<char>('0' + tm.mday / 10) : ' ');
  out.push_back(static_cast<char>('0' + tm.mday % 10));
  if (age > kRecentSeconds) {
    // The digit arithmetic in the other branch holds only for years 0 to 9999.
    if (tm.year < 0 || tm.year > 9999) {
      out += fmt::format("  {:04d}", tm.year);
    } else {
      const int y = static_cast<int>(tm.year);
      const char year[] = {' ', ' ', static_cast<char>('0' + y / 1000), static_cast<char>('0' + y / 100 % 10),
                           static_cast<char>('0' + y / 10 % 10), static_cast<char>('0' + y % 10)};
      out.append(year, sizeof year);
    }
    return out;
  }
  const char time[] = {' ', static_cast<char>('0' + tm.hour / 10), static_cast<char>('0' + tm.hour % 10), ':',
                       static_cast<char>('0' + tm.minute / 10), static_cast<char>('0' + tm.minute % 10)};
  out.append(time, sizeof time);
  return out;
}

std::string DateLocaleName() { return DateLocale().locale; }

std::shared_ptr<const FileUtilities> NewFileUtilities(Clock clock) {
  return std::make_shared<fileUtilitiesImpl>(std::move(clock));
}

std::shared_ptr<const FileUtilities> GetFileUtilities() {
  static const std::shared_ptr<const FileUtilities> instance = NewFileUtilities(nullptr);
  return instance;
}

namespace internal {
// Records made earlier keep the date width they measured in the old locale.
void ResetDateLocaleForTest() { g_date_locale.store(nullptr, std::memory_order_release); }
}  // namespace internal

}  // namespace xoq

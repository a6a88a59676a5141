#include "pkgs/xoqcore/display/local_time.h"

#include <time.h>

#include <atomic>

namespace xoq {

namespace {

constexpr int64_t kDay = 86400;
constexpr int kCacheSlots = 256;

std::atomic<uint64_t> g_generation{1};

struct DaySlot {
  uint64_t generation = 0;
  int64_t day = 0;
  bool uniform = false;  // one offset for the whole day
  int64_t offset = 0;
};

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Year, month (1..12) and day of days since 1970-01-01 (H. Hinnant's
// civil_from_days).
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool SlowLocalTime(int64_t t, LocalTimeFields* out, int64_t* offset = nullptr, int* second = nullptr) {
  time_t secs = static_cast<time_t>(t);
  struct tm tm;
  if (localtime_r(&secs, &tm) == nullptr) return false;
  out->year = static_cast<int64_t>(tm.tm_year) + 1900;
  out->month = tm.tm_mon;
  out->mday = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  if (offset != nullptr) *offset = tm.tm_gmtoff;
  if (second != nullptr) *second = tm.tm_sec;
  return true;
}

// The local time of t at a fixed offset from UTC.
void FastLocalTime(int64_t t, int64_t offset, LocalTimeFields* out, int* second) {
  const int64_t local = t + offset;
  const int64_t local_day = FloorDiv(local, kDay);
  const int64_t secs_of_day = local - local_day * kDay;
  int month1 = 0;
  CivilFromDays(local_day, &out->year, &month1, &out->mday);
  out->month = month1 - 1;
  out->hour = static_cast<int>(secs_of_day / 3600);
  out->minute = static_cast<int>(secs_of_day % 3600 / 60);
  *second = static_cast<int>(secs_of_day % 60);
}

bool Same(const LocalTimeFields& a, int sa, const LocalTimeFields& b, int sb) {
  return a.year == b.year && a.month == b.month && a.mday == b.mday && a.hour == b.hour && a.minute == b.minute &&
         sa == sb;
}

// Whether one offset serves the whole UTC day: the same offset at its first
// and last second, and the arithmetic agrees with the C library at both
// (it would not in a zone that counts leap seconds).
bool UniformDay(int64_t day, int64_t* offset) {
  const int64_t ends[2] = {day * kDay, day * kDay + kDay - 1};
  int64_t offsets[2];
  for (int i = 0; i < 2; ++i) {
    LocalTimeFields slow, fast;
    int slow_sec = 0, fast_sec = 0;
    if (!SlowLocalTime(ends[i], &slow, &offsets[i], &slow_sec)) return false;
    FastLocalTime(ends[i], offsets[i], &fast, &fast_sec);
    if (!Same(slow, slow_sec, fast, fast_sec)) return false;
  }
  *offset = offsets[0];
  return offsets[0] == offsets[1];
}

}  // namespace

bool ToLocalTime(int64_t t, LocalTimeFields* out) {
  // Times beyond what localtime_r handles cheaply stay with it.
  constexpr int64_t kLimit = int64_t{1} << 40;
  if (t < -kLimit || t > kLimit) return SlowLocalTime(t, out);

  thread_local DaySlot slots[kCacheSlots];
  const uint64_t generation = g_generation.load(std::memory_order_relaxed);
  const int64_t day = FloorDiv(t, kDay);
  DaySlot& slot = slots[static_cast<uint64_t>(day) % kCacheSlots];
  if (slot.generation != generation || slot.day != day) {
    int64_t offset = 0;
    bool uniform = UniformDay(day, &offset);
    slot = DaySlot{generation, day, uniform, offset};
  }
  if (!slot.uniform) return SlowLocalTime(t, out);
  int second = 0;
  FastLocalTime(t, slot.offset, out, &second);
  return true;
}

namespace internal {
void ResetLocalTimeCacheForTest() { g_generation.fetch_add(1, std::memory_order_relaxed); }
}  // namespace internal

}  // namespace xoq

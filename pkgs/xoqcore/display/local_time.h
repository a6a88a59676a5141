// Local broken-down time for listing dates, without the C library's
// time-zone lock on the hot path.
//
// localtime_r serialises every caller on one process-wide lock, which caps
// a parallel long listing at a few million dates per second however many
// tasks format them. The zone's offset is therefore looked up once per UTC
// day (per thread) and reused for every time of that day when the offsets
// at the day's first and last second agree; a day that holds a transition
// is answered by localtime_r itself, so results equal localtime_r's.
#ifndef XOQCORE_DISPLAY_LOCAL_TIME_H_
#define XOQCORE_DISPLAY_LOCAL_TIME_H_

#include <cstdint>

namespace xoq {

struct LocalTimeFields {
  int64_t year = 0;  // e.g. 2024
  int month = 0;     // 0 = January
  int mday = 0;      // 1..31
  int hour = 0;
  int minute = 0;
};

// The local time of t (seconds since the epoch) in the zone of TZ. False
// when the C library cannot represent t.
bool ToLocalTime(int64_t t, LocalTimeFields* out);

namespace internal {
// Forgets every thread's cached offsets (tests that change TZ call tzset()
// and then this).
void ResetLocalTimeCacheForTest();
}  // namespace internal

}  // namespace xoq

#endif  // XOQCORE_DISPLAY_LOCAL_TIME_H_

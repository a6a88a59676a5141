/*
 * Compares ToLocalTime with localtime_r, field by field, in zones with awkward offsets and
 * transitions. UseZone switches the whole process to a zone and ExpectSameAsLibc then checks a
 * single time. TZ is process-wide, so it is set before threads start and put back to UTC after
 * they are joined.
 */
#include "pkgs/xoqcore/display/local_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <random>
#include <thread>
#include <vector>

namespace xoq {
namespace {

// The cache is dropped after tzset(); the other way round, a look-up in between could store the
// old zone's offsets as current.
void UseZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
  internal::ResetLocalTimeCacheForTest();
}

void ExpectSameAsLibc(int64_t t) {
  time_t secs = static_cast<time_t>(t);
  struct tm want;
  ASSERT_NE(localtime_r(&secs, &want), nullptr);
  LocalTimeFields got;
  ASSERT_TRUE(ToLocalTime(t, &got)) << t;
  EXPECT_EQ(got.year, want.tm_year + 1900) << t;
  EXPECT_EQ(got.month, want.tm_mon) << t;
  EXPECT_EQ(got.mday, want.tm_mday) << t;
  EXPECT_EQ(got.hour, want.tm_hour) << t;
  EXPECT_EQ(got.minute, want.tm_min) << t;
}

// Zones with half-hour and 45-minute offsets, half-hour summer time, odd
// historical offsets, several transitions a year, and zones that count
// leap seconds.
const char* const kZones[] = {"UTC",           "America/New_York", "Europe/Berlin",     "Australia/Lord_Howe",
                              "Asia/Kolkata",  "America/St_Johns", "Pacific/Chatham",   "Europe/Dublin",
                              "Africa/Casablanca", "Asia/Tehran",  "Pacific/Kiritimati", "America/Sao_Paulo", "right/UTC",
                              "right/Europe/Paris"};

TEST(LocalTimeTest, EqualsLocaltimeEverywhere) {
  // The fixed seed makes a failure repeatable; the generator runs on from zone to zone.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int64_t> any(-4000000000LL, 4200000000LL);
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    UseZone(zone);
    for (int i = 0; i < 20000; ++i) ExpectSameAsLibc(any(rng));
    // Around every transition of 2018 to 2026, to the second.
    time_t t = 1514764800;  // 2018-01-01
    long prev = 0;
    bool first = true;
    for (; t < 1798761600; t += 900) {
      struct tm tm;
      localtime_r(&t, &tm);
      if (!first && tm.tm_gmtoff != prev) {
        // The change lies after t - 900 and no later than t, so this window covers at least 1800
        // seconds before it and 900 after it.
        for (int64_t d = -1800; d <= 1800; d += 1) ExpectSameAsLibc(t - 900 + d);
      }
      prev = tm.tm_gmtoff;
      first = false;
    }
    for (int64_t edge : {int64_t{0}, int64_t{-1}, int64_t{86399}, int64_t{-86400}, int64_t{951782400},
                         int64_t{4102444800}, int64_t{-2208988800}}) {
      ExpectSameAsLibc(edge);
    }
  }
  UseZone("UTC");
}

TEST(LocalTimeTest, ManyThreads) {
  UseZone("Europe/Berlin");
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([k] {
      // 400 days exceed the 256 slots of a thread's cache, so later days overwrite earlier ones.
      for (int64_t t = 1600000000 + k; t < 1600000000 + 86400 * 400; t += 7777) ExpectSameAsLibc(t);
    });
  }
  for (auto& th : threads) th.join();
  UseZone("UTC");
}

}  // namespace
}  // namespace xoq

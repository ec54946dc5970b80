// The wall clock, its break-down in UTC and in a zone given by TZ, and the
// cryptographic random source.
#include <gtest/gtest.h>

#include <set>

#include "platform/calendar.h"
#include "platform/clock.h"
#include "support/scoped_env.h"

namespace platform_calendar_test {

// Checks the wall clock against plausible ranges, the calendar break-down against known moments,
// and the random source for variety. Same compares a broken-down moment field by field; months
// count from 1 and week days from Sunday as 0, so Thursday 1970-01-01 has week day 4.
bool Same(const platform::CalendarTime& t, int64_t year, int32_t month, int32_t day, int32_t week, int32_t hour,
          int32_t minute, int32_t second) {
  return t.year == year && t.month == month && t.day == day && t.weekDay == week && t.hour == hour &&
         t.minute == minute && t.second == second;
}

TEST(PlatformCalendar, ReadsTheWallClock) {
  int64_t seconds = 0;
  // Starts outside the valid range, so a value left unwritten fails the check below.
  int32_t nanoseconds = -1;
  ASSERT_TRUE(platform::UtcNow(&seconds, &nanoseconds));
  EXPECT_GT(seconds, 1600000000);  // after 2020
  EXPECT_GE(nanoseconds, 0);
  EXPECT_LT(nanoseconds, 1000000000);
  const int64_t ms = platform::UnixTimeMilliseconds();
  // The two clocks are read one after the other, so a few seconds' difference is accepted.
  EXPECT_LE(std::llabs(ms / 1000 - seconds), 5);
}

TEST(PlatformCalendar, BreaksMomentsDown) {
  platform::CalendarTime t{};
  ASSERT_TRUE(platform::BreakDownUtc(0, &t));
  EXPECT_TRUE(Same(t, 1970, 1, 1, 4, 0, 0, 0));
  ASSERT_TRUE(platform::BreakDownUtc(951825599, &t));  // 2000-02-29 11:59:59
  EXPECT_TRUE(Same(t, 2000, 2, 29, 2, 11, 59, 59));
  // Moments before 1970 must round down: -1 is the last second of the day before, not a time
  // within 1970-01-01.
  ASSERT_TRUE(platform::BreakDownUtc(-1, &t));
  EXPECT_TRUE(Same(t, 1969, 12, 31, 3, 23, 59, 59));
  ASSERT_TRUE(platform::BreakDownUtc(253402300799, &t));  // 9999-12-31 23:59:59
  EXPECT_TRUE(Same(t, 9999, 12, 31, 5, 23, 59, 59));
  {
    // Tokyo is nine hours ahead of UTC, so moment 0 reads 09:00 on the same day.
    ScopedEnv tz("TZ", "Asia/Tokyo");
    ASSERT_TRUE(platform::BreakDownLocal(0, &t));
    EXPECT_TRUE(Same(t, 1970, 1, 1, 4, 9, 0, 0));
  }
  {
    ScopedEnv tz("TZ", "UTC");
    ASSERT_TRUE(platform::BreakDownLocal(86399, &t));
    EXPECT_TRUE(Same(t, 1970, 1, 1, 4, 23, 59, 59));
  }
  // A moment beyond the calendar's years leaves the record as it was.
  platform::CalendarTime kept{1, 2, 3, 4, 5, 6, 7};
  EXPECT_FALSE(platform::BreakDownUtc(INT64_MAX, &kept));
  EXPECT_FALSE(platform::BreakDownLocal(INT64_MIN, &kept));
  EXPECT_TRUE(Same(kept, 1, 2, 3, 4, 5, 6, 7));
}

TEST(PlatformCalendar, CryptoRandomVaries) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 8; i++) {
    uint32_t value = 0;
    ASSERT_TRUE(platform::CryptoRandom32(&value));
    seen.insert(value);
  }
  // Passes with 7 or 8 different values, so one chance repeat among the eight draws is tolerated.
  EXPECT_GT(seen.size(), 6u);
}

}  // namespace

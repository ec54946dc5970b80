// Calendar arithmetic over the 12-byte DateTime record: day numbers count
// from 0001-01-01 (day 0) of the proleptic Gregorian calendar, seconds and
// microseconds from its midnight; all counts signed 64-bit, divisions
// truncating. Leap years count, leap seconds do not. Values beyond the
// record's ranges give what the arithmetic yields (wrapping, never
// overflowing); nothing is checked.
#pragma once
#include <cstdint>

#include "vantor/vantor_date_time.h"

namespace platform {
struct CalendarTime;
}

namespace Vantor {

class LString;

class LCalendar {
 public:
  static bool IsLeapYear(int64_t year);
  // 0 for a month outside 1-12.
  static int32_t DaysOfMonth(int64_t year, int64_t month);
  // Months past 12 add nothing; the day is added as it is.
  static int64_t DaysOfDate(int64_t year, int64_t month, int64_t day);
  // 0 (Sunday) - 6.
  static int32_t DayOfWeek(int64_t year, int64_t month, int64_t day);

  static int64_t GetDays(const LDateTime& t);
  // Sets year, month, day and week.
  static void SetDateFromDays(LDateTime& t, int64_t days);
  // The date and time of day; msec and usec play no part and stay.
  static int64_t GetSeconds(const LDateTime& t);
  static void SetSeconds(LDateTime& t, int64_t seconds);
  static int64_t GetMicroseconds(const LDateTime& t);
  static void SetMicroseconds(LDateTime& t, int64_t microseconds);
  // The clock now; false, the record unchanged, when it cannot be read.
  static bool SetLocalNow(LDateTime& t);
  static bool SetUTCNow(LDateTime& t);
  // The broken-down fields, msec and usec 0; null changes nothing.
  static void SetFromTm(LDateTime& t, const platform::CalendarTime* time);

  // The wall clock read by every date and clock here: seconds and
  // nanoseconds since 1970 (platform::UtcNow); a test may put a failing
  // reader in its place.
  using ClockReader = bool (*)(int64_t* seconds, int32_t* nanoseconds);
  static ClockReader s_readClock;
};

// UTC minus local time in seconds, daylight time included (0 when the zone
// cannot be read), and the zone's name (empty then).
int64_t GetTimeZoneBias();
LString GetTimeZoneName();

}  // namespace Vantor

// Calendar arithmetic over the DateTime record: day, second and
// microsecond counts from 0001-01-01 00:00:00 in the proleptic Gregorian
// calendar, signed 64-bit with truncating divisions; and the clock readings.
// Counts beyond the record's ranges give what the arithmetic yields, but
// never overflow: the sums that could are taken in unsigned words.
#include "vantor/vantor_calendar.h"

#include "platform/calendar.h"
#include "platform/local_time.h"
#include "vantor/vantor_string.h"

namespace Vantor {

namespace {

constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// a * b + c without signed overflow (wrapping).
int64_t MulAdd(int64_t a, int64_t b, int64_t c) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b) + static_cast<uint64_t>(c));
}

}  // namespace

LCalendar::ClockReader LCalendar::s_readClock = platform::UtcNow;

bool LCalendar::IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int32_t LCalendar::DaysOfMonth(int64_t year, int64_t month) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kMonthDays[month - 1];
}

int64_t LCalendar::DaysOfDate(int64_t year, int64_t month, int64_t day) {
  // The record's fields keep every term far inside 64 bits; larger
  // arguments wrap instead of overflowing.
  const int64_t y = static_cast<int64_t>(static_cast<uint64_t>(year) - 1);
  int64_t days = MulAdd(y, 365, y / 4 - y / 100 + y / 400);
  for (int64_t m = 1; m < month && m <= 12; m++) days += DaysOfMonth(year, m);
  return MulAdd(1, days, static_cast<int64_t>(static_cast<uint64_t>(day) - 1));
}

int32_t LCalendar::DayOfWeek(int64_t year, int64_t month, int64_t day) {
  const int64_t r = MulAdd(1, DaysOfDate(year, month, day), 1) % 7;
  return static_cast<int32_t>(r < 0 ? r + 7 : r);
}

int64_t LCalendar::GetDays(const LDateTime& t) { return DaysOfDate(t.year, t.month, t.day); }

void LCalendar::SetDateFromDays(LDateTime& t, int64_t days) {
  int64_t r = days;
  const int64_t q400 = r / 146097;
  r -= q400 * 146097;
  const int64_t q100 = r / 36524;
  r -= q100 * 36524;
  const int64_t q4 = r / 1461;
  r -= q4 * 1461;
  const int64_t q1 = r / 365;
  r -= q1 * 365;
  const int16_t y0 = static_cast<int16_t>(static_cast<uint64_t>(400 * q400 + 100 * q100 + 4 * q4 + q1));
  int32_t y = static_cast<int32_t>(y0) + 1;
  // The last day of a leap year, which the cycles count as the first of
  // the next one.
  if (r == 0 && DaysOfDate(y, 1, 1) == MulAdd(1, days, 1)) {
    y = y0;
    r = 365;
  }
  int32_t m = 1;
  while (m < 12 && r >= DaysOfMonth(y, m)) r -= DaysOfMonth(y, m++);
  t.year = static_cast<int16_t>(y);
  t.month = static_cast<uint8_t>(m);
  t.day = static_cast<uint8_t>(r + 1);
  t.week = static_cast<uint8_t>(DayOfWeek(t.year, t.month, t.day));
}

int64_t LCalendar::GetSeconds(const LDateTime& t) {
  return MulAdd(GetDays(t), 86400, int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 + t.second);
}

void LCalendar::SetSeconds(LDateTime& t, int64_t seconds) {
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds - days * 86400;
  t.hour = static_cast<uint8_t>(rest / 3600);
  t.minute = static_cast<uint8_t>(rest % 3600 / 60);
  t.second = static_cast<uint8_t>(rest % 60);
  SetDateFromDays(t, days);
}

int64_t LCalendar::GetMicroseconds(const LDateTime& t) {
  return MulAdd(MulAdd(GetSeconds(t), 1000, t.msec), 1000, t.usec);
}

void LCalendar::SetMicroseconds(LDateTime& t, int64_t microseconds) {
  const int64_t s = microseconds / 1000000;
  const int64_t u = microseconds - s * 1000000;
  SetSeconds(t, s);
  t.msec = static_cast<uint16_t>(u / 1000);
  t.usec = static_cast<uint16_t>(u % 1000);
}

void LCalendar::SetFromTm(LDateTime& t, const platform::CalendarTime* time) {
  if (!time) return;
  t.year = static_cast<int16_t>(time->year);
  t.month = static_cast<uint8_t>(time->month);
  t.day = static_cast<uint8_t>(time->day);
  t.week = static_cast<uint8_t>(time->weekDay);
  t.hour = static_cast<uint8_t>(time->hour);
  t.minute = static_cast<uint8_t>(time->minute);
  t.second = static_cast<uint8_t>(time->second);
  t.msec = 0;
  t.usec = 0;
}

namespace {

bool SetNow(LDateTime& t, bool local) {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  platform::CalendarTime c;
  if (!LCalendar::s_readClock(&seconds, &nanoseconds)) return false;
  if (!(local ? platform::BreakDownLocal(seconds, &c) : platform::BreakDownUtc(seconds, &c))) return false;
  LCalendar::SetFromTm(t, &c);
  t.msec = static_cast<uint16_t>(nanoseconds / 1000000);
  t.usec = static_cast<uint16_t>(nanoseconds / 1000 % 1000);
  return true;
}

}  // namespace

bool LCalendar::SetLocalNow(LDateTime& t) { return SetNow(t, true); }

bool LCalendar::SetUTCNow(LDateTime& t) { return SetNow(t, false); }

int64_t GetTimeZoneBias() {
  // The platform's offset already includes daylight time when it is in
  // force.
  platform::TimeZoneInfo zone;
  if (!platform::CurrentTimeZone(&zone)) return 0;
  return zone.utcMinusLocalSeconds;
}

LString GetTimeZoneName() {
  platform::TimeZoneInfo zone;
  if (!platform::CurrentTimeZone(&zone)) return LString();
  return LString(zone.name);
}

}  // namespace Vantor

// The system layer's calendar date and time, and the stopwatch.
//
// SDateTime: eight 16-bit fields, the day before the day of week (unlike
// SYSTEMTIME). Day numbers count from 0 = 1 January of year 1 in the
// proleptic Gregorian calendar.
//
// SStopWatch: elapsed milliseconds from the performance counter (or the
// millisecond ticks when there is none). Process-wide, every stopwatch that
// is not paused can be switched to a global clock that advances only through
// AddGlobalClock; the global base keeps both views consistent.
#pragma once
#include <cstdint>

namespace MSystem {

struct SDateTime {
  int16_t year;
  uint16_t month;      // 1..12
  uint16_t day;        // 1..31
  uint16_t dayOfWeek;  // 0 = Sunday
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;

  // The current local time (all fields zero when it cannot be read).
  void SetCurrentLocalTime();

  static int64_t DateToDays(int year, unsigned month, unsigned day);
  static bool IsLeapYear(int year);
  // 0 for a month outside 1..12.
  static unsigned DaysInMonth(int year, unsigned month);
  static unsigned DayOfWeek(int year, unsigned month, unsigned day);

  int64_t ToDays() const;
  unsigned GetDayOfWeek() const;
  // Sets year, month, day and day of week for a day number >= 0; returns the
  // day of week. The time fields are untouched.
  unsigned SetDays(int64_t days);
  int64_t ToMilliseconds() const;
  unsigned SetMilliseconds(int64_t milliseconds);
  // This record's field minus the other's for the first field that differs
  // (the day of week takes no part); 0 when equal.
  int Compare(const SDateTime& other) const;
};

static_assert(sizeof(SDateTime) == 16, "SDateTime is eight 16-bit fields");

struct SStopWatch {
  int64_t m_start;       // counter (or tick) value at elapsed time 0
  int64_t m_frequency;   // counter ticks per second; 0 without a counter
  double m_storedTime;   // frozen by Pause or given to SetTime
  int32_t m_globalBase;  // global clock at elapsed global time 0
  bool m_highResolution;
  bool m_paused;

  // The furthest reading SetTime sets, either side of 0 (about 69 years in
  // milliseconds); one past it is held there. Further, the counter's start
  // would pass 64 bits.
  static constexpr int64_t kMaxTime = int64_t(1) << 41;

  SStopWatch();

  int64_t GetTime() const;
  double GetRealTime() const;
  void SetTime(int64_t milliseconds);
  void Pause();
  void Resume();

  static void SetGlobalClockMode(bool on);
  static bool IsGlobalClockMode();
  // Adds atomically; returns the value before the addition.
  static int32_t AddGlobalClock(int32_t milliseconds);
  static int32_t GetGlobalClock();
};

}  // namespace MSystem

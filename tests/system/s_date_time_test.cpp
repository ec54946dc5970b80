/*
 * Checks calendar arithmetic on a count of days from 1 January of year 1, and a stopwatch that
 * follows either real time or a clock advanced by hand. The calendar is tried on fixed dates, on
 * every day up to the end of 9999, and on random days against gmtime_r. The real-time cases take a
 * tick before the stopwatch starts and derive the upper bound from it, so a slow machine widens
 * the bound instead of failing the test. The hand-driven mode is shared by all stopwatches, so the
 * case that turns it on must turn it off again.
 */
#include "system/s_date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>

#include "platform/clock.h"

namespace s_date_time_test {

using MSystem::SDateTime;
using MSystem::SStopWatch;

// Sets only the date; the weekday field is not filled in, so a test that needs it must have it
// computed.
SDateTime Date(int y, unsigned m, unsigned d) {
  SDateTime t{};
  t.year = static_cast<int16_t>(y);
  t.month = static_cast<uint16_t>(m);
  t.day = static_cast<uint16_t>(d);
  return t;
}

TEST(DateTime, KnownDays) {
  EXPECT_EQ(SDateTime::DateToDays(1, 1, 1), 0);
  EXPECT_EQ(SDateTime::DayOfWeek(1, 1, 1), 1u);
  EXPECT_EQ(SDateTime::DateToDays(2000, 3, 1), 730179);
  EXPECT_EQ(SDateTime::DateToDays(1970, 1, 1), 719162);
  // Weekdays count from Sunday as 0. Day 0 is a Monday, and for day 719162 the same count gives
  // (719162 + 1) % 7 = 4, a Thursday.
  EXPECT_EQ(SDateTime::DayOfWeek(1970, 1, 1), 4u);
  EXPECT_EQ(Date(1970, 1, 1).GetDayOfWeek(), 4u);
  // A month index from 13 up adds no days.
  EXPECT_EQ(SDateTime::DateToDays(2001, 14, 1), SDateTime::DateToDays(2002, 1, 1));
}

TEST(DateTime, LeapYearsAndMonthLengths) {
  // The Gregorian rule also holds for year 0 and below: -100 is not divisible by 400 and is a
  // common year, while -400 is a leap year.
  struct Case { int year; bool leap; } cases[] = {
      {2000, true}, {2024, true}, {1900, false}, {2023, false}, {0, true}, {-4, true}, {-100, false}, {-400, true}};
  for (const auto& c : cases) EXPECT_EQ(SDateTime::IsLeapYear(c.year), c.leap) << c.year;
  EXPECT_EQ(SDateTime::DaysInMonth(1900, 2), 28u);
  EXPECT_EQ(SDateTime::DaysInMonth(2000, 2), 29u);
  EXPECT_EQ(SDateTime::DaysInMonth(2024, 13), 0u);
  EXPECT_EQ(SDateTime::DaysInMonth(2024, 0), 0u);
  EXPECT_EQ(SDateTime::DaysInMonth(2024, 4), 30u);
}

TEST(DateTime, SetDaysCycleEnds) {
  // Last days of cycles, where plain division goes one too far: 146096 / 36524 is 4, though a
  // 400-year cycle has only centuries 0 to 3, and 1460 / 365 is 4, though a four-year cycle has
  // only years 0 to 3. Both must stay on 31 December and not run into a next year.
  struct Case { int64_t n; int y; unsigned m, d; } cases[] = {
      {146096, 400, 12, 31}, {1460, 4, 12, 31}, {0, 1, 1, 1}, {146097, 401, 1, 1}, {36523, 100, 12, 31}, {36524, 101, 1, 1}};
  for (const auto& c : cases) {
    SDateTime t{};
    // Shows that SetDays changes the date fields and leaves the time of day alone.
    t.hour = 7;
    const unsigned dow = t.SetDays(c.n);
    EXPECT_EQ(t.year, c.y) << c.n;
    EXPECT_EQ(t.month, c.m) << c.n;
    EXPECT_EQ(t.day, c.d) << c.n;
    EXPECT_EQ(dow, t.dayOfWeek);
    EXPECT_EQ(t.hour, 7);
  }
}

TEST(DateTime, SetDaysRoundTripsEveryDay) {
  const int64_t last = SDateTime::DateToDays(9999, 12, 31);
  SDateTime t{};
  for (int64_t n = 0; n <= last; ++n) {
    t.SetDays(n);
    // ASSERT rather than EXPECT, so a mistake stops at its first day instead of being reported for
    // millions of them.
    ASSERT_EQ(t.ToDays(), n);
    ASSERT_GE(t.day, 1);
    ASSERT_LE(t.day, SDateTime::DaysInMonth(t.year, t.month));
  }
  EXPECT_EQ(t.year, 9999);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 31);
}

TEST(DateTime, AgreesWithGmtime) {
  // The fixed seed brings a failing day up again on the next run.
  std::mt19937_64 rng(12345);
  const int64_t first = SDateTime::DateToDays(1601, 1, 1);
  const int64_t last = SDateTime::DateToDays(9999, 12, 31);
  const int64_t epoch = SDateTime::DateToDays(1970, 1, 1);
  std::uniform_int_distribution<int64_t> pick(first, last);
  for (int i = 0; i < 100000; ++i) {
    const int64_t n = pick(rng);
    // Negative for days before 1970, and past 32 bits for late years, so the product is formed in
    // 64 bits.
    const time_t seconds = static_cast<time_t>((n - epoch) * 86400);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&seconds, &tm), nullptr);
    SDateTime t{};
    const unsigned dow = t.SetDays(n);
    ASSERT_EQ(t.year, tm.tm_year + 1900) << n;
    ASSERT_EQ(t.month, tm.tm_mon + 1) << n;
    ASSERT_EQ(t.day, tm.tm_mday) << n;
    ASSERT_EQ(dow, static_cast<unsigned>(tm.tm_wday)) << n;
  }
}

TEST(DateTime, Milliseconds) {
  SDateTime t{};
  // The last millisecond of day 0: 24 * 60 * 60 * 1000 - 1.
  t.SetMilliseconds(86399999);
  EXPECT_EQ(t.year, 1);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.millisecond, 999);
  EXPECT_EQ(t.ToMilliseconds(), 86399999);

  SDateTime u = Date(2026, 12, 17);
  u.hour = 14;
  u.minute = 3;
  u.second = 9;
  u.millisecond = 42;
  SDateTime v{};
  v.SetMilliseconds(u.ToMilliseconds());
  EXPECT_EQ(v.Compare(u), 0);
  // Checked on its own because Compare ignores the weekday.
  EXPECT_EQ(v.dayOfWeek, 4);  // a Thursday
}

TEST(DateTime, Compare) {
  SDateTime a = Date(2000, 5, 5), b = Date(2000, 5, 5);
  a.dayOfWeek = 1;
  b.dayOfWeek = 3;
  EXPECT_EQ(a.Compare(b), 0);
  EXPECT_EQ(Date(2001, 1, 1).Compare(Date(2000, 12, 31)), 1);
  b.millisecond = 5;
  // The result is the difference in the first field that differs, not just a sign: 0 - 5 here, and
  // 3 - 1 = 2 for the months below, where the days no longer count.
  EXPECT_EQ(a.Compare(b), -5);
  EXPECT_EQ(Date(2000, 3, 1).Compare(Date(2000, 1, 31)), 2);
}

// Waits until real time has visibly moved on.
void WaitMilliseconds(int64_t ms) {
  const uint64_t start = platform::TickCount64();
  while (platform::TickCount64() - start < static_cast<uint64_t>(ms)) platform::Sleep(1);
}

// The most a stopwatch may have moved on since a tick reading: the real
// time passed, with 2 ms for the two clocks' resolutions.
int64_t MostSince(uint64_t tick) { return static_cast<int64_t>(platform::TickCount64() - tick) + 2; }

TEST(StopWatch, PausedValueRoundedAndExact) {
  SStopWatch w;
  // Setting the fields directly gives an exact fractional reading with no clock running: GetTime
  // rounds it to 1500, and GetRealTime keeps the .4.
  w.m_storedTime = 1500.4;
  w.m_paused = true;
  WaitMilliseconds(5);
  EXPECT_EQ(w.GetTime(), 1500);
  EXPECT_DOUBLE_EQ(w.GetRealTime(), 1500.4);
  w.Pause();  // already paused: keeps the value
  EXPECT_DOUBLE_EQ(w.GetRealTime(), 1500.4);
  // Read before Resume, so the bound below covers at least the time the stopwatch ran.
  const uint64_t resumedAt = platform::TickCount64();
  w.Resume();
  WaitMilliseconds(3);
  const int64_t t = w.GetTime();
  EXPECT_GE(t, 1501);
  EXPECT_LE(t, 1500 + MostSince(resumedAt));
}

TEST(StopWatch, SetTimeAndPauseResume) {
  SStopWatch w;
  const uint64_t setAt = platform::TickCount64();
  w.SetTime(5000);
  const int64_t before = w.GetTime();
  EXPECT_GE(before, 5000);
  WaitMilliseconds(3);
  EXPECT_GE(w.GetTime(), 5002);  // the tick wait is at least 2 ms of real time
  EXPECT_LE(w.GetTime(), 5000 + MostSince(setAt));

  w.Pause();
  const double frozen = w.GetRealTime();
  WaitMilliseconds(3);
  EXPECT_DOUBLE_EQ(w.GetRealTime(), frozen);
  const uint64_t resumedAt = platform::TickCount64();
  w.Resume();
  const double resumed = w.GetRealTime();
  EXPECT_GE(resumed, frozen - 1);
  EXPECT_LE(resumed, frozen + static_cast<double>(MostSince(resumedAt)));
}

TEST(StopWatch, GlobalClock) {
  const uint64_t madeAt = platform::TickCount64();
  SStopWatch w;
  SStopWatch::SetGlobalClockMode(true);
  // The clock's starting value is not assumed; only the growth between calls is checked.
  const int32_t before = SStopWatch::AddGlobalClock(16);
  EXPECT_EQ(SStopWatch::AddGlobalClock(16), before + 16);
  SStopWatch::AddGlobalClock(16);
  WaitMilliseconds(5);
  // Three steps of 16; the 5 ms of real time just waited do not count.
  EXPECT_EQ(w.GetTime(), 48);
  EXPECT_DOUBLE_EQ(w.GetRealTime(), 48.0);
  // A stopwatch set in global mode counts from the value given.
  SStopWatch v;
  v.SetTime(100);
  SStopWatch::AddGlobalClock(10);
  EXPECT_EQ(v.GetTime(), 110);
  SStopWatch::SetGlobalClockMode(false);
  // Out of global mode it reads real time since it was made again.
  EXPECT_LE(w.GetTime(), MostSince(madeAt));
}

// A reading past the range the counter's start can hold is held at its
// end: SetTime(INT64_MIN) overflowed (undefined behaviour) and readings
// past about 292 years of milliseconds wrapped.
TEST(StopWatch, SetTimePastItsRangeIsHeldAtItsEnd) {
  constexpr int64_t kMost = SStopWatch::kMaxTime;
  const struct {
    // The limit itself is accepted as it is, and values beyond it on either side are held there.
    // The reading then moves on from that end, which is why the upper bound adds the time passed.
    int64_t set, held;
  } cases[] = {{INT64_MAX, kMost}, {INT64_MIN, -kMost}, {int64_t(1) << 53, kMost}, {kMost, kMost}, {-kMost, -kMost}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    SStopWatch w;
    const uint64_t setAt = platform::TickCount64();
    w.SetTime(c.set);
    const int64_t t = w.GetTime();
    EXPECT_GE(t, c.held - 1);
    EXPECT_LE(t, c.held + MostSince(setAt));
    // Pausing and resuming starts the stopwatch again from its stored reading, which must stay at
    // the same end.
    w.Pause();
    w.Resume();
    EXPECT_GE(w.GetTime(), c.held - 1);
    EXPECT_LE(w.GetTime(), c.held + MostSince(setAt));
  }
}

}  // namespace

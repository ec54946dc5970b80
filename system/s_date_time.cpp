/*
 * Converts calendar dates to and from day and millisecond counts, and measures elapsed time. The
 * calendar half reduces a date to a day number and splits it back through cycles of 400, 100, 4
 * and 1 years; weekdays and millisecond counts rest on that same number. The stopwatch half keeps
 * a start point, not a running total: a reading is now minus the start, and setting or resuming
 * moves the start back. A process-wide clock can stand in for the counter, so each stopwatch also
 * carries a base for it.
 */
#include "system/s_date_time.h"

#include <algorithm>
#include <cmath>

#include "platform/atomic.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "system/s_system.h"

namespace MSystem {

namespace {

constexpr unsigned kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kDaysPer100Years = 36524;
constexpr int64_t kDaysPer4Years = 1461;
constexpr int64_t kMillisecondsPerDay = 86400000;

}  // namespace

void SDateTime::SetCurrentLocalTime() {
  platform::LocalTime now{};
  if (!platform::CurrentLocalTime(&now)) now = {};
  year = static_cast<int16_t>(now.year);
  month = now.month;
  day = now.day;
  dayOfWeek = now.dayOfWeek;
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  millisecond = now.milliseconds;
}

bool SDateTime::IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned SDateTime::DaysInMonth(int year, unsigned month) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kMonthLength[month - 1];
}

int64_t SDateTime::DateToDays(int year, unsigned month, unsigned day) {
  // Truncating divisions, as the calendar arithmetic always did.
  const int64_t y = static_cast<int64_t>(year) - 1;
  // Whole years before this one, with their leap days. For 1 March 2024, y = 2023 gives 738395 +
  // 505 - 20 + 5 = 738885, and January and February add 60, so the result is 738945.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (unsigned m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + static_cast<int64_t>(day) - 1;
}

unsigned SDateTime::DayOfWeek(int year, unsigned month, unsigned day) {
  // Day 0 is a Monday, hence the + 1 to make 0 Sunday: 738945 gives 5, a Friday. The remainder
  // takes the sign of the dividend, so negative day numbers may need the + 7.
  const int64_t r = (DateToDays(year, month, day) + 1) % 7;
  return static_cast<unsigned>(r < 0 ? r + 7 : r);
}

int64_t SDateTime::ToDays() const { return DateToDays(year, month, day); }

unsigned SDateTime::GetDayOfWeek() const {
  const int64_t r = (ToDays() + 1) % 7;
  return static_cast<unsigned>(r < 0 ? r + 7 : r);
}

unsigned SDateTime::SetDays(int64_t n) {
  if (n < 0) n = 0;
  int64_t rest = n;
  const int64_t c400 = rest / kDaysPer400Years;
  rest %= kDaysPer400Years;
  const int64_t c100 = rest / kDaysPer100Years;
  rest %= kDaysPer100Years;
  const int64_t c4 = rest / kDaysPer4Years;
  rest %= kDaysPer4Years;
  const int64_t years = rest / 365;
  rest %= 365;
  int64_t y = 400 * c400 + 100 * c100 + 4 * c4 + years + 1;
  // The last day of a cycle (31 December of a leap year) splits as day 0 of
  // the following year.
  if (rest == 0 && n + 1 == DateToDays(static_cast<int>(y), 1, 1)) {
    // For n = 1460 the split gives year 5 with rest 0, but 1 January of year 5 is day 1461, so
    // this is 31 December of year 4.
    --y;
    rest = 365;
  }
  unsigned m = 1;
  while (m <= 12) {
    const unsigned length = DaysInMonth(static_cast<int>(y), m);
    if (rest < length) break;
    rest -= length;
    ++m;
  }
  year = static_cast<int16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(rest + 1);
  dayOfWeek = static_cast<uint16_t>(DayOfWeek(year, month, day));
  return dayOfWeek;
}

int64_t SDateTime::ToMilliseconds() const {
  return ToDays() * kMillisecondsPerDay + static_cast<int64_t>(hour) * 3600000 +
         static_cast<int64_t>(minute) * 60000 + static_cast<int64_t>(second) * 1000 + millisecond;
}

unsigned SDateTime::SetMilliseconds(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t days = ms / kMillisecondsPerDay;
  const int64_t r = ms % kMillisecondsPerDay;
  hour = static_cast<uint16_t>(r / 3600000);
  minute = static_cast<uint16_t>((r / 60000) % 60);
  second = static_cast<uint16_t>((r / 1000) % 60);
  millisecond = static_cast<uint16_t>(r % 1000);
  return SetDays(days);
}

int SDateTime::Compare(const SDateTime& other) const {
  // Fields are compared from most to least significant, so the sign orders the two records; the
  // size of the difference has no fixed unit.
  if (year != other.year) return year - other.year;
  const uint16_t SDateTime::*fields[] = {&SDateTime::month,  &SDateTime::day,    &SDateTime::hour,
                                         &SDateTime::minute, &SDateTime::second, &SDateTime::millisecond};
  for (auto field : fields) {
    if (this->*field != other.*field) return static_cast<int>(this->*field) - static_cast<int>(other.*field);
  }
  return 0;
}

// ---- Stopwatch ----

namespace {

// Process-wide; read and written without locks except the locked add.
bool g_globalClockMode = false;
int32_t g_globalClock = 0;

bool GlobalMode() { return __atomic_load_n(&g_globalClockMode, __ATOMIC_RELAXED); }
int32_t GlobalClock() { return __atomic_load_n(&g_globalClock, __ATOMIC_RELAXED); }

int64_t ReadCounter() {
  const int64_t c = platform::PerformanceCounter();
  return c != 0 ? c : static_cast<int64_t>(platform::TickCount());
}

int64_t Ticks() { return static_cast<int64_t>(GetMillisecondTicks()); }

// (delta × 1,000) / frequency through a 128-bit intermediate: with a
// nanosecond counter the product passes 64 bits after about 106 days.
int64_t CounterToMilliseconds(int64_t delta, int64_t frequency) {
  return static_cast<int64_t>(static_cast<__int128>(delta) * 1000 / frequency);
}

}  // namespace

SStopWatch::SStopWatch() {
  // A frequency of 0 or below selects the millisecond ticks. No method changes the choice later,
  // since m_start is in the units of the chosen source.
  m_frequency = platform::PerformanceFrequency();
  if (m_frequency < 0) m_frequency = 0;
  m_highResolution = m_frequency != 0;
  m_start = m_highResolution ? ReadCounter() : Ticks();
  m_storedTime = 0;
  m_paused = false;
  m_globalBase = GlobalClock();
}

int64_t SStopWatch::GetTime() const {
  // Paused comes first, so a frozen reading ignores the global clock. It is rounded while a
  // running one is truncated: 1.5 ms reads as 2 when paused and as 1 when running on the counter.
  if (m_paused) return std::llround(m_storedTime);
  if (GlobalMode()) return static_cast<int64_t>(GlobalClock()) - m_globalBase;
  if (m_highResolution) return CounterToMilliseconds(ReadCounter() - m_start, m_frequency);
  return Ticks() - m_start;
}

double SStopWatch::GetRealTime() const {
  if (m_paused) return m_storedTime;
  if (GlobalMode()) return static_cast<double>(static_cast<int64_t>(GlobalClock()) - m_globalBase);
  if (m_highResolution) {
    return static_cast<double>(ReadCounter() - m_start) * 1000.0 / static_cast<double>(m_frequency);
  }
  return static_cast<double>(Ticks() - m_start);
}

void SStopWatch::SetTime(int64_t ms) {
  ms = std::clamp(ms, -kMaxTime, kMaxTime);
  m_start = m_highResolution ? ReadCounter() : Ticks();
  m_storedTime = static_cast<double>(ms);
  if (!m_highResolution) {
    m_start = Ticks() - ms;
  } else if (ms != 0) {
    // Held to 2^61 counts either way: a counter faster than a nanosecond's
    // would otherwise take the start past 64 bits.
    constexpr __int128 kFurthest = __int128(1) << 61;
    // At 10,000,000 counts a second, 1500 ms moves the start back 15,000,000 counts, so the next
    // reading begins at 1500.
    const __int128 shift = std::clamp(static_cast<__int128>(m_frequency) * ms / 1000, -kFurthest, kFurthest);
    m_start = static_cast<int64_t>(static_cast<__int128>(m_start) - shift);
  }
  m_paused = false;
  // Moves the global base too, so a mode switch still finds the set time: with the global clock at
  // 500 and ms = 200, the base is 300.
  m_globalBase = static_cast<int32_t>(GlobalClock() - ms);
}

void SStopWatch::Pause() {
  if (m_paused) return;
  // Must be read before m_paused is set, since GetRealTime would then return the old stored value.
  m_storedTime = GetRealTime();
  m_paused = true;
}

void SStopWatch::Resume() {
  if (!m_paused) return;
  const int64_t rounded = std::llround(m_storedTime);
  if (m_highResolution) {
    // The start becomes now less the stored time, so the pause itself is not counted. The
    // unrounded value keeps the fraction of a millisecond that the ticks and the global base
    // cannot hold.
    m_start = ReadCounter() - std::llround(static_cast<double>(m_frequency) * m_storedTime / 1000.0);
  } else {
    m_start = Ticks() - rounded;
  }
  m_paused = false;
  m_globalBase = static_cast<int32_t>(GlobalClock() - rounded);
}

void SStopWatch::SetGlobalClockMode(bool on) { __atomic_store_n(&g_globalClockMode, on, __ATOMIC_RELAXED); }

bool SStopWatch::IsGlobalClockMode() { return GlobalMode(); }

int32_t SStopWatch::AddGlobalClock(int32_t ms) {
  return __atomic_fetch_add(&g_globalClock, ms, __ATOMIC_SEQ_CST);
}

int32_t SStopWatch::GetGlobalClock() { return GlobalClock(); }

}  // namespace MSystem

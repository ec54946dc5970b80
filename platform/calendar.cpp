/*
 * Wraps the system's clock, calendar and random calls so that each failure comes back as false
 * with the outputs untouched. Both break-downs range-check the seconds, call the reentrant library
 * function on a local tm and share one conversion.
 */
#include "platform/calendar.h"

#include <errno.h>
#include <sys/random.h>
#include <time.h>

#include <limits>

namespace platform {

namespace {

// tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Widening before the
// addition keeps a huge year from overflowing int.
bool FromTm(const tm& t, CalendarTime* out) {
  out->year = static_cast<int64_t>(t.tm_year) + 1900;
  out->month = t.tm_mon + 1;
  out->day = t.tm_mday;
  out->weekDay = t.tm_wday;
  out->hour = t.tm_hour;
  out->minute = t.tm_min;
  out->second = t.tm_sec;
  return true;
}

bool FitsTimeT(int64_t seconds) {
  return seconds >= std::numeric_limits<time_t>::min() && seconds <= std::numeric_limits<time_t>::max();
}

}  // namespace

bool UtcNow(int64_t* seconds, int32_t* nanoseconds) {
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  *seconds = static_cast<int64_t>(now.tv_sec);
  *nanoseconds = static_cast<int32_t>(now.tv_nsec);
  return true;
}

bool BreakDownUtc(int64_t seconds, CalendarTime* out) {
  if (!FitsTimeT(seconds)) return false;
  time_t moment = static_cast<time_t>(seconds);
  tm t;
  if (!gmtime_r(&moment, &t)) return false;
  return FromTm(t, out);
}

bool BreakDownLocal(int64_t seconds, CalendarTime* out) {
  if (!FitsTimeT(seconds)) return false;
  tzset();  // TZ may have changed since the last look
  time_t moment = static_cast<time_t>(seconds);
  tm t;
  if (!localtime_r(&moment, &t)) return false;
  return FromTm(t, out);
}

bool CryptoRandom32(uint32_t* value) {
  uint32_t bits = 0;
  // A short or interrupted read is retried for the whole word, at most eight times; another error
  // fails at once.
  for (int tries = 0; tries < 8; tries++) {
    ssize_t got = getrandom(&bits, sizeof bits, 0);
    if (got == static_cast<ssize_t>(sizeof bits)) {
      *value = bits;
      return true;
    }
    if (got < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace platform

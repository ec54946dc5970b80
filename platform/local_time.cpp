/*
 * Converts clock readings to calendar fields and describes the zone in force, reading TZ afresh
 * for each query of the present. Failure returns false and leaves the output untouched.
 */
#include "platform/local_time.h"

#include <string.h>
#include <time.h>

namespace platform {

bool ToLocalTime(const timespec& ts, LocalTime* out) {
  tm t;
  time_t seconds = ts.tv_sec;
  if (!localtime_r(&seconds, &t)) return false;
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  out->year = static_cast<uint16_t>(t.tm_year + 1900);
  out->month = static_cast<uint16_t>(t.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(t.tm_wday);
  out->day = static_cast<uint16_t>(t.tm_mday);
  out->hour = static_cast<uint16_t>(t.tm_hour);
  out->minute = static_cast<uint16_t>(t.tm_min);
  out->second = static_cast<uint16_t>(t.tm_sec);
  out->milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return true;
}

bool CurrentLocalTime(LocalTime* out) {
  tzset();  // TZ may have changed since the last look
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  return ToLocalTime(now, out);
}

bool CurrentTimeZone(TimeZoneInfo* out) {
  tzset();
  time_t now = time(nullptr);
  tm t;
  if (!localtime_r(&now, &t)) return false;
  // tm_gmtoff counts seconds east of UTC, so UTC+9 (32400) gives -32400.
  out->utcMinusLocalSeconds = static_cast<int32_t>(-t.tm_gmtoff);
  out->daylight = t.tm_isdst > 0;
  const char* name = tzname[out->daylight ? 1 : 0];
  if (t.tm_zone) name = t.tm_zone;
  // strncpy adds no terminator when the name fills the space.
  strncpy(out->name, name ? name : "", sizeof out->name - 1);
  out->name[sizeof out->name - 1] = '\0';
  return true;
}

}  // namespace platform

// The current local time and the local time zone.
#pragma once
#include <cstdint>

#include "platform/file.h"

struct timespec;

namespace platform {

// The moment ts as local time.
bool ToLocalTime(const timespec& ts, LocalTime* out);
// Now, as local time (GetLocalTime).
bool CurrentLocalTime(LocalTime* out);

// The zone in force now: UTC minus local time in seconds, and its name
// (TZ's abbreviation, ASCII).
struct TimeZoneInfo {
  int32_t utcMinusLocalSeconds;
  bool daylight;
  char name[32];
};
bool CurrentTimeZone(TimeZoneInfo* out);

}  // namespace platform

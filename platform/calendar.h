// The wall clock as UTC seconds and nanoseconds since 1970, its break-down
// into calendar fields in UTC or in the local zone, and a random seed from
// the system's cryptographic source.
#pragma once
#include <cstdint>

namespace platform {

// A moment broken down into calendar fields.
struct CalendarTime {
  int64_t year;     // the full year (1970, 2024, ...)
  int32_t month;    // 1-12
  int32_t day;      // 1-31
  int32_t weekDay;  // 0 (Sunday) - 6
  int32_t hour;     // 0-23
  int32_t minute;   // 0-59
  int32_t second;   // 0-60 (a leap second)
};

// The real-time clock; false (both left unchanged) when it cannot be read.
bool UtcNow(int64_t* seconds, int32_t* nanoseconds);

// seconds since 1970 as UTC or local calendar fields; false (out unchanged)
// for a moment the calendar functions cannot represent. The local zone is
// looked up again each call, so a changed TZ counts.
bool BreakDownUtc(int64_t seconds, CalendarTime* out);
bool BreakDownLocal(int64_t seconds, CalendarTime* out);

// 32 random bits from the system's cryptographic source; false when it
// gives none.
bool CryptoRandom32(uint32_t* value);

}  // namespace platform

// The system layer's calendar date and time: eight 16-bit fields, the day
// before the day of week (unlike SYSTEMTIME).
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
};

}  // namespace MSystem

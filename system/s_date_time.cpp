#include "system/s_date_time.h"

#include "platform/local_time.h"

namespace MSystem {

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

}  // namespace MSystem

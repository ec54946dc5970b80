// MirelGL::MGLMediaTimeSource: where the render media player's frame sink
// and graph read the time, in 100 ns units from a fixed point of the
// source's own. The real one is the process's monotonic counter; a player
// given another (tests) times its own clock, its waits and its end of
// stream by that one alone, so the picture moves on its own only as far
// as that source says.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace MirelGL {

class MGLMediaTimeSource {
 public:
  virtual ~MGLMediaTimeSource() = default;
  virtual int64_t Now() = 0;
  // The process's monotonic clock.
  static MGLMediaTimeSource& Real();

 private:
  class RealSource;
};

class MGLMediaTimeSource::RealSource : public MGLMediaTimeSource {
 public:
  int64_t Now() override {
    const int64_t frequency = platform::PerformanceFrequency();
    if (frequency <= 0) return static_cast<int64_t>(platform::TickCount64()) * 10000;
    const __int128 ticks = platform::PerformanceCounter();
    return static_cast<int64_t>(ticks * 10000000 / frequency);
  }
};

inline MGLMediaTimeSource& MGLMediaTimeSource::Real() {
  static RealSource real;
  return real;
}

}  // namespace MirelGL

// The four rounding modes for tests of narrowing, and a scope that sets
// one and puts back the mode before.
#pragma once

#include "platform/cpu.h"

namespace rounding_test {

class RoundingScope {
 public:
  explicit RoundingScope(platform::FloatRounding mode) : m_before(platform::CurrentFloatRounding()) {
    platform::SetFloatRounding(mode);
  }
  ~RoundingScope() { platform::SetFloatRounding(m_before); }
  RoundingScope(const RoundingScope&) = delete;
  RoundingScope& operator=(const RoundingScope&) = delete;

 private:
  platform::FloatRounding m_before;
};

struct Mode {
  const char* what;
  platform::FloatRounding mode;
};
inline constexpr Mode kModes[] = {
    {"to nearest", platform::FloatRounding::kNearest},
    {"down", platform::FloatRounding::kDown},
    {"up", platform::FloatRounding::kUp},
    {"toward zero", platform::FloatRounding::kTowardZero},
};

}  // namespace rounding_test

// Sums and differences of thread clock ticks (milliseconds), held at the
// 64-bit ends. Times come from scripts ("never" written as 2^63-1) and ticks
// from saved states, so neither may be trusted to stay in range: a wrapped
// end tick lies in the past and the wait would end at once.
#pragma once
#include <cstdint>

namespace DravinGL {

inline int64_t TickSum(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

inline int64_t TickDifference(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace DravinGL

// Floating to integer conversions of the script machine, with the x86
// results the language relies on and no undefined conversion.
#pragma once
#include <cstdint>

namespace Vantor {

// Truncates toward zero; NaN or |x| >= 2^63 gives INT64_MIN.
inline int64_t DoubleToInt64(double x) {
  if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) return static_cast<int64_t>(x);
  return INT64_MIN;
}

// Below 2^63 as DoubleToInt64; from 2^63 to below 2^64 the unsigned
// conversion; anything else 0x8000000000000000.
inline uint64_t DoubleToUInt64(double x) {
  if (x >= 9223372036854775808.0 && x < 18446744073709551616.0) return static_cast<uint64_t>(x);
  return static_cast<uint64_t>(DoubleToInt64(x));
}

// Rounded to single precision; beyond its range an infinity, as IEEE
// rounding gives (the plain conversion is undefined there).
inline float DoubleToFloat(double x) {
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (x >= kOverflow) return __builtin_inff();
  if (x <= -kOverflow) return -__builtin_inff();
  return static_cast<float>(x);
}

}  // namespace Vantor

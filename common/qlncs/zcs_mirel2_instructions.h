// The processor's static tables that every context copies at
// initialisation: the handler of each primary opcode and the general load
// and store routines by width code.
#pragma once
#include <cmath>
#include <cstring>
#include <limits>

#include "common/qlncs/zcs_mirel2_context.h"

namespace ZCSMirel2Processor {

extern const std::array<Handler, 256> g_handlers;
extern const std::array<LoadRoutine, 8> g_loadRoutines;
extern const std::array<StoreRoutine, 8> g_storeRoutines;

// Runs the context's instructions until a status bit or the global mask is
// set, and returns the status ORed with the mask (the body of
// Context::ExecuteCore's loop). Exceptions of handlers pass through.
uint32_t RunInstructions(Context* context);

// The host address of n bytes at offset through the record, or null.
inline uint8_t* RecordAddress(const BlockRecord& record, uint32_t offset, uint64_t n) {
  const uint32_t d = offset - record.base;
  if (static_cast<int32_t>(d) < 0 || uint64_t{d} + n > record.length) return nullptr;
  return record.host + d;
}

// A register's bits as a double, and back.
inline double AsDouble(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
inline uint64_t DoubleBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}
inline float AsSingle(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline uint32_t SingleBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// A finite double beyond the single range narrowed as IEEE narrowing does
// in the current rounding mode: to nearest the largest single below the
// half-way point to 2^128, infinity from there; toward zero, or toward the
// infinity of the other sign, the largest single; toward its own infinity,
// infinity. No host conversion out of range takes place.
float OutOfRangeToSingle(double d);

// The double rounded to a single in the current rounding mode, as the
// processor's conversion does.
inline float DoubleToSingle(double d) {
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    return OutOfRangeToSingle(d);
  }
  return static_cast<float>(d);
}

// The double rounded in the current rounding mode (to nearest, ties to even)
// to a signed 64-bit integer; NaN and values outside int64 give INT64_MIN.
uint64_t DoubleToInteger(double d);

}  // namespace ZCSMirel2Processor

// Sums and differences of thread clock ticks (milliseconds), held at the
// 64-bit ends. Times come from scripts ("never" written as 2^63-1) and ticks
// from saved states, so neither may be trusted to stay in range: a wrapped
// end tick lies in the past and the wait would end at once.
#pragma once
#include <cstdint>

#include "system/s_xml_document.h"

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

// The start tick of a wait kept in its storage (absent when there is none).
// One later than now is a saved state that lies (no thread saves a start
// past its own clock, which is saved too): the wait starts now, and the
// storage says so.
inline int64_t SavedStartTick(MSystem::SXMLDocument* storage, const char16_t* name, int64_t now, int64_t absent) {
  const int64_t start = storage->GetAttrInteger(name, absent);
  if (start <= now) return start;
  storage->SetAttrInteger(name, now);
  return now;
}

}  // namespace DravinGL

// Small pieces shared by the mesh generators: the colour record every
// generated vertex carries, the size check made before a primitive buffer
// is asked for, and the two-double binary properties.
//
// Sizes come from compositions (division counts, rings): they are worked
// out in 64 bits and held against the caps of mesh_limits.h before any
// memory is allocated; a size over a cap means "generate nothing".
#pragma once
#include <cstdint>
#include <cstring>

#include "common/mirelgl/s3d_color.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL::MeshGenerator {

// Multiplier with all four channels 255, zero addend.
inline S3DColor OpaqueWhite() { return S3DColor{0xFFFFFFFFu, 0u}; }

// True when a primitive of that many indices and vertices may be made.
inline bool FitsPrimitive(uint64_t indices, uint64_t vertices) {
  return SceneLimits::WithinCap(indices, MeshLimits::kMaxPrimitiveIndices) &&
         SceneLimits::WithinCap(vertices, MeshLimits::kMaxPrimitiveVertices);
}

// GetVectorX of a two-double value: 16 (nothing written) for no buffer or
// size 0, 16 after writing with size 16, 0 for any other size.
inline uint32_t GetTwoDoubles(const double (&value)[2], void* buffer, uint32_t size) {
  if (size == 0 || !buffer) return 16;
  if (size != 16) return 0;
  std::memcpy(buffer, value, 16);
  return 16;
}
// SetVectorX of a two-double value: taken only at exactly 16 bytes of
// finite reals (a NaN scale would reach every generated coordinate).
inline uint32_t SetTwoDoubles(double (&value)[2], const void* buffer, uint32_t size) {
  if (size != 16 || !buffer || !SceneLimits::FiniteRealBytes(buffer, 2)) return 0;
  std::memcpy(value, buffer, 16);
  return 16;
}

// Index of text in a null-free name table (exact, case-sensitive), or -1.
template <uint32_t N>
int32_t IndexOfName(const char16_t* const (&names)[N], const char16_t* text) {
  if (!text) return -1;
  for (uint32_t i = 0; i < N; ++i) {
    const char16_t* a = names[i];
    const char16_t* b = text;
    while (*a && *a == *b) ++a, ++b;
    if (*a == *b) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace MirelGL::MeshGenerator

// S4DFloatVector: four 32-bit floats {x, y, z, w}, the position and normal
// element of vertex arrays (16 bytes, no padding) so that one element loads
// as one SIMD register.
#pragma once

namespace MirelGL {

struct S4DFloatVector {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;

  // All four lanes times s, in single precision.
  S4DFloatVector operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
  // Lane-wise sum of all four lanes.
  S4DFloatVector operator+(const S4DFloatVector& v) const { return {x + v.x, y + v.y, z + v.z, w + v.w}; }
  bool operator==(const S4DFloatVector&) const = default;
};

static_assert(sizeof(S4DFloatVector) == 16, "vertex arrays hold 16 bytes per element");

}  // namespace MirelGL

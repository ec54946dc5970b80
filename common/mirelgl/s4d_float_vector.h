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
  S4DFloatVector& operator+=(const S4DFloatVector& v) { return *this = *this + v; }
  S4DFloatVector& operator-=(const S4DFloatVector& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    w -= v.w;
    return *this;
  }
  S4DFloatVector& operator*=(float s) { return *this = *this * s; }
  // A division per lane, not a product with 1 / s: (1, 2, 3, 4) / 4 is
  // exactly (0.25, 0.5, 0.75, 1).
  S4DFloatVector& operator/=(float s) {
    x /= s;
    y /= s;
    z /= s;
    w /= s;
    return *this;
  }
};

static_assert(sizeof(S4DFloatVector) == 16, "vertex arrays hold 16 bytes per element");

}  // namespace MirelGL

// S2DFloatVector: a point or vector of two 32-bit floats, as the fills,
// lines and meshes of the paint and draw contexts take them.
#pragma once
#include <cmath>
#include <cstdint>

namespace MirelGL {

struct S2DFloatVector {
  float x = 0.0f;
  float y = 0.0f;

  constexpr S2DFloatVector() = default;
  constexpr S2DFloatVector(float x_, float y_) : x(x_), y(y_) {}
  // The length, computed in double precision.
  double GetLength() const { return std::sqrt(double(x) * x + double(y) * y); }
  constexpr S2DFloatVector operator-(const S2DFloatVector& o) const { return S2DFloatVector(x - o.x, y - o.y); }
  constexpr S2DFloatVector& operator-=(const S2DFloatVector& o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  // A NaN component always counts as different, even from itself.
  constexpr bool operator!=(const S2DFloatVector& o) const { return x != o.x || y != o.y; }
  constexpr void SetVector(float x_, float y_) {
    x = x_;
    y = y_;
  }
};

// A run of points held elsewhere.
struct S2DFloatVectorArray {
  const S2DFloatVector* points = nullptr;
  uint32_t count = 0;
};

}  // namespace MirelGL

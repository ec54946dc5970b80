// S2DVector and S3DVector: points or vectors of two and three doubles, the
// control values of the sprite layer's curves and the vectors of the 3D
// layer. Plain values: copied whole, no heap storage, no shared state.
#pragma once
#include <cmath>

namespace MirelGL {

struct S2DVector {
  double x = 0.0;
  double y = 0.0;
};

struct S3DVector {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  double Length() const { return std::sqrt(x * x + y * y + z * z); }
  // A zero vector stays as it is.
  S3DVector& Normalize() {
    const double length = Length();
    if (length > 0.0) *this *= 1.0 / length;
    return *this;
  }
  // out = this / |this|, or an exact copy of a zero vector.
  S3DVector& GetNormalized(S3DVector& out) const {
    const double length = Length();
    out = length > 0.0 ? *this * (1.0 / length) : *this;
    return out;
  }
  double InnerProduct(const S3DVector& v) const { return x * v.x + y * v.y + z * v.z; }
  // out = this x v (right-handed); out may be this or v.
  S3DVector& ExteriorProduct(S3DVector& out, const S3DVector& v) const {
    const S3DVector r{y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
    out = r;
    return out;
  }

  S3DVector operator+(const S3DVector& v) const { return {x + v.x, y + v.y, z + v.z}; }
  S3DVector operator-(const S3DVector& v) const { return {x - v.x, y - v.y, z - v.z}; }
  S3DVector operator*(double k) const { return {x * k, y * k, z * k}; }
  S3DVector& operator+=(const S3DVector& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  S3DVector& operator-=(const S3DVector& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }
  S3DVector& operator*=(double k) {
    x *= k;
    y *= k;
    z *= k;
    return *this;
  }
};

}  // namespace MirelGL

// S3DFloatVector: a point or vector of three 32-bit floats, the vertex and
// normal form the renderers and the collision code work on.
//
// Arithmetic is single precision unless a member says otherwise: lengths
// sum the squares in single precision and take the root in double.
#pragma once
#include <cmath>

namespace MirelGL {

struct S3DFloatVector {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  // sqrt(x^2 + y^2 + z^2): the sum in single precision, the root in double.
  // A sum that overflows a float or falls below its normal range (a vector
  // longer than about 1e19 or shorter than about 1e-19) is taken in double
  // instead, so such a vector still has its length.
  double Length() const {
    const float sum = x * x + y * y + z * z;
    if (std::isnormal(sum) || std::isnan(sum)) return std::sqrt(static_cast<double>(sum));
    return std::sqrt(double(x) * x + double(y) * y + double(z) * z);
  }
  // Scaled by (float)(1 / length) when the length is above 0; else unchanged.
  S3DFloatVector& Normalize() { return Normalized(*this); }
  // out = the unit vector of this, or a plain copy of a zero vector; out may
  // be this. Outside the float range of the squared length (see Length)
  // each component is divided by the length in double instead, where
  // (float)(1 / length) would give zeros or infinities.
  S3DFloatVector& Normalized(S3DFloatVector& out) const {
    const float sum = x * x + y * y + z * z;
    if (std::isnormal(sum)) {
      const float k = static_cast<float>(1.0 / std::sqrt(static_cast<double>(sum)));
      out = {x * k, y * k, z * k};
      return out;
    }
    const double length = Length();
    if (length > 0.0)
      out = {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
    else
      out = *this;
    return out;
  }
  float InnerProduct(const S3DFloatVector& v) const { return x * v.x + y * v.y + z * v.z; }
  // True when any of x, y, z is not a number.
  bool IsNaN() const { return std::isnan(x) || std::isnan(y) || std::isnan(z); }
  // Component i (0 x, 1 y, 2 z) of the three floats.
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  S3DFloatVector operator+(const S3DFloatVector& v) const { return {x + v.x, y + v.y, z + v.z}; }
  S3DFloatVector operator-(const S3DFloatVector& v) const { return {x - v.x, y - v.y, z - v.z}; }
  // this x v, right-handed: (y v.z - z v.y, z v.x - x v.z, x v.y - y v.x).
  S3DFloatVector ExteriorProduct(const S3DFloatVector& v) const {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
  }
  S3DFloatVector& operator+=(const S3DFloatVector& v) { return *this = *this + v; }
  S3DFloatVector& operator-=(const S3DFloatVector& v) { return *this = *this - v; }
  S3DFloatVector& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  // A division per component, not a product with 1 / s.
  S3DFloatVector& operator/=(float s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
  // IEEE comparison per component: a NaN is never equal, 0 equals -0.
  bool operator==(const S3DFloatVector& v) const { return x == v.x && y == v.y && z == v.z; }
  // Each component widened, divided in double and narrowed.
  S3DFloatVector operator/(double d) const {
    return {static_cast<float>(x / d), static_cast<float>(y / d), static_cast<float>(z / d)};
  }
  // The sign bits flipped: 0 becomes -0.
  S3DFloatVector operator-() const { return {-x, -y, -z}; }
};

}  // namespace MirelGL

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

  // sqrt(x^2 + y^2 + z^2). A sum of squares beyond the double range (a
  // component above about 1e154) or below its normal range (all below
  // about 1e-154) is taken scaled instead, so such a vector keeps its
  // length.
  double Length() const {
    const double sum = x * x + y * y + z * z;
    if (std::isnormal(sum) || std::isnan(sum) || std::isinf(x) || std::isinf(y) || std::isinf(z))
      return std::sqrt(sum);
    return std::hypot(x, y, z);
  }
  // Times 1 / length; a zero vector stays as it is. Where 1 / length
  // leaves the normal range (lengths near the ends of the double range)
  // each component is divided by the length instead, and a finite vector
  // longer than the largest double goes through a quarter of itself.
  S3DVector& Normalize() {
    GetNormalized(*this);
    return *this;
  }
  // out = this / |this|, or an exact copy of a zero vector; out may be this.
  S3DVector& GetNormalized(S3DVector& out) const {
    const double length = Length();
    if (!(length > 0.0)) {
      out = *this;
    } else if (std::isinf(length) && std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) {
      S3DVector quarter = *this * 0.25;
      out = quarter.Normalize();
    } else {
      const double k = 1.0 / length;
      out = std::isnormal(k) ? *this * k : S3DVector{x / length, y / length, z / length};
    }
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
  S3DVector operator-() const { return {-x, -y, -z}; }
  S3DVector operator*(double k) const { return {x * k, y * k, z * k}; }
  // Each component divided (not multiplied by 1 / d).
  S3DVector operator/(double d) const { return {x / d, y / d, z / d}; }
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

#include "common/mirelgl/mgl_xor_mask.h"

#include <cmath>

namespace MirelGL {

namespace {

// Fixed-point values are kept well inside 64 bits: a coordinate far off
// the mask only needs to stay far off.
constexpr double kFixedLimit = 70368744177664.0;  // 2^46

int64_t ToFixed(double v) {
  v *= 65536.0;
  if (v > kFixedLimit) v = kFixedLimit;
  if (v < -kFixedLimit) v = -kFixedLimit;
  return std::llrint(v);
}

int64_t Ceil16(double v) { return (ToFixed(v) + 0xFFFF) >> 16; }

struct Edge {
  double x0, y0, slope;
  double At(double y) const { return x0 + (y - y0) * slope; }
};

Edge MakeEdge(const S2DFloatVector& a, const S2DFloatVector& b) {
  const double dy = double(b.y) - a.y;
  return Edge{a.x, a.y, dy != 0.0 ? (double(b.x) - a.x) / dy : 0.0};
}

// Inverts the bits of pixels [first, last] of a row, clipped to the width.
bool ToggleSpan(const MGLImageBuffer* mask, int64_t y, int64_t xa, int64_t xb) {
  if (xa == xb) return false;
  const int64_t lo = xa < xb ? xa : xb, hi = xa < xb ? xb : xa;
  int64_t first = (lo + 0xFFFF) >> 16;
  int64_t last = (hi - 1) >> 16;
  const int64_t width = mask->info.width;
  if (first < 0) first = 0;
  if (last > width - 1) last = width - 1;
  if (first >= width || first > last) return false;
  uint8_t* row = mask->pixels + int64_t(mask->info.pitchLine) * y;
  const int64_t b0 = first >> 3, b1 = last >> 3;
  const uint8_t headMask = uint8_t((256 >> (first & 7)) - 1);
  const uint8_t tailMask = uint8_t(0xFF00 >> ((last & 7) + 1));
  if (b0 == b1) {
    row[b0] ^= uint8_t(headMask & tailMask);
    return true;
  }
  row[b0] ^= headMask;
  for (int64_t b = b0 + 1; b < b1; ++b) row[b] ^= 0xFF;
  row[b1] ^= tailMask;
  return true;
}

// Rows [from, to) between two edges.
bool ToggleRows(const MGLImageBuffer* mask, int64_t from, int64_t to, const Edge& a, const Edge& b) {
  bool any = false;
  if (from < 0) from = 0;
  if (to > mask->info.height) to = mask->info.height;
  for (int64_t y = from; y < to; ++y) {
    const double fy = double(y);
    if (ToggleSpan(mask, y, ToFixed(a.At(fy)), ToFixed(b.At(fy)))) any = true;
  }
  return any;
}

bool Finite(const S2DFloatVector& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

bool mglXorTriangleMask(MGLImageBuffer* mask, const S2DFloatVector& p0, const S2DFloatVector& p1,
                        const S2DFloatVector& p2) {
  if (!mask || !mask->pixels || mask->info.width <= 0 || mask->info.height <= 0) return false;
  if (!Finite(p0) || !Finite(p1) || !Finite(p2)) return false;
  const S2DFloatVector *top, *middle, *bottom;
  if (p0.y < p1.y) {
    if (p0.y < p2.y) {
      top = &p0;
      if (p1.y < p2.y) {
        middle = &p1;
        bottom = &p2;
      } else {
        middle = &p2;
        bottom = &p1;
      }
    } else {
      top = &p2;
      middle = &p0;
      bottom = &p1;
    }
  } else if (p1.y < p2.y) {
    top = &p1;
    if (p0.y < p2.y) {
      middle = &p0;
      bottom = &p2;
    } else {
      middle = &p2;
      bottom = &p0;
    }
  } else {
    top = &p2;
    middle = &p1;
    bottom = &p0;
  }
  const Edge longEdge = MakeEdge(*top, *bottom);
  bool any = false;
  if (middle->y > 0.0f && ToggleRows(mask, Ceil16(top->y), Ceil16(middle->y), longEdge, MakeEdge(*top, *middle)))
    any = true;
  if (ToggleRows(mask, Ceil16(middle->y), Ceil16(bottom->y), longEdge, MakeEdge(*middle, *bottom))) any = true;
  return any;
}

bool mglXorPolygonMask(MGLImageBuffer* mask, const S2DFloatVector* points, uint32_t count) {
  if (!points) return false;
  bool any = false;
  for (uint32_t i = 2; i < count; ++i)
    if (mglXorTriangleMask(mask, points[0], points[i - 1], points[i])) any = true;
  return any;
}

bool mglXorBezierMask(MGLImageBuffer* mask, const S2DFloatVector* points, uint32_t count) {
  if (!points || count == 0) return false;
  const uint32_t segments = (count - 1) / 3;
  bool any = false;
  for (uint32_t k = 2; k <= segments; ++k)
    if (mglXorTriangleMask(mask, points[0], points[3 * k - 3], points[3 * k])) any = true;
  const S2DFloatVectorArray array{points, count};
  S2DFloatVector polygon[256];
  for (uint32_t k = 0; k < segments; ++k) {
    const S2DFloatVector* p = points + 3 * k;
    const double length = (p[1] - p[0]).GetLength() + (p[2] - p[1]).GetLength() + (p[3] - p[2]).GetLength();
    const double w = std::sqrt(length);
    // NaN and tiny segments add nothing beyond their chord.
    if (!(w >= 1.0)) continue;
    const uint32_t steps = w >= 254.0 ? 255 : uint32_t(w) + 1;
    polygon[0] = p[0];
    for (uint32_t j = 1; j < steps; ++j) mglBezierPoint(array, double(j) / steps, &polygon[j], k);
    polygon[steps] = p[3];
    if (mglXorPolygonMask(mask, polygon, steps + 1)) any = true;
  }
  return any;
}

S2DFloatVector* mglBezierPoint(const S2DFloatVectorArray& array, double t, S2DFloatVector* out, uint32_t k) {
  if (!out || !array.points || uint64_t(array.count) < uint64_t(k) * 3 + 4) return out;
  const S2DFloatVector* p = array.points + uint64_t(k) * 3;
  const double s = 1.0 - t;
  const double w[4] = {s * s * s, 3.0 * t * s * s, 3.0 * t * t * s, t * t * t};
  float x = float(p[0].x * w[0]);
  float y = float(p[0].y * w[0]);
  for (int i = 1; i < 4; ++i) {
    x = float(x + p[i].x * w[i]);
    y = float(y + p[i].y * w[i]);
  }
  out->x = x;
  out->y = y;
  return out;
}

}  // namespace MirelGL

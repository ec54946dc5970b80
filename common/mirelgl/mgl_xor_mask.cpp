#include "common/mirelgl/mgl_xor_mask.h"

#include <cmath>
#include <cstring>

#include "system/s_array.h"

namespace MirelGL {

namespace {

// Fixed-point values are kept well inside 64 bits: a coordinate far off
// the mask only needs to stay far off.
constexpr double kFixedLimit = 70368744177664.0;  // 2^46

// Rounds to the nearest integer, ties to even, as llrint does in the
// default rounding mode: adding 1.5 x 2^52 leaves no fraction bits, so the
// addition itself rounds (exact for |v| <= 2^46; far cheaper than the
// library call).
int64_t ToFixed(double v) {
  constexpr double kRound = 6755399441055744.0;
  v *= 65536.0;
  if (v > kFixedLimit) v = kFixedLimit;
  if (v < -kFixedLimit) v = -kFixedLimit;
  return int64_t((v + kRound) - kRound);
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

namespace {

// The Bezier path triangle by triangle: for outlines with non-finite
// points (whose triangles are skipped one by one) or when the difference
// mask cannot be had.
bool XorBezierTriangles(MGLImageBuffer* mask, const S2DFloatVector* points, uint32_t count) {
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
    if (!(w >= 1.0)) continue;
    const uint32_t steps = w >= 254.0 ? 255 : uint32_t(w) + 1;
    polygon[0] = p[0];
    for (uint32_t j = 1; j < steps; ++j) mglBezierPoint(array, double(j) / steps, &polygon[j], k);
    polygon[steps] = p[3];
    for (uint32_t i = 2; i <= steps; ++i)
      if (mglXorTriangleMask(mask, polygon[0], polygon[i - 1], polygon[i])) any = true;
  }
  return any;
}

}  // namespace

namespace {

// The edges of fans to toggle together. Toggling a span [a, b) of a row
// is toggling [a, end) and [b, end); the triangles of a fan share their
// inner edges, evaluated identically from the same two points, so those
// cancel and the fan toggles exactly what its outline edges toggle. Each
// edge thus marks, in every row it crosses, the first pixel of its
// half-row in a difference mask; a prefix XOR along each row then gives
// the toggles of all triangles at once.
struct Outline {
  MSystem::SArray<S2DFloatVector> from, to;
  bool finite = true;
  float minY = 0.0f, maxY = 0.0f;

  void Add(const S2DFloatVector& a, const S2DFloatVector& b) {
    if (!Finite(a) || !Finite(b)) finite = false;
    if (!finite) return;
    if (from.GetLength() == 0) minY = maxY = a.y;
    minY = MinFloat(minY, MinFloat(a.y, b.y));
    maxY = MaxFloat(maxY, MaxFloat(a.y, b.y));
    from.Add(a);
    to.Add(b);
  }
  // The outline of the fan (P0, P(i - 1), P(i)), i from 2 to count - 1.
  void AddFan(const S2DFloatVector* p, uint32_t count) {
    if (count < 3) return;
    for (uint32_t i = 1; i < count; ++i) Add(p[i - 1], p[i]);
    Add(p[count - 1], p[0]);
  }

  // Null result: nothing could be done this way (the caller toggles the
  // triangles one by one). Else whether any edge crossed the mask.
  int Toggle(MGLImageBuffer* mask);
};

int Outline::Toggle(MGLImageBuffer* mask) {
  if (!finite || from.GetLength() != to.GetLength()) return -1;
  const int64_t width = mask->info.width, height = mask->info.height;
  int64_t top = Ceil16(minY), bottom = Ceil16(maxY);
  if (top < 0) top = 0;
  if (bottom > height) bottom = height;
  if (from.GetLength() == 0 || top >= bottom) return 0;
  // Difference lines are padded to whole 64-bit words.
  const int64_t pitch = ((width + 63) / 64) * 8;
  const uint64_t bytes = uint64_t(bottom - top) * uint64_t(pitch);
  MSystem::SArray<uint8_t> diffStore;
  if (bytes > UINT32_MAX) return -1;
  uint8_t* diff = diffStore.GetBuffer(uint32_t(bytes));
  if (!diff || diffStore.GetLength() != bytes) return -1;
  std::memset(diff, 0, size_t(bytes));
  bool any = false;
  for (uint32_t i = 0; i < from.GetLength(); ++i) {
    const S2DFloatVector& a = from[i];
    const S2DFloatVector& b = to[i];
    const S2DFloatVector& upper = a.y < b.y ? a : b;
    const S2DFloatVector& lower = a.y < b.y ? b : a;
    const Edge e = MakeEdge(upper, lower);
    int64_t y = Ceil16(upper.y), end = Ceil16(lower.y);
    if (y < top) y = top;
    if (end > bottom) end = bottom;
    for (; y < end; ++y) {
      int64_t first = (ToFixed(e.At(double(y))) + 0xFFFF) >> 16;
      if (first < 0) first = 0;
      if (first >= width) continue;
      diff[(y - top) * pitch + (first >> 3)] ^= uint8_t(0x80 >> (first & 7));
      any = true;
    }
  }
  const int64_t lastByte = (width - 1) >> 3;
  const uint8_t tail = uint8_t(0xFF00 >> (((width - 1) & 7) + 1));
  for (int64_t y = top; y < bottom; ++y) {
    const uint8_t* d = diff + (y - top) * pitch;
    uint8_t* row = mask->pixels + int64_t(mask->info.pitchLine) * y;
    uint64_t carry = 0;
    // Prefix XOR of 64 pixels at a time: the leftmost pixel is the top
    // bit once the bytes are read big-endian.
    for (int64_t j = 0; j <= lastByte; j += 8) {
      uint64_t v;
      std::memcpy(&v, d + j, 8);
      if (!v && !carry) continue;
      v = __builtin_bswap64(v);
      v ^= v >> 1;
      v ^= v >> 2;
      v ^= v >> 4;
      v ^= v >> 8;
      v ^= v >> 16;
      v ^= v >> 32;
      if (carry) v = ~v;
      carry = v & 1;
      v = __builtin_bswap64(v);
      if (j + 8 <= lastByte) {
        uint64_t r;
        std::memcpy(&r, row + j, 8);
        r ^= v;
        std::memcpy(row + j, &r, 8);
        continue;
      }
      uint8_t bytesOut[8];
      std::memcpy(bytesOut, &v, 8);
      for (int64_t k = j; k <= lastByte; ++k) row[k] ^= k == lastByte ? uint8_t(bytesOut[k - j] & tail) : bytesOut[k - j];
    }
  }
  return any ? 1 : 0;
}

bool MaskUsable(const MGLImageBuffer* mask) {
  return mask && mask->pixels && mask->info.width > 0 && mask->info.height > 0;
}

bool XorPolygonTriangles(MGLImageBuffer* mask, const S2DFloatVector* points, uint32_t count) {
  bool any = false;
  for (uint32_t i = 2; i < count; ++i)
    if (mglXorTriangleMask(mask, points[0], points[i - 1], points[i])) any = true;
  return any;
}

}  // namespace

bool mglXorPolygonMask(MGLImageBuffer* mask, const S2DFloatVector* points, uint32_t count) {
  if (!points || count < 3 || !MaskUsable(mask)) return false;
  Outline outline;
  outline.AddFan(points, count);
  const int r = outline.Toggle(mask);
  return r < 0 ? XorPolygonTriangles(mask, points, count) : r != 0;
}

bool mglXorBezierMask(MGLImageBuffer* mask, const S2DFloatVector* points, uint32_t count) {
  if (!points || count == 0 || !MaskUsable(mask)) return false;
  const uint32_t segments = (count - 1) / 3;
  const S2DFloatVectorArray array{points, count};
  S2DFloatVector polygon[256];
  Outline outline;
  // The fan of the on-curve points (from two segments on).
  if (segments >= 2) {
    for (uint32_t k = 1; k <= segments; ++k) outline.Add(points[3 * k - 3], points[3 * k]);
    outline.Add(points[3 * segments], points[0]);
  }
  for (uint32_t k = 0; k < segments && outline.finite; ++k) {
    const S2DFloatVector* p = points + 3 * k;
    const double length = (p[1] - p[0]).GetLength() + (p[2] - p[1]).GetLength() + (p[3] - p[2]).GetLength();
    const double w = std::sqrt(length);
    // NaN and tiny segments add nothing beyond their chord.
    if (!(w >= 1.0)) continue;
    const uint32_t steps = w >= 254.0 ? 255 : uint32_t(w) + 1;
    polygon[0] = p[0];
    for (uint32_t j = 1; j < steps; ++j) mglBezierPoint(array, double(j) / steps, &polygon[j], k);
    polygon[steps] = p[3];
    outline.AddFan(polygon, steps + 1);
  }
  const int r = outline.Toggle(mask);
  return r < 0 ? XorBezierTriangles(mask, points, count) : r != 0;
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

#include "mgl_scan_span.h"

#include <cmath>
#include <utility>


namespace MirelGL {
namespace {

// Edge x in 16.16 is kept in 64 bits within +-2^46: an edge clamped to the
// 32-bit range (32767.0 at most) would leave out column 32767 of the
// widest images. Stored span edges are clipped, and so within 32 bits.
constexpr double kXClamp = 70368744177664.0;  // 2^46

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// round(v) into int64, clamped far beyond any 16.16 value; NaN counts as 0.
int64_t RoundClamped(double v) {
  if (!(v == v)) return 0;
  if (v > 9.0e18) return int64_t(9000000000000000000);
  if (v < -9.0e18) return -int64_t(9000000000000000000);
  return std::llround(v);
}

// (round(v * 65536) + 0xFFFF) >> 16, the first row at or below v.
int32_t Ceil16(double v) {
  return int32_t(Clamp64((RoundClamped(v * 65536.0) + 0xFFFF) >> 16, INT32_MIN, INT32_MAX));
}

int32_t FloorClamped(double v) {
  if (!(v == v)) return 0;
  return int32_t(Clamp64(RoundClamped(std::floor(v)), INT32_MIN, INT32_MAX));
}

// Each channel (c * w) >> 8, w at most 256: two channels a multiply.
inline uint32_t Weigh(uint32_t c, uint32_t w) {
  return ((((c & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu) | ((((c >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u);
}

// a weighted by 256 - w plus b weighted by w, summed with saturation (a
// channel's two parts never pass 255 together, so the sum carries nothing).
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t w) { return Weigh(a, 256 - w) + Weigh(b, w); }

// The end vertex of a walker: from the top, step while y does not
// decrease; the last vertex at which y increased.
int32_t FindEnd(const S2DFloatVector* pts, int32_t count, int32_t top, int32_t dir) {
  int32_t end = top, prev = top;
  for (int32_t i = 1; i < count; ++i) {
    int32_t idx = ((top + dir * i) % count + count) % count;
    if (pts[idx].y < pts[prev].y) break;
    if (pts[idx].y > pts[prev].y) end = idx;
    prev = idx;
  }
  return end;
}

// One side's walk over its edges. The edge from the previous to the
// current vertex is kept unpacked (start x, x run as a float, start y and
// height as doubles), so a row costs one division and a few conversions;
// the arithmetic is the same as evaluating the edge afresh every row.
struct Walker {
  const S2DFloatVector* points;
  int32_t count;
  int32_t dir;
  int32_t current;
  int32_t previous;
  int32_t end;
  float x0;       // previous x
  float dx;       // current x - previous x, in floats
  double y0;      // previous y
  double height;  // current y - previous y
  double yNext;   // current y: the walker steps on at rows at or below it
  bool flat;      // 1e-6 high or less: fraction 0

  Walker(const S2DFloatVector* pts, int32_t n, int32_t d, int32_t top, int32_t e)
      : points(pts), count(n), dir(d), current(top), previous(top), end(e) {
    Load();
  }
  void Load() {
    const S2DFloatVector& p = points[previous];
    const S2DFloatVector& q = points[current];
    x0 = p.x;
    dx = q.x - p.x;
    y0 = p.y;
    yNext = q.y;
    height = yNext - y0;
    flat = height <= 1e-6;
  }
  // Steps to row y; false when the walk passed its end vertex.
  bool Advance(double y) {
    if (!(y >= yNext)) return true;  // NaN too: no step
    do {
      if (current == end) return false;
      previous = current;
      current += dir;
      if (current == count) current = 0;
      if (current < 0) current = count - 1;
    } while (y >= double(points[current].y));
    Load();
    return true;
  }
  double Fraction(double y) const { return flat ? 0.0 : (y - y0) / height; }
  // 16.16 x at the fraction, clamped to +-kXClamp and truncated.
  int64_t X(double fraction) const {
    const float xf = float(double(x0) + double(dx) * fraction);
    double x = double(xf) * 65536.0;
    if (!(x == x)) x = 0.0;
    x = x > kXClamp ? kXClamp : x < -kXClamp ? -kXClamp : x;
    return int64_t(x);
  }
  // Colour pair at the fraction: round(fraction * 256) as the weight.
  void Colors(const MGLVertexColor* colors, double fraction, uint32_t& c, uint32_t& c2) const {
    const uint32_t w = uint32_t(Clamp64(std::lround(fraction * 256.0), 0, 256));
    c = Blend(colors[previous].rgb, colors[current].rgb, w);
    c2 = Blend(colors[previous].rgb2, colors[current].rgb2, w);
  }
};

}  // namespace

bool mglScanPolygon(MGLScanSpanList* list, const MGLImageBounds& clip, const S2DFloatVector* points, int32_t count,
                    const MGLVertexColor* colors) {
  if (!list || !points || count < 1) return false;
  int32_t top = 0;
  for (int32_t i = 1; i < count; ++i)
    if (points[i].y < points[top].y) top = i;
  const int32_t endLeft = FindEnd(points, count, top, +1), endRight = FindEnd(points, count, top, -1);
  if (!(points[top].y <= float(clip.bottom)) ||
      (points[endLeft].y <= float(clip.top) && points[endRight].y <= float(clip.top)))
    return false;
  Walker left(points, count, +1, top, endLeft), right(points, count, -1, top, endRight);

  int32_t first = Ceil16(points[top].y);
  if (first < 0) first = 0;
  if (first < clip.top) first = clip.top;
  int32_t pixels = 0;
  bool written = false;
  MGLScanSpan* spans = list->Spans();
  const int32_t clipLeft = clip.left, clipRight = clip.right;
  for (int64_t y = first; y <= clip.bottom; ++y) {
    const double yd = double(y);
    if (!left.Advance(yd) || !right.Advance(yd)) break;
    const double fl = left.Fraction(yd), fr = right.Fraction(yd);
    int64_t lx = left.X(fl), rx = right.X(fr);
    uint32_t lc = 0x00FFFFFFu, lc2 = 0, rc = 0x00FFFFFFu, rc2 = 0;
    if (colors) {
      left.Colors(colors, fl, lc, lc2);
      right.Colors(colors, fr, rc, rc2);
    }
    if (rx < lx) {
      std::swap(lx, rx);
      std::swap(lc, rc);
      std::swap(lc2, rc2);
    }
    int64_t px0 = (lx + 0xFFFF) >> 16;
    int64_t px1 = (rx - 1) >> 16;
    if (px0 > clipRight || px1 < clipLeft) {
      if (written) break;  // the rest of a convex polygon is outside too
      continue;
    }
    if (!written) list->firstRow = int32_t(y);
    list->lastRow = int32_t(y);
    written = true;
    MGLScanSpan& s = spans[y - list->firstRow];
    // An edge at 32768.0 ends column 32767 as INT32_MAX does.
    s = MGLScanSpan{int32_t(Clamp64(lx, INT32_MIN, INT32_MAX)), int32_t(Clamp64(rx, INT32_MIN, INT32_MAX)), lc, lc2,
                    rc, rc2};
    if (px0 < clipLeft) {
      const uint32_t t = uint32_t(((int64_t(clipLeft) - px0) << 8) / (int64_t(px1) - px0));
      s.rgbStart = Blend(lc, rc, t);
      s.rgbStart2 = Blend(lc2, rc2, t);
      px0 = clipLeft;
      s.xStart = int32_t(uint32_t(clipLeft) << 16);
    }
    if (px1 > clipRight) {
      const uint32_t t = uint32_t(((int64_t(px1) - clipRight) << 8) / (int64_t(px1) - px0));
      s.rgbEnd = Blend(rc, lc, t);
      s.rgbEnd2 = Blend(rc2, lc2, t);
      px1 = clipRight;
      s.xEnd = int32_t((uint32_t(clipRight) << 16) + 0xFFFFu);
    }
    pixels += int32_t(px1 - px0 + 1);
  }
  list->pixelCount = pixels;
  return written;
}

bool mglScanRectangle(MGLScanSpanList* list, const MGLImageBounds& clip, const MGLImageBounds& rect) {
  MGLImageBounds b = rect;
  if (!list || !b.Intersect(clip)) return false;
  list->firstRow = b.top;
  list->lastRow = b.bottom;
  list->pixelCount = int32_t(uint32_t(b.right - b.left + 1) * uint32_t(b.bottom - b.top + 1));
  MGLScanSpan* spans = list->Spans();
  const int32_t x0 = int32_t(uint32_t(b.left) << 16), x1 = int32_t((uint32_t(b.right) << 16) + 0xFFFFu);
  for (int64_t y = b.top; y <= b.bottom; ++y) {
    spans[y - b.top].xStart = x0;
    spans[y - b.top].xEnd = x1;
  }
  return true;
}

namespace {

bool ScanLineWithin(MGLScanSpanList* list, const MGLImageBounds& clip, const S2DFloatVector& p, const S2DFloatVector& q,
                    uint32_t flags);

}  // namespace

// A segment with a NaN end has no place: no spans. Finite ends beyond
// +-32767 are moved along the segment onto that square first (in double):
// clamped in 16.16 instead, they bent the line's slope inside the clip. A
// moved end's own pixel lies outside any clip, so its skip flag no longer
// applies.
bool mglScanLine(MGLScanSpanList* list, const MGLImageBounds& clip, const S2DFloatVector& p, const S2DFloatVector& q,
                 uint32_t flags) {
  constexpr double kLimit = 32767.0;
  if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(q.x) || std::isnan(q.y)) return false;
  const double ax = p.x, ay = p.y, dx = double(q.x) - p.x, dy = double(q.y) - p.y;
  if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(dx) || !std::isfinite(dy))
    return ScanLineWithin(list, clip, p, q, flags);
  // The part of the segment, t in [t0, t1], inside the square.
  double t0 = 0.0, t1 = 1.0;
  const double d[4] = {-dx, dx, -dy, dy}, room[4] = {ax + kLimit, kLimit - ax, ay + kLimit, kLimit - ay};
  for (int k = 0; k < 4; ++k) {
    if (d[k] == 0.0) {
      if (room[k] < 0.0) return false;
      continue;
    }
    const double t = room[k] / d[k];
    if (d[k] < 0.0) {
      if (t > t0) t0 = t;
    } else if (t < t1) {
      t1 = t;
    }
  }
  if (t0 > t1) return false;
  if (t0 == 0.0 && t1 == 1.0) return ScanLineWithin(list, clip, p, q, flags);
  S2DFloatVector a = p, b = q;
  if (t0 > 0.0) {
    a = S2DFloatVector(float(ax + t0 * dx), float(ay + t0 * dy));
    flags &= ~kMGLScanLineSkipFirst;
  }
  if (t1 < 1.0) {
    b = S2DFloatVector(float(ax + t1 * dx), float(ay + t1 * dy));
    flags &= ~kMGLScanLineSkipSecond;
  }
  return ScanLineWithin(list, clip, a, b, flags);
}

namespace {

bool ScanLineWithin(MGLScanSpanList* list, const MGLImageBounds& clip, const S2DFloatVector& p, const S2DFloatVector& q,
                    uint32_t flags) {
  if (!list) return false;
  MGLScanSpan* spans = list->Spans();
  const int32_t rowP = FloorClamped(p.y), rowQ = FloorClamped(q.y);
  if (rowP == rowQ) {
    if (rowP < clip.top || rowP > clip.bottom) return false;
    int64_t c0 = FloorClamped(p.x), c1 = FloorClamped(q.x);
    bool skip0 = flags & kMGLScanLineSkipFirst, skip1 = flags & kMGLScanLineSkipSecond;
    if (p.x > q.x) {
      int64_t t = c0;
      c0 = c1;
      c1 = t;
      bool s = skip0;
      skip0 = skip1;
      skip1 = s;
    }
    if (skip0) ++c0;
    if (skip1) --c1;
    c0 = c0 < clip.left ? clip.left : c0;
    c1 = c1 > clip.right ? clip.right : c1;
    if (c1 < c0) return false;
    list->firstRow = list->lastRow = rowP;
    spans[0].xStart = int32_t(uint32_t(c0) << 16);
    spans[0].xEnd = int32_t((uint32_t(c1) << 16) + 0xFFFFu);
    list->pixelCount = int32_t(c1 - c0 + 1);
    return true;
  }

  // Walk from the upper point to the lower one in 16.16.
  const bool pUpper = rowP < rowQ;
  const S2DFloatVector& a = pUpper ? p : q;
  const S2DFloatVector& b = pUpper ? q : p;
  const bool skipStart = flags & (pUpper ? kMGLScanLineSkipFirst : kMGLScanLineSkipSecond);
  const bool skipEnd = flags & (pUpper ? kMGLScanLineSkipSecond : kMGLScanLineSkipFirst);
  const int64_t sx = Clamp64(RoundClamped(a.x * 65536.0), INT32_MIN, INT32_MAX);
  const int64_t ex = Clamp64(RoundClamped(b.x * 65536.0), INT32_MIN, INT32_MAX);
  const int64_t sy = Clamp64(RoundClamped(a.y * 65536.0), -INT32_MAX, INT32_MAX);
  const int64_t ey = Clamp64(RoundClamped(b.y * 65536.0), -INT32_MAX, INT32_MAX);
  // Both y values clamped to the same value: no divisor, take slope 0.
  const int64_t slope = ey == sy ? 0 : RoundClamped(double(ex - sx) * 65536.0 / double(ey - sy));
  // A vertical walk (slope 0) keeps its column: stepping back one unit
  // would reach into the column on the left at whole x.
  const int64_t e = slope > 0 ? 1 : slope < 0 ? -1 : 0;
  const int64_t rowStart = sy >> 16, rowEnd = ey >> 16;
  auto xAt = [&](int64_t y16) {
    __int128 v = __int128(slope) * (y16 - sy);
    return Clamp64(int64_t(Clamp64(int64_t(v >> 16), -(int64_t(1) << 40), int64_t(1) << 40)) + sx, INT32_MIN,
                   INT32_MAX);
  };
  int32_t pixels = 0;
  bool written = false;
  const int64_t rowLo = rowStart > clip.top ? rowStart : clip.top;
  const int64_t rowHi = rowEnd < clip.bottom ? rowEnd : clip.bottom;
  for (int64_t i = rowLo; i <= rowHi; ++i) {
    int64_t runStart = i == rowStart ? sx : xAt(i << 16);
    int64_t runEnd = i == rowEnd ? ex : xAt((i + 1) << 16) - e;
    if (i == rowStart && skipStart) {
      const int64_t lo = runStart < runEnd ? runStart : runEnd, hi = runStart < runEnd ? runEnd : runStart;
      if ((lo >> 16) == (sx >> 16) && (hi >> 16) == (sx >> 16)) continue;
      runStart += e;
    }
    if (i == rowEnd && skipEnd) {
      if ((ex >> 16) == (runStart >> 16)) break;
      runEnd -= e;
    }
    const int64_t lo = runStart < runEnd ? runStart : runEnd, hi = runStart < runEnd ? runEnd : runStart;
    int64_t c0 = lo >> 16, c1 = hi >> 16;
    int64_t s = lo, t = hi;
    if (c0 == c1) s = lo & ~int64_t(0xFFFF);
    if (c0 < clip.left) {
      c0 = clip.left;
      s = int64_t(clip.left) * 65536;
    }
    if (c1 > clip.right) {
      c1 = clip.right;
      t = int64_t(clip.right) * 65536 + 0xFFFF;
    }
    if (c1 < c0) continue;
    if (!written) list->firstRow = int32_t(i);
    list->lastRow = int32_t(i);
    written = true;
    spans[i - list->firstRow].xStart = int32_t(uint32_t(s));
    spans[i - list->firstRow].xEnd = int32_t(uint32_t(t) | 1u);
    pixels += int32_t(c1 - c0 + 1);
  }
  list->pixelCount = pixels;
  return written;
}

}  // namespace

}  // namespace MirelGL

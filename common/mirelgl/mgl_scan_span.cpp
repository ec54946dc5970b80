#include "mgl_scan_span.h"

#include <cmath>

#include "mgl_color_argb.h"

namespace MirelGL {
namespace {

constexpr double kXClamp = 2147418112.0;  // 0x7FFF0000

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

// Each channel (c * weight) >> 8.
uint32_t Weigh(uint32_t c, uint32_t w) {
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) out |= ((((c >> s) & 0xFFu) * w) >> 8) << s;
  return out;
}

// a weighted by 256 - w plus b weighted by w, summed with saturation.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t w) {
  return MGLColorARGB(Weigh(a, 256 - w)).AddSaturate(Weigh(b, w)).argb;
}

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

struct SideValue {
  int32_t x;
  uint32_t c;
  uint32_t c2;
};

// Advances the walker to row y; false when it passed its end vertex.
bool Advance(MGLPolygonEdge& e, int32_t dir, double y) {
  while (y >= e.points[e.current].y) {
    if (e.current == e.end) return false;
    e.previous = e.current;
    e.current = ((e.current + dir) % e.count + e.count) % e.count;
  }
  const double py = e.points[e.previous].y, cy = e.points[e.current].y;
  e.fraction = (cy - py) <= 1e-6 ? 0.0 : (y - py) / (cy - py);
  return true;
}

SideValue Evaluate(const MGLPolygonEdge& e) {
  const S2DFloatVector& p = e.points[e.previous];
  const S2DFloatVector& q = e.points[e.current];
  const float xf = float(p.x + (q.x - p.x) * e.fraction);
  double x = double(xf) * 65536.0;
  if (!(x == x)) x = 0.0;
  x = x > kXClamp ? kXClamp : x < -kXClamp ? -kXClamp : x;
  SideValue v{int32_t(x), 0x00FFFFFFu, 0};
  if (e.colors) {
    const uint32_t w = uint32_t(Clamp64(std::lround(e.fraction * 256.0), 0, 256));
    v.c = Blend(e.colors[e.previous].rgb, e.colors[e.current].rgb, w);
    v.c2 = Blend(e.colors[e.previous].rgb2, e.colors[e.current].rgb2, w);
  }
  return v;
}

}  // namespace

bool mglScanPolygon(MGLScanSpanList* list, const MGLImageBounds& clip, const S2DFloatVector* points, int32_t count,
                    const MGLVertexColor* colors) {
  if (!list || !points || count < 1) return false;
  int32_t top = 0;
  for (int32_t i = 1; i < count; ++i)
    if (points[i].y < points[top].y) top = i;
  MGLPolygonEdge left{count, points, colors, top, top, FindEnd(points, count, top, +1), 0.0};
  MGLPolygonEdge right{count, points, colors, top, top, FindEnd(points, count, top, -1), 0.0};
  if (!(points[top].y <= float(clip.bottom)) ||
      (points[left.end].y <= float(clip.top) && points[right.end].y <= float(clip.top)))
    return false;

  int32_t first = Ceil16(points[top].y);
  if (first < 0) first = 0;
  if (first < clip.top) first = clip.top;
  int32_t pixels = 0;
  bool written = false;
  MGLScanSpan* spans = list->Spans();
  for (int64_t y = first; y <= clip.bottom; ++y) {
    if (!Advance(left, +1, double(y)) || !Advance(right, -1, double(y))) break;
    SideValue l = Evaluate(left), r = Evaluate(right);
    if (r.x < l.x) {
      SideValue t = l;
      l = r;
      r = t;
    }
    int32_t px0 = int32_t((int64_t(l.x) + 0xFFFF) >> 16);
    int32_t px1 = int32_t((int64_t(r.x) - 1) >> 16);
    if (px0 > clip.right || px1 < clip.left) {
      if (written) break;  // the rest of a convex polygon is outside too
      continue;
    }
    if (!written) list->firstRow = int32_t(y);
    list->lastRow = int32_t(y);
    written = true;
    MGLScanSpan s{l.x, r.x, l.c, l.c2, r.c, r.c2};
    if (px0 < clip.left) {
      const uint32_t t = uint32_t(((int64_t(clip.left) - px0) << 8) / (int64_t(px1) - px0));
      s.rgbStart = Blend(l.c, r.c, t);
      s.rgbStart2 = Blend(l.c2, r.c2, t);
      px0 = clip.left;
      s.xStart = int32_t(uint32_t(clip.left) << 16);
    }
    if (px1 > clip.right) {
      const uint32_t t = uint32_t(((int64_t(px1) - clip.right) << 8) / (int64_t(px1) - px0));
      s.rgbEnd = Blend(r.c, l.c, t);
      s.rgbEnd2 = Blend(r.c2, l.c2, t);
      px1 = clip.right;
      s.xEnd = int32_t((uint32_t(clip.right) << 16) + 0xFFFFu);
    }
    spans[y - list->firstRow] = s;
    pixels += px1 - px0 + 1;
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

bool mglScanLine(MGLScanSpanList* list, const MGLImageBounds& clip, const S2DFloatVector& p, const S2DFloatVector& q,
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
  const int64_t e = slope >= 0 ? 1 : -1;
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

}  // namespace MirelGL

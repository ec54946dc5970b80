// The shapes of the draw context, reduced to point lists for
// DrawThinLines and FillPolygon. Segment counts are rint of an estimate
// with the two low bits cleared, then limited.
#include <cmath>
#include <vector>

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/mgl_xor_mask.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLDrawContextInterface, "MirelGL::MGLDrawContextInterface")

namespace {

constexpr double kPi = 3.14159265358979323846;

// rint of v as a segment count; huge or invalid values go to hi.
uint32_t Segments(double v, bool clearLowBits, uint32_t lo, uint32_t hi) {
  // NaN and negative values fail r >= 0, become 0 and end at lo. The upper test comes before the
  // cast because converting an out-of-range double to an integer is undefined.
  double r = std::rint(v);
  uint32_t n = !(r >= 0) ? 0 : r >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(r);
  // Clearing precedes the limits, so a result equal to a limit need not be a multiple of 4. For a
  // circle outline of radius 100 the estimate 78.5 rounds to 79 and becomes 76.
  if (clearLowBits) n &= ~3u;
  return n < lo ? lo : n > hi ? hi : n;
}

// An arc's points from a0 in n equal steps to a1, n + 1 points.
void ArcPoints(std::vector<S2DFloatVector>& pts, float cx, float cy, float rx, float ry, double a0, double a1,
               uint32_t n) {
  for (uint32_t i = 0; i <= n; ++i) {
    const double a = a0 + (a1 - a0) * i / n;
    pts.emplace_back(float(cx + rx * std::cos(a)), float(cy + ry * std::sin(a)));
  }
}

}  // namespace

// A fill's point count has no upper bound of its own; cap it so that a huge
// radius cannot ask for an unbounded point array.
constexpr uint32_t kMaxFillSegments = 1u << 20;

// (rx + ry) * pi approximates the circumference, so a segment covers about 8 units until a limit
// applies.
uint32_t mglEllipseOutlineSegments(double rx, double ry) { return Segments((rx + ry) * kPi / 8, true, 32, 90); }
uint32_t mglArcOutlineSegments(double rx, double ry, double span) {
  return Segments((rx + ry) * span / (4 * kPi), true, 12, 90);
}
uint32_t mglEllipseFillSegments(double rx, double ry) {
  return Segments((rx + ry) * kPi / 4, true, 12, kMaxFillSegments);
}
// The mean radius times span is the arc length, giving one segment per pi units or so. The limit
// of 180 holds for one piece of at most half a turn.
uint32_t mglArcFillSegments(double rx, double ry, double span) {
  return Segments(span * (rx + ry) / 2 / kPi, false, 6, 180);
}

int32_t MGLDrawContextInterface::DrawThinLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t argb,
                                              double z, uint64_t flags) {
  // The count passed on is the number of lines, one less than the number of points.
  const S2DFloatVector pts[2] = {{float(x0), float(y0)}, {float(x1), float(y1)}};
  return DrawThinLines(pts, 1, argb, z, flags);
}

int32_t MGLDrawContextInterface::DrawEllipse(float cx, float cy, float rx, float ry, uint32_t argb, double z,
                                             uint64_t flags) {
  const uint32_t n = mglEllipseOutlineSegments(rx, ry);
  std::vector<S2DFloatVector> pts;
  pts.reserve(n + 1);
  // The extra point at i = n repeats the first one a full turn later and closes the outline.
  for (uint32_t i = 0; i <= n; ++i) {
    // Points sit half a step off the axis: with n = 32 the step is 11.25 degrees and the first
    // point is at 5.625.
    const double a = (i + 0.5) * 2 * kPi / n;
    pts.emplace_back(float(cx + rx * std::cos(a)), float(cy + ry * std::sin(a)));
  }
  return DrawThinLines(pts.data(), n, argb, z, flags);
}

int32_t MGLDrawContextInterface::DrawArc(float cx, float cy, float rx, float ry, double a0, double a1,
                                         uint32_t argb, double z, uint64_t flags) {
  if (a1 < a0) std::swap(a0, a1);
  const uint32_t n = mglArcOutlineSegments(rx, ry, a1 - a0);
  std::vector<S2DFloatVector> pts;
  // The centre, n + 1 arc points and the centre again make n + 3 points and n + 2 lines, so both
  // radii are drawn too.
  pts.reserve(n + 3);
  pts.emplace_back(cx, cy);
  ArcPoints(pts, cx, cy, rx, ry, a0, a1, n);
  pts.emplace_back(cx, cy);
  return DrawThinLines(pts.data(), n + 2, argb, z, flags);
}

int32_t MGLDrawContextInterface::DrawBezier(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                            uint64_t flags) {
  if (!points || count < 4) return 1;
  // Neighbouring pieces share an end point: 7 points give 2 pieces, and with 9 the last two points
  // are unused.
  const uint32_t pieces = (count - 1) / 3;
  const S2DFloatVectorArray array{points, count};
  std::vector<S2DFloatVector> pts;
  pts.push_back(points[0]);
  for (uint32_t k = 0; k < pieces; ++k) {
    const S2DFloatVector* p = points + 3 * k;
    // The control polygon is at least as long as the curve, so the step estimate of 4 units errs
    // towards finer.
    const double len = (p[1] - p[0]).GetLength() + (p[2] - p[1]).GetLength() + (p[3] - p[2]).GetLength();
    const uint32_t n = Segments(len / 4, false, 8, 4096);
    // Starts at 1 because the piece's first point is already in the list.
    for (uint32_t j = 1; j <= n; ++j) {
      S2DFloatVector out;
      mglBezierPoint(array, double(j) / n, &out, k);
      pts.push_back(out);
    }
  }
  return DrawThinLines(pts.data(), uint32_t(pts.size() - 1), argb, z, flags);
}

int32_t MGLDrawContextInterface::FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb,
                                               double z, uint64_t flags) {
  // Adding in double keeps x + width from overflowing int32_t.
  const float l = float(x), t = float(y), r = float(double(x) + width), b = float(double(y) + height);
  const S2DFloatVector pts[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
  return FillPolygon(pts, 4, argb, z, flags);
}

int32_t MGLDrawContextInterface::FillEllipse(float cx, float cy, float rx, float ry, uint32_t argb, double z,
                                             uint64_t flags) {
  const uint32_t n = mglEllipseFillSegments(rx, ry);
  std::vector<S2DFloatVector> pts;
  pts.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double a = (i + 0.5) * 2 * kPi / n;
    pts.emplace_back(float(cx + rx * std::cos(a)), float(cy + ry * std::sin(a)));
  }
  return FillPolygon(pts.data(), n, argb, z, flags);
}

int32_t MGLDrawContextInterface::FillArc(float cx, float cy, float rx, float ry, double a0, double a1,
                                         uint32_t argb, double z, uint64_t flags) {
  if (a1 < a0) std::swap(a0, a1);
  // Written as a negation so that a NaN span also returns here.
  if (!(a1 - a0 < 1e6)) return 0;  // not finite or absurdly many turns
  std::vector<S2DFloatVector> pts;
  for (double start = a0; start < a1;) {
    // Pieces of at most half a turn keep each wedge with the centre convex: a span of 1.5 pi is
    // filled as pi and then 0.5 pi. The last piece ends exactly at a1, which stops the loop.
    const double end = a1 - start > kPi ? start + kPi : a1;
    const uint32_t n = mglArcFillSegments(rx, ry, end - start);
    pts.clear();
    ArcPoints(pts, cx, cy, rx, ry, start, end, n);
    pts.emplace_back(cx, cy);
    FillPolygon(pts.data(), n + 2, argb, z, flags);
    start = end;
  }
  return 0;
}

}  // namespace MirelGL

#include "common/mirelgl/mgl_xor_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pixel_test_image.h"


namespace mgl_xor_mask_test {
using namespace MirelGL;
using mirelgl_test::PixelImage;
using P = S2DFloatVector;

// A one-bit mask over exactly pitchLine x height bytes.
struct Mask : PixelImage {
  Mask(int32_t w, int32_t h) : PixelImage(formatGray, 1, w, h) {}
  bool Get(int32_t x, int32_t y) { return (Line(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  int Count() {
    int n = 0;
    for (int32_t y = 0; y < buffer.info.height; ++y)
      for (int32_t x = 0; x < buffer.info.width; ++x) n += Get(x, y);
    return n;
  }
  std::string Row(int32_t y) {
    std::string s;
    for (int32_t x = 0; x < buffer.info.width; ++x) s += Get(x, y) ? '#' : '.';
    return s;
  }
};

TEST(XorMask, TriangleRowsAndEveryVertexOrder) {
  const P v[3] = {{0, 0}, {4, 0}, {0, 4}};
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& o : orders) {
    Mask m(8, 8);
    EXPECT_TRUE(mglXorTriangleMask(m.b(), v[o[0]], v[o[1]], v[o[2]]));
    EXPECT_EQ(m.Row(0), "####....");
    EXPECT_EQ(m.Row(1), "###.....");
    EXPECT_EQ(m.Row(2), "##......");
    EXPECT_EQ(m.Row(3), "#.......");
    EXPECT_EQ(m.Count(), 10);
    // The same triangle again restores the mask.
    EXPECT_TRUE(mglXorTriangleMask(m.b(), v[o[2]], v[o[0]], v[o[1]]));
    EXPECT_EQ(m.Count(), 0);
  }
}

TEST(XorMask, SquareFanSharesNoPixel) {
  Mask m(8, 8);
  const P square[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  EXPECT_TRUE(mglXorPolygonMask(m.b(), square, 4));
  for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(m.Row(y), y < 4 ? "####...." : "........") << y;
  // Each triangle alone: together they make 16, so none overlaps.
  Mask a(8, 8), b(8, 8);
  mglXorTriangleMask(a.b(), square[0], square[1], square[2]);
  mglXorTriangleMask(b.b(), square[0], square[2], square[3]);
  EXPECT_EQ(a.Count() + b.Count(), 16);
}

TEST(XorMask, SpansCrossingBytes) {
  Mask m(24, 1);
  const P rect[4] = {{3, 0}, {21, 0}, {21, 1}, {3, 1}};
  mglXorPolygonMask(m.b(), rect, 4);
  EXPECT_EQ(m.Row(0), "...##################...");
  EXPECT_EQ(m.bytes[0], 0x1F);
  EXPECT_EQ(m.bytes[1], 0xFF);
  EXPECT_EQ(m.bytes[2], 0xF8);
}

TEST(XorMask, ClippedShapesStayInsideAnExactMask) {
  // Width 13 leaves unused bits in the last byte of each 2-byte line; the
  // vector holds exactly pitchLine x height bytes.
  Mask m(13, 7);
  const P big[3] = {{-50, -40}, {80, 3}, {-10, 60}};
  EXPECT_TRUE(mglXorTriangleMask(m.b(), big[0], big[1], big[2]));
  for (size_t i = 1; i < m.bytes.size(); i += 2) EXPECT_EQ(m.bytes[i] & 0x07, 0) << i;
  Mask n(13, 7);
  const P outside[][3] = {{{-9, 0}, {-1, 0}, {-5, 7}},    // left of the mask
                          {{0, -9}, {13, -9}, {6, -1}},   // above it
                          {{0, 7}, {13, 7}, {6, 90}},     // from the last row down
                          {{13, 0}, {40, 0}, {20, 7}}};   // right of it
  for (const auto& t : outside) EXPECT_FALSE(mglXorTriangleMask(n.b(), t[0], t[1], t[2]));
  EXPECT_EQ(n.Count(), 0);
  const float nan = std::nanf("");
  EXPECT_FALSE(mglXorTriangleMask(n.b(), P(0, 0), P(nan, 3), P(5, 5)));
  EXPECT_FALSE(mglXorTriangleMask(n.b(), P(0, 0), P(INFINITY, 3), P(5, 5)));
  // Huge coordinates are clipped like any others.
  EXPECT_TRUE(mglXorTriangleMask(n.b(), P(-1e30f, -1e30f), P(1e30f, -1e30f), P(0, 1e30f)));
  EXPECT_EQ(n.Count(), 13 * 7);
}

TEST(XorMask, BezierPointIsTheCubic) {
  const P pts[7] = {{0, 0}, {0, 8}, {8, 8}, {8, 0}, {9, 1}, {10, 2}, {11, 3}};
  const S2DFloatVectorArray array{pts, 7};
  P out;
  EXPECT_EQ(mglBezierPoint(array, 0.5, &out, 0), &out);
  EXPECT_FLOAT_EQ(out.x, 4.0f);
  EXPECT_FLOAT_EQ(out.y, 6.0f);
  mglBezierPoint(array, 0.25, &out, 1);
  EXPECT_FLOAT_EQ(out.x, 8.75f);
  EXPECT_FLOAT_EQ(out.y, 0.75f);
  // Segment 2 would need 10 points: out is left alone.
  out = P(-1, -1);
  mglBezierPoint(array, 0.5, &out, 2);
  EXPECT_EQ(out.x, -1.0f);
  EXPECT_EQ(out.y, -1.0f);
}

TEST(XorMask, TinyBezierSegmentAddsOnlyItsChord) {
  // Two segments: the fan has no triangle (k from 2), the first segment is
  // long, the second's control points lie within one pixel: only its chord.
  const P path[7] = {{1, 1}, {14, 1}, {14, 1}, {14, 14}, {14.3f, 14.3f}, {14.6f, 14.6f}, {14.9f, 14.9f}};
  Mask withTiny(16, 16), withoutTiny(16, 16);
  mglXorBezierMask(withTiny.b(), path, 7);
  mglXorBezierMask(withoutTiny.b(), path, 4);
  EXPECT_GT(withoutTiny.Count(), 0);
  EXPECT_EQ(withTiny.bytes, withoutTiny.bytes);
}

TEST(XorMask, BezierFlatteningStepsAndClosedPath) {
  // A long segment (w >= 254) flattens into 255 steps: 254 fan triangles.
  // Counting toggles through a 1x1 mask is not possible, so the shape is
  // compared with the polygon of the same 256 points.
  const P seg[4] = {{0, 0}, {0, 40000}, {40000, 40000}, {40000, 0}};
  std::vector<P> poly(256);
  const S2DFloatVectorArray array{seg, 4};
  poly[0] = seg[0];
  for (int j = 1; j < 255; ++j) mglBezierPoint(array, j / 255.0, &poly[j], 0);
  poly[255] = seg[3];
  Mask a(64, 64), b(64, 64);
  mglXorBezierMask(a.b(), seg, 4);
  mglXorPolygonMask(b.b(), poly.data(), 256);
  EXPECT_EQ(a.bytes, b.bytes);

  // A closed path of two segments bulging outwards covers about the area
  // of the circle it approximates.
  const float r = 40.0f, c = 0.5523f * r;
  const P circle[13] = {{64 + r, 64},     {64 + r, 64 + c}, {64 + c, 64 + r}, {64, 64 + r},
                        {64 - c, 64 + r}, {64 - r, 64 + c}, {64 - r, 64},     {64 - r, 64 - c},
                        {64 - c, 64 - r}, {64, 64 - r},     {64 + c, 64 - r}, {64 + r, 64 - c},
                        {64 + r, 64}};
  Mask disc(128, 128);
  mglXorBezierMask(disc.b(), circle, 13);
  const double area = 3.14159265 * r * r;
  EXPECT_NEAR(disc.Count(), area, area * 0.01);
  EXPECT_TRUE(disc.Get(64, 64));
  EXPECT_FALSE(disc.Get(64 + 41, 64));
}

}  // namespace

namespace mgl_xor_mask_test {

// The polygon and Bezier fills toggle exactly what their triangles toggle
// one by one, clipped or not.
TEST(XorMask, FansEqualTheirTrianglesOneByOne) {
  mirelgl_test::TestRandom random(77);
  auto coord = [&](float lo, float span) { return lo + float(random.Next() % 100000) / 100000.0f * span; };
  for (int round = 0; round < 300; ++round) {
    const int32_t w = 1 + int32_t(random.Next() % 70), h = 1 + int32_t(random.Next() % 40);
    Mask fast(w, h), slow(w, h);
    std::vector<P> pts(3 + random.Next() % 9);
    for (P& p : pts) p = P(coord(-10, w + 20.0f), coord(-10, h + 20.0f));
    if (round % 5 == 0) pts[1] = P(pts[0].x + 3, pts[0].y);  // a level edge
    if (round % 7 == 0) pts[2].y = std::floor(pts[2].y);     // on a row
    const bool a = mglXorPolygonMask(fast.b(), pts.data(), uint32_t(pts.size()));
    bool b = false;
    for (size_t i = 2; i < pts.size(); ++i) b |= mglXorTriangleMask(slow.b(), pts[0], pts[i - 1], pts[i]);
    ASSERT_EQ(fast.bytes, slow.bytes) << round;
    if (b) {
      EXPECT_TRUE(a) << round;
    }

    // A Bezier path of the same points (1 to 3 segments).
    const uint32_t n = pts.size() >= 10 ? 10 : pts.size() >= 7 ? 7 : 4;
    if (pts.size() < n) continue;
    Mask bezier(w, h), triangles(w, h);
    mglXorBezierMask(bezier.b(), pts.data(), n);
    const uint32_t segments = (n - 1) / 3;
    for (uint32_t k = 2; k <= segments; ++k) mglXorTriangleMask(triangles.b(), pts[0], pts[3 * k - 3], pts[3 * k]);
    const S2DFloatVectorArray array{pts.data(), n};
    for (uint32_t k = 0; k < segments; ++k) {
      const P* p = pts.data() + 3 * k;
      const double len = (p[1] - p[0]).GetLength() + (p[2] - p[1]).GetLength() + (p[3] - p[2]).GetLength();
      const double sw = std::sqrt(len);
      if (sw < 1.0) continue;
      const uint32_t steps = sw >= 254.0 ? 255 : uint32_t(sw) + 1;
      std::vector<P> poly(steps + 1);
      poly[0] = p[0];
      for (uint32_t j = 1; j < steps; ++j) mglBezierPoint(array, double(j) / steps, &poly[j], k);
      poly[steps] = p[3];
      for (uint32_t i = 2; i <= steps; ++i) mglXorTriangleMask(triangles.b(), poly[0], poly[i - 1], poly[i]);
    }
    ASSERT_EQ(bezier.bytes, triangles.bytes) << round;
  }
  // A non-finite point: its triangles are skipped, the others drawn.
  Mask fast(16, 16), slow(16, 16);
  const P withNan[5] = {{1, 1}, {14, 1}, {14, 14}, {std::nanf(""), 5}, {1, 14}};
  mglXorPolygonMask(fast.b(), withNan, 5);
  for (int i = 2; i < 5; ++i) mglXorTriangleMask(slow.b(), withNan[0], withNan[i - 1], withNan[i]);
  EXPECT_EQ(fast.bytes, slow.bytes);
  EXPECT_GT(fast.Count(), 0);
}

}  // namespace

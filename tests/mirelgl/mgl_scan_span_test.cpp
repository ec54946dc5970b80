#include "common/mirelgl/mgl_scan_span.h"

#include <gtest/gtest.h>

#include <vector>


namespace mgl_scan_span_test {
using namespace MirelGL;

// A span list with room for rows spans.
struct SpanBlock {
  std::vector<uint64_t> words;
  explicit SpanBlock(uint32_t rows) : words((MGLScanSpanList::BytesFor(rows) + 7) / 8, 0) {}
  MGLScanSpanList* list() { return reinterpret_cast<MGLScanSpanList*>(words.data()); }
  const MGLScanSpan& row(int32_t y) { return list()->Spans()[y - list()->firstRow]; }
};

int32_t FirstPixel(const MGLScanSpan& s) { return (s.xStart + 0xFFFF) >> 16; }
int32_t LastPixel(const MGLScanSpan& s) { return (s.xEnd - 1) >> 16; }


TEST(MGLScanPolygon, TriangleRowsAndColumns) {
  const S2DFloatVector tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  SpanBlock b(101);
  ASSERT_TRUE(mglScanPolygon(b.list(), MGLImageBounds(0, 0, 100, 100), tri, 3, nullptr));
  EXPECT_EQ(b.list()->firstRow, 0);
  EXPECT_EQ(b.list()->lastRow, 9);  // no row 10: the walkers reached their end vertices
  EXPECT_EQ(FirstPixel(b.row(0)), 0);
  EXPECT_EQ(LastPixel(b.row(0)), 9);
  EXPECT_EQ(FirstPixel(b.row(5)), 0);
  EXPECT_EQ(LastPixel(b.row(5)), 4);
  EXPECT_EQ(b.row(5).rgbStart, 0x00FFFFFFu);
  EXPECT_EQ(b.row(5).rgbEnd2, 0u);
  EXPECT_EQ(b.list()->pixelCount, 10 + 9 + 8 + 7 + 6 + 5 + 4 + 3 + 2 + 1);
}

TEST(MGLScanPolygon, OutsideAndEmptyCases) {
  SpanBlock b(16);
  b.list()->pixelCount = 77;
  const S2DFloatVector above[3] = {{0, -9}, {10, -9}, {0, 2}};
  EXPECT_FALSE(mglScanPolygon(b.list(), MGLImageBounds(0, 2, 15, 15), above, 3, nullptr));
  EXPECT_EQ(b.list()->pixelCount, 77);  // nothing written
  const S2DFloatVector below[3] = {{0, 20}, {10, 20}, {0, 30}};
  EXPECT_FALSE(mglScanPolygon(b.list(), MGLImageBounds(0, 0, 15, 15), below, 3, nullptr));
  // A run from 1.2 to 1.8 covers no pixel but is written with 0 pixels.
  const S2DFloatVector thin[4] = {{1.2f, 0}, {1.8f, 0}, {1.8f, 1}, {1.2f, 1}};
  ASSERT_TRUE(mglScanPolygon(b.list(), MGLImageBounds(0, 0, 15, 15), thin, 4, nullptr));
  EXPECT_EQ(b.list()->firstRow, 0);
  EXPECT_EQ(b.list()->lastRow, 0);
  EXPECT_EQ(b.list()->pixelCount, 0);
  // Degenerate input: all points on one row, or not finite.
  const S2DFloatVector flat[3] = {{0, 3}, {5, 3}, {9, 3}};
  EXPECT_FALSE(mglScanPolygon(b.list(), MGLImageBounds(0, 0, 15, 15), flat, 3, nullptr));
  const S2DFloatVector bad[3] = {{0, 0}, {1e30f, 5}, {-1e30f, 9}};
  EXPECT_TRUE(mglScanPolygon(b.list(), MGLImageBounds(0, 0, 15, 15), bad, 3, nullptr));
  EXPECT_EQ(FirstPixel(b.row(5)), 0);
  EXPECT_EQ(b.row(5).xEnd, int32_t(15u << 16) + 0xFFFF);
}

TEST(MGLScanPolygon, VertexColoursAndLeftClip) {
  // A square with black on the left and white-ish on the right.
  const S2DFloatVector sq[4] = {{0, 0}, {8, 0}, {8, 4}, {0, 4}};
  const MGLVertexColor col[4] = {{0xFF000000u, 0}, {0xFF808080u, 0x40u}, {0xFF808080u, 0x40u}, {0xFF000000u, 0}};
  SpanBlock b(16);
  ASSERT_TRUE(mglScanPolygon(b.list(), MGLImageBounds(0, 0, 15, 15), sq, 4, col));
  EXPECT_EQ(b.row(0).rgbStart, 0xFF000000u);
  EXPECT_EQ(b.row(0).rgbEnd, 0xFF808080u);
  EXPECT_EQ(b.row(0).rgbEnd2, 0x40u);
  // Weighting each end by 128 loses a step of alpha: (255 * 128) >> 8 twice.
  EXPECT_EQ(b.row(2).rgbEnd, 0xFE808080u);
  // Clipped at a quarter of the run (pixels 0..7, clip left 2 -> t = 2 * 256 / 7).
  ASSERT_TRUE(mglScanPolygon(b.list(), MGLImageBounds(2, 0, 15, 15), sq, 4, col));
  const uint32_t t = (2 << 8) / 7;
  const uint32_t ch = (0x80 * t) >> 8, alpha = ((255 * (256 - t)) >> 8) + ((255 * t) >> 8);
  EXPECT_EQ(b.row(0).rgbStart, alpha << 24 | ch << 16 | ch << 8 | ch);
  EXPECT_EQ(b.row(0).rgbEnd, 0xFF808080u);
  EXPECT_EQ(b.row(0).xStart, 2 << 16);
  EXPECT_EQ(b.list()->pixelCount, 4 * 6);
  // Vertical gradient: halfway down the edge weighs each colour by 128.
  const MGLVertexColor vcol[4] = {{0xFF000000u, 0}, {0xFF000000u, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  ASSERT_TRUE(mglScanPolygon(b.list(), MGLImageBounds(0, 0, 15, 15), sq, 4, vcol));
  EXPECT_EQ(b.row(2).rgbStart, 0xFE7F7F7Fu);
}

TEST(MGLScanRectangle, SpansAndCount) {
  SpanBlock b(100);
  ASSERT_TRUE(mglScanRectangle(b.list(), MGLImageBounds(0, 0, 99, 99), MGLImageBounds(2, 3, 5, 4)));
  EXPECT_EQ(b.list()->firstRow, 3);
  EXPECT_EQ(b.list()->lastRow, 4);
  EXPECT_EQ(b.list()->pixelCount, 8);
  for (int y = 3; y <= 4; ++y) {
    EXPECT_EQ(b.row(y).xStart, 0x20000);
    EXPECT_EQ(b.row(y).xEnd, 0x5FFFF);
  }
  EXPECT_FALSE(mglScanRectangle(b.list(), MGLImageBounds(0, 0, 9, 9), MGLImageBounds(20, 3, 25, 4)));
}

TEST(MGLScanLine, HorizontalRuns) {
  struct Case {
    S2DFloatVector p, q;
    uint32_t flags;
    int32_t c0, c1;  // c1 < c0: nothing
  } cases[] = {
      {{1.5f, 2.2f}, {6.9f, 2.7f}, 0, 1, 6}, {{1.5f, 2.2f}, {6.9f, 2.7f}, 2, 1, 5},
      {{6.9f, 2.7f}, {1.5f, 2.2f}, 1, 1, 5}, {{1.5f, 2.2f}, {6.9f, 2.7f}, 3, 2, 5},
      {{1.5f, 2.2f}, {1.6f, 2.3f}, 1, 1, 0},  {{-5.0f, 2.0f}, {50.0f, 2.0f}, 0, 0, 9},
  };
  for (const Case& c : cases) {
    SpanBlock b(10);
    bool ok = mglScanLine(b.list(), MGLImageBounds(0, 0, 9, 9), c.p, c.q, c.flags);
    ASSERT_EQ(ok, c.c1 >= c.c0) << c.p.x << " flags " << c.flags;
    if (!ok) continue;
    EXPECT_EQ(b.list()->firstRow, 2);
    EXPECT_EQ(b.list()->lastRow, 2);
    EXPECT_EQ(b.row(2).xStart >> 16, c.c0);
    EXPECT_EQ(b.row(2).xEnd >> 16, c.c1);
    EXPECT_EQ(b.list()->pixelCount, c.c1 - c.c0 + 1);
  }
}

TEST(MGLScanLine, SteepAndShallowWalks) {
  SpanBlock b(32);
  // Vertical line: one pixel per row, from row 1 to row 5.
  ASSERT_TRUE(mglScanLine(b.list(), MGLImageBounds(0, 0, 31, 31), {3.5f, 1.5f}, {3.5f, 5.5f}, 0));
  EXPECT_EQ(b.list()->firstRow, 1);
  EXPECT_EQ(b.list()->lastRow, 5);
  EXPECT_EQ(b.list()->pixelCount, 5);
  for (int y = 1; y <= 5; ++y) EXPECT_EQ(b.row(y).xStart, 3 << 16) << y;
  // Leaving out the lower point stops before its row.
  ASSERT_TRUE(mglScanLine(b.list(), MGLImageBounds(0, 0, 31, 31), {3.5f, 1.5f}, {3.5f, 5.5f}, 2));
  EXPECT_EQ(b.list()->lastRow, 4);
  // Leaving out the upper point skips its row.
  ASSERT_TRUE(mglScanLine(b.list(), MGLImageBounds(0, 0, 31, 31), {3.5f, 5.5f}, {3.5f, 1.5f}, 2));
  EXPECT_EQ(b.list()->firstRow, 2);
  // Shallow line from (0, 0) to (8, 2): every column once, rows 0 to 2.
  ASSERT_TRUE(mglScanLine(b.list(), MGLImageBounds(0, 0, 31, 31), {0, 0}, {8, 2}, 0));
  EXPECT_EQ(b.list()->firstRow, 0);
  EXPECT_EQ(b.list()->lastRow, 2);
  EXPECT_EQ(b.row(0).xStart >> 16, 0);
  EXPECT_EQ(b.row(0).xEnd >> 16, 3);
  EXPECT_EQ(b.row(1).xStart >> 16, 4);
  EXPECT_EQ(b.row(1).xEnd >> 16, 7);
  EXPECT_EQ(b.list()->pixelCount, 9);
  // Clipped on the right and the bottom.
  ASSERT_TRUE(mglScanLine(b.list(), MGLImageBounds(0, 0, 5, 0), {0, 0}, {8, 2}, 0));
  EXPECT_EQ(b.list()->lastRow, 0);
  EXPECT_EQ(b.list()->pixelCount, 4);
  // y values beyond 16.16 clamp to one value: slope 0, no fault.
  EXPECT_FALSE(mglScanLine(b.list(), MGLImageBounds(0, 0, 31, 31), {1, 1e20f}, {9, 2e20f}, 0));
  EXPECT_FALSE(mglScanLine(b.list(), MGLImageBounds(0, 0, 31, 31), {1, 40000.0f}, {9, 50000.0f}, 0));
}

}  // namespace mgl_scan_span_test

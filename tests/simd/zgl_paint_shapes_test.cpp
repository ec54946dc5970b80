#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "simd/processor_forms.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_kernel_context.h"
#include "simd/zgl_paint_shapes.h"
#include "simd/zgl_span_list.h"
#include "simd/zgl_tone.h"

namespace zgl_paint_shapes_test {

using Rows = std::vector<std::pair<int32_t, int32_t>>;

// A paint context for each form, with targets made on demand and freed
// after the test.
class PaintShapesTest : public FormsTest {
 protected:
  void SetUp() override {
    m_ctx = zglCreatePaintKernel();
    ASSERT_NE(m_ctx, nullptr);
  }
  void TearDown() override {
    m_ctx->Release(m_ctx);
    for (ZGL_IMAGE_INFO* image : m_images) zglDeleteImageBuffer(image);
  }

  ZGL_IMAGE_INFO* Image(int32_t width, int32_t height, uint32_t bits, uint32_t flags = 1) {
    ZGL_IMAGE_INFO* image = zglCreateImageBuffer(flags, width, height, bits, 0);
    m_images.push_back(image);
    return image;
  }
  // Attaches a target of the given size and depth, clipped when asked.
  ZGL_IMAGE_INFO* Attach(int32_t width, int32_t height, uint32_t bits = 32, const ZGL_RECT* clip = nullptr,
                         uint32_t flags = 1) {
    ZGL_IMAGE_INFO* target = Image(width, height, bits, flags);
    EXPECT_EQ(m_ctx->AttachTarget(m_ctx, target, clip, nullptr), 0);
    return target;
  }

  // The prepared rows from the first on.
  int32_t FirstRow() const { return m_ctx->spanList->firstY; }
  Rows PreparedRows() const {
    Rows rows;
    const SpanList* list = m_ctx->spanList;
    if (list->firstY == ZGL_SPAN_LIST_NO_ROWS) return rows;
    const SpanRecord* r = zglSpanRecords(m_ctx->spanList);
    for (int32_t y = list->firstY; y <= list->lastY; ++y, ++r) rows.emplace_back(r->xLeft, r->xRight);
    return rows;
  }

  static uint32_t Pixel32(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y) { return zglGetPixel(image, x, y); }

  PaintKernelTable* m_ctx = nullptr;
  std::vector<ZGL_IMAGE_INFO*> m_images;
};


TEST_P(PaintShapesTest, AttachTargetOrdersAndClampsTheClipAndReportsIt) {
  ZGL_RECT clip(30, 12, 2, -5);
  ZGL_IMAGE_INFO* target = Attach(20, 10, 32, &clip);
  ZGLPaintTarget out{};
  EXPECT_EQ(m_ctx->GetTarget(m_ctx, &out), 0);
  EXPECT_EQ(out.target, target);
  EXPECT_EQ(out.clipLeft, 2);
  EXPECT_EQ(out.clipTop, 0);
  EXPECT_EQ(out.clipRight, 19);
  EXPECT_EQ(out.clipBottom, 9);
  EXPECT_EQ(out.depth, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m_ctx->rowBuffer) % 16, 0u);
  EXPECT_GE(zslHeapGetLength(m_ctx->heap, m_ctx->spanList), static_cast<int32_t>(10 * 48 + 56));

  Attach(7, 5);
  m_ctx->GetTarget(m_ctx, &out);
  EXPECT_EQ(out.clipRight, 6);
  EXPECT_EQ(out.clipBottom, 4);
}

TEST_P(PaintShapesTest, ShapesPrepareNothingWithoutAnAttachedTarget) {
  ZGL_RECT rect(0, 0, 3, 3);
  // Before any target.
  EXPECT_EQ(m_ctx->PrepareRectangle(m_ctx, &rect, 0xFFFFFFFF, 0, 0), 0);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
  EXPECT_EQ(m_ctx->PrepareLine(m_ctx, 0, 0, 5, 5, 1, 0, 0), 0);
  EXPECT_EQ(m_ctx->FrameShape(m_ctx), 0);

  // After failed attaches: no target, an empty one, a depth image of
  // another size.
  ZGL_IMAGE_INFO* target = Image(8, 8, 32);
  ZGL_IMAGE_INFO* depth = Image(8, 9, 32);
  EXPECT_EQ(m_ctx->AttachTarget(m_ctx, target, nullptr, depth), 1);
  EXPECT_EQ(m_ctx->spanList, nullptr);
  EXPECT_EQ(m_ctx->rowBuffer, nullptr);
  ZGL_POINT centre(3, 3), radius(2, 2);
  EXPECT_EQ(m_ctx->PrepareEllipse(m_ctx, &centre, &radius, 1, 0, 0), 0);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
  ZGL_POINT points[3] = {{0, 0}, {5, 0}, {0, 5}};
  EXPECT_EQ(m_ctx->PreparePolygon(m_ctx, points, 3, 1, 0, 0), 0);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
  EXPECT_EQ(m_ctx->AttachTarget(m_ctx, nullptr, nullptr, nullptr), 1);
  ZGL_IMAGE_INFO empty = *target;
  empty.height = 0;
  EXPECT_EQ(m_ctx->AttachTarget(m_ctx, &empty, nullptr, nullptr), 1);
  EXPECT_EQ(m_ctx->PrepareRectangle(m_ctx, &rect, 1, 0, 0), 0);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(Pixel32(target, x, y), 0u);

  // A matching depth image is accepted; a new target makes the old
  // prepared shape unusable.
  ZGL_IMAGE_INFO* goodDepth = Image(8, 8, 32);
  EXPECT_EQ(m_ctx->AttachTarget(m_ctx, target, nullptr, goodDepth), 0);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 1);
}

TEST_P(PaintShapesTest, LineRowsCoverEachPositionOnce) {
  Attach(32, 32);
  struct Case {
    int32_t x0, y0, x1, y1;
    int32_t firstRow;
    Rows rows;
  } cases[] = {
      {0, 0, 8, 3, 0, {{0, 2}, {3, 4}, {5, 6}, {7, 8}}},
      {8, 3, 0, 0, 0, {{0, 2}, {3, 4}, {5, 6}, {7, 8}}},  // ends swapped: walked from the top
      {2, 5, 9, 5, 5, {{2, 9}}},                          // horizontal
      {9, 5, 2, 5, 5, {{2, 9}}},
      {4, 2, 4, 5, 2, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}},  // vertical
      {3, 1, 1, 3, 1, {{2, 3}, {2, 2}, {1, 1}}},           // g = -2/3: x 2.33, 1.67, 1
  };
  for (const Case& c : cases) {
    m_ctx->PrepareLine(m_ctx, c.x0, c.y0, c.x1, c.y1, 1, 0, 0);
    EXPECT_EQ(FirstRow(), c.firstRow) << c.x0 << "," << c.y0;
    EXPECT_EQ(PreparedRows(), c.rows) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}

TEST_P(PaintShapesTest, LinesMeetTheClip) {
  ZGL_RECT clip(2, 2, 10, 10);
  Attach(32, 32, 32, &clip);
  // Entering above the clip: the walk starts at x = round(0 + 2 x 2) = 4.
  m_ctx->PrepareLine(m_ctx, 0, 0, 16, 7, 1, 0, 0);
  EXPECT_EQ(FirstRow(), 2);
  EXPECT_EQ(PreparedRows(), (Rows{{4, 6}, {7, 8}, {9, 10}}));  // row 5 leaves sideways: the walk ends
  // Wholly above or below the clip, or left of it: nothing.
  for (auto [x0, y0, x1, y1] : {std::tuple{0, 0, 5, 1}, std::tuple{0, 11, 5, 20}, std::tuple{0, 3, 1, 9}}) {
    m_ctx->PrepareLine(m_ctx, x0, y0, x1, y1, 1, 0, 0);
    EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
    EXPECT_TRUE(PreparedRows().empty());
  }
  // The origin is added to both ends, and rows are clamped to the clip.
  ZGL_POINT origin(-3, 1);
  m_ctx->SetOrigin(m_ctx, &origin);
  m_ctx->PrepareLine(m_ctx, 0, 3, 20, 3, 1, 0, 0);
  EXPECT_EQ(FirstRow(), 4);
  EXPECT_EQ(PreparedRows(), (Rows{{2, 10}}));
}

TEST_P(PaintShapesTest, RectanglesAreOrderedAndClipped) {
  ZGL_RECT clip(1, 1, 8, 6);
  Attach(10, 10, 32, &clip);
  ZGL_RECT reversed(7, 5, 3, 2);
  m_ctx->PrepareRectangle(m_ctx, &reversed, 1, 0, 0);
  EXPECT_EQ(FirstRow(), 2);
  EXPECT_EQ(PreparedRows(), (Rows{{3, 7}, {3, 7}, {3, 7}, {3, 7}}));
  ZGL_RECT large(-100, -100, 100, 100);
  m_ctx->PrepareRectangle(m_ctx, &large, 1, 0, 0);
  EXPECT_EQ(FirstRow(), 1);
  EXPECT_EQ(PreparedRows(), Rows(6, {1, 8}));
  ZGL_RECT outside(9, 0, 12, 3);
  m_ctx->PrepareRectangle(m_ctx, &outside, 1, 0, 0);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
  EXPECT_EQ(m_ctx->FrameShape(m_ctx), 0);
  EXPECT_EQ(m_ctx->PrepareRectangle(m_ctx, nullptr, 1, 0, 0), 0);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
}

TEST_P(PaintShapesTest, EllipseRowsFollowTheHalfPixelRule) {
  Attach(32, 32);
  ZGL_POINT centre(10, 10), radius(-4, 2);
  m_ctx->PrepareEllipse(m_ctx, &centre, &radius, 1, 0, 0);
  // o = round(sqrt(4 - d^2) x 2) with d = 1.5, 0.5, 0, 0.5, 1.5.
  EXPECT_EQ(FirstRow(), 8);
  EXPECT_EQ(PreparedRows(), (Rows{{7, 13}, {6, 14}, {6, 14}, {6, 14}, {7, 13}}));

  // A vertical radius of 0 is the centre row at its full horizontal radius.
  ZGL_POINT flat(3, 0);
  m_ctx->PrepareEllipse(m_ctx, &centre, &flat, 1, 0, 0);
  EXPECT_EQ(FirstRow(), 10);
  EXPECT_EQ(PreparedRows(), (Rows{{7, 13}}));
  ZGL_POINT dot(0, 0);
  m_ctx->PrepareEllipse(m_ctx, &centre, &dot, 1, 0, 0);
  EXPECT_EQ(PreparedRows(), (Rows{{10, 10}}));

  // Clipped at the top and the left; a row left of the clip after recorded
  // ones ends the walk.
  ZGL_RECT clip(9, 9, 31, 31);
  Attach(32, 32, 32, &clip);
  ZGL_POINT tall(2, 6), at(7, 12);
  m_ctx->PrepareEllipse(m_ctx, &at, &tall, 1, 0, 0);
  // o = round(sqrt(36 - d^2) / 3): 2 for the rows 9..16 ([5, 9] clamped to
  // [9, 9]); row 17 (d = 4.5, o = 1) gives [6, 8], left of the clip.
  EXPECT_EQ(FirstRow(), 9);
  EXPECT_EQ(PreparedRows(), Rows(8, {9, 9}));
}

TEST_P(PaintShapesTest, PolygonEndsAreRoundedToTheNearestPixel) {
  ZGL_RECT clip(0, 0, 30, 30);
  Attach(40, 40, 32, &clip);
  ZGL_POINT origin(1, 2);
  m_ctx->SetOrigin(m_ctx, &origin);
  ZGL_POINT triangle[3] = {{2, 1}, {20, 4}, {7, 17}};
  m_ctx->PreparePolygon(m_ctx, triangle, 3, 1, 0, 0);

  // The builder's own records for the same points, rounded by hand.
  std::vector<uint8_t> raw(zglSpanListBytes(40));
  auto* list = reinterpret_cast<SpanList*>(raw.data());
  const float positions[6] = {3, 3, 21, 6, 8, 19};
  ASSERT_NE(zglBuildSpanList(list, &clip, 3, positions, nullptr, nullptr), nullptr);
  Rows expected;
  int rounded = 0;
  const SpanRecord* r = zglSpanRecords(list);
  for (int32_t y = list->firstY; y <= list->lastY; ++y, ++r) {
    const bool upL = (r->xLeftFraction & 0xFFFF) > 0x7FFF, upR = (r->xRightFraction & 0xFFFF) > 0x7FFF;
    rounded += upL + upR;
    expected.emplace_back(r->xLeft + upL, r->xRight + upR);
  }
  EXPECT_GT(rounded, 0);
  EXPECT_EQ(FirstRow(), list->firstY);
  EXPECT_EQ(PreparedRows(), expected);
  const SpanRecord* prepared = zglSpanRecords(m_ctx->spanList);
  EXPECT_EQ(prepared->xLeftFraction, 0u);
  EXPECT_EQ(prepared->xRightFraction, 0u);

  // Ends clipped at the right edge (fraction 0xFFFF) stay inside the clip.
  ZGL_POINT wide[4] = {{-10, 0}, {50, 0}, {50, 5}, {-10, 5}};
  m_ctx->PreparePolygon(m_ctx, wide, 4, 1, 0, 0);
  for (const auto& [l, rr] : PreparedRows()) {
    EXPECT_EQ(l, 0);
    EXPECT_EQ(rr, 30);
  }
  // Degenerate input prepares nothing.
  EXPECT_EQ(m_ctx->PreparePolygon(m_ctx, triangle, 2, 1, 0, 0), 0);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
  EXPECT_EQ(m_ctx->PreparePolygon(m_ctx, nullptr, 3, 1, 0, 0), 0);
  EXPECT_EQ(m_ctx->PreparePolygon(m_ctx, triangle, -1, 1, 0, 0), 0);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
}

TEST_P(PaintShapesTest, OpaqueFillsStoreTheColourAtEachDepth) {
  for (uint32_t bits : {32u, 24u, 16u, 8u}) {
    ZGL_IMAGE_INFO* target = Attach(13, 5, bits);
    zglFillImageBuffer(target, 0x5A5A5A5A);
    ZGL_RECT rect(1, 1, 11, 3);
    m_ctx->PrepareRectangle(m_ctx, &rect, 0x80C0FFEE, 0, 0);
    EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
    const uint32_t mask = bits == 32 ? 0xFFFFFFFF : (1u << bits) - 1;
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 13; ++x) {
        const bool inside = x >= 1 && x <= 11 && y >= 1 && y <= 3;
        ASSERT_EQ(zglGetPixel(target, x, y), (inside ? 0x80C0FFEE : 0x5A5A5A5A) & mask)
            << bits << " bits at " << x << "," << y;
      }
  }
}

TEST_P(PaintShapesTest, OneBitFillMergesTheEdgeBytes) {
  ZGL_IMAGE_INFO* target = Attach(40, 3, 1);
  struct Case {
    int32_t x0, x1;
    uint32_t colour;
    uint8_t before;
    std::vector<uint8_t> bytes;  // row 1, bytes 0..4
  } cases[] = {
      {3, 12, 1, 0x00, {0x1F, 0xF8, 0x00, 0x00, 0x00}},
      {3, 12, 0, 0xFF, {0xE0, 0x07, 0xFF, 0xFF, 0xFF}},
      {2, 5, 1, 0x00, {0x3C, 0x00, 0x00, 0x00, 0x00}},
      {6, 33, 3, 0x00, {0x03, 0xFF, 0xFF, 0xFF, 0xC0}},
      {8, 15, 1, 0x00, {0x00, 0xFF, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    for (int32_t y = 0; y < 3; ++y) std::memset(target->pixels + y * target->pitch, c.before, 5);
    m_ctx->PrepareLine(m_ctx, c.x0, 1, c.x1, 1, c.colour, 0, 0);
    m_ctx->FillShape(m_ctx);
    const uint8_t* row = target->pixels + target->pitch;
    EXPECT_EQ(std::vector<uint8_t>(row, row + 5), c.bytes) << c.x0 << ".." << c.x1;
    EXPECT_EQ(target->pixels[0], c.before);
    EXPECT_EQ(target->pixels[2 * target->pitch + 4], c.before);
  }
}

TEST_P(PaintShapesTest, BlendAddsTheScaledColourToTheScaledDestination) {
  // transparency 64: strength 192; colour 0x80402010 gives factors
  // B 0x10 x 192 >> 8 = 12, G 24, R 48, A 96; T[i] = (i x 160) >> 8.
  auto T = [](uint32_t i) { return (i * 160) >> 8; };
  const uint32_t factors[4] = {12, 24, 48, 96};
  const uint32_t background[4] = {0x00FFFFFF, 0x80808080, 0x10204060, 0xFF000000};
  for (uint32_t flags : {1u, ZGL_IMAGE_ALPHA | 1u}) {
    for (uint32_t bits : {32u, 24u}) {
      // 9 pixels wide: four-pixel groups and a tail.
      ZGL_IMAGE_INFO* target = Attach(9, 4, bits, nullptr, flags);
      for (int32_t x = 0; x < 9; ++x)
        for (int32_t y = 0; y < 4; ++y) zglSetPixel(target, x, y, background[(x + y) % 4]);
      ZGL_RECT rect(0, 1, 8, 2);
      m_ctx->PrepareRectangle(m_ctx, &rect, 0x80402010, 64, ZGL_FILL_BLEND);
      EXPECT_EQ(m_ctx->drawFlags, ZGL_FILL_BLEND);
      m_ctx->FillShape(m_ctx);
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 9; ++x) {
          const uint32_t b = background[(x + y) % 4] & (bits == 24 ? 0xFFFFFF : 0xFFFFFFFF);
          uint32_t want = b;
          if (y == 1 || y == 2) {
            want = 0;
            for (int i = 0; i < 3; ++i) want |= std::min<uint32_t>(255, T((b >> 8 * i) & 255) + factors[i]) << 8 * i;
            const uint32_t a = b >> 24;
            if (bits == 32) want |= ((flags & ZGL_IMAGE_ALPHA) ? 255 - T(255 - a) : a) << 24;
          }
          ASSERT_EQ(zglGetPixel(target, x, y), want) << bits << " bits, flags " << flags << " at " << x << "," << y;
        }
      // The outline uses the same painter: rows 1 and 2 are both end rows.
      zglFillImageBuffer(target, 0x80808080);
      m_ctx->FrameShape(m_ctx);
      EXPECT_EQ(zglGetPixel(target, 4, 1), zglGetPixel(target, 4, 2));
      EXPECT_NE(zglGetPixel(target, 4, 1), zglGetPixel(target, 4, 0));
    }
  }
}

TEST_P(PaintShapesTest, BlendOnEightAndSixteenBitTargetsIsOpaque) {
  for (uint32_t bits : {8u, 16u}) {
    ZGL_IMAGE_INFO* target = Attach(6, 3, bits);
    ZGL_RECT rect(1, 1, 4, 1);
    m_ctx->PrepareRectangle(m_ctx, &rect, 0x12345678, 128, ZGL_FILL_BLEND | 0x40);
    EXPECT_EQ(m_ctx->drawFlags, 0x40u);
    m_ctx->FillShape(m_ctx);
    EXPECT_EQ(zglGetPixel(target, 1, 1), 0x12345678u & ((1u << bits) - 1));
    EXPECT_EQ(zglGetPixel(target, 0, 1), 0u);
  }
}

TEST_P(PaintShapesTest, ChannelTablesMapEachColourChannel) {
  ZGL_IMAGE_INFO* target = Attach(5, 2, 32);
  for (int32_t x = 0; x < 5; ++x) zglSetPixel(target, x, 0, 0xAA000000u | (x * 0x102030u));
  ZGL_RECT rect(0, 0, 4, 0);
  const uint32_t colour = 0x00FF8000;  // R 255 -> inverted, G 128 -> level 129, B 0 -> flat 127
  m_ctx->PrepareRectangle(m_ctx, &rect, colour, 0, ZGL_FILL_CHANNEL_TABLES);
  m_ctx->FillShape(m_ctx);
  uint8_t t[3][256];
  zglMakeToneTable(t[0], 0, 1);
  zglMakeToneTable(t[1], 129, 1);
  zglMakeToneTable(t[2], 256, 1);
  for (int32_t x = 0; x < 5; ++x) {
    const uint32_t in = x * 0x102030u;
    uint32_t want = 0xAA000000u;
    for (int i = 0; i < 3; ++i) want |= uint32_t{t[i][(in >> 8 * i) & 255]} << 8 * i;
    EXPECT_EQ(zglGetPixel(target, x, 0), want) << x;
  }
  EXPECT_EQ(t[2][0], 255);
  // Not available on 16-bit targets: the fill ends without drawing.
  ZGL_IMAGE_INFO* small = Attach(4, 1, 16);
  m_ctx->PrepareRectangle(m_ctx, &rect, colour, 0, ZGL_FILL_CHANNEL_TABLES);
  EXPECT_EQ(m_ctx->FillShape(m_ctx), 0);
  EXPECT_EQ(zglGetPixel(small, 0, 0), 0u);
}

TEST_P(PaintShapesTest, OutlinesPaintTheBorderOnly) {
  ZGL_IMAGE_INFO* target = Attach(12, 10, 8);
  ZGL_RECT rect(2, 1, 9, 6);
  m_ctx->PrepareRectangle(m_ctx, &rect, 7, 0, 0);
  EXPECT_EQ(m_ctx->FrameShape(m_ctx), 0);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x <= 9 && y >= 1 && y <= 6;
      const bool border = inside && (x == 2 || x == 9 || y == 1 || y == 6);
      ASSERT_EQ(zglGetPixel(target, x, y), border ? 7u : 0u) << x << "," << y;
    }

  // A diamond: edge segments join the rows, the last row is narrowed to
  // where the row above does not reach.
  std::memset(target->pixels, 0, static_cast<size_t>(target->imageBytes));
  SpanList* list = m_ctx->spanList;
  SpanRecord* r = zglSpanRecords(list);
  const Rows diamond = {{5, 6}, {3, 8}, {4, 7}, {1, 10}, {5, 6}};
  list->firstY = 2;
  list->lastY = 6;
  for (size_t i = 0; i < diamond.size(); ++i) {
    r[i].xLeft = diamond[i].first;
    r[i].xRight = diamond[i].second;
  }
  m_ctx->FrameShape(m_ctx);
  // Row 3: left [3, 4], right [7, 8]; row 4: [4, 4] and [7, 7]; row 5:
  // [1, 3] and [8, 10]; row 6 (last): [5, 6] widened to previous x-left + 1
  // and previous x-right - 1.
  const char* rows[] = {"............", "............", ".....##.....", "...##..##...", "....#..#....",
                        ".###....###.", "..########..", "............", "............", "............"};
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x)
      ASSERT_EQ(zglGetPixel(target, x, y), rows[y][x] == '#' ? 7u : 0u) << x << "," << y;
}

TEST_P(PaintShapesTest, OverlappingEdgeSegmentsArePaintedOnce) {
  // Rows whose edge segments cross: [2, 3] then [6, 7] moves the left edge
  // to [3, 6] and the right edge to [4, 7]; the right one starts first, so
  // [3, 7] is painted once (a blend would otherwise be applied twice).
  // Colour 0x80000000: no colour factors, a' = 128, so each pass halves
  // the channels.
  ZGL_IMAGE_INFO* target = Attach(10, 5, 32);
  zglFillImageBuffer(target, 0x00808080);
  ZGL_RECT rect(0, 0, 9, 2);
  m_ctx->PrepareRectangle(m_ctx, &rect, 0x80000000, 0, ZGL_FILL_BLEND);
  SpanRecord* r = zglSpanRecords(m_ctx->spanList);
  r[0].xLeft = 2, r[0].xRight = 3;
  r[1].xLeft = 6, r[1].xRight = 7;
  r[2].xLeft = 6, r[2].xRight = 7;
  m_ctx->FrameShape(m_ctx);
  const uint32_t once = 0x404040u;
  for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(zglGetPixel(target, x, 1), x >= 3 && x <= 7 ? once : 0x808080u) << x;
}

TEST_P(PaintShapesTest, EmbeddedContextDrawsThroughTheSameRoutines) {
  RenderKernelTable* render = zglCreateRenderKernel();
  ASSERT_NE(render, nullptr);
  PaintKernelTable* p = render->slots.GetPaintKernel(render);
  ZGL_IMAGE_INFO* target = Image(8, 8, 32);
  EXPECT_EQ(p->AttachTarget(p, target, nullptr, nullptr), 0);  // the render context's job
  ZGL_RECT rect(0, 0, 3, 3);
  p->PrepareRectangle(p, &rect, 0x7F000000, 0, 0);
  EXPECT_EQ(p->FillShape(p), 0);
  EXPECT_EQ(zglGetPixel(target, 0, 0), 0u);
  EXPECT_EQ(zglPaintAttachTarget(p, target, nullptr, nullptr), 0);
  p->PrepareRectangle(p, &rect, 0x7F000000, 0, 0);
  EXPECT_EQ(p->FillShape(p), 0);
  EXPECT_EQ(zglGetPixel(target, 3, 3), 0x7F000000u);
  EXPECT_EQ(zglGetPixel(target, 4, 3), 0u);
  render->slots.Release(render);
}

INSTANTIATE_FORMS(PaintShapesTest);

}  // namespace zgl_paint_shapes_test

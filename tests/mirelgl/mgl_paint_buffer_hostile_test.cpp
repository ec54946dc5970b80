// The paint buffer against callers that lie: rectangles whose sizes wrap,
// targets and sources stored in other layouts than the working form.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "support/heap_balance.h"
#include "paint_test_image.h"
#include "system/s_thread.h"


namespace mgl_paint_buffer_hostile_test {
using namespace MirelGL;

using paint_test::NewImage;
using paint_test::KeepFormatImage;
using paint_test::Px;

std::vector<uint32_t> AllPixels(MGLImageObject* img) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  const size_t bytes = size_t(rec.info.pitchPixel > 4 ? 4 : rec.info.pitchPixel);
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      uint32_t v = 0;
      std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * rec.info.pitchPixel, bytes);
      out.push_back(v);
    }
  return out;
}

// An image of w x h pixels, each its own value.
std::unique_ptr<MGLImage> Numbered(int32_t w, int32_t h, uint32_t alpha = 0xFF000000u) {
  auto img = NewImage(w, h);
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img.get(), rec, MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      reinterpret_cast<uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x] =
          alpha | uint32_t(y & 0xFF) << 8 | uint32_t(x & 0xFF) | uint32_t((x ^ y) & 0x7F) << 16;
  return img;
}

// Heap balance around paints in row jobs: parked stock workers keep their
// blocks until released, so none are parked at either end.
class PaintHeapBalancedTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    MSystem::SThread::ReleaseStockThreads();
    HeapBalancedTest::SetUp();
  }
  void TearDown() override {
    MSystem::SThread::ReleaseStockThreads();
    HeapBalancedTest::TearDown();
  }
};


TEST(MGLPaintBufferHostile, RectanglesWhoseLastColumnWrapsAreEmpty) {
  // x + w - 1 below the 32-bit range wrapped to its top: an empty
  // rectangle at INT32_MIN became one over every column.
  const MGLImageRect lying[] = {
      {INT32_MIN, 0, 0, 4},        {INT32_MIN, 0, -1, 4},         {0, INT32_MIN, 4, 0},
      {INT32_MIN + 1, 0, -2, 4},   {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, {2, 2, 0, 0},
  };
  auto src = NewImage(4, 4);
  const uint32_t white = 0xFFFFFFFFu;
  src->FillImage(&white, nullptr);
  MGLAffine turn;
  turn.SetRotation(0.2);
  for (const MGLImageRect& r : lying) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    auto target = NewImage(16, 8);
    MGLPaintBuffer pb;
    EXPECT_EQ(pb.AttachTargetImage(target.get(), nullptr, &r), 1);
    EXPECT_EQ(pb.GetTargetImage(), nullptr);
    ASSERT_EQ(pb.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    // As the source part of both image paths: nothing to draw.
    MGLPaintParam p;
    EXPECT_EQ(pb.DrawImage(p, src.get(), &r), 0);
    p.pAffine = &turn;
    EXPECT_EQ(pb.DrawImage(p, src.get(), &r), 0);
    pb.DetachTargetImage();
    for (uint32_t v : AllPixels(target.get())) ASSERT_EQ(v, 0u);
  }
}

TEST(MGLPaintBufferHostile, ClearStoresItsColourAsAShapeOfThatColourDoes) {
  // The clear colour is ARGB like a shape's; targets of another type or
  // depth took its raw bytes (blue for red on ABGR, the low bytes on 16
  // and 8 bits).
  struct Case {
    const char* name;
    uint32_t format, depth;
    bool keep;  // keeps its stored depth when attached
    uint32_t orange;  // 0xFFFF8000 as stored
  } cases[] = {
      {"argb 32", formatARGB, 32, false, 0xFFFF8000u}, {"abgr 32", formatABGR, 32, false, 0xFF0080FFu},
      {"rgb 24", formatRGB, 24, true, 0xFF8000u},      {"bgr 24", formatBGR, 24, true, 0x0080FFu},
      {"rgb 16", formatRGB, 16, true, 0xFC00u},        {"gray 8", formatGray, 8, true, 0x95u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MGLImage> target(c.keep ? new KeepFormatImage : new MGLImage);
    ASSERT_EQ(target->CreateImage(6, 2, c.format, c.depth, 0), 0);
    MGLPaintBuffer pb;
    ASSERT_EQ(pb.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    EXPECT_EQ(pb.FillClearTarget(0xFFFF8000u, clearTargetColor), 0);
    ASSERT_EQ(pb.FillRectangle(3, 0, 3, 2, 0xFFFF8000u, 0, 0), 0);
    pb.DetachTargetImage();
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(Px(target.get(), x, y), c.orange) << std::hex << x << "," << y;
  }
}

TEST(MGLPaintBufferHostile, SourcesStoredWiderThanTheirDepthDrawAlikeOnBothPaths) {
  // Pixels in more bytes than their depth needs: the rectangle path read
  // them as packed rows (wrong pixels from the second on, or result 3 for
  // 32 bits in 8 bytes), the samplers by their stored size.
  struct Case {
    uint32_t format, depth;
    int32_t stored;
  } cases[] = {{formatGray, 8, 4}, {formatRGB, 16, 4}, {formatRGB, 24, 4}, {formatBGR, 24, 8}, {formatARGB, 32, 8}};
  const int32_t w = 5, h = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << " depth " << std::dec << c.depth << " in "
                                    << c.stored);
    MGLImage padded, packed;
    MGLImageInfo info;
    info.format = c.format;
    info.depth = c.depth;
    info.width = w;
    info.height = h;
    info.pitchPixel = c.stored;
    info.pitchLine = w * c.stored;
    ASSERT_EQ(padded.CreateBuffer(info, 0, 1, 0), 0);
    ASSERT_EQ(packed.CreateImage(w, h, c.format, c.depth, 0), 0);
    MGLImageInfo got;
    ASSERT_EQ(padded.GetImageInfo(&got), 0);
    ASSERT_EQ(got.pitchPixel, c.stored);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = 0xFF000000u | uint32_t(0x21 * (x + 1)) << 16 | uint32_t(0x30 * (y + 1)) << 8 |
                           uint32_t(0x17 * (x + y + 1));
        padded.SetPixel(x, y, &v);
        packed.SetPixel(x, y, &v);
      }
    auto draw = [&](MGLImageObject* src, bool sampled) {
      auto target = NewImage(9, 6, formatARGB, 32);
      MGLPaintBuffer pb;
      EXPECT_EQ(pb.AttachTargetImage(target.get(), nullptr, nullptr), 0);
      const float whole[8] = {0, 0, float(w), 0, float(w), float(h), 0, float(h)};
      MGLPaintParam p;
      p.ptPaint = MGLPoint(2, 1);
      if (sampled) {
        p.nFlags = paintPolygonShaped | paintUnsmoothStretch;
        p.pVertices = whole;
        p.countVertex = 4;
      }
      EXPECT_EQ(pb.DrawImage(p, src, nullptr), 0);
      pb.DetachTargetImage();
      return AllPixels(target.get());
    };
    const std::vector<uint32_t> expected = draw(&packed, false);
    EXPECT_NE(expected[1 * 9 + 3], 0u);
    EXPECT_TRUE(draw(&padded, false) == expected);
    EXPECT_TRUE(draw(&padded, true) == expected);
  }
}

TEST(MGLPaintBufferHostile, FarPositionsOfStrongShrinksSampleFromTheImagesStart) {
  // Shrunk 1000 times at 100: the inverse offset -100000 pixels passes the
  // 32-bit 16.16 range, was clamped to -32768 and every pixel sampled the
  // last column.
  const int32_t n = 4000;
  for (bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "down" : "across");
    auto src = vertical ? NewImage(1, n) : NewImage(n, 1);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t v = 0xFF000000u | uint32_t(i);
      src->SetPixel(vertical ? 0 : i, vertical ? i : 0, &v);
    }
    auto target = vertical ? NewImage(2, 200) : NewImage(200, 2);
    MGLPaintBuffer pb;
    ASSERT_EQ(pb.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    const MGLAffine m = vertical ? MGLAffine(1, 0, 0, 0.001f, 0, 0) : MGLAffine(0.001f, 0, 0, 1, 0, 0);
    MGLPaintParam p;
    p.pAffine = &m;
    p.ptPaint = vertical ? MGLPoint(0, 100) : MGLPoint(100, 0);
    p.nFlags = paintUnsmoothStretch;
    ASSERT_EQ(pb.DrawImage(p, src.get(), nullptr), 0);
    pb.DetachTargetImage();
    for (int32_t k = 0; k < 4; ++k) {
      // Pixel 100 + k samples about 1000 k (the float scale's inverse is
      // a hair under 1000).
      const uint32_t v = vertical ? Px(target.get(), 0, 100 + k) : Px(target.get(), 100 + k, 0);
      EXPECT_EQ(v >> 24, 0xFFu) << k;
      EXPECT_NEAR(double(v & 0xFFFFFF), 1000.0 * k, 2.0) << k;
    }
    EXPECT_EQ(vertical ? Px(target.get(), 0, 104) : Px(target.get(), 104, 0), 0u);
  }
}

TEST_F(PaintHeapBalancedTest, AnImageDrawnOntoItselfReadsItsPixelsAsTheyWereBefore) {
  // Rows painted were read again as source rows (shifted down by one, row 0
  // filled the image), and with four jobs rows raced: results changed from
  // run to run. The result is that of drawing an unchanged copy.
  MGLAffine half(1, 0, 0, 1, 0.5f, 0), turn;
  turn.SetRotation(0.1);
  struct Case {
    const char* name;
    MGLPoint at;
    const MGLAffine* affine;
    bool view;  // a view not starting at the origin
  } cases[] = {
      {"down", MGLPoint(0, 1), nullptr, false},         {"up", MGLPoint(0, -1), nullptr, false},
      {"right", MGLPoint(3, 0), nullptr, false},        {"bilinear down", MGLPoint(0, 1), &half, false},
      {"turned", MGLPoint(2, 2), &turn, false},         {"down in a view", MGLPoint(0, 1), nullptr, true},
  };
  const int32_t w = 160, h = 130;  // 20800 pixels: painted in rows by four jobs
  for (const Case& c : cases)
    for (uint32_t jobs : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", jobs " << jobs);
      auto self = Numbered(w, h, 0xC0000000u), expected = Numbered(w, h, 0xC0000000u), copy = Numbered(w, h, 0xC0000000u);
      const MGLImageRect view(1, 1, w - 2, h - 2);
      MGLPaintParam p;
      p.ptPaint = c.at;
      p.pAffine = c.affine;
      for (int k = 0; k < 2; ++k) {
        MGLPaintBuffer pb;
        pb.SetJobCountForTest(jobs);
        MGLImageObject* target = k ? self.get() : expected.get();
        ASSERT_EQ(pb.AttachTargetImage(target, nullptr, c.view ? &view : nullptr), 0);
        ASSERT_EQ(pb.DrawImage(p, k ? self.get() : copy.get(), nullptr), 0);
        EXPECT_EQ(pb.GetPaintCounters().parallelPaints != 0, jobs > 1);
      }
      EXPECT_TRUE(AllPixels(self.get()) == AllPixels(expected.get()));
    }
}

TEST(MGLPaintBufferHostile, PolygonsReachTheLastColumnOfTheWidestTarget) {
  // Polygon edges were clamped to 32767.0 before clipping: column 32767 of
  // a target 32768 pixels wide could never be painted by a polygon or a
  // transformed image, nor by a rectangle ending exactly at 32768.
  const int32_t w = mglImageMaxSide;
  auto target = NewImage(w, 1);
  auto src = NewImage(20, 3);
  const uint32_t white = 0xFFFFFFFFu;
  src->FillImage(&white, nullptr);
  const float r = float(w);
  const S2DFloatVector beyond[4] = {{r - 3.5f, 0}, {r + 100, 0}, {r + 100, 1}, {r - 3.5f, 1}};
  MGLAffine half(1, 0, 0, 1, 0.5f, 0), tilt;
  tilt.SetRotation(-0.01);  // its top edge rising to the right
  tilt.a13 = r - 6;
  struct Case {
    const char* name;
    int32_t firstColumn;  // painted from here on; the one before only when exact
    bool exact;
    int32_t (*draw)(MGLPaintBuffer&, MGLImageObject*, const S2DFloatVector*, const MGLAffine*, const MGLAffine*);
  } cases[] = {
      {"polygon past the edge", w - 3, true,
       [](MGLPaintBuffer& pb, MGLImageObject*, const S2DFloatVector* q, const MGLAffine*, const MGLAffine*) {
         return pb.FillPolygon(q, 4, 0xFFFFFFFFu, 0, 0);
       }},
      {"rectangle ending at the edge", w - 8, true,
       [](MGLPaintBuffer& pb, MGLImageObject*, const S2DFloatVector*, const MGLAffine*, const MGLAffine*) {
         return pb.FillRectangle(mglImageMaxSide - 8, 0, 8, 1, 0xFFFFFFFFu, 0, 0);
       }},
      {"image at a half pixel", w - 7, true,
       [](MGLPaintBuffer& pb, MGLImageObject* img, const S2DFloatVector*, const MGLAffine* m, const MGLAffine*) {
         MGLPaintParam p;
         p.pAffine = m;
         p.ptPaint = MGLPoint(mglImageMaxSide - 8, 0);
         p.nFlags = paintSmoothStretch;
         return pb.DrawImage(p, img, nullptr);
       }},
      {"turned image", w - 3, false,
       [](MGLPaintBuffer& pb, MGLImageObject* img, const S2DFloatVector*, const MGLAffine*, const MGLAffine* t) {
         MGLPaintParam p;
         p.pAffine = t;
         p.nFlags = paintUnsmoothStretch;
         return pb.DrawImage(p, img, nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MGLPaintBuffer pb;
    ASSERT_EQ(pb.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    ASSERT_EQ(pb.FillClearTarget(0, 0), 0);
    ASSERT_EQ(c.draw(pb, src.get(), beyond, &half, &tilt), 0);
    pb.DetachTargetImage();
    if (c.exact) {
      EXPECT_EQ(Px(target.get(), c.firstColumn - 1, 0), 0u);
    }
    for (int32_t x = c.firstColumn; x < w; ++x) EXPECT_NE(Px(target.get(), x, 0), 0u) << x;
  }
}

TEST(MGLPaintBufferHostile, ThinLinesWithAFarEndKeepTheirSlope) {
  // An end beyond +-32767 was clamped in 16.16, bending the line: (100,
  // 100) to (-50000, 600) painted row 100 from 34 and row 101 from 0 to 34
  // instead of row 100 from 0 alone.
  struct Row {
    int32_t y, first, last, lastSlack;  // last may be up to lastSlack more
  };
  struct Case {
    S2DFloatVector a, b;
    std::vector<Row> rows;  // every painted row
  } cases[] = {
      {{100, 100}, {-50000, 600}, {{100, 0, 100, 0}}},
      {{-40000, 0}, {50000, 200}, {{88, 0, 49, 1}, {89, 50, 199, 0}}},
      {{50, 40000}, {50.5f, -90000}, {}},  // nearly vertical through the view at 50
  };
  for (int32_t y = 0; y < 200; ++y) cases[2].rows.push_back({y, 50, 50, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << " to " << c.b.x << "," << c.b.y);
    auto target = NewImage(200, 200);
    MGLPaintBuffer pb;
    ASSERT_EQ(pb.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    const S2DFloatVector line[2] = {c.a, c.b};
    ASSERT_EQ(pb.DrawThinLines(line, 1, 0xFFFFFFFFu, 0, 0), 0);
    pb.DetachTargetImage();
    const std::vector<uint32_t> px = AllPixels(target.get());
    size_t next = 0;
    for (int32_t y = 0; y < 200; ++y) {
      int32_t first = -1, last = -1, count = 0;
      for (int32_t x = 0; x < 200; ++x)
        if (px[size_t(y) * 200 + x]) {
          if (first < 0) first = x;
          last = x;
          ++count;
        }
      if (next < c.rows.size() && c.rows[next].y == y) {
        const Row& r = c.rows[next++];
        EXPECT_EQ(first, r.first) << "row " << y;
        EXPECT_GE(last, r.last) << "row " << y;
        EXPECT_LE(last, r.last + r.lastSlack) << "row " << y;
        EXPECT_EQ(count, last - first + 1) << "row " << y;
      } else {
        EXPECT_EQ(count, 0) << "row " << y;
      }
    }
  }
}

}  // namespace mgl_paint_buffer_hostile_test

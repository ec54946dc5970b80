// The border dilation against the step-by-step form it replaces: four
// whole-image saturating adds of the shifted shape a step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_shape_dilation.h"
#include "image_test_support.h"

namespace mgl_shape_dilation_test {

using image_test::NewBuffer;
using image_test::Px;
using MirelGL::MGLImageBuffer;

// The letterer's first dilation: the shape shifted one pixel each way is
// added into a cleared image, which keeps what it holds and then becomes
// the shape.
void ReferenceDilate(MGLImageBuffer* shape, int32_t steps) {
  // Starts cleared for each call and collects over all steps of that call. After one step an
  // opaque pixel at (4, 4) has become its four neighbours, and (4, 4) itself is empty until the
  // second step adds them back.
  MGLImageBuffer* grown = NewBuffer(shape->info.width, shape->info.height);
  ASSERT_NE(grown, nullptr);
  static constexpr int32_t kShifts[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (int32_t s = 0; s < steps; ++s) {
    // Reads the unchanged shape for all four directions, so the order of the shifts does not alter
    // the sums.
    for (const auto& shift : kShifts) MirelGL::mglAdditionalBlendImageBuffer(grown, shape, shift[0], shift[1], nullptr);
    // The copy comes after all four adds. Copying earlier would let one direction spread what
    // another had just added in the same step.
    MirelGL::mglCopyImageBuffer(shape, grown, 0, 0, nullptr);
  }
  MirelGL::mglReleaseImageBuffer(grown);
}

using Painter = std::function<uint32_t(int32_t x, int32_t y)>;

// Returns null if the buffer could not be made, which callers check before use. The caller
// releases the image.
MGLImageBuffer* Paint(int32_t w, int32_t h, const Painter& paint) {
  MGLImageBuffer* b = NewBuffer(w, h);
  if (b)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) Px(b, x, y) = paint(x, y);
  return b;
}

// Takes its size from a, so b must be at least as large. It stops at the first difference and
// writes where only then.
bool SamePixels(MGLImageBuffer* a, MGLImageBuffer* b, std::string* where) {
  for (int32_t y = 0; y < a->info.height; ++y)
    for (int32_t x = 0; x < a->info.width; ++x)
      if (Px(a, x, y) != Px(b, x, y)) {
        *where = "(" + std::to_string(x) + "," + std::to_string(y) + "): " + std::to_string(Px(a, x, y)) +
                 " against " + std::to_string(Px(b, x, y));
        return false;
      }
  return true;
}

// An anti-aliased ring (a glyph's edges: every coverage from 0 to 255)
// in white with its alpha, premultiplied.
uint32_t Ring(int32_t x, int32_t y, int32_t cx, int32_t cy, int32_t radius) {
  const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
  // Coverage falls with the difference of the squared distances. For radius 9, a pixel 9 away gets
  // 255, and one 10 away has (100 - 81) / 2 = 9 and gets 246.
  const int32_t off = std::abs(d2 - radius * radius) / 2;
  const uint32_t a = off >= 255 ? 0 : 255 - uint32_t(off);
  return a * 0x01010101u;
}

// A fixed pseudo-random byte stream, so sparse noise is the same each run.
uint32_t Noise(int32_t x, int32_t y) {
  // Unsigned arithmetic wraps around by definition, so the products may overflow and still give
  // the same result everywhere.
  uint32_t v = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return v;
}

class ShapeDilationTest : public image_test::ImageMemoryTest {};

TEST_F(ShapeDilationTest, EqualsTheShiftedAdds) {
  struct Shape {
    const char* name;
    int32_t w, h;
    Painter paint;
  };
  // The shapes cover single pixels, corners, images one pixel wide, and channels that saturate at
  // once or only after many adds.
  const Shape shapes[] = {
      {"opaque pixel", 9, 9, [](int32_t x, int32_t y) { return x == 4 && y == 4 ? 0xFFFFFFFFu : 0u; }},
      {"faint pixel", 23, 21, [](int32_t x, int32_t y) { return x == 11 && y == 10 ? 0x01010101u : 0u; }},
      {"one channel", 12, 10, [](int32_t x, int32_t y) { return x == 5 && y == 3 ? 0x00000300u : 0u; }},
      {"top-left corner", 7, 6, [](int32_t x, int32_t y) { return x == 0 && y == 0 ? 0x80FF4001u : 0u; }},
      {"bottom-right corner", 7, 6, [](int32_t x, int32_t y) { return x == 6 && y == 5 ? 0xFF102030u : 0u; }},
      {"one pixel image", 1, 1, [](int32_t, int32_t) { return 0x40404040u; }},
      {"one column", 1, 9, [](int32_t, int32_t y) { return y == 4 ? 0x20202020u : 0u; }},
      {"ring", 37, 29, [](int32_t x, int32_t y) { return Ring(x, y, 18, 14, 9); }},
      {"ring cut by the edges", 30, 22, [](int32_t x, int32_t y) { return Ring(x, y, 3, 20, 12); }},
      {"opaque box outline", 41, 33,
       [](int32_t x, int32_t y) {
         // The two vertical sides. The next line adds the horizontal ones, and the conditional
         // operator binds last, so it applies to the whole condition.
         const bool edge = (x == 8 || x == 32) && y >= 8 && y <= 24;
         return edge || ((y == 8 || y == 24) && x >= 8 && x <= 32) ? 0xFFFFFFFFu : 0u;
       }},
      {"full opaque", 13, 7, [](int32_t, int32_t) { return 0xFFFFFFFFu; }},
      {"full faint", 10, 6, [](int32_t, int32_t) { return 0x03010207u; }},
      {"sparse semi-transparent noise", 67, 19,
       [](int32_t x, int32_t y) {
         // Low bits of the noise pick about one pixel in 32, and higher bits give its colour. The
         // mask keeps channels at 63 or less, so sums can build up over several adds before they
         // saturate.
         const uint32_t n = Noise(x, y);
         return (n & 31) == 0 ? (n >> 8) & 0x3F3F3F3Fu : 0u;
       }},
      {"dense noise", 18, 14, [](int32_t x, int32_t y) { return Noise(x, y); }},
      // Over 256 pixels: more than 64 vectors a row.
      {"wide line of dots", 301, 5, [](int32_t x, int32_t y) { return y == 2 && x % 97 == 0 ? 0x7F00FF10u : 0u; }},
      {"empty", 11, 5, [](int32_t, int32_t) { return 0u; }},
  };
  // One width, or a first and a second border grown one after the other.
  const std::vector<std::vector<int32_t>> widthRuns = {{0}, {1}, {2}, {3}, {32}, {100}, {1, 2}, {3, 0, 4}, {32, 32}};
  for (const Shape& shape : shapes)
    for (const auto& run : widthRuns) {
      // Names the shape and widths in a failure, since one test body runs all combinations.
      SCOPED_TRACE(testing::Message() << shape.name << ", widths " << ::testing::PrintToString(run));
      MGLImageBuffer* ours = Paint(shape.w, shape.h, shape.paint);
      MGLImageBuffer* reference = Paint(shape.w, shape.h, shape.paint);
      ASSERT_NE(ours, nullptr);
      ASSERT_NE(reference, nullptr);
      // Both images carry their result into the next width. A run of 1 then 2 is not the same as
      // 3, because the collecting image starts empty again for the second border. Width 0 must
      // succeed and change nothing.
      for (int32_t width : run) {
        EXPECT_TRUE(MirelGL::mglDilateShape(ours, width));
        ReferenceDilate(reference, width);
      }
      std::string where;
      EXPECT_TRUE(SamePixels(ours, reference, &where)) << where;
      MirelGL::mglReleaseImageBuffer(ours);
      MirelGL::mglReleaseImageBuffer(reference);
    }
}

TEST_F(ShapeDilationTest, WorksOnAViewOfALargerImage) {
  MGLImageBuffer* whole = Paint(20, 16, [](int32_t x, int32_t y) { return Ring(x, y, 10, 8, 4); });
  // Paints the same ring shifted by the view's corner, so it equals the view's content in an image
  // of its own, with nothing beyond its edges.
  MGLImageBuffer* reference = Paint(12, 10, [](int32_t x, int32_t y) { return Ring(x + 3, y + 2, 10, 8, 4); });
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(reference, nullptr);
  MGLImageBuffer view;
  // The view shares the pixels of the larger image, so dilating it writes into whole.
  ASSERT_TRUE(view.InitView(whole, MirelGL::MGLImageRect(3, 2, 12, 10)));
  EXPECT_TRUE(MirelGL::mglDilateShape(&view, 3));
  ReferenceDilate(reference, 3);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      // Columns 3 to 14 and rows 2 to 11. The ring is not empty around the view: (2, 2) has
      // coverage 213. Reading past the view's edge would therefore change the pixels inside, and
      // writing past it would change those outside.
      const bool inside = x >= 3 && x < 15 && y >= 2 && y < 12;
      const uint32_t want = inside ? Px(reference, x - 3, y - 2) : Ring(x, y, 10, 8, 4);
      ASSERT_EQ(Px(whole, x, y), want) << x << "," << y;
    }
  MirelGL::mglReleaseImageBuffer(whole);
  MirelGL::mglReleaseImageBuffer(reference);
}

TEST_F(ShapeDilationTest, RefusesWhatIsNotA32BitImage) {
  EXPECT_FALSE(MirelGL::mglDilateShape(nullptr, 2));
  MGLImageBuffer* grey = NewBuffer(4, 4, 8, 0, MirelGL::formatGray);
  ASSERT_NE(grey, nullptr);
  // A set byte in an 8-bit image. If it were dilated despite the refusal, the byte before it would
  // no longer be 0.
  grey->pixels[5] = 200;
  EXPECT_FALSE(MirelGL::mglDilateShape(grey, 2));
  EXPECT_EQ(grey->pixels[4], 0);
  MirelGL::mglReleaseImageBuffer(grey);
}

}  // namespace

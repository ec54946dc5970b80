/*
 * Draws polygons through the render kernel in its plain processor form and checks the resulting
 * pixels, the depth image and the shader or writer that the set-up selected. A set-up call fills
 * the span list and the set-up state, and DrawPrimitive then paints from both. Several tests use
 * that split: they read the span list after a draw, or overwrite it and the state before calling
 * DrawPrimitive again. Such edits must come after the set-up and before the draw they are meant
 * for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "simd/zgl_image_buffer.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "simd/zgl_span_list.h"
#include "tests/simd/processor_forms.h"
#include "tests/simd/render_target_fixture.h"

namespace zgl_x87_spans_test {

// The x87 family is the one the set-up picks without SSE.
class X87SpansTest : public RenderTargetTest<Forms::Plain> {};

// The slanted edge runs along x + y = 40. Pixel (19, 19) has the sum 38 and is filled, while (25,
// 25) lies in the bounding box but beyond the edge, so it must keep the background 0x00112233.
// Colours come as pairs of A and B for each vertex, and here only B carries the red.
TEST_F(X87SpansTest, GouraudTriangleFillsItsInsideOnly) {
  const uint32_t red = 0x00ff0000;
  ASSERT_EQ(Draw({10, 10, 30, 10, 10, 30}, {0, red, 0, red, 0, red}), 0);
  // No depth image is attached in this test, so the set-up must choose the writer without depth.
  EXPECT_EQ(zglSetUpState(r)->x87Writer, ZGL_X87_WRITE_OPAQUE_NO_DEPTH);
  EXPECT_EQ(Px(12, 12) & 0xffffff, red);
  EXPECT_EQ(Px(19, 19) & 0xffffff, red);
  EXPECT_EQ(Px(25, 25), 0x00112233u);
  EXPECT_EQ(Px(5, 12), 0x00112233u);
  EXPECT_EQ(Px(12, 40), 0x00112233u);
}

TEST_F(X87SpansTest, GouraudInterpolatesAcrossTheSpan) {
  // Colour B runs from 0 at the left edge to 200 at the right.
  ASSERT_EQ(Draw({0, 10, 80, 10, 80, 30, 0, 30}, {0, 0, 0, 200, 0, 200, 0, 0}), 0);
  // Steps are ((right - left) x (32768 / n)) >> 8, the division truncated.
  const SpanList* list = r->paint.spanList;
  // Records are stored from the list's first row onwards, hence the index 20 - firstY for screen
  // row 20.
  const SpanRecord& s = zglSpanRecords(const_cast<SpanList*>(list))[20 - list->firstY];
  // xRight is inclusive, so the pixel count needs the + 1. For 80 pixels going from 0 to 200 the
  // reciprocal is 32768 / 80 = 409 and the step is (200 * 409) >> 8 = 319.
  const int32_t n = s.xRight - s.xLeft + 1;
  const int32_t step = ((s.colourBRight[0] - s.colourBLeft[0]) * (32768 / n)) >> 8;
  for (int x : {20, 60}) {
    // The step has 7 fraction bits, 15 from the reciprocal less the 8 shifted out, so the left
    // colour is scaled by 128 to match. With a step of 319 from xLeft = 0, x = 20 gives 6380 >> 7
    // = 49 where exact division gives 50. The truncation is why the second check allows a distance
    // of 4.
    const int32_t expected = (s.colourBLeft[0] * 128 + (x - s.xLeft) * step) >> 7;
    EXPECT_EQ(int32_t(Px(x, 20) & 0xff), expected) << x;
    EXPECT_NEAR(expected, x * 200 / 80, 4);
  }
}

TEST_F(X87SpansTest, NearerPolygonWinsWithADepthImage) {
  Attach(true);
  // Drawn far first, then near, then far again: the near one stays.
  const float far[12] = {-40, -40, 200, 0, 40, -40, 200, 0, -40, 40, 200, 0};
  const float near[12] = {-10, -10, 100, 0, 10, -10, 100, 0, -10, 10, 100, 0};
  // Sets up and draws one triangle. Vertices take four floats each and colours two words each, A
  // then B. A failing ASSERT leaves only the lambda, so the calls after it still run.
  auto draw = [&](const float* v, uint32_t colour) {
    E3D_DRAW_POLYGON p{};
    p.flags = E3D_DRAW_DEPTH;
    p.flags |= E3D_DRAW_CENTRED;
    p.list.count = 3;
    p.list.vertices = v;
    const uint32_t colours[6] = {0, colour, 0, colour, 0, colour};
    p.list.colors = colours;
    ASSERT_EQ(r->slots.DrawPolygon(r, &p), 0);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  };
  // The second draw shows that a nearer polygon replaces a farther one. The third shows that a
  // farther one is rejected, which painting in call order alone would get wrong.
  draw(far, 0x0000ff);
  draw(near, 0x00ff00);
  draw(far, 0x0000ff);
  EXPECT_EQ(Px(45, 45) & 0xffffff, 0x00ff00u);  // inside both
  EXPECT_EQ(Px(35, 60) & 0xffffff, 0x0000ffu);  // inside the far one only
  EXPECT_NE(depthPixels[45 * 100 + 45], ZGL_FAR_DEPTH_BITS);
  float z;
  // The depth image keeps the bits of a float, so they are copied out instead of converted. The
  // value is the depth itself, 100 for the near triangle, not its reciprocal.
  std::memcpy(&z, &depthPixels[45 * 100 + 45], 4);
  EXPECT_NEAR(z, 100.0f, 0.01f);
}

TEST_F(X87SpansTest, TexturedSpansReadTheNearestTexel) {
  ZGL_IMAGE_INFO* t = zglCreateImageBuffer(0, 8, 8, 32, 0);
  ASSERT_NE(t, nullptr);
  textures.push_back(t);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) zglSetPixel(t, u, v, uint32_t(u * 16 | v * 16 << 8));
  // Texels 4 screen pixels wide: u = (x - 10) / 4 along the top edge.
  ASSERT_EQ(Draw({10, 10, 42, 10, 10, 42}, {0xffffff, 0, 0xffffff, 0, 0xffffff, 0}, 0, t, {0, 0, 8, 0, 0, 8}), 0);
  EXPECT_EQ(zglSetUpState(r)->x87Shader, ZGL_X87_SHADE_TEXTURE_ONLY);
  // None of the sample points falls halfway between two texels, so the rule for ties doesn't
  // matter. Pixel (21, 13) gives u = 2.75, rounded to 3, and v = 0.75, rounded to 1, hence the
  // texel 0x1030.
  for (auto [x, y] : {std::pair{11, 11}, {21, 13}, {15, 22}, {19, 27}}) {
    const int u = int(std::lround((x - 10) / 4.0)), v = int(std::lround((y - 10) / 4.0));
    EXPECT_EQ(Px(x, y) & 0xffffff, uint32_t(u * 16 | v * 16 << 8)) << x << "," << y;
  }
}

// Writers' first pixel: drawn on a hand-made one-row span list.
TEST_F(X87SpansTest, WritersStartByTheirOwnRule) {
  const uint32_t colour = 0x00ff00ff;
  ASSERT_EQ(Draw({10, 10, 30, 10, 10, 30}, {0, colour, 0, colour, 0, colour}), 0);
  struct Case {
    int32_t t;
    int32_t xLeft;
    uint32_t fraction;
    bool firstDrawn;
  };
  // With t = 0 the first pixel is drawn up to and including a fraction of 0x100. With t = 100 it
  // is skipped at column 20 even for fraction 0, yet drawn at column 0.
  const Case cases[] = {{0, 20, 0x100, true}, {0, 20, 0x101, false}, {0, 20, 200, true},
                        {100, 20, 200, false}, {100, 20, 0, false}, {100, 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t << " " << c.xLeft << " " << c.fraction);
    pixels.assign(pixels.size(), 0);
    // This draw is needed for its set-up, which selects the writer for c.t. Its pixels are wiped
    // before the hand-made span is painted.
    ASSERT_EQ(Draw({10, 10, 30, 10, 10, 30}, {0, colour, 0, colour, 0, colour}, c.t), 0);
    pixels.assign(pixels.size(), 0);
    SpanList* list = r->paint.spanList;
    // With both bounds at 50, record 0 describes row 50 and is the only row painted.
    list->firstY = list->lastY = 50;
    SpanRecord& s = zglSpanRecords(list)[0];
    // Clearing the record removes what the triangle left in it, so only the fields set below shape
    // the span.
    s = SpanRecord{};
    s.xLeft = c.xLeft;
    s.xLeftFraction = c.fraction;
    s.xRight = c.xLeft + 5;
    std::memcpy(s.colourBLeft, &colour, 4);
    std::memcpy(s.colourBRight, &colour, 4);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    EXPECT_EQ(Px(c.xLeft, 50) != 0, c.firstDrawn);
    EXPECT_NE(Px(c.xLeft + 2, 50), 0u);
    // The span ends at xLeft + 5 inclusive, so this is the first pixel past it.
    EXPECT_EQ(Px(c.xLeft + 6, 50), 0u);
  }
}

// A read-only depth test copies the depth row into the scratch row: a span
// ending at the target's right edge on its last row reads no further than
// the depth image's last pixel, and a nearer depth there still hides it.
TEST_F(X87SpansTest, ReadOnlyDepthSpansAtTheLastPixelStayInsideTheDepthImage) {
  Attach(true);
  ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, 0, 0, 0, 0, 0}, 0, nullptr, {}, E3D_DRAW_DEPTH), 0);
  ASSERT_EQ(zglSetUpState(r)->x87Writer, ZGL_X87_WRITE_OPAQUE);
  // The set-up has to run before this override. The loop below calls only DrawPrimitive, so no
  // later set-up replaces the value.
  zglSetUpState(r)->driver = 3;  // read-only: DrawPolygon carries no such surface bit
  const uint32_t colour = 0x00ff00ff;
  struct Case {
    int32_t xLeft, xRight;
  };
  // The spans range from the whole row down to a single pixel. The last one stops a column short
  // of the edge, so that the pixel to its right can be checked too.
  const Case cases[] = {{90, 99}, {0, 99}, {98, 99}, {99, 99}, {97, 98}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xLeft << ".." << c.xRight);
    for (bool hidden : {false, true}) {
      pixels.assign(pixels.size(), 0);
      std::fill(depthPixels.begin(), depthPixels.end(), ZGL_FAR_DEPTH_BITS);
      // Zero bits are the float 0.0, nearer than the span, so just the last pixel is hidden and
      // the rest must still appear.
      if (hidden) depthPixels[99 * 100 + c.xRight] = 0;
      const std::vector<uint32_t> depthBefore = depthPixels;
      SpanList* list = r->paint.spanList;
      list->firstY = list->lastY = 99;
      SpanRecord& s = zglSpanRecords(list)[0];
      s = SpanRecord{};
      s.xLeft = c.xLeft;
      s.xRight = c.xRight;
      std::memcpy(s.colourBLeft, &colour, 4);
      std::memcpy(s.colourBRight, &colour, 4);
      ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
      for (int x = c.xLeft; x < c.xRight; ++x) EXPECT_EQ(Px(x, 99) & 0xffffff, colour) << x;
      EXPECT_EQ(Px(c.xRight, 99) & 0xffffff, hidden ? 0u : colour) << hidden;
      if (c.xLeft > 0) {
        EXPECT_EQ(Px(c.xLeft - 1, 99), 0u);
      }
      if (c.xRight < 99) {
        EXPECT_EQ(Px(c.xRight + 1, 99), 0u);
      }
      // The whole depth image is compared, since a read-only test must leave even the visible
      // pixels' depths alone.
      EXPECT_EQ(depthPixels, depthBefore);
    }
  }
}

TEST_F(X87SpansTest, FadeMixesByTheToneTables) {
  // t = 128: half the source and half the target.
  pixels.assign(pixels.size(), 0x00000000);
  // The target was cleared to 0, so only the source half contributes: 0xc8 is 200 and half of it
  // is 100. The tolerance of 1 leaves room for rounding.
  ASSERT_EQ(Draw({10, 10, 30, 10, 10, 30}, {0, 0xc8c8c8, 0, 0xc8c8c8, 0, 0xc8c8c8}, 128), 0);
  EXPECT_NEAR(int(Px(14, 14) & 0xff), 100, 1);
  EXPECT_EQ(zglSetUpState(r)->x87Writer, ZGL_X87_WRITE_BLEND_FADE);
}

TEST_F(X87SpansTest, PlaneFogMixesTowardsTheFogColour) {
  ZGL_IMAGE_INFO* t = zglCreateImageBuffer(0, 8, 8, 32, 0);
  ASSERT_NE(t, nullptr);
  textures.push_back(t);
  zglFillImageBuffer(t, 0x00808080);
  E3D_SURFACE_ATTRIBUTE surface{};
  surface.flags = E3D_SURF_TEXTURED;
  surface.color = 0xffffff;
  surface.texture1 = surface.texture3 = t;
  surface.farDepth = 1e30f;
  E3D_FLOAT_VECTOR origin{0, 0, 100, 0}, u{1, 0, 0, 0}, v{0, 1, 0, 0};
  ZSLStackHeapHandle stack = zslStackHeapCreate(0, 0, 0);
  // Density 0 is the control case, where the texel must come through unchanged.
  for (float density : {0.0f, 1.0f / 256}) {
    SCOPED_TRACE(density);
    pixels.assign(pixels.size(), 0);
    E3D_PRIMITIVE_PLANE d{};
    d.header = {E3D_PRIM_PLANE, &surface, 0, 0};
    d.origin = &origin;
    d.uAxis = &u;
    d.vAxis = &v;
    d.fogDensity = density;
    d.fogColor = 0x0000ff;
    // The plane passes through the same four steps as any primitive: prepare, process, set up,
    // draw. The stack heap is released only after the draw, when the record is no longer needed.
    auto* rec = r->slots.PreparePrimitive(r, stack, &d);
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(r->slots.ProcessPrimitive(r, stack, rec), nullptr);
    ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    // Depth 100: a = 100, weight (256 - 100) >> 1 = 78.
    EXPECT_EQ(Px(50, 50) & 0xffffff, density == 0 ? 0x808080u : 0x4e4eb1u);
    zslStackHeapFree(stack);
  }
  zslStackHeapDestroy(stack);
}

// Full transparency counts as success, not as an error: the call returns 0 and the background
// stays.
TEST_F(X87SpansTest, TransparencyOf256DrawsNothing) {
  ASSERT_EQ(Draw({10, 10, 30, 10, 10, 30}, {0, 0xffffff, 0, 0xffffff, 0, 0xffffff}, 256), 0);
  EXPECT_EQ(Px(12, 12), 0x00112233u);
}

}  // namespace

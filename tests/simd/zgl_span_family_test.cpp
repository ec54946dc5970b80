#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "simd/zgl_image_buffer.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "simd/zgl_span_list.h"
#include "tests/simd/processor_forms.h"
#include "tests/simd/render_target_fixture.h"

namespace zgl_span_family_test {

// The SSE family is the one the set-up picks with SSE.
class SpanFamilyTest : public RenderTargetTest<Forms::Sse> {
 protected:
  // Replaces the span list by one row 50 span of constant colour B (and
  // colour A, the blend factors of the Gouraud shader).
  SpanRecord& OneSpan(int32_t xLeft, uint32_t fraction, int32_t xRight, uint32_t colour, uint32_t factor = 0) {
    SpanList* list = r->paint.spanList;
    list->firstY = list->lastY = 50;
    SpanRecord& s = zglSpanRecords(list)[0];
    s = SpanRecord{};
    s.xLeft = xLeft;
    s.xLeftFraction = fraction;
    s.xRight = xRight;
    std::memcpy(s.colourBLeft, &colour, 4);
    std::memcpy(s.colourBRight, &colour, 4);
    std::memcpy(s.colourALeft, &factor, 4);
    std::memcpy(s.colourARight, &factor, 4);
    return s;
  }
  // Replaces the writer (and its driver) by a row of the writer table.
  void UseWriter(int32_t index) {
    ZGLSetUpState* st = zglSetUpState(r);
    st->writerIndex = index;
    st->driver = kZglSpanWriterDrivers[index];
    st->post = ZGLPost::None;
    zglBindSpanRoutines(r);
  }
  // An untextured polygon set up with a depth image; the span and writer
  // are then replaced.
  void SetUpWithDepth(int32_t t = 0) {
    Attach(true);
    ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, 0, 0, 0, 0, 0}, t, nullptr, {}, E3D_DRAW_DEPTH), 0);
  }
  uint32_t DepthAt(int x, int y) const { return depthPixels[size_t(y) * 100 + x]; }
  ZGL_IMAGE_INFO* Texture(int w, int h) {
    ZGL_IMAGE_INFO* t = zglCreateImageBuffer(0, w, h, 32, 0);
    if (t) textures.push_back(t);
    for (int v = 0; v < h; ++v)
      for (int u = 0; u < w; ++u) zglSetPixel(t, u, v, uint32_t(u * 16 | v * 16 << 8));
    return t;
  }
};

TEST_F(SpanFamilyTest, GouraudTriangleFillsItsInside) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  const uint32_t red = 0x00ff0000;
  ASSERT_EQ(Draw({10, 10, 30, 10, 10, 30}, {0, red, 0, red, 0, red}), 0);
  EXPECT_EQ(zglSetUpState(r)->driver, 2);
  EXPECT_EQ(Px(12, 12) & 0xffffff, red);
  EXPECT_EQ(Px(19, 19) & 0xffffff, red);
  EXPECT_EQ(Px(25, 25), 0x00112233u);
  EXPECT_EQ(Px(5, 12), 0x00112233u);
}

TEST_F(SpanFamilyTest, GouraudStepsFollowTheReciprocalTable) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, 0, 0, 0, 0, 0}), 0);
  {
    pixels.assign(pixels.size(), 0);
    SpanList* list = r->paint.spanList;
    list->firstY = list->lastY = 50;
    SpanRecord& s = zglSpanRecords(list)[0];
    s = SpanRecord{};
    s.xLeft = 0;
    s.xRight = 99;
    s.xRightFraction = 0xffff;
    s.colourBRight[0] = 255;
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  }
  // n = 100: R = floor(2^30 / 100) >> 15 = 327, step = (255 x 327) >> 8 = 325.
  EXPECT_EQ(Px(64, 50) & 0xff, uint32_t((64 * 325) >> 7));
  EXPECT_EQ(Px(99, 50) & 0xff, uint32_t((99 * 325) >> 7));
}

TEST_F(SpanFamilyTest, WritersStartByTheirOwnRule) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  const uint32_t colour = 0x00ff00ff;
  struct Case {
    int32_t t;
    int32_t xLeft;
    uint32_t fraction;
    bool firstDrawn;
  };
  const Case cases[] = {{0, 20, 200, true},  {0, 20, 256, true},  {0, 20, 257, false},
                        {100, 20, 200, false}, {100, 20, 0, false}, {100, 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t << " " << c.xLeft << " " << c.fraction);
    ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, colour, 0, colour, 0, colour}, c.t), 0);
    pixels.assign(pixels.size(), 0);
    OneSpan(c.xLeft, c.fraction, c.xLeft + 5, colour);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    EXPECT_EQ(Px(c.xLeft, 50) != 0, c.firstDrawn);
    EXPECT_NE(Px(c.xLeft + 2, 50), 0u);
    EXPECT_EQ(Px(c.xLeft + 6, 50), 0u);
  }
}

TEST_F(SpanFamilyTest, BlendFadeAtTheEndsOfItsRange) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  Attach(true);
  // Transparency 1 picks the blend-fade writer of untextured spans; its T
  // is then set by hand. Factor 0: T = 0 gives d + s - ((d x 255) >> 8).
  for (int32_t t : {0, 256}) {
    ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, 0xc8c8c8, 0, 0xc8c8c8, 0, 0xc8c8c8}, 1, nullptr, {},
                           E3D_DRAW_DEPTH),
              0);
    zglSetUpState(r)->transparency = t;
    pixels.assign(pixels.size(), 0x00102030);
    OneSpan(0, 0, 9, 0x00c8c8c8);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    const uint32_t d[3] = {0x30, 0x20, 0x10};
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ((Px(5, 50) >> (8 * c)) & 0xff, t == 0 ? d[c] + 200 - ((d[c] * 255) >> 8) : d[c]) << t;
  }
}

TEST_F(SpanFamilyTest, EqualDepthsFailTheTest) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  Attach(true);
  const float vertices[12] = {-40, -40, 100, 0, 40, -40, 100, 0, -40, 40, 100, 0};
  auto draw = [&](uint32_t colour) {
    E3D_DRAW_POLYGON p{};
    p.flags = E3D_DRAW_DEPTH | E3D_DRAW_CENTRED;
    p.list.count = 3;
    p.list.vertices = vertices;
    const uint32_t colours[6] = {0, colour, 0, colour, 0, colour};
    p.list.colors = colours;
    ASSERT_EQ(r->slots.DrawPolygon(r, &p), 0);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  };
  draw(0x0000ff);
  draw(0x00ff00);
  EXPECT_EQ(Px(40, 40) & 0xffffff, 0x0000ffu);
  float z;
  std::memcpy(&z, &depthPixels[40 * 100 + 40], 4);
  EXPECT_NEAR(z, 100.0f, 0.05f);  // the reciprocal is an estimate
}

TEST_F(SpanFamilyTest, ReadOnlyDepthLeavesTheDepthImage) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  // DrawPolygon carries only its own surface bits, so the read-only writer
  // row (16, untextured with a depth image) is put in place by hand.
  SetUpWithDepth();
  UseWriter(16);
  ASSERT_EQ(zglSetUpState(r)->driver, 3);
  const uint32_t colour = 0x00ff00ff;
  std::fill(depthPixels.begin(), depthPixels.end(), ZGL_FAR_DEPTH_BITS);
  const std::vector<uint32_t> depthBefore(depthPixels.begin(), depthPixels.end());
  pixels.assign(pixels.size(), 0);
  OneSpan(10, 0, 29, colour);
  ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  for (int x = 10; x <= 29; ++x) EXPECT_EQ(Px(x, 50) & 0xffffff, colour) << x;
  EXPECT_EQ(Px(9, 50), 0u);
  EXPECT_EQ(Px(30, 50), 0u);
  EXPECT_TRUE(std::equal(depthBefore.begin(), depthBefore.end(), depthPixels.begin()));
  // A nearer depth already there still hides the span.
  pixels.assign(pixels.size(), 0);
  for (int x = 15; x < 20; ++x) depthPixels[50 * 100 + x] = 0;
  ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  EXPECT_EQ(Px(14, 50) & 0xffffff, colour);
  EXPECT_EQ(Px(17, 50), 0u);
}

// The read-only copy of the depth row goes by whole pair entries: a span
// ending at the target's right edge on its last row reads no further than
// the depth image's last pixel, and a nearer depth there still hides it.
TEST_F(SpanFamilyTest, ReadOnlyDepthSpansAtTheLastPixelStayInsideTheDepthImage) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  SetUpWithDepth();
  UseWriter(16);
  ASSERT_EQ(zglSetUpState(r)->driver, 3);
  const uint32_t colour = 0x00ff00ff;
  struct Case {
    int32_t xLeft, xRight;
  };
  const Case cases[] = {{90, 99}, {0, 99}, {98, 99}, {99, 99}, {97, 98}, {96, 97}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xLeft << ".." << c.xRight);
    for (bool hidden : {false, true}) {
      pixels.assign(pixels.size(), 0);
      std::fill(depthPixels.begin(), depthPixels.end(), ZGL_FAR_DEPTH_BITS);
      if (hidden) depthPixels[99 * 100 + c.xRight] = 0;
      const std::vector<uint32_t> depthBefore = depthPixels;
      OneSpan(c.xLeft, 0, c.xRight, colour);
      SpanList* list = r->paint.spanList;
      list->firstY = list->lastY = 99;
      ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
      for (int x = c.xLeft; x < c.xRight; ++x) EXPECT_EQ(Px(x, 99) & 0xffffff, colour) << x;
      EXPECT_EQ(Px(c.xRight, 99) & 0xffffff, hidden ? 0u : colour) << hidden;
      if (c.xLeft > 0) {
        EXPECT_EQ(Px(c.xLeft - 1, 99), 0u);
      }
      if (c.xRight < 99) {
        EXPECT_EQ(Px(c.xRight + 1, 99), 0u);
      }
      EXPECT_EQ(depthPixels, depthBefore);
    }
  }
}

TEST_F(SpanFamilyTest, TexturedSpansReadTheNearestTexel) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  ZGL_IMAGE_INFO* t = Texture(8, 8);
  ASSERT_EQ(Draw({10, 10, 42, 10, 10, 42}, {0xffffff, 0, 0xffffff, 0, 0xffffff, 0}, 0, t, {0, 0, 8, 0, 0, 8}), 0);
  for (auto [x, y] : {std::pair{11, 11}, {21, 13}, {15, 22}, {19, 27}}) {
    const int u = int(std::lround((x - 10) / 4.0)), v = int(std::lround((y - 10) / 4.0));
    EXPECT_EQ(Px(x, y) & 0xffffff, uint32_t(u * 16 | v * 16 << 8)) << x << "," << y;
  }
}

TEST_F(SpanFamilyTest, WideTexturesAreAddressedAtFullWidth) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  // 9,000 pixels wide: a 16-bit pitch product would wrap.
  ZGL_IMAGE_INFO* t = zglCreateImageBuffer(0, 9000, 4, 32, 0);
  ASSERT_NE(t, nullptr);
  textures.push_back(t);
  zglFillImageBuffer(t, 0x00000000);
  // A band of texels around u = 8500 (single-precision gradients this far
  // from the origin are good to a texel or two).
  for (int v = 0; v < 4; ++v)
    for (int u = 8494; u <= 8506; ++u) zglSetPixel(t, u, v, 0x00abcdef);
  ASSERT_EQ(Draw({10, 10, 90, 10, 10, 30}, {0xffffff, 0, 0xffffff, 0, 0xffffff, 0}, 0, t,
                 {8492.5f, 0, 8512.5f, 0, 8492.5f, 5}),
            0);
  EXPECT_EQ(Px(40, 12) & 0xffffff, 0x00abcdefu);
  EXPECT_EQ(Px(12, 12) & 0xffffff, 0u);
  // Row 3 lies 108,000 bytes into the pixels: beyond a 16-bit pitch product.
  zglFillImageBuffer(t, 0);
  for (int u = 0; u < 40; ++u) zglSetPixel(t, u, 3, 0x00123456);
  ASSERT_EQ(Draw({10, 10, 90, 10, 10, 30}, {0xffffff, 0, 0xffffff, 0, 0xffffff, 0}, 0, t, {0, 3, 20, 3, 0, 3.2f}), 0);
  EXPECT_EQ(Px(40, 12) & 0xffffff, 0x00123456u);
}

}  // namespace

namespace zgl_span_family_test {

TEST_F(SpanFamilyTest, AntialiasingSoftensThePixelsBeyondTheEnds) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  Attach(true);
  r->slots.SetRenderFlags(r, ZGL_RENDER_EDGE_SMOOTHING);
  const uint32_t colour = 0x00c8c8c8;
  struct Case {
    uint32_t leftFraction, rightFraction;
    uint32_t left, right;  // channel values at x-left and x-right + 1
  };
  // Weights: left (0xFFFF ^ fraction) >> 9, right fraction >> 9; the
  // softened pixel is (d x 128 + (s - d) x w) >> 7 with d = 0.
  const Case cases[] = {{0x8000, 0x8000, (200 * 63) >> 7, (200 * 64) >> 7},
                        {0xffff, 0x01ff, 0, 0},
                        {0x0000, 0xffff, 200, (200 * 127) >> 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leftFraction);
    ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, colour, 0, colour, 0, colour}, 0, nullptr, {},
                           E3D_DRAW_DEPTH),
              0);
    ASSERT_NE(r->slots.SpanPostProcess, nullptr);
    pixels.assign(pixels.size(), 0);
    depthPixels.assign(depthPixels.size(), ZGL_FAR_DEPTH_BITS);
    OneSpan(20, c.leftFraction, 30, colour);
    zglSpanRecords(r->paint.spanList)[0].xRightFraction = c.rightFraction;
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    EXPECT_EQ(Px(20, 50) & 0xff, c.left);
    EXPECT_EQ(Px(31, 50) & 0xff, c.right);
    EXPECT_EQ(depthPixels[50 * 100 + 31], ZGL_FAR_DEPTH_BITS);  // never writes depth
  }
}

// Worker contexts that each draw their band give the one-context image.
TEST_F(SpanFamilyTest, BandsOfWorkerContextsEqualOneContext) {
  for (Forms form : {Forms::Sse, Forms::Plain}) {
    ScopedForms scoped(form);
    ZGL_IMAGE_INFO* t = Texture(8, 8);
    const float vertices[16] = {-30, -35, 100, 0, 35, -25, 130, 0, 25, 30, 110, 0, -35, 25, 90, 0};
    const float uv[8] = {0, 0, 8, 0, 8, 8, 0, 8};
    const uint32_t colours[8] = {0xffffff, 0x000010, 0x808080, 0, 0xffffff, 0x100000, 0xc0c0c0, 0};
    auto drawWith = [&](RenderKernelTable* ctx) {
      E3D_DRAW_POLYGON p{};
      p.flags = E3D_DRAW_DEPTH | E3D_DRAW_CENTRED;
      p.texture = t;
      p.list.count = 4;
      p.list.vertices = vertices;
      p.list.texcoords = uv;
      p.list.colors = colours;
      ASSERT_EQ(ctx->slots.DrawPolygon(ctx, &p), 0);
      ASSERT_EQ(ctx->slots.DrawPrimitive(ctx), 0);
    };
    Attach(true);
    pixels.assign(pixels.size(), 0);
    depthPixels.assign(depthPixels.size(), ZGL_FAR_DEPTH_BITS);
    drawWith(r);
    const std::vector<uint32_t> one = pixels;
    for (int workers : {1, 2, 4}) {
      SCOPED_TRACE(workers);
      pixels.assign(pixels.size(), 0);
      depthPixels.assign(depthPixels.size(), ZGL_FAR_DEPTH_BITS);
      for (int k = 0; k < workers; ++k) {
        RenderKernelTable* w = zglCreateRenderKernel();
        ASSERT_NE(w, nullptr);
        const ZGL_RECT band{0, 100 * k / workers, 99, 100 * (k + 1) / workers - 1};
        w->slots.InheritState(w, r, &band);
        drawWith(w);
        w->slots.Release(w);
      }
      int differ = 0, largest = 0;
      for (size_t i = 0; i < one.size(); ++i)
        if (pixels[i] != one[i]) {
          ++differ;
          for (int c = 0; c < 4; ++c)
            largest = std::max(largest, std::abs(int((pixels[i] >> (8 * c)) & 0xff) - int((one[i] >> (8 * c)) & 0xff)));
        }
      if (form == Forms::Sse) {
        EXPECT_EQ(differ, 0);
      } else {
        // The span builder clips the polygon at each band's top and
        // interpolates the vertex colours there anew, so the x87 family's
        // colours differ slightly (measured: at most 2 per channel in
        // under 900 of the 10,000 pixels).
        EXPECT_LE(largest, 2) << differ;
        EXPECT_LT(differ, 1000);
      }
    }
  }
}

}  // namespace

namespace zgl_span_family_test {

// The two families on the same scenes, compared where both drew.
TEST_F(SpanFamilyTest, FamiliesAgreeWhereBothCover) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  ZGL_IMAGE_INFO* t = Texture(8, 8);
  const float vertices[16] = {-30, -35, 100, 0, 35, -25, 130, 0, 25, 30, 110, 0, -35, 25, 90, 0};
  const float uv[8] = {0, 0, 8, 0, 8, 8, 0, 8};
  const uint32_t gouraud[8] = {0x102030, 0xff0000, 0x405060, 0x00ff00, 0x708090, 0x0000ff, 0x203040, 0x808080};
  const uint32_t white[8] = {0xffffff, 0, 0xffffff, 0, 0xffffff, 0, 0xffffff, 0};
  struct Scene {
    const char* name;
    const ZGL_IMAGE_INFO* texture;
    const uint32_t* colours;
    int largest;
    int differPercent;
  };
  // Measured (3,286 pixels in both): Gouraud 2,524 differ by at most 4,
  // textured 2 by one texel step of 16. The families differ in the colour start (bias and
  // fraction correction), the reciprocal and the rounding of u and v.
  const Scene scenes[] = {{"gouraud", nullptr, gouraud, 4, 80}, {"textured", t, white, 16, 1}};
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    std::vector<uint32_t> image[2];
    const Forms forms[2] = {Forms::Sse, Forms::Plain};
    for (int f = 0; f < 2; ++f) {
      ScopedForms scoped(forms[f]);
      Attach(true);
      pixels.assign(pixels.size(), 0xff000000);
      depthPixels.assign(depthPixels.size(), ZGL_FAR_DEPTH_BITS);
      E3D_DRAW_POLYGON p{};
      p.flags = E3D_DRAW_DEPTH | E3D_DRAW_CENTRED;
      p.texture = scene.texture;
      p.list.count = 4;
      p.list.vertices = vertices;
      p.list.texcoords = scene.texture ? uv : nullptr;
      p.list.colors = scene.colours;
      ASSERT_EQ(r->slots.DrawPolygon(r, &p), 0);
      ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
      image[f] = pixels;
    }
    int both = 0, differ = 0, largest = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      if ((image[0][i] >> 24) == 0xff || (image[1][i] >> 24) == 0xff) continue;
      ++both;
      if ((image[0][i] & 0xffffff) == (image[1][i] & 0xffffff)) continue;
      ++differ;
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest, std::abs(int((image[0][i] >> (8 * c)) & 0xff) - int((image[1][i] >> (8 * c)) & 0xff)));
    }
    std::printf("%s: %d pixels in both, %d differ, largest %d\n", scene.name, both, differ, largest);
    EXPECT_GT(both, 2000);
    EXPECT_LE(largest, scene.largest);
    EXPECT_LE(differ * 100, both * scene.differPercent);
  }
}

}  // namespace

namespace zgl_span_family_test {

// The SSE plane driver: the wrap shader's modulated texel, then fog with
// w = min(a, 256) >> 1 in lane arithmetic; density x 256 x depth beyond
// the 16-bit range (or negative) gives the fog colour.
TEST_F(SpanFamilyTest, PlaneFogMixesInLaneArithmetic) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  ZGL_IMAGE_INFO* t = Texture(8, 8);
  zglFillImageBuffer(t, 0x00808080);
  E3D_SURFACE_ATTRIBUTE surface{};
  surface.flags = E3D_SURF_TEXTURED;
  surface.color = 0xffffff;
  surface.texture1 = surface.texture3 = t;
  surface.farDepth = 1e30f;
  E3D_FLOAT_VECTOR origin{0, 0, 100, 0}, u{1, 0, 0, 0}, v{0, 1, 0, 0};
  ZSLStackHeapHandle stack = zslStackHeapCreate(0, 0, 0);
  struct Case {
    float density;
    uint32_t expected;
  };
  // Modulated texel: hi16(2 x 128 x 32640) = 127. Depth 100: a = 100,
  // w = 50: 127 + ((0 - 127) x 50 >> 7) = 77, 127 + ((255 - 127) x 50 >> 7) = 177.
  const Case cases[] = {{0.0f, 0x7f7f7f}, {1.0f / 256, 0x4d4db1}, {2.0f, 0x0000ff}, {-1.0f, 0x0000ff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.density);
    pixels.assign(pixels.size(), 0);
    E3D_PRIMITIVE_PLANE d{};
    d.header = {E3D_PRIM_PLANE, &surface, 0, 0};
    d.origin = &origin;
    d.uAxis = &u;
    d.vAxis = &v;
    d.fogDensity = c.density;
    d.fogColor = 0x0000ff;
    auto* rec = r->slots.PreparePrimitive(r, stack, &d);
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(r->slots.ProcessPrimitive(r, stack, rec), nullptr);
    ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    EXPECT_EQ(Px(50, 50) & 0xffffff, c.expected);
    EXPECT_EQ(Px(0, 0) & 0xffffff, c.expected);
    EXPECT_EQ(Px(99, 99) & 0xffffff, c.expected);
    zslStackHeapFree(stack);
  }
  zslStackHeapDestroy(stack);
}

}  // namespace

namespace zgl_span_family_test {

// The colour start refers to pixel x-left; an odd x-left makes the pair
// start one pixel to the left, which the writer does not draw.
TEST_F(SpanFamilyTest, OddXLeftStartsThePairOnePixelLeft) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, 0, 0, 0, 0, 0}), 0);
  pixels.assign(pixels.size(), 0);
  SpanRecord& s = OneSpan(21, 0, 30, 100);
  s.colourBRight[0] = 200;
  ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  // n = 10: R = floor(2^30 / 10) >> 15 = 3276, step = (100 x 3276) >> 8 = 1279.
  EXPECT_EQ(Px(20, 50), 0u);
  EXPECT_EQ(Px(21, 50) & 0xff, 100u);
  EXPECT_EQ(Px(22, 50) & 0xff, uint32_t((100 * 128 + 1279) >> 7));
}

// n = 0 (a right fraction below the left one on a one-pixel span) gives
// zero steps and so no fraction correction of the start.
TEST_F(SpanFamilyTest, SpanLengthZeroHasZeroSteps) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, 0, 0, 0, 0, 0}), 0);
  for (auto [rightFraction, expected] : {std::pair{0x80u, 100u}, {0x200u, 99u}}) {
    SCOPED_TRACE(rightFraction);
    pixels.assign(pixels.size(), 0);
    SpanRecord& s = OneSpan(20, 0x100, 20, 100);
    s.colourBRight[0] = 200;
    s.xRightFraction = rightFraction;
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    // n = 1: step 12800, start 12800 - 8192 - 2 x hi16(12800 x 128) = 4558, + 8192 = 12750.
    EXPECT_EQ(Px(20, 50) & 0xff, expected);
  }
}

// n = 255 takes the table's 128, n = 256 the rounded 32768 / 256: the same
// steps.
TEST_F(SpanFamilyTest, SpansOf255And256PixelsStepAlike) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  std::vector<uint32_t> wide(300 * 60, 0);
  ZGL_IMAGE_INFO image = target;
  image.pixels = reinterpret_cast<uint8_t*>(wide.data());
  image.width = 300;
  image.height = 60;
  image.pitch = 1200;
  const float projection[3] = {150, 30, 100};
  r->slots.AttachTarget(r, &image, nullptr, nullptr, projection);
  ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, 0, 0, 0, 0, 0}), 0);
  for (int32_t xRight : {254, 255}) {
    SCOPED_TRACE(xRight);
    wide.assign(wide.size(), 0);
    SpanRecord& s = OneSpan(0, 0, xRight, 0);
    s.colourBRight[0] = 255;
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    // step = (255 x 128) >> 8 = 127.
    EXPECT_EQ(wide[50 * 300 + 200] & 0xff, uint32_t((200 * 127) >> 7));
  }
}

// The biased test passes a depth up to 127 units in the last place behind
// the stored one and never writes depth.
TEST_F(SpanFamilyTest, BiasedWriterPasses127UlpBehind) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  SetUpWithDepth();
  UseWriter(0);
  OneSpan(20, 0, 30, 0x00404040);
  ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  const uint32_t z = DepthAt(25, 50);
  ASSERT_NE(z, ZGL_FAR_DEPTH_BITS);
  UseWriter(18);
  for (auto [stored, passes] : {std::pair{z - 127, true}, {z - 128, false}}) {
    pixels.assign(pixels.size(), 0);
    depthPixels.assign(depthPixels.size(), stored);
    OneSpan(20, 0, 30, 0x00404040);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    EXPECT_EQ(Px(25, 50) != 0, passes) << stored;
    EXPECT_EQ(DepthAt(25, 50), stored);
  }
}

// Writers on a span of colour s = 0x40 over d = 0xc0, by factor f and
// transparency T: the end points of their formulas.
TEST_F(SpanFamilyTest, WritersAtTheEndsOfTheirRanges) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  struct Case {
    const char* name;
    int32_t writer;
    int32_t t;
    uint32_t colour, factor;
    uint32_t expected;  // channel 0 at x = 25
    bool depthWritten;
  };
  const uint32_t d = 0xc0;
  const Case cases[] = {
      {"fade T=0", 4, 0, 0x40, 0, 0x40, true},
      {"fade T=256", 4, 256, 0x40, 0, d, true},
      {"blend f=255 s=0", 2, 0, 0, 0xffffff, (d * 255) >> 8, false},
      {"blend no depth f=255 s=0", 10, 0, 0, 0xffffff, d, false},
      {"alpha test f=127 (alpha 128)", 3, 0, 0x40, 0x7f7f7f, 0x40, true},
      {"alpha test f=128 (alpha 127)", 3, 0, 0x40, 0x808080, d, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpWithDepth();
    UseWriter(c.writer);
    zglSetUpState(r)->transparency = c.t;
    pixels.assign(pixels.size(), d * 0x010101u);
    depthPixels.assign(depthPixels.size(), ZGL_FAR_DEPTH_BITS);
    OneSpan(20, 0, 30, c.colour * 0x010101u, c.factor);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    EXPECT_EQ(Px(25, 50) & 0xff, c.expected);
    EXPECT_EQ(DepthAt(25, 50) != ZGL_FAR_DEPTH_BITS, c.depthWritten);
  }
}

// The no-depth opaque writer stores from 64 pixels on as the packed code's
// non-temporal pairs: the pixels are the same as below 64.
TEST_F(SpanFamilyTest, OpaqueNoDepthWriterAt63And64Pixels) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, 0, 0, 0, 0, 0}), 0);
  std::vector<uint32_t> rows[2];
  for (int k = 0; k < 2; ++k) {
    pixels.assign(pixels.size(), 0);
    SpanRecord& s = OneSpan(3, 0x80, 3 + 62 + k, 0x00102030);
    s.colourBRight[1] = 0xf0;
    s.xRightFraction = 0x8000;
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    rows[k].assign(pixels.begin() + 50 * 100, pixels.begin() + 51 * 100);
  }
  EXPECT_EQ(rows[0][2], 0u);
  EXPECT_EQ(rows[0][66], 0u);
  EXPECT_NE(rows[1][66], 0u);
  // Colour steps differ with n; compare the constant channels.
  for (int x = 0; x < 66; ++x) EXPECT_EQ(rows[0][x] & 0xff00ff, rows[1][x] & 0xff00ff) << x;
}

// A one-pixel span whose writer drew nothing: its pixel is softened unless
// it lies on the clip's left edge.
TEST_F(SpanFamilyTest, OnePixelSpanAtTheClipLeftIsNotSoftened) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  Attach(true);
  r->slots.SetRenderFlags(r, ZGL_RENDER_EDGE_SMOOTHING);
  ASSERT_EQ(SetUpPolygon({10, 10, 30, 10, 10, 30}, {0, 0xc8c8c8, 0, 0xc8c8c8, 0, 0xc8c8c8}, 0, nullptr, {},
                         E3D_DRAW_DEPTH),
            0);
  ASSERT_NE(r->slots.SpanPostProcess, nullptr);
  for (int32_t x : {0, 10}) {
    SCOPED_TRACE(x);
    pixels.assign(pixels.size(), 0);
    depthPixels.assign(depthPixels.size(), ZGL_FAR_DEPTH_BITS);
    OneSpan(x, 0x8000, x, 0x00c8c8c8).xRightFraction = 0x8000;
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    // Left weight (0xffff ^ 0x8000) >> 9 = 63: (200 x 63) >> 7 = 98.
    EXPECT_EQ(Px(x, 50) & 0xff, x == 0 ? 0u : 98u);
    EXPECT_EQ(Px(x + 1, 50) & 0xff, uint32_t((200 * 64) >> 7));
  }
}

// Texel coordinates with q = 1 (an exact reciprocal): u = n_u per pixel.
// Half-way values round to even; wrapped -1 reads size - 1.
TEST_F(SpanFamilyTest, TexelCoordinatesRoundHalfToEvenAndWrap) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  ZGL_IMAGE_INFO* t = Texture(8, 8);
  ASSERT_EQ(SetUpPolygon({10, 10, 42, 10, 10, 42}, {0xffffff, 0, 0xffffff, 0, 0xffffff, 0}, 0, t,
                         {0, 0, 8, 0, 0, 8}, ZGL_SURF_WRAP),
            0);
  ZGLSetUpState* st = zglSetUpState(r);
  st->q = {1, 0, 0};
  st->nu = {-10, 0.5f, 0};  // u = x / 2 - 10
  st->nv = {0, 0, 0};
  st->texScale = 1;
  pixels.assign(pixels.size(), 0);
  OneSpan(0, 0, 40, 0);
  ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  struct Case {
    int x;
    uint32_t u;
  };
  const Case cases[] = {{21, 0}, {23, 2}, {25, 2}, {27, 4}, {18, 7}, {16, 6}, {19, 0}};
  for (const Case& c : cases) EXPECT_EQ(Px(c.x, 50) & 0xff, c.u * 16) << c.x;
}

// The dual shader with second-texture weight 0 gives the single modulate
// shader's pixels.
TEST_F(SpanFamilyTest, DualWithWeightZeroEqualsModulate) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  ZGL_IMAGE_INFO* t = Texture(8, 8);
  std::vector<uint32_t> rows[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(SetUpPolygon({10, 10, 42, 10, 10, 42}, {0xc08040, 0x102030, 0xc08040, 0x102030, 0xc08040, 0x102030}, 0,
                           t, {0, 0, 8, 0, 0, 8}, ZGL_SURF_WRAP),
              0);
    ZGLSetUpState* st = zglSetUpState(r);
    st->modulate = true;
    st->shaderIndex = k ? 12 : 4;  // ShadeSpanModWrapNearestDual : ShadeSpanModWrapNearest
    st->texture2 = st->texture;
    st->secondWeight = 0;
    zglBindSpanRoutines(r);
    pixels.assign(pixels.size(), 0);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    rows[k] = pixels;
  }
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_NE(rows[0][20 * 100 + 20], 0u);
}

}  // namespace

namespace zgl_span_family_test {

// Under render flag 0x100 with a depth image, Gouraud spans take the
// double form: rows from the double interpolants and depth = depth scale
// / q by an exact division at the pixel centre, rounded to float once.
TEST_F(SpanFamilyTest, HighPrecisionDepthComesFromTheDoubleInterpolants) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  Attach(true);
  r->slots.SetRenderFlags(r, ZGL_RENDER_HIGH_PRECISION);
  if (!(r->renderFlags & ZGL_RENDER_HIGH_PRECISION)) GTEST_SKIP();  // needs SSE2
  const float vertices[12] = {-40, -40, 90, 0, 40, -40, 130, 0, -40, 40, 110, 0};
  const uint32_t colours[6] = {0, 0x808080, 0, 0x808080, 0, 0x808080};
  E3D_DRAW_POLYGON p{};
  p.flags = E3D_DRAW_DEPTH | E3D_DRAW_CENTRED;
  p.list.count = 3;
  p.list.vertices = vertices;
  p.list.colors = colours;
  ASSERT_EQ(r->slots.DrawPolygon(r, &p), 0);
  const ZGLSetUpState* st = zglSetUpState(r);
  ASSERT_EQ(st->shaderIndex, -2);
  ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  for (auto [x, y] : {std::pair{20, 20}, {45, 33}, {60, 25}, {25, 70}}) {
    const double q = st->qd.start + double(y) * st->qd.dy + (double(x) + 0.5) * st->qd.dx;
    const float expected = float(st->depthScaleD * (1.0 / q));
    uint32_t bits;
    std::memcpy(&bits, &expected, 4);
    EXPECT_EQ(DepthAt(x, y), bits) << x << "," << y;
  }
}

}  // namespace

namespace zgl_span_family_test {

uint32_t Channel(uint32_t v, int c) { return (v >> (8 * c)) & 0xff; }

// The writer table's formulas pixel by pixel, as the reference for every
// writer on random spans: colour and depth rows after the writer.
enum class Kind { Opaque, OpaqueTest, OpaqueNoDepth, Fade, FadeTest, FadeNoDepth, Blend, Biased, BlendNoDepth, BlendFade };
constexpr Kind kRows[24] = {
    Kind::Opaque, Kind::Opaque, Kind::Blend, Kind::OpaqueTest,
    Kind::Fade, Kind::Fade, Kind::BlendFade, Kind::FadeTest,
    Kind::OpaqueNoDepth, Kind::OpaqueNoDepth, Kind::BlendNoDepth, Kind::OpaqueTest,
    Kind::FadeNoDepth, Kind::FadeNoDepth, Kind::BlendFade, Kind::FadeTest,
    Kind::Opaque, Kind::Opaque, Kind::Biased, Kind::OpaqueTest,
    Kind::Fade, Kind::Fade, Kind::BlendFade, Kind::FadeTest,
};

void ReferenceWrite(Kind k, const uint32_t* f, const uint32_t* s, const uint32_t* z, int32_t first, int32_t last,
                    int32_t t, uint32_t* d, uint32_t* zd) {
  for (int32_t x = first; x <= last; ++x) {
    const bool pass = int32_t(z[x]) < int32_t(zd[x]);
    const bool reject = (f[x] & 0x00808080) != 0;
    bool contributes = false;
    for (int c = 0; c < 3; ++c) contributes |= std::min(255u, (255 - Channel(f[x], c)) + Channel(s[x], c)) != 0;
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      const int32_t sc = int32_t(Channel(s[x], c)), dc = int32_t(Channel(d[x], c)), fc = int32_t(Channel(f[x], c));
      int32_t v;
      switch (k) {
        case Kind::Opaque: case Kind::OpaqueTest: case Kind::OpaqueNoDepth: v = sc; break;
        case Kind::Fade: case Kind::FadeTest: case Kind::FadeNoDepth: v = sc + (int16_t((dc - sc) * (t >> 1)) >> 7); break;
        case Kind::BlendFade: v = dc + (int16_t((sc - ((dc * (255 - fc)) >> 8)) * ((256 - t) >> 1)) >> 7); break;
        case Kind::BlendNoDepth: v = ((dc * (fc + 1)) >> 8) + sc; break;
        default: v = ((dc * fc) >> 8) + sc; break;
      }
      out |= uint32_t(std::clamp(v, 0, 255)) << (8 * c);
    }
    switch (k) {
      case Kind::OpaqueNoDepth: case Kind::FadeNoDepth: case Kind::BlendNoDepth:
        d[x] = out;
        break;
      case Kind::Biased:
        if (int32_t(z[x]) < int32_t(zd[x] + 128)) d[x] = out;
        break;
      default:
        if (!pass || ((k == Kind::OpaqueTest || k == Kind::FadeTest) && reject)) break;
        d[x] = out;
        if ((k != Kind::Blend && k != Kind::BlendFade) || contributes) zd[x] = z[x];
        break;
    }
  }
}

// Every row of the writer table on random spans, factors, colours, depths
// and transparencies, against the reference above: the packed groups, the
// lone first pixel and the tail give the formulas' results.
TEST_F(SpanFamilyTest, EveryWriterFollowsItsFormulas) {
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE)) GTEST_SKIP();
  uint64_t seed = 0x2545f4914f6cdd1dull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return uint32_t(seed >> 16);
  };
  for (int32_t row = 0; row < 24; ++row) {
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(testing::Message() << "row " << row << " trial " << trial);
      SetUpWithDepth();
      const int32_t xLeft = int32_t(next() % 20), xRight = xLeft + int32_t(next() % 40) - 1;
      const uint32_t fraction = (next() & 1) ? 0 : next() & 0xffff;
      auto span = [&] {
        SpanRecord& s = OneSpan(xLeft, fraction, xRight, next(), next());
        const uint32_t a = next(), b = next();
        std::memcpy(s.colourARight, &a, 4);
        std::memcpy(s.colourBRight, &b, 4);
        return s;
      };
      // The pixels' own depths first, then stored depths a few units in
      // the last place around them.
      UseWriter(0);
      zglSetUpState(r)->driver = 1;
      const SpanRecord record = span();
      ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
      std::vector<uint32_t> z(100), f(100), c(100), d(100), zd(100);
      for (int x = 0; x < 100; ++x) {
        const uint32_t own = DepthAt(x, 50);
        const int32_t delta = int32_t(next() % 9) - 4 + ((next() & 3) == 0 ? 126 : 0);
        zd[size_t(x)] = own + uint32_t(delta);
        d[size_t(x)] = next();
      }
      std::copy(d.begin(), d.end(), pixels.begin() + 50 * 100);
      std::copy(zd.begin(), zd.end(), depthPixels.begin() + 50 * 100);
      UseWriter(row);
      zglSetUpState(r)->driver = 1;
      zglSetUpState(r)->transparency = int32_t(next() % 257);
      zglSpanRecords(r->paint.spanList)[0] = record;
      ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
      const ZGLSpanState& st = zglSetUpState(r)->span;
      const uint32_t* pairs = reinterpret_cast<const uint32_t*>(r->pixelPairs);
      for (int32_t x = st.pairStart; x < st.pairEnd; ++x) {
        const int32_t i = x - st.pairStart;
        f[size_t(x)] = pairs[(i >> 1) * 6 + (i & 1)];
        c[size_t(x)] = pairs[(i >> 1) * 6 + 2 + (i & 1)];
        z[size_t(x)] = pairs[(i >> 1) * 6 + 4 + (i & 1)];
      }
      const Kind kind = kRows[row];
      const bool opaqueRule = kind == Kind::Opaque || kind == Kind::OpaqueTest || kind == Kind::OpaqueNoDepth;
      const int32_t first = opaqueRule ? xLeft + (fraction > 256 ? 1 : 0)
                                       : xLeft + ((fraction == 0 && xLeft == r->paint.clip.left) ? 0 : 1);
      ReferenceWrite(kind, f.data(), c.data(), z.data(), first, xRight, zglSetUpState(r)->transparency, d.data(),
                     zd.data());
      for (int x = 0; x < 100; ++x) {
        EXPECT_EQ(Px(x, 50), d[size_t(x)]) << x;
        EXPECT_EQ(DepthAt(x, 50), zd[size_t(x)]) << x;
      }
    }
  }
}

}  // namespace

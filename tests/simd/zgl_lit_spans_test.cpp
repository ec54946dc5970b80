#include "simd/zgl_lit_spans.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "simd/zgl_primitive_setup.h"
#include "simd/zgl_span_list.h"
#include "tests/simd/ray_scene_fixture.h"

namespace zgl_lit_spans_test {

struct PairEntry {
  uint32_t factor[2];
  uint32_t colour[2];
  float depth[2];
};

// What the stub lighting saw, and the pair it hands back.
struct Seen {
  std::vector<float> normals, positions;
  std::vector<uint32_t> colours;
  int32_t count = 0;
  const float* face = nullptr;
  uint32_t litA = 0, litB = 0;
  bool replace = false;
};
Seen g_seen;

int32_t StubLighting(RenderKernelTable*, const void*, const float* n, const float* p, uint32_t* c, int32_t count,
                     const float* face) {
  g_seen.normals.assign(n, n + count * 4);
  g_seen.positions.assign(p, p + count * 4);
  g_seen.colours.assign(c, c + count * 2);
  g_seen.count = count;
  g_seen.face = face;
  if (g_seen.replace)
    for (int32_t i = 0; i < count; ++i) c[i * 2] = g_seen.litA, c[i * 2 + 1] = g_seen.litB;
  return 0;
}

// An inner shader writing factor 0x01020304 + i and colour 0x00a0b0c0 (the
// "texel") with depth 10 for every pixel.
void StubInner(RenderKernelTable* ctx) {
  const ZGLSpanState& s = zglSetUpState(ctx)->span;
  auto* e = reinterpret_cast<PairEntry*>(ctx->pixelPairs);
  for (int32_t i = 0; i < s.pairEnd - s.pairStart + 2; ++i) {
    e[i >> 1].factor[i & 1] = 0x01020304u + uint32_t(i);
    e[i >> 1].colour[i & 1] = 0x00a0b0c0u;
    e[i >> 1].depth[i & 1] = 10.0f;
  }
}

class LitSpansTest : public RayContextTest {
 protected:
  void SetUp() override {
    RayContextTest::SetUp();
    g_seen = Seen{};
    r->slots.InnerSpanShader = reinterpret_cast<void*>(&StubInner);
    r->slots.PixelLighting = reinterpret_cast<void*>(&StubLighting);
    std::memset(&record, 0, sizeof record);
  }
  // A span of row y from xl to xr (no fraction).
  void Span(int32_t y, int32_t xl, int32_t xr) {
    ZGLSpanState& s = zglSetUpState(r)->span;
    s.row = y;
    s.xLeft = xl;
    s.xRight = xr;
    s.xLeftFraction = 0;
    s.pairStart = xl & ~1;
    s.pairEnd = ((xr + 1) & ~1) + 2;
    s.record = &record;
  }
  PairEntry* Pairs() { return reinterpret_cast<PairEntry*>(r->pixelPairs); }
  SpanRecord record;
};

TEST_F(LitSpansTest, OnePixelSpanFillsTwoPairsOfNormalsAndPositions) {
  Span(50, 50, 50);
  const int16_t left[4] = {0, 0, -16384, 0}, right[4] = {16384, 0, 0, 0};
  std::memcpy(record.normalLeft, left, 8);
  std::memcpy(record.normalRight, right, 8);
  r->ray.faceVector[2] = -1;
  ShadeSpanLit(r);
  ASSERT_EQ(g_seen.count, 4);  // pair end 52: two pairs
  // step = (right - left) / 1 from the left normal on.
  EXPECT_FLOAT_EQ(g_seen.normals[2], -16384);
  EXPECT_FLOAT_EQ(g_seen.normals[4], 16384);
  EXPECT_FLOAT_EQ(g_seen.normals[6], 0);
  EXPECT_FLOAT_EQ(g_seen.normals[12], 3 * 16384);
  // The centre pixel (50, 50) sits on the axis.
  EXPECT_EQ(g_seen.positions[0], 0);
  EXPECT_EQ(g_seen.positions[1], 0);
  EXPECT_EQ(g_seen.positions[2], 10);
  EXPECT_EQ(g_seen.positions[3], 0);
  EXPECT_FLOAT_EQ(g_seen.positions[4], 1.0f / 100 * 10);  // x = 51
  EXPECT_EQ(g_seen.face, r->ray.faceVector);
  // The inner shader's factors and colours went in as (A, B) and the lit
  // pair came back.
  EXPECT_EQ(g_seen.colours[2], 0x01020305u);
  EXPECT_EQ(g_seen.colours[3], 0x00a0b0c0u);
  g_seen.replace = true;
  g_seen.litA = 0x11223344;
  g_seen.litB = 0x55667788;
  ShadeSpanLit(r);
  EXPECT_EQ(Pairs()[1].factor[1], 0x11223344u);
  EXPECT_EQ(Pairs()[1].colour[1], 0x55667788u);
  // An odd x-left starts one step back; its span has three pairs.
  Span(50, 51, 51);
  g_seen.replace = false;
  ShadeSpanLit(r);
  ASSERT_EQ(g_seen.count, 6);
  EXPECT_FLOAT_EQ(g_seen.normals[0], -16384);
  EXPECT_FLOAT_EQ(g_seen.normals[4], 0);
}

TEST_F(LitSpansTest, LitTexturedCombinesTheTexelWithTheLitPair) {
  Span(20, 10, 13);
  ZGLSpanState& s = zglSetUpState(r)->span;
  for (int c = 0; c < 4; ++c) {
    s.colourA[c] = 100 * 128 - (c < 3 ? 8192 : 0);
    s.colourB[c] = 7 * 128 - (c < 3 ? 8192 : 0);
    s.stepA[c] = s.stepB[c] = 0;
  }
  g_seen.replace = true;
  g_seen.litA = 0xffffffff;  // A' = 255
  g_seen.litB = 0;
  ShadeSpanLitTextured(r);
  // The lighting got the interpolated vertex colours.
  EXPECT_EQ(g_seen.colours[0], 0x64646464u);
  EXPECT_EQ(g_seen.colours[1], 0x07070707u);
  // t x 256 >> 8 = t.
  EXPECT_EQ(Pairs()[0].colour[0], 0x00a0b0c0u);
  EXPECT_EQ(Pairs()[1].colour[1], 0x00a0b0c0u);
  EXPECT_EQ(Pairs()[0].factor[1], 0x01020305u);  // blend factors kept
  // B' is added by 256 - f.
  g_seen.litA = 0;
  g_seen.litB = 0x00000080;
  ShadeSpanLitTextured(r);
  EXPECT_EQ(Pairs()[0].colour[0] & 0xff, (0xc0u >> 8) + ((0x80u * (256 - 4)) >> 8));
}

TEST_F(LitSpansTest, LightPixelsPassesAZeroFaceForNull) {
  SetLights({Directional({0, 0, 1})});
  E3D_SURFACE_ATTRIBUTE m = LitSurface();
  m.color = 0;
  alignas(16) float n[4] = {0, 0, 1, 0}, p[4] = {0, 0, 10, 0};  // back face as seen
  uint32_t viaNull[2] = {0xffffff, 0}, viaZero[2] = {0xffffff, 0}, viaFace[2] = {0xffffff, 0};
  LightPixels(r, &m, n, p, viaNull, 1, nullptr);
  ZGLEyeRecord eye{};
  zglLightPoints(r, &m, n, p, viaZero, nullptr, 1, &eye, 0);
  EXPECT_EQ(viaNull[0], viaZero[0]);
  const float face[4] = {0, 0, -1, 0};
  LightPixels(r, &m, n, p, viaFace, 1, face);
  EXPECT_NE(viaFace[0], viaNull[0]);  // the face vector decides the side
}

}  // namespace

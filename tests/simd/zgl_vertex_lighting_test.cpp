#include "simd/zgl_vertex_lighting.h"

#include <gtest/gtest.h>

#include "simd/e3d_records.h"
#include "simd/zgl_render_state.h"
#include "tests/simd/processor_forms.h"

namespace zgl_vertex_lighting_test {

class PlainLightingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = zglCreateRenderKernel();
    ASSERT_NE(r, nullptr);
    surface.flags = 1;
    surface.diffuse = 256;
  }
  void TearDown() override { r->slots.Release(r); }
  void Lights(std::initializer_list<E3D_LIGHT_DESC> l) {
    std::vector<E3D_LIGHT_DESC> v(l);
    zglRenderSetLights(r, 0, int32_t(v.size()), v.data());
  }
  // Lights one vertex at (0, 0, z) with normal (0, 0, nz); returns A, B.
  std::pair<uint32_t, uint32_t> Light(float z, float nz, uint32_t a = 0xffffff, uint32_t b = 0) {
    const float n[4] = {0, 0, nz, 0}, p[4] = {0, 0, z, 0};
    uint32_t c[2] = {a, b};
    zglPlainLightVertices(r, &surface, n, p, c, 1, nullptr);
    return {c[0], c[1]};
  }

  RenderKernelTable* r = nullptr;
  E3D_SURFACE_ATTRIBUTE surface{};
  const E3D_LIGHT_DESC ambient{E3D_LIGHT_AMBIENT, {10, 20, 30}, 0, 0, {0, 0, 0}, nullptr};
  const E3D_LIGHT_DESC white{E3D_LIGHT_DIRECTIONAL, {255, 255, 255}, 1.0f, 0, {0, 0, 1}, nullptr};
};

TEST_F(PlainLightingTest, UnlitSurfaceLeavesTheColours) {
  Lights({ambient, white});
  surface.flags = E3D_SURF_TEXTURED | 0x100;
  EXPECT_EQ(Light(10, -1, 0x123456, 0x654321), std::make_pair(0x123456u, 0x654321u));
}

TEST_F(PlainLightingTest, FrontFaceIsLitAndTheExcessOfAGoesIntoB) {
  Lights({ambient, white});
  // D = ambient + 255: A = 255 * D >> 8 = 263, 273, 283; the excess over 255 goes to B.
  EXPECT_EQ(Light(10, -1), std::make_pair(0xffffffu, 0x1c1208u));
}

TEST_F(PlainLightingTest, BackFacesOneSidedGetAmbientOnlyTwoSidedAreLitReversed) {
  Lights({ambient, white});
  EXPECT_EQ(Light(10, 1), std::make_pair(0xffffffu, 0x1c1208u));
  surface.flags |= E3D_SURF_ONE_SIDED;
  EXPECT_EQ(Light(10, 1), std::make_pair(0x1d1309u, 0u));  // 255 * ambient >> 8
  EXPECT_EQ(Light(10, -1), std::make_pair(0xffffffu, 0x1c1208u));
}

TEST_F(PlainLightingTest, FogStartsAtItsStartAndIsCompleteAfter256OverScale) {
  const E3D_LIGHT_DESC fog{E3D_LIGHT_FOG, {1, 2, 3}, 64, 100, {0, 0, 0}, nullptr};
  Lights({ambient, white, fog});
  EXPECT_EQ(Light(100, -1), std::make_pair(0xffffffu, 0x1c1208u));
  EXPECT_EQ(Light(164, -1), std::make_pair(0u, 0x030201u));
  // Halfway: g = 128; B moves halfway to the fog colour, A halves (265 * 128 >> 8 = 132 ...).
  auto half = Light(132, -1);
  EXPECT_EQ(half.first & 0xff, (((255 * 265) >> 8) * 128) >> 8);
}

TEST_F(PlainLightingTest, SpecularAndPointLightsAddLight) {
  surface.specular = 256;
  Lights({white});
  // Head-on: the reflection points back at the eye, r = -256, e = 0x10000.
  EXPECT_EQ(Light(10, -1, 0, 0), std::make_pair(0u, 0xffffffu));
  surface.specular = 0;
  const E3D_LIGHT_DESC point{E3D_LIGHT_POINT, {100, 100, 100}, 4.0f, 0, {0, 0, 6}, nullptr};
  Lights({point});
  // n . u = 256, intensity / distance = 1, diffuse 256: k = 65536, D = 100.
  auto lit = Light(10, -1, 0xffffff, 0);
  EXPECT_EQ(lit.first, 0x636363u);  // 255 * 100 >> 8 = 99
}

TEST_F(PlainLightingTest, TransparencyTermsFadeTowardsWhiteOrScale) {
  Lights({ambient});
  surface.transparency = 128;
  // Untextured constant fade: A = 256 + (128 * (A - 256)) >> 8.
  auto faded = Light(10, -1);
  EXPECT_EQ(faded.first & 0xff, uint32_t(256 + ((128 * (9 - 256)) >> 8)));
  surface.flags |= E3D_SURF_TEXTURED;  // textured: the record carries it instead
  EXPECT_EQ(Light(10, -1).first & 0xff, 9u);
  surface.viewAngleFactor = 128;  // s = -1: a = 128 + 128
  EXPECT_EQ(Light(10, -1).first & 0xff, 0u);
}

}  // namespace

/*
 * Checks vertex lighting, which takes a normal and a position per point and changes a pair of
 * packed colours, A and B, in place. The fixture creates a render kernel and a surface; a test
 * sets lights through Lights, adjusts the surface and then lights one point with Light or many
 * with a direct call. The first tests pin exact colours for sides, fog, shadow and environment
 * images. The others use random scenes to compare two ways of computing the same points: exact
 * against estimated roots, and four points a step against one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "simd/e3d_records.h"
#include "simd/zgl_render_state.h"
#include "simd/zgl_vertex_lighting.h"

namespace zgl_vertex_lighting_sse_test {

class SseLightingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = zglCreateRenderKernel();
    ASSERT_NE(r, nullptr);
    surface.flags = 1;
    surface.diffuse = 256;
  }
  void TearDown() override { r->slots.Release(r); }
  void Lights(std::vector<E3D_LIGHT_DESC> v) { zglRenderSetLights(r, 0, int32_t(v.size()), v.data()); }
  // The colours go in as c[0] = A and c[1] = B and are overwritten by the call. The defaults, full
  // white and black, make the result show the light itself.
  std::pair<uint32_t, uint32_t> Light(const float* p, float nz, uint32_t a = 0xffffff, uint32_t b = 0) {
    const float n[4] = {0, 0, nz, 0};
    uint32_t c[2] = {a, b};
    zglSseLightVertices(r, &surface, n, p, c, 1, nullptr);
    return {c[0], c[1]};
  }
  RenderKernelTable* r = nullptr;
  E3D_SURFACE_ATTRIBUTE surface{};
  const E3D_LIGHT_DESC ambient{E3D_LIGHT_AMBIENT, {10, 20, 30}, 0, 0, {0, 0, 0}, nullptr};
  const E3D_LIGHT_DESC white{E3D_LIGHT_DIRECTIONAL, {255, 255, 255}, 1.0f, 0, {0, 0, 1}, nullptr};
  const float at10[4] = {0, 0, 10, 0};
};

TEST_F(SseLightingTest, SidesAmbientAndOverBrightLight) {
  // The channel sums are 265, 275 and 285, so A stays at 255 and B receives 9, 19 and 29, which is
  // 0x1d1309 with the first channel in the lowest byte.
  Lights({ambient, white});
  // D = ambient + 255; A saturates, the excess over 256 goes to B.
  EXPECT_EQ(Light(at10, -1), std::make_pair(0xffffffu, 0x1d1309u));
  EXPECT_EQ(Light(at10, 1), std::make_pair(0xffffffu, 0x1d1309u));  // two-sided: lit reversed
  surface.flags |= E3D_SURF_ONE_SIDED;
  // The same number turns up in A for another reason: 255 x 10 / 256 is cut to 9, and 20 and 30
  // likewise give 19 and 29. B stays 0 because nothing exceeds 256.
  EXPECT_EQ(Light(at10, 1), std::make_pair(0x1d1309u, 0u));  // ambient only
  // This value has bit 0 clear, unlike the flags from SetUp, and both colours are expected back
  // exactly as given.
  surface.flags = 0x1000;
  EXPECT_EQ(Light(at10, -1, 0x12345678u, 9), std::make_pair(0x12345678u, 9u));
}

TEST_F(SseLightingTest, FogByDepth) {
  Lights({ambient, white, {E3D_LIGHT_FOG, {1, 2, 3}, 64, 100, {0, 0, 0}, nullptr}});
  // The fog starts at depth 100 and is complete 64 further on, at 164, where only the fog colour
  // is left, in B.
  const float start[4] = {0, 0, 100, 0}, full[4] = {0, 0, 164, 0};
  EXPECT_EQ(Light(start, -1), std::make_pair(0xffffffu, 0x1d1309u));
  EXPECT_EQ(Light(full, -1), std::make_pair(0u, 0x030201u));
}

TEST_F(SseLightingTest, ShadowMapHidesDiffuseAndSpecular) {
  std::vector<float> depths(16 * 16, 15.0f);
  ZGL_IMAGE_INFO map{};
  map.size = ZGL_IMAGE_INFO_PLAIN;
  map.pixels = reinterpret_cast<uint8_t*>(depths.data());
  map.width = map.height = 16;
  map.bitsPerPixel = 32;
  map.pitch = 64;
  // The map plane lies at z = 10 with its corner at (-8, -8), seen from the origin. A point at x =
  // 30, z = 20 meets it at x = 15, which is column 15 + 8 = 23 of a map 16 wide; x = 0 meets it at
  // column 8.
  E3D_PROJECTOR projector{{0, 0, 0, 0}, {0, 0, 1, 0}, {-8, -8, 10, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, &map, 0, 0};
  E3D_LIGHT_DESC shadowed = white;
  shadowed.type |= E3D_LIGHT_HAS_PROJECTOR;
  shadowed.projector = &projector;
  surface.specular = 256;
  Lights({shadowed});
  const float hidden[4] = {0, 0, 20, 0};  // map texel (8, 8), depth 20 behind the stored 15
  EXPECT_EQ(Light(hidden, -1), std::make_pair(0u, 0u));
  const float outside[4] = {30, 0, 20, 0};  // texel column 23: outside the map
  auto lit = Light(outside, -1);
  EXPECT_GT(lit.first & 0xff, 200u);  // diffuse at about 34 degrees
  EXPECT_NE(lit.second, 0u);           // specular reaches it too
  // The new depths take effect without another Lights call. Assigning the same number of elements
  // keeps the vector's storage, so map.pixels stays valid.
  depths.assign(depths.size(), 25.0f);  // now in front of the stored depths
  auto inFront = Light(hidden, -1);
  // Head-on white light: D = 255 gives A = 255 * 255 / 256; the specular
  // ramp's estimate-rounded peak gives 254 too.
  EXPECT_EQ(inFront.first, 0xfefefeu);
  EXPECT_EQ(inFront.second, 0xfefefeu);
}

TEST_F(SseLightingTest, EstimatedRootsStayWithinTwoOfExactRoots) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<E3D_LIGHT_DESC> lights = {ambient};
  for (int i = 0; i < 3; ++i)
    lights.push_back({E3D_LIGHT_DIRECTIONAL, {200, 150, 100}, 0.7f, 0, {u(rng), u(rng), u(rng)}, nullptr});
  lights.push_back({E3D_LIGHT_POINT, {90, 180, 250}, 6.0f, 0, {1, 2, 3}, nullptr});
  lights.push_back({E3D_LIGHT_FOG, {40, 50, 60}, 200, 20, {0, 0, 0}, nullptr});
  Lights(lights);
  surface.specular = 200;
  surface.sharpness = 100;
  surface.baseColorA = 0x203040;
  surface.baseColorB = 0x102030;
  const int n = 400;
  std::vector<float> normals(n * 4), positions(n * 4);
  std::vector<uint32_t> a(n * 2), b;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      normals[i * 4 + c] = u(rng);
      positions[i * 4 + c] = c == 2 ? 5 + 40 * (u(rng) + 1) : 10 * u(rng);
    }
    a[i * 2] = rng() & 0xffffff;
    // Colour B starts at 63 or less a channel, which leaves headroom below 255; in a saturated
    // channel a difference between the two results would vanish.
    a[i * 2 + 1] = rng() & 0x3f3f3f;
  }
  // The copy has to come before the first call, since lighting overwrites the colours.
  b = a;
  zglLightPointsCore(r, &surface, normals.data(), positions.data(), a.data(), n, nullptr, false);
  zglLightPointsCore(r, &surface, normals.data(), positions.data(), b.data(), n, nullptr, true);
  int worst = 0;
  for (int i = 0; i < n * 2; ++i)
    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int((a[i] >> (k * 8)) & 0xff) - int((b[i] >> (k * 8)) & 0xff)));
  EXPECT_LE(worst, 2);
}

}  // namespace

namespace zgl_vertex_lighting_sse_test {

TEST_F(SseLightingTest, EnvironmentTexelJoinsColourB) {
  // A sum of exactly 256 leaves A unchanged, whereas 255 would turn 255 into 254. With A fixed,
  // only the environment texel can alter the result.
  Lights({{E3D_LIGHT_AMBIENT_PLUS_ONE, {255, 255, 255}, 0, 0, {0, 0, 0}, nullptr}});  // D = 256
  uint32_t texels[9] = {};
  texels[4] = 0x404040;  // the centre: where a head-on view reflects to
  ZGL_IMAGE_INFO env{};
  env.size = ZGL_IMAGE_INFO_PLAIN;
  env.pixels = reinterpret_cast<uint8_t*>(texels);
  env.width = env.height = 3;
  env.bitsPerPixel = 32;
  env.pitch = 12;
  const E3D_ENVIRONMENT record{&env, {0, 0, 0, 0, 0}};
  zglRenderSetLightMatrix(r, nullptr, &record);
  EXPECT_EQ(Light(at10, -1), std::make_pair(0xffffffu, 0u));  // no environment flag
  surface.flags |= E3D_SURF_ENV_IMAGE;
  EXPECT_EQ(Light(at10, -1), std::make_pair(0xffffffu, 0x404040u));
  // The XOR clears the first flag, which was just set, and sets the second. The image in the
  // record is then passed over, and texture1 is still null, so nothing is added to B.
  surface.flags ^= E3D_SURF_ENV_IMAGE | E3D_SURF_ENV_OWN;  // the surface's own texture: none
  EXPECT_EQ(Light(at10, -1), std::make_pair(0xffffffu, 0u));
  surface.texture1 = &env;
  EXPECT_EQ(Light(at10, -1), std::make_pair(0xffffffu, 0x404040u));
}

}  // namespace

namespace zgl_vertex_lighting_sse_test {

// Four points a step against the same points lit one by one (the per-point
// form), bit for bit: random lights, surfaces, fog and fades, normals and
// positions including zero, huge and behind-the-eye ones, and counts that
// leave one to three points over.
TEST_F(SseLightingTest, FourPointsAStepMatchOneByOne) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int scene = 0; scene < 60; ++scene) {
    std::vector<E3D_LIGHT_DESC> lights = {
        {E3D_LIGHT_AMBIENT, {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}, 0, 0, {0, 0, 0}, nullptr}};
    for (int i = 0, k = int(rng() % 4); i < k; ++i)
      lights.push_back({E3D_LIGHT_DIRECTIONAL,
                        {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())},
                        2 * (u(rng) + 1),
                        0,
                        {u(rng), u(rng), u(rng)},
                        nullptr});
    for (int i = 0, k = int(rng() % 3); i < k; ++i)
      lights.push_back({E3D_LIGHT_POINT,
                        {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())},
                        20 * (u(rng) + 1),
                        0,
                        {5 * u(rng), 5 * u(rng), 30 + 20 * u(rng)},
                        nullptr});
    if (rng() & 1)
      lights.push_back({E3D_LIGHT_FOG,
                        {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())},
                        10 + 100 * (u(rng) + 1),
                        20 * (u(rng) + 1),
                        {0, 0, 0},
                        nullptr});
    Lights(lights);
    surface = E3D_SURFACE_ATTRIBUTE{};
    surface.flags = 1 | (rng() & 1 ? E3D_SURF_ONE_SIDED : 0) | (rng() & 1 ? E3D_SURF_TEXTURED : 0) | (rng() & 6);
    surface.diffuse = int32_t(rng() % 600);
    surface.specular = int32_t(rng() % 3 == 0 ? 0 : rng() % 5000);
    surface.sharpness = int32_t(rng() % 300);
    surface.ambientLevel = int32_t(rng() % 200);
    surface.transparency = int32_t(rng() % 4 == 0 ? rng() % 300 : 0);
    surface.viewAngleFactor = int32_t(rng() % 3 == 0 ? rng() % 400 : 0);
    surface.baseColorA = rng() & 0xffffff;
    surface.baseColorB = rng() & 0xffffff;
    // Counts run from 1 to 23, so both short runs and leftovers occur: 23 points make five steps
    // of four and three single ones.
    const int n = 1 + int(rng() % 23);
    std::vector<float> normals(n * 4), positions(n * 4), face = {u(rng), u(rng), u(rng), 0};
    std::vector<uint32_t> a(n * 2);
    for (int i = 0; i < n; ++i) {
      const uint32_t kind = rng() % 16;
      for (int c = 0; c < 3; ++c) {
        // One kind in sixteen each gives a zero normal, a huge normal, a position at the origin or
        // a depth of -10. The special points are mixed among ordinary ones, so they land in
        // different lanes.
        normals[i * 4 + c] = kind == 0 ? 0.0f : kind == 1 ? 1e30f * u(rng) : u(rng);
        positions[i * 4 + c] = kind == 2 ? 0.0f : c == 2 ? (kind == 3 ? -10.0f : 5 + 200 * (u(rng) + 1)) : 30 * u(rng);
      }
      a[i * 2] = rng();
      a[i * 2 + 1] = rng();
    }
    std::vector<uint32_t> b = a;
    const float* faceArgument = rng() & 1 ? face.data() : nullptr;
    zglSseLightVertices(r, &surface, normals.data(), positions.data(), a.data(), n, faceArgument);
    // The strides match the data layout: four floats a point for normals and positions, two words
    // a point for colours.
    for (int i = 0; i < n; ++i)
      zglSseLightVertices(r, &surface, normals.data() + i * 4, positions.data() + i * 4, b.data() + i * 2, 1,
                          faceArgument);
    for (int i = 0; i < n * 2; ++i)
      ASSERT_EQ(a[i], b[i]) << "scene " << scene << " point " << i / 2 << std::hex << " " << a[i] << " " << b[i];
  }
}

}  // namespace

namespace zgl_vertex_lighting_sse_test {

// Normals and positions that are not numbers, infinite or huge, in any
// lane of a step: no fault, the plain form too, and each point lit four a
// step as it is lit alone (a bad point never changes its neighbours).
TEST_F(SseLightingTest, NonFiniteInputsStayInTheirOwnLane) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float bad[] = {nan, -nan, inf, -inf, 3e38f, -3e38f, 1e-45f, 0.0f};
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(-1, 1);
  Lights({ambient, white,
          {E3D_LIGHT_POINT, {90, 180, 250}, 6.0f, 0, {1, 2, 3}, nullptr},
          {E3D_LIGHT_FOG, {40, 50, 60}, 200, 20, {0, 0, 0}, nullptr}});
  surface.specular = 300;
  surface.sharpness = 50;
  surface.viewAngleFactor = 100;
  surface.transparency = 30;
  for (int round = 0; round < 64; ++round) {
    const int n = 1 + round % 9;
    std::vector<float> normals(size_t(n) * 4), positions(size_t(n) * 4);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) {
        // The fourth component is filled as well, and the bad values below may land there too.
        normals[i * 4 + c] = u(rng);
        positions[i * 4 + c] = c == 2 ? 20 + 10 * u(rng) : 5 * u(rng);
      }
    // One or two bad values anywhere.
    for (int k = 0, m = 1 + round % 2; k < m; ++k) {
      std::vector<float>& v = rng() & 1 ? normals : positions;
      // From C++17 on the right side of an assignment is evaluated first, so the bad value is
      // drawn before its position.
      v[rng() % v.size()] = bad[rng() % std::size(bad)];
    }
    std::vector<uint32_t> a(size_t(n) * 2, 0x00808080u), b = a, plain = a;
    const float face[4] = {0, 0, -1, 0};
    const float* faceArgument = round & 1 ? face : nullptr;
    zglSseLightVertices(r, &surface, normals.data(), positions.data(), a.data(), n, faceArgument);
    for (int i = 0; i < n; ++i)
      zglSseLightVertices(r, &surface, normals.data() + i * 4, positions.data() + i * 4, b.data() + i * 2, 1,
                          faceArgument);
    // This run only has to finish on the same inputs; its colours are not compared with the
    // others.
    zglPlainLightVertices(r, &surface, normals.data(), positions.data(), plain.data(), n, faceArgument);
    // The results are integers, so equality is exact and meaningful even where the inputs were not
    // numbers.
    EXPECT_EQ(a, b) << "round " << round;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "tests/simd/ray_scene_fixture.h"

namespace zgl_light_points_test {

int32_t Byte(uint32_t c, int k) { return int32_t((c >> (k * 8)) & 0xff); }

class LightPointsTest : public RayContextTest {
 protected:
  // Lights one point at P with normal N; returns (A', B').
  std::array<uint32_t, 2> Light(const E3D_SURFACE_ATTRIBUTE& m, Vec3 P, Vec3 N, uint32_t A, uint32_t B,
                                int32_t depth = 2, const void* primitive = nullptr, Vec3 face = {0, 0, -1},
                                const uint32_t* texel = nullptr) {
    alignas(16) float n[4] = {N[0], N[1], N[2], 0}, p[4] = {P[0], P[1], P[2], 0};
    uint32_t pair[2] = {A, B};
    ZGLEyeRecord eye{};
    std::memcpy(eye.face, face.data(), 12);
    eye.primitive = primitive;
    eye.polygon = 0;
    EXPECT_EQ(zglLightPoints(r, &m, n, p, pair, texel, 1, &eye, depth), 0);
    return {pair[0], pair[1]};
  }
  // An occluder quad of side 10 at depth z facing the eye.
  MeshDescription Wall(const E3D_SURFACE_ATTRIBUTE* s, float z, float half = 5) {
    return Quad(s, {-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z});
  }
};

TEST_F(LightPointsTest, AmbientOnlyLeansTowardsTheBaseColours) {
  E3D_LIGHT_DESC ambient{};
  ambient.type = E3D_LIGHT_AMBIENT;
  ambient.color[0] = 100, ambient.color[1] = 180, ambient.color[2] = 256 - 1;
  SetLights({ambient});
  E3D_SURFACE_ATTRIBUTE m = LitSurface();
  m.baseColorA = 0x00204060;
  m.baseColorB = 0x00102030;
  const uint32_t A = 0x00f0a050, B = 0x00406080;
  const auto out = Light(m, {0, 0, 10}, {0, 0, -1}, A, B);
  for (int c = 0; c < 3; ++c) {
    const int32_t amb = r->ambientSums[c];
    const int32_t m0 = Byte(m.baseColorA, c), m1 = Byte(m.baseColorB, c);
    auto lean = [amb](int32_t base, int32_t v) {
      return base + int32_t(std::floor(double(v - base) * amb / 256.0));
    };
    EXPECT_EQ(Byte(out[0], c), lean(m0, Byte(A, c))) << c;
    EXPECT_EQ(Byte(out[1], c), lean(m1, Byte(B, c))) << c;
  }
}

TEST_F(LightPointsTest, SidesSpecularRampAndFog) {
  SetLights({Directional({0, 0, 1})});
  E3D_SURFACE_ATTRIBUTE m = LitSurface();
  m.color = 0;
  // Front face: full light (255 added to D), colour A white.
  auto front = Light(m, {0, 0, 10}, {0, 0, -1}, 0x00ffffff, 0, 2, nullptr, {0, 0, -1});
  EXPECT_EQ(front[0] & 0xffffff, 0xfefefeu);  // (255 x 128 x 2 x 255) >> 16
  // Back face, two-sided: lit as if the normal were reversed.
  auto back = Light(m, {0, 0, 10}, {0, 0, 1}, 0x00ffffff, 0, 2, nullptr, {0, 0, 1});
  EXPECT_EQ(back, front);
  // One-sided: the back face gets the ambient term only (0 here).
  m.flags |= E3D_SURF_ONE_SIDED;
  back = Light(m, {0, 0, 10}, {0, 0, 1}, 0x00ffffff, 0, 2, nullptr, {0, 0, 1});
  EXPECT_EQ(back[0] & 0xffffff, 0u);
  m.flags &= ~E3D_SURF_ONE_SIDED;

  // Sharpness 256: the slope is -65536 and nothing divides by zero.
  m.specular = 256;
  m.sharpness = 256;
  const auto sharp = Light(m, {0, 0, 10}, {0, 0, -1}, 0x00ffffff, 0);
  EXPECT_EQ(sharp[0], front[0]);
  // A softer ramp adds a highlight where the mirror ray meets the eye.
  m.sharpness = 0;
  const auto soft = Light(m, {0, 0, 10}, {0, 0, -1}, 0x00ffffff, 0);
  EXPECT_GT(Byte(soft[1], 0), 200);

  // Fog: 256 or more gives A' = 0 and B' = the fog colour.
  E3D_LIGHT_DESC fog{};
  fog.type = E3D_LIGHT_FOG;
  fog.color[0] = 10, fog.color[1] = 20, fog.color[2] = 30;
  fog.intensity = 50;  // range
  fog.fogStart = 0;
  SetLights({Directional({0, 0, 1}), fog});
  m.specular = 0;
  const auto fogged = Light(m, {0, 0, 100}, {0, 0, -1}, 0x00ffffff, 0x00808080);
  EXPECT_EQ(fogged[0], 0u);
  EXPECT_EQ(fogged[1], 0x001e140au);
  // Half way: B' moves half way to the fog colour, A' halves.
  const auto half = Light(m, {0, 0, 25}, {0, 0, -1}, 0x00ffffff, 0);
  EXPECT_EQ(Byte(half[1], 2), 15);
  EXPECT_EQ(Byte(half[0], 0), 0xfe / 2);
}

TEST_F(LightPointsTest, UnlitMaterialsFoldTheTexelOrKeepThePair) {
  E3D_SURFACE_ATTRIBUTE m{};
  m.flags = E3D_SURF_TEXTURED;
  const uint32_t texel = 0x80402010;
  const auto out = Light(m, {0, 0, 10}, {0, 0, -1}, 0x00ffffff, 0x00000010, 2, nullptr, {}, &texel);
  EXPECT_EQ(out[0], 0x7f7f7f7fu);  // 255 - alpha in every lane
  // ((A + 1) t) / 256 + (B ta) / 256.
  EXPECT_EQ(Byte(out[1], 0), 0x10 + (0x10 * 0x80 >> 8));
  EXPECT_EQ(Byte(out[1], 2), 0x40);
  m.flags = 0;
  EXPECT_EQ(Light(m, {0, 0, 10}, {0, 0, -1}, 1, 2, 2, nullptr, {}, &texel), (std::array<uint32_t, 2>{1, 2}));
}

TEST_F(LightPointsTest, OpaqueShadowsScaleByTheHitDistance) {
  E3D_SURFACE_ATTRIBUTE wallSurface = LitSurface();
  MeshDescription wall = Wall(&wallSurface, 10);
  Options(ZGL_RAY_SHADOWS, 1000);
  ZGLPreparedPrimitive* w = Prepare(wall);
  Build({w}, {}, {});
  SetLights({Directional({0, 0, 1})});
  E3D_SURFACE_ATTRIBUTE m = LitSurface();
  m.color = 0;
  const auto lit = Light(m, {0, 0, 20}, {0, 0, -1}, 0x00ffffff, 0, 0);  // depth 0: no ray
  EXPECT_EQ(lit[0] & 0xff, 0xfeu);
  // Depth 2: the wall 10 away lets through fade x 10 = 1 per cent.
  const auto shadowed = Light(m, {0, 0, 20}, {0, 0, -1}, 0x00ffffff, 0, 2);
  EXPECT_LE(Byte(shadowed[0], 0), 6);
  // Shadow fade 0: nothing.
  r->ray.shadowFade = 0;
  EXPECT_EQ(Light(m, {0, 0, 20}, {0, 0, -1}, 0x00ffffff, 0, 2)[0] & 0xffffff, 0u);
  // A point beside the wall is lit.
  r->ray.shadowFade = 1.0f / 1000;
  EXPECT_EQ(Light(m, {20, 0, 20}, {0, 0, -1}, 0x00ffffff, 0, 2)[0] & 0xff, 0xfeu);
  // The wall's own points never shadow themselves.
  EXPECT_EQ(Light(m, {2, 1, 10}, {0, 0, -1}, 0x00ffffff, 0, 2, w)[0] & 0xff, 0xfeu);
}

TEST_F(LightPointsTest, TranslucentShadowsTransmitByColourAndViewAngle) {
  E3D_SURFACE_ATTRIBUTE glass = LitSurface();
  glass.color = 0x00ffffff;
  glass.transparency = 256;  // view-angle base: T = 256
  MeshDescription wall = Wall(&glass, 10);
  Options(ZGL_RAY_SHADOWS | ZGL_RAY_TRANSLUCENT_SHADOWS, 1000, 1000, 2, 0);
  ZGLPreparedPrimitive* w = Prepare(wall);
  Build({w}, {}, {});
  SetLights({Directional({0, 0, 1})});
  E3D_SURFACE_ATTRIBUTE m = LitSurface();
  m.color = 0;
  const auto open = Light(m, {20, 0, 20}, {0, 0, -1}, 0x00ffffff, 0, 2);
  const auto through = Light(m, {0, 0, 20}, {0, 0, -1}, 0x00ffffff, 0, 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(Byte(through[0], c), Byte(open[0], c), 1);
  // A red-tinted occluder without the view-angle term passes red mostly.
  glass.transparency = 0;
  glass.color = 0x000000ff;  // lane 0 transmits 255, lanes 1 and 2 nothing
  MeshDescription red = Wall(&glass, 10);
  Build({Prepare(red)}, {}, {});
  const auto tinted = Light(m, {0, 0, 20}, {0, 0, -1}, 0x00ffffff, 0, 2);
  EXPECT_GE(Byte(tinted[0], 0), 0xfc);
  EXPECT_LE(Byte(tinted[0], 1), 6);
}

TEST_F(LightPointsTest, RefractionAndReflection) {
  // The scene seen by secondary rays: a quad behind the eye facing it,
  // unlit, colour B = (0x20, 0x40, 0x80).
  E3D_SURFACE_ATTRIBUTE backdrop{};
  backdrop.color = 0;
  backdrop.color2 = 0x00804020;
  MeshDescription behind = Wall(&backdrop, -10, 50);
  MeshDescription ahead = Wall(&backdrop, 30, 50);
  Options(ZGL_RAY_REFLECTION | ZGL_RAY_REFRACTION, 1000, 1000, 2);
  ZGLPreparedPrimitive* b = Prepare(behind);
  ZGLPreparedPrimitive* a = Prepare(ahead);
  Build({}, {b, a}, {});
  SetLights({});

  E3D_SURFACE_ATTRIBUTE mirror = LitSurface(1 | 0x20);
  mirror.parameter = 256;  // kr
  mirror.ambientLevel = 256;
  mirror.color = 0;
  const auto out = Light(mirror, {0, 0, 10}, {0, 0, -1}, 0, 0x00101010, 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(Byte(out[1], c), Byte(backdrop.color2, c), 1) << c;
  // Depth 0: no secondary ray.
  EXPECT_EQ(Light(mirror, {0, 0, 10}, {0, 0, -1}, 0, 0x00101010, 0)[1] & 0xffffff, 0x101010u);

  // Refraction: A' of at least 1 everywhere lets the backdrop ahead through.
  E3D_SURFACE_ATTRIBUTE glass = LitSurface(1 | 0x40);
  glass.ambientLevel = 256;
  glass.floatParameter = 1.0f;
  const auto refracted = Light(glass, {0, 0, 10}, {0, 0, -1}, 0x00ffffff, 0, 2);
  EXPECT_EQ(refracted[0] & 0xffffff, 0u);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(Byte(refracted[1], c), Byte(backdrop.color2, c), 1) << c;
  // A 0 lane in A': no refraction; A' and B' as lit.
  const auto blocked = Light(glass, {0, 0, 10}, {0, 0, -1}, 0x00ffff00, 0, 2);
  EXPECT_EQ(blocked[1] & 0xffffff, 0u);
  EXPECT_EQ(Byte(blocked[0], 1), 0xff);
}

TEST_F(LightPointsTest, RecursionStopsAtDepthZero) {
  // Two mirrors facing each other about the point at z = 20: each hit is a
  // mirror again, so the nesting ends only where the depth runs out.
  E3D_SURFACE_ATTRIBUTE mirror = LitSurface(1 | 0x20);
  mirror.parameter = 256;
  mirror.ambientLevel = 256;
  MeshDescription nearWall = Wall(&mirror, 5, 50);
  MeshDescription farWall = Wall(&mirror, 25, 50);
  Options(ZGL_RAY_REFLECTION, 1000, 1000, 1);
  Build({}, {Prepare(nearWall), Prepare(farWall)}, {});
  SetLights({});
  for (const auto& [depth, calls] : std::vector<std::pair<int32_t, uint64_t>>{
           {0, 1}, {1, 2}, {3, 4}, {10000, 1 + ZGL_RAY_MAX_DEPTH}}) {
    const uint64_t before = zglLightPointsCalls();
    Light(mirror, {0, 0, 20}, {0, 0, -1}, 0, 0, depth);
    EXPECT_EQ(zglLightPointsCalls() - before, calls) << depth;
  }
}

// Without rays (depth 0) four points a step give the bits of the same
// points lit one by one: random lights, surfaces, fades, fog and eyes, with
// zero and huge normals.
TEST_F(LightPointsTest, FourPointsAStepMatchOneByOne) {
  uint32_t seed = 31;
  auto rnd = [&]() { return float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24) * 2 - 1; };
  auto bits = [&]() { return seed = seed * 1664525u + 1013904223u; };
  for (int scene = 0; scene < 40; ++scene) {
    std::vector<E3D_LIGHT_DESC> lights;
    E3D_LIGHT_DESC ambient{};
    ambient.type = E3D_LIGHT_AMBIENT;
    for (int c = 0; c < 3; ++c) ambient.color[c] = uint8_t(bits() >> 24);
    lights.push_back(ambient);
    for (int i = 0, k = int(bits() % 3); i < k; ++i) lights.push_back(Directional({rnd(), rnd(), rnd()}));
    for (int i = 0, k = int(bits() % 3); i < k; ++i) {
      E3D_LIGHT_DESC point{};
      point.type = E3D_LIGHT_POINT;
      for (int c = 0; c < 3; ++c) point.color[c] = uint8_t(bits() >> 24);
      point.intensity = 20 * (rnd() + 1);
      point.vector[0] = 5 * rnd(), point.vector[1] = 5 * rnd(), point.vector[2] = 30 + 20 * rnd();
      lights.push_back(point);
    }
    if (bits() % 4 == 0) {
      E3D_LIGHT_DESC fog{};
      fog.type = E3D_LIGHT_FOG;
      for (int c = 0; c < 3; ++c) fog.color[c] = uint8_t(bits() >> 24);
      fog.intensity = 400 + 200 * rnd();
      fog.fogStart = 100 + 50 * rnd();
      lights.push_back(fog);
    }
    SetLights(lights);
    E3D_SURFACE_ATTRIBUTE m = LitSurface();
    m.flags |= (bits() & 1 ? E3D_SURF_ONE_SIDED : 0);
    m.diffuse = int32_t(bits() % 600);
    m.specular = int32_t(bits() % 3 == 0 ? 0 : bits() % 5000);
    m.sharpness = int32_t(bits() % 300);
    m.transparency = int32_t(bits() % 6 == 0 ? bits() % 300 : 0);
    m.viewAngleFactor = int32_t(bits() % 6 == 0 ? bits() % 400 : 0);
    m.baseColorA = bits() & 0xffffff;
    m.baseColorB = bits() & 0xffffff;
    ZGLEyeRecord eye{};
    for (int c = 0; c < 3; ++c) eye.position[c] = 80 * rnd(), eye.face[c] = rnd();
    const int n = 1 + int(bits() % 19);
    std::vector<float> normals(n * 4), positions(n * 4);
    std::vector<uint32_t> a(n * 2);
    for (int i = 0; i < n; ++i) {
      const uint32_t kind = bits() % 16;
      for (int c = 0; c < 3; ++c) {
        normals[i * 4 + c] = kind == 0 ? 0.0f : kind == 1 ? 1e30f * rnd() : rnd();
        positions[i * 4 + c] = c == 2 ? 5 + 100 * (rnd() + 1) : 20 * rnd();
      }
      a[i * 2] = bits();
      a[i * 2 + 1] = bits();
    }
    std::vector<uint32_t> b = a;
    ASSERT_EQ(zglLightPoints(r, &m, normals.data(), positions.data(), a.data(), nullptr, n, &eye, 0), 0);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(zglLightPoints(r, &m, normals.data() + i * 4, positions.data() + i * 4, b.data() + i * 2, nullptr, 1,
                               &eye, 0),
                0);
    for (int i = 0; i < n * 2; ++i) ASSERT_EQ(a[i], b[i]) << "scene " << scene << " point " << i / 2;
  }
}

}  // namespace

namespace zgl_light_points_test {

// Normals, positions and eyes that are not numbers, infinite or huge: no
// fault, with or without rays, and without rays four points a step give
// the bits of the same points lit one by one.
TEST_F(LightPointsTest, NonFiniteInputsStayInTheirOwnPoint) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float bad[] = {nan, inf, -inf, 3e38f, -3e38f, 1e-42f};
  uint32_t seed = 77;
  auto bits = [&]() { return seed = seed * 1664525u + 1013904223u; };
  auto rnd = [&]() { return float(bits() >> 8) / float(1 << 24) * 2 - 1; };
  E3D_LIGHT_DESC point{};
  point.type = E3D_LIGHT_POINT;
  point.color[0] = point.color[1] = point.color[2] = 200;
  point.intensity = 30;
  point.vector[2] = 40;
  E3D_LIGHT_DESC fog{};
  fog.type = E3D_LIGHT_FOG;
  fog.color[0] = 9;
  fog.intensity = 300;
  fog.fogStart = 100;
  SetLights({Directional({0.3f, -0.2f, 1}), point, fog});
  E3D_SURFACE_ATTRIBUTE m = LitSurface();
  m.specular = 400;
  m.sharpness = 60;
  m.viewAngleFactor = 50;
  m.transparency = 20;
  for (int round = 0; round < 48; ++round) {
    SCOPED_TRACE(round);
    ZGLEyeRecord eye{};
    for (int c = 0; c < 3; ++c) eye.position[c] = 10 * rnd(), eye.face[c] = rnd();
    if (round % 6 == 5) eye.position[round % 3] = bad[bits() % std::size(bad)];
    const int n = 1 + round % 9;
    std::vector<float> normals(size_t(n) * 4), positions(size_t(n) * 4);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        normals[i * 4 + c] = rnd();
        positions[i * 4 + c] = c == 2 ? 30 + 20 * rnd() : 10 * rnd();
      }
    for (int k = 0; k < 1 + round % 2; ++k) {
      std::vector<float>& v = bits() & 1 ? normals : positions;
      v[(bits() % size_t(n)) * 4 + bits() % 3] = bad[bits() % std::size(bad)];
    }
    std::vector<uint32_t> a(size_t(n) * 2, 0x00808080u), b = a, rays = a;
    ASSERT_EQ(zglLightPoints(r, &m, normals.data(), positions.data(), a.data(), nullptr, n, &eye, 0), 0);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(zglLightPoints(r, &m, normals.data() + i * 4, positions.data() + i * 4, b.data() + i * 2, nullptr, 1,
                               &eye, 0),
                0);
    EXPECT_EQ(a, b);
    zglLightPoints(r, &m, normals.data(), positions.data(), rays.data(), nullptr, n, &eye, 2);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "tests/simd/ray_scene_fixture.h"

namespace zgl_ray_scene_test {

using RaySceneTest = RayContextTest;

float Field(const ZGLPreparedPrimitive* m, int packet, int field, int lane) {
  return static_cast<const float*>(m->mesh.packets)[packet * ZGL_PK_FIELDS * 4 + field * 4 + lane];
}

// A strip of n unit triangles in z = 10 along x (triangle i covers x in
// [i, i + 1]); a ray straight down z hits exactly one.
MeshDescription Strip(const E3D_SURFACE_ATTRIBUTE* s, int n) {
  std::vector<Vec3> v;
  std::vector<Tri> t;
  for (int i = 0; i < n; ++i) {
    const uint32_t b = uint32_t(v.size());
    v.push_back({float(i), 0, 10});
    v.push_back({float(i) + 1, 0, 10});
    v.push_back({float(i), 1, 10});
    t.push_back({b, b + 1, b + 2});
  }
  return MeshDescription(s, v, t);
}

TEST_F(RaySceneTest, ClaimsHandOutRowsOnceAndPassOverTakenOnes) {
  const ZGL_RECT rect{10, 20, 30, 29};  // 10 rows
  r->slots.BeginRowClaims(r, &rect);
  ZGL_RECT out{};
  std::vector<std::array<int32_t, 3>> got;
  while (int32_t n = r->slots.ClaimRows(r, &out, 4, 0)) got.push_back({n, out.top, out.bottom});
  EXPECT_EQ(got, (std::vector<std::array<int32_t, 3>>{{4, 20, 23}, {4, 24, 27}, {2, 28, 29}}));
  EXPECT_EQ(out.left, 10);
  EXPECT_EQ(out.right, 30);

  // Another thread holds row 5: a claim of 8 stops before it, the next
  // passes over it.
  r->slots.BeginRowClaims(r, &rect);
  r->rowClaims[5] = 1;
  EXPECT_EQ(r->slots.ClaimRows(r, &out, 8, 0), 5);
  EXPECT_EQ(out.top, 20);
  EXPECT_EQ(out.bottom, 24);
  EXPECT_EQ(r->slots.ClaimRows(r, &out, 8, 0), 4);
  EXPECT_EQ(out.top, 26);

  // Claims of 3 leave no row behind: 3, 3, 3, 1; a reserve stops early.
  r->slots.BeginRowClaims(r, &rect);
  std::vector<int32_t> sizes;
  while (int32_t n = r->slots.ClaimRows(r, &out, 3, 0)) sizes.push_back(n);
  EXPECT_EQ(sizes, (std::vector<int32_t>{3, 3, 3, 1}));
  r->slots.BeginRowClaims(r, &rect);
  EXPECT_EQ(r->slots.ClaimRows(r, &out, 8, 0), 8);
  EXPECT_EQ(r->slots.ClaimRows(r, &out, 8, 2), 0);

  // The claim rectangle is cut to the clip rectangle.
  const ZGL_RECT wide{-5, 90, 200, 300};
  r->slots.BeginRowClaims(r, &wide);
  EXPECT_EQ(r->slots.ClaimRows(r, &out, 100, 0), 10);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.right, 99);
  EXPECT_EQ(out.bottom, 99);
}

TEST_F(RaySceneTest, OptionsKeepBitFourAndTakeExtraHitsOnlyWhenAsked) {
  Options(0x11, 200, 300, 5, 7);
  EXPECT_EQ(r->rayOptions, 0x15u);
  EXPECT_EQ(r->ray.extraHits, 0);
  EXPECT_FLOAT_EQ(r->ray.shadowFade, 1.0f / 200);
  EXPECT_EQ(r->ray.recursionDepth, 5);
  EXPECT_EQ(r->primitiveMask & 0x70u, 0x30u);  // shadows and reflection allowed, refraction not
  Options(0x6, 200, 300, 5, 7);
  EXPECT_EQ(r->ray.extraHits, 7);
}

TEST_F(RaySceneTest, PacketsHoldTheTriangleAndPaddingLanesNeverPass) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  // |V1 - V2| = 1 is the shortest edge: the indices turn to V1, V2, V0.
  MeshDescription d(&s, {{0, 0, 10}, {4, 0, 10}, {4, 1, 10}}, {{0, 1, 2}});
  Options(0x31);
  ZGLPreparedPrimitive* m = Prepare(d);
  ASSERT_NE(m, nullptr);
  Build({m}, {m}, {});
  ASSERT_NE(m->mesh.packets, nullptr);
  EXPECT_EQ(m->mesh.faces[3], 1u);
  EXPECT_EQ(m->mesh.faces[4], 2u);
  EXPECT_EQ(m->mesh.faces[5], 0u);
  // V0 = (4, 0), V1 = (4, 1), V2 = (0, 0).
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_CENTRE, 0), 4);
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_A + 1, 0), 1);
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_B, 0), 0);
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_E1 + 1, 0), -1);  // (V0 - V1) / 1
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_E2, 0), 1);       // (V0 - V2) / 4
  const float l3 = std::sqrt(17.0f);
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_E3, 0), 4 / l3);
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_E3 + 1, 0), 1 / l3);
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_RADIUS2, 0), 1.125f * 16);
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_K1, 0), 1 / l3);   // -(E1 . E3)
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_K2, 0), 4 / l3);   // E2 . E3
  EXPECT_FLOAT_EQ(Field(m, 0, ZGL_PK_NORMAL + 2, 0), 1);  // E1 x E2 = (0,-1,0) x (1,0,0)
  const float c = 4 / l3;
  const float k0 = 0.0002f * std::max(std::sqrt(16.0f + 100.0f), 2 * l3) * std::min(8 * std::sqrt(1 - c * c), 1.0f);
  EXPECT_NEAR(Field(m, 0, ZGL_PK_K0, 0), k0, 1e-6);
  for (int lane = 1; lane < 4; ++lane) {
    uint32_t bits;
    const float k = Field(m, 0, ZGL_PK_K0, lane);
    std::memcpy(&bits, &k, 4);
    EXPECT_EQ(bits, ZGL_RAY_PAD_K0_BITS);
    EXPECT_EQ(Field(m, 0, ZGL_PK_RADIUS2, lane), 0);
  }
  // Block sphere: the box (0..4, 0..1, 10) enlarged by 0.1 per cent.
  const float* sp = static_cast<const float*>(m->mesh.spheres);
  EXPECT_FLOAT_EQ(sp[0], 2);
  EXPECT_FLOAT_EQ(sp[4], 0.5f);
  EXPECT_NEAR(sp[12], std::sqrt(2.002f * 2.002f + 0.5005f * 0.5005f), 1e-5);
  EXPECT_EQ(sp[13], 0);
}

TEST_F(RaySceneTest, ClassificationAndDiscard) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  MeshDescription visible = Quad(&s, {-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, {-1, 1, 10});
  MeshDescription behind = Quad(&s, {-1, -1, -10}, {1, -1, -10}, {1, 1, -10}, {-1, 1, -10});
  uint32_t code = 99;
  // Nothing allowed: in view, out of both scenes.
  EXPECT_NE(Prepare(visible, &code), nullptr);
  EXPECT_EQ(code, 7u);
  // Out of view and in neither scene: discarded with code 0.
  EXPECT_EQ(Prepare(behind, &code), nullptr);
  EXPECT_EQ(code, 0u);
  Options(ZGL_RAY_SHADOWS | ZGL_RAY_REFLECTION);
  EXPECT_NE(Prepare(behind, &code), nullptr);
  EXPECT_EQ(code, 0u);
  s.flags |= 1u << 24;  // casts no shadow
  EXPECT_NE(Prepare(behind, &code), nullptr);
  EXPECT_EQ(code, 2u);
  Options(ZGL_RAY_SHADOWS | ZGL_RAY_REFLECTION | ZGL_RAY_MARKED_ONLY);
  EXPECT_EQ(Prepare(behind, &code), nullptr);  // unmarked: in no scene
  s.flags |= 1u << 27;
  EXPECT_NE(Prepare(visible, &code), nullptr);
  EXPECT_EQ(code, 3u);
  // A polygon becomes a fan of triangles; a plane is prepared as before.
  E3D_FLOAT_VECTOR v[5] = {{0, 0, 10, 0}, {1, 0, 10, 0}, {2, 1, 10, 0}, {1, 2, 10, 0}, {0, 1, 10, 0}};
  std::vector<uint64_t> poly((sizeof(E3D_PRIMITIVE_HEADER) + 5 * sizeof(E3D_POLYGON_VERTEX)) / 8, 0);
  auto* p = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(poly.data());
  p->header = {0, &s, 5, 0};
  for (int i = 0; i < 5; ++i) p->vertices[i].position = &v[i];
  auto* m = static_cast<ZGLPreparedPrimitive*>(r->slots.PreparePrimitiveEx(r, stack, p, &code));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(e3dIsMesh(m->flags));
  ASSERT_EQ(m->mesh.faces[1], 3u);
  EXPECT_EQ(m->mesh.faces[0], 8u + 3 * 16);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(m->mesh.faces[3 + k * 4], 0u);
    EXPECT_EQ(m->mesh.faces[4 + k * 4], k + 1);
    EXPECT_EQ(m->mesh.faces[5 + k * 4], k + 2);
  }
}

TEST_F(RaySceneTest, SceneGroupsAndListsSkipOtherRecords) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  Options(0x31);
  std::vector<MeshDescription> d;
  for (int i = 0; i < 6; ++i) {
    const float x = float(i);
    d.push_back(Quad(&s, {x, 0, 10}, {x + 1, 0, 10}, {x + 1, 1, 10}, {x, 1, 10}));
  }
  std::vector<void*> recs;
  for (auto& x : d) recs.push_back(Prepare(x));
  recs.insert(recs.begin() + 2, nullptr);
  Build(recs, {recs[0]}, {});
  EXPECT_EQ(r->ray.shadow.objectCount, 6);
  EXPECT_EQ(r->ray.shadowList.count, 2);
  EXPECT_EQ(r->ray.shadowList.entries[1], r->ray.shadow.groups + 1);
  const ZGLObjectGroup& g = r->ray.shadow.groups[1];
  EXPECT_EQ(g.objects[1], recs[6]);
  EXPECT_EQ(g.objects[2], nullptr);
  EXPECT_FLOAT_EQ(g.cx[0], 4.5f);
  EXPECT_EQ(g.cx[2], 0);
  EXPECT_EQ(r->ray.secondary.objectCount, 1);
  EXPECT_EQ(r->ray.background.objectCount, 0);
}

TEST_F(RaySceneTest, MeshesWithoutATriangleListAreLeftOut) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  Options(0x31);
  MeshDescription good = Strip(&s, 2);
  MeshDescription badIndex = Strip(&s, 2);
  MeshDescription quadFace = Strip(&s, 2);
  ZGLPreparedPrimitive* g = Prepare(good);
  ZGLPreparedPrimitive* bi = Prepare(badIndex);
  ZGLPreparedPrimitive* qf = Prepare(quadFace);
  ASSERT_TRUE(g && bi && qf);
  bi->mesh.faces[2 + 4 + 3] = 6;  // past the six vertices
  qf->mesh.faces[2] = 4;           // a face of four indices
  EXPECT_FALSE(zglPackRayMesh(stack, bi));
  EXPECT_FALSE(zglPackRayMesh(stack, qf));
  qf->mesh.faces[2] = 3;
  qf->mesh.faces[0] = 20;  // bytes too few for its two triangles
  EXPECT_FALSE(zglPackRayMesh(stack, qf));
  Build({bi, g, qf}, {}, {});
  EXPECT_EQ(r->ray.shadow.objectCount, 1);
  EXPECT_EQ(r->ray.shadow.groups[0].objects[0], g);
}

// 5.126 -------------------------------------------------------------------

struct RayBuffer {
  alignas(16) unsigned char bytes[ZGL_RAY_HEADER_SIZE + 8 * ZGL_RAY_HIT_SIZE];
  ZGLRay* ray = reinterpret_cast<ZGLRay*>(bytes);
  explicit RayBuffer(int32_t maxHits, float max = 1e30f) {
    std::memset(bytes, 0, sizeof bytes);
    ray->maxDistance = max;
    ray->maxHits = maxHits;
    ray->originTriangle = -1;
  }
};

TEST(RayHitListTest, SortedInsertionKeepsTheNearestUpToTheMaximum) {
  RayBuffer b(3);
  const float p[3] = {0, 0, 0};
  for (float t : {4.0f, 1.0f, 3.0f, 2.0f}) zglInsertRayHit(b.ray, p, nullptr, int32_t(t), t);
  ASSERT_EQ(b.ray->hitCount, 3);
  EXPECT_EQ(b.ray->hits[0].t, 1);
  EXPECT_EQ(b.ray->hits[1].t, 2);
  EXPECT_EQ(b.ray->hits[2].t, 3);
  EXPECT_EQ(b.ray->hits[2].triangle, 3);
  zglInsertRayHit(b.ray, p, nullptr, 9, 3.0f);  // not below the last: dropped
  EXPECT_EQ(b.ray->hits[2].triangle, 3);
}

TEST_F(RaySceneTest, MeshTestFindsTrianglesInBlocksAndInTheTail) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  Options(0x31);
  for (int n : {128, 129}) {
    MeshDescription d = Strip(&s, n);
    ZGLPreparedPrimitive* m = Prepare(d);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(zglPackRayMesh(stack, m));
    const float dir[4] = {0, 0, 1, 0};
    for (int i : {0, 77, 127, 128}) {
      if (i >= n) continue;
      RayBuffer b(1);
      const float o[4] = {float(i) + 0.25f, 0.25f, 0, 0};
      zglIntersectRayMesh(m, b.ray, dir, o);
      ASSERT_EQ(b.ray->hitCount, 1) << n << " " << i;
      EXPECT_EQ(b.ray->hits[0].triangle, i);
      EXPECT_FLOAT_EQ(b.ray->hits[0].t, 10);
      EXPECT_FLOAT_EQ(b.ray->hits[0].point[0], float(i) + 0.25f);
    }
    // Past the last triangle: the padding lanes of the tail packet.
    RayBuffer b(1);
    const float o[4] = {float(n) + 0.25f, 0.25f, 0, 0};
    zglIntersectRayMesh(m, b.ray, dir, o);
    EXPECT_EQ(b.ray->hitCount, 0);
  }
}

TEST_F(RaySceneTest, MaximumDistanceOriginTriangleAndSelfDistance) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  Options(0x31);
  MeshDescription d = Strip(&s, 2);
  ZGLPreparedPrimitive* m = Prepare(d);
  ASSERT_TRUE(zglPackRayMesh(stack, m));
  const float dir[4] = {0, 0, 1, 0}, o[4] = {0.25f, 0.25f, 0, 0};
  RayBuffer atMax(1, 10.0f);
  zglIntersectRayMesh(m, atMax.ray, dir, o);
  EXPECT_EQ(atMax.ray->hitCount, 0);  // t = maximum is no hit
  RayBuffer fromIt(1);
  fromIt.ray->originObject = m;
  fromIt.ray->originTriangle = 0;
  zglIntersectRayMesh(m, fromIt.ray, dir, o);
  EXPECT_EQ(fromIt.ray->hitCount, 0);  // the origin triangle is never reported
  RayBuffer self(1);
  self.ray->originObject = m;
  self.ray->selfDistance = 11;
  const float o2[4] = {1.25f, 0.25f, 0, 0};
  zglIntersectRayMesh(m, self.ray, dir, o2);
  EXPECT_EQ(self.ray->hitCount, 0);  // nearer than the self distance on its own mesh
  self.ray->originObject = nullptr;  // another mesh: the self distance does not apply
  zglIntersectRayMesh(m, self.ray, dir, o2);
  EXPECT_EQ(self.ray->hitCount, 1);
  RayBuffer excluded(1);
  excluded.ray->excluded = m;
  zglIntersectRayMesh(m, excluded.ray, dir, o2);
  EXPECT_EQ(excluded.ray->hitCount, 0);
}

TEST_F(RaySceneTest, GroupArraysTestOnlyTheirObjects) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  Options(0x31);
  // Eight quads one behind the other along z; all on the ray.
  std::vector<MeshDescription> d;
  for (int i = 0; i < 8; ++i) {
    const float z = 10.0f + float(i);
    d.push_back(Quad(&s, {-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}));
  }
  std::vector<void*> recs;
  for (auto& x : d) recs.push_back(Prepare(x));
  Build({}, {}, recs);
  const float dir[4] = {0, 0, 1, 0}, o[4] = {0.1f, 0.2f, 0, 0};
  RayBuffer all(8);
  zglIntersectRayGroupArray(r->ray.background.groups, 8, all.ray, dir, o);
  EXPECT_EQ(all.ray->hitCount, 8);
  RayBuffer six(8);
  zglIntersectRayGroupArray(r->ray.background.groups, 6, six.ray, dir, o);
  ASSERT_EQ(six.ray->hitCount, 6);
  EXPECT_NEAR(six.ray->hits[5].t, 15, 15e-3);  // t through the reciprocal estimate
  // A list holding the second group only.
  ZGLObjectGroup* second = r->ray.background.groups + 1;
  RayBuffer list(8);
  zglIntersectRayGroupList(&second, 1, list.ray, dir, o);
  ASSERT_EQ(list.ray->hitCount, 4);
  EXPECT_NEAR(list.ray->hits[0].t, 14, 14e-3);
  // Groups near a sphere: the first group reaches (0, 0, 11), the second
  // (centres at z 14..17) only with a larger radius.
  ZGLObjectGroup* out[2] = {};
  const float centre[4] = {0, 0, 8, 0};
  EXPECT_EQ(zglCollectGroupsNearSphere(out, r->ray.background.groups, 8, centre, 1.0f), 1);
  EXPECT_EQ(out[0], r->ray.background.groups);
  EXPECT_EQ(zglCollectGroupsNearSphere(out, r->ray.background.groups, 8, centre, 5.0f), 2);
  EXPECT_EQ(zglCollectGroupsNearSphere(out, r->ray.background.groups, 5, centre, 5.0f), 2);
}

TEST_F(RaySceneTest, ShadeRayHitInterpolatesWeightsColoursAndTexels) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface(1 | E3D_SURF_TEXTURED);
  std::vector<uint32_t> texels(4 * 4);
  for (uint32_t i = 0; i < 16; ++i) texels[i] = 0x00102030u + i;
  ZGL_IMAGE_INFO tex{};
  tex.size = ZGL_IMAGE_INFO_BUFFER;
  tex.pixels = reinterpret_cast<uint8_t*>(texels.data());
  tex.width = tex.height = 4;
  tex.bitsPerPixel = 32;
  tex.pitch = 16;
  s.texture1 = &tex;
  // V0 = (0, 0), V1 = (4, 0), V2 = (0, 4) at z = 10; uv = xy / 2... the
  // triangle's sides are equal, so no rotation.
  MeshDescription d(&s, {{0, 0, 10}, {4, 0, 10}, {0, 4, 10}}, {{0, 1, 2}}, {}, {},
                    {{{0, 0}}, {{4, 0}}, {{0, 4}}});
  ZGLPreparedPrimitive* m = Prepare(d);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(zglPackRayMesh(stack, m));
  ASSERT_EQ(m->mesh.faces[3], 0u);  // |V1 - V2| is the longest edge: kept
  ZGLRayHit hit{{1, 2, 10}, m, 0, 10};
  ZGLHitSurface out{};
  zglShadeRayHit(r, &out, &hit);
  EXPECT_NEAR(out.w1, 0.25f, 1e-3);
  EXPECT_NEAR(out.w2, 0.5f, 1e-3);
  EXPECT_NEAR(out.u, 1, 1e-2);
  EXPECT_NEAR(out.v, 2, 1e-2);
  EXPECT_EQ(out.texel, 0xff102030u + 9);  // (1, 2), alpha forced
  EXPECT_FLOAT_EQ(std::fabs(out.normal[2]), 1);
  EXPECT_EQ(out.material, &s);
  // Wrapped: (5, 2) reads (1, 2); clamped: (3, 2).
  ZGLRayHit far{{1, 2, 10}, m, 0, 10};
  const_cast<E3D_VERTEX_DATA*>(m->mesh.texcoords)[1].uv.u = 20;  // u = 0.25 x 20 = 5
  s.flags |= 0x100;
  zglShadeRayHit(r, &out, &far);
  EXPECT_NEAR(out.u, 5, 1e-2);
  EXPECT_EQ(out.texel, 0xff102030u + 9);
  s.flags &= ~0x100u;
  zglShadeRayHit(r, &out, &far);
  EXPECT_EQ(out.texel, 0xff102030u + 11);
  // Alpha test: alpha below 128 gives 0, else the texel made opaque.
  tex.formatFlags = ZGL_IMAGE_ALPHA;
  s.flags |= E3D_SURF_ALPHA_TEST;
  zglShadeRayHit(r, &out, &far);
  EXPECT_EQ(out.texel, 0u);
  texels[11] |= 0x80000000u;
  zglShadeRayHit(r, &out, &far);
  EXPECT_EQ(out.texel, 0xff102030u + 11);
  s.flags &= ~E3D_SURF_ALPHA_TEST;
  // Bilinear half way between texels 8 and 9 of row 2 ((U & 255) >> 1 = 64).
  tex.formatFlags = 0;
  const_cast<E3D_VERTEX_DATA*>(m->mesh.texcoords)[1].uv.u = 2;  // u = 0.5
  s.flags |= E3D_SURF_BILINEAR;
  for (uint32_t i = 0; i < 16; ++i) texels[i] = i * 16;
  zglShadeRayHit(r, &out, &far);
  EXPECT_NEAR(out.u, 0.5f, 1e-2);
  EXPECT_EQ(out.texel & 0xff, 128u + ((16 * 64) >> 7));
  s.flags &= ~E3D_SURF_BILINEAR;
  // Colours: round(128 w) weights of the corner differences.
  E3D_SURFACE_ATTRIBUTE plain = LitSurface();
  MeshDescription c(&plain, {{0, 0, 10}, {4, 0, 10}, {0, 4, 10}}, {{0, 1, 2}}, {},
                    {{{0x000000, 0x10}}, {{0x0000ff, 0x10}}, {{0x00ff00, 0x10}}});
  ZGLPreparedPrimitive* mc = Prepare(c);
  ASSERT_TRUE(zglPackRayMesh(stack, mc));
  hit.object = mc;
  zglShadeRayHit(r, &out, &hit);
  EXPECT_EQ(out.colourA, (uint32_t((255 * 64) >> 7) << 8) | uint32_t((255 * 32) >> 7));
  EXPECT_EQ(out.colourB, 0x10u);
  EXPECT_EQ(out.texel, 0u);
}

// Front end ----------------------------------------------------------------

TEST_F(RaySceneTest, TracingNeedsATargetAndWritesMissesAsZero) {
  RenderKernelTable* bare = zglCreateRenderKernel();
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->slots.TraceClaimedRows(bare, nullptr), 1);
  bare->slots.Release(bare);

  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  s.ambientLevel = 256;
  Options(0x31);
  // A quad covering the left half of the view at z = 100.
  MeshDescription d = Quad(&s, {-60, -60, 100}, {0, -60, 100}, {0, 60, 100}, {-60, 60, 100});
  ZGLPreparedPrimitive* m = Prepare(d);
  Build({}, {m}, {});
  SetLights({});
  const uint64_t before = zglLightPointsCalls();
  EXPECT_EQ(TraceAll(), 0);
  // One call per row: every pixel of a row's lit part hits one triangle...
  // two triangles split the quad along a diagonal, so a row has at most
  // two batches.
  const uint64_t calls = zglLightPointsCalls() - before;
  EXPECT_GE(calls, 100u);
  EXPECT_LE(calls, 200u);
  EXPECT_EQ(Px(10, 50) >> 24, 0xffu);
  EXPECT_EQ(Px(90, 50), 0u);
  uint32_t traced = 0;
  r->slots.GetRayStatus(r, &traced);
  EXPECT_EQ(traced, 10000u);
}

TEST_F(RaySceneTest, TracingWritesOnlyInsideItsOwn32BitTarget) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  Options(0x31);
  MeshDescription d(&s, {{-1000, -1000, 100}, {1000, -1000, 100}, {0, 1000, 100}}, {{0, 1, 2}});
  Build({}, {Prepare(d)}, {});
  // A worker with a smaller target sharing this context's claims traces
  // its own rows and columns only and leaves the other rows claimable.
  RenderKernelTable* w = zglCreateRenderKernel();
  ASSERT_NE(w, nullptr);
  std::vector<uint32_t> small(40 * 30, 0x12345678u);
  ZGL_IMAGE_INFO t = target;
  t.pixels = reinterpret_cast<uint8_t*>(small.data());
  t.width = 40;
  t.height = 30;
  t.pitch = 160;
  const float projection[3] = {50, 50, 100};
  w->slots.InheritState(w, r, nullptr);
  w->slots.AttachTarget(w, &t, nullptr, nullptr, projection);  // empties its group lists: all misses
  r->slots.BeginRowClaims(r, nullptr);
  EXPECT_EQ(w->slots.TraceClaimedRows(w, r), 0);
  uint32_t n = 0;
  w->slots.GetRayStatus(w, &n);
  EXPECT_EQ(n, 40u * 30u);
  EXPECT_EQ(small[29 * 40 + 39], 0u);
  EXPECT_EQ(r->slots.TraceClaimedRows(r, nullptr), 0);
  r->slots.GetRayStatus(r, &n);
  EXPECT_EQ(n, 100u * 70u);  // rows 30..99
  // A target of another depth counts as none.
  t.bitsPerPixel = 16;
  w->slots.AttachTarget(w, &t, nullptr, nullptr, projection);
  EXPECT_EQ(w->slots.TraceClaimedRows(w, nullptr), 1);
  w->slots.Release(w);
}

TEST_F(RaySceneTest, ARowOverOneTriangleIsLitByOneCall) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  Options(0x31);
  // One large triangle covering row 50 entirely.
  MeshDescription d(&s, {{-1000, -10, 100}, {1000, -10, 100}, {0, 1000, 100}}, {{0, 1, 2}});
  ZGLPreparedPrimitive* m = Prepare(d);
  Build({}, {m}, {});
  const ZGL_RECT row{0, 50, 99, 50};
  r->slots.BeginRowClaims(r, &row);
  const uint64_t before = zglLightPointsCalls();
  EXPECT_EQ(r->slots.TraceClaimedRows(r, nullptr), 0);
  EXPECT_EQ(zglLightPointsCalls() - before, 1u);
  for (int x = 0; x < 100; ++x) EXPECT_EQ(Px(x, 50) >> 24, 0xffu) << x;
  EXPECT_EQ(Px(0, 49), 0x12345678u);  // outside the claims
}

TEST_F(RaySceneTest, OneSidedSurfacesSeenFromBehindAreTracedThrough) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  s.color = 0;
  s.color2 = 0x00406080;
  s.ambientLevel = 256;
  E3D_SURFACE_ATTRIBUTE oneSided = LitSurface(1 | E3D_SURF_ONE_SIDED);
  oneSided.color2 = 0x00ff0000;
  oneSided.ambientLevel = 256;
  Options(0x31);
  MeshDescription back = Quad(&s, {-200, -200, 100}, {200, -200, 100}, {200, 200, 100}, {-200, 200, 100});
  // Two one-sided layers whose normals point along the rays, on two objects,
  // the first with two overlapping triangles.
  MeshDescription layer = MeshDescription(&oneSided, {{-50, -50, 50}, {50, -50, 50}, {50, 50, 50}, {-50, 50, 50}},
                                          {{0, 1, 2}, {0, 1, 2}, {0, 2, 3}});
  MeshDescription second = Quad(&oneSided, {-50, -50, 70}, {50, -50, 70}, {50, 50, 70}, {-50, 50, 70});
  ZGLPreparedPrimitive* b = Prepare(back);
  Build({}, {b}, {});
  ASSERT_EQ(TraceAll(), 0);
  const std::vector<uint32_t> alone = pixels;
  Build({}, {Prepare(layer), Prepare(second), b}, {});
  ASSERT_EQ(TraceAll(), 0);
  EXPECT_EQ(pixels, alone);
  EXPECT_EQ(Px(50, 50) >> 24, 0xffu);
}

TEST_F(RaySceneTest, ADepthOfTenThousandTracesWithBoundedNesting) {
  // Two mirrors facing each other, the eye between them: every reflected
  // ray meets a mirror again, so only the depth bound ends the nesting.
  E3D_SURFACE_ATTRIBUTE mirror = LitSurface(1 | 0x20);
  mirror.parameter = 256;
  mirror.ambientLevel = 256;
  mirror.color = 0;
  MeshDescription ahead = Quad(&mirror, {-500, -500, 20}, {500, -500, 20}, {500, 500, 20}, {-500, 500, 20});
  MeshDescription behind = Quad(&mirror, {-500, -500, -5}, {500, -500, -5}, {500, 500, -5}, {-500, 500, -5});
  Options(ZGL_RAY_REFLECTION, 1000, 1000, 10000);
  Build({}, {Prepare(ahead), Prepare(behind)}, {});
  const ZGL_RECT few{45, 50, 54, 50};
  r->slots.BeginRowClaims(r, &few);
  const uint64_t before = zglLightPointsCalls();
  EXPECT_EQ(r->slots.TraceClaimedRows(r, nullptr), 0);
  const uint64_t calls = zglLightPointsCalls() - before;
  // A batch call, then per pixel one nested call per level down to 0.
  EXPECT_GE(calls, 1u + 10u * ZGL_RAY_MAX_DEPTH);
  EXPECT_LE(calls, 10u * (1 + ZGL_RAY_MAX_DEPTH));
  EXPECT_EQ(Px(50, 50) >> 24, 0xffu);
}

TEST_F(RaySceneTest, FourThreadsShareOneFrameAndGiveTheOneThreadImage) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  s.ambientLevel = 64;
  Options(0x31);
  MeshDescription a = Quad(&s, {-60, -60, 100}, {10, -60, 130}, {10, 60, 130}, {-60, 60, 100});
  MeshDescription b(&s, {{-20, -40, 80}, {50, 10, 90}, {0, 50, 70}}, {{0, 1, 2}});
  std::vector<void*> recs = {Prepare(a), Prepare(b)};
  Build(recs, recs, {});
  SetLights({Directional({0.3f, 1, 0.5f})});
  EXPECT_EQ(TraceAll(), 0);
  const std::vector<uint32_t> single = pixels;

  std::fill(pixels.begin(), pixels.end(), 0x12345678u);
  std::vector<RenderKernelTable*> workers;
  for (int i = 0; i < 4; ++i) {
    workers.push_back(zglCreateRenderKernel());
    workers.back()->slots.InheritState(workers.back(), r, nullptr);
  }
  r->slots.BeginRowClaims(r, nullptr);
  std::vector<std::thread> threads;
  std::vector<int32_t> results(4, -1);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { results[i] = workers[i]->slots.TraceClaimedRows(workers[i], r); });
  for (auto& t : threads) t.join();
  uint32_t total = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i], 0);
    uint32_t n = 0;
    workers[i]->slots.GetRayStatus(workers[i], &n);
    total += n;
    workers[i]->slots.Release(workers[i]);
  }
  EXPECT_EQ(total, 10000u);  // each pixel traced once
  EXPECT_EQ(pixels, single);
}

TEST_F(RaySceneTest, CancelStopsAfterThePixelAndTheNextCallStartsCleared) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface();
  Options(0x31);
  std::vector<MeshDescription> d;
  for (int i = 0; i < 8; ++i) d.push_back(Strip(&s, 64));
  std::vector<void*> recs;
  for (auto& x : d) recs.push_back(Prepare(x));
  Build({}, recs, {});
  int32_t result = 0;
  for (int attempt = 0; attempt < 20 && result != 2; ++attempt) {
    r->slots.BeginRowClaims(r, nullptr);
    std::atomic<bool> started{false};
    std::thread canceller([&] {
      while (!started.load()) {
      }
      uint32_t n = 0;
      while (n == 0) r->slots.GetRayStatus(r, &n);
      r->slots.CancelRayTracing(r);
    });
    started.store(true);
    result = r->slots.TraceClaimedRows(r, nullptr);
    canceller.join();
  }
  ASSERT_EQ(result, 2);
  uint32_t n = 0;
  r->slots.GetRayStatus(r, &n);
  EXPECT_LT(n, 10000u);
  EXPECT_EQ(TraceAll(), 0);
  r->slots.GetRayStatus(r, &n);
  EXPECT_EQ(n, 10000u);
}

}  // namespace

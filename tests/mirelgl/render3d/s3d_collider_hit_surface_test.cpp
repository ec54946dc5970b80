// Surface attributes at a hit: barycentric weights under every stored
// rotation, interpolated normals, texture coordinates and colours, texture
// samples, and records that name no triangle or a bad one.
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "mirelgl/render3d/material_test_support.h"
#include "support/heap_balance.h"

namespace s3d_collider_hit_surface_test {

using namespace MirelGL;
using Entry = S3DCollision::MeshCollision;
using V = S3DFloatVector;
using material_test::NewImage;

// Checks the surface values a hit record derives for a triangle, using a fresh S3DCollision per
// test. AddTriangles records four triangles as one entry, and a record is then aimed at one of
// them by PointAt or filled by a query. CalcHitBarycentric stores two weights from which the
// normal, texture coordinate and colour calls interpolate, so it has to run before them unless a
// test sets the weights itself. The calls return 0 on success and 1 when the record or the entry
// lacks what they need.
S4DFloatVector P(float x, float y, float z) { return S4DFloatVector{x, y, z, 1.0f}; }

class HitSurfaceTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    set = new S3DCollision;
  }
  void TearDown() override {
    // The set goes before the base TearDown, so its blocks are already returned when the heap
    // balance is checked.
    delete set;
    HeapBalancedTest::TearDown();
  }
  // Three triangles whose longest edges make the stored rotations 0, 1
  // and 2, and a fourth whose last index is turned to one outside the
  // vertices.
  Entry* AddTriangles(S3DMaterial* material, bool attributes) {
    // The longest edge lies opposite corner 0 in the first triangle (corners 1 and 2), opposite
    // corner 1 in the second (0 and 2) and opposite corner 2 in the third (0 and 1).
    static const S4DFloatVector v[] = {P(0, 0, 0), P(1, 0, 0),    P(0, 1, 0),    P(0, 0, 0),   P(0.5f, 0.2f, 0),
                                       P(2, 0, 0), P(0, 0, 0),    P(2, 0, 0),    P(0.5f, 0.3f, 0)};
    static const S4DFloatVector n[] = {P(0, 0, 1), P(1, 0, 1), P(0, 1, 1), P(0, 0, 1), P(0, 0, 1),
                                       P(0, 0, 1), P(0, 0, 1), P(0, 0, 1), P(0, 0, 1)};
    static const S2DFloatVector uv[] = {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}};
    static const S3DColor colour[] = {{0xFFFF0000, 0}, {0xFF00FF00, 0}, {0xFF0000FF, 0},
                                      {0xC8C8C8C8, 0}, {0xC8C8C8C8, 0}, {0xC8C8C8C8, 0},
                                      {0, 0},          {0, 0},          {0, 0}};
    // The fourth triangle repeats corners 0, 1, 2, so every index is valid while the primitive is
    // being recorded.
    uint32_t index[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2};
    EXPECT_EQ(set->AddIndexedPrimitive(material, 0, primitiveTriangle, 12, 9, v, attributes ? n : nullptr,
                                       attributes ? uv : nullptr, attributes ? colour : nullptr, index),
              0);
    // The set may already hold other entries; the new one is the last.
    Entry* e = set->GetColliderEntry(set->GetEntryCount() - 1);
    // The recorded list is read again at every call: one rewritten after
    // recording (as a caller filling a primitive buffer late may) points
    // outside the vertices.
    if (e && e->pTriangleIndex) const_cast<uint32_t*>(e->pTriangleIndex)[11] = 99;
    return e;
  }
  static void PointAt(S3DColliderHitInfo& info, Entry* e, int32_t t, const S4DFloatVector& p) {
    info.pHitEntry = e;
    // GetHitEntry prefers the sub entry, so one left from an earlier hit would hide e.
    info.pHitSubEntry = nullptr;
    info.iPrimitive = t;
    // A block holds four triangles, so triangle t is in block t / 4.
    info.pTriangleBlock = &e->pTriangleBlocks[t / 4];
    info.ptLocalHit = V{p.x, p.y, p.z};
  }
  S3DCollision* set = nullptr;
};

TEST_F(HitSurfaceTest, WeightsAtTheCornersForEveryStoredRotation) {
  Entry* e = AddTriangles(nullptr, true);
  ASSERT_NE(e, nullptr);
  const uint32_t* idx = e->pTriangleIndex;
  const S4DFloatVector* v = e->pPrimitive->pvVertex;
  for (int32_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(e->pTriangleBlocks[0].Rotation(t), t);  // each rotation is covered
    // Weight 1 belongs to the triangle's second corner and weight 2 to its third; the first corner
    // has both at 0. This must hold in index order whatever rotation the block stores.
    const float expected[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
      S3DColliderHitInfo info;
      PointAt(info, e, t, v[idx[3 * t + k]]);
      ASSERT_EQ(info.CalcHitBarycentric(), 0);
      EXPECT_NEAR(info.fpWeight1, expected[k][0], 1e-6);
      EXPECT_NEAR(info.fpWeight2, expected[k][1], 1e-6);
    }
  }
}

TEST_F(HitSurfaceTest, QueryHitInterpolatesEveryAttribute) {
  S3DMaterial material;
  auto green = NewImage(1, 1, {0xFF00FF00}), blue = NewImage(1, 1, {0xFF0000FF});
  material.SetTexture(green.get(), 0, textureMain, 1, 0, nullptr);
  material.SetTexture(blue.get(), 1, textureMain, 1, 0, nullptr);
  AddTriangles(&material, true);
  S3DColliderHitInfo info;
  // At x = 0.25 the second and third triangles reach only y = 0.1 and 0.15, so the segment at y =
  // 0.25 misses both.
  ASSERT_TRUE(set->IsSegmentCrossing(S3DVector{0.25, 0.25, 5}, S3DVector{0.25, 0.25, -5}, 0, info));
  ASSERT_EQ(info.iPrimitive, 0);
  ASSERT_EQ(info.CalcHitBarycentric(), 0);
  EXPECT_NEAR(info.fpWeight1, 0.25f, 1e-6);
  EXPECT_NEAR(info.fpWeight2, 0.25f, 1e-6);
  ASSERT_EQ(info.CalcHitNormal(), 0);
  // The corner normals weighted 0.5, 0.25 and 0.25 add up to (0.25, 0.25, 1), whose squared length
  // is 1.125; the result is normalised.
  const float k = 1.0f / std::sqrt(1.125f);
  EXPECT_NEAR(info.vLocalNormal.x, 0.25f * k, 1e-6);
  EXPECT_NEAR(info.vLocalNormal.z, k, 1e-6);
  ASSERT_EQ(info.CalcHitTexCoord(), 0);
  EXPECT_NEAR(info.fpTexU, 0.25f, 1e-6);
  EXPECT_NEAR(info.fpTexV, 0.25f, 1e-6);
  ASSERT_EQ(info.CalcHitColor(), 0);
  // Each product is cut off before the sum, so an opaque alpha comes out as 127 + 63 + 63 = 253,
  // or 0xFD.
  EXPECT_EQ(info.rgbVertexColor, 0xFD7F3F3Fu);  // fixed point: 255 x 64 >> 7 = 127, x 32 >> 7 = 63
  EXPECT_EQ(info.rgbVertexColor2, 0u);
  uint32_t colour = 0;
  EXPECT_EQ(info.GetHitTextureColor(colour), 0);
  EXPECT_EQ(colour, 0xFF00FF00u);  // the first main slot
  EXPECT_EQ(info.GetHitLuminousColor(colour), 0);
  EXPECT_EQ(colour, 0u);
  // Stale values on purpose: CalcHitSurface must work out the coordinates again rather than use
  // these.
  info.fpTexU = info.fpTexV = 9;
  ASSERT_EQ(info.CalcHitSurface(), 0);
  EXPECT_NEAR(info.fpTexU, 0.25f, 1e-6);
  // 255 x 0.5 = 127.5 gives 0x80 and 255 x 0.25 = 63.75 gives 0x40; alpha stays 255 here.
  EXPECT_EQ(info.rgbVertexColor, 0xFF804040u);  // float path, ties to even
  EXPECT_EQ(info.pMaterial, &material);
  EXPECT_EQ(info.sample.flags, 1u << textureMain);
  EXPECT_EQ(info.sample.rgbMain, 0xFF0000FFu);  // the second main slot
  S3DMaterialSample all;
  material.SampleAllTextures(info.fpTexU, info.fpTexV, all);
  EXPECT_EQ(all.rgbMain, info.sample.rgbMain);
}

TEST_F(HitSurfaceTest, FixedPointColoursSaturate) {
  Entry* e = AddTriangles(nullptr, true);
  S3DColliderHitInfo info;
  PointAt(info, e, 1, P(0, 0, 0));
  // Set by hand to add up to more than 1. The two products make 318, which must stop at 255 and
  // not wrap to 62.
  info.fpWeight1 = info.fpWeight2 = 0.8f;  // 200 x 102 >> 7 = 159, twice
  ASSERT_EQ(info.CalcHitColor(), 0);
  EXPECT_EQ(info.rgbVertexColor, 0xFFFFFFFFu);
}

TEST_F(HitSurfaceTest, MissingDataAndBadRecordsGiveOne) {
  Entry* plain = AddTriangles(nullptr, false);
  S3DColliderHitInfo info;
  PointAt(info, plain, 0, P(0.2f, 0.2f, 0));
  // The weights need positions alone, so they work without normals, coordinates or colours.
  EXPECT_EQ(info.CalcHitBarycentric(), 0);
  EXPECT_EQ(info.CalcHitNormal(), 1);
  EXPECT_EQ(info.CalcHitTexCoord(), 1);
  EXPECT_EQ(info.CalcHitColor(), 1);
  info.rgbVertexColor = 5;
  info.rgbVertexColor2 = 5;
  // Unlike the single calls, this one succeeds without the attributes and overwrites the stale 5s
  // with defaults: white, 0 and coordinate 0.
  ASSERT_EQ(info.CalcHitSurface(), 0);
  EXPECT_EQ(info.rgbVertexColor, 0xFFFFFFFFu);
  EXPECT_EQ(info.rgbVertexColor2, 0u);
  EXPECT_EQ(info.fpTexU, 0.0f);

  // Solids carry no triangles: the weights stay.
  ASSERT_EQ(set->AddSolidSphere(V{10, 0, 0}, 1, 0), 0);
  ASSERT_EQ(set->AddSolidCube(V{20, 0, 0}, V{1, 1, 1}, 0), 0);
  const V tube[] = {V{30, 0, 0}, V{30, 4, 0}};
  ASSERT_EQ(set->AddSolidTubeList(tube, 2, 0.5f), 0);
  for (double x : {10.0, 20.0, 30.0}) {
    SCOPED_TRACE(x);
    S3DColliderHitInfo hit;
    // The solids are 10 apart, so each query meets one. The sphere and the cube end at y = 1,
    // which is 0.2 from the centre and within the radius 0.5; the tube's axis runs through the
    // centre.
    ASSERT_TRUE(set->IsHitAgainstSphere(S3DVector{x, 1.2, 0}, 0.5f, hit));
    // Marker values that show whether the failing call leaves the weights alone.
    hit.fpWeight1 = 0.3f;
    hit.fpWeight2 = 0.4f;
    EXPECT_EQ(hit.CalcHitBarycentric(), 1);
    EXPECT_EQ(hit.fpWeight1, 0.3f);
    EXPECT_EQ(hit.fpWeight2, 0.4f);
    EXPECT_EQ(hit.CalcHitSurface(), 1);
  }

  // This entry has all attributes, so a 1 from the normal, coordinate and colour calls below is
  // not due to missing arrays.
  Entry* e = AddTriangles(nullptr, true);
  struct Case {
    const char* name;
    int32_t triangle;
    bool entry;
  } cases[] = {
      {"index outside the vertices", 3, true},
      {"triangle beyond the count", 4, true},
      {"negative triangle", -1, true},
      {"no hit entry", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DColliderHitInfo bad;
    bad.pHitEntry = c.entry ? e : nullptr;
    bad.iPrimitive = c.triangle;
    // The block pointer is valid in every case, so the refusal has to come from the entry, the
    // triangle number or its indices.
    bad.pTriangleBlock = e->pTriangleBlocks;
    uint32_t colour = 0;
    EXPECT_EQ(bad.CalcHitBarycentric(), 1);
    EXPECT_EQ(bad.CalcHitNormal(), 1);
    EXPECT_EQ(bad.CalcHitTexCoord(), 1);
    EXPECT_EQ(bad.CalcHitColor(), 1);
    EXPECT_EQ(bad.GetHitTextureColor(colour), 1);
    EXPECT_EQ(bad.GetHitLuminousColor(colour), 1);
    EXPECT_EQ(bad.CalcHitSurface(), 1);
  }
}

}  // namespace

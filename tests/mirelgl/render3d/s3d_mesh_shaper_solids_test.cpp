// Discs, cylinders, sphere bands and boxes of the mesh shaper: the lower
// limits of their counts, the counts of what they draw, and where their
// vertices, normals, texture coordinates and colours lie.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "mirelgl/render3d/mesh_shaper_test_support.h"
#include "support/heap_balance.h"

namespace s3d_mesh_shaper_solids_test {

using namespace MirelGL;
using namespace shaper_test;

// Expected angles are computed in double and rounded to float once, at the comparison.
constexpr double kPi = 3.14159265358979323846;

class MeshShaperSolidsTest : public ShaperFixture {};

// The outer radius is inner + span = 3. points includes the seam, where the last point lies on the
// first, so the angle step is a full turn divided by points - 1.
S3DMeshShaper::DiscParameter Disc(uint32_t points, uint32_t rings) {
  S3DMeshShaper::DiscParameter p{};
  p.vAxis = {0, 0, 1};
  p.fpInnerRadius = 1;
  p.fpRadiusSpan = 2;
  p.fpScaleX = p.fpScaleY = 1;
  p.fpUScale = p.fpVScale = 1;
  p.nPoints = points;
  p.nRings = rings;
  return p;
}

// The axis is deliberately not of unit length: the cylinder's length comes from fpLength, so the 5
// must not stretch it. The segments lie between the rings, giving segments + 1 rings.
S3DMeshShaper::CylinderParameter Cylinder(uint32_t points, uint32_t segments) {
  S3DMeshShaper::CylinderParameter p{};
  p.vBase = {1, 2, 3};
  p.vAxis = {0, 0, 5};
  p.fpRadius = 2;
  p.fpLength = 4;
  p.nPoints = points;
  p.nSegments = segments;
  p.fpUScale = p.fpVScale = 1;
  p.color = {0xFF00FF00, 0x20};
  return p;
}

// Latitudes are given in degrees, and -90 to 90 makes a whole sphere. The grid has points + 1
// columns, the last repeating the first, and rows + 1 rows.
S3DMeshShaper::SphereParameter Sphere(uint32_t points, uint32_t rows) {
  S3DMeshShaper::SphereParameter p{};
  p.fpRadius = 2;
  p.fpScaleX = p.fpScaleY = p.fpScaleZ = 1;
  p.fpLatitudeStart = -90;
  p.fpLatitudeEnd = 90;
  p.nPoints = points;
  p.nRows = rows;
  p.fpUScale = p.fpVScale = 1;
  p.color = {0xFFFFFFFF, 0};
  return p;
}

// Below the lower limits nothing is divided, drawn or allocated: 1 from
// both paths.
TEST_F(MeshShaperSolidsTest, CountsBelowTheirLimitsGiveOne) {
  // A disc's v is divided by rings - 1, so one ring would divide by zero. For the last sphere,
  // points + 1 would wrap to 0 in 32 bits and make a huge mesh look empty.
  struct Case {
    const char* name;
    std::function<int32_t(S3DRenderBufferInterface*)> render;
    std::function<int32_t(S3DVertexBufferInterface*)> add;
  } cases[] = {
      {"disc of 2 points", [&](auto* b) { return shaper->RenderDisc(b, nullptr, Disc(2, 2)); },
       [](auto* vb) { return S3DMeshShaper::AddDisc(vb, Disc(2, 2)); }},
      {"disc of 1 ring", [&](auto* b) { return shaper->RenderDisc(b, nullptr, Disc(5, 1)); },
       [](auto* vb) { return S3DMeshShaper::AddDisc(vb, Disc(5, 1)); }},
      {"cylinder of 0 points", [&](auto* b) { return shaper->RenderCylinder(b, nullptr, Cylinder(0, 2), false); },
       [](auto* vb) { return S3DMeshShaper::AddCylinder(vb, Cylinder(0, 2), false); }},
      {"cylinder of 1 segment", [&](auto* b) { return shaper->RenderCylinder(b, nullptr, Cylinder(4, 1), true); },
       [](auto* vb) { return S3DMeshShaper::AddCylinder(vb, Cylinder(4, 1), true); }},
      {"sphere of 0 points", [&](auto* b) { return shaper->RenderSphere(b, nullptr, Sphere(0, 4), false); },
       [](auto* vb) { return S3DMeshShaper::AddSphere(vb, Sphere(0, 4), false); }},
      {"sphere of 1 row", [&](auto* b) { return shaper->RenderSphere(b, nullptr, Sphere(8, 1), false); },
       [](auto* vb) { return S3DMeshShaper::AddSphere(vb, Sphere(8, 1), false); }},
      {"sphere beyond the limit",
       [&](auto* b) { return shaper->RenderSphere(b, nullptr, Sphere(0xFFFFFFFFu, 0xFFFFFFFFu), false); },
       [](auto* vb) { return S3DMeshShaper::AddSphere(vb, Sphere(0xFFFFFFFFu, 0xFFFFFFFFu), false); }},
  };
  // Shared by all the cases, so the mesh count after the loop covers every add.
  S3DVertexBuffer vb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.render(rb), 1);
    EXPECT_EQ(c.add(&vb), 1);
  }
  EXPECT_EQ(rb->calls, 0);
  EXPECT_EQ(vb.GetMeshCount(), 0u);
  EXPECT_EQ(shaper->GetVertices().GetLength(), 0u);
  // The parameters are valid here; the missing render buffer alone gives 1.
  EXPECT_EQ(shaper->RenderDisc(nullptr, nullptr, Disc(5, 2)), 1);
}

// Each quad makes two triangles. A disc counts a quad for the seam as well, so 5 x 2 gives 5 x 1 x
// 2 = 10. A cylinder 4 x 2 has 3 rings of 4 vertices and 2 x 4 x 2 = 16 triangles; a sphere 8 x 4
// has 9 x 5 = 45 vertices and 8 x 4 x 2 = 64.
TEST_F(MeshShaperSolidsTest, ShapesDrawTheirVertexAndTriangleCounts) {
  struct Case {
    const char* name;
    std::function<int32_t()> render;
    uint32_t vertices, triangles;
  } cases[] = {
      {"disc 5 x 2", [&] { return shaper->RenderDisc(rb, nullptr, Disc(5, 2)); }, 10, 10},
      {"disc 3 x 4", [&] { return shaper->RenderDisc(rb, nullptr, Disc(3, 4)); }, 12, 18},
      {"cylinder 4 x 2", [&] { return shaper->RenderCylinder(rb, nullptr, Cylinder(4, 2), false); }, 12, 16},
      {"cylinder 1 x 2", [&] { return shaper->RenderCylinder(rb, nullptr, Cylinder(1, 2), false); }, 3, 4},
      {"sphere 8 x 4", [&] { return shaper->RenderSphere(rb, nullptr, Sphere(8, 4), false); }, 45, 64},
      {"sphere 1 x 2", [&] { return shaper->RenderSphere(rb, nullptr, Sphere(1, 2), false); }, 6, 4},
      {"box", [&] { return shaper->RenderBox(rb, nullptr, {0, 0, 0}, {1, 1, 1}); }, 36, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.render(), 0);
    EXPECT_EQ(rb->last.countVertex, c.vertices);
    EXPECT_EQ(rb->last.countTriangle, c.triangles);
    for (uint32_t index : rb->last.indices) ASSERT_LT(index, c.vertices);
  }
}

TEST_F(MeshShaperSolidsTest, DiscRingsLieAcrossTheAxisFromOuterToInner) {
  // One colour per ring, so the array must have as many entries as the disc has rings.
  S3DColor rings[3] = {{0x11111111, 1}, {0x22222222, 2}, {0x33333333, 3}};
  S3DMeshShaper::DiscParameter p = Disc(5, 3);
  p.vCenter = {1, 2, 3};
  p.vAxis = {0, 0, 2};  // unnormalised: the normals keep it
  // Just x is scaled, which turns the rings into ellipses and would expose swapped axes.
  p.fpScaleX = 2;
  p.fpUScale = 4;
  p.fpVScale = 6;
  p.pRingColors = rings;
  ASSERT_EQ(shaper->RenderDisc(rb, nullptr, p), 0);
  const Mesh& m = rb->last;
  ASSERT_EQ(m.countVertex, 15u);
  // The first ring is the outer one, and the radii step evenly from 3 down to the inner radius 1.
  const float radii[3] = {3, 2, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 5; ++j) {
      SCOPED_TRACE(testing::Message() << "ring " << i << " point " << j);
      const uint32_t k = i * 5 + j;
      // Five points make four steps of a quarter turn.
      const double t = j * 2 * kPi / 4;
      // X' and Y' of +Z are the identity's: x stretched by the scale.
      ExpectNear3(XYZ(m.vertices[k]), {float(1 + 2 * radii[i] * std::cos(t)), float(2 + radii[i] * std::sin(t)), 3});
      EXPECT_EQ(m.vertices[k].w, 0.0f);
      EXPECT_EQ(m.normals[k], (S4DFloatVector{0, 0, 2, 0}));
      EXPECT_FLOAT_EQ(m.uvs[k].x, j * 4.0f / 4);
      EXPECT_FLOAT_EQ(m.uvs[k].y, i * 6.0f / 2);
      EXPECT_EQ(m.colors[k], rings[i]);
    }
    // The seam: the last point lies on the first.
    ExpectNear3(XYZ(m.vertices[i * 5 + 4]), XYZ(m.vertices[i * 5]));
  }
  // Without ring colours the vertices become opaque white with nothing added.
  ASSERT_EQ(shaper->RenderDisc(rb, nullptr, Disc(4, 2)), 0);
  for (const S3DColor& c : rb->last.colors) EXPECT_EQ(c, (S3DColor{0xFFFFFFFF, 0}));
}

// Unit normals across the axis, every vertex a radius from it; inside out
// the normals point at the axis and every triangle turns the other way.
TEST_F(MeshShaperSolidsTest, CylinderNormalsLeaveTheAxisOrFaceItInsideOut) {
  S3DMeshShaper::CylinderParameter p = Cylinder(4, 2);
  p.vAxis = {1, 2, -2};  // length 3
  p.fpUOffset = 0.5f;
  p.fpVOffset = 0.25f;
  p.fpUScale = 2;
  p.fpVScale = 3;
  // The cylinder has to divide the axis by its length 3 before use; the distances below are
  // measured along this unit vector.
  const S3DFloatVector axis{1.0f / 3, 2.0f / 3, -2.0f / 3};
  for (bool insideOut : {false, true}) {
    SCOPED_TRACE(insideOut ? "inside out" : "outside");
    ASSERT_EQ(shaper->RenderCylinder(rb, nullptr, p, insideOut), 0);
    // A copy, because the opposite orientation is drawn further down and replaces rb->last.
    const Mesh m = rb->last;
    ASSERT_EQ(m.countVertex, 12u);
    for (uint32_t k = 0; k < 12; ++k) {
      const uint32_t ring = k / 4, j = k % 4;
      // Length 4 in 2 segments puts the rings 2 apart along the axis.
      const S3DFloatVector centre{p.vBase.x + axis.x * 2 * ring, p.vBase.y + axis.y * 2 * ring,
                                  p.vBase.z + axis.z * 2 * ring};
      const S3DFloatVector out = Minus(XYZ(m.vertices[k]), centre);
      const S3DFloatVector normal = XYZ(m.normals[k]);
      EXPECT_NEAR(out.Length(), 2.0, 1e-5);
      EXPECT_NEAR(out.InnerProduct(axis), 0.0, 1e-5);
      EXPECT_NEAR(normal.Length(), 1.0, 1e-6);
      EXPECT_NEAR(normal.InnerProduct(axis), 0.0, 1e-6);
      // A unit normal parallel to the offset gives the radius as the product, 2 outward and -2
      // inward, so the sign tells the orientation.
      EXPECT_NEAR(normal.InnerProduct(out), insideOut ? -2.0 : 2.0, 1e-5);
      EXPECT_FLOAT_EQ(m.uvs[k].x, 0.5f + j * 2.0f / 4);
      EXPECT_FLOAT_EQ(m.uvs[k].y, 0.25f + ring * 3.0f / 2);
      EXPECT_EQ(m.colors[k], p.color);
    }
    ASSERT_EQ(shaper->RenderCylinder(rb, nullptr, p, !insideOut), 0);
    const std::vector<uint32_t>& other = rb->last.indices;
    ASSERT_EQ(other.size(), m.indices.size());
    // Reversing a triangle keeps its first corner and swaps the other two, so both orientations
    // share the same vertices.
    for (size_t t = 0; t < m.indices.size(); t += 3) {
      EXPECT_EQ(m.indices[t], other[t]);
      EXPECT_EQ(m.indices[t + 1], other[t + 2]);
      EXPECT_EQ(m.indices[t + 2], other[t + 1]);
    }
  }
}

TEST_F(MeshShaperSolidsTest, SphereBandRowsRunFromPoleToPole) {
  struct Call {
    S3DColor color;
    int32_t user;
    const S3DMeshShaper::SphereParameter* param;
    double longitude, latitude;
  };
  // The callback is passed as a plain function pointer, so its lambda cannot capture anything and
  // has to record into a static. The static outlives the test, hence the clear before use.
  static std::vector<Call> calls;
  calls.clear();
  S3DMeshShaper::SphereParameter p = Sphere(8, 4);
  // The scale applies after the radius: the poles lie at 2 x 1.5 = 3, while the equator keeps
  // radius 2.
  p.fpScaleY = 1.5f;
  p.nUserValue = 42;
  p.color = {0xFF123456, 7};
  p.pfnColor = [](S3DColor& color, int32_t user, const S3DMeshShaper::SphereParameter* param, double longitude,
                  double latitude) {
    // The colour is stored before it is changed, so the record shows what the callback received.
    // The add value then becomes the call's number and ends up in the mesh.
    calls.push_back({color, user, param, longitude, latitude});
    color.rgbAdd = static_cast<uint32_t>(calls.size());
  };
  ASSERT_EQ(shaper->RenderSphere(rb, nullptr, p, false), 0);
  const Mesh& m = rb->last;
  ASSERT_EQ(m.countVertex, 45u);
  for (uint32_t j = 0; j <= 8; ++j) {
    // Row 0 belongs to latitude -90 degrees and lies at +Y, so y falls as the latitude rises.
    ExpectNear3(XYZ(m.vertices[j]), {0, 3, 0});         // +Y pole, radius x scale y
    ExpectNear3(XYZ(m.vertices[36 + j]), {0, -3, 0});  // -Y pole
  }
  // The equator row: radius 2 around, its normals outward.
  for (uint32_t j = 0; j <= 8; ++j) {
    // Rows have 9 vertices, so the equator, row 2, starts at 18. Longitude 0 lies on -x, hence the
    // negated cosine and sine.
    const double b = j * 2 * kPi / 8;
    ExpectNear3(XYZ(m.vertices[18 + j]), {float(2 * -std::cos(b)), 0, float(2 * -std::sin(b))});
    ExpectNear3(XYZ(m.normals[18 + j]), {float(-std::cos(b)), 0, float(-std::sin(b))}, 1e-6);
    EXPECT_FLOAT_EQ(m.uvs[18 + j].x, j / 8.0f);
    EXPECT_FLOAT_EQ(m.uvs[18 + j].y, 0.5f);
  }
  ExpectNear3(XYZ(m.vertices[18 + 8]), XYZ(m.vertices[18]));  // point n repeats point 0
  // The callback runs once for each vertex, seam and poles included: 9 x 5 = 45.
  ASSERT_EQ(calls.size(), 45u);
  EXPECT_EQ(calls[0].color, p.color);
  EXPECT_EQ(calls[0].user, 42);
  // The callback is given the caller's own parameter struct, not a copy.
  EXPECT_EQ(calls[0].param, &p);
  EXPECT_DOUBLE_EQ(calls[0].longitude, 0.0);
  EXPECT_NEAR(calls[0].latitude, -kPi / 2, 1e-12);
  // The callback's angles are in radians although the parameter's latitudes are in degrees.
  EXPECT_NEAR(calls[44].longitude, 2 * kPi, 1e-12);
  EXPECT_NEAR(calls[44].latitude, kPi / 2, 1e-6);
  // Call 45 coloured vertex 44, so at the last vertex the calls are in step with the vertex order.
  EXPECT_EQ(m.colors[44], (S3DColor{0xFF123456, 45}));

  // Inside out: normals toward the centre.
  ASSERT_EQ(shaper->RenderSphere(rb, nullptr, Sphere(8, 4), true), 0);
  // Vertex 18 lies at -x, so its inward normal is +x.
  ExpectNear3(XYZ(rb->last.normals[18]), {1, 0, 0}, 1e-6);
}

TEST_F(MeshShaperSolidsTest, BoxCornersAndFacesComeInTheirFixedOrder) {
  // The first vector is the centre and the second the half extents, so the box reaches from (0, 1,
  // 2) to (2, 3, 4).
  ASSERT_EQ(shaper->RenderBox(rb, nullptr, {1, 2, 3}, {1, 1, 1}), 0);
  const Mesh& m = rb->last;
  EXPECT_EQ(m.countTriangle, 12u);
  EXPECT_EQ(m.countVertex, 36u);
  EXPECT_FALSE(m.hasUV);
  EXPECT_FALSE(m.hasColor);
  // Faces share no vertices, as a corner needs a different normal on each of its three faces. The
  // indices therefore just count from 0 to 35.
  for (uint32_t k = 0; k < 36; ++k) EXPECT_EQ(m.indices[k], k);
  EXPECT_EQ(m.vertices[0], (S4DFloatVector{2, 1, 4, 0}));   // corner 0
  EXPECT_EQ(m.vertices[19], (S4DFloatVector{0, 3, 2, 0}));  // corner 6, second of the -z face
  EXPECT_EQ(m.vertices[25], (S4DFloatVector{0, 3, 4, 0}));  // corner 7, second of the -x face
  // Six vertices per face, in the order -y, +z, +x, -z, -x, +y; k / 6 gives the face.
  const S4DFloatVector normals[6] = {{0, -1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0},
                                     {0, 0, -1, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}};
  for (uint32_t k = 0; k < 36; ++k) {
    EXPECT_EQ(m.normals[k], normals[k / 6]) << "vertex " << k;
    // Each vertex lies on its face's plane.
    const S3DFloatVector n = XYZ(m.normals[k]);
    // The offset from the centre along the face normal is the half extent 1.
    EXPECT_FLOAT_EQ(Minus(XYZ(m.vertices[k]), {1, 2, 3}).InnerProduct(n), 1.0f);
  }
}

}  // namespace

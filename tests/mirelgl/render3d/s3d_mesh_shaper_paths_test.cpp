// Ribbons and tubes of the mesh shaper: their limits and counts, where the
// sections and rings lie along straight and bent paths, texture
// coordinates by path length, opacities, caps and the side vector.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "mirelgl/render3d/mesh_shaper_test_support.h"
#include "support/heap_balance.h"

namespace s3d_mesh_shaper_paths_test {

using namespace MirelGL;
using namespace shaper_test;

// The tests draw into rb and read the captured mesh from rb->last, which the next draw overwrites.
// Where two draws are compared, the first is therefore copied, and just the latest may be held by
// reference.
class MeshShaperPathsTest : public ShaperFixture {};

// Entry 0 colours the centre of a section, and entry i the i-th vertex to either side. The add
// values 1, 2 and 3 identify the entry, and the differing alphas (0xFF, 0x80, 0x12) show whether
// an alpha was kept or replaced.
const S3DColor kCross[3] = {{0xFF345678, 1}, {0x80ABCDEF, 2}, {0x12000000, 3}};

// n counts the points from the centre to one edge, the centre included, so a section has 2n - 1
// vertices: 3 for n 2, 5 for n 3. A ribbon that is really drawn needs n of at most 3, the length
// of kCross. The parameter keeps the profile pointer, so the array must outlive the call.
S3DMeshShaper::RibbonParameter Ribbon(uint32_t n, const float* profile = nullptr) {
  S3DMeshShaper::RibbonParameter p{};
  p.fpUScale = 1;
  p.fpVScale = 1;
  p.pCrossColors = kCross;
  p.nCrossPoints = n;
  p.pWidthProfile = profile;
  return p;
}

// around is the number of vertices in a ring, with no repeated seam vertex. Fields not set here
// stay zero, so v starts at 0 and caps span no v unless a test sets them.
S3DMeshShaper::TubeParameter Tube(uint32_t around, uint32_t flags = 0, uint32_t capRows = 0) {
  S3DMeshShaper::TubeParameter p{};
  p.nFlags = flags;
  p.fpRadius = 0.5f;
  p.nPoints = around;
  p.nCapRows = capRows;
  p.fpUScale = 1;
  p.fpVScale = 1;
  p.rgbColor = 0xFF112233;
  p.rgbAddColor = 0x00010203;
  return p;
}

// With the path along +x the side is facing x direction = z x x = +y, so expected section offsets
// can be read directly as y values.
const S3DFloatVector kFacingZ{0, 0, 1};
// The segments are 1 and 2 long, so v by path length (0, 1, 3) cannot be mistaken for v by point
// index (0, 1, 2). The w values differ so that each can be traced to its point.
const S4DFloatVector kAlongX[3] = {{0, 0, 0, 1}, {1, 0, 0, 2}, {3, 0, 0, 3}};
// These are full widths: without a profile the edges lie 1, 2 and 3 from the centre.
const float kWidths[3] = {2, 4, 6};

// Both output paths must refuse before touching anything. The checks after the loop therefore
// expect no draw call, no mesh and work arrays that are still empty.
TEST_F(MeshShaperPathsTest, RibbonAndTubeLimitsGiveOne) {
  const float widths[3] = {1, 1, 1};
  // One buffer serves all the cases, so a single mesh count at the end covers every refused add.
  S3DVertexBuffer vb;
  // The closures run in the loop, not here, so a failure is reported under its case's name. The
  // count of 0x80000001 cross points is chosen for 32-bit wrap: 2 x 0x80000001 - 1 = 2^32 + 1
  // would become 1 vertex per section, a size that looks harmless.
  struct Case {
    const char* name;
    std::function<int32_t()> render, add;
  } cases[] = {
      {"ribbon of one point", [&] { return shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(2), 1, kAlongX, widths, nullptr); },
       [&] { return S3DMeshShaper::AddRibbon(&vb, kFacingZ, Ribbon(2), 1, kAlongX, widths, nullptr); }},
      {"ribbon of n 1", [&] { return shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(1), 3, kAlongX, widths, nullptr); },
       [&] { return S3DMeshShaper::AddRibbon(&vb, kFacingZ, Ribbon(1), 3, kAlongX, widths, nullptr); }},
      {"ribbon without widths",
       [&] { return shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(2), 3, kAlongX, nullptr, nullptr); },
       [&] { return S3DMeshShaper::AddRibbon(&vb, kFacingZ, Ribbon(2), 3, kAlongX, nullptr, nullptr); }},
      {"ribbon without points",
       [&] { return shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(2), 3, nullptr, widths, nullptr); },
       [&] { return S3DMeshShaper::AddRibbon(&vb, kFacingZ, Ribbon(2), 3, nullptr, widths, nullptr); }},
      {"ribbon of 2^31 cross points",
       [&] { return shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(0x80000001u), 3, kAlongX, widths, nullptr); },
       [&] { return S3DMeshShaper::AddRibbon(&vb, kFacingZ, Ribbon(0x80000001u), 3, kAlongX, widths, nullptr); }},
      {"ribbon by depth of one point",
       [&] {
         // The widths by depth are worked out on the render path, so this case's add is a constant
         // 1 that keeps the loop uniform.
         return shaper->RenderRibbonByDepth(rb, kFacingZ, {0, 0, 0}, nullptr, Ribbon(2), 1, 1, kAlongX, nullptr);
       },
       [] { return 1; }},
      {"tube of one point", [&] { return shaper->RenderTube(rb, nullptr, Tube(4), {1, 0, 0}, 1, kAlongX, nullptr, nullptr, false); },
       [&] { return S3DMeshShaper::AddTube(&vb, Tube(4), {1, 0, 0}, 1, kAlongX, nullptr, nullptr); }},
      {"tube of 1 around", [&] { return shaper->RenderTube(rb, nullptr, Tube(1), {1, 0, 0}, 3, kAlongX, nullptr, nullptr, true); },
       [&] { return S3DMeshShaper::AddTube(&vb, Tube(1), {1, 0, 0}, 3, kAlongX, nullptr, nullptr); }},
      {"tube of 2^32 - 1 cap rows",
       [&] {
         // Three body rings and two caps of 2^32 - 1 rows make 2^33 + 1 rings, which in 32 bits
         // would be 1. The sum has to be refused, not wrapped.
         return shaper->RenderTube(rb, nullptr, Tube(4, 3, 0xFFFFFFFFu), {1, 0, 0}, 3, kAlongX, nullptr, nullptr, false);
       },
       [&] { return S3DMeshShaper::AddTube(&vb, Tube(4, 3, 0xFFFFFFFFu), {1, 0, 0}, 3, kAlongX, nullptr, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.render(), 1);
    EXPECT_EQ(c.add(), 1);
  }
  // The counter spans the whole loop, so zero here means that no refused shape reached the render
  // buffer.
  EXPECT_EQ(rb->calls, 0);
  EXPECT_EQ(vb.GetMeshCount(), 0u);
  EXPECT_EQ(shaper->GetVertices().GetLength(), 0u);
  // The by-depth ribbon stores its widths in this array, so an empty array shows that it was
  // refused before any width was computed.
  EXPECT_EQ(shaper->GetPointValues().GetLength(), 0u);
}

// Vertices are sections x (2n - 1) for ribbons and rings x points around for tubes; triangles are
// two per quad. The open ribbon has 3 x 3 = 9 vertices and 2 strips x 2 quads x 2 = 8 triangles.
// Closing it adds a strip but no vertices, giving 12. The capped tube has 3 + 3 + 3 = 9 rings, so
// 36 vertices and 8 x 4 x 2 = 64 triangles.
TEST_F(MeshShaperPathsTest, RibbonAndTubeCounts) {
  S3DMeshShaper::RibbonParameter closed = Ribbon(2);
  closed.nFlags = S3DMeshShaper::ribbonClosed;
  struct Case {
    const char* name;
    std::function<int32_t()> render;
    uint32_t vertices, triangles;
  } cases[] = {
      {"open ribbon", [&] { return shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(2), 3, kAlongX, kWidths, nullptr); }, 9, 8},
      {"closed ribbon", [&] { return shaper->RenderRibbon(rb, kFacingZ, nullptr, closed, 3, kAlongX, kWidths, nullptr); }, 9, 12},
      {"ribbon of n 3", [&] { return shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(3), 3, kAlongX, kWidths, nullptr); }, 15, 16},
      {"tube", [&] { return shaper->RenderTube(rb, nullptr, Tube(4), {0, 1, 0}, 3, kAlongX, nullptr, nullptr, false); }, 12, 16},
      {"capped tube", [&] { return shaper->RenderTube(rb, nullptr, Tube(4, 3, 3), {0, 1, 0}, 3, kAlongX, nullptr, nullptr, false); }, 36, 64},
      {"tube of 2 around", [&] { return shaper->RenderTube(rb, nullptr, Tube(2), {0, 1, 0}, 2, kAlongX, nullptr, nullptr, false); }, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed draw must stop the test, since rb->last would still hold the mesh of the case
    // before.
    ASSERT_EQ(c.render(), 0);
    EXPECT_EQ(rb->last.countVertex, c.vertices);
    EXPECT_EQ(rb->last.countTriangle, c.triangles);
  }
}

// Along +x facing +z the sides run along y: without a profile the edges lie
// width / 2 from the centre, with one at profile x width; u runs across,
// v with the path length; the centre keeps the point's w.
TEST_F(MeshShaperPathsTest, RibbonSectionsSpanTheirWidthAcrossThePath) {
  // Neither scale is 1 and the v offset is not 0, so a factor that is left out or applied to the
  // wrong coordinate shows up.
  S3DMeshShaper::RibbonParameter p = Ribbon(2);
  p.fpUScale = 3;
  p.fpVScale = 0.5f;
  p.fpVOffset = 0.25f;
  ASSERT_EQ(shaper->RenderRibbon(rb, kFacingZ, nullptr, p, 3, kAlongX, kWidths, nullptr), 0);
  const Mesh& m = rb->last;
  // v is offset + scale x path length: 0.25 + 0.5 x (0, 1, 3).
  const float vs[3] = {0.25f, 0.75f, 1.75f};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "section " << i);
    const S3DFloatVector centre = XYZ(kAlongX[i]);
    // A section is stored from the negative side to the positive one, so with 3 vertices the
    // centre is number 1.
    ExpectNear3(XYZ(m.vertices[3 * i + 1]), centre);
    EXPECT_EQ(m.vertices[3 * i + 1].w, kAlongX[i].w);
    ExpectNear3(XYZ(m.vertices[3 * i]), {centre.x, -kWidths[i] / 2, 0});
    ExpectNear3(XYZ(m.vertices[3 * i + 2]), {centre.x, kWidths[i] / 2, 0});
    // The point's w goes to the centre vertex; the edges get 0.
    EXPECT_EQ(m.vertices[3 * i].w, 0.0f);
    for (uint32_t k = 0; k < 3; ++k) {
      // The normal is the facing direction negated, (0, 0, 1) becoming (-0, -0, -1), and is the
      // same across the whole section.
      EXPECT_EQ(m.normals[3 * i + k], (S4DFloatVector{-0.0f, -0.0f, -1, 0}));
      EXPECT_FLOAT_EQ(m.uvs[3 * i + k].x, k * 3.0f / 2);
      EXPECT_FLOAT_EQ(m.uvs[3 * i + k].y, vs[i]);
    }
    // Colours mirror about the centre: entry 0 in the middle and entry 1 on both edges.
    EXPECT_EQ(m.colors[3 * i + 1], kCross[0]);
    EXPECT_EQ(m.colors[3 * i], kCross[1]);
    EXPECT_EQ(m.colors[3 * i + 2], kCross[1]);
  }

  // The first value is deliberately absurd. The centre vertex stays on the path whatever
  // profile[0] holds, so 99 must leave no trace in the positions.
  const float profile[3] = {99, 0.25f, 1};
  p = Ribbon(3, profile);
  p.fpDepthBias = 2;
  ASSERT_EQ(shaper->RenderRibbon(rb, kFacingZ, nullptr, p, 3, kAlongX, kWidths, nullptr), 0);
  // Section 1, width 4: offsets 1 and 4, moved 2 along the facing direction.
  const float ys[5] = {-4, -1, 0, 1, 4};
  // Sections now have 5 vertices, so section 1 starts at index 5. A profile value multiplies the
  // full width, not half of it: 0.25 x 4 = 1 and 1 x 4 = 4.
  for (uint32_t k = 0; k < 5; ++k) ExpectNear3(XYZ(rb->last.vertices[5 + k]), {1, ys[k], 2});
  // Vertices 5 and 9 are the two outer edges of section 1, two steps from the centre, so both take
  // the last cross colour.
  EXPECT_EQ(rb->last.colors[5], kCross[2]);
  EXPECT_EQ(rb->last.colors[9], kCross[2]);
}

// A closed path starts with the average of its closing and first segment
// directions, taken with the first segment once more.
TEST_F(MeshShaperPathsTest, ClosedRibbonStartsBetweenClosingAndFirstSegment) {
  // The closing segment runs from (0, 1) back to (0, 0), direction (0, -1), and the first one is
  // (1, 0). Their average is (0.5, -0.5), the first term of the expected tangent.
  const S4DFloatVector square[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
  const float widths[4] = {2, 2, 2, 2};
  S3DMeshShaper::RibbonParameter p = Ribbon(2);
  p.nFlags = S3DMeshShaper::ribbonClosed;
  ASSERT_EQ(shaper->RenderRibbon(rb, kFacingZ, nullptr, p, 4, square, widths, nullptr), 0);
  // t = normalised((0.5, -0.5) + (1, 0)); side = z x t.
  const double l = std::sqrt(1.5 * 1.5 + 0.25);
  // Vertex 2 is the positive edge of section 0. Its centre is the origin and half its width is 1,
  // so the position equals the unit side vector, about (0.316, 0.949, 0).
  ExpectNear3(XYZ(rb->last.vertices[2]), {float(0.5 / l), float(1.5 / l), 0});
  // The same points without the closed flag ignore the closing segment: the first tangent is (1,
  // 0, 0) and the side plain +y.
  ASSERT_EQ(shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(2), 4, square, widths, nullptr), 0);
  ExpectNear3(XYZ(rb->last.vertices[2]), {0, 1, 0});
}

// A repeated point turns nothing and adds no v: the sections on both
// copies are those of the path without it, the bend's bisector after it.
TEST_F(MeshShaperPathsTest, ZeroLengthSegmentChangesNeitherTangentNorV) {
  // Points 1 and 2 coincide, so the segment between them has no direction to normalise.
  const S4DFloatVector repeated[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}};
  const S4DFloatVector plain[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}};
  const float widths[4] = {2, 2, 2, 2};
  ASSERT_EQ(shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(2), 4, repeated, widths, nullptr), 0);
  // This has to be a copy, because the next draw replaces rb->last.
  const Mesh withRepeat = rb->last;
  ASSERT_EQ(shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(2), 3, plain, widths, nullptr), 0);
  const Mesh& without = rb->last;
  for (uint32_t k = 0; k < 3; ++k) {
    // Section 1 of the repeat keeps the incoming direction.
    ExpectNear3(XYZ(withRepeat.vertices[3 + k]), {1, float(k) - 1, 0});
    // The second copy of the point is where the path turns, so section 2 here must match section 1
    // of the plain path.
    ExpectNear3(XYZ(withRepeat.vertices[6 + k]), XYZ(without.vertices[3 + k]));
    ExpectNear3(XYZ(withRepeat.vertices[9 + k]), XYZ(without.vertices[6 + k]));
    // Both copies have v 1, and the last point has 2: the empty segment adds nothing to the path
    // length.
    EXPECT_FLOAT_EQ(withRepeat.uvs[3 + k].y, 1.0f);
    EXPECT_FLOAT_EQ(withRepeat.uvs[6 + k].y, 1.0f);
    EXPECT_FLOAT_EQ(withRepeat.uvs[9 + k].y, 2.0f);
  }
}

TEST_F(MeshShaperPathsTest, RibbonOpacitiesSetTheMultiplyAlpha) {
  // 300 is above the byte range and must saturate at 255, not wrap to 300 - 256 = 44.
  const uint32_t opacities[3] = {300, 7, 255};
  ASSERT_EQ(shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(2), 3, kAlongX, kWidths, opacities), 0);
  const Mesh& m = rb->last;
  const uint32_t alpha[3] = {0xFF, 0x07, 0xFF};
  for (uint32_t i = 0; i < 3; ++i) {
    // A ribbon opacity replaces the alpha and leaves the rgb bits alone. The edge colour starts
    // with alpha 0x80 and still ends with 0xFF at opacity 255, which scaling would not give.
    EXPECT_EQ(m.colors[3 * i + 1], (S3DColor{(alpha[i] << 24) | 0x345678, 1}));
    EXPECT_EQ(m.colors[3 * i], (S3DColor{(alpha[i] << 24) | 0xABCDEF, 2}));
  }
}

// Facing along the path: no side, every vertex of the section on its
// centre.
TEST_F(MeshShaperPathsTest, RibbonFacingAlongThePathCollapses) {
  // Facing and tangent are parallel, so their cross product is zero. The expected points also rule
  // out NaN from normalising it. The widths are not zero, so they cannot be the cause of the
  // collapse.
  const S4DFloatVector alongZ[2] = {{0, 0, 0, 0}, {0, 0, 2, 0}};
  const float widths[2] = {3, 3};
  ASSERT_EQ(shaper->RenderRibbon(rb, kFacingZ, nullptr, Ribbon(3), 2, alongZ, widths, nullptr), 0);
  for (uint32_t i = 0; i < 2; ++i)
    for (uint32_t k = 0; k < 5; ++k) ExpectNear3(XYZ(rb->last.vertices[5 * i + k]), XYZ(alongZ[i]));
}

TEST_F(MeshShaperPathsTest, RibbonByDepthWidensWithTheEyeDistance) {
  // A width is the factor times the depth along the facing direction, not the straight distance to
  // the eye. The depths are 4, 6 and 10, which at 0.5 give 2, 3 and 5; the straight distance to
  // point 1 would be about 6.08 and give 3.04.
  const S3DFloatVector eye{0, 0, -4};
  const S3DFloatVector facing{0, 0, 2};  // normalised for the distances
  const S4DFloatVector points[3] = {{0, 0, 0, 0}, {1, 0, 2, 0}, {2, 0, 6, 0}};
  ASSERT_EQ(shaper->RenderRibbonByDepth(rb, facing, eye, nullptr, Ribbon(2), 3, 0.5f, points, nullptr), 0);
  // The length equals the number of points: this array is sized exactly, not in steps.
  ASSERT_EQ(shaper->GetPointValues().GetLength(), 3u);
  const float widths[3] = {2, 3, 5};
  for (uint32_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(shaper->GetPointValues()[i], widths[i]);
  const Mesh byDepth = rb->last;
  // Drawing again with the same widths given explicitly must match bit for bit, so the depth form
  // may differ just in where its widths come from.
  ASSERT_EQ(shaper->RenderRibbon(rb, facing, nullptr, Ribbon(2), 3, points, widths, nullptr), 0);
  EXPECT_TRUE(SameBits(byDepth.vertices, rb->last.vertices));
}

// The expected side is +y x direction, normalised in the xz plane. For (3, 7, 4) that is (4, 0,
// -3) / 5 = (0.8, 0, -0.6). A vertical segment, a zero segment or a single point has no such side
// and falls back to +x.
TEST_F(MeshShaperPathsTest, PathSideVectorLiesAcrossTheFirstSegment) {
  struct Case {
    uint32_t count;
    S4DFloatVector p1;
    S3DFloatVector side;
  } cases[] = {
      {1, {0, 0, 1, 0}, {1, 0, 0}},  {2, {0, 0, 1, 0}, {1, 0, 0}},    {2, {1, 0, 0, 0}, {0, 0, -1}},
      {2, {0, 5, 0, 0}, {1, 0, 0}},  {2, {3, 7, 4, 0}, {0.8f, 0, -0.6f}}, {2, {0, 0, 0, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    // The path starts at (1, 1, 1), so a result based on a point's own coordinates instead of the
    // difference would be wrong.
    const S4DFloatVector points[2] = {{1, 1, 1, 0}, {1 + c.p1.x, 1 + c.p1.y, 1 + c.p1.z, 0}};
    // The odd starting value shows that the fallback is written too, not left to the caller.
    S3DFloatVector side{9, 9, 9};
    S3DMeshShaper::GetPathSideVector(c.count, side, points);
    ExpectNear3(side, c.side, 1e-6);
  }
  S3DFloatVector side{9, 9, 9};
  // Null points are accepted even with a count of 2 and give the fallback.
  S3DMeshShaper::GetPathSideVector(2, side, nullptr);
  ExpectNear3(side, {1, 0, 0});
}

// Straight along +z with up +x: every ring starts at p + (r, 0, 0) and
// turns the same way, so the tube does not twist.
TEST_F(MeshShaperPathsTest, StraightTubeRingsAreNotTwisted) {
  // The distinct w values must reach all the vertices of a ring, unlike a ribbon, where just the
  // centre carries them.
  const S4DFloatVector path[3] = {{0, 0, 0, 5}, {0, 0, 1, 6}, {0, 0, 3, 7}};
  S3DMeshShaper::TubeParameter p = Tube(4);
  p.fpUScale = 2;
  p.fpUOffset = 0.5f;
  p.fpVScale = 0.5f;
  p.fpVOffset = 1;
  ASSERT_EQ(shaper->RenderTube(rb, nullptr, p, {1, 0, 0}, 3, path, nullptr, nullptr, false), 0);
  const Mesh& m = rb->last;
  ASSERT_EQ(m.countVertex, 12u);
  // The ring starts at the up direction and turns toward tangent x up: z x x = +y, so +x is
  // followed by +y.
  const S3DFloatVector around[4] = {{0.5f, 0, 0}, {0, 0.5f, 0}, {-0.5f, 0, 0}, {0, -0.5f, 0}};
  // v trails the path by one segment. Ring 2 has 1 + 0.5 x 1 = 1.5, counting the first segment;
  // the length of the last one, 2, is not in it.
  const float vs[3] = {1, 1, 1.5f};  // rings 0 and 1 share v
  for (uint32_t ring = 0; ring < 3; ++ring) {
    for (uint32_t j = 0; j < 4; ++j) {
      SCOPED_TRACE(testing::Message() << "ring " << ring << " vertex " << j);
      const uint32_t k = ring * 4 + j;
      ExpectNear3(XYZ(m.vertices[k]), {around[j].x, around[j].y, path[ring].z});
      EXPECT_EQ(m.vertices[k].w, path[ring].w);
      // A normal is the offset from the path divided by the radius 0.5, hence the factor 2.
      ExpectNear3(XYZ(m.normals[k]), {around[j].x * 2, around[j].y * 2, 0}, 1e-6);
      // u is divided by the number of vertices around, so the last vertex stops at 0.5 + 3 x 2 / 4
      // = 2, short of the full 2.5, as no vertex repeats the seam.
      EXPECT_FLOAT_EQ(m.uvs[k].x, 0.5f + j * 2.0f / 4);
      EXPECT_FLOAT_EQ(m.uvs[k].y, vs[ring]);
      EXPECT_EQ(m.colors[k], (S3DColor{0xFF112233, 0x00010203}));
    }
  }
}

// Through a right angle the middle ring stands in the bisecting plane and
// the rings after it keep the orientation carried from the first.
TEST_F(MeshShaperPathsTest, BentTubeRingsFollowTheTransportedUp) {
  // The tangent goes from +z to +x, so the bisector at the middle point is (1, 0, 1) / sqrt(2).
  const S4DFloatVector bend[3] = {{0, 0, 0, 0}, {0, 0, 2, 0}, {2, 0, 2, 0}};
  // lastFirst is the offset of the last ring's vertex 0 from the last point. The turn that carries
  // +z to +x also carries +x to -z, so an up of +x ends as (0, 0, -0.5).
  struct Case {
    S3DFloatVector up, lastFirst;
  } cases[] = {
      {{0, 1, 0}, {0, 0.5f, 0}},   // across the bend's plane: unchanged
      {{1, 0, 0}, {0, 0, -0.5f}},  // in the plane: turned with the path
  };
  for (const Case& c : cases) {
    ASSERT_EQ(shaper->RenderTube(rb, nullptr, Tube(4), c.up, 3, bend, nullptr, nullptr, false), 0);
    const Mesh& m = rb->last;
    const S3DFloatVector bisector{float(1 / std::sqrt(2.0)), 0, float(1 / std::sqrt(2.0))};
    // A zero product with the bisector puts each vertex of the middle ring in the plane across it.
    for (uint32_t j = 0; j < 4; ++j)
      EXPECT_NEAR(Minus(XYZ(m.vertices[4 + j]), XYZ(bend[1])).InnerProduct(bisector), 0.0, 1e-6);
    ExpectNear3(Minus(XYZ(m.vertices[8]), XYZ(bend[2])), c.lastFirst);
    for (uint32_t j = 0; j < 4; ++j) EXPECT_NEAR(m.vertices[8 + j].x, 2.0f, 1e-6);  // across +x
  }
}

// A start cap of 3 rows begins at the pole behind the first point; v
// reaches v offset + cap span at the first body ring. The end cap ends at
// the pole ahead of the last point.
TEST_F(MeshShaperPathsTest, TubeCapsCloseAtThePoles) {
  const S4DFloatVector path[2] = {{0, 0, 0, 0}, {0, 0, 2, 0}};
  // The cap's v span of 0.75 over 3 rows makes 0.25 a row, so the start cap covers v from 1 to
  // 1.75.
  S3DMeshShaper::TubeParameter p = Tube(4, S3DMeshShaper::tubeStartCap | S3DMeshShaper::tubeEndCap, 3);
  p.fpCapVSpan = 0.75f;
  p.fpVOffset = 1;
  ASSERT_EQ(shaper->RenderTube(rb, nullptr, p, {1, 0, 0}, 2, path, nullptr, nullptr, false), 0);
  const Mesh& m = rb->last;
  // Three cap rings, two body rings and three cap rings make 8 rings of 4. The body therefore
  // starts at vertex 12, and the last ring at 28.
  ASSERT_EQ(m.countVertex, 32u);
  for (uint32_t j = 0; j < 4; ++j) {
    // At the pole the ring has radius 0, so its four vertices share one position, a radius of 0.5
    // beyond the path's end.
    ExpectNear3(XYZ(m.vertices[j]), {0, 0, -0.5f});
    ExpectNear3(XYZ(m.vertices[28 + j]), {0, 0, 2.5f});
    EXPECT_FLOAT_EQ(m.uvs[j].y, 1.0f);
    EXPECT_FLOAT_EQ(m.uvs[12 + j].y, 1.75f);  // first body ring
  }
  // Cap rings open towards the body, each nearer the radius.
  EXPECT_LT(Distance(XYZ(m.vertices[4]), {0, 0, 0}), 0.5 + 1e-6);
  // Vertices 4 and 8 are the first vertices of cap rings 1 and 2; their x grows toward the body's
  // 0.5.
  EXPECT_GT(m.vertices[8].x, m.vertices[4].x);
  ExpectNear3(XYZ(m.vertices[12]), {0.5f, 0, 0});
  EXPECT_FLOAT_EQ(m.uvs[31].y, 1.75f + 2 + 0.5f);  // body length 2, then two of three cap steps
}

TEST_F(MeshShaperPathsTest, TubeOpacitiesScaleTheColourAlpha) {
  const S4DFloatVector path[4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 3, 0}};
  // Tube opacities run from 0 to 256 and are clamped first, so -5 acts as 0 and 300 as 256. With
  // alpha 0xFF, 128 gives 255 x 128 / 256 = 127, or 0x7F.
  const int32_t opacities[4] = {128, -5, 300, 256};
  // A factor multiplies the radius 0.5 of its ring; 0 closes the ring to a point without the draw
  // failing.
  const float factors[4] = {1, 2, 0.5f, 0};
  ASSERT_EQ(shaper->RenderTube(rb, nullptr, Tube(4), {1, 0, 0}, 4, path, factors, opacities, false), 0);
  const uint32_t alpha[4] = {0x7F, 0x00, 0xFF, 0xFF};
  const float radius[4] = {0.5f, 1, 0.25f, 0};
  for (uint32_t ring = 0; ring < 4; ++ring) {
    EXPECT_EQ(rb->last.colors[ring * 4], (S3DColor{(alpha[ring] << 24) | 0x112233, 0x00010203})) << ring;
    EXPECT_NEAR(rb->last.vertices[ring * 4].x, radius[ring], 1e-6);
  }
  // An alpha below 0xFF separates scaling from replacing: 0x80 at 128 becomes 0x40, and at 256 it
  // stays 0x80.
  S3DMeshShaper::TubeParameter half = Tube(4);
  half.rgbColor = 0x80112233;
  ASSERT_EQ(shaper->RenderTube(rb, nullptr, half, {1, 0, 0}, 4, path, nullptr, opacities, false), 0);
  EXPECT_EQ(rb->last.colors[0].rgbMul, 0x40112233u);
  EXPECT_EQ(rb->last.colors[12].rgbMul, 0x80112233u);
}

// Inside out: normals toward the path and every triangle the other way;
// AddTube never turns a tube inside out.
TEST_F(MeshShaperPathsTest, InsideOutTubeFacesItsPath) {
  const S4DFloatVector path[3] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 3, 0}};
  // Both caps are drawn, 2 rows each, so the reversal is checked on cap rings as well as on the
  // body.
  const S3DMeshShaper::TubeParameter p = Tube(5, 3, 2);
  ASSERT_EQ(shaper->RenderTube(rb, nullptr, p, {1, 0, 0}, 3, path, nullptr, nullptr, false), 0);
  const Mesh outside = rb->last;
  ASSERT_EQ(shaper->RenderTube(rb, nullptr, p, {1, 0, 0}, 3, path, nullptr, nullptr, true), 0);
  const Mesh& inside = rb->last;
  ASSERT_EQ(inside.countVertex, outside.countVertex);
  for (uint32_t k = 0; k < inside.countVertex; ++k) {
    EXPECT_EQ(inside.normals[k].x, -outside.normals[k].x);
    EXPECT_EQ(inside.normals[k].z, -outside.normals[k].z);
  }
  // Turning a triangle over swaps its second and third corner, which reverses the winding.
  for (size_t t = 0; t < inside.indices.size(); t += 3) {
    EXPECT_EQ(inside.indices[t + 1], outside.indices[t + 2]);
    EXPECT_EQ(inside.indices[t + 2], outside.indices[t + 1]);
  }
  S3DVertexBuffer vb;
  // AddTube takes no inside-out argument, so its normals are compared with those of the outside
  // draw.
  ASSERT_EQ(S3DMeshShaper::AddTube(&vb, p, {1, 0, 0}, 3, path, nullptr, nullptr), 0);
  EXPECT_TRUE(SameBits(ReadBack(&vb).normals, outside.normals));
}

}  // namespace

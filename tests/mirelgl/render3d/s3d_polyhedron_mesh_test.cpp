// Geodesic spheres and truncated solids: counts and neighbours after each
// subdivision, unit vertices, outward faces, what reaches the vertex buffer,
// the colouring callback, and data that breaks the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "common/mirelgl/render3d/s3d_polyhedron_mesh.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "mirelgl/render3d/mesh_shaper_test_support.h"
#include "support/heap_balance.h"

namespace s3d_polyhedron_mesh_test {

using namespace MirelGL;
using shaper_test::ReadBack;

// Builds geodesic spheres and their truncated forms and checks them from three sides: the sphere's
// own tables, the face list made from them, and the vertex buffer read back after a render.
// CreatePolyhedron starts from an icosahedron, subdivides it and, when asked to truncate, builds
// the faces; RenderPolyhedron then draws either triangles or faces. The last tests damage the
// public tables on purpose and expect broken entries to be refused or passed over.
class PolyhedronMeshTest : public HeapBalancedTest {};

S3DFloatVector Cross(const S3DFloatVector& a, const S3DFloatVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
S3DFloatVector Sub(const S3DFloatVector& a, const S3DFloatVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Every triangle edge is a link both ways, and links are symmetric.
void ExpectLinksMatchTriangles(const PolyhedronSphere& s) {
  // Edges are kept in both directions, so an edge shared by two triangles still counts as two
  // entries, just as the two vertices each list the other.
  std::set<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t i = 0; i < s.m_triangles.GetLength(); ++i) {
    const PolyhedronTriangle& t = s.m_triangles[i];
    for (auto [a, b] : {std::pair{t.a, t.b}, std::pair{t.b, t.c}, std::pair{t.c, t.a}}) {
      edges.insert({a, b});
      edges.insert({b, a});
    }
  }
  size_t links = 0;
  for (uint32_t v = 0; v < s.m_neighbours.GetLength(); ++v) {
    const PolyhedronNeighbours& r = s.m_neighbours[v];
    for (uint32_t j = 0; j < r.count; ++j) {
      EXPECT_TRUE(edges.count({v, r.vertex[j]})) << v << "-" << r.vertex[j];
      EXPECT_GE(FindNeighbour(s.m_neighbours[r.vertex[j]], v), 0);
      ++links;
    }
  }
  // Each link was found among the edges above, so equal totals also rule out an edge without a
  // link, provided no record lists a neighbour twice.
  EXPECT_EQ(links, edges.size());
}

TEST_F(PolyhedronMeshTest, SubdivisionsGiveTheGeodesicCountsOnTheUnitSphere) {
  // A subdivision cuts each triangle into four and adds one vertex per edge, and there are 3/2 as
  // many edges as triangles: 12 + 30 = 42, 42 + 120 = 162, 162 + 480 = 642.
  struct Case {
    uint32_t subdivisions, vertices, triangles;
  } cases[] = {{0, 12, 20}, {1, 42, 80}, {2, 162, 320}, {3, 642, 1280}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subdivisions);
    S3DPolyhedronMesh mesh;
    ASSERT_TRUE(mesh.CreatePolyhedron(c.subdivisions, false));
    const PolyhedronSphere& s = mesh.GetSphere();
    ASSERT_EQ(s.m_vertices.GetLength(), c.vertices);
    ASSERT_EQ(s.m_triangles.GetLength(), c.triangles);
    ASSERT_EQ(s.m_neighbours.GetLength(), c.vertices);
    for (uint32_t v = 0; v < c.vertices; ++v) {
      EXPECT_NEAR(s.m_vertices[v].Length(), 1.0, 1e-6) << v;
      // The twelve original vertices keep indices 0 to 11 and their five neighbours through each
      // subdivision; the added ones have six.
      EXPECT_EQ(s.m_neighbours[v].count, v < 12 ? 5u : 6u) << v;
    }
    ExpectLinksMatchTriangles(s);
  }
}

TEST_F(PolyhedronMeshTest, IcosahedronHasItsTwoRingsAndIsMadeAfresh) {
  PolyhedronSphere s;
  s.CreateIcosahedron();
  // The poles are the first and last vertices, with the lower ring at 1 to 5 and the upper at 6 to
  // 10. The rings lie at half height, not at the 1/sqrt(5) of a regular icosahedron, so edge
  // lengths differ.
  EXPECT_EQ(s.m_vertices[0].y, -1.0f);
  EXPECT_EQ(s.m_vertices[11].y, 1.0f);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(s.m_vertices[1 + i].y, -0.5f);
    EXPECT_FLOAT_EQ(s.m_vertices[6 + i].y, 0.5f);
  }
  // A unit vertex at height -0.5 is sqrt(1 - 0.25) = sqrt(3)/2 away from the axis, and the first
  // one of the ring lies on the x axis.
  EXPECT_FLOAT_EQ(s.m_vertices[1].x, std::sqrt(3.0f) / 2);
  EXPECT_NEAR(s.m_vertices[1].z, 0, 1e-7);
  // Created again, it is the same solid (the arrays are emptied first).
  s.Subdivide();
  s.CreateIcosahedron();
  EXPECT_EQ(s.m_vertices.GetLength(), 12u);
  EXPECT_EQ(s.m_triangles.GetLength(), 20u);
  for (uint32_t v = 0; v < 12; ++v) EXPECT_EQ(s.m_neighbours[v].count, 5u);
}

TEST_F(PolyhedronMeshTest, TrianglesReachTheVertexBufferFlatShaded) {
  S3DPolyhedronMesh mesh;
  ASSERT_TRUE(mesh.CreatePolyhedron(0, false));
  S3DVertexBuffer vb;
  EXPECT_EQ(mesh.RenderPolyhedron(&vb, nullptr), 0);
  const shaper_test::Mesh m = ReadBack(&vb);
  // 20 triangles with three vertices each. None are shared, since a flat normal belongs to one
  // triangle, and so the indices simply count up.
  ASSERT_EQ(m.countVertex, 60u);
  ASSERT_EQ(m.countTriangle, 20u);
  for (uint32_t i = 0; i < 60; ++i) {
    EXPECT_EQ(m.indices[i], i);
    EXPECT_EQ(m.vertices[i].w, 0.0f);
    // Texture coordinates are the x and z of the position.
    EXPECT_EQ(m.uvs[i].x, m.vertices[i].x);
    EXPECT_EQ(m.uvs[i].y, m.vertices[i].z);
    // Without a callback the colour is neutral: full multiplier, nothing added.
    EXPECT_EQ(m.colors[i].rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(m.colors[i].rgbAdd, 0u);
    EXPECT_NEAR((S3DFloatVector{m.normals[i].x, m.normals[i].y, m.normals[i].z}.Length()), 1.0, 1e-6);
  }
}

TEST_F(PolyhedronMeshTest, TruncatedSolidHasPentagonsAndHexagonsRunningOutward) {
  for (uint32_t subdivisions : {0u, 1u}) {
    SCOPED_TRACE(subdivisions);
    S3DPolyhedronMesh mesh;
    ASSERT_TRUE(mesh.CreatePolyhedron(subdivisions, true));
    const PolyhedronSphere& s = mesh.GetSphere();
    const PolyhedronFaces& faces = mesh.GetFaces();
    const uint32_t v = s.m_vertices.GetLength(), t = s.m_triangles.GetLength();
    // One face for each vertex, where the corner is cut off, followed by one for each triangle.
    ASSERT_EQ(faces.GetLength(), v + t);
    for (uint32_t i = 0; i < faces.GetLength(); ++i) {
      const PolyhedronFace& f = faces[i];
      // A cut corner has as many sides as the vertex had neighbours, so only the first twelve
      // faces are pentagons. Faces made from triangles have six corners.
      EXPECT_EQ(f.countCorner, i < 12 ? 5u : 6u) << i;
      const S3DFloatVector turn = Cross(Sub(f.vCorners[1], f.vCorners[0]), Sub(f.vCorners[2], f.vCorners[0]));
      // The solid surrounds the origin, so a face centre also serves as the outward direction. A
      // positive product means the corners run the right way round.
      EXPECT_GT(turn.InnerProduct(f.vCenter), 0) << "face " << i;
      // Each corner's neighbour in the ring is its nearest: a convex ring.
      for (uint32_t j = 0; j < f.countCorner; ++j) {
        const S3DFloatVector& a = f.vCorners[j];
        const S3DFloatVector& b = f.vCorners[(j + 1) % f.countCorner];
        const S3DFloatVector& c = f.vCorners[(j + 2) % f.countCorner];
        EXPECT_GT(Cross(Sub(b, a), Sub(c, b)).InnerProduct(f.vCenter), 0) << "face " << i << " corner " << j;
      }
    }
  }
  S3DPolyhedronMesh mesh;
  ASSERT_TRUE(mesh.CreatePolyhedron(0, true));
  S3DVertexBuffer vb;
  EXPECT_EQ(mesh.RenderPolyhedron(&vb, nullptr), 0);
  const shaper_test::Mesh m = ReadBack(&vb);
  // Each face adds its corners and a centre: 72 + 140 = 212 vertices. It is drawn as one triangle
  // per corner, giving 180 + 360 = 540 indices.
  EXPECT_EQ(m.countVertex, 12u * 6 + 20 * 7);
  EXPECT_EQ(m.countTriangle * 3, 12u * 15 + 20 * 18);
  // The first pentagon: corners 0-4, centre 5, triangles (4, 0, 5), (0, 1, 5) ...
  ASSERT_GE(m.indices.size(), 15u);
  const uint32_t fan[15] = {4, 0, 5, 0, 1, 5, 1, 2, 5, 2, 3, 5, 3, 4, 5};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(m.indices[i], fan[i]) << i;
}

class RecordingColoring : public PolyhedronColoring {
 public:
  void ColorTriangles(S4DFloatVector*, S4DFloatVector*, S2DFloatVector*, S3DColor* c, uint32_t n) override {
    ++triangleCalls;
    triangleVertices = n;
    // Each vertex gets its own index as colour, so a later read shows whether the colours arrive
    // in order: vertex 17 reads 0x11.
    for (uint32_t i = 0; i < n; ++i) c[i] = {0xFF000000u | i, 7};
  }
  void ColorFace(S4DFloatVector* p, S4DFloatVector*, S2DFloatVector*, S3DColor* c, uint32_t n,
                 const PolyhedronFace& face) override {
    ++faceCalls;
    EXPECT_EQ(n, face.countCorner + 1);
    // The centre comes last, after the corners.
    EXPECT_EQ(p[n - 1].x, face.vCenter.x);
    // The call number goes into the added colour, which tells afterwards which face a vertex came
    // from.
    for (uint32_t i = 0; i < n; ++i) c[i] = {0xFF00FF00u, static_cast<uint32_t>(faceCalls)};
  }
  int triangleCalls = 0, faceCalls = 0;
  uint32_t triangleVertices = 0;
};

TEST_F(PolyhedronMeshTest, ColouringCallbackColoursWhatIsAdded) {
  {
    S3DPolyhedronMesh mesh;
    ASSERT_TRUE(mesh.CreatePolyhedron(1, false));
    S3DVertexBuffer vb;
    RecordingColoring coloring;
    EXPECT_EQ(mesh.RenderPolyhedron(&vb, &coloring), 0);
    // The whole triangle list is coloured in one call, 80 * 3 = 240 vertices, while a truncated
    // solid gets one call per face.
    EXPECT_EQ(coloring.triangleCalls, 1);
    EXPECT_EQ(coloring.faceCalls, 0);
    EXPECT_EQ(coloring.triangleVertices, 240u);
    const shaper_test::Mesh m = ReadBack(&vb);
    ASSERT_EQ(m.colors.size(), 240u);
    EXPECT_EQ(m.colors[17].rgbMul, 0xFF000011u);
    EXPECT_EQ(m.colors[17].rgbAdd, 7u);
  }
  S3DPolyhedronMesh mesh;
  ASSERT_TRUE(mesh.CreatePolyhedron(0, true));
  S3DVertexBuffer vb;
  RecordingColoring coloring;
  EXPECT_EQ(mesh.RenderPolyhedron(&vb, &coloring), 0);
  EXPECT_EQ(coloring.triangleCalls, 0);
  EXPECT_EQ(coloring.faceCalls, 32);
  const shaper_test::Mesh m = ReadBack(&vb);
  ASSERT_EQ(m.colors.size(), 212u);
  EXPECT_EQ(m.colors[0].rgbAdd, 1u);
  // The last of the 212 vertices belongs to the 32nd face, so faces are coloured in the order they
  // are added.
  EXPECT_EQ(m.colors[211].rgbAdd, 32u);
}

TEST_F(PolyhedronMeshTest, LimitsAndBrokenDataAreRefusedOrSkipped) {
  S3DPolyhedronMesh mesh;
  ASSERT_TRUE(mesh.CreatePolyhedron(1, true));
  EXPECT_FALSE(mesh.CreatePolyhedron(S3DPolyhedronMesh::kMaxSubdivisions + 1, false));
  EXPECT_FALSE(mesh.CreatePolyhedron(UINT32_MAX, false));
  // A refused request leaves the earlier solid whole, still truncated and with its 42 vertices.
  EXPECT_TRUE(mesh.IsTruncated());
  EXPECT_EQ(mesh.GetSphere().m_vertices.GetLength(), 42u);
  EXPECT_EQ(mesh.RenderPolyhedron(nullptr, nullptr), 1);
  S3DPolyhedronMesh empty;
  S3DVertexBuffer vb;
  EXPECT_EQ(empty.RenderPolyhedron(&vb, nullptr), 1);

  // A full record takes no seventh neighbour; a second link adds nothing.
  PolyhedronNeighbours r{};
  for (uint32_t v = 10; v < 20; ++v) AddNeighbour(r, v);
  // Of the values 10 to 19 the first six fit, so 15 sits in the last place, 5, and 16 is not
  // found.
  EXPECT_EQ(r.count, 6u);
  EXPECT_EQ(FindNeighbour(r, 16), -1);
  AddNeighbour(r, 12);
  EXPECT_EQ(r.count, 6u);
  EXPECT_EQ(FindNeighbour(r, 15), 5);

  // A sphere whose data a caller broke: a triangle past the vertices, a
  // record claiming 40 neighbours, links outside the table.
  PolyhedronSphere s;
  s.CreateIcosahedron();
  s.m_triangles.Add({3, 40, 5});
  s.m_neighbours[7].count = 40;
  s.LinkVertices(2, 1000);
  s.LinkVertices(1000, 2);
  // Broken entries do not make the call fail; the sound triangles are still split.
  EXPECT_TRUE(s.Subdivide());
  for (uint32_t i = 0; i < s.m_triangles.GetLength(); ++i) {
    const PolyhedronTriangle& t = s.m_triangles[i];
    if (t.b == 40) continue;  // the broken one stays whole
    EXPECT_LT(t.a, s.m_vertices.GetLength());
    EXPECT_LT(t.b, s.m_vertices.GetLength());
    EXPECT_LT(t.c, s.m_vertices.GetLength());
  }
  S3DVertexBuffer vb2;
  EXPECT_EQ(s.RenderTriangles(&vb2, nullptr), 0);
  PolyhedronFaces faces;
  EXPECT_TRUE(faces.BuildFaces(s));
  faces[0].countCorner = 99;  // read as 6
  faces[1].countCorner = 0;   // skipped
  S3DVertexBuffer vb3;
  EXPECT_EQ(faces.RenderFaces(&vb3, nullptr), 0);
  faces.FreeStorage();
}

TEST_F(PolyhedronMeshTest, SubdividingPastTheLimitChangesNothing) {
  PolyhedronSphere s;
  s.CreateIcosahedron();
  // Lie about the size: a triangle table at the limit.
  s.m_triangles.SetLength(PolyhedronSphere::kMaxTriangles / 4 + 1);
  const uint32_t vertices = s.m_vertices.GetLength();
  EXPECT_FALSE(s.Subdivide());
  // The refusal must come before any vertex is added, or the tables would no longer match each
  // other.
  EXPECT_EQ(s.m_vertices.GetLength(), vertices);
  EXPECT_EQ(s.m_triangles.GetLength(), PolyhedronSphere::kMaxTriangles / 4 + 1);
  // A sphere that was never created has nothing to split and is refused as well.
  PolyhedronSphere none;
  EXPECT_FALSE(none.Subdivide());
}

}  // namespace

// The polyhedron controller and its face builder: face and index layouts,
// back faces, bevels, the cube projection's strict tests, the geodesic
// shapes from the cached polyhedron, property access, golden meshes and
// the cap on face rings.
#include "common/mirelglx/render/mesh/s3d_polyhedron_mesh_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh_capture.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_polyhedron_mesh_controller_test {

using mesh_test::CapturedMesh;
using mesh_test::Generate;
using Polyhedron = S3DPolyhedronMeshController;

class PolyhedronMeshTest : public HeapBalancedTest {};

// Generates and returns what landed in the first buffer: one mesh for each face, and with some
// bevels a further mesh for the band. An empty vector means nothing was generated.
std::vector<CapturedMesh> Faces(Polyhedron& c) { return Generate(c)[0]; }

TEST_F(PolyhedronMeshTest, TheDefaultCubeIsSixFlatFansAndTheSquareFansAroundItsCentre) {
  Polyhedron c;
  EXPECT_EQ(std::u16string(c.GetString(0)), u"hexahedron");
  const auto cube = Faces(c);
  ASSERT_EQ(cube.size(), 6u);
  for (const CapturedMesh& f : cube) {
    // Four corners and the centre make 5 vertices; one triangle for each edge makes 4 * 3 = 12
    // indices.
    EXPECT_EQ(f.VertexCount(), 5u);
    EXPECT_EQ(f.indices.size(), 12u);
    EXPECT_EQ(f.colors[0].rgbMul, 0xFFFFFFFFu);
  }
  // The first face lies at y = -1, its centre at the middle.
  EXPECT_EQ(cube[0].positions[4].y, -1.0f);
  EXPECT_EQ(cube[0].positions[4].x, 0.0f);
  // The shape's name is spelled this way in the controller's table, and names must match exactly.
  c.SetString(0, u"squeare");
  const auto square = Faces(c);
  ASSERT_EQ(square.size(), 1u);
  // Each triangle is corner j, the centre (always the last vertex, here 4), then corner j + 1. The
  // last one wraps around to corner 0.
  EXPECT_EQ(square[0].indices, (std::vector<uint32_t>{0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0}));
  // Flat shapes lie in the xz plane and face down, as the cube's first face does.
  EXPECT_EQ(square[0].normals[4].y, -1.0f);
  // An unknown name keeps the shape.
  c.SetString(0, u"cube");
  // "cube" is a texture projection (property 1), not a shape; the solid is called "hexahedron".
  EXPECT_EQ(std::u16string(c.GetString(0)), u"squeare");
}

// Builds the same pentagon twice, differing only in property 2, and compares the two vertex by
// vertex and triangle by triangle for each kind of bevel.
TEST_F(PolyhedronMeshTest, BackFacesReverseEveryWindingAndEveryNormal) {
  for (const char16_t* bevel : {u"no", u"flat", u"curved"}) {
    Polyhedron front, back;
    for (Polyhedron* c : {&front, &back}) {
      c->SetString(0, u"pentagon");
      c->SetString(9, bevel);
      // Three face rings, so the triangles between rings are compared as well as the fan around
      // the centre.
      c->SetInteger(13, 3);
      c->SetScalar(12, 0.4);
    }
    back.SetBoolean(2, true);
    const auto a = Faces(front), b = Faces(back);
    ASSERT_EQ(a.size(), b.size());
    for (size_t m = 0; m < a.size(); ++m) {
      ASSERT_EQ(a[m].indices.size(), b[m].indices.size());
      for (size_t i = 0; i < a[m].VertexCount(); ++i) {
        EXPECT_EQ(a[m].positions[i].y, b[m].positions[i].y);
        // Exact comparison is enough, as a negated float loses nothing, and a zero component
        // passes because 0 and -0 compare equal.
        EXPECT_EQ(a[m].normals[i].x, -b[m].normals[i].x);
        EXPECT_EQ(a[m].normals[i].y, -b[m].normals[i].y);
      }
      for (size_t t = 0; t < a[m].indices.size(); t += 3) {
        // The same triangle the other way round: its first corner kept,
        // the other two swapped.
        EXPECT_EQ(a[m].indices[t], b[m].indices[t]);
        EXPECT_EQ(a[m].indices[t + 1], b[m].indices[t + 2]);
        EXPECT_EQ(a[m].indices[t + 2], b[m].indices[t + 1]);
      }
    }
  }
}

// Counts the meshes of each bevel: "flat" and "curved" put a band in front of the face, "cut_off"
// and "no" leave the face alone.
TEST_F(PolyhedronMeshTest, BevelsAddABandOfTwoRingsOrOnlyInset) {
  struct Case {
    const char16_t* shape;
    const char16_t* bevel;
    size_t meshes;
  };
  const Case cases[] = {{u"hexagon", u"flat", 2}, {u"hexagon", u"curved", 2}, {u"hexagon", u"cut_off", 1},
                        {u"star", u"flat", 2},    {u"triangle", u"no", 1}};
  for (const Case& k : cases) {
    Polyhedron c;
    c.SetString(0, k.shape);
    c.SetString(9, k.bevel);
    const auto out = Faces(c);
    ASSERT_EQ(out.size(), k.meshes) << std::u16string(k.bevel).size();
    // The face is the last mesh, and with the default single ring it has its corners plus the
    // centre. A hexagon has 7 vertices, so n is 6.
    const size_t n = out.back().VertexCount() - 1;
    if (k.meshes == 2) {
      // Two rings of n vertices, and two triangles for each edge: the hexagon's band has 12
      // vertices and 36 indices.
      EXPECT_EQ(out[0].VertexCount(), 2 * n);
      EXPECT_EQ(out[0].indices.size(), 6 * n);
    }
    if (std::u16string(k.shape) == u"star") {
      // k = 0: the outer ring keeps the rim (no depth).
      for (size_t j = 0; j < n; ++j) EXPECT_EQ(out[0].positions[j].y, 0.0f);
    }
    if (std::u16string(k.bevel) == u"cut_off") {
      // Inset by bevel_size toward the centroid: the rim at 0.5 - 0.1.
      const S4DFloatVector& p = out[0].positions[0];
      // The shape lies in the xz plane around the origin, so the distance from the y axis is the
      // radius of the rim.
      EXPECT_NEAR(std::sqrt(p.x * p.x + p.z * p.z), 0.4, 1e-6);
    }
  }
}

// Calls BuildFace directly with chosen normals to see which row of the cube projection each one
// picks, then checks the orthogonal projection on a small face.
TEST_F(PolyhedronMeshTest, TheCubeProjectionTestsAreStrictAndOrthogonalKeepsSmallFacesCentred) {
  struct Case {
    S3DFloatVector N;
    float u;  // texture u of the point (0, 0, 1)
  };
  // The float nearest to the square root of one half. A normal with y and z exactly here must fail
  // both tests and give 0.75; a test that let equality pass would pick 0.375 or 0.875.
  const float t = 0.70710677f;
  const Case cases[] = {
      {{0, t, t}, 0.625f + 0.125f},  // neither y nor z passes t: the x-side row
      {{0, 1, 0}, 0.375f},           // +y row: u from x only
      {{0, 0, 1}, 0.875f},           // +z row
      {{-1, 0, 0}, 0.125f - 0.125f}, // -x row
  };
  for (const Case& k : cases) {
    Polyhedron c;
    c.SetString(1, u"cube");
    S3DVertexBuffer vb;
    // Declared inside the loop, so each case starts from the same corners whatever BuildFace does
    // to this non-const array.
    S3DFloatVector P[3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    const S3DFloatVector Nv[3] = {k.N, k.N, k.N};
    c.BuildFace(&vb, 3, P, Nv, k.N, 0.5f);
    const CapturedMesh m = mesh_test::Capture(&vb, 0);
    ASSERT_EQ(m.VertexCount(), 4u);
    // Vertex 0 is P[0], the point (0, 0, 1). The expected values are exact binary fractions, so no
    // tolerance is needed.
    EXPECT_EQ(m.uvs[0].x, k.u) << k.N.y;
  }
  // A face of less than a unit maps around the middle of the texture.
  Polyhedron c;
  c.SetString(0, u"triangle");
  const auto tri = Faces(c);
  ASSERT_EQ(tri.size(), 1u);
  // Vertex 3 is the triangle's centre, after its three corners.
  EXPECT_FLOAT_EQ(tri[0].uvs[3].x, 0.5f);
  EXPECT_FLOAT_EQ(tri[0].uvs[3].y, 0.5f);
  for (const S2DFloatVector& uv : tri[0].uvs) {
    EXPECT_GE(uv.x, 0.0f);
    EXPECT_LE(uv.x, 1.0f);
  }
}

TEST_F(PolyhedronMeshTest, GeodesicShapesComeFromTheCachedPolyhedron) {
  Polyhedron c;
  c.SetString(0, u"icosahedron_x4");
  const auto x4 = Faces(c);
  const PolyhedronSphere& sphere = c.GetPolyhedron().GetSphere();
  // An icosahedron has 12 vertices and 30 edges. Splitting each of its 20 faces into four adds a
  // vertex for each edge, giving 42 vertices and 80 triangles.
  EXPECT_EQ(sphere.m_vertices.GetLength(), 42u);
  ASSERT_EQ(x4.size(), sphere.m_triangles.GetLength());
  EXPECT_EQ(x4.size(), 80u);
  c.SetString(0, u"truncated_icosahedron_x4");
  const auto tx4 = Faces(c);
  // The polygon list is read after the generation it is compared with, since it belongs to the
  // controller and follows the current shape.
  EXPECT_EQ(tx4.size(), c.GetTruncatedPolygons().GetLength());
  c.SetString(0, u"truncated_icosahedron");
  const auto t0 = Faces(c);
  ASSERT_EQ(t0.size(), 32u);  // 12 pentagons, 20 hexagons
  size_t pentagons = 0;
  for (const CapturedMesh& f : t0) {
    // The centre is the last vertex, so one less than the vertex count is the number of corners.
    const size_t n = f.VertexCount() - 1;
    pentagons += n == 5;
    // The fan turns counter-clockwise seen from outside, as the cube's faces.
    const S4DFloatVector &a = f.positions[f.indices[0]], &b = f.positions[f.indices[1]], &d = f.positions[f.indices[2]];
    // Cross product of the first triangle's two edges, (b - a) x (d - a). The solid surrounds the
    // origin, so its dot product with the face's centre is positive when the triangle faces
    // outward.
    const float cx = (b.y - a.y) * (d.z - a.z) - (b.z - a.z) * (d.y - a.y);
    const float cy = (b.z - a.z) * (d.x - a.x) - (b.x - a.x) * (d.z - a.z);
    const float cz = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
    const S4DFloatVector& centre = f.positions[n];
    EXPECT_GT(cx * centre.x + cy * centre.y + cz * centre.z, 0.0f);
  }
  EXPECT_EQ(pentagons, 12u);
  Polyhedron cube;
  const auto cf = Faces(cube);
  const S4DFloatVector &a = cf[0].positions[cf[0].indices[0]], &b = cf[0].positions[cf[0].indices[1]],
                       &d = cf[0].positions[cf[0].indices[2]];
  // The y component alone is enough: the face lies in the plane y = -1, so the other two are zero.
  const float cy = (b.z - a.z) * (d.x - a.x) - (b.x - a.x) * (d.z - a.z);
  EXPECT_LT(cy, 0.0f);  // the bottom face (outward -y) in the same sense
}

TEST_F(PolyhedronMeshTest, PropertiesRefuseWrongSizesAndUnknownAtlases) {
  Polyhedron c;
  double pair[2] = {7.0, 8.0};
  // The size is in bytes, two doubles making 16. Note the argument order: the property index comes
  // last in GetVectorX and first in SetVectorX.
  EXPECT_EQ(c.GetVectorX(nullptr, 0, 8), 16u);
  EXPECT_EQ(c.GetVectorX(nullptr, 8, 8), 16u);  // no buffer: the size
  double out[2] = {-1.0, -1.0};
  // A buffer too small for the pair gets 0 and is left untouched, not half filled.
  EXPECT_EQ(c.GetVectorX(out, 8, 8), 0u);
  EXPECT_EQ(out[0], -1.0);
  // One byte short is refused as a whole.
  EXPECT_EQ(c.SetVectorX(8, pair, 15), 0u);
  EXPECT_EQ(c.SetVectorX(7, pair, 16), 16u);
  EXPECT_EQ(c.GetVectorX(out, 16, 7), 16u);
  EXPECT_EQ(out[1], 8.0);
  // Property 6 is a string, so it has no pair to give even with a buffer of the right size.
  EXPECT_EQ(c.GetVectorX(out, 16, 6), 0u);
  c.SetString(6, u"nowhere");
  // A name that is not found leaves the rectangle's last two entries at 1, and so does an empty
  // name.
  EXPECT_EQ(c.GetAtlasRect()[2], 1);
  c.SetString(6, u"");
  EXPECT_EQ(c.GetAtlasRect()[3], 1);
  c.SetString(9, u"round");
  // An unknown bevel is ignored like an unknown shape, and the default stays.
  EXPECT_EQ(std::u16string(c.GetString(9)), u"no");
  c.SetString(1, u"cube");
  EXPECT_EQ(std::u16string(c.GetString(1)), u"cube");
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(c.GetChoiceList(0, names));
  EXPECT_EQ(names.GetLength(), 13u);
  EXPECT_EQ(std::u16string(names[1]->GetString()), u"squeare");
  EXPECT_TRUE(c.GetChoiceList(6, names));
  // The list is not cleared between calls and new names are appended, so 13 again means that
  // property 6 answered true but had no names to add.
  EXPECT_EQ(names.GetLength(), 13u);
  EXPECT_FALSE(c.GetChoiceList(5, names));
  EXPECT_EQ(std::u16string(c.GetGroupCaption(3)), u"多角形・多面体");
  EXPECT_EQ(c.GetPropertyType(7), 15);
  EXPECT_EQ(c.GetPropertyFlags(6), 0x5u);
}

TEST_F(PolyhedronMeshTest, FaceRingsActAsOneBelowOneAndPastTheCapGiveNothing) {
  struct Case {
    int32_t div;
    size_t vertices;  // of the hexagon's face
  };
  // 1,431,655,766 rings wrap to 5 vertices and 6 indices in 32 bits.
  const Case cases[] = {{0, 7},   {-4, 7},         {1, 7},         {2, 13}, {256, 6 * 256 + 1},
                        {257, 0}, {0x7FFFFFFF, 0}, {1431655766, 0}};
  // A hexagon with r rings has 6r + 1 vertices: 7 for one ring, 13 for two, 1537 at the cap of
  // 256.
  for (const Case& k : cases) {
    Polyhedron c;
    c.SetString(0, u"hexagon");
    c.SetInteger(13, k.div);
    const auto out = Faces(c);
    EXPECT_EQ(out.empty() ? 0u : out[0].VertexCount(), k.vertices) << k.div;
    if (!out.empty()) {
      // The innermost ring takes 3 indices for each corner and each further ring 6. Two rings give
      // 6 * (6 + 3) = 54.
      EXPECT_EQ(out[0].indices.size(), 6u * (6 * (std::max(k.div, 1) - 1) + 3));
    }
  }
}

// Pins the exact output of all 13 shapes. A failing hash says that some output changed, not what,
// so the narrower tests above are the place to look first.
TEST_F(PolyhedronMeshTest, GoldenShapes) {
  struct Case {
    const char16_t* shape;
    uint64_t hash;
  };
  const Case cases[] = {
      {u"triangle", 0x77147ea70fac3a68ull},
      {u"squeare", 0xf2cf9d0ea76e76f7ull},
      {u"pentagon", 0x960165127b75ec55ull},
      {u"hexagon", 0xb000b8f010cf0a86ull},
      {u"star", 0x7a6e03f5c95cf13bull},
      {u"tetrahedron", 0xfb26f1e3f29bd802ull},
      {u"hexahedron", 0xcbad91e4057ec50cull},
      {u"octahedron", 0x28e3f80687e6518bull},
      {u"dodecahedron", 0x5373f19ceb8bf9fdull},
      {u"icosahedron", 0x432d0fbc3bb3ce53ull},
      {u"truncated_icosahedron", 0x55ce3ee8ce4af60cull},
      {u"icosahedron_x4", 0x8083163b9c5fe606ull},
      {u"truncated_icosahedron_x4", 0x26e5d3add27c5292ull},
  };
  // The row number also picks the settings: the projection alternates and the bevel changes in
  // steps of three, so every pairing of the two occurs within six rows. Moving a row therefore
  // changes its hash.
  int row = 0;
  for (const Case& k : cases) {
    Polyhedron c;
    c.SetString(0, k.shape);
    c.SetString(1, row % 2 ? u"cube" : u"orthogonal");
    c.SetString(9, row % 3 == 0 ? u"curved" : row % 3 == 1 ? u"flat" : u"no");
    c.SetInteger(13, 2);
    c.SetScalar(12, 0.25);
    // The components differ from each other, so that two axes exchanged by mistake would show in
    // the result.
    c.SetVector(3, S3DVector{0.5, -1.0, 2.0});
    c.SetVector(5, S3DVector{2.0, 1.0, 0.5});
    S3DMatrix turn;
    // Takes the sine and cosine, in this order, not the angle.
    turn.RotateOnX(std::sin(0.3), std::cos(0.3));
    c.SetMatrix(4, turn);
    double scale[2] = {0.5, 2.0};
    c.SetVectorX(8, scale, 16);
    const uint64_t h = mesh_test::HashMeshes(Faces(c));
    // On failure the message ends with the computed hash in hexadecimal, the notation of the
    // table.
    EXPECT_EQ(h, k.hash) << row << " 0x" << std::hex << h;
    ++row;
  }
}

}  // namespace
}  // namespace MirelGL

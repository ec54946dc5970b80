// Strip indices, normals and tangent frames of triangle meshes.
#include "common/mirelgl/render3d/mgl_normal_tangent.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/heap_balance.h"

namespace mgl_normal_tangent_test {

using MirelGL::S2DFloatVector;
using MirelGL::S3DFloatVector;
using MirelGL::S4DFloatVector;

// Only x, y and z are compared, so w may hold anything. A NaN fails against any expected number,
// which makes the zero checks below also a guard against dividing by zero.
void ExpectVector(const S4DFloatVector& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

// Counter-clockwise in the plane z = 0: the edges (1, 0, 0) and (0, 1, 0) have the cross product
// (0, 0, 1), the normal expected below.
const S4DFloatVector kTriangle[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};

class NormalTangentTest : public HeapBalancedTest {};

TEST_F(NormalTangentTest, StripIndicesKeepOneWinding) {
  MSystem::SArray<uint32_t> indices;
  const uint32_t* p = MirelGL::mglMakeStripTriangleIndices(indices, 3);
  ASSERT_NE(p, nullptr);
  // Triangle i starts at vertex i, and odd ones swap their last two corners: triangle 1 is 1, 3, 2
  // instead of 1, 2, 3. Without the swap every second face would point the other way.
  EXPECT_EQ(std::vector<uint32_t>(p, p + 9), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4}));
}

TEST_F(NormalTangentTest, EveryKindGivesTheFaceNormalOfOneTriangle) {
  const uint32_t index[3] = {0, 1, 2};
  struct Case {
    int32_t kind;
    const uint32_t* indices;
  } cases[] = {{4, index}, {4, nullptr}, {5, nullptr}};
  // Kind 4 is a triangle list and kind 5 a strip. With one triangle, the index array, the plain
  // vertex order and the strip all name corners 0, 1, 2, so the normals must agree.
  for (const Case& c : cases) {
    MSystem::SArray<S4DFloatVector> normals;
    ASSERT_TRUE(MirelGL::mglMakeNormals(normals, c.kind, 1, 3, kTriangle, c.indices)) << c.kind;
    ASSERT_GE(normals.GetLength(), 3u);
    for (uint32_t i = 0; i < 3; ++i) ExpectVector(normals[i], 0, 0, 1);
  }
}

TEST_F(NormalTangentTest, UnsupportedCombinationsChangeNothing) {
  const uint32_t index[3] = {0, 1, 2};
  MSystem::SArray<S4DFloatVector> normals;
  EXPECT_FALSE(MirelGL::mglMakeNormals(normals, 5, 1, 3, kTriangle, index));
  EXPECT_FALSE(MirelGL::mglMakeNormals(normals, 3, 1, 3, kTriangle, nullptr));
  EXPECT_EQ(normals.GetLength(), 0u);
  MirelGL::S3DTangentSpaceBuilder builder;
  const S2DFloatVector uv[3] = {{0, 0}, {1, 0}, {0, 1}};
  // The builder is stricter than mglMakeNormals: a list needs indices here, while the normals
  // accept one without. Both refuse a strip that comes with indices.
  EXPECT_FALSE(builder.Build(4, 1, 3, kTriangle, uv, nullptr));
  EXPECT_FALSE(builder.Build(5, 1, 3, kTriangle, uv, index));
}

TEST_F(NormalTangentTest, ZeroAreaAndOutOfRangeTrianglesAddNothing) {
  // Triangle 0 is the unit one; triangle 1 is degenerate (three points on a
  // line) and shares vertex 0; triangle 2 names a vertex beyond the array.
  const S4DFloatVector p[5] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}};
  const uint32_t index[9] = {0, 1, 2, 0, 3, 4, 0, 1, 99};
  MSystem::SArray<S4DFloatVector> normals;
  ASSERT_TRUE(MirelGL::mglMakeNormals(normals, 4, 3, 5, p, index));
  ExpectVector(normals[0], 0, 0, 1);
  // Vertices 3 and 4 belong only to the triangle with parallel edges, (2, 0, 0) and (3, 0, 0),
  // whose cross product is zero. Their sum must stay zero and not become NaN when normalized.
  ExpectVector(normals[3], 0, 0, 0);
  ExpectVector(normals[4], 0, 0, 0);
}

TEST_F(NormalTangentTest, TangentFrameFollowsTheTextureAxes) {
  // The first three texture coordinates equal the x and y of their corners, so u grows along +x
  // and v along +y.
  const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {0, 1}, {0, 0}};
  const S4DFloatVector p[4] = {kTriangle[0], kTriangle[1], kTriangle[2], {5, 5, 5, 1}};
  const uint32_t index[6] = {0, 1, 2, 0, 1, 7};  // the second names a missing vertex
  MirelGL::S3DTangentSpaceBuilder builder;
  ASSERT_TRUE(builder.Build(4, 2, 4, p, uv, index));
  for (uint32_t i = 0; i < 3; ++i) {
    ExpectVector(builder.m_tangents[i], 1, 0, 0);
    ExpectVector(builder.m_bitangents[i], 0, 1, 0);
  }
  // Vertex 3 belongs to no triangle.
  ExpectVector(builder.m_tangents[3], 0, 0, 0);
  ExpectVector(builder.m_bitangents[3], 0, 0, 0);
  // The count is the number of triangles that used the vertex. At 0 there is nothing to average,
  // and the frame stays zero.
  EXPECT_EQ(builder.m_counts[3], 0u);

  S3DFloatVector t, b;
  const float e1[3] = {1, 0, 0}, e2[3] = {0, 1, 0}, d1[2] = {1, 0}, d2[2] = {0, 1};
  MirelGL::mglCalcTriangleTangent(t, b, e1, e2, d1, d2);
  EXPECT_EQ(t.x, 1.0f);
  EXPECT_EQ(b.y, 1.0f);
}

TEST_F(NormalTangentTest, DegenerateMappingCountsButAddsZero) {
  // A strip of two triangles; the second has all three texture coordinates
  // equal, so vertex 1 and 2 average one real frame with one zero frame.
  const S4DFloatVector p[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  // Corners 2 and 3 share (0, 1), so from corner 1 both texture edges of the second triangle are
  // (-1, 1). Their determinant is -1 * 1 - 1 * -1 = 0, and no frame can be solved from it.
  const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}};
  MirelGL::S3DTangentSpaceBuilder builder;
  ASSERT_TRUE(builder.Build(5, 2, 4, p, uv, nullptr));
  ExpectVector(builder.m_tangents[0], 1, 0, 0);
  EXPECT_EQ(builder.m_counts[1], 2u);
  ExpectVector(builder.m_tangents[3], 0, 0, 0);
  // Vertex 3 is only in the second triangle: it is counted once, yet its tangent is zero.
  EXPECT_EQ(builder.m_counts[3], 1u);
}

}  // namespace

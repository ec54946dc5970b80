// The cascade plane: the grid and ring vertex lists, the stitching walk,
// index counts, texture coordinates and the caps on compositions' values.
#include "common/mirelglx/render/mesh/s3d_cascade_plane_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mesh_capture.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_cascade_plane_mesh_test {

using mesh_test::CapturedMesh;
using mesh_test::Generate;

class CascadePlaneTest : public HeapBalancedTest {};

CapturedMesh Plane(int32_t division, int32_t cascade, double scale = 1.0) {
  S3DCascadePlaneMeshController c;
  c.SetInteger(2, division);
  c.SetInteger(3, cascade);
  c.SetScalar(1, scale);
  auto out = Generate(c);
  return out[0].empty() ? CapturedMesh{} : out[0][0];
}

TEST_F(CascadePlaneTest, ASingleQuadWithoutRings) {
  const CapturedMesh m = Plane(1, 0);
  ASSERT_EQ(m.VertexCount(), 4u);
  const float xyz[4][3] = {{-1, 0, 1}, {1, 0, 1}, {-1, 0, -1}, {1, 0, -1}};
  const float uv[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.positions[i].x, xyz[i][0]);
    EXPECT_EQ(m.positions[i].y, xyz[i][1]);
    EXPECT_EQ(m.positions[i].z, xyz[i][2]);
    EXPECT_EQ(m.positions[i].w, 0.0f);
    EXPECT_EQ(m.uvs[i].x, uv[i][0]);
    EXPECT_EQ(m.uvs[i].y, uv[i][1]);
    EXPECT_EQ(m.normals[i].y, -1.0f);
    EXPECT_EQ(m.colors[i].rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(m.colors[i].rgbAdd, 0u);
  }
  EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 2, 3, 0, 3, 1}));
}

TEST_F(CascadePlaneTest, OneRingAroundATwoByTwoGridIsStitchedByTheWalk) {
  const CapturedMesh m = Plane(2, 1);
  ASSERT_EQ(m.VertexCount(), 25u);
  ASSERT_EQ(m.indices.size(), 96u);
  // Side 0 of the ring follows the eight grid triangles.
  const std::vector<uint32_t> side0(m.indices.begin() + 24, m.indices.begin() + 42);
  EXPECT_EQ(side0, (std::vector<uint32_t>{9, 0, 10, 10, 0, 11, 11, 0, 1, 11, 1, 12, 12, 1, 2, 12, 2, 13}));
  // The ring: half size 2, corners and midpoints, side by side.
  const float ring[16][2] = {{-2, 2}, {-1, 2}, {0, 2},  {1, 2},  {2, 2},  {2, 1},  {2, 0},  {2, -1},
                             {2, -2}, {1, -2}, {0, -2}, {-1, -2}, {-2, -2}, {-2, -1}, {-2, 0}, {-2, 1}};
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(m.positions[9 + k].x, ring[k][0]) << k;
    EXPECT_EQ(m.positions[9 + k].z, ring[k][1]) << k;
  }
  // The outer ring meets the edges of the texture.
  EXPECT_EQ(m.uvs[9].x, 0.0f);
  EXPECT_EQ(m.uvs[9].y, 1.0f);
  EXPECT_EQ(m.uvs[17].x, 1.0f);
  EXPECT_EQ(m.uvs[17].y, 0.0f);
  EXPECT_EQ(m.uvs[4].x, 0.5f);  // the centre
  EXPECT_EQ(m.uvs[4].y, 0.5f);
}

TEST_F(CascadePlaneTest, IndexCountsAndTheDefaultPlane) {
  struct Case {
    int32_t n, c;
    size_t indices;
  };
  const Case cases[] = {{4, 1, 192}, {4, 2, 288}, {4, 3, 384}, {16, 1, 1776}, {16, 2, 1872}, {16, 3, 1968},
                        {4, 0, 96},  {4, -3, 96}};
  for (const Case& k : cases) {
    const CapturedMesh m = Plane(k.n, k.c);
    EXPECT_EQ(m.indices.size(), k.indices) << k.n << " " << k.c;
    EXPECT_TRUE(std::all_of(m.indices.begin(), m.indices.end(), [&](uint32_t i) { return i < m.VertexCount(); }));
  }
  S3DCascadePlaneMeshController c;
  const CapturedMesh m = Generate(c)[0][0];
  ASSERT_EQ(m.VertexCount(), 89u);
  float lo = 0, hi = 0;
  for (const S4DFloatVector& p : m.positions) lo = std::min({lo, p.x, p.z}), hi = std::max({hi, p.x, p.z});
  EXPECT_EQ(lo, -16.0f);
  EXPECT_EQ(hi, 16.0f);
  // Every triangle turns the same way: counter-clockwise with x right, z up.
  for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const S4DFloatVector &a = m.positions[m.indices[t]], &b = m.positions[m.indices[t + 1]],
                         &d = m.positions[m.indices[t + 2]];
    EXPECT_GT((b.x - a.x) * (d.z - a.z) - (b.z - a.z) * (d.x - a.x), 0.0f) << t / 3;
  }
  // The position is kept and reported but moves nothing.
  c.SetVector(0, S3DVector{5.0, 6.0, 7.0});
  S3DVector p;
  EXPECT_EQ(c.GetVector(p, 0).y, 6.0);
  EXPECT_EQ(mesh_test::HashMeshes(Generate(c)[0]), mesh_test::HashMeshes({m}));
  EXPECT_EQ(mesh_test::HashMeshes({m}), 0x1421ac2308437466ull) << std::hex << mesh_test::HashMeshes({m});
}

TEST_F(CascadePlaneTest, ValuesPastTheCapsGenerateNothing) {
  struct Case {
    int32_t n, c;
    bool made;
  };
  // 0 and negative divisions; rings past the cap (2^C would overflow);
  // a grid whose vertices pass one primitive; the largest ring count;
  // 2^28 rings, whose counts wrap to 25 vertices and 96 indices in 32 bits.
  const Case cases[] = {{0, 1, false},    {-5, 1, false},    {4, 33, false}, {4, 1000, false},
                        {4, 0x7FFFFFFF, false}, {4096, 0, false}, {0x7FFFFFFF, 4, false}, {2, 32, true}, {4, 1 << 28, false}};
  for (const Case& k : cases) {
    S3DCascadePlaneMeshController c;
    c.SetInteger(2, k.n);
    c.SetInteger(3, k.c);
    const auto out = Generate(c);
    EXPECT_EQ(out[0].size(), k.made ? 1u : 0u) << k.n << " " << k.c;
  }
  // No buffers: nothing, no crash.
  S3DCascadePlaneMeshController c;
  c.GenerateMesh(nullptr, nullptr, nullptr, 0);
  S3DVertexBufferInterface* none[1] = {nullptr};
  c.GenerateMesh(nullptr, nullptr, none, 1);
}

}  // namespace
}  // namespace MirelGL

#include "simd/zgl_polygon_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "simd/zgl_image_buffer.h"
#include "simd/zgl_primitive_setup.h"
#include "tests/simd/ray_scene_fixture.h"

namespace zgl_polygon_mesh_test {

// A mesh description with polygons of any size and colour pairs.
struct PolygonMesh {
  std::vector<E3D_FLOAT_VECTOR> positions;
  std::vector<uint64_t> storage;
  PolygonMesh(const E3D_SURFACE_ATTRIBUTE* s, const std::vector<Vec3>& v,
              const std::vector<std::vector<uint32_t>>& polys, uint32_t colourB) {
    for (const Vec3& p : v) positions.push_back({p[0], p[1], p[2], 0});
    size_t words = 2;
    for (const auto& p : polys) words += 1 + p.size();
    storage.assign((offsetof(E3D_PRIMITIVE_MESH_POLY, items) + v.size() * 8 + words * 4) / 8 + 1, 0);
    auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(storage.data());
    m->header = {E3D_PRIM_MESH | E3D_PRIM_COLORS, s, uint32_t(v.size()), 0};
    m->positions = positions.data();
    for (size_t i = 0; i < v.size(); ++i) m->items[i].color = {0, colourB};
    uint32_t* f = e3dMeshIndexBlock(m);
    f[0] = uint32_t(words * 4);
    f[1] = uint32_t(polys.size());
    size_t at = 2;
    for (const auto& p : polys) {
      f[at++] = uint32_t(p.size());
      for (uint32_t i : p) f[at++] = i;
    }
  }
  void* Get() { return storage.data(); }
};

std::vector<int32_t> g_indices;
std::vector<std::array<float, 4>> g_faces;
int32_t RecordingLighting(RenderKernelTable* ctx, const void*, const float*, const float*, uint32_t*, int32_t,
                          const float* face) {
  if (g_indices.empty() || g_indices.back() != ctx->ray.polygonIndex) {
    g_indices.push_back(ctx->ray.polygonIndex);
    g_faces.push_back({face[0], face[1], face[2], face[3]});
  }
  return 0;
}

class PolygonMeshTest : public RayContextTest {
 protected:
  // Prepares, processes, sets up and draws a mesh; the per-pixel lighting
  // routine records the polygon indices it is called for.
  void Draw(void* description) {
    g_indices.clear();
    g_faces.clear();
    void* rec = r->slots.PreparePrimitive(r, stack, description);
    ASSERT_NE(rec, nullptr);
    rec = r->slots.ProcessPrimitive(r, stack, rec);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
    ASSERT_EQ(r->slots.DrawPrimitive, &DrawPolygonMesh);
    r->slots.PixelLighting = reinterpret_cast<void*>(&RecordingLighting);
    EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
  }
};

TEST_F(PolygonMeshTest, SkippedPolygonsStillAdvanceTheIndex) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface(1 | E3D_SURF_PER_PIXEL);
  // Triangles at z = 10 left and right of the centre with the winding
  // normal towards the eye, one behind the near plane, one two-vertex entry.
  PolygonMesh m(&s,
                {{-3, -1, 10}, {-1, -1, 10}, {-2, 1, 10},       // 0-2: left, front
                 {1, -1, 10}, {3, -1, 10}, {2, 1, 10},          // 3-5: right, front
                 {-1, -1, 0.5f}, {1, -1, 0.5f}, {0, 1, 0.5f}},  // 6-8: behind near
                {{0, 1}, {0, 2, 1}, {6, 8, 7}, {3, 4, 5}}, 0x00ff0000);
  Draw(m.Get());
  EXPECT_EQ(g_indices, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(r->ray.polygonIndex, 4);
  // Face vectors point towards the eye: face . P < 0 on the polygon.
  for (const auto& f : g_faces) EXPECT_LT(f[2] * 10 + f[3] * 0, 0);
  EXPECT_NE(Px(30, 50), 0x12345678u);  // the left triangle was drawn
  EXPECT_NE(Px(70, 50), 0x12345678u);

  // One-sided: the right triangle turned round is skipped, the left drawn.
  s.flags |= E3D_SURF_ONE_SIDED;
  PolygonMesh one(&s, {{-3, -1, 10}, {-1, -1, 10}, {-2, 1, 10}, {1, -1, 10}, {3, -1, 10}, {2, 1, 10}},
                  {{0, 2, 1}, {3, 4, 5}}, 0x0000ff00);
  Draw(one.Get());
  EXPECT_EQ(g_indices, (std::vector<int32_t>{0}));
  s.flags &= ~E3D_SURF_ONE_SIDED;
  // Two-sided: the same turned triangle is drawn, its face vector turned
  // towards the eye.
  Draw(one.Get());
  EXPECT_EQ(g_indices, (std::vector<int32_t>{0, 1}));
  EXPECT_LT(g_faces[1][2], 0);
}

TEST_F(PolygonMeshTest, TexturedFacesTakeTheirGradientsFromTheFirstThreeVertices) {
  ZGL_IMAGE_INFO* tex = zglCreateImageBuffer(1, 2, 2, 32, 0);
  ASSERT_NE(tex, nullptr);
  const uint32_t texels[4] = {0x00112233, 0x00445566, 0x00778899, 0x00aabbcc};
  for (int y = 0; y < 2; ++y) std::memcpy(tex->pixels + y * tex->pitch, texels + y * 2, 8);
  E3D_SURFACE_ATTRIBUTE s{};
  s.flags = E3D_SURF_TEXTURED;
  s.texture1 = tex;
  s.farDepth = 1e30f;
  MeshDescription quad = Quad(&s, {-2, -2, 10}, {2, -2, 10}, {2, 2, 10}, {-2, 2, 10}, {},
                              {{{0, 0}}, {{2, 0}}, {{2, 2}}, {{0, 2}}});
  void* rec = r->slots.PreparePrimitive(r, stack, quad.Get());
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(r->slots.ProcessPrimitive(r, stack, rec), nullptr);
  ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
  ASSERT_EQ(r->slots.DrawPrimitive, &DrawPolygonMesh);
  EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
  EXPECT_EQ(Px(40, 40) & 0xffffff, texels[0]);
  EXPECT_EQ(Px(60, 40) & 0xffffff, texels[1]);
  EXPECT_EQ(Px(40, 60) & 0xffffff, texels[2]);
  EXPECT_EQ(Px(60, 60) & 0xffffff, texels[3]);
  EXPECT_EQ(Px(20, 20), 0x12345678u);
  zglDeleteImageBuffer(tex);
}

TEST(PolygonMeshClipTest, ATriangleCrossingNearBecomesAQuad) {
  const float p[12] = {0, 0, 0.5f, 0, 1, 0, 2, 0, 0, 1, 2, 0};
  const float n[12] = {0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0};
  const uint32_t c[6] = {0, 0, 0, 0, 0xff, 0x80};
  float op[24], on[24];
  uint32_t oc[12];
  ASSERT_EQ(zglClipPolygonNear(p, n, c, 3, 1.0f, op, on, oc), 4);
  // From vertex 0 towards vertex 2 at t = 1/3, then towards vertex 1.
  EXPECT_FLOAT_EQ(op[1], 1.0f / 3);
  EXPECT_EQ(op[2], 1.0f);
  EXPECT_FLOAT_EQ(op[4], 1.0f / 3);
  EXPECT_EQ(op[8], 1.0f);
  EXPECT_EQ(op[13], 1.0f);
  // Colours: c_cur + ((c_prev - c_cur) x 128 x int(512 t)) >> 16.
  EXPECT_EQ(oc[0], uint32_t((255 * 128 * 170) >> 16));
  EXPECT_EQ(oc[1], uint32_t((0x80 * 128 * 170) >> 16));
  // Entirely in front: nothing is kept.
  const float q[12] = {0, 0, 0.5f, 0, 1, 0, 0.5f, 0, 0, 1, 0.5f, 0};
  EXPECT_EQ(zglClipPolygonNear(q, n, c, 3, 1.0f, op, on, oc), 0);
}

TEST_F(PolygonMeshTest, ANearCrossingTriangleAndAHugePolygonDraw) {
  E3D_SURFACE_ATTRIBUTE s = LitSurface(1 | E3D_SURF_PER_PIXEL);
  // A triangle whose apex lies behind the eye's near plane: drawn as the
  // clipped quad down to the bottom of the view.
  PolygonMesh t(&s, {{-2, 1, 10}, {2, 1, 10}, {0, 1, 0.2f}}, {{0, 2, 1}}, 0x00ff0000);
  Draw(t.Get());
  EXPECT_EQ(g_indices, (std::vector<int32_t>{0}));
  EXPECT_NE(Px(50, 99), 0x12345678u);
  EXPECT_EQ(Px(50, 50), 0x12345678u);

  // One polygon of 100,000 vertices: its scratch comes from the heap.
  std::fill(pixels.begin(), pixels.end(), 0x12345678u);
  std::vector<Vec3> ring;
  std::vector<uint32_t> poly;
  // Three corners of a square, then the rest along its fourth side (the
  // plane comes from the first three vertices).
  const int n = 100000;
  ring = {{-3, -3, 10}, {3, -3, 10}, {3, 3, 10}};
  for (int i = 3; i < n; ++i) ring.push_back({3.0f - 6.0f * float(i - 2) / float(n - 2), 3, 10});
  for (int i = 0; i < n; ++i) poly.push_back(uint32_t(i));
  PolygonMesh big(&s, ring, {poly}, 0x000000ff);
  Draw(big.Get());
  EXPECT_EQ(g_indices, (std::vector<int32_t>{0}));
  EXPECT_NE(Px(50, 50), 0x12345678u);
  EXPECT_EQ(Px(2, 2), 0x12345678u);
}

}  // namespace

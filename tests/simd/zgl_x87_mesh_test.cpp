#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "simd/zgl_image_buffer.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "tests/simd/mesh_description.h"
#include "tests/simd/processor_forms.h"
#include "tests/simd/render_target_fixture.h"

namespace zgl_x87_mesh_test {

using namespace mesh_test;

class X87MeshTest : public RenderTargetTest<Forms::Plain> {
 protected:
  void SetUp() override {
    RenderTargetTest<Forms::Plain>::SetUp();
    stack = zslStackHeapCreate(0, 0, 0);
    surface.farDepth = 1e30f;
    surface.color = 0xffffff;
    Attach(true);
  }
  void TearDown() override {
    zslStackHeapDestroy(stack);
    RenderTargetTest<Forms::Plain>::TearDown();
  }
  // Prepares, processes, sets up and draws; the set-up's code.
  int32_t DrawMesh(const Mesh& m) {
    void* rec = r->slots.PreparePrimitive(r, stack, m.d);
    if (rec) rec = r->slots.ProcessPrimitive(r, stack, rec);
    if (!rec) return -1;
    const int32_t code = r->slots.SetUpPrimitive(r, rec);
    EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
    zslStackHeapFree(stack);
    return code;
  }
  bool Drawn(int x, int y) const { return Px(x, y) != 0x00112233u; }

  ZSLStackHeapHandle stack = nullptr;
  E3D_SURFACE_ATTRIBUTE surface{};
};

// Two triangles sharing vertices: a quad of two colours at z = 100, where a
// screen pixel is x + 50, y + 50.
TEST_F(X87MeshTest, FacesIndexSharedVertices) {
  const Mesh m(E3D_PRIM_MESH | E3D_PRIM_COLORS, &surface,
               {{-30, -30, 100, 0}, {30, -30, 100, 0}, {30, 30, 100, 0}, {-30, 30, 100, 0}},
               {Colour(0, 0xff0000), Colour(0, 0xff0000), Colour(0, 0x00ff00), Colour(0, 0x0000ff)},
               {{0, 1, 3}, {1, 2, 3}});
  ASSERT_EQ(DrawMesh(m), 0);
  EXPECT_EQ(zglSetUpState(r)->x87Writer, ZGL_X87_WRITE_OPAQUE);
  auto channel = [&](int x, int y, int c) { return int((Px(x, y) >> (8 * c)) & 0xff); };
  EXPECT_GT(channel(22, 22, 2), 240);  // near vertex 0: red
  EXPECT_LT(channel(22, 22, 0), 16);
  EXPECT_GT(channel(77, 77, 1), 200);  // near vertex 2: green
  EXPECT_LT(channel(77, 77, 2), 32);
  EXPECT_TRUE(Drawn(60, 40));
  EXPECT_TRUE(Drawn(40, 60));
  EXPECT_FALSE(Drawn(15, 50));
  EXPECT_FALSE(Drawn(50, 85));
  float z;
  std::memcpy(&z, &depthPixels[50 * 100 + 50], 4);
  EXPECT_NEAR(z, 100.0f, 0.01f);
}

// Face list entries of two vertices are skipped and the walk goes on; an
// index past the vertices or a count past the block ends the walk.
TEST_F(X87MeshTest, FaceListWalkSkipsShortFacesAndStopsAtBadOnes) {
  const std::vector<E3D_FLOAT_VECTOR> p = {{-30, -30, 100, 0}, {30, -30, 100, 0}, {30, 30, 100, 0}, {-30, 30, 100, 0}};
  const std::vector<E3D_VERTEX_DATA> c(4, Colour(0, 0xffffff));
  {
    const Mesh m(E3D_PRIM_MESH | E3D_PRIM_COLORS, &surface, p, c, {{0, 1}, {1, 2, 3}});
    ASSERT_EQ(DrawMesh(m), 0);
    EXPECT_FALSE(Drawn(22, 22));
    EXPECT_TRUE(Drawn(77, 77));
  }
  pixels.assign(pixels.size(), 0x00112233);
  depthPixels.assign(depthPixels.size(), ZGL_FAR_DEPTH_BITS);
  {
    const Mesh m(E3D_PRIM_MESH | E3D_PRIM_COLORS, &surface, p, c, {{0, 1, 7}, {1, 2, 3}});
    ASSERT_EQ(DrawMesh(m), 0);
    EXPECT_FALSE(Drawn(77, 77));
  }
  {
    Mesh m(E3D_PRIM_MESH | E3D_PRIM_COLORS, &surface, p, c, {{1, 2, 3}});
    e3dMeshIndexBlock(m.d)[2] = 1000;  // the face claims more indices than the block holds
    ASSERT_EQ(DrawMesh(m), 0);
    EXPECT_FALSE(Drawn(77, 77));
  }
}

// A triangle reaching in front of the near plane is cut there: the depth
// image keeps no depth nearer than the plane, and the part behind it is
// drawn.
TEST_F(X87MeshTest, FacesAreClippedAtTheNearPlane) {
  r->slots.SetDepthRange(r, 80.0f, 1e6f);
  const Mesh m(E3D_PRIM_MESH | E3D_PRIM_COLORS, &surface, {{-40, -20, 100, 0}, {40, -20, 100, 0}, {0, 20, 40, 0}},
               {Colour(0, 0xffffff), Colour(0, 0xffffff), Colour(0, 0x000000)}, {{0, 1, 2}});
  ASSERT_EQ(DrawMesh(m), 0);
  EXPECT_TRUE(Drawn(50, 31));
  int drawn = 0;
  for (size_t i = 0; i < depthPixels.size(); ++i) {
    if (depthPixels[i] == ZGL_FAR_DEPTH_BITS) continue;
    ++drawn;
    float z;
    std::memcpy(&z, &depthPixels[i], 4);
    EXPECT_GE(z, 79.9f) << i;
  }
  EXPECT_GT(drawn, 300);
  // The new vertices at z = 80 lie a third of the way to the near vertex:
  // their colour B is about 255 x 2 / 3.
  EXPECT_NEAR(int(Px(50, 41) & 0xff), 175, 12);
}

// A one-sided surface skips faces whose first vertex normal turns away
// from the eye; without the flag both are drawn.
TEST_F(X87MeshTest, OneSidedFacesFacingAwayAreSkipped) {
  const std::vector<E3D_FLOAT_VECTOR> p = {{-30, -30, 100, 0}, {30, -30, 100, 0}, {-30, 30, 100, 0}};
  r->slots.LightVertices = nullptr;  // the surface's default colours, unlit
  surface.color = 0;
  surface.color2 = 0xffffff;
  for (uint32_t flags : {0u, E3D_SURF_ONE_SIDED}) {
    for (float nz : {-1.0f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << flags << " " << nz);
      surface.flags = flags;
      pixels.assign(pixels.size(), 0x00112233);
      depthPixels.assign(depthPixels.size(), ZGL_FAR_DEPTH_BITS);
      const std::vector<E3D_FLOAT_VECTOR> n(3, E3D_FLOAT_VECTOR{0, 0, nz, 0});
      const Mesh m(E3D_PRIM_MESH | E3D_PRIM_NORMALS, &surface, p, {}, {{0, 1, 2}}, n);
      ASSERT_EQ(DrawMesh(m), 0);
      EXPECT_EQ(Drawn(30, 30), flags == 0 || nz < 0);
    }
  }
}

// Texture coordinates per vertex, scaled by the level of detail: the far
// textures with shift 1 halve them.
TEST_F(X87MeshTest, TexturedFacesFollowTheLevelOfDetail) {
  ZGL_IMAGE_INFO* nearTexture = zglCreateImageBuffer(0, 8, 8, 32, 0);
  ZGL_IMAGE_INFO* farTexture = zglCreateImageBuffer(0, 8, 8, 32, 0);
  ASSERT_TRUE(nearTexture && farTexture);
  textures.push_back(nearTexture);
  textures.push_back(farTexture);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      zglSetPixel(nearTexture, u, v, uint32_t(u * 16 | v * 16 << 8));
      zglSetPixel(farTexture, u, v, uint32_t(u * 16 | v * 16 << 8 | 0x800000));
    }
  surface.flags = E3D_SURF_TEXTURED;
  surface.texture1 = nearTexture;
  surface.texture3 = farTexture;
  surface.farScale = 1.0f;
  // Texels 4 screen pixels wide near; 8 wide far (coordinates halved).
  const Mesh m(E3D_PRIM_MESH | E3D_PRIM_TEXCOORDS, &surface, {{-40, -40, 100, 0}, {-8, -40, 100, 0}, {-40, -8, 100, 0}},
               {Uv(0, 0), Uv(8, 0), Uv(0, 8)}, {{0, 1, 2}});
  for (float lod : {1e30f, 50.0f}) {
    SCOPED_TRACE(lod);
    surface.farDepth = lod;
    pixels.assign(pixels.size(), 0);
    depthPixels.assign(depthPixels.size(), ZGL_FAR_DEPTH_BITS);
    ASSERT_EQ(DrawMesh(m), 0);
    const bool far = lod < 100;
    for (auto [x, y] : {std::pair{11, 11}, {21, 13}, {15, 23}}) {
      const double k = far ? 8.0 : 4.0;
      const int u = int(std::lround((x - 10) / k)), v = int(std::lround((y - 10) / k));
      EXPECT_EQ(Px(x, y) & 0xffffff, uint32_t(u * 16 | v * 16 << 8 | (far ? 0x800000 : 0))) << x << "," << y;
    }
  }
}

TEST_F(X87MeshTest, TransparencyOf256DrawsNothing) {
  surface.transparency = 256;
  const Mesh m(E3D_PRIM_MESH | E3D_PRIM_COLORS, &surface, {{-30, -30, 100, 0}, {30, -30, 100, 0}, {-30, 30, 100, 0}},
               {Colour(0, 0xffffff), Colour(0, 0xffffff), Colour(0, 0xffffff)}, {{0, 1, 2}});
  void* rec = r->slots.PreparePrimitive(r, stack, m.d);
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(r->slots.ProcessPrimitive(r, stack, rec), nullptr);
  static_cast<ZGLPreparedPrimitive*>(rec)->transparency = 256;
  ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
  EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
  EXPECT_FALSE(Drawn(30, 30));
}

}  // namespace

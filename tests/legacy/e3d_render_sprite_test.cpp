// The 3D render sprite: a server shows what the polygon renderer draws.
#include "legacy/sprite/e3d_render_sprite.h"

#include <algorithm>

#include "tests/legacy/e_sprite_test_support.h"
#include "tests/simd/mesh_description.h"
#include "zsl/zsl_stack_heap.h"

namespace e3d_render_sprite_test {

using mesh_test::Mesh;

// The fixture brackets each test with a count of live stack heaps, so a renderer or sprite that
// keeps one after it is gone fails the test in TearDown.
class RenderSpriteTest : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    // Counted after the base SetUp and compared before the base TearDown, so whatever the base
    // class holds is in both numbers.
    m_stacks = zslStackHeapCountLive();
    surface.color = 0x00C08040;
    surface.farDepth = 1e30f;
  }
  void TearDown() override {
    EXPECT_EQ(zslStackHeapCountLive(), m_stacks);
    SpriteTest::TearDown();
  }
  // A cube of side 4 about (1, -1, 12), turned so three faces show; lit,
  // its corners carry normals pointing away from the centre.
  Mesh Cube(bool lit) {
    std::vector<E3D_FLOAT_VECTOR> p, n;
    // Bits 0, 1 and 2 of the corner number choose the sign of x, y and z: corner 5 is (2, -2, 2).
    // The face list below relies on this numbering.
    for (int i = 0; i < 8; ++i) {
      const float x = (i & 1) ? 2.0f : -2.0f, y = (i & 2) ? 2.0f : -2.0f, z = (i & 4) ? 2.0f : -2.0f;
      // About y by 30 degrees, then about x by 20 degrees.
      const float c1 = 0.8660254f, s1 = 0.5f, c2 = 0.9396926f, s2 = 0.3420201f;
      const float x1 = x * c1 + z * s1, z1 = -x * s1 + z * c1;
      const float y2 = y * c2 - z1 * s2, z2 = y * s2 + z1 * c2;
      p.push_back({x1 + 1.0f, y2 - 1.0f, z2 + 12.0f, 0});
      // A corner lies sqrt(12) = 3.4641 from the centre, so k gives normals of length 1. They use
      // the turned corner before it is moved to (1, -1, 12).
      const float k = 0.28867513f;  // 1 / (2 sqrt 3)
      n.push_back({x1 * k, y2 * k, z2 * k, 0});
    }
    if (lit) {
      // This changes the fixture's own surface and nothing resets it within a test, so an unlit
      // cube has to be built before a lit one.
      surface.flags = 0x1;
      surface.diffuse = 255;
    }
    return Mesh(lit ? E3D_PRIM_MESH | E3D_PRIM_NORMALS : E3D_PRIM_MESH, &surface, p, {},
                {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                 {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}},
                lit ? n : std::vector<E3D_FLOAT_VECTOR>{});
  }
  void DrawCube(bool lit);
  const float projection[3] = {32, 32, 64};
  E3D_SURFACE_ATTRIBUTE surface{};
  uint32_t m_stacks = 0;
};

TEST_F(RenderSpriteTest, ServerImageEqualsTheRenderersOwnOutput) {
  for (const bool lit : {false, true}) {
    SCOPED_TRACE(lit ? "lit" : "unlit");
    DrawCube(lit);
  }
}

void RenderSpriteTest::DrawCube(bool lit) {
  Mesh cube = Cube(lit);
  // Both drawing paths get these same lights. The directional vector has length 1: 0.2304 + 0.36 +
  // 0.4096.
  E3D_LIGHT_DESC lights[2] = {};
  lights[0].type = E3D_LIGHT_AMBIENT;
  lights[0].color[0] = lights[0].color[1] = lights[0].color[2] = 60;
  lights[0].intensity = 1.0f;
  lights[1].type = E3D_LIGHT_DIRECTIONAL;
  lights[1].color[0] = lights[1].color[1] = lights[1].color[2] = 255;
  lights[1].intensity = 1.0f;
  lights[1].vector[0] = 0.48f;
  lights[1].vector[1] = -0.6f;
  lights[1].vector[2] = 0.64f;
  ZGLImage own;
  ASSERT_NE(own.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
  FillPixels(own.GetInfo(), 0xFF102030);
  {
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(own.GetInfo(), nullptr, nullptr, projection, 0x4000, 0, 1), 0);
    if (lit) {
      ASSERT_EQ(r.SetLights(2, lights), 0);
    }
    ASSERT_EQ(r.AddPrimitive(cube.d, nullptr, 0, 0, nullptr), 0);
    ASSERT_EQ(r.PrepareRender(), 0);
    ASSERT_EQ(r.Render(nullptr, false, 0), 0);
    r.ClearPolygons();
  }
  // Without this check two blank images would compare equal and the test would pass with nothing
  // drawn.
  ASSERT_NE(PixelAt(own.GetInfo(), 33, 31), 0xFF102030u) << "the cube is drawn";

  RecordingServer server;
  ASSERT_NE(server.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
  server.SetBackground(0xFF102030, true);
  ZGLImage scratch;
  ASSERT_NE(scratch.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
  E3DRenderSprite* s = new E3DRenderSprite;
  ASSERT_EQ(s->Initialize(scratch.GetInfo(), nullptr, nullptr, projection, 0x4000, 0, 1), 0);
  if (lit) {
    ASSERT_EQ(s->SetLights(2, lights), 0);
  }
  server.AddSprite(0, s);
  s->Show(true);
  // A first update with the sprite still empty settles the server, so what is recorded after the
  // clear below comes from PrepareRender alone.
  server.Invalidate(nullptr);
  server.UpdateImage();
  ASSERT_EQ(s->AddPrimitive(cube.d, nullptr, 0, 0, nullptr), 0);
  server.seen.clear();
  EXPECT_EQ(s->PrepareRender(), 0);
  ZGL_RECT area;
  s->GetRectangle(area);
  EXPECT_LE(area.left, 33);
  EXPECT_GE(area.right, 33);
  EXPECT_LE(area.top, 31);
  EXPECT_GE(area.bottom, 31);
  ASSERT_EQ(server.seen.size(), 2u) << "old and new area";
  EXPECT_TRUE(SameRect(server.seen[1], area));
  // The update has to come before ClearPolygons, while the sprite still has its polygons to draw.
  server.UpdateImage();
  s->ClearPolygons();
  EXPECT_EQ(Pixels(server.GetInfo()), Pixels(own.GetInfo()));
  if (lit) {
    // Faces turned differently to the light differ in shade.
    std::vector<uint32_t> shades = Pixels(own.GetInfo());
    // std::unique drops adjacent duplicates, hence the sort. The background can account for one
    // value, so more than three means at least three shades on the cube.
    std::sort(shades.begin(), shades.end());
    EXPECT_GT(std::unique(shades.begin(), shades.end()) - shades.begin(), 3);
  }
}

}  // namespace

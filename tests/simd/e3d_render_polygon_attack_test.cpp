// Hostile use of the old layer's polygon renderer: buffers cleared under
// each other, maps of the wrong depth, non-finite geometry into targets of
// exactly their pixels, lying light counts, calls out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "simd/e3d_render_polygon.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_vertex_lighting.h"
#include "tests/simd/mesh_description.h"
#include "tests/simd/processor_forms.h"
#include "tests/support/heap_balance.h"
#include "zsl/zsl_stack_heap.h"

namespace e3d_render_polygon_attack_test {

using mesh_test::Mesh;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kBackground = 0x00102030;

// Each test draws into the member images with a renderer of its own. The image records point into
// the two vectors, so the size is changed through Resize, before the renderer is made, and the
// stack and heap checks run after that renderer is gone.
class E3DRenderPolygonAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    stacks = zslStackHeapCountLive();
    Resize(64, 64);
    surface.color = 0x00C08040;
    surface.farDepth = 1e30f;
  }
  void TearDown() override {
    EXPECT_EQ(zslStackHeapCountLive(), stacks);
    HeapBalancedTest::TearDown();
  }
  // A target and depth image of exactly w x h pixels (no padding, so a
  // write past them is seen by the address checker).
  void Resize(int32_t w, int32_t h) {
    pixels.assign(size_t(w) * h, kBackground);
    // Read as a float, 0x7F000000 is 2^127, about 1.7e38: finite and far behind the squares at z =
    // 10.
    depthPixels.assign(size_t(w) * h, 0x7F000000);
    for (auto [info, p] : {std::pair{&target, pixels.data()}, std::pair{&depth, depthPixels.data()}}) {
      *info = ZGL_IMAGE_INFO{};
      info->size = ZGL_IMAGE_INFO_PLAIN;
      info->pixels = reinterpret_cast<uint8_t*>(p);
      info->width = w;
      info->height = h;
      info->bitsPerPixel = 32;
      info->pitch = w * 4;
      info->imageBytes = w * h * 4;
    }
  }
  // Two triangles share the diagonal from the first to the third corner. The depth is 10 and the
  // normals point back along z. With the default projection, x = -2 lands at 32 - 64 * 2 / 10 =
  // 19.2 and x = 2 at 44.8.
  Mesh Square(float x0, float y0, float x1, float y1) {
    return Mesh(E3D_PRIM_MESH | E3D_PRIM_NORMALS, &surface, {{x0, y0, 10, 0}, {x1, y0, 10, 0}, {x1, y1, 10, 0}, {x0, y1, 10, 0}}, {},
                {{0, 1, 2}, {0, 2, 3}}, {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}});
  }
  // The null context makes the renderer draw with its own. The primitives stay listed, so the
  // caller clears them. A failed ASSERT in here leaves this helper, not the test that called it.
  void Draw(E3DRenderPolygon& r) {
    r.PrepareRender();
    ASSERT_EQ(r.Render(nullptr, false, 0), 0);
  }

  const float projection[3] = {32, 32, 64};
  std::vector<uint32_t> pixels, depthPixels;
  ZGL_IMAGE_INFO target{}, depth{};
  E3D_SURFACE_ATTRIBUTE surface{};
  uint32_t stacks = 0;
  // The SSE forms whatever ran before: the processor flags stay as the
  // first library start detected them.
  ScopedForms m_forms{Forms::Sse};
};

// Clearing one buffer leaves the other's primitives whole: what is added
// after the clear does not land in them.
TEST_F(E3DRenderPolygonAttackTest, ClearingOneBufferKeepsTheOthersPrimitives) {
  // The squares cover columns of about 12.8 to 25.6 and 38.4 to 51.2, so they share no pixel and
  // anything of the right one in the final image breaks the comparison.
  Mesh left = Square(-3, -1, -1, 1), right = Square(1, -1, 3, 1);
  std::vector<uint32_t> expected;
  {
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x4000, 0, 1), 0);
    ASSERT_EQ(r.AddPrimitive(left.d, nullptr, 0, 0, nullptr), 0);
    Draw(r);
    r.ClearPolygons();
    expected = pixels;
  }
  Resize(64, 64);
  E3DRenderPolygon r;
  ASSERT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x4000, 0, 1), 0);
  ASSERT_EQ(r.AddPrimitive(left.d, nullptr, 0, 0, nullptr), 0);
  r.SelectBuffer(1);
  ASSERT_EQ(r.AddPrimitive(right.d, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(r.ClearPolygons(), 0);
  // Eight primitives follow the clear of buffer 1 to take up the memory it gave back. If that
  // memory overlapped what buffer 0 still lists, they would overwrite the left square.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(r.AddPrimitive(right.d, nullptr, 0, 0, nullptr), 0);
  r.ClearPolygons();
  r.SelectBuffer(0);
  // The count shows that the entry is still listed, the image that the prepared data behind it is
  // unchanged.
  ASSERT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, 1u);
  Draw(r);
  EXPECT_EQ(pixels, expected);
  r.ClearPolygons();
}

// A projection light whose depth map is not of 32-bit depths: nothing is
// read past its pixels.
TEST_F(E3DRenderPolygonAttackTest, ADepthMapOfSmallPixelsIsNotReadAsFloats) {
  for (const int32_t bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    Resize(64, 64);
    // Rows of 4, 8, 12 and 16 bytes. With 8-bit pixels the whole map is 16 bytes, while sixteen
    // 32-bit depths would take 64.
    const int32_t pitch = 4 * bits / 8;
    std::vector<uint8_t> mapPixels(size_t(pitch) * 4, 0);
    ZGL_IMAGE_INFO map{};
    map.size = ZGL_IMAGE_INFO_PLAIN;
    map.pixels = mapPixels.data();
    map.width = map.height = 4;
    map.bitsPerPixel = bits;
    map.pitch = pitch;
    map.imageBytes = pitch * 4;
    E3D_PROJECTOR block{};
    block.position = {0, 0, 0, 0};
    block.direction = {0, 0, 1, 0};
    block.mapOrigin = {-2, -2, 10, 0};
    block.mapU = {0.99f, 0, 0, 0};
    block.mapV = {0, 0.99f, 0, 0};
    block.depthImage = &map;
    E3D_LIGHT_DESC light{};
    light.type = E3D_LIGHT_DIRECTIONAL | E3D_LIGHT_HAS_PROJECTOR;
    light.color[0] = light.color[1] = light.color[2] = 255;
    light.intensity = 1.0f;
    light.vector[2] = 1.0f;
    light.projector = &block;
    surface.flags = 0x1;
    surface.diffuse = 255;
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x4000, 0, 1), 0);
    // The form that reads shadow maps, whatever the processor.
    r.GetRenderContext()->slots.LightVertices = zglSseLightVertices;
    ASSERT_EQ(r.SetLights(1, &light), 0);
    Mesh m = Square(-2, -2, 2, 2);
    ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
    Draw(r);
    r.ClearPolygons();
    // A 32-bit map of depth 0 shadows the square: the map is read.
    if (bits == 32) {
      // Row 32, column 32 is the middle of the square. The mask drops the top byte. For the
      // smaller pixel sizes no colour is expected; those rounds are about the memory read.
      EXPECT_EQ(pixels[32 * 64 + 32] & 0xFFFFFF, 0u) << std::hex << pixels[32 * 64 + 32];
    }
  }
}

// Non-finite and huge geometry into targets of exactly their pixels, with
// and without a clip inside them.
TEST_F(E3DRenderPolygonAttackTest, HostileGeometryIntoExactTargets) {
  // The shapes in turn: one NaN corner; infinite corners; huge but finite ones; values near the
  // float limit over z = 1e-30, where x / z overflows to infinity; corners behind the eye and at
  // depth 0 and -0; depths of 1e30, infinity and NaN; four equal points without area.
  const std::vector<std::vector<E3D_FLOAT_VECTOR>> shapes = {
      {{kNaN, 0, 10, 0}, {1, 0, 10, 0}, {1, 1, 10, 0}, {0, 1, 10, 0}},
      {{-kInf, -kInf, 10, 0}, {kInf, -kInf, 10, 0}, {kInf, kInf, 10, 0}, {-kInf, kInf, 10, 0}},
      {{-1e30f, -1e30f, 10, 0}, {1e30f, -1e30f, 10, 0}, {1e30f, 1e30f, 10, 0}, {-1e30f, 1e30f, 10, 0}},
      {{-3e38f, -1, 1e-30f, 0}, {3e38f, -1, 1e-30f, 0}, {0, 3e38f, 1e-30f, 0}, {0, 0, 1e-30f, 0}},
      {{-4, -4, -10, 0}, {4, -4, 10, 0}, {4, 4, 0, 0}, {-4, 4, -0.0f, 0}},
      {{-1e6f, -1e6f, 1, 0}, {1e6f, -1e6f, 1e30f, 0}, {1e6f, 1e6f, kInf, 0}, {-1e6f, 1e6f, kNaN, 0}},
      {{0.5f, 0.5f, 10, 0}, {0.5f, 0.5f, 10, 0}, {0.5f, 0.5f, 10, 0}, {0.5f, 0.5f, 10, 0}},
  };
  const std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1}, {3, 2}, {2, 7}, {17, 1}};
  const uint32_t flagsList[] = {0x0, 0x1, 0x4, 0x1 | 0x400};
  for (const auto& [w, h] : sizes)
    for (const bool clipped : {false, true})
      for (const uint32_t flags : flagsList)
        for (size_t s = 0; s < shapes.size(); ++s) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " clip " << clipped << " flags " << flags << " shape "
                                          << s);
          Resize(w, h);
          surface.flags = flags;
          const float small[3] = {float(w) / 2, float(h) / 2, 16};
          // The right and bottom edges belong to the clip: a 17 x 1 target gets columns 0 to 8,
          // and columns 9 to 16 must keep the background. In the 1 x 1 target the clip is the one
          // pixel, so there the comparison below has nothing to look at.
          const ZGL_RECT clip(0, 0, w / 2, h / 2);
          E3DRenderPolygon r;
          ASSERT_EQ(r.Initialize(&target, clipped ? &clip : nullptr, &depth, small, 0x4000, 0, 1), 0);
          // Needs the context made by Initialize; without one the call answers 1. Corners at z =
          // -10, 0 or 1e-30 lie in front of this range and those at 1e30 beyond it.
          r.SetZClipRange(1.0f, 100.0f);
          Mesh m(E3D_PRIM_MESH | E3D_PRIM_NORMALS, &surface, shapes[s], {}, {{0, 1, 2}, {0, 2, 3}},
                 {{kNaN, 0, -1, 0}, {0, 0, -1, 0}, {0, kInf, -1, 0}, {0, 0, 0, 0}});
          ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
          const uint32_t factors[2] = {0xFFFFFFFF, 0xFFFFFFFF};
          ASSERT_EQ(r.AddPrimitive(m.d, factors, 256, 0, nullptr), 0);
          Draw(r);
          r.ClearPolygons();
          if (clipped)
            for (int32_t y = 0; y < h; ++y)
              for (int32_t x = 0; x < w; ++x)
                if (x > w / 2 || y > h / 2) {
                  EXPECT_EQ(pixels[size_t(y) * w + x], kBackground) << x << "," << y;
                }
        }
}

// Light counts that lie, z ranges that make no sense, calls out of order.
TEST_F(E3DRenderPolygonAttackTest, LyingCountsAndCallsOutOfOrder) {
  // A renderer that was never initialised answers 0 to adding and clearing, 1 to a z range or
  // lights, and 3 to a null parameter record.
  E3DRenderPolygon r;
  Mesh m = Square(-2, -2, 2, 2);
  // Nothing made yet.
  EXPECT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(r.ClearPolygons(), 0);
  EXPECT_EQ(r.SetZClipRange(1, 2), 1);
  const uint8_t record[20] = {};
  EXPECT_EQ(r.SetParameterRecord(nullptr), 3);
  E3D_LIGHT_DESC light{};
  light.type = E3D_LIGHT_POINT | E3D_LIGHT_HAS_PROJECTOR;  // a point light with no block
  light.vector[2] = 5;
  light.intensity = kNaN;
  EXPECT_EQ(r.SetLights(1, &light), 1);

  ASSERT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0, 0, 7), 0);
  // A second initialisation keeps what was made.
  ASSERT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x100000, 4096, 0), 0);
  r.SetParameterRecord(record);
  // NaN, reversed, infinite and empty ranges come first; the ordinary 1 to 100 last shows that the
  // renderer still takes a good range after them.
  for (const auto& range : {std::pair{kNaN, kNaN}, std::pair{100.0f, 1.0f}, std::pair{-kInf, kInf},
                            std::pair{0.0f, 0.0f}, std::pair{1.0f, 100.0f}}) {
    r.SetZClipRange(range.first, range.second);
    ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
    Draw(r);
    r.ClearPolygons();
  }
  // One light stands behind these counts, so they have to be refused before any entry is read. The
  // capacity still at 0 shows that no buffer was made for them.
  EXPECT_EQ(r.SetLights(0xFFFFFFFFu, &light), 1);
  EXPECT_EQ(r.SetLights(0x80000000u, &light), 1);
  EXPECT_EQ(r.GetLightCapacity(), 0u);
  // Bad values inside the entries, unlike bad counts, are accepted. The type with all bits set
  // also claims a projector while its pointer is null.
  const E3D_LIGHT_DESC kinds[] = {light,
                                  {E3D_LIGHT_FOG, {1, 2, 3, 0}, 0.0f, kNaN, {0, 0, 0}, nullptr},
                                  {E3D_LIGHT_AMBIENT_PLUS_ONE, {255, 255, 255, 0}, 1, 1, {0, 0, 0}, nullptr},
                                  {E3D_LIGHT_DIRECTIONAL, {255, 255, 255, 0}, 1e30f, 1, {kNaN, 0, 0}, nullptr},
                                  {E3D_LIGHT_DIRECTIONAL, {255, 255, 255, 0}, -1e30f, 1, {0, 0, 0}, nullptr},
                                  {0xFFFFFFFFu, {255, 255, 255, 0}, 1, 1, {0, 0, 1}, nullptr},
                                  {0x7u, {255, 255, 255, 0}, 1, 1, {0, 0, 1}, nullptr}};
  EXPECT_EQ(r.SetLights(sizeof kinds / sizeof kinds[0], kinds), 0);
  surface.flags = 0x1;
  ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
  Draw(r);
  // Closed with primitives listed, then used again.
  EXPECT_EQ(r.Close(), 0);
  // After Close the renderer answers like one never initialised: adding gives 0 and Render 1. The
  // next Initialize brings it back to drawing.
  EXPECT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(r.PrepareRender(), 0);
  EXPECT_EQ(r.Render(nullptr, false, 0), 1);
  ASSERT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x4000, 0, 1), 0);
  ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
  Draw(r);
  r.ClearPolygons();
}

// A depth image that does not match the target (smaller, or of other
// pixels) is not written past.
TEST_F(E3DRenderPolygonAttackTest, AMismatchedDepthImageIsNotWrittenPast) {
  struct Case {
    int32_t w, h, bits;
  };
  // The 64 x 2 image has the target's row length but 2 of its 64 rows. The 16-bit one has all
  // rows, but 64 x 64 x 2 = 8192 bytes where 32-bit depths would take 16384.
  const Case cases[] = {{4, 4, 32}, {64, 2, 32}, {64, 64, 16}, {64, 64, 8}, {64, 64, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.bits);
    const int32_t pitch = c.w * c.bits / 8;
    std::vector<uint8_t> small(size_t(pitch) * c.h, 0x7F);
    ZGL_IMAGE_INFO d{};
    d.size = ZGL_IMAGE_INFO_PLAIN;
    d.pixels = small.data();
    d.width = c.w;
    d.height = c.h;
    d.bitsPerPixel = c.bits;
    d.pitch = pitch;
    d.imageBytes = pitch * c.h;
    surface.flags = 0;
    E3DRenderPolygon r;
    // The result is not checked: refused or taken, the depth image must not be written past by the
    // drawing that follows.
    r.Initialize(&target, nullptr, &d, projection, 0x4000, 0, 1);
    // From 32 - 64 * 8 / 10 = -19.2 to 83.2, so the square covers the whole target and reaches
    // every row.
    Mesh m = Square(-8, -8, 8, 8);
    ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
    Draw(r);
    r.ClearPolygons();
  }
}

// Targets of every pixel size, exactly as large as their pixels, and with a
// pitch that lies.
TEST_F(E3DRenderPolygonAttackTest, TargetsOfEveryPixelSizeAreNotWrittenPast) {
  struct Case {
    int32_t bits, pitchCut;
  };
  const Case cases[] = {{8, 0}, {15, 0}, {16, 0}, {24, 0}, {32, 0}, {1, 0}, {4, 0}, {32, 4}, {32, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, pitch cut " << c.pitchCut);
    const int32_t w = 13, h = 9;
    // Bits are rounded up to whole bytes: 13 pixels of 1 bit take 2 bytes, of 15 bits 25. With 32
    // bits the row is 52 bytes; a cut of 4 gives 48, one pixel short, and a cut of 64 gives -12.
    const int32_t pitch = (w * c.bits + 7) / 8 - c.pitchCut;
    // The floor of 1 keeps a negative pitch from turning into a huge size: -12 gives a buffer of 9
    // bytes.
    std::vector<uint8_t> bytes(size_t(std::max(pitch, 1)) * h, 0x55);
    ZGL_IMAGE_INFO t{};
    t.size = ZGL_IMAGE_INFO_PLAIN;
    t.pixels = bytes.data();
    t.width = w;
    t.height = h;
    t.bitsPerPixel = c.bits;
    t.pitch = pitch;
    t.imageBytes = pitch * h;
    for (const uint32_t flags : {0x0u, 0x1u, 0x4u}) {
      surface.flags = flags;
      const float small[3] = {6.5f, 4.5f, 13};
      E3DRenderPolygon r;
      r.Initialize(&t, nullptr, nullptr, small, 0x4000, 0, 1);
      Mesh m = Square(-20, -20, 20, 20);
      ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
      Draw(r);
      r.ClearPolygons();
    }
  }
}

// Textures of exactly their pixels (and palettes of exactly their
// entries), of every depth and odd sizes, sampled far outside.
TEST_F(E3DRenderPolygonAttackTest, TexturesOfExactPixelsAreReadInside) {
  struct Case {
    int32_t w, h, bits;
  };
  const Case cases[] = {{1, 1, 32}, {3, 5, 32}, {4096, 1, 32}, {1, 4096, 32}, {5, 3, 1}, {5, 3, 2},
                        {5, 3, 4}, {7, 3, 8}, {3, 3, 16}, {3, 3, 24}, {1, 1, 8}};
  const std::vector<E3D_VERTEX_DATA> far = {mesh_test::Uv(-1e6f, -1e6f), mesh_test::Uv(1e6f, -3.5f),
                                            mesh_test::Uv(4095.99f, 1e9f), mesh_test::Uv(kNaN, kInf)};
  const std::vector<E3D_VERTEX_DATA> inside = {mesh_test::Uv(0, 0), mesh_test::Uv(1, 0), mesh_test::Uv(1, 1),
                                               mesh_test::Uv(0, 1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.bits);
    const int32_t pitch = (c.w * c.bits + 7) / 8;
    std::vector<uint8_t> texels(size_t(pitch) * c.h, 0xFF);
    // Exactly 2, 4, 16 or 256 entries. Texels of 0xFF pick the last of them, so an index one too
    // high would already read past the end.
    std::vector<uint32_t> palette(c.bits <= 8 ? size_t{1} << c.bits : 0, 0x00FFFFFF);
    ZGL_IMAGE_INFO plain{};
    plain.size = ZGL_IMAGE_INFO_PLAIN;
    plain.formatFlags = c.bits <= 8 ? ZGL_IMAGE_PALETTED : 0;
    plain.pixels = texels.data();
    plain.width = c.w;
    plain.height = c.h;
    plain.bitsPerPixel = c.bits;
    plain.pitch = pitch;
    plain.imageBytes = pitch * c.h;
    plain.palette = palette.empty() ? nullptr : palette.data();
    plain.paletteCount = uint32_t(palette.size());
    ZGL_IMAGE_INFO* tex = zglCreateImageBufferView(&plain, nullptr, ZGL_IMAGE_CREATE_NO_CONVERT);
    ASSERT_NE(tex, nullptr);
    for (const uint32_t flags : {0x1u | E3D_SURF_TEXTURED, 0x1u | E3D_SURF_TEXTURED | E3D_SURF_BILINEAR,
                                 0x4u | E3D_SURF_TEXTURED, 0x1u | E3D_SURF_ENV_OWN}) {
      for (const auto* uv : {&inside, &far}) {
        // Starts from a cleared surface, which also drops the pointers to the texture deleted at
        // the end of the previous round.
        surface = E3D_SURFACE_ATTRIBUTE{};
        surface.flags = flags;
        surface.color = 0x00FFFFFF;
        surface.farDepth = 1e30f;
        surface.texture1 = surface.texture2 = surface.texture3 = surface.texture4 = tex;
        Mesh m(E3D_PRIM_MESH | E3D_PRIM_NORMALS | E3D_PRIM_TEXCOORDS, &surface,
               {{-2, -2, 10, 0}, {2, -2, 10, 0}, {2, 2, 10, 0}, {-2, 2, 10, 0}}, *uv, {{0, 1, 2}, {0, 2, 3}},
               {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}});
        E3DRenderPolygon r;
        ASSERT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x4000, 0, 1), 0);
        ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
        // The second copy takes the same coordinates through the argument instead of the record.
        // The cast relies on a vertex data item being as large as one coordinate pair.
        ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, reinterpret_cast<const E3D_TEXTURE_COORD*>(uv->data())), 0);
        Draw(r);
        r.ClearPolygons();
      }
    }
    // Comes after the renderers that drew with it are gone, and before the texels and palette
    // behind it go out of scope.
    zglDeleteImageBuffer(tex);
  }
}

// The effect passes and the shared (traced) drawing over hostile geometry:
// no hang, nothing past the target.
TEST_F(E3DRenderPolygonAttackTest, EffectPassesAndTracedDrawingOverHostileGeometry) {
  const std::vector<std::vector<E3D_FLOAT_VECTOR>> shapes = {
      {{kNaN, kNaN, kNaN, 0}, {1, 0, 10, 0}, {1, 1, 10, 0}, {0, 1, 10, 0}},
      {{-kInf, -kInf, 10, 0}, {kInf, -kInf, 10, 0}, {kInf, kInf, 10, 0}, {-kInf, kInf, 10, 0}},
      {{-1e30f, -1e30f, 10, 0}, {1e30f, -1e30f, 10, 0}, {1e30f, 1e30f, 1e30f, 0}, {-1e30f, 1e30f, 10, 0}},
      {{-4, -4, -10, 0}, {4, -4, 10, 0}, {4, 4, 0, 0}, {-4, 4, -0.0f, 0}},
      {{0.5f, 0.5f, 10, 0}, {0.5f, 0.5f, 10, 0}, {0.5f, 0.5f, 10, 0}, {0.5f, 0.5f, 10, 0}},
      {{-2, -2, 10, 0}, {2, -2, 10, 0}, {2, 2, 10, 0}, {-2, 2, 10, 0}},
  };
  Resize(7, 5);
  const float small[3] = {3.5f, 2.5f, 7};
  for (const uint32_t renderFlags : {0x10u, 0x20u, 0x40u, 0x70u})
    for (const uint32_t flags : {0x1u, 0x4u, 0x4u | E3D_SURF_REFRACTION, 0x1u | 0x8000000u})
      for (const bool shared : {false, true}) {
        SCOPED_TRACE(testing::Message() << renderFlags << " " << flags << " " << shared);
        surface.flags = flags;
        surface.transparency = 100;
        surface.parameter = 0xFFFFFFFF;
        E3DRenderPolygon r;
        ASSERT_EQ(r.Initialize(&target, nullptr, &depth, small, 0x4000, 0, 1), 0);
        RenderKernelTable* ctx = r.GetRenderContext();
        // Effect lists fill while a primitive is added, and only if the render flags ask for it
        // and effectEnabled is set, so both come before the meshes.
        ctx->slots.SetRenderFlags(ctx, renderFlags);
        r.effectEnabled = 1;
        const uint8_t record[20] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0,
                                    0xFF, 0xFF, 0xFF, 0xFF};
        r.SetParameterRecord(record);
        std::vector<Mesh> meshes;
        for (const auto& shape : shapes)
          meshes.emplace_back(E3D_PRIM_MESH | E3D_PRIM_NORMALS, &surface, shape, std::vector<E3D_VERTEX_DATA>{},
                              std::vector<std::vector<uint32_t>>{{0, 1, 2}, {0, 2, 3}},
                              std::vector<E3D_FLOAT_VECTOR>{{0, 0, -1, 0}, {kNaN, 0, -1, 0}, {0, 0, 0, 0},
                                                            {0, 0, -1, 0}});
        // The meshes are added after the whole vector is built: emplace_back may move earlier
        // elements as it grows, and the renderer is given their descriptions. All shapes are then
        // rendered in one call.
        for (Mesh& m : meshes) ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 128, 0, nullptr), 0);
        r.PrepareRender();
        r.Render(nullptr, shared, 8);
        r.ClearPolygons();
      }
}

// Buffer sizes that lie: lists that cannot be had start empty and grow,
// and the renderer still draws.
TEST_F(E3DRenderPolygonAttackTest, HugeListCapacitiesStartEmpty) {
  // With 8-byte entries 0x20000001 x 8 is 0x100000008, which cut to 32 bits leaves 8, and
  // 0x80000000 x 8 leaves 0: sizes that look small enough to have.
  for (const uint32_t capacity : {0xFFFFFFFFu, 0x80000000u, 0x20000001u}) {
    SCOPED_TRACE(capacity);
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x4000, capacity, 1), 0);
    Mesh m = Square(-2, -2, 2, 2);
    ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, 1u);
    Draw(r);
    r.ClearPolygons();
  }
  EXPECT_NE(pixels[32 * 64 + 32], kBackground);
}

}  // namespace

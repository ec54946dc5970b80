/*
 * Draws a small square through the renderer and compares the pixels and depths with those of
 * kernel calls made one by one, and checks the state around that path. Primitives go into the
 * lists of the selected buffer, so a drawing test calls Initialize, AddPrimitive, PrepareRender,
 * Render and ClearPolygons in that order. Some tests replace entries in the context's slot table,
 * which exists once Initialize has run; file-level globals carry what the replacements see or
 * answer.
 */
#include "simd/e3d_render_polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "simd/zgl_image_buffer.h"
#include "simd/zgl_prepared_primitive.h"
#include "tests/simd/mesh_description.h"
#include "tests/simd/processor_forms.h"
#include "tests/support/heap_balance.h"
#include "zsl/zsl_stack_heap.h"

namespace e3d_render_polygon_test {

using mesh_test::Mesh;

// A 64 x 64 target with a depth image and a square of two triangles at
// z = 10 in front of the eye. The kernels are chosen by the processor flags,
// which stay as the first library start detected them: the tests pin the
// SSE forms so that they draw alike whatever ran before them.
class E3DRenderPolygonTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_stacks = zslStackHeapCountLive();
    pixels.assign(64 * 64, 0x00102030);
    // Read as a float this is 2^127, far behind the square, so the first drawing passes the depth
    // test.
    depthPixels.assign(64 * 64, 0x7F000000);
    Image(&target, pixels.data());
    Image(&depth, depthPixels.data());
    surface.color = 0x00C08040;
    surface.farDepth = 1e30f;
  }
  void TearDown() override {
    EXPECT_EQ(zslStackHeapCountLive(), m_stacks);
    HeapBalancedTest::TearDown();
  }
  // The record points into the caller's storage, which has to hold 64 x 64 values and stay in
  // place. A row is 64 x 4 = 256 bytes, without padding.
  static void Image(ZGL_IMAGE_INFO* i, uint32_t* p) {
    *i = ZGL_IMAGE_INFO{};
    i->size = ZGL_IMAGE_INFO_PLAIN;
    i->pixels = reinterpret_cast<uint8_t*>(p);
    i->width = i->height = 64;
    i->bitsPerPixel = 32;
    i->pitch = 256;
    i->imageBytes = 256 * 64;
  }
  // Projected it spans 32 - 64 * 2 / 10 = 19.2 to 44.8 both ways, so pixel (32, 32) is inside and
  // (2, 2) outside.
  Mesh Square() {
    return Mesh(E3D_PRIM_MESH, &surface, {{-2, -2, 10, 0}, {2, -2, 10, 0}, {2, 2, 10, 0}, {-2, 2, 10, 0}}, {},
                {{0, 1, 2}, {0, 2, 3}});
  }
  const float projection[3] = {32, 32, 64};
  std::vector<uint32_t> pixels, depthPixels;
  ZGL_IMAGE_INFO target{}, depth{};
  E3D_SURFACE_ATTRIBUTE surface{};
  uint32_t m_stacks = 0;
  ScopedForms m_forms{Forms::Sse};
};

TEST_F(E3DRenderPolygonTest, ConstructionStateAndClass) {
  E3DRenderPolygon r;
  EXPECT_STREQ(r.GetClassName(), "E3DRenderPolygon");
  EXPECT_TRUE(r.IsKindOf(&ZSLObject::m_RuntimeClass));
  // The same mode that the directly driven kernel test hands to SortPrimitives.
  EXPECT_EQ(r.sortMode, 3);
  EXPECT_EQ(r.effectEnabled, 0);
  EXPECT_EQ(r.GetThreadMode(), 1);
  // Render without a context has nothing to draw into.
  EXPECT_EQ(r.Render(nullptr, false, 0), 1);
  EXPECT_EQ(r.PrepareRender(), 0);
}

TEST_F(E3DRenderPolygonTest, InitializeRefusesMissingTargetOrProjectionAndTakesTheClip) {
  struct Case {
    bool target, clip, projection;
    int32_t result;
    ZGL_RECT clipRect;
  };
  const ZGL_RECT part(4, 5, 20, 30);
  // A refused call still leaves its clip and a context behind. Without a target the clip is the
  // empty 0, 0, -1, -1, as right and bottom are inclusive: 64 pixels give 63.
  const Case cases[] = {
      {false, false, true, 3, {0, 0, -1, -1}},
      {true, false, false, 3, {0, 0, 63, 63}},
      {false, true, false, 3, part},
      {true, false, true, 0, {0, 0, 63, 63}},
      {true, true, true, 0, part},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << c.clip << c.projection);
    E3DRenderPolygon r;
    EXPECT_EQ(r.Initialize(c.target ? &target : nullptr, c.clip ? &part : nullptr, nullptr,
                           c.projection ? projection : nullptr, 0x4000, 0, 3),
              c.result);
    EXPECT_EQ(r.GetClipRect().left, c.clipRect.left);
    EXPECT_EQ(r.GetClipRect().bottom, c.clipRect.bottom);
    EXPECT_NE(r.GetRenderContext(), nullptr);
    // Mode 3 makes one entry per processor, at least the caller's.
    EXPECT_GE(r.GetRenderThreadCount(), 1u);
    // Later calls only re-target, with the same refusals.
    EXPECT_EQ(r.SetRenderTarget(&target, nullptr, &depth, nullptr), 3);
    EXPECT_EQ(r.SetRenderTarget(nullptr, nullptr, nullptr, projection), 3);
    EXPECT_EQ(r.SetRenderTarget(&target, nullptr, &depth, projection), 0);
    EXPECT_EQ(r.GetDepthImage(), &depth);
  }
}

TEST_F(E3DRenderPolygonTest, ListsGrowByHalfTheirCapacityAndSixteen) {
  E3DRenderPolygon r;
  ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, 1), 0);
  Mesh m = Square();
  std::vector<uint32_t> capacities;
  for (int i = 0; i < 45; ++i) {
    ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
    // Entry i is the capacity after item i + 1, so entry 16 belongs to the 17th item.
    capacities.push_back(r.CurrentList(E3DRenderPolygon::kListDraw).capacity);
  }
  EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, 45u);
  // 0 -> 16 at the first item, 16 -> 16 + 8 + 16 = 40 at the 17th,
  // 40 -> 40 + 20 + 16 = 76 at the 41st.
  EXPECT_EQ(capacities[0], 16u);
  EXPECT_EQ(capacities[15], 16u);
  EXPECT_EQ(capacities[16], 40u);
  EXPECT_EQ(capacities[39], 40u);
  EXPECT_EQ(capacities[40], 76u);

  // A list allocated with a capacity grows from it.
  E3DRenderPolygon sized;
  ASSERT_EQ(sized.Initialize(&target, nullptr, nullptr, projection, 0x4000, 4, 1), 0);
  EXPECT_EQ(sized.CurrentList(E3DRenderPolygon::kListDraw).capacity, 4u);
  for (int i = 0; i < 5; ++i) sized.AddPrimitive(m.d, nullptr, 0, 0, nullptr);
  EXPECT_EQ(sized.CurrentList(E3DRenderPolygon::kListDraw).capacity, 4u + 2 + 16);
}

TEST_F(E3DRenderPolygonTest, ClearPolygonsEmptiesOnlyTheCurrentBuffer) {
  E3DRenderPolygon r;
  ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 8, 1), 0);
  Mesh m = Square();
  // One primitive in buffer 0 and two in buffer 1, so a count tells which buffer was emptied.
  r.AddPrimitive(m.d, nullptr, 0, 0, nullptr);
  r.SelectBuffer(1);
  r.AddPrimitive(m.d, nullptr, 0, 0, nullptr);
  r.AddPrimitive(m.d, nullptr, 0, 0, nullptr);
  EXPECT_EQ(r.ClearPolygons(), 0);
  EXPECT_EQ(r.GetList(E3DRenderPolygon::kListDraw, 1).count, 0u);
  EXPECT_EQ(r.GetList(E3DRenderPolygon::kListDraw, 0).count, 1u);
  r.SelectBuffer(0);
  EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, 1u);
}

// Records what the context's SetLights is given.
std::vector<std::vector<E3D_LIGHT_DESC>> g_lightCalls;
// Copies the entries, since they belong to the renderer; the projector pointers in the copies
// still lead to the renderer's blocks. A count of 0 gives an empty record even with a null
// pointer.
int32_t RecordLights(RenderKernelTable*, uint32_t, int32_t count, const void* lights) {
  const auto* d = static_cast<const E3D_LIGHT_DESC*>(lights);
  g_lightCalls.emplace_back(d, d + count);
  return 0;
}

TEST_F(E3DRenderPolygonTest, SetLightsCopiesEntriesAndKeepsTheLargerBuffers) {
  E3DRenderPolygon r;
  ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, 1), 0);
  r.GetRenderContext()->slots.SetLights = RecordLights;
  // The globals outlive a test, so calls kept from an earlier run are dropped first.
  g_lightCalls.clear();
  E3D_PROJECTOR block{};
  block.position = {1, 2, 3, 0};
  block.depthBias = 0.25f;
  std::vector<E3D_LIGHT_DESC> lights(3, E3D_LIGHT_DESC{});
  lights[0].type = E3D_LIGHT_DIRECTIONAL | E3D_LIGHT_HAS_PROJECTOR;
  lights[0].vector[2] = 1;
  lights[0].projector = &block;
  lights[1].type = E3D_LIGHT_DIRECTIONAL | E3D_LIGHT_HAS_PROJECTOR;  // no block
  lights[2].type = E3D_LIGHT_POINT;
  lights[2].vector[0] = 5;
  ASSERT_EQ(r.SetLights(3, lights.data()), 0);
  ASSERT_EQ(g_lightCalls.size(), 1u);
  ASSERT_EQ(g_lightCalls[0].size(), 3u);
  // The block is the renderer's own copy.
  ASSERT_NE(g_lightCalls[0][0].projector, nullptr);
  EXPECT_NE(g_lightCalls[0][0].projector, &block);
  EXPECT_EQ(g_lightCalls[0][0].projector->position.y, 2.0f);
  EXPECT_EQ(g_lightCalls[0][0].projector->depthBias, 0.25f);
  // With no block to copy, the projector bit is taken off, so the context is not told of a
  // projector it cannot find.
  EXPECT_EQ(g_lightCalls[0][1].type, E3D_LIGHT_DIRECTIONAL);
  EXPECT_EQ(g_lightCalls[0][1].projector, nullptr);
  EXPECT_EQ(g_lightCalls[0][2].vector[0], 5.0f);
  const E3D_LIGHT_DESC* buffer = r.GetLights();
  EXPECT_EQ(r.GetLightCapacity(), 3u);

  // One light fits in the buffer made for three, so neither the capacity nor the address changes.
  ASSERT_EQ(r.SetLights(1, lights.data() + 2), 0);
  EXPECT_EQ(r.GetLightCapacity(), 3u);
  EXPECT_EQ(r.GetLights(), buffer);
  // No lights is a valid request and still reaches the context, as the third recorded call.
  ASSERT_EQ(r.SetLights(0, nullptr), 0);
  ASSERT_EQ(g_lightCalls.size(), 3u);
  EXPECT_EQ(g_lightCalls[2].size(), 0u);
  EXPECT_EQ(r.GetLightCapacity(), 3u);
}

// A prepare-with-classification that answers the pass bits set here and
// marks the prepared surface as asked.
uint32_t g_passBits = 0;
uint32_t g_surfaceBits = 0;
int g_exCalls = 0;
void* (*g_prepareEx)(RenderKernelTable*, ZSLStackHeapHandle, const void*, uint32_t*) = nullptr;
// Lets the real function prepare the primitive and then overwrites its classification, so a test
// picks the lists without building geometry for each. The surface bits are set only on a primitive
// that was made, as preparing can give null.
void* ClassifyingPrepare(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* primitive, uint32_t* pass) {
  ++g_exCalls;
  void* prepared = g_prepareEx(ctx, stack, primitive, pass);
  *pass = g_passBits;
  if (prepared) static_cast<ZGLPreparedPrimitive*>(prepared)->surfaceFlags |= g_surfaceBits;
  return prepared;
}

TEST_F(E3DRenderPolygonTest, EffectListsFillOnlyWhileEffectsAreOnAndTheContextAsks) {
  struct Case {
    int32_t enabled;
    uint32_t renderFlags, pass, surfaceBits;
    uint32_t list1, list2, list3;
    bool classified;
  };
  // In these rows pass bit 0x4 keeps the primitive off list 1 and 0x10 keeps it off list 2; 0x14 =
  // 0x4 | 0x10 does both. The surface bit of the last row brings it into list 3 in place of list
  // 2.
  const Case cases[] = {
      {0, 0x10, 0, 0, 0, 0, 0, false},       // effects off
      {1, 0, 0, 0, 0, 0, 0, false},          // the context asks for none
      {1, 0x10, 0, 0, 1, 1, 0, true},
      {1, 0x40, 0x4, 0, 0, 1, 0, true},
      {1, 0x20, 0x10, 0, 1, 0, 0, true},
      {1, 0x10, 0x14, 0, 0, 0, 0, true},
      {1, 0x10, 0, E3DRenderPolygon::kEffectList3SurfaceBit, 1, 0, 1, true},
  };
  Mesh m = Square();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << " " << c.renderFlags << " " << c.pass);
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, 1), 0);
    RenderKernelTable* ctx = r.GetRenderContext();
    ctx->slots.SetRenderFlags(ctx, c.renderFlags);
    // Saved first: with the order turned round, the replacement would call itself without end.
    g_prepareEx = ctx->slots.PreparePrimitiveEx;
    ctx->slots.PreparePrimitiveEx = ClassifyingPrepare;
    g_passBits = c.pass;
    g_surfaceBits = c.surfaceBits;
    g_exCalls = 0;
    r.effectEnabled = c.enabled;
    ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(g_exCalls > 0, c.classified);
    // The draw list takes the primitive in every row; effects only add entries to the other lists.
    EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, 1u);
    EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListEffect1).count, c.list1);
    EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListEffect2).count, c.list2);
    EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListEffect3).count, c.list3);
    r.PrepareRender();
    r.ClearPolygons();
    for (int list = 0; list < E3DRenderPolygon::kListCount; ++list) EXPECT_EQ(r.CurrentList(list).count, 0u);
  }
}

TEST_F(E3DRenderPolygonTest, RenderedMeshEqualsTheKernelDrivenDirectly) {
  for (const bool withDepth : {false, true}) {
    for (const int32_t transparency : {0, 128}) {
      SCOPED_TRACE(testing::Message() << withDepth << " " << transparency);
      Mesh m = Square();
      const uint32_t factors[2] = {0x00FF80FF, 0x00000010};
      // Directly: prepare, process, modulate, sort, set up and draw.
      std::vector<uint32_t> expected(64 * 64, 0x00102030), expectedDepth(64 * 64, 0x7F000000);
      ZGL_IMAGE_INFO et, ed;
      Image(&et, expected.data());
      Image(&ed, expectedDepth.data());
      RenderKernelTable* k = zglCreateRenderKernel();
      ASSERT_NE(k, nullptr);
      ASSERT_EQ(k->slots.AttachTarget(k, &et, nullptr, withDepth ? &ed : nullptr, projection), 0);
      // What is prepared below lives on this stack, so it is destroyed after the drawing. The
      // order matters: modulating works on the processed polygon, and setting up on the sorted
      // one.
      ZSLStackHeapHandle stack = zslStackHeapCreate(0x4000, 0x4000, 0);
      void* prepared = k->slots.PreparePrimitive(k, stack, m.d);
      ASSERT_NE(prepared, nullptr);
      void* polygon = k->slots.ProcessPrimitive(k, stack, prepared);
      ASSERT_NE(polygon, nullptr);
      ASSERT_EQ(k->slots.ModulatePrimitive(k, polygon, factors, transparency), 0);
      void* list[1] = {polygon};
      k->slots.SortPrimitives(k, list, 1, 3);
      // A set-up that does not answer 0 leaves nothing to draw.
      if (k->slots.SetUpPrimitive(k, list[0]) == 0) k->slots.DrawPrimitive(k);
      zslStackHeapDestroy(stack);
      k->slots.Release(k);

      // Through the renderer, drawing into a second context.
      std::fill(pixels.begin(), pixels.end(), 0x00102030u);
      std::fill(depthPixels.begin(), depthPixels.end(), 0x7F000000u);
      E3DRenderPolygon r;
      ASSERT_EQ(r.Initialize(&target, nullptr, withDepth ? &depth : nullptr, projection, 0x4000, 0, 1), 0);
      ASSERT_EQ(r.AddPrimitive(m.d, factors, transparency, 0, nullptr), 0);
      // Render draws into the target of the context it is given, so this one needs an attachment
      // of its own; the caller also releases it.
      RenderKernelTable* into = zglCreateRenderKernel();
      ASSERT_NE(into, nullptr);
      into->slots.AttachTarget(into, &target, nullptr, withDepth ? &depth : nullptr, projection);
      EXPECT_EQ(r.PrepareRender(), 0);
      EXPECT_EQ(r.Render(into, false, 0), 0);
      into->slots.Release(into);
      r.ClearPolygons();
      EXPECT_EQ(pixels, expected);
      // Two untouched images would be equal as well, so one pixel inside must differ and one
      // outside must not.
      EXPECT_NE(pixels[32 * 64 + 32], 0x00102030u);  // something was drawn
      EXPECT_EQ(pixels[2 * 64 + 2], 0x00102030u);
      if (withDepth) {
        EXPECT_EQ(depthPixels, expectedDepth);
      }
    }
  }
}

// The same square drawn twice at the same depth in another colour: the SSE
// writers let only a nearer depth through, so the first drawing stays.
TEST_F(E3DRenderPolygonTest, RedrawAtAnEqualDepthKeepsTheFirstDrawing) {
  // Each call makes a new renderer over the same pixels and depths, so what the first drawing left
  // there is all that the second one meets.
  const auto draw = [&](uint32_t color) {
    surface.color = color;
    Mesh m = Square();
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x4000, 0, 1), 0);
    ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(r.PrepareRender(), 0);
    EXPECT_EQ(r.Render(nullptr, false, 0), 0);
    r.ClearPolygons();
  };
  const auto fresh = [&] {
    std::fill(pixels.begin(), pixels.end(), 0x00102030u);
    std::fill(depthPixels.begin(), depthPixels.end(), 0x7F000000u);
  };
  // Each colour alone, then both into the same pixels.
  uint32_t alone[2] = {};
  const uint32_t colors[2] = {0x00C08040, 0x00204060};
  for (int i = 0; i < 2; ++i) {
    fresh();
    draw(colors[i]);
    alone[i] = pixels[32 * 64 + 32];
  }
  // If both colours came out alike, the last check could not tell which drawing stayed.
  ASSERT_NE(alone[0], alone[1]);
  ASSERT_NE(alone[0], 0x00102030u);
  fresh();
  draw(colors[0]);
  const std::vector<uint32_t> depthAfterFirst = depthPixels;
  draw(colors[1]);
  EXPECT_EQ(depthPixels, depthAfterFirst);  // the same depths again
  EXPECT_EQ(pixels[32 * 64 + 32], alone[0]) << std::hex << pixels[32 * 64 + 32];
}

TEST_F(E3DRenderPolygonTest, TextureCoordinatesReplaceTheMeshItems) {
  // A 2 x 2 texture over the square: the coordinates given to AddPrimitive
  // win over the record's own (all zero).
  const uint32_t texels[4] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFFFF};
  ZGL_IMAGE_INFO* tex = zglCreateImageBuffer(1, 2, 2, 32, 0);
  ASSERT_NE(tex, nullptr);
  // Row by row, since the image's pitch may be larger than the 8 bytes of two texels.
  for (int y = 0; y < 2; ++y) std::memcpy(tex->pixels + y * tex->pitch, texels + y * 2, 8);
  surface.flags = E3D_SURF_TEXTURED;
  surface.color = 0x00FFFFFF;
  surface.texture1 = tex;
  Mesh m(E3D_PRIM_MESH | E3D_PRIM_TEXCOORDS, &surface,
         {{-2, -2, 10, 0}, {2, -2, 10, 0}, {2, 2, 10, 0}, {-2, 2, 10, 0}}, {}, {{0, 1, 2}, {0, 2, 3}});
  // In texels: column 24 is at (24 - 19.2) / 25.6 * 2 = 0.375, in texel 0, and column 40 at 1.625,
  // in texel 1. The record's zero coordinates would give texel 0 in all four places.
  const E3D_TEXTURE_COORD uv[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  E3DRenderPolygon r;
  ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, 1), 0);
  ASSERT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, uv), 0);
  r.PrepareRender();
  ASSERT_EQ(r.Render(nullptr, false, 0), 0);
  r.ClearPolygons();
  EXPECT_EQ(pixels[24 * 64 + 24] & 0xFFFFFF, texels[0]);
  EXPECT_EQ(pixels[24 * 64 + 40] & 0xFFFFFF, texels[1]);
  EXPECT_EQ(pixels[40 * 64 + 24] & 0xFFFFFF, texels[2]);
  EXPECT_EQ(pixels[40 * 64 + 40] & 0xFFFFFF, texels[3]);
  // The list was cleared before this, so no listed primitive refers to the texture any more.
  zglDeleteImageBuffer(tex);
}

}  // namespace

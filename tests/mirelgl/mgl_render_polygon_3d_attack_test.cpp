// Hostile input to the 3D side of the software render context: lying
// counts, non-finite geometry, odd textures, images and targets changed
// under recorded primitives, many lights, buffers that point at themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "common/mirelgl/window/mgl_render_polygon_e3d.h"
#include "paint_test_image.h"
#include "simd/zgl_kernel_context.h"
#include "tests/support/heap_balance.h"
#include "zsl/zsl_stack_heap.h"


namespace mgl_render_polygon_3d_attack_test {
using namespace MirelGL;

using paint_test::NewImage;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The colour the target is cleared to. A pixel counts as drawn when it differs from this value, so
// materials and textures in these tests use colours well away from it.
constexpr uint32_t kBackground = 0xFF102030;

// The pitch counts bytes, so the row is found on the byte pointer before the cast to 32-bit
// pixels, and y is widened first so that the product is not formed in int32. The image must have
// 32 bits per pixel, and x and y are not checked against its size.
uint32_t PixelAt(MGLImageObject* img, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  return reinterpret_cast<const uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x];
}

// Writes four bytes for each pixel of the width and leaves padding at the end of a row alone. It
// therefore needs an image of 32 bits per pixel; the test with textures of smaller depths sets its
// rows by bytes instead.
void Fill(MGLImageObject* img, uint32_t value) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockWrite);
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x)
      reinterpret_cast<uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x] = value;
}

// Gives each test a 16 x 16 colour target with a depth image, one white ambient light and an
// untextured material that is fully lit by it. A drawn pixel then shows the material's colour
// whatever its normal, which keeps the pixel checks simple. The stack heaps alive before and after
// a test must be equal in number.
class RenderPolygon3DAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    // Taken before the context exists, so that stack heaps the context makes for its recorded
    // primitives show up in the comparison in TearDown if they outlive it.
    stackHeaps = zslStackHeapCountLive();
    target = NewImage(16, 16);
    depth = NewImage(16, 16, formatDepth, 32);
    rc = std::make_unique<MGLStandardRenderContext>();
    ASSERT_EQ(rc->AttachTargetImage(target.get(), depth.get(), nullptr), 0);
    const float screen[3] = {8, 8, 16};
    rc->SetProjectionScreen(screen, 1.0, 1.0);
    ASSERT_EQ(rc->FillClearTarget(kBackground, 0), 0);
    material.SetSurfaceAttribute(Surface(0x1, 0x00FFFFFF));
    S3DLightEntry white;
    white.typeLight = lightTypeAmbient;
    white.rgbColor = 0x00FFFFFF;
    ASSERT_EQ(rc->SetLightEntries(&white, 1), 0);
  }
  // Fully lit by the white ambient light.
  static S3DSurfaceAttribute Surface(uint32_t flags, uint32_t colour) {
    S3DSurfaceAttribute a(flags, S3DColor{colour, 0}, 0.0f);
    a.nAmbient = 256;
    return a;
  }
  // The context goes first, because the images are still attached to it and meshes may still be
  // pending. The material is a member and outlives this method, so its converted records have to
  // be deleted by hand. The heap count and the base class's teardown come last, when what the test
  // made is gone. This also runs after a failed assertion in SetUp, where resetting an empty
  // pointer does nothing.
  void TearDown() override {
    rc.reset();
    material.DeleteAllMaterialBuffers();
    target.reset();
    depth.reset();
    EXPECT_EQ(zslStackHeapCountLive(), stackHeaps);
    HeapBalancedTest::TearDown();
  }
  // Each comparison adds 0 or 1, so the result lies between 0 and 256. It includes pixels left by
  // earlier draws since the last clear.
  int Drawn() {
    int n = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) n += PixelAt(target.get(), x, y) != kBackground;
    return n;
  }

  uint32_t stackHeaps = 0;
  std::unique_ptr<MGLImage> target, depth;
  S3DMaterial material;
  std::unique_ptr<MGLStandardRenderContext> rc;
  // A square in the plane z = 10 with its corners in order around the edge. The normals below
  // point along -z, back towards the eye at the origin.
  const S4DFloatVector quad[4] = {{-4, -4, 10, 0}, {4, -4, 10, 0}, {4, 4, 10, 0}, {-4, 4, 10, 0}};
  const S4DFloatVector facing[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
  const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Both triangles share the diagonal from corner 0 to corner 2 and run round the square in the
  // same direction, so their face normals agree.
  const uint32_t twoTriangles[6] = {0, 1, 2, 0, 2, 3};
};

// A texture image laid out anew after the material was drawn: the next draw
// reads the new pixels, not the freed record of the old ones.
TEST_F(RenderPolygon3DAttackTest, ATextureImageLaidOutAnewIsReadAfresh) {
  auto tex = NewImage(2, 2);
  Fill(tex.get(), 0xFFFF0000);
  material.SetSurfaceAttribute(Surface(0x1 | 0x1000, 0x00FFFFFF));
  material.SetTexture(tex.get(), 0, textureMain, 1.0f, 0.0f, nullptr);
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, uv, nullptr, twoTriangles), 0);
  ASSERT_EQ(rc->Flush(), 0);
  // The centre pixel is kept as the reference for a stale texture: a later draw that still read
  // the first texels would produce this value again. The exact shade is not assumed, just that
  // something was drawn.
  const uint32_t red = PixelAt(target.get(), 8, 8);
  ASSERT_NE(red, kBackground);

  struct Case {
    const char* name;
    // A plain function pointer suffices, since the lambdas capture nothing. An ASSERT inside such
    // a lambda leaves the lambda alone, not the test, so the checks after the change still run.
    void (*change)(MGLImage*);
  };
  const Case cases[] = {
      {"created again", [](MGLImage* i) { ASSERT_EQ(i->CreateImage(3, 3, formatARGB, 32, 0), 0); }},
      {"stores removed", [](MGLImage* i) { i->RemoveAllBufferInterfaces(); }},
  };
  uint32_t colour = 0xFF00FF00;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both changes act on the same image, so the second case starts from the 3 x 3 layout the
    // first one made. The fill comes after the change, because texels written earlier would belong
    // to the old layout.
    c.change(tex.get());
    Fill(tex.get(), colour);
    ASSERT_EQ(rc->FillClearTarget(kBackground, 0), 0);
    ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, uv, nullptr, twoTriangles), 0);
    ASSERT_EQ(rc->Flush(), 0);
    S3DMaterialE3DSurfaceAttribute* converted = S3DMaterialE3DSurfaceAttribute::Of(&material);
    ASSERT_NE(converted, nullptr);
    // The converted record is kept with the material from draw to draw and holds a bare pointer to
    // the texture's record. It must equal the pointer asked for now; one saved from before the
    // change would point at freed memory.
    EXPECT_EQ(converted->Front().texture1, MGLImageE3DTexture::GetTexture(tex.get()));
    EXPECT_NE(PixelAt(target.get(), 8, 8), red);
    colour = 0xFF0000FF;
  }
}

// The material as it was when the mesh was added, not as it is at the flush.
TEST_F(RenderPolygon3DAttackTest, AMeshKeepsTheMaterialItWasAddedWith) {
  // Read as a centre of (8, 8) and a distance of 16, the projection puts x from -6 to -1 at z = 10
  // on columns -1.6 to 6.4, and 1 to 6 on 9.6 to 17.6. The meshes do not overlap, and the pixels
  // sampled in columns 4 and 12 lie one in each.
  const S4DFloatVector left[4] = {{-6, -4, 10, 0}, {-1, -4, 10, 0}, {-1, 4, 10, 0}, {-6, 4, 10, 0}};
  const S4DFloatVector right[4] = {{1, -4, 10, 0}, {6, -4, 10, 0}, {6, 4, 10, 0}, {1, 4, 10, 0}};
  material.SetSurfaceAttribute(Surface(0x1, 0x00FF0000));
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, left, facing, nullptr, nullptr, twoTriangles), 0);
  // The material is changed with the first mesh still pending. Its converted record is refreshed
  // in place by the next draw, so a mesh that merely pointed at that record would turn blue too,
  // and the two sampled pixels would be equal.
  material.SetSurfaceAttribute(Surface(0x1, 0x000000FF));
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, right, facing, nullptr, nullptr, twoTriangles), 0);
  ASSERT_EQ(rc->Flush(), 0);
  const uint32_t l = PixelAt(target.get(), 4, 8), r = PixelAt(target.get(), 12, 8);
  EXPECT_NE(l, kBackground);
  EXPECT_NE(r, kBackground);
  EXPECT_NE(l, r);

  // A material that goes before the flush leaves nothing dangling.
  {
    // The material dies at the closing brace while its mesh is pending. The flush after the block
    // can work only from what was recorded when the mesh was added.
    S3DMaterial passing(Surface(0x1, 0x0000FF00));
    ASSERT_EQ(rc->AddIndexedTriangleList(&passing, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
    passing.DeleteAllMaterialBuffers();
  }
  ASSERT_EQ(rc->Flush(), 0);
}

// Non-finite, huge, degenerate and near-plane geometry neither hangs nor
// draws outside the view.
TEST_F(RenderPolygon3DAttackTest, HostileGeometryStaysInsideTheView) {
  // Left, top, width and height: the view covers columns and rows 4 to 11, which is what the pixel
  // check at the end of the loop spells out as below 4 or from 12 on.
  const MGLImageRect view(4, 4, 8, 8);
  ASSERT_EQ(rc->AttachTargetImage(target.get(), depth.get(), &view), 0);
  auto tex = NewImage(3, 5);
  Fill(tex.get(), 0xFF00FF00);
  struct Case {
    const char* name;
    S4DFloatVector p[4];
    S4DFloatVector n[4];
    S2DFloatVector t[4];
  };
  const S4DFloatVector f = {0, 0, -1, 0};
  const S2DFloatVector o = {0, 0};
  // The values aim at the arithmetic after projection. At a depth of 1e-30 an offset of 4 scaled
  // by 16 becomes 6.4e31, which a float holds but whose square it does not. The last texture
  // coordinates are -2^31 and 2^32; converting a float outside the range of int32 to an integer is
  // undefined in C++, so coordinates have to be limited before the conversion.
  const Case cases[] = {
      {"NaN corner", {{kNaN, -4, 10, 0}, {4, -4, 10, 0}, {4, 4, 10, 0}, {-4, 4, 10, 0}}, {f, f, f, f}, {o, o, o, o}},
      {"infinite corners", {{-kInf, -4, 10, 0}, {kInf, -4, 10, 0}, {4, kInf, 10, 0}, {-4, 4, kInf, 0}},
       {f, f, f, f}, {o, o, o, o}},
      {"huge", {{-1e30f, -1e30f, 10, 0}, {1e30f, -1e30f, 10, 0}, {1e30f, 1e30f, 10, 0}, {-1e30f, 1e30f, 10, 0}},
       {f, f, f, f}, {o, o, o, o}},
      {"crossing the eye plane", {{-4, -4, -10, 0}, {4, -4, 10, 0}, {4, 4, 0, 0}, {-4, 4, 1e-30f, 0}},
       {f, f, f, f}, {o, o, o, o}},
      {"behind the eye", {{-4, -4, -10, 0}, {4, -4, -10, 0}, {4, 4, -10, 0}, {-4, 4, -10, 0}}, {f, f, f, f},
       {o, o, o, o}},
      {"degenerate", {{1, 1, 10, 0}, {1, 1, 10, 0}, {1, 1, 10, 0}, {2, 2, 10, 0}}, {f, f, f, f}, {o, o, o, o}},
      {"enormous depth", {{-4, -4, 1e30f, 0}, {4, -4, 1e-30f, 0}, {4, 4, 1e30f, 0}, {-4, 4, 3e38f, 0}},
       {f, f, f, f}, {o, o, o, o}},
      {"non-finite normals", {{-4, -4, 10, 0}, {4, -4, 10, 0}, {4, 4, 10, 0}, {-4, 4, 10, 0}},
       {{kNaN, 0, 0, 0}, {kInf, 0, 0, 0}, {0, 0, 0, 0}, {1e30f, 1e30f, 1e30f, 0}}, {o, o, o, o}},
      {"non-finite texture coordinates", {{-4, -4, 10, 0}, {4, -4, 10, 0}, {4, 4, 10, 0}, {-4, 4, 10, 0}},
       {f, f, f, f}, {{kNaN, 0}, {kInf, -kInf}, {1e30f, -1e30f}, {-2147483648.0f, 4294967296.0f}}},
  };
  S3DMaterial textured(Surface(0x1 | 0x1000 | 0x400, 0x00FFFFFF));
  textured.SetTexture(tex.get(), 0, textureMain, 1.0f, 0.0f, nullptr);
  S3DMaterial perPixel(Surface(0x4, 0x00FFFFFF));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (S3DMaterial* m : {&material, &textured, &perPixel}) {
      ASSERT_EQ(rc->FillClearTarget(kBackground, 0), 0);
      // The whole target is attached for one clear, since a clear through the view could not be
      // relied on to reset the border. The view is then attached again, so that a pixel found
      // changed outside it comes from this round's meshes.
      ASSERT_EQ(rc->AttachTargetImage(target.get(), depth.get(), nullptr), 0);
      ASSERT_EQ(rc->FillClearTarget(kBackground, 0), 0);
      ASSERT_EQ(rc->AttachTargetImage(target.get(), depth.get(), &view), 0);
      const float screen[3] = {8, 8, 16};
      rc->SetProjectionScreen(screen, 1.0, 1.0);
      EXPECT_EQ(rc->AddIndexedTriangleList(m, 0, 2, 4, c.p, c.n, c.t, nullptr, twoTriangles), 0);
      // Without normals they are computed from the positions, which is a path of its own here. In
      // the degenerate case three corners coincide, so the first triangle's normal has length zero
      // and cannot be normalised.
      EXPECT_EQ(rc->AddIndexedTriangleList(m, 0, 2, 4, c.p, nullptr, c.t, nullptr, twoTriangles), 0);
      EXPECT_EQ(rc->AddTriangleStrip(m, 0, 2, c.p, c.n, c.t, nullptr), 0);
      ASSERT_EQ(rc->Flush(), 0);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          if (x < 4 || y < 4 || x >= 12 || y >= 12) { EXPECT_EQ(PixelAt(target.get(), x, y), kBackground) << x << "," << y; }
    }
    // The next case has to convert these materials anew, and after the last case no converted
    // record is left on them. The fixture's own material is cleared in TearDown.
    textured.DeleteAllMaterialBuffers();
    perPixel.DeleteAllMaterialBuffers();
  }
}

// Textures of every small depth (short palettes), one texel, odd sizes and a
// very wide one, sampled far outside their coordinates.
TEST_F(RenderPolygon3DAttackTest, OddTexturesAreSampledInsideTheirPixels) {
  struct Case {
    int32_t w, h;
    uint32_t format, depth;
  };
  // The rows are filled with 0xFF bytes below, so the paletted cases hold the highest index their
  // depth can express: 1, 3, 15 and 255. A palette shorter than that would be read past its end
  // unless the lookup is bounded.
  const Case cases[] = {
      {1, 1, formatARGB, 32}, {3, 5, formatARGB, 32}, {8192, 1, formatARGB, 32}, {1, 3, formatRGB, 24},
      {5, 3, formatGray | formatFlagPalette, 1}, {5, 3, formatGray | formatFlagPalette, 2},
      {5, 3, formatGray | formatFlagPalette, 4}, {7, 3, formatGray | formatFlagPalette, 8},
      {3, 3, formatRGB, 16}, {2, 2, formatDepth, 32},
  };
  // Scaled by the 8192 pixel wide texture, 1e6 becomes about 8.2e9, beyond both int32 and uint32.
  // Negative, fractional and minus zero values test the wrapping as well.
  const S2DFloatVector far[4] = {{-1e6f, -1e6f}, {1e6f, -3.5f}, {65535.9f, 1e6f}, {-0.0f, 7e5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " depth " << c.depth);
    auto tex = NewImage(c.w, c.h, c.format, c.depth);
    {
      // The inner block ends the write lock before the texture is drawn. The bytes are set over
      // the full pitch, padding included, which works for any depth but needs a positive pitch.
      MGLImageBuffer rec;
      MGLImageBufferLock lock(tex.get(), rec, MGLImageObject::lockWrite);
      ASSERT_NE(rec.pixels, nullptr);
      for (int32_t y = 0; y < rec.info.height; ++y)
        std::memset(rec.pixels + intptr_t(y) * rec.info.pitchLine, 0xFF, size_t(rec.info.pitchLine));
    }
    for (const uint32_t flags : {0x1u | 0x1000u, 0x1u | 0x1000u | 0x400u, 0x4u | 0x1000u, 0x2000u | 0x1u}) {
      S3DMaterial m(Surface(flags, 0x00FFFFFF));
      // The same image is set in three roles, so that the main, sub and luminous texture pointers
      // of the surface record are filled and each sampling path meets the odd layout.
      m.SetTexture(tex.get(), 0, textureMain, 1.0f, 0.0f, nullptr);
      m.SetTexture(tex.get(), 1, textureSub, 1.0f, 0.0f, nullptr);
      m.SetTexture(tex.get(), 2, textureLuminous, 1.0f, 0.0f, nullptr);
      ASSERT_EQ(rc->AddIndexedTriangleList(&m, 0, 2, 4, quad, facing, uv, nullptr, twoTriangles), 0);
      ASSERT_EQ(rc->AddIndexedTriangleList(&m, 0, 2, 4, quad, facing, far, nullptr, twoTriangles), 0);
      ASSERT_EQ(rc->Flush(), 0);
      // The converted record points at the texture's record, so it goes before the texture does at
      // the end of the outer round.
      m.DeleteAllMaterialBuffers();
    }
  }
}

// Lights of every kind, many of them, projection lights with and without
// maps and with maps of every depth; the lists stay balanced.
TEST_F(RenderPolygon3DAttackTest, ManyLightsOfEveryKind) {
  auto map32 = NewImage(4, 4, formatDepth, 32);
  auto map8 = NewImage(4, 1, formatGray | formatFlagPalette, 8);
  auto map1 = NewImage(3, 1, formatGray | formatFlagPalette, 1);
  S3DRenderContextInterface::ShadowMapInfo info;
  info.vLight = S4DFloatVector{0, 0, 0, 0};
  info.vRay = S4DFloatVector{0, 0, 1, 0};
  info.vTarget = S4DFloatVector{-4, -4, 10, 0};
  info.vAxisX = S4DFloatVector{1, 0, 0, 0};
  info.vAxisY = S4DFloatVector{0, 1, 0, 0};
  ASSERT_EQ(rc->SetShadowMap(0, map32.get(), info, nullptr), 0);
  ASSERT_EQ(rc->SetShadowMap(1, map8.get(), info, nullptr), 0);
  ASSERT_EQ(rc->SetShadowMap(2, map1.get(), info, nullptr), 0);
  ASSERT_EQ(rc->SetShadowMap(3, nullptr, info, nullptr), 0);
  // Eleven values: the named kinds, numbers between and beyond them, and two with nearly all bits
  // set. The last one carries the shadow mapping bit by itself.
  const uint32_t kinds[] = {0, lightTypeAmbient, lightTypeVector, 3, lightTypePoint, 5, lightTypeSpot, 7, 15,
                            0x7FFFFFFF, 0xFFFFFFFF};
  std::vector<S3DLightEntry> lights;
  // The periods differ, so properties combine in many ways: with 11 kinds and every third light
  // mapped, each kind occurs with and without the added bit within 33 lights. Light 0 meets all
  // the conditions at once and has NaN brightness, infinite attenuation, a zero direction and a
  // non-finite position.
  for (int i = 0; i < 300; ++i) {
    S3DLightEntry l;
    l.typeLight = kinds[i % (sizeof kinds / sizeof kinds[0])] | (i % 3 == 0 ? lightShadowMapping : 0);
    l.rgbColor = 0x00FFFFFF;
    l.fpBrightness = i % 7 == 0 ? kNaN : i % 5 == 0 ? 1e30f : 0.5f;
    l.fpAttenuationPower = i % 11 == 0 ? kInf : 1.0f;
    l.vecDirection = i % 13 == 0 ? S4DFloatVector{0, 0, 0, 0} : S4DFloatVector{0.1f, 0.2f, 1.0f, 0};
    l.vecPosition = i % 17 == 0 ? S4DFloatVector{kNaN, kInf, 0, 0} : S4DFloatVector{0, 0, 5, 0};
    l.nReserved2[0] = static_cast<uint32_t>(i % 5);
    lights.push_back(l);
  }
  // The list goes from 300 lights to 3, to none and back to 300, so its storage has to cope with
  // shrinking, being empty and growing again.
  for (const uint32_t count : {uint32_t(lights.size()), 3u, 0u, uint32_t(lights.size())}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(rc->SetLightEntries(lights.data(), count), 0);
    rc->SetFog(0x00808080, 20.0, 5.0);  // far before near
    rc->EnableFog(true);
    for (const uint32_t flags : {0x1u, 0x4u}) {
      S3DMaterial m(Surface(flags, 0x00FFFFFF));
      ASSERT_EQ(rc->AddIndexedTriangleList(&m, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
      ASSERT_EQ(rc->Flush(), 0);
      m.DeleteAllMaterialBuffers();
    }
    uint32_t n = 0;
    const E3D_LIGHT_DESC* list = rc->GetLightList(n);
    // The projector bit and the pointers belong together: code that sees the bit may follow both
    // without a test. A light that asked for mapping but has no map must therefore have lost the
    // bit.
    for (uint32_t i = 0; i < n; ++i)
      if (list[i].type & E3D_LIGHT_HAS_PROJECTOR) {
        ASSERT_NE(list[i].projector, nullptr);
        ASSERT_NE(list[i].projector->depthImage, nullptr);
      }
  }
  rc->EnableFog(false);
  // A null array is accepted because the count is zero.
  ASSERT_EQ(rc->SetLightEntries(nullptr, 0), 0);
}

// A depth map laid out anew after it was given: the light list does not
// keep the freed record.
TEST_F(RenderPolygon3DAttackTest, AShadowMapLaidOutAnewIsNotReadFreed) {
  auto map = NewImage(4, 4, formatDepth, 32);
  S3DRenderContextInterface::ShadowMapInfo info;
  info.vRay = S4DFloatVector{0, 0, 1, 0};
  info.vTarget = S4DFloatVector{-4, -4, 10, 0};
  info.vAxisX = S4DFloatVector{1, 0, 0, 0};
  info.vAxisY = S4DFloatVector{0, 1, 0, 0};
  S3DLightEntry light;
  light.typeLight = lightTypeVector | lightShadowMapping;
  light.rgbColor = 0x00FFFFFF;
  light.fpBrightness = 1.0f;
  light.vecDirection = S4DFloatVector{0, 0, 1, 0};
  ASSERT_EQ(rc->SetShadowMap(0, map.get(), info, nullptr), 0);
  ASSERT_EQ(rc->SetLightEntries(&light, 1), 0);
  // The lights were set while the 4 x 4 layout existed, so the pointer in the list dates from
  // then. The new layout makes it stale, and the next draw has to look the map up again.
  ASSERT_EQ(map->CreateImage(8, 8, formatDepth, 32, 0), 0);
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
  ASSERT_EQ(rc->Flush(), 0);
  uint32_t n = 0;
  const E3D_LIGHT_DESC* list = rc->GetLightList(n);
  ASSERT_GE(n, 1u);
  ASSERT_NE(list[0].projector, nullptr);
  EXPECT_EQ(list[0].projector->depthImage, MGLImageE3DTexture::GetTexture(map.get()));

  // Laid out anew between a per-pixel lit mesh and the flush, which lights
  // its pixels.
  S3DMaterial perPixel(Surface(0x4, 0x00FFFFFF));
  ASSERT_EQ(rc->AddIndexedTriangleList(&perPixel, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
  // The map shrinks from 8 x 8 to 4 x 4 while the mesh is pending, from 256 bytes of depth to 64.
  // Refreshing the list when a mesh is added is not enough for this material; the flush must do it
  // too.
  ASSERT_EQ(map->CreateImage(4, 4, formatDepth, 32, 0), 0);
  ASSERT_EQ(rc->Flush(), 0);
  list = rc->GetLightList(n);
  ASSERT_NE(list[0].projector, nullptr);
  EXPECT_EQ(list[0].projector->depthImage, MGLImageE3DTexture::GetTexture(map.get()));
  perPixel.DeleteAllMaterialBuffers();
}

// A vertex buffer holding itself, or one that holds it back, and meshes too
// short to draw.
TEST_F(RenderPolygon3DAttackTest, VertexBuffersThatPointBack) {
  S3DVertexBuffer a, b;
  ASSERT_EQ(a.AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
  ASSERT_EQ(a.AddTriangleStrip(&material, 0, 0, quad, nullptr, nullptr, nullptr), 0);
  // Buffer a now holds itself and b, and b holds a. The results of these calls are not asserted,
  // so the cycle may be taken or refused here; what counts is that drawing it comes to an end.
  a.AddVertexBuffer(&material, 0, &a, 0, -1, 0, nullptr, nullptr);
  a.AddVertexBuffer(&material, 0, &b, 0, -1, 0, nullptr, nullptr);
  b.AddVertexBuffer(&material, 0, &a, 0, -1, 0, nullptr, nullptr);
  ASSERT_EQ(b.AddIndexedTriangleList(&material, 0, 1, 3, quad, nullptr, nullptr, nullptr, twoTriangles), 0);
  for (S3DVertexBuffer* vb : {&a, &b}) {
    // These go in as the mesh range. Buffer a was given four entries, so INT32_MAX starts far
    // beyond them, {-5, 100} overhangs both ends, and the last pair takes the extremes of int32.
    for (const auto& range : {std::pair<int32_t, int32_t>{0, -1}, {-5, 100}, {INT32_MAX, -1}, {3, 1},
                              {INT32_MIN, INT32_MAX}}) {
      rc->AddVertexBuffer(nullptr, 0, vb, range.first, range.second, 0, nullptr, nullptr);
      ASSERT_EQ(rc->Flush(), 0);
    }
  }
  // The target is not cleared between the ten draws, so this says that at least one of them drew:
  // stopping the recursion must not cost the ordinary meshes in the buffers.
  EXPECT_GT(Drawn(), 0);
}

// The target laid out anew while attached, between the mesh and the flush.
TEST_F(RenderPolygon3DAttackTest, ATargetChangedUnderRecordedMeshes) {
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
  // The mesh was recorded for 16 x 16 pixels and the target now has 4 x 4, while the depth image
  // keeps its size. The flush has to work with the new layout or draw nothing.
  target->CreateImage(4, 4, formatARGB, 32, 0);
  ASSERT_EQ(rc->Flush(), 0);
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
  // Detaching with a mesh pending must leave nothing pending, because a later flush would have no
  // target to draw it into. That flush then succeeds with nothing to do.
  ASSERT_EQ(rc->DetachTargetImage(), 0);
  EXPECT_FALSE(rc->HasPendingPolygons());
  ASSERT_EQ(rc->Flush(), 0);
}

// Counts that lie and arrays that are missing.
TEST_F(RenderPolygon3DAttackTest, CountsThatLieAndMissingArrays) {
  // With four vertices the first three indices are out of range, 4 by just one, and the last three
  // are valid. The first triangle has to be dropped and {3, 2, 1} may be drawn.
  const uint32_t wild[6] = {0xFFFFFFFF, 0x80000000, 4, 3, 2, 1};
  struct Case {
    const char* name;
    int32_t kind;
    uint32_t countIndex, countVertex;
    const S4DFloatVector* positions;
    const uint32_t* indices;
    int32_t result;
  };
  // The results tell three outcomes apart: 0 for accepted, even if nothing is drawn, 3 for an
  // unknown kind or a needed array that is missing, and 1 for counts too large. A null index array
  // is thus an error with six indices but not with none. The huge counts come with six real
  // indices, so they must be refused before the arrays are read.
  const Case cases[] = {
      {"indices past the vertices", primitiveTriangle, 6, 4, quad, wild, 0},
      {"no index array", primitiveTriangle, 6, 4, quad, nullptr, 3},
      {"index count not a multiple of three", primitiveTriangle, 5, 4, quad, twoTriangles, 0},
      {"no index", primitiveTriangle, 0, 4, quad, nullptr, 0},
      {"strip of two", primitiveTriangleStrip, 0, 2, quad, nullptr, 0},
      {"strip without positions", primitiveTriangleStrip, 0, 4, nullptr, nullptr, 3},
      {"all vertices", primitiveTriangle, 0xFFFFFFFF, 0xFFFFFFFF, quad, twoTriangles, 1},
      {"int32 edge", primitiveTriangle, 0x7FFFFFFF, 0x7FFFFFFF, quad, twoTriangles, 1},
      {"strip of all vertices", primitiveTriangleStrip, 0, 0xFFFFFFFF, quad, nullptr, 1},
      {"negative kind", -1, 6, 4, quad, twoTriangles, 3},
      {"large kind", INT32_MAX, 6, 4, quad, twoTriangles, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rc->AddIndexedPrimitive(&material, 0, c.kind, c.countIndex, c.countVertex, c.positions, nullptr,
                                      nullptr, nullptr, c.indices),
              c.result);
    ASSERT_EQ(rc->Flush(), 0);
  }
  // Without a target, nothing is drawn and nothing is kept.
  ASSERT_EQ(rc->DetachTargetImage(), 0);
  // The call reports success although there is no target, so a caller cannot tell from the result
  // that the mesh was dropped.
  EXPECT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, uv, nullptr, twoTriangles), 0);
  ASSERT_EQ(rc->Flush(), 0);
  EXPECT_FALSE(rc->HasPendingPolygons());
}

// A buffer whose meshes claim more vertices than any record may hold is
// refused before anything is copied.
class LyingVertexBuffer : public S3DVertexBuffer {
 public:
  uint32_t vertices = 0, primitives = 0;
  int32_t type = primitiveTriangle;
  int copies = 0;
  uint32_t GetMeshCount() override { return 2; }
  // Serves two kinds of call. With no vertices to copy it is a query and reports the claimed
  // counts; with some it is a copy, which is counted and refused, so the test can see that the
  // claim was rejected at the query.
  int32_t GetMeshInfoAt(MeshInfo& info, int32_t, uint32_t nCopyVertices, uint32_t, uint32_t) override {
    if (nCopyVertices) {
      ++copies;
      return 1;
    }
    info = MeshInfo{};
    info.typeMesh = type;
    info.countVertex = vertices;
    info.countPrimitive = primitives;
    return 0;
  }
};

TEST_F(RenderPolygon3DAttackTest, AVertexBufferClaimingHugeMeshesIsRefused) {
  struct Case {
    uint32_t vertices, primitives;
    int32_t type;
  };
  // The sizes pass 2 GiB in different ways. At 16 bytes a position, 0x40000000 vertices need 2^34
  // bytes, which is 0 in 32-bit arithmetic, and 0x08000001 need 2^31 + 16, just past the limit.
  // With 0xFFFFFFFF triangles the vertices are few, but three indices each no longer fit a 32-bit
  // count.
  const Case cases[] = {{0xFFFFFFFFu, 1, primitiveTriangle}, {0x40000000u, 0, primitiveTriangleStrip},
                        {3, 0xFFFFFFFFu, primitiveTriangle}, {0x08000001u, 1, primitiveTriangle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vertices << " " << c.primitives);
    LyingVertexBuffer vb;
    vb.vertices = c.vertices;
    vb.primitives = c.primitives;
    vb.type = c.type;
    EXPECT_EQ(rc->AddVertexBuffer(&material, 0, &vb, 0, -1, 0, nullptr, nullptr), 1);
    EXPECT_EQ(vb.copies, 0);
    EXPECT_FALSE(rc->HasPendingPolygons());
  }
}

// Projections, z ranges and fog ranges that make no sense draw inside the
// target or nothing, and never hang.
TEST_F(RenderPolygon3DAttackTest, SenselessProjectionsRangesAndFog) {
  const float screens[][3] = {{0, 0, 0}, {kNaN, 8, 16}, {8, 8, kNaN}, {1e30f, 1e30f, 1e30f}, {-8, -8, -16},
                              {kInf, -kInf, kInf}, {8, 8, 1e-30f}};
  const double ranges[][2] = {{1, 100}, {100, 1}, {0, 0}, {-1e300, 1e300}, {std::nan(""), 5}};
  const double fogs[][2] = {{5, 5}, {20, 5}, {std::nan(""), 1}, {0, 1e300}};
  // Covers columns 2 to 10 and rows 3 to 9, the area the final check leaves out.
  const MGLImageRect view(2, 3, 9, 7);
  ASSERT_EQ(rc->AttachTargetImage(target.get(), depth.get(), &view), 0);
  size_t k = 0;
  for (const auto& screen : screens)
    for (const auto& range : ranges) {
      // The index is raised here, so the first round takes the first fog pair and the tests below
      // see 1. Four fog pairs against five ranges make the pairing shift from one screen to the
      // next.
      const auto& fog = fogs[k++ % 4];
      SCOPED_TRACE(testing::Message() << screen[0] << " " << screen[2] << " " << range[0] << " " << fog[0]);
      rc->SetProjectionScreen(screen, k % 3 == 0 ? 1e300 : 1.0, 1.0);
      rc->SetZClipRange(range[0], range[1]);
      rc->SetFog(0x00FF00FF, fog[0], fog[1]);
      rc->EnableFog(k % 2 == 0);
      for (const uint32_t flags : {0x1u, 0x4u}) {
        S3DMaterial m(Surface(flags, 0x00FFFFFF));
        ASSERT_EQ(rc->AddIndexedTriangleList(&m, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
        ASSERT_EQ(rc->Flush(), 0);
        m.DeleteAllMaterialBuffers();
      }
    }
  rc->EnableFog(false);
  ASSERT_EQ(rc->DetachTargetImage(), 0);
  // The target was cleared once, in SetUp, and not between the 35 rounds, so a pixel drawn outside
  // the view in any of them is still there to be found.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (x < 2 || y < 3 || x >= 11 || y >= 10) { EXPECT_EQ(PixelAt(target.get(), x, y), kBackground) << x << "," << y; }
}

// A texture image deleted or laid out anew between the mesh and the flush:
// the flush does not read the freed record.
TEST_F(RenderPolygon3DAttackTest, ATextureGoneBeforeTheFlushIsNotRead) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted);
    auto tex = NewImage(2, 2);
    Fill(tex.get(), 0x80FF0000);
    S3DMaterial m(Surface(0x1 | 0x1000, 0x00FFFFFF));
    m.SetTexture(tex.get(), 0, textureMain, 1.0f, 0.0f, nullptr);
    ASSERT_EQ(rc->AddIndexedTriangleList(&m, 0, 2, 4, quad, facing, uv, nullptr, twoTriangles), 0);
    if (deleted) {
      // The material lets go of the image before the image is deleted, which leaves the pending
      // mesh as the one holder of the old texture pointer. In the other round the image lives on
      // and just its record is replaced.
      m.SetTexture(nullptr, 0, textureMain, 1.0f, 0.0f, nullptr);
      tex.reset();
    } else {
      ASSERT_EQ(tex->CreateImage(4, 4, formatARGB, 32, 0), 0);
    }
    ASSERT_EQ(rc->Flush(), 0);
    m.DeleteAllMaterialBuffers();
  }
}

}  // namespace

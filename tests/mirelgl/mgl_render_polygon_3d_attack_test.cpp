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

using namespace MirelGL;

namespace {

using paint_test::NewImage;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kBackground = 0xFF102030;

uint32_t PixelAt(MGLImageObject* img, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  return reinterpret_cast<const uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x];
}

void Fill(MGLImageObject* img, uint32_t value) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockWrite);
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x)
      reinterpret_cast<uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x] = value;
}

class RenderPolygon3DAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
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
  void TearDown() override {
    rc.reset();
    material.DeleteAllMaterialBuffers();
    target.reset();
    depth.reset();
    EXPECT_EQ(zslStackHeapCountLive(), stackHeaps);
    HeapBalancedTest::TearDown();
  }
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
  const S4DFloatVector quad[4] = {{-4, -4, 10, 0}, {4, -4, 10, 0}, {4, 4, 10, 0}, {-4, 4, 10, 0}};
  const S4DFloatVector facing[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
  const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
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
  const uint32_t red = PixelAt(target.get(), 8, 8);
  ASSERT_NE(red, kBackground);

  struct Case {
    const char* name;
    void (*change)(MGLImage*);
  };
  const Case cases[] = {
      {"created again", [](MGLImage* i) { ASSERT_EQ(i->CreateImage(3, 3, formatARGB, 32, 0), 0); }},
      {"stores removed", [](MGLImage* i) { i->RemoveAllBufferInterfaces(); }},
  };
  uint32_t colour = 0xFF00FF00;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(tex.get());
    Fill(tex.get(), colour);
    ASSERT_EQ(rc->FillClearTarget(kBackground, 0), 0);
    ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, uv, nullptr, twoTriangles), 0);
    ASSERT_EQ(rc->Flush(), 0);
    S3DMaterialE3DSurfaceAttribute* converted = S3DMaterialE3DSurfaceAttribute::Of(&material);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->Front().texture1, MGLImageE3DTexture::GetTexture(tex.get()));
    EXPECT_NE(PixelAt(target.get(), 8, 8), red);
    colour = 0xFF0000FF;
  }
}

// The material as it was when the mesh was added, not as it is at the flush.
TEST_F(RenderPolygon3DAttackTest, AMeshKeepsTheMaterialItWasAddedWith) {
  const S4DFloatVector left[4] = {{-6, -4, 10, 0}, {-1, -4, 10, 0}, {-1, 4, 10, 0}, {-6, 4, 10, 0}};
  const S4DFloatVector right[4] = {{1, -4, 10, 0}, {6, -4, 10, 0}, {6, 4, 10, 0}, {1, 4, 10, 0}};
  material.SetSurfaceAttribute(Surface(0x1, 0x00FF0000));
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, left, facing, nullptr, nullptr, twoTriangles), 0);
  material.SetSurfaceAttribute(Surface(0x1, 0x000000FF));
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, right, facing, nullptr, nullptr, twoTriangles), 0);
  ASSERT_EQ(rc->Flush(), 0);
  const uint32_t l = PixelAt(target.get(), 4, 8), r = PixelAt(target.get(), 12, 8);
  EXPECT_NE(l, kBackground);
  EXPECT_NE(r, kBackground);
  EXPECT_NE(l, r);

  // A material that goes before the flush leaves nothing dangling.
  {
    S3DMaterial passing(Surface(0x1, 0x0000FF00));
    ASSERT_EQ(rc->AddIndexedTriangleList(&passing, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
    passing.DeleteAllMaterialBuffers();
  }
  ASSERT_EQ(rc->Flush(), 0);
}

}  // namespace

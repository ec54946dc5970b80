// The multi-model item on the OpenGL direct renderer over Mesa's software
// rasteriser: its instances draw the copies that the renderer's own
// primitives draw, and a LOD controller that finds them all far leaves the
// item's model undrawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelglx/render/composition/models/s3d_lod_instance_controllers.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_multi_model_gl_test {

using namespace MirelGL;

constexpr int32_t kSize = 32;
constexpr uint32_t kBlack = 0xFF000000u;
const S3DColor kVertexColors[3] = {{0, 0xFF8040u}, {0, 0xFF8040u}, {0, 0xFF8040u}};
const uint32_t kIndices[3] = {0, 1, 2};

// A triangle of half size s around (cx, cy) at the screen distance: one
// unit is one pixel from the centre of the target.
std::vector<S4DFloatVector> Triangle(float cx, float cy, float s, float z = 512) {
  return {{cx - s, cy - s, z, 1}, {cx + s, cy - s, z, 1}, {cx, cy + s, z, 1}};
}

// An instance at (x, y) on the screen plane.
S4DFloatMatrix At(float x, float y) {
  S4DFloatMatrix m;
  m.m[0][3] = x;
  m.m[1][3] = y;
  m.m[2][3] = 512;
  return m;
}

int Difference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int s = 0; s < 32; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return worst;
}

class MultiModelGl : public test_support::GlDeviceTest {};

TEST_F(MultiModelGl, InstancesDrawTheirCopiesAndFarOnesGoToTheLodDraw) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    // The fixed-function pipeline: no default program to build first.
    DirectRendererTest::WithoutDefaultPrograms plain;
    std::unique_ptr<MGLSmartImage> target(DirectRendererTest::NewImage(kSize, kSize, kBlack));
    ASSERT_TRUE(target);
    {
      S3DOpenGLDirectlyRenderer renderer;
      ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
      const float screen[3] = {16.0f, 16.0f, 512.0f};
      renderer.SetProjectionScreen(screen, 1.0, 1.0);
      renderer.SetZClipRange(1.0, 5000.0);
      ASSERT_EQ(renderer.Begin3DRenderer(0), 0);
      S3DMaterial material;
      // The reference: three triangles drawn by the renderer's primitives.
      ASSERT_EQ(renderer.FillClearTarget(kBlack, 0), 0);
      for (float x : {-9.0f, 0.0f, 9.0f}) {
        const auto t = Triangle(x, 0, 4);
        ASSERT_EQ(renderer.AddIndexedTriangleList(&material, 0, 1, 3, t.data(), nullptr, nullptr, kVertexColors,
                                                  kIndices),
                  0);
      }
      const std::vector<uint32_t> reference = DirectRendererTest::ReadBack(kSize, kSize);

      S3DRenderBuffer model;
      const auto one = Triangle(0, 0, 4, 0);  // placed by the instances
      ASSERT_EQ(model.AddIndexedTriangleList(&material, 0, 1, 3, one.data(), nullptr, nullptr, kVertexColors, kIndices),
                0);
      std::unique_ptr<S3DMultiModelSerializer> holder(new S3DMultiModelSerializer);
      S3DMultiModelSerializer* item = holder.get();
      item->SetModel(model.DynamicCast(&S3DRenderBuffer::m_RuntimeClass));
      // Its own instances (the first one moved onto the screen plane) and
      // a pushed one.
      item->GetInstancingSerializer()->RemoveInstance(0, item);
      item->GetInstancingSerializer()->InsertInstance(0, At(0, 0), S3DColor{0xFFFFFFFFu, 0}, item);
      item->GetInstancingSerializer()->InsertInstance(1, At(-9, 0), S3DColor{0xFFFFFFFFu, 0}, item);
      const S4DFloatMatrix pushed[] = {At(9, 0)};
      item->AddInstances(pushed, nullptr, 1, nullptr);

      ASSERT_EQ(renderer.FillClearTarget(kBlack, 0), 0);
      item->Draw(nullptr, &renderer, 0, 0);
      const std::vector<uint32_t> drawn = DirectRendererTest::ReadBack(kSize, kSize);
      int worst = 0, lit = 0;
      for (size_t i = 0; i < drawn.size(); ++i) {
        worst = std::max(worst, Difference(reference[i], drawn[i]));
        lit += reference[i] != kBlack;
      }
      EXPECT_LE(worst, 3);
      EXPECT_GE(lit, 30) << "the reference draws something";

      // Every instance is about 512 away: beyond a switch at 100 all go to
      // the LOD draw (no LOD model here), and the item draws none of them.
      auto* lod = new S3DLODModelInstanceController;
      item->AddController(lod);
      ASSERT_EQ(renderer.FillClearTarget(kBlack, 0), 0);
      item->Draw(nullptr, &renderer, 0, 0);
      for (uint32_t px : DirectRendererTest::ReadBack(kSize, kSize)) ASSERT_EQ(px, kBlack);
      // Switching at 1000 they are near again.
      lod->SetScalar(S3DLODModelInstanceController::propDistance, 1000.0);
      ASSERT_EQ(renderer.FillClearTarget(kBlack, 0), 0);
      item->Draw(nullptr, &renderer, 0, 0);
      const std::vector<uint32_t> again = DirectRendererTest::ReadBack(kSize, kSize);
      worst = 0;
      for (size_t i = 0; i < again.size(); ++i) worst = std::max(worst, Difference(reference[i], again[i]));
      EXPECT_LE(worst, 3);

      item->SetModel(nullptr);
      holder.reset();
      renderer.End3DRenderer(0);
      renderer.DetachTargetImage();
    }
  });
}

}  // namespace

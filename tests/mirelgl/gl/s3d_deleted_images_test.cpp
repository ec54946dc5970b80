// Images deleted while a renderer keeps them (its colour target, its
// z-buffer, its colour targets of several draw buffers): the renderer
// notices at its next use, draws as without them, and leaves no record of
// them behind; what lives stays drawn.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_buffered_renderer.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_deleted_images_test {

using namespace MirelGL;
using DirectRendererTest::NewImage;

constexpr int32_t kSize = 8;
constexpr uint32_t kRed = 0xFFFF0000u;

using DeletedTargetImagesTest = test_support::GlDeviceTest;

// A 3D pass of one filled rectangle and a clear.
void DrawFrame(S3DRenderContextInterface& r) {
  r.FillClearTarget(kRed, 0);
  r.Begin3DRenderer(0);
  r.End3DRenderer(0);
  r.FillRectangle(1, 1, 4, 4, 0xFF00FF00u, 0.0, 0);
  r.Flush();
  r.Finish();
}

TEST_F(DeletedTargetImagesTest, TargetsDeletedWhileAttachedAreLetGo) {
  enum Gone { kColor, kDepth, kBoth, kMulti };
  for (Gone gone : {kColor, kDepth, kBoth, kMulti}) {
    SCOPED_TRACE(int(gone));
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      MGLSmartImage* color = NewImage(kSize, kSize, 0);
      MGLSmartImage* depth = NewImage(kSize, kSize, 0);
      MGLSmartImage* extra = NewImage(kSize, kSize, 0);
      S3DOpenGLDirectlyRenderer r;
      ASSERT_EQ(r.AttachTargetImage(color, depth, nullptr), 0);
      MGLImageObject* multi[1] = {extra};
      if (gone == kMulti) {
        ASSERT_EQ(r.AttachMultiTargetImages(multi, 1), 0);
      }
      DrawFrame(r);
      if (gone == kColor || gone == kBoth) {
        delete color;
        color = nullptr;
      }
      if (gone == kDepth || gone == kBoth) {
        delete depth;
        depth = nullptr;
      }
      if (gone == kMulti) {
        delete extra;
        extra = nullptr;
      }
      EXPECT_EQ(r.GetTargetImage(), color);
      EXPECT_EQ(r.GetTargetZBuffer(), depth);
      DrawFrame(r);
      if (!color) {
        EXPECT_EQ(r.GetColorTexture(), nullptr);
      }
      if (!depth) {
        EXPECT_EQ(r.GetDepthTexture(), nullptr);
      }
      uint32_t n = 9;
      MGLImageObject* const* targets = r.GetMultiTargetImages(&n);
      if (gone == kMulti) {
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(targets[0], nullptr);
      }
      r.DetachTargetImage();
      delete color;
      delete depth;
      delete extra;
    });
  }
}

}  // namespace

#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "system/s_thread.h"

namespace s3d_deleted_images_test {

// The software renderers draw into the target's memory: a target or
// z-buffer deleted while attached is no memory to draw into.
TEST_F(DeletedTargetImagesTest, SoftwareRenderersLetGoOfDeletedTargets) {
  for (bool device : {false, true}) {
    for (bool colorGoes : {true, false}) {
      SCOPED_TRACE(std::string(device ? "device" : "software") + (colorGoes ? " colour" : " depth"));
      MGLSoftwareRenderDevice dev;
      std::unique_ptr<S3DRenderContextInterface> r(device ? dev.NewRenderer() : new S3DSoftwareRenderer);
      ASSERT_NE(r, nullptr);
      MGLSmartImage* color = NewImage(kSize, kSize, 0);
      MGLSmartImage* depth = NewImage(kSize, kSize, 0x7F7FFFFFu);
      ASSERT_EQ(r->AttachTargetImage(color, depth, nullptr), 0);
      DrawFrame(*r);
      if (colorGoes) {
        delete color;
        color = nullptr;
      } else {
        delete depth;
        depth = nullptr;
      }
      DrawFrame(*r);
      EXPECT_EQ(r->GetTargetImage(), color);
      EXPECT_EQ(r->GetTargetZBuffer(), depth);
      r->DetachTargetImage();
      r.reset();
      delete color;
      delete depth;
    }
  }
  MSystem::SThread::ReleaseStockThreads();
}

}  // namespace

namespace s3d_deleted_images_test {

// The buffered renderer's embedded renderer keeps the target between
// frames: a target deleted after a frame and a new image made at its
// address is a new target, drawn into.
TEST_F(DeletedTargetImagesTest, ANewTargetAtADeletedOnesAddressIsDrawnInto) {
  MGLSmartImage* target = nullptr;
  OnDevice([&] { target = NewImage(kSize, kSize, 0); });
  ASSERT_NE(target, nullptr);
  {
    S3DOpenGLBufferedRenderer r(m_context);
    for (uint32_t fill : {0xFF0000FFu, 0xFF00FF00u}) {
      ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
      r.FillClearTarget(fill, 0);
      OnDevice([&] {
        platform::LibraryStartupLeaks mesa;
        EXPECT_EQ(r.Finish(), 0);
        MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&r.GetEmbeddedRenderer().GetFrameBuffer());
        const std::vector<uint32_t> px = DirectRendererTest::ReadBack(kSize, kSize);
        EXPECT_EQ(px[0], fill);
        MGLOpenGLContext::FindCurrent()->BindFrameBuffer(nullptr);
        // The same storage holds a new image of the same size.
        target->~MGLSmartImage();
        new (target) MGLSmartImage;
        ASSERT_EQ(target->CreateImage(kSize, kSize, formatARGB, 32, 0), 0);
      });
    }
    r.DetachTargetImage();
  }
  OnDevice([&] { delete target; });
}

}  // namespace

#include "common/mirelgl/render3d/s3d_material.h"

namespace s3d_deleted_images_test {

// A lit triangle over the whole 8 x 8 target.
void DrawTriangle(S3DRenderContextInterface& r, S3DMaterial& material) {
  const S4DFloatVector p[3] = {{-40, -40, 512, 1}, {40, -40, 512, 1}, {0, 40, 512, 1}};
  const S4DFloatVector n[3] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
  const uint32_t index[3] = {0, 1, 2};
  EXPECT_EQ(r.AddIndexedTriangleList(&material, 0, 1, 3, p, n, nullptr, nullptr, index), 0);
}

// Shadow maps and environment images deleted while set, in a 3D pass and
// between passes, with each default program: the next draws sample none
// of them.
TEST_F(DeletedTargetImagesTest, ShadowAndEnvironmentImagesDeletedWhileSetAreNotSampled) {
  for (uint64_t shading : {uint64_t(0), uint64_t(0x2), uint64_t(0x4)}) {
    for (bool inPass : {true, false}) {
      SCOPED_TRACE(std::to_string(shading) + (inPass ? " in the pass" : " between passes"));
      OnDevice([&] {
        platform::LibraryStartupLeaks mesa;
        MGLSmartImage* target = NewImage(kSize, kSize, 0);
        MGLSmartImage* depth = NewImage(4, 4, 0xFFFFFFFFu);
        MGLSmartImage* second = NewImage(4, 4, 0xFFFFFFFFu);
        MGLSmartImage* env = NewImage(4, 4, 0xFF808080u);
        MGLSmartImage* refract = NewImage(4, 4, 0xFF808080u);
        S3DMaterial material;
        {
          S3DOpenGLDirectlyRenderer r;
          ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
          S3DLightEntry light;
          light.typeLight = lightTypePoint;
          light.vecPosition = S4DFloatVector{0, 0, 0, 1};
          ASSERT_EQ(r.SetLightEntries(&light, 1), 0);
          S3DRenderContextInterface::ShadowMapInfo info;
          info.vAxisX = S4DFloatVector{1, 0, 0, 0};
          info.vAxisY = S4DFloatVector{0, 1, 0, 0};
          info.vRay = S4DFloatVector{0, 0, 1, 0};
          info.zPersScale = 1.0f;
          info.zPersNear = 1.0f;
          info.zPersFar = 100.0f;
          ASSERT_EQ(r.SetShadowMap(0, depth, info, second), 0);
          ASSERT_EQ(r.SetEnvironmentMappingImage(env, 2), 0);
          ASSERT_EQ(r.SetEnvironmentMappingImage(refract, envMappingSecondMap | 3), 0);
          r.SetShadingFlag(shading);
          const float screen[3] = {float(kSize) / 2, float(kSize) / 2, 512.0f};
          r.SetProjectionScreen(screen, 1.0, 1.0);
          ASSERT_EQ(r.Begin3DRenderer(0), 0);
          DrawTriangle(r, material);
          if (!inPass) r.End3DRenderer(0);
          for (MGLSmartImage** image : {&depth, &second, &env, &refract}) {
            delete *image;
            *image = nullptr;
          }
          if (!inPass) {
            ASSERT_EQ(r.Begin3DRenderer(0), 0);
          }
          DrawTriangle(r, material);
          r.End3DRenderer(0);
          r.Finish();
          r.DetachTargetImage();
        }
        delete target;
      });
    }
  }
}

}  // namespace

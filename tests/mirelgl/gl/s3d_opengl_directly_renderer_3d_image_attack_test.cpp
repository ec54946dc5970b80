// 2D image draws mixed with 3D primitives in one pass of the OpenGL direct
// renderer: whatever the order, with a custom program attached and
// detached between them, on a view port away from the origin and for
// images of odd sizes, the pass leaves the pixels that the same images
// drawn outside a 3D pass and the same primitives drawn alone leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_blur_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_buffered_renderer.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_opengl_directly_renderer_3d_image_attack_test {

using namespace MirelGL;
using DirectRendererTest::NewImage;
using DirectRendererTest::ReadBack;

constexpr int32_t kSize = 32;

void FillPattern(MGLSmartImage* image) {
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(p, nullptr);
  for (int32_t y = 0; y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x)
      reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine)[x] =
          0xFF000000u | uint32_t(x * 37 + 11) << 16 | uint32_t(y * 29 + 5) << 8 | 0x55u;
  image->UnlockBuffer(MGLImageObject::lockWrite);
}

class DirectlyRenderer3DImageAttackTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    RegisterOpenGLProgramMakers();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    RegisterOpenGLProgramMakers(false);
  }
};

// One step of a pass: an image at a place (through the copying blur
// program or plain), or the triangle.
enum Step { kTriangle, kImage, kImageThroughProgram };

int CountDifferences(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
  int wrong = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i] && ++wrong <= 4)
      ADD_FAILURE() << "pixel (" << i % size_t(kSize) << ", " << i / size_t(kSize) << ") " << std::hex << got[i]
                    << " want " << want[i];
  }
  return wrong;
}

TEST_F(DirectlyRenderer3DImageAttackTest, ImagesAndPrimitivesInterleavedInOnePassLandAsDrawnApart) {
  struct Case {
    std::vector<Step> steps;
    bool programs;
    MGLImageRect view;  // empty: the whole target
    int32_t imageW, imageH;
  };
  const Case cases[] = {
      {{kImage, kTriangle, kImage, kTriangle}, true, {0, 0, 0, 0}, 5, 3},
      {{kTriangle, kImage, kTriangle, kImage}, false, {0, 0, 0, 0}, 4, 4},
      {{kTriangle, kImageThroughProgram, kTriangle, kImage, kTriangle}, true, {0, 0, 0, 0}, 5, 7},
      {{kImageThroughProgram, kImageThroughProgram, kTriangle, kImageThroughProgram}, true, {0, 0, 0, 0}, 1, 1},
      {{kImage, kTriangle, kImageThroughProgram, kTriangle}, true, {4, 6, 24, 20}, 3, 5},
      {{kTriangle, kImage, kTriangle}, false, {4, 6, 24, 20}, 7, 2},
      {{kImageThroughProgram, kTriangle, kImage}, true, {0, 0, 0, 0}, 6, 6},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::unique_ptr<DirectRendererTest::WithoutDefaultPrograms> fixed;
      if (!c.programs) fixed = std::make_unique<DirectRendererTest::WithoutDefaultPrograms>();
      std::unique_ptr<MGLSmartImage> source(NewImage(c.imageW, c.imageH));
      std::unique_ptr<MGLSmartImage> target(NewImage(kSize, kSize));
      ASSERT_TRUE(source && target);
      FillPattern(source.get());
      S3DSurfaceAttribute attribute;
      attribute.colorBase = S3DColor{0, 0x40C080};
      S3DMaterial material(attribute);
      const S4DFloatVector triangle[3] = {{-6, -6, 32, 1}, {6, -6, 32, 1}, {0, 6, 32, 1}};
      const float screen[3] = {16, 16, 32};
      S3DOpenGLDirectlyRenderer renderer;
      const bool viewed = c.view.w > 0;
      ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, viewed ? &c.view : nullptr), 0);
      renderer.SetProjectionScreen(screen, 1.0, 1.0);
      S3DCustomShader* blur = renderer.GetRenderDevice(0)->GetStandardShader(u"GAUSSIAN_BLUR_1X9");
      if (c.programs) {
        ASSERT_TRUE(blur && blur->IsKindOf(&MGLOpenGLGaussianBlurShader::m_RuntimeClass));
        // Every weight but the centre's underflows: the program copies.
        static_cast<MGLOpenGLGaussianBlurShader*>(blur)->SetDeviation(0.01);
      }
      // Image k goes to its own corner, away from the triangle.
      const MGLAffine places[] = {{1, 0, 0, 1, 0, 0},  {1, 0, 0, 1, 23, 0},  {1, 0, 0, 1, 0, 23},
                                  {1, 0, 0, 1, 23, 23}, {1, 0, 0, 1, 12, 0}, {1, 0, 0, 1, 0, 12}};
      const auto drawImage = [&](size_t k) {
        MGLPaintParam param;
        param.pAffine = &places[k % std::size(places)];
        EXPECT_EQ(renderer.DrawImage(param, source.get(), nullptr), 0);
      };
      const auto drawTriangle = [&] {
        EXPECT_EQ(renderer.AddIndexedPrimitive(&material, 0, primitiveTriangle, 3, 3, triangle, nullptr, nullptr,
                                               nullptr, nullptr),
                  0);
      };
      // Apart: the images outside a 3D pass, then the triangle alone.
      renderer.FillClearTarget(0, 0);
      size_t k = 0;
      for (Step s : c.steps)
        if (s != kTriangle) drawImage(k++);
      ASSERT_EQ(renderer.Begin3DRenderer(0), 0);
      drawTriangle();
      renderer.End3DRenderer(0);
      renderer.Finish();
      const std::vector<uint32_t> apart = ReadBack(kSize, kSize);
      // Together, in the order of the steps; the program is attached for
      // its image only and detached before the next step.
      renderer.FillClearTarget(0, 0);
      ASSERT_EQ(renderer.Begin3DRenderer(0), 0);
      k = 0;
      for (Step s : c.steps) {
        if (s == kTriangle) {
          drawTriangle();
          continue;
        }
        if (s == kImageThroughProgram) renderer.AttachCustomShader(blur);
        drawImage(k++);
        if (s == kImageThroughProgram) renderer.AttachCustomShader(nullptr);
      }
      renderer.End3DRenderer(0);
      renderer.Finish();
      const std::vector<uint32_t> together = ReadBack(kSize, kSize);
      // The screen centre is the view port's own.
      const int32_t cx = viewed ? c.view.x + 16 : 16, cy = viewed ? c.view.y + 16 : 16;
      EXPECT_NE(apart[size_t(cy * kSize + cx)] & 0xFFFFFFu, 0u) << "the triangle is drawn";
      EXPECT_EQ(CountDifferences(together, apart), 0);
      renderer.DetachTargetImage();
    });
  }
}

// Targets switched inside one 3D pass: each image draw lands on the target
// attached at the time, in that target's own view port, as outside a pass.
TEST_F(DirectlyRenderer3DImageAttackTest, TargetsSwitchedInsideAPassTakeTheirOwnViewPort) {
  for (bool programs : {true, false}) {
    SCOPED_TRACE(programs);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::unique_ptr<DirectRendererTest::WithoutDefaultPrograms> fixed;
      if (!programs) fixed = std::make_unique<DirectRendererTest::WithoutDefaultPrograms>();
      std::unique_ptr<MGLSmartImage> source(NewImage(9, 5));
      ASSERT_TRUE(source);
      FillPattern(source.get());
      const int32_t sizes[2] = {32, 17};
      const float screen[3] = {16, 16, 32};
      std::vector<uint32_t> want[2], got[2];
      for (bool in3D : {false, true}) {
        std::unique_ptr<MGLSmartImage> targets[2] = {std::unique_ptr<MGLSmartImage>(NewImage(sizes[0], sizes[0])),
                                                     std::unique_ptr<MGLSmartImage>(NewImage(sizes[1], sizes[1]))};
        ASSERT_TRUE(targets[0] && targets[1]);
        S3DOpenGLDirectlyRenderer renderer;
        renderer.SetProjectionScreen(screen, 1.0, 1.0);
        ASSERT_EQ(renderer.AttachTargetImage(targets[0].get(), nullptr, nullptr), 0);
        if (in3D) {
          ASSERT_EQ(renderer.Begin3DRenderer(0), 0);
        }
        const MGLAffine places[2] = {{1, 0, 0, 1, 20, 3}, {1, 0, 0, 1, 6, 10}};
        for (int t = 0; t < 2; ++t) {
          if (t == 1) {
            ASSERT_EQ(renderer.AttachTargetImage(targets[1].get(), nullptr, nullptr), 0);
          }
          renderer.FillClearTarget(0, 0);
          MGLPaintParam param;
          param.pAffine = &places[t];
          EXPECT_EQ(renderer.DrawImage(param, source.get(), nullptr), 0);
          renderer.Finish();
          (in3D ? got : want)[t] = ReadBack(sizes[t], sizes[t]);
        }
        if (in3D) renderer.End3DRenderer(0);
        renderer.DetachTargetImage();
      }
      for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        EXPECT_NE(want[t][size_t(t == 0 ? 3 * 32 + 20 : 10 * 17 + 6)], 0u) << "the image is drawn";
        int wrong = 0;
        for (size_t i = 0; i < want[t].size(); ++i)
          if (got[t][i] != want[t][i] && ++wrong <= 4)
            ADD_FAILURE() << "pixel (" << i % size_t(sizes[t]) << ", " << i / size_t(sizes[t]) << ") " << std::hex
                          << got[t][i] << " want " << want[t][i];
        EXPECT_EQ(wrong, 0);
      }
    });
  }
}

std::vector<uint32_t> WordsOf(MGLSmartImage* image) {
  MGLImageInfo info;
  auto* p = static_cast<const uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  std::vector<uint32_t> out;
  for (int32_t y = 0; p && y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x) out.push_back(reinterpret_cast<const uint32_t*>(p + int64_t(y) * info.pitchLine)[x]);
  if (p) image->UnlockBuffer(MGLImageObject::lockRead);
  return out;
}

// The same image draws inside a 3D pass through the two software renderers
// (their target's memory) and the OpenGL direct renderer (its frame
// buffer) leave the pixels a plain copy leaves, an odd-sized image at two
// places.
TEST_F(DirectlyRenderer3DImageAttackTest, EveryRendererPutsAnImageInsideAPassOnItsPixels) {
  std::unique_ptr<MGLSmartImage> source(NewImage(7, 5));
  ASSERT_TRUE(source);
  FillPattern(source.get());
  const std::vector<uint32_t> pattern = WordsOf(source.get());
  const MGLAffine places[2] = {{1, 0, 0, 1, 3, 2}, {1, 0, 0, 1, 21, 17}};
  std::vector<uint32_t> want(size_t(kSize) * kSize, 0);
  for (const MGLAffine& a : places)
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x)
        want[size_t((y + int32_t(a.a23)) * kSize + x + int32_t(a.a13))] = pattern[size_t(y * 7 + x)];
  const float screen[3] = {16, 16, 32};
  bool in3D = true;
  const auto drawInPass = [&](S3DRenderContextInterface& r) {
    r.SetProjectionScreen(screen, 1.0, 1.0);
    r.FillClearTarget(0, 0);
    if (in3D) {
      EXPECT_EQ(r.Begin3DRenderer(0), 0);
    }
    for (const MGLAffine& a : places) {
      MGLPaintParam param;
      param.pAffine = &a;
      EXPECT_EQ(r.DrawImage(param, source.get(), nullptr), 0);
    }
    if (in3D) r.End3DRenderer(0);
  };
  for (int32_t kind : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "software kind " << kind);
    std::unique_ptr<MGLSmartImage> target(NewImage(kSize, kSize));
    S3DRenderContext context(S3DRenderContext::NewRenderContext(kind), true);
    ASSERT_EQ(context.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    drawInPass(context);
    context.Finish();
    context.DetachTargetImage();
    EXPECT_EQ(CountDifferences(WordsOf(target.get()), want), 0);
  }
  {
    SCOPED_TRACE("OpenGL direct");
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::unique_ptr<MGLSmartImage> target(NewImage(kSize, kSize));
      S3DOpenGLDirectlyRenderer renderer;
      ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
      drawInPass(renderer);
      renderer.Finish();
      EXPECT_EQ(CountDifferences(ReadBack(kSize, kSize), want), 0);
      renderer.DetachTargetImage();
    });
  }
}

// The buffered OpenGL renderer records image draws (one image, a list of
// images, a mesh over an image) in texel coordinates, which the OpenGL
// direct renderer plays back: coordinates over 0..1 drew a 7 x 5 copy as
// its first texel stretched, inside a 3D pass or outside one.
TEST_F(DirectlyRenderer3DImageAttackTest, TheBufferedOpenGLRendererPutsAnImageOnItsPixels) {
  std::unique_ptr<MGLSmartImage> source(NewImage(7, 5));
  ASSERT_TRUE(source);
  FillPattern(source.get());
  const std::vector<uint32_t> pattern = WordsOf(source.get());
  const MGLAffine places[2] = {{1, 0, 0, 1, 3, 2}, {1, 0, 0, 1, 21, 17}};
  std::vector<uint32_t> want(size_t(kSize) * kSize, 0);
  for (const MGLAffine& a : places)
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x)
        want[size_t((y + int32_t(a.a23)) * kSize + x + int32_t(a.a13))] = pattern[size_t(y * 7 + x)];
  const float screen[3] = {16, 16, 32};
  bool in3D = true;
  int way = 0;  // 0 DrawImage, 1 DrawImages, 2 DrawMesh
  const auto drawInPass = [&](S3DRenderContextInterface& r) {
    r.SetProjectionScreen(screen, 1.0, 1.0);
    r.FillClearTarget(0, 0);
    if (in3D) {
      EXPECT_EQ(r.Begin3DRenderer(0), 0);
    }
    MGLPaintParam params[2];
    for (int k = 0; k < 2; ++k) params[k].pAffine = &places[k];
    if (way == 1) {
      MGLImageObject* const images[2] = {source.get(), source.get()};
      EXPECT_EQ(r.DrawImages(2, params, images, nullptr), 0);
    }
    for (int k = 0; k < 2 && way != 1; ++k) {
      if (way == 0) {
        EXPECT_EQ(r.DrawImage(params[k], source.get(), nullptr), 0);
        continue;
      }
      // One cell over the whole image, placed by its points.
      const float x = places[k].a13, y = places[k].a23;
      const S2DFloatVector cell[4] = {{x, y}, {x + 7, y}, {x, y + 5}, {x + 7, y + 5}};
      EXPECT_EQ(r.DrawMesh(cell, nullptr, 1, 1, MGLPaintParam(), source.get(), nullptr), 0);
    }
    if (in3D) r.End3DRenderer(0);
  };
  for (int pass = 0; pass < 6; ++pass) {
    in3D = pass & 1;
    way = pass >> 1;
    SCOPED_TRACE(testing::Message() << "in 3D " << in3D << ", way " << way);
    std::unique_ptr<MGLSmartImage> target(NewImage(kSize, kSize));
    std::vector<uint32_t> got;
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      S3DOpenGLBufferedRenderer renderer(m_context);
      renderer.AttachTargetImage(target.get(), nullptr, nullptr);
      drawInPass(renderer);
      EXPECT_EQ(renderer.Finish(), 0);
      MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&renderer.GetEmbeddedRenderer().GetFrameBuffer());
      got = ReadBack(kSize, kSize);
      renderer.DetachTargetImage();
    });
    EXPECT_EQ(CountDifferences(got, want), 0);
  }
}

}  // namespace

// What the image effectors leave in the pixels of a target drawn by the
// OpenGL direct renderer over Mesa's software rasteriser, with the device's
// own filters: the glow's composite and the curtain's fill.
//
// The device makes a named filter once its makers are registered and
// someone asks for it by name (GetStandardShader); the effectors only look
// up what is made.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_color_argb.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelglx/render/s3d_scene_effectors.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_scene_gl_effectors_pixels_test {

using namespace MirelGL;

constexpr int32_t kWidth = 32, kHeight = 16;

class SceneGlEffectorPixels : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    RegisterOpenGLProgramMakers();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    RegisterOpenGLProgramMakers(false);
  }
  // A grey picture: every pixel between the layer and the glowing layer
  // (expected), and within 3 of expected away from the borders, where the
  // blur reads past the image.
  static void ExpectGlow(const std::vector<uint32_t>& px, uint32_t layer, uint32_t expected,
                         const std::string& what) {
    ASSERT_EQ(px.size(), size_t(kWidth * kHeight));
    using DirectRendererTest::Channel;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint32_t v = px[size_t(y * kWidth + x)];
        const bool inside = x >= 4 && x < kWidth - 4 && y >= 4 && y < kHeight - 4;
        for (int shift = 0; shift < 24; shift += 8) {
          ASSERT_TRUE(Channel(v, shift) == Channel(v, 0) && Channel(v, shift) >= Channel(layer, shift) - 1 &&
                      Channel(v, shift) <= Channel(expected, shift) + 3 &&
                      (!inside || std::abs(Channel(v, shift) - Channel(expected, shift)) <= 3))
              << std::hex << v << " at " << std::dec << x << "," << y << ", expected " << std::hex << expected
              << " (" << what << ")";
        }
      }
  }
};

// The programs a case draws with: the context's default set (the first
// default program only), that set with the lit program as well, or none
// (the fixed-function pipeline).
enum class Programs { kDefault, kLit, kNone };

// The glow composite: the blurred source added onto the layer at the
// effect alpha. A source past the main target is an image the renderer
// writes as a further draw buffer; the direct renderer reports that
// (bit 0x200 of its capacity's feature word) when it has several draw
// buffers and programs for the lit draws as well. Without, the glow of such
// a source draws nothing; the layer itself (source 0) needs none of it.
// Nothing of the frame the effector drew before (a red one, at full size)
// reaches the picture.
TEST_F(SceneGlEffectorPixels, TheGlowAddsItsSourceAtItsAlphaWhereTheRendererOffersIt) {
  constexpr uint32_t kLayer = 0xFF404040u, kEmission = 0xFFC0C0C0u, kBefore = 0xFFFF0000u;
  struct Case {
    Programs programs;
    int32_t source;
    float alpha, scale;
    uint32_t expected;
  };
  const Case cases[] = {
      {Programs::kLit, 1, 0.25f, 2.0f, 0xFF707070u},  // 0x40 + 0xC0 / 4
      {Programs::kLit, 1, 0.5f, 4.0f, 0xFFA0A0A0u},   // 0x40 + 0xC0 / 2
      {Programs::kLit, 0, 0.25f, 1.0f, 0xFF505050u},  // 0x40 + 0x40 / 4
      {Programs::kDefault, 1, 0.25f, 2.0f, kLayer},   // no lit program: nothing
      {Programs::kDefault, 0, 0.25f, 2.0f, 0xFF505050u},
      {Programs::kNone, 1, 0.25f, 2.0f, kLayer},  // no program at all: nothing
      {Programs::kNone, 0, 0.25f, 2.0f, 0xFF505050u},
  };
  for (const Case& c : cases) {
    // The device thread's failures carry the case in their message.
    const std::string what = (testing::Message() << "programs " << int(c.programs) << " source " << c.source
                                                 << " alpha " << c.alpha << " scale " << c.scale)
                                 .GetString();
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
      MGLOpenGLShaderProgram* lit = context->GetDefaultProgram(2);
      if (c.programs == Programs::kLit && !lit) {
        ASSERT_EQ(context->MakeDefaultProgram(1), 0);
      }
      if (c.programs == Programs::kDefault && lit) context->SetDefaultProgram(1, nullptr);
      std::optional<DirectRendererTest::WithoutDefaultPrograms> fixedFunction;
      if (c.programs == Programs::kNone) fixedFunction.emplace();
      ASSERT_NE(context->GetStandardShader(u"GAUSSIAN_BLUR_1X9"), nullptr);
      std::unique_ptr<MGLSmartImage> layer(DirectRendererTest::NewImage(kWidth, kHeight, kLayer));
      std::unique_ptr<MGLSmartImage> emission(DirectRendererTest::NewImage(kWidth, kHeight, kEmission));
      std::unique_ptr<MGLSmartImage> before(DirectRendererTest::NewImage(kWidth, kHeight, kBefore));
      ASSERT_TRUE(layer && emission && before);
      S3DOpenGLDirectlyRenderer renderer;
      S3DScene::EmissiveGlowEffector glow;
      {
        // The frame before.
        ASSERT_EQ(renderer.AttachTargetImage(before.get(), nullptr, nullptr), 0);
        ASSERT_EQ(renderer.FillClearTarget(kBefore, clearTargetColor), 0);
        glow.SetSource(0);
        glow.SetSamplingScale(1.0f);
        MGLImageObject* targets[1] = {before.get()};
        glow.DrawLayer(0, &renderer, targets, 1, 0);
        renderer.Finish();
      }
      ASSERT_EQ(renderer.AttachTargetImage(layer.get(), nullptr, nullptr), 0);
      ASSERT_EQ(renderer.FillClearTarget(kLayer, clearTargetColor), 0);
      uint32_t capacity[S3DScene::kCapacityWords] = {};
      ASSERT_EQ(renderer.GetRenderingCapacity(capacity), 0);
      EXPECT_EQ((capacity[S3DScene::kCapacityFeatureWord] & S3DScene::EmissiveGlowEffector::kCapacityGlowFlag) != 0,
                c.programs == Programs::kLit && context->m_maxDrawBuffers > 1)
          << what;
      {
        glow.SetSource(c.source);
        glow.SetEffectAlpha(c.alpha);
        glow.SetSamplingScale(c.scale);
        MGLImageObject* targets[2] = {layer.get(), emission.get()};
        glow.DrawLayer(0, &renderer, targets, 2, 0);
        renderer.Finish();
      }
      context->BindFrameBuffer(&renderer.GetFrameBuffer());
      ExpectGlow(DirectRendererTest::ReadBack(kWidth, kHeight), kLayer, c.expected, what);
      renderer.DetachTargetImage();
      fixedFunction.reset();
      if (c.programs == Programs::kDefault && lit) context->SetDefaultProgram(1, lit);
    });
  }
}

// The curtain over an even layer: its blur leaves the layer as it is and
// its fill covers the whole target with the blended colour, as the
// software renderer draws it (the oracle); at strength 128 a white curtain
// over black is half way to white.
TEST_F(SceneGlEffectorPixels, TheCurtainFillsTheTargetAsTheSoftwareRendererDoes) {
  struct Case {
    uint32_t layer;
    int32_t strength;
    uint32_t color, flash;
  };
  const Case cases[] = {{0xFF000000u, 128, 0xFFFFFFFFu, 0},
                        {0xFF404040u, 128, 0xFFFFFFFFu, 0},
                        {0xFF404040u, 256, 0xFFFF8000u, 0},
                        {0xFF404040u, 128, 0x80FFFFFFu, 0},
                        {0xFF404040u, 64, 0xFF0080FFu, 0x00200000u}};
  for (const Case& c : cases) {
    const std::string what = (testing::Message() << std::hex << "layer " << c.layer << " strength " << std::dec
                                                 << c.strength << " colour " << std::hex << c.color)
                                 .GetString();
    const auto fill = [&](S3DRenderContextInterface& renderer, MGLImageObject* layer) {
      ASSERT_EQ(renderer.AttachTargetImage(layer, nullptr, nullptr), 0);
      ASSERT_EQ(renderer.FillClearTarget(c.layer, clearTargetColor), 0);
      S3DScene::CurtainEffector curtain;
      curtain.SetCurtainStrength(c.strength);
      curtain.SetCurtainColor(c.color);
      curtain.SetFlashColor(c.flash);
      MGLImageObject* targets[1] = {layer};
      curtain.DrawLayer(0, &renderer, targets, 1, 0);
      renderer.Finish();
    };
    MGLImage reference;
    ASSERT_EQ(reference.CreateImage(kWidth, kHeight, formatARGB, 32, 0), 0);
    {
      S3DSoftwareRenderer software;
      fill(software, &reference);
      software.DetachTargetImage();
    }
    MGLImageInfo info;
    auto* p = static_cast<uint8_t*>(reference.LockBuffer(&info, MGLImageObject::lockRead, nullptr));
    ASSERT_NE(p, nullptr);
    const uint32_t expected = reinterpret_cast<const uint32_t*>(p + int64_t(kHeight / 2) * info.pitchLine)[kWidth / 2];
    reference.UnlockBuffer(MGLImageObject::lockRead);
    if (c.layer == 0xFF000000u && c.strength == 128 && c.color == 0xFFFFFFFFu) {
      EXPECT_TRUE(DirectRendererTest::Near(expected | 0xFF000000u, 0xFF7F7F7Fu, 2)) << std::hex << expected;
    }
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      ASSERT_NE(MGLOpenGLContext::FindCurrent()->GetStandardShader(u"GAUSSIAN_BLUR_1X9"), nullptr);
      std::unique_ptr<MGLSmartImage> layer(DirectRendererTest::NewImage(kWidth, kHeight, c.layer));
      ASSERT_TRUE(layer);
      S3DOpenGLDirectlyRenderer renderer;
      fill(renderer, layer.get());
      MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&renderer.GetFrameBuffer());
      const std::vector<uint32_t> px = DirectRendererTest::ReadBack(kWidth, kHeight);
      renderer.DetachTargetImage();
      ASSERT_EQ(px.size(), size_t(kWidth * kHeight));
      // Colour channels only: what the alpha channel keeps is each target's.
      for (size_t i = 0; i < px.size(); ++i)
        ASSERT_TRUE(DirectRendererTest::Near(px[i] | 0xFF000000u, expected | 0xFF000000u, 2))
            << std::hex << px[i] << " against " << expected << " at " << std::dec << i << " (" << what << ")";
    });
  }
}

}  // namespace

// The depth drawer: which draws go through the device's depth program,
// what the program is given and under which lock, that the context's
// state is left as it was, the device cache, and that without depth or
// program it draws exactly as the plain drawer does. The test environment
// checks the engine heaps' counts after every test.
#include "common/mirelglx/sprite/mgl_sprite_depth_drawer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_blur_shaders.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {
namespace mgl_sprite_depth_drawer_test {

// Hands out one program under every name it is asked for, counting asks.
class ProgramDevice : public S3DRenderDevice {
 public:
  S3DCustomShader* program = nullptr;
  std::vector<std::u16string> asked;
  S3DCustomShader* GetStandardShader(const char16_t* name) override {
    asked.emplace_back(name);
    return program;
  }
};

// The depth program (no GL needed to hold parameters), noting whether its
// parameter lock is held while it hands them to a context.
class WatchedDepthProgram : public MGLOpenGLDrawWithDepthShader {
 public:
  WatchedDepthProgram() : MGLOpenGLDrawWithDepthShader(nullptr) {}
  std::vector<bool> lockedAtApply;
  std::vector<S3DRenderContext*> appliedTo;
  void ApplyToRenderBuffer(S3DRenderContext* context) override {
    bool locked = false;
    std::thread([&] {
      locked = !GetParameterLock().TryLock();
      if (!locked) GetParameterLock().Unlock();
    }).join();
    lockedAtApply.push_back(locked);
    appliedTo.push_back(context);
    MGLOpenGLDrawWithDepthShader::ApplyToRenderBuffer(context);
  }
};

// A software renderer reporting a chosen device and recording state
// pushes, program attachments and the program in force at each draw.
class RecordingRenderer : public S3DSoftwareRenderer {
 public:
  S3DRenderDevice* device = nullptr;
  int pushes = 0, pops = 0;
  std::vector<MSystem::SObject*> attached;
  std::vector<MSystem::SObject*> programAtDraw;
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return device; }
  int32_t PushTransformation() override {
    ++pushes;
    return S3DSoftwareRenderer::PushTransformation();
  }
  int32_t PopTransformation() override {
    ++pops;
    return S3DSoftwareRenderer::PopTransformation();
  }
  void AttachCustomShader(MSystem::SObject* shader) override {
    attached.push_back(shader);
    S3DSoftwareRenderer::AttachCustomShader(shader);
  }
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override {
    programAtDraw.push_back(GetCustomShader());
    return S3DSoftwareRenderer::DrawImage(param, image, clip);
  }
};

struct DepthDrawerTest : ::testing::Test {
  ProgramDevice device;
  WatchedDepthProgram program;
  RecordingRenderer renderer;
  S3DRenderContext context{&renderer, false};
  MGLImage image;
  MGLSprite sprite;

  void SetUp() override {
    ASSERT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0, 1), 0);
    device.program = &program;
    renderer.device = &device;
  }
  MGLSpriteDepthDrawer* InstallDrawer() {
    sprite.SetDepthDrawer();
    auto* drawer = zsl_cast<MGLSpriteDepthDrawer>(sprite.GetDrawer());
    EXPECT_NE(drawer, nullptr);
    return drawer;
  }
};

TEST_F(DepthDrawerTest, ABufferDepthImageIsDrawnThroughTheProgramUnderItsLock) {
  ASSERT_EQ(sprite.CreateBuffer(8, 8, formatARGB, 32, 0, true, false, 1), 0);
  MGLSprite::Buffer* buffer = sprite.GetBuffer();
  ASSERT_NE(buffer, nullptr);
  ASSERT_TRUE(buffer->HasDepth());
  S4DFloatMatrix rendered;
  for (int i = 0; i < 16; ++i) rendered.m[i / 4][i % 4] = float(i + 1);
  // The buffer's context hands back the matrix it was given.
  buffer->GetRenderContext()->SetPerspectiveMatrix(0, rendered, true);

  MGLSpriteDepthDrawer* drawer = InstallDrawer();
  ASSERT_NE(drawer, nullptr);
  EXPECT_EQ(drawer->GetSprite(), &sprite);
  drawer->Draw(&context, MGLPaintParam(), &image);

  ASSERT_EQ(device.asked.size(), 1u);
  EXPECT_EQ(device.asked[0], u"DRAW_WITH_DEPTH");
  EXPECT_EQ(drawer->GetShader(), &program);
  EXPECT_EQ(drawer->GetShaderInterface(), static_cast<S3DDrawWithDepthShaderInterface*>(&program));
  EXPECT_EQ(program.GetDepthImage(), buffer->GetDepthImage());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(program.GetSamplePerspective()[i], float(i + 1)) << i;
  EXPECT_EQ(program.lockedAtApply, std::vector<bool>{true});
  EXPECT_EQ(program.appliedTo, std::vector<S3DRenderContext*>{&context});
  // Attached for the draw alone; the state is back as it was.
  EXPECT_EQ(renderer.programAtDraw, std::vector<MSystem::SObject*>{&program});
  EXPECT_EQ(renderer.attached, (std::vector<MSystem::SObject*>{&program, nullptr}));
  EXPECT_EQ(renderer.GetCustomShader(), nullptr);
  EXPECT_EQ(renderer.pushes, 1);
  EXPECT_EQ(renderer.pops, 1);
}

// Every way to lack depth or program still draws the image once, with no
// program attached, inside one push and pop.
TEST_F(DepthDrawerTest, WithoutDepthOrProgramTheImageIsDrawnPlainly) {
  struct Case {
    const char* what;
    bool buffer, zbuffer, program, device, attached;
  };
  const Case cases[] = {
      {"no sprite", false, false, true, true, false},     {"no buffer", false, false, true, true, true},
      {"no depth image", true, false, true, true, true},  {"no program", true, true, false, true, true},
      {"no device", true, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MGLSprite local;
    if (c.buffer) {
      ASSERT_EQ(local.CreateBuffer(8, 8, formatARGB, 32, 0, c.zbuffer, false, 1), 0);
    }
    device.program = c.program ? &program : nullptr;
    device.asked.clear();
    renderer.device = c.device ? &device : nullptr;
    renderer.attached.clear();
    renderer.programAtDraw.clear();
    renderer.pushes = renderer.pops = 0;
    MGLSpriteDepthDrawer drawer;
    if (c.attached) drawer.OnAttach(&local);
    drawer.Draw(&context, MGLPaintParam(), &image);
    EXPECT_EQ(renderer.programAtDraw, std::vector<MSystem::SObject*>{nullptr});
    EXPECT_TRUE(renderer.attached.empty());
    EXPECT_EQ(renderer.pushes, 1);
    EXPECT_EQ(renderer.pops, 1);
    EXPECT_EQ(device.asked.size(), c.device ? 1u : 0u);
    EXPECT_EQ(drawer.GetShaderInterface() != nullptr, c.program && c.device);
  }
  EXPECT_EQ(program.lockedAtApply.size(), 0u) << "no parameters handed over";
}

TEST_F(DepthDrawerTest, ANullImageTouchesNothing) {
  ASSERT_EQ(sprite.CreateBuffer(8, 8, formatARGB, 32, 0, true, false, 1), 0);
  MGLSpriteDepthDrawer* drawer = InstallDrawer();
  ASSERT_NE(drawer, nullptr);
  drawer->Draw(&context, MGLPaintParam(), nullptr);
  EXPECT_EQ(renderer.pushes, 0);
  EXPECT_EQ(renderer.pops, 0);
  EXPECT_TRUE(renderer.attached.empty());
  EXPECT_TRUE(renderer.programAtDraw.empty());
  EXPECT_TRUE(device.asked.empty()) << "not even the device is read";
}

TEST_F(DepthDrawerTest, AnotherDeviceIsAskedAgainTheSameOneNot) {
  ProgramDevice other;  // has no program
  MGLSpriteDepthDrawer* drawer = InstallDrawer();
  ASSERT_NE(drawer, nullptr);
  drawer->Draw(&context, MGLPaintParam(), &image);
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(device.asked.size(), 1u) << "cached for the same device";
  EXPECT_EQ(drawer->GetCachedDevice(), &device);
  renderer.device = &other;
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(other.asked.size(), 1u);
  EXPECT_EQ(drawer->GetShader(), nullptr);
  EXPECT_EQ(drawer->GetShaderInterface(), nullptr);
  renderer.device = &device;
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(device.asked.size(), 2u);
  EXPECT_EQ(drawer->GetShader(), &program);
  EXPECT_EQ(renderer.programAtDraw.size(), 4u) << "every image drawn";
}

// A device that releases its resources or dies takes the cached program
// with it: the drawer forgets both, so a device made later at the same
// address is asked again rather than handing out a deleted program.
TEST_F(DepthDrawerTest, ADeviceReleasedOrDeadDropsTheCachedProgram) {
  MGLSpriteDepthDrawer* drawer = InstallDrawer();
  ASSERT_NE(drawer, nullptr);
  drawer->Draw(&context, MGLPaintParam(), &image);
  ASSERT_EQ(drawer->GetShader(), &program);
  device.NotifyAll();
  EXPECT_EQ(drawer->GetCachedDevice(), nullptr);
  EXPECT_EQ(drawer->GetShader(), nullptr);
  EXPECT_EQ(drawer->GetShaderInterface(), nullptr);
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(device.asked.size(), 2u) << "asked again after the release";
  EXPECT_EQ(drawer->GetShader(), &program);

  auto dying = std::make_unique<ProgramDevice>();
  dying->program = &program;
  renderer.device = dying.get();
  drawer->Draw(&context, MGLPaintParam(), &image);
  ASSERT_EQ(drawer->GetCachedDevice(), dying.get());
  dying.reset();
  EXPECT_EQ(drawer->GetCachedDevice(), nullptr);
  EXPECT_EQ(drawer->GetShader(), nullptr);
  renderer.device = &device;
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(device.asked.size(), 3u);
  EXPECT_EQ(renderer.programAtDraw.size(), 4u) << "every image drawn";
}

// The device told to release while a draw is handing the program its
// parameters (as another thread would): that draw still uses the program
// it began with, whole; the next one asks the device again.
TEST_F(DepthDrawerTest, AReleaseToldMidDrawLeavesThatDrawWhole) {
  struct ReleasingProgram : MGLOpenGLDrawWithDepthShader {
    ReleasingProgram() : MGLOpenGLDrawWithDepthShader(nullptr) {}
    S3DRenderDevice* device = nullptr;
    void ApplyToRenderBuffer(S3DRenderContext* context) override {
      MGLOpenGLDrawWithDepthShader::ApplyToRenderBuffer(context);
      if (S3DRenderDevice* once = device) {
        device = nullptr;
        once->NotifyAll();
      }
    }
  };
  ReleasingProgram releasing;
  releasing.device = &device;
  device.program = &releasing;
  ASSERT_EQ(sprite.CreateBuffer(8, 8, formatARGB, 32, 0, true, false, 1), 0);
  MGLSpriteDepthDrawer* drawer = InstallDrawer();
  ASSERT_NE(drawer, nullptr);
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(renderer.programAtDraw, std::vector<MSystem::SObject*>{&releasing});
  EXPECT_EQ(renderer.attached, (std::vector<MSystem::SObject*>{&releasing, nullptr}));
  EXPECT_EQ(drawer->GetShader(), nullptr) << "forgotten for the next draw";
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(device.asked.size(), 2u);
  EXPECT_EQ(renderer.programAtDraw, (std::vector<MSystem::SObject*>{&releasing, &releasing}));
  EXPECT_EQ(renderer.pushes, 2);
  EXPECT_EQ(renderer.pops, 2);
}

// A program the device lists by name that is removed (and so deleted) or
// replaced there is not drawn with again: the next draw asks the device.
TEST_F(DepthDrawerTest, AListedProgramRemovedOrReplacedIsAskedForAgain) {
  struct ListingDevice : S3DRenderDevice {
    int asks = 0;
    S3DCustomShader* GetStandardShader(const char16_t* name) override {
      ++asks;
      return GetCustomShaderAs(name);
    }
  };
  ListingDevice listing;
  renderer.device = &listing;
  ASSERT_EQ(sprite.CreateBuffer(8, 8, formatARGB, 32, 0, true, false, 1), 0);
  MGLSpriteDepthDrawer* drawer = InstallDrawer();
  ASSERT_NE(drawer, nullptr);
  auto* first = new WatchedDepthProgram;
  listing.RegisterCustomShader(MGLSpriteDepthDrawer::kProgramName, first);
  drawer->Draw(&context, MGLPaintParam(), &image);
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(listing.asks, 1) << "kept while listed";
  listing.RemoveCustomShader(MGLSpriteDepthDrawer::kProgramName);
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(listing.asks, 2);
  EXPECT_EQ(drawer->GetShader(), nullptr);
  auto* second = new WatchedDepthProgram;
  listing.RegisterCustomShader(MGLSpriteDepthDrawer::kProgramName, second);
  drawer->Draw(&context, MGLPaintParam(), &image);
  EXPECT_EQ(drawer->GetShader(), second);
  EXPECT_EQ(renderer.programAtDraw, (std::vector<MSystem::SObject*>{first, first, nullptr, second}));
  EXPECT_EQ(second->lockedAtApply, std::vector<bool>{true});
}

// A draw that throws still pops the pushed state and detaches the program.
TEST_F(DepthDrawerTest, AThrowingDrawLeavesTheContextAsItWas) {
  struct ThrowingRenderer : RecordingRenderer {
    int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override {
      RecordingRenderer::DrawImage(param, image, clip);
      throw std::runtime_error("draw failed");
    }
  };
  ThrowingRenderer throwing;
  throwing.device = &device;
  S3DRenderContext throwingContext{&throwing, false};
  for (const bool depth : {true, false}) {
    SCOPED_TRACE(depth ? "with depth" : "plain");
    MGLSprite local;
    ASSERT_EQ(local.CreateBuffer(8, 8, formatARGB, 32, 0, depth, false, 1), 0);
    throwing.attached.clear();
    throwing.programAtDraw.clear();
    throwing.pushes = throwing.pops = 0;
    MGLSpriteDepthDrawer drawer;
    drawer.OnAttach(&local);
    EXPECT_THROW(drawer.Draw(&throwingContext, MGLPaintParam(), &image), std::runtime_error);
    EXPECT_EQ(throwing.programAtDraw.size(), 1u);
    EXPECT_EQ(throwing.pushes, 1);
    EXPECT_EQ(throwing.pops, 1);
    EXPECT_EQ(throwing.GetCustomShader(), nullptr);
    if (depth) EXPECT_EQ(throwing.attached, (std::vector<MSystem::SObject*>{&program, nullptr}));
    else EXPECT_TRUE(throwing.attached.empty());
  }
}

// Without depth the pixels are the plain drawer's, with a transparency
// and an offset as well as without.
TEST(DepthDrawerPixels, WithoutDepthThePixelsAreThePlainDrawers) {
  MGLImage source;
  ASSERT_EQ(source.CreateImage(4, 4, formatARGB, 32, 0, 1), 0);
  std::vector<uint32_t> pixels(16);
  for (uint32_t i = 0; i < 16; ++i) pixels[i] = 0x80000000u | (i * 0x0F0B07u);
  ASSERT_EQ(source.FillImage(pixels.data(), nullptr), 0);
  struct Case {
    int32_t transparency;
    int32_t dx, dy;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{100, 1, 2}}) {
    SCOPED_TRACE(c.transparency);
    std::vector<uint32_t> out[2];
    for (int which = 0; which < 2; ++which) {
      MGLImage target;
      ASSERT_EQ(target.CreateImage(8, 8, formatARGB, 32, 0, 1), 0);
      std::vector<uint32_t> grey(64, 0xFF404040u);
      ASSERT_EQ(target.FillImage(grey.data(), nullptr), 0);
      std::unique_ptr<S3DRenderContext> context(new S3DRenderContext(0));
      ASSERT_EQ(context->AttachTargetImage(&target, nullptr, nullptr), 0);
      MGLPaintParam param;
      param.nTransparency = c.transparency;
      param.ptPaint.x = c.dx;
      param.ptPaint.y = c.dy;
      MGLSprite sprite;
      MGLSpriteDrawer plain;
      if (which == 1) sprite.SetDepthDrawer();
      (which == 0 ? &plain : sprite.GetDrawer())->Draw(context.get(), param, &source);
      context->DetachTargetImage();
      MGLImageInfo info;
      auto* p = static_cast<const uint8_t*>(target.LockBuffer(&info, MGLImageObject::lockRead, nullptr));
      ASSERT_NE(p, nullptr);
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) out[which].push_back(reinterpret_cast<const uint32_t*>(p + y * info.pitchLine)[x]);
      target.UnlockBuffer(MGLImageObject::lockRead);
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_NE(out[0], std::vector<uint32_t>(64, 0xFF404040u)) << "something was drawn";
  }
}

TEST(DepthDrawerClass, IsMadeByNameAndDuplicatesWithoutItsSprite) {
  std::unique_ptr<ZSLObject> made(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteDepthDrawer"));
  ASSERT_NE(made, nullptr);
  auto* drawer = zsl_cast<MGLSpriteDepthDrawer>(made.get());
  ASSERT_NE(drawer, nullptr);
  EXPECT_NE(zsl_cast<MGLSpriteDrawer>(made.get()), nullptr);
  MGLSprite sprite;
  drawer->OnAttach(&sprite);
  std::unique_ptr<MGLObject> copy(drawer->Duplicate());
  ASSERT_NE(zsl_cast<MGLSpriteDepthDrawer>(copy.get()), nullptr);
  EXPECT_EQ(zsl_cast<MGLSpriteDepthDrawer>(copy.get())->GetSprite(), nullptr);
}

}  // namespace
}  // namespace MirelGL

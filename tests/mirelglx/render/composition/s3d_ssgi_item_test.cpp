// The screen-space illumination item: when it is active, what its sampler
// and composer are given, the pass sizes, and the panorama images; seen
// through recording contexts and stand-in filters.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelglx/render/composition/effects/s3d_ssgi_item.h"
#include "mirelglx/render/composition/effect_item_test_support.h"
#include "mirelglx/render/composition/target_recording_context.h"
#include "mirelglx/render/stand_in_filters.h"

namespace s3d_ssgi_item_test {

using namespace MirelGL;
using effect_test::EffectSceneTest;
using Illumination = S3DSSGlobalIlluminationSerializer;

// Stands in for the illumination sampler. It is a shader that can be registered with a device, and
// it keeps what the item hands it so that a test can read it back after a pass.
class FakeSampler : public scene_test::PlainShader, public S3DSSGISamplerInterface {
 public:
  // The interface is a second base, so the request is answered through a cast to it; other classes
  // go on to the shader base.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &S3DSSGISamplerInterface::m_RuntimeClass)
      return static_cast<S3DSSGISamplerInterface*>(this)->AsObjectPointer();
    return PlainShader::DynamicCast(rc);
  }
  void ApplyToUniformTable(S3DShaderUniformTable&) override {}
  void ApplyToRenderBuffer(S3DRenderContext*) override {}
  void SetReach(float a, float) override { reach = a; }
  void SetAOSamplingCount(int32_t n) override { ao = n; }
  void SetGISamplingCount(int32_t n) override { gi = n; }
  void SetDiffusionLuminousness(float) override {}
  void SetSamplePerspective(const float*) override {}
  void SetGBufferTextures(MGLImageObject* const*, int32_t n, MGLImageObject*) override { textures = n; }
  void Enable3WayMapping(bool on) override { threeWay = on; }
  void Set3WaySamplePerspective(const float*) override {}
  void Set3WayTextures(MGLImageObject* const*, int32_t n, MGLImageObject*) override { panoramas = n; }
  float reach = 0;
  // The counts start at -1 because 0 is a result the tests expect, so a count that was never set
  // can't pass for one.
  int32_t ao = -1, gi = -1, textures = 0, panoramas = 0;
  bool threeWay = false;
};

// The composer's counterpart of the fake sampler, answering for its own interface in the same way.
class FakeComposer : public scene_test::PlainShader, public S3DSSGIComposerInterface {
 public:
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &S3DSSGIComposerInterface::m_RuntimeClass)
      return static_cast<S3DSSGIComposerInterface*>(this)->AsObjectPointer();
    return PlainShader::DynamicCast(rc);
  }
  void ApplyToUniformTable(S3DShaderUniformTable&) override {}
  void ApplyToRenderBuffer(S3DRenderContext*) override {}
  void SetSamplingScale(float x, float y) override { scale = {x, y}; }
  void SetBlend(float a, float g) override { blend = {a, g}; }
  void SetAOShadeColor(uint32_t c) override { shade = c; }
  void SetTextures(MGLImageObject* const*, int32_t) override {}
  std::pair<float, float> scale, blend;
  uint32_t shade = 0;
};

using RecordingContext = effect_test::TargetRecordingContext;
using Draw = RecordingContext::Draw;

// Counts the contexts it is asked for. The contexts write into the list the frame context also
// uses, so the order of passes across both can be checked.
struct WorkDevice : S3DRenderDevice {
  std::vector<Draw>* draws = nullptr;
  int made = 0;
  // The list pointer is passed on as it stands at the call, so draws has to be set before the
  // first pass on this device.
  S3DRenderContextInterface* NewRenderer() override {
    ++made;
    return new RecordingContext("work", draws);
  }
};

class IlluminationTest : public EffectSceneTest {
 protected:
  void SetUp() override {
    EffectSceneTest::SetUp();
    device.draws = &draws;
    // Both shaders are kept as plain pointers only to read back what they recorded; nothing in the
    // fixture deletes them.
    sampler = new FakeSampler;
    composer = new FakeComposer;
    ASSERT_EQ(device.RegisterCustomShader(u"DEFAULT_SSGI_SAMPPLER", sampler), 0);
    ASSERT_EQ(device.RegisterCustomShader(u"DEFAULT_SSGI_COMPOSER", composer), 0);
    frameContext.device = &device;
    // The pass sizes and scales expected below all come from this 640 x 480 image.
    ASSERT_EQ(work.CreateImage(640, 480, 0, 32, 0), 0);
    MGLImageObject* list[1] = {&work};
    scene.SetMultiTargetImages(list, 1, nullptr);
    // The frame images are never given a size: the tests compare only their addresses and their
    // number.
    for (int i = 0; i < 6; ++i) images[i] = &frame[i];
  }
  void DrawPass(uint32_t count = 6) {
    // The scene travels as an integer, so it is cast to S3DScene first. A reinterpret_cast alone
    // would not adjust the address to that base.
    item.GetEffector()->DrawLayer(reinterpret_cast<intptr_t>(static_cast<S3DScene*>(&scene)), &frameContext, images,
                                  count, 0);
  }
  // Declared before the device and the frame context, which point to it, so it is destroyed after
  // them.
  std::vector<Draw> draws;
  WorkDevice device;
  FakeSampler* sampler = nullptr;
  FakeComposer* composer = nullptr;
  RecordingContext frameContext{"frame", &draws};
  MGLImage work, frame[6];
  MGLImageObject* images[6] = {};
  // Declared last and so destroyed first, while the device, the shaders and the images it has
  // worked with still exist.
  Illumination item;
};

TEST_F(IlluminationTest, TheBlendsDecideActivityAndTheFrameImageMask) {
  struct Case {
    double ao, gi;
    uint32_t listed, mask;
  };
  // Listing and mask have different thresholds. Blends of 0.004 leave the effector out of the list
  // but still ask for all six frame images (0x3F is six set bits); only two blends of 0 clear the
  // mask. One blend of 0.005 is enough to be listed.
  const Case cases[] = {{0.5, 0.5, 1, 0x3F}, {0.004, 0.004, 0, 0x3F}, {0.0, 0.0, 0, 0},
                        {0.005, 0.0, 1, 0x3F}, {0.0, 0.01, 1, 0x3F}};
  scene.GetRootSpace().AddItem(&item);
  for (const Case& c : cases) {
    item.SetScalar(27, c.ao);
    item.SetScalar(29, c.gi);
    Frame();
    // The list and the mask are read while the frame is still open, before EndRender.
    EXPECT_EQ(scene.GetSortedEffectors().GetLength(), c.listed) << c.ao << " " << c.gi;
    EXPECT_EQ(item.GetEffector()->GetDrawLayerMask(), c.mask) << c.ao << " " << c.gi;
    scene.EndRender();
  }
}

TEST_F(IlluminationTest, SamplingCountsAreHeldAndTheGiCountFollowsItsBlend) {
  struct Case {
    int32_t ao, gi;
    double giBlend;
    int32_t aoSeen, giSeen;
  };
  // The counts are held to 0 to 200 on the way to the sampler: 500 arrives as 200 and -3 as 0. A
  // GI blend of 0 turns a GI count of 16 into 0 and leaves the AO count alone.
  const Case cases[] = {{32, 16, 0.5, 32, 16}, {500, 500, 0.5, 200, 200}, {32, 16, 0.0, 32, 0}, {-3, 16, 0.5, 0, 16}};
  for (const Case& c : cases) {
    item.SetInteger(23, c.ao);
    item.SetInteger(24, c.gi);
    item.SetScalar(29, c.giBlend);
    DrawPass();
    EXPECT_EQ(sampler->ao, c.aoSeen) << c.ao;
    EXPECT_EQ(sampler->gi, c.giSeen) << c.gi << " " << c.giBlend;
  }
  EXPECT_EQ(item.GetInteger(23), -3);  // stored as given
  // The reach is not set in this test, so 200 is what a new item gives.
  EXPECT_FLOAT_EQ(sampler->reach, 200.0f);
  EXPECT_EQ(sampler->textures, 6);
}

TEST_F(IlluminationTest, PassSizesFollowTheSamplingScale) {
  struct Case {
    int32_t scale;
    int32_t pw, ph;
    bool transformed;
  };
  // A scale below 1 works as 1, so 0 and -4 give the full 640 x 480, while 2 gives 320 x 240.
  const Case cases[] = {{1, 640, 480, false}, {2, 320, 240, true}, {0, 640, 480, false}, {-4, 640, 480, false}};
  for (const Case& c : cases) {
    draws.clear();
    item.SetInteger(25, c.scale);
    frameContext.shader = nullptr;
    DrawPass();
    // Each pass draws twice, in this order: the sampler into the work image on the device's own
    // context, then the composer onto the frame.
    ASSERT_EQ(draws.size(), 2u) << c.scale;
    const Draw& sampling = draws[0];
    EXPECT_EQ(sampling.on, "work");
    EXPECT_EQ(sampling.image, images[0]);
    EXPECT_EQ(sampling.shader, static_cast<MSystem::SObject*>(sampler));
    // At full size no transform is set. At scale 2 the first draw shrinks by 320 / 640 = 0.5.
    EXPECT_EQ(sampling.affine, c.transformed);
    if (c.transformed) {
      EXPECT_FLOAT_EQ(sampling.transform.a11, float(c.pw) / 640.0f);
    }
    const Draw& composing = draws[1];
    EXPECT_EQ(composing.on, "frame");
    EXPECT_EQ(composing.image, &work);
    EXPECT_EQ(composing.shader, static_cast<MSystem::SObject*>(composer));
    // Only the part of the work image that was sampled is read, and it is enlarged again by 480 /
    // 240 = 2.
    EXPECT_EQ(composing.rect, MGLImageRect(0, 0, c.pw, c.ph));
    if (c.transformed) {
      EXPECT_FLOAT_EQ(composing.transform.a22, 480.0f / float(c.ph));
    }
    EXPECT_FLOAT_EQ(composer->scale.first, 640.0f / float(c.pw)) << c.scale;
    EXPECT_FLOAT_EQ(composer->scale.second, 480.0f / float(c.ph)) << c.scale;
    // The frame context has its shader and draw buffers back.
    EXPECT_EQ(frameContext.shader, nullptr);
  }
  // A pass is never smaller than 1 x 1.
  for (const auto& [side, scale, pass] : {std::tuple{1, 2, 1}, std::tuple{5, 8, 1}, std::tuple{7, 2, 3}})
    EXPECT_EQ(Illumination::PassSide(side, scale), pass) << side << " " << scale;
  // With a 1 x 1 image at scale 2 the pass stays 1 x 1, so the composer must get 1 / 1 = 1, the
  // ratio of the real sizes, and not the property's 2.
  MGLImage tiny;
  ASSERT_EQ(tiny.CreateImage(1, 1, 0, 32, 0), 0);
  MGLImageObject* list[1] = {&tiny};
  scene.SetMultiTargetImages(list, 1, nullptr);
  item.SetInteger(25, 2);
  DrawPass();
  EXPECT_FLOAT_EQ(composer->scale.first, 1.0f);
}

TEST_F(IlluminationTest, MissingInputsDrawNothingAndANewDeviceGetsANewContext) {
  // Five images are one short of the six the mask asks for; the pass stops before a work context
  // is made.
  DrawPass(5);
  EXPECT_TRUE(draws.empty());
  EXPECT_EQ(device.made, 0);
  DrawPass();
  EXPECT_EQ(device.made, 1);
  // A second pass on the same device uses the context already made.
  DrawPass();
  EXPECT_EQ(device.made, 1);
  WorkDevice other;
  other.draws = &draws;
  ASSERT_EQ(other.RegisterCustomShader(u"DEFAULT_SSGI_SAMPPLER", new FakeSampler), 0);
  ASSERT_EQ(other.RegisterCustomShader(u"DEFAULT_SSGI_COMPOSER", new FakeComposer), 0);
  frameContext.device = &other;
  DrawPass();
  EXPECT_EQ(other.made, 1);
  // The frame context goes back to the fixture's device, since the other one dies at the end of
  // this test.
  frameContext.device = &device;
  draws.clear();
  scene.SetMultiTargetImages(nullptr, 0, nullptr);
  DrawPass();
  // The composer is removed before the target image is given back, so each of these two passes
  // lacks exactly one input. The list was cleared once, before both.
  device.RemoveCustomShader(u"DEFAULT_SSGI_COMPOSER");
  MGLImageObject* list[1] = {&work};
  scene.SetMultiTargetImages(list, 1, nullptr);
  DrawPass();
  EXPECT_TRUE(draws.empty());
}

TEST_F(IlluminationTest, TheCompositionWritesEmissionOnlyWhenAskedAndRestoresTheDrawBuffers) {
  MGLImage earlier;
  for (const bool emission : {false, true}) {
    draws.clear();
    item.SetBoolean(21, emission);
    // An attachment made before the pass shows whether it is put back afterwards.
    MGLImageObject* before[1] = {&earlier};
    frameContext.AttachMultiTargetImages(before, 1);
    DrawPass();
    ASSERT_EQ(draws.size(), 2u);
    // Without emission the composition draws with no extra targets, so even the earlier attachment
    // is off during the draw. With it, frame image 1 is the only one.
    EXPECT_EQ(draws[1].targets, emission ? std::vector<MGLImageObject*>{images[1]} : std::vector<MGLImageObject*>{});
    EXPECT_EQ(frameContext.targets, std::vector<MGLImageObject*>{&earlier});
  }
}

TEST_F(IlluminationTest, ThePanoramaImagesFollowTheSizeAtTheNextPrerenderFrame) {
  item.SetBoolean(30, true);
  item.SetInteger(31, 128);
  scene.GetRootSpace().AddItem(&item);
  Frame();
  scene.EndRender();
  for (MGLImage* image : {&item.GetPanoramaImage(0), &item.GetPanoramaImage(1), &item.GetPanoramaDepthImage()}) {
    // The three views lie side by side, so a size of 128 gives 3 x 128 = 384 by 128.
    EXPECT_EQ(image->GetImageSize().w, 384);
    EXPECT_EQ(image->GetImageSize().h, 128);
  }
  EXPECT_EQ(item.GetPanoramaImage(0).GetImageFormat(), formatABGR);
  // The last view looks 120 degrees aside from the camera's +z.
  const S3DVector last = item.GetPanoramaCamera().GetCameraTarget();
  // cos 120° is -0.5 and sin 120° is about 0.866. The sign of x is left open, so the test does not
  // fix which side comes last.
  EXPECT_NEAR(last.z, -0.5, 1e-9);
  EXPECT_NEAR(std::fabs(last.x), 0.8660254037844386, 1e-9);
  EXPECT_NEAR(last.y, 0.0, 1e-9);
  item.SetInteger(31, 64);
  // Setting the size changes no image; the next frame does, to 3 x 64 = 192.
  EXPECT_EQ(item.GetPanoramaImage(0).GetImageSize().w, 384);
  Frame();
  scene.EndRender();
  EXPECT_EQ(item.GetPanoramaImage(0).GetImageSize().w, 192);
  // A size of 0 or less makes no panorama; 3N is held to the image limit.
  for (int32_t size : {0, -5}) {
    // A new item for each size, so no image from an earlier size can hide the result.
    Illumination fresh;
    fresh.SetBoolean(30, true);
    fresh.SetInteger(31, size);
    fresh.RenderPanorama(&scene);
    EXPECT_EQ(fresh.GetPanoramaImage(0).GetFrameCount(), 0u);
    EXPECT_EQ(fresh.GetCachedContext(), nullptr);
  }
  EXPECT_EQ(Illumination::PanoramaSide(128), 128);
  // The side is cut to a third of the limit because all three views have to fit into one image's
  // width.
  EXPECT_EQ(Illumination::PanoramaSide(mglImageMaxSide), mglImageMaxSide / 3);
  EXPECT_EQ(Illumination::PanoramaSide(0), 0);
}

TEST(IlluminationItem, PropertiesAndDefaults) {
  Illumination item;
  EXPECT_EQ(item.GetPropertyCount(), 44u);
  EXPECT_EQ(item.GetInteger(20), 0);
  // The qualified call runs the S3DScene::Item version itself, whatever overrides exist.
  EXPECT_TRUE(item.S3DScene::Item::GetLayerMask() & 0x10u);
  for (uint32_t index = 32; index <= 43; ++index) {
    EXPECT_TRUE(item.GetBoolean(index)) << index;
    item.SetBoolean(index, false);
  }
  // All twelve flags are off by now, so setting 36 also shows that its neighbour 35 is not
  // touched.
  item.SetBoolean(36, true);
  EXPECT_TRUE(item.GetBoolean(36));
  EXPECT_FALSE(item.GetBoolean(35));
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(item.GetChoiceList(25, names));
  EXPECT_EQ(names.GetLength(), 2u);
  item.SetVector(28, S3DVector{16, 32, 64});
  S3DVector shade;
  item.GetVector(shade, 28);
  EXPECT_EQ(shade.z, 64);
  EXPECT_EQ(std::u16string(item.GetGroupCaption(2)), u"GI用パノラマ画像");
  EXPECT_EQ(std::u16string(item.GetPropertyKey(43)), u"panorama_ref_layered2");
}

// A device made where a dead one was (the same address) gets a context of
// its own, not the dead device's.
TEST_F(IlluminationTest, ADeviceMadeWhereADeadOneWasGetsItsOwnContext) {
  // Raw storage makes both devices share one address, which a test with two ordinary objects could
  // not promise.
  alignas(WorkDevice) unsigned char storage[sizeof(WorkDevice)];
  for (int round = 0; round < 2; ++round) {
    auto* place = new (storage) WorkDevice;
    place->draws = &draws;
    ASSERT_EQ(place->RegisterCustomShader(u"DEFAULT_SSGI_SAMPPLER", new FakeSampler), 0);
    ASSERT_EQ(place->RegisterCustomShader(u"DEFAULT_SSGI_COMPOSER", new FakeComposer), 0);
    frameContext.device = place;
    draws.clear();
    DrawPass();
    // The count belongs to the new device, so 1 in the second round means the context of the first
    // was not used again.
    EXPECT_EQ(place->made, 1) << round;
    ASSERT_EQ(draws.size(), 2u) << round;
    // Placement new needs the destructor called by hand, and it must run before the storage is
    // used again.
    place->~WorkDevice();
  }
  // The frame context must not keep pointing at the device just destroyed.
  frameContext.device = &device;
}

// The sampler samples the panorama only when one was made: a size of 0 or
// less (after a good one) leaves it without, never with no or stale images.
TEST_F(IlluminationTest, ThePanoramaIsSampledOnlyWhenMade) {
  item.SetBoolean(30, true);
  struct Case {
    int32_t size;
    bool sampled;
  };
  // The sizes alternate, so each refusal after the first follows a good panorama and each good one
  // follows a refusal.
  for (const Case& c : {Case{0, false}, Case{16, true}, Case{-3, false}, Case{8, true}}) {
    item.SetInteger(31, c.size);
    item.RenderPanorama(&scene);
    // The flag starts as the opposite of what is expected, so a pass that never sets it fails.
    sampler->threeWay = !c.sampled;
    sampler->panoramas = 0;
    DrawPass();
    EXPECT_EQ(sampler->threeWay, c.sampled) << c.size;
    EXPECT_EQ(sampler->panoramas, c.sampled ? 2 : 0) << c.size;
  }
  // Size 8 has just left a good panorama, so here the switch alone must stop the sampling.
  item.SetBoolean(30, false);
  DrawPass();
  EXPECT_FALSE(sampler->threeWay);
}

}  // namespace

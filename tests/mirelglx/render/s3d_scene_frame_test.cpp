// Frame preparation and the render passes of a view, seen through render
// contexts that record what they are asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "support/debug_capture.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_light.h"
#include "scene_test_support.h"
#include "stand_in_filters.h"

namespace s3d_scene_frame_test {

using scene_test::PlainShader;

using namespace MirelGL;
using Space = S3DScene::Space;
using Item = S3DScene::Item;
using Camera = S3DScene::Camera;
using Light = S3DScene::Light;

// Records the frame's calls as words; reports a capacity of shadowMaps.
class FrameContext : public S3DRenderContext {
 public:
  // Notes flags in decimal and colour in hex: flags 2 with colour 0 give "clear2:0 ". The longest
  // text is 5 + 20 + 1 + 8 + 1 characters and the terminator, 36 bytes, so 48 are enough.
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override {
    char text[48];
    std::snprintf(text, sizeof text, "clear%llu:%x ", static_cast<unsigned long long>(flags), argb);
    log += text;
    return 0;
  }
  int32_t Begin3DRenderer(uint64_t) override {
    log += "begin ";
    return 0;
  }
  int32_t End3DRenderer(uint64_t) override {
    log += "end ";
    return 0;
  }
  // Passes the call on after noting it, so that the base class still knows its target and
  // GetTargetImage answers as usual.
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override {
    attached.push_back(target);
    // Off by default, because most tests compare the whole log and do not expect target words in
    // it.
    if (names) log += "target:" + Name(target) + " ";
    return S3DRenderContext::AttachTargetImage(target, zbuffer, view);
  }
  int32_t AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) override {
    // The new list is built completely before it replaces the old one: images may point into multi
    // itself, as GetMultiTargetImages hands out its storage. A null pointer counts as an empty
    // list.
    std::vector<MGLImageObject*> list(images, images + (images ? count : 0));
    multi.swap(list);
    return 0;
  }
  MGLImageObject* const* GetMultiTargetImages(uint32_t* count) override {
    *count = uint32_t(multi.size());
    // The pointer holds until the next attach replaces the vector; a caller that needs the list
    // longer has to copy it.
    return multi.data();
  }
  int32_t GetRenderingCapacity(void* record) override {
    auto* words = static_cast<uint32_t*>(record);
    // Writes this one word and leaves the rest of the record as the caller filled it.
    words[S3DScene::kCapacityShadowMapWord] = shadowMaps;
    return 0;
  }
  void SetCamera(const S3DMatrix& m, const S3DVector& v) override {
    cameras.push_back(m);
    S3DRenderContext::SetCamera(m, v);
  }
  // Notes which image was drawn and draws nothing, so the log shows the composing steps without
  // any pixels.
  int32_t DrawImage(const MGLPaintParam&, MGLImageObject* image, const MGLImageRect*) override {
    log += "image:" + Name(image) + " ";
    return 0;
  }
  int32_t SetLightEntries(const S3DLightEntry* lights, uint32_t count) override {
    entries.assign(lights, lights + (lights ? count : 0));
    // entries follows each call, including one that empties the list. handedEntries keeps the last
    // real list, so a test can look at it after the frame has cleared its lights.
    if (lights && count) handedEntries = entries;
    return S3DRenderContext::SetLightEntries(lights, count);
  }
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return device; }
  int32_t SetShadowMap(int32_t light, MGLImageObject* image, const ShadowMapInfo&, MGLImageObject*) override {
    // Calls that pass a null image are left out, so the list holds just the maps that were really
    // handed over, each with its light index.
    if (image) shadowImages.push_back({light, image});
    return 0;
  }
  // Turns an image into its position in known: with {target, work} the work image is "1". Null is
  // "-" and an image that is not listed "?", which makes the log independent of addresses.
  std::string Name(MGLImageObject* image) const {
    for (size_t i = 0; i < known.size(); ++i)
      if (known[i] == image) return std::to_string(i);
    return image ? "?" : "-";
  }
  std::string log;
  bool names = false;
  // Zero room by default, so shadow maps appear only in tests that raise it.
  uint32_t shadowMaps = 0;
  std::vector<MGLImageObject*> attached, multi, known;
  std::vector<S3DMatrix> cameras;
  std::vector<S3DLightEntry> entries, handedEntries;  // the last non-empty list
  S3DRenderDevice* device = nullptr;
  std::vector<std::pair<int32_t, MGLImageObject*>> shadowImages;
};

// Tells its feature flags and largest texture; counts the asks.
struct FeatureDevice : S3DRenderDevice {
  uint32_t flags = 0;
  int32_t largest = 0;
  int asks = 0;
  int32_t GetDeviceFeatures(DeviceFeatures* features) override {
    // Cleared first, so each feature the test does not set reads as zero instead of what the
    // caller's memory held.
    std::memset(features, 0, sizeof *features);
    features->flags = flags;
    features->maxTextureSize = largest;
    ++asks;
    return 0;
  }
};

// A shadow filter that notes its images and answers result.
class RecordingFilter : public PlainShader, public S3DShadowmapDepthFilter5x5Interface {
 public:
  // The class has two bases with an object side. A request for the filter interface gets the
  // pointer of that side; other requests go to PlainShader.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &S3DShadowmapDepthFilter5x5Interface::m_RuntimeClass)
      return static_cast<S3DShadowmapDepthFilter5x5Interface*>(this)->AsObjectPointer();
    return PlainShader::DynamicCast(rc);
  }
  void ApplyToUniformTable(S3DShaderUniformTable&) override {}
  void ApplyToRenderBuffer(S3DRenderContext*) override {}
  S3DDispatchSize GetDispatchSize() override { return {}; }
  int32_t DispatchEffect(S3DRenderDevice*, uint32_t barrier) override {
    // Noted before the result is returned, so a dispatch that is made to fail is counted as well.
    barriers.push_back(barrier);
    return result;
  }
  void SetInputImage(MGLImageObject* image) override { input = image; }
  void SetOutputImage(MGLImageObject* image) override { output = image; }
  void SetFilterKernel(const float*) override { ++kernels; }
  MGLImageObject* input = nullptr;
  MGLImageObject* output = nullptr;
  int kernels = 0;
  // Zero means success; a test sets another value to make the dispatch fail.
  int32_t result = 0;
  std::vector<uint32_t> barriers;
};

// Writes the phase it is drawn in into the context's log.
struct PhaseItem : Item {
  explicit PhaseItem(int32_t layer) { SetDrawLayer(layer); }
  void Draw(S3DScene* scene, S3DRenderContextInterface* context, int32_t, int32_t) override {
    // Writes the phase the scene is in, not the item's own layer, so the log shows when the scene
    // really drew it. In a context of another class the item leaves no trace.
    if (auto* frame = dynamic_cast<FrameContext*>(context))
      frame->log += "draw" + std::to_string(scene->GetCurrentPhase()) + " ";
  }
};

// Effectors that write their layer and the image they were handed.
struct NamedEffector : S3DScene::Effector {
  // Used to name the image and not to draw. It must be the context whose known list holds the
  // images, and both pointers must be set before a frame is rendered.
  FrameContext* context = nullptr;
  std::string* log = nullptr;
  // Reads images[0] without looking at count, so it has to be handed at least one image. Layer 1
  // with known image 0 and a count of one writes "effector1:0/1 ".
  int32_t DrawLayer(intptr_t, MGLPaintContextInterface*, MGLImageObject* const* images, uint32_t count,
                    int32_t) override {
    *log += "effector" + std::to_string(m_nDrawLayer) + ":" + context->Name(images[0]) + "/" +
            std::to_string(count) + " ";
    return 0;
  }
};

// Owns the items and spaces that go through Add and AddSpace, with a camera in the root space from
// the start and one recording context for each of the scene's three roles.
class SceneFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = Add(new Camera);
    scene.SetRenderContexts(&own, &layer, &copy);
  }
  // Spaces list their members without owning them.
  void TearDown() override {
    // Runs while the scene member is still alive. Items go before spaces, in reverse order of
    // adding. A test that deletes an item itself must take it out of items first, or it is deleted
    // twice here.
    for (auto it = items.rbegin(); it != items.rend(); ++it) delete *it;
    for (auto it = spaces.rbegin(); it != spaces.rend(); ++it) delete *it;
  }
  // Returns the pointer with its own type, so a test can keep using the members of its item.
  // Without a space the item goes into the root space.
  template <class T>
  T* Add(T* item, Space* space = nullptr) {
    (space ? *space : scene.GetRootSpace()).AddItem(item);
    items.push_back(item);
    return item;
  }
  Space* AddSpace() {
    auto* space = new Space;
    scene.AddSpace(space);
    spaces.push_back(space);
    return space;
  }
  std::vector<Item*> items;
  std::vector<Space*> spaces;
  // Colour, position and direction are fixed, and the placement test computes its expected values
  // from them: bytes 80, 40, 20, position (1, 2, 3), direction along +z.
  Light* AddLight(uint32_t type, float brightness, Space* space = nullptr) {
    auto* light = new Light;
    S3DLightEntry entry;
    entry.typeLight = type;
    entry.fpBrightness = brightness;
    entry.rgbColor = 0x00804020;
    entry.vecPosition = {1, 2, 3, 0};
    entry.vecDirection = {0, 0, 1, 0};
    light->SetLightEntry(entry);
    return Add(light, space);
  }
  S3DScene scene;
  FrameContext own, layer, copy;
  Camera* camera = nullptr;
};

TEST_F(SceneFrame, TheLightScaleIsOneOverTheRootOfTheTotalRaisedToOne) {
  struct Case {
    std::vector<float> brightness;
    double scale;
  };
  // The brightnesses 1 and 3 total 4, so the scale is 1 / sqrt(4) = 0.5. A total of 0.25 is raised
  // to 1, as is the empty list, and the scale stays 1 instead of growing or dividing by zero.
  for (const Case& c : {Case{{0.25f}, 1.0}, Case{{4.0f}, 0.5}, Case{{1.0f, 3.0f}, 0.5}, Case{{}, 1.0},
                        Case{{16.0f}, 0.25}}) {
    // A scene for each case, so the lights of an earlier one do not count into the total.
    S3DScene local;
    Camera localCamera;
    // Made at full size at once: the scene is given pointers to the elements, and a vector that
    // grew later would move them.
    std::vector<Light> lights(c.brightness.size());
    local.GetRootSpace().AddItem(&localCamera);
    for (size_t i = 0; i < lights.size(); ++i) {
      S3DLightEntry entry;
      entry.typeLight = lightTypeVector;
      entry.fpBrightness = c.brightness[i];
      lights[i].SetLightEntry(entry);
      local.GetRootSpace().AddItem(&lights[i]);
    }
    ASSERT_EQ(local.PrepareToRender(nullptr, 0), 0);
    EXPECT_DOUBLE_EQ(local.GetLightScale(), c.scale);
    ASSERT_EQ(local.GetLightEntries().GetLength(), c.brightness.size());
    for (size_t i = 0; i < c.brightness.size(); ++i)
      EXPECT_FLOAT_EQ(local.GetLightEntries()[uint32_t(i)].fpBrightness, float(c.scale * c.brightness[i]));
    local.EndRender();
  }
}

TEST_F(SceneFrame, LightEntriesArePlacedByTheirTypeAndFogKeepsItsBrightness) {
  Space* moved = AddSpace();
  moved->SetLocalPosition(S3DVector{10, 0, 0});
  // A quarter turn about z takes (1, 2, 3) to (-2, 1, 3), and the offset of 10 then gives (8, 1,
  // 3). A direction along z is not changed by the turn.
  moved->SetLocalMatrix(scene_test::RotationZ(M_PI / 2));
  // The order of adding is the order of the entries checked below: vector, point, spot, fog,
  // ambient.
  AddLight(lightTypeVector, 2.0f, moved);
  AddLight(lightTypePoint, 1.0f, moved);
  AddLight(lightTypeSpot, 1.0f, moved);
  AddLight(lightTypeFog, 1.0f, moved);
  AddLight(lightTypeAmbient, 1.0f, moved);
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  const auto& e = scene.GetLightEntries();
  ASSERT_EQ(e.GetLength(), 5u);
  // The vector light counts 2; the point light at distance d > 1 adds
  // d^-1; the camera at the origin looks along +z, outside every cone.
  const double d = std::sqrt(8.0 * 8.0 + 1.0 + 9.0);
  // d is sqrt(74), about 8.602, so the point light adds about 0.116 and the total is 2.116. The
  // scale is then about 0.687. Spot, fog and ambient add nothing here.
  const double scale = 1.0 / std::sqrt(2.0 + 1.0 / d);
  EXPECT_DOUBLE_EQ(scene.GetLightScale(), scale);
  // Vector: direction turned only.
  EXPECT_NEAR(e[0].vecDirection.z, 1.0f, 1e-6);
  // A vector light's position stays as it was set, although its space is moved and turned.
  EXPECT_EQ(e[0].vecPosition, (S4DFloatVector{1, 2, 3, 0}));
  EXPECT_FLOAT_EQ(e[0].fpBrightness, float(2.0 * scale));
  // Point: position through the space's transform, direction kept.
  EXPECT_NEAR(e[1].vecPosition.x, 10.0f - 2.0f, 1e-5);
  EXPECT_NEAR(e[1].vecPosition.y, 1.0f, 1e-5);
  EXPECT_NEAR(e[1].vecPosition.z, 3.0f, 1e-5);
  // Spot: both.
  EXPECT_NEAR(e[2].vecPosition.x, 8.0f, 1e-5);
  EXPECT_NEAR(e[2].vecDirection.z, 1.0f, 1e-6);
  // Fog keeps its brightness.
  EXPECT_FLOAT_EQ(e[3].fpBrightness, 1.0f);
  // Ambient: its colour bytes scaled too.
  const auto byte = [&](int shift) { return uint32_t(std::nearbyint(double((0x804020 >> shift) & 0xFF) * scale)); };
  // With the scale of about 0.687 the bytes 128, 64 and 32 become 88, 44 and 22, each rounded to
  // the nearest whole number.
  EXPECT_EQ(e[4].rgbColor, byte(16) << 16 | byte(8) << 8 | byte(0));
}

TEST_F(SceneFrame, WithoutACameraNothingIsPreparedOrDrawn) {
  S3DScene empty;
  FrameContext context;
  empty.SetRenderContexts(&context, nullptr, nullptr);
  // The result is 1 and not an error-free 0, and the log stays empty: the frame stops before begin
  // and clear, so the target is left untouched.
  EXPECT_EQ(empty.RenderScene(nullptr, &context), 1);
  EXPECT_EQ(context.log, "");
  // A camera found in the tree is taken and made current.
  EXPECT_EQ(scene.PrepareToRender(nullptr, 0), 0);
  EXPECT_EQ(scene.GetFirstCamera(), camera);
  EXPECT_EQ(scene.GetCurrentCamera(), camera);
  EXPECT_EQ(scene.EndRender(), 0);
  EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
}

TEST_F(SceneFrame, APlainFrameClearsAndDrawsTheMainPhasesInOrder) {
  // Added out of order on purpose, so the ascending order in the log must come from the phases.
  // Layer 16 has an item too, but it does not appear among the expected draws.
  for (int32_t layer : {20, 6, 14, 18, 9, 19, 16})
    Add(new PhaseItem(layer));
  FrameContext context;
  // Without a back colour only the depth is cleared.
  ASSERT_EQ(scene.RenderScene(camera, &context), 0);
  // In the clear word, flag 2 stands for the depth alone; with a back colour it becomes 3, and the
  // colour follows in hex.
  EXPECT_EQ(context.log, "begin clear2:0 draw6 draw9 draw14 draw18 draw19 draw20 end ");
  context.log.clear();
  scene.SetBackColor(0x123456, true);
  ASSERT_EQ(scene.RenderScene(camera, &context), 0);
  EXPECT_EQ(context.log, "begin clear3:123456 draw6 draw9 draw14 draw18 draw19 draw20 end ");
  // A frame drawn straight through RenderScene leaves the current view at -1.
  EXPECT_EQ(scene.GetCurrentView(), -1);
}

TEST_F(SceneFrame, TheDrawLayerMaskSpreadsDownAndNullsUnneededMultiTargets) {
  MGLImage images[6];
  MGLImageObject* targets[6];
  for (int i = 0; i < 6; ++i) targets[i] = &images[i];
  scene.SetMultiTargetImages(targets, 6, nullptr);
  struct Case {
    uint32_t mask;
    int active;
  };
  for (const Case c : {Case{0x10, 4}, Case{0, 0}, Case{0x2, 1}, Case{0x80, 6}}) {
    scene.SetDrawLayerMask(c.mask);
    // A new context has an empty multi target list, so an empty list after Render means that the
    // saved state was restored.
    FrameContext context;
    ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
    scene.Render(&context, -1);
    // Attached for the frame, then the saved (empty) list again.
    ASSERT_EQ(context.multi.size(), 0u);
    scene.EndRender();
    // The highest bit fills all bits below it: 0x10 gives 0x20 - 1 = 0x1F. The formula fits masks
    // with a single bit, as used here; zero is told apart because it would otherwise turn into all
    // ones.
    EXPECT_EQ(scene.GetEffectiveDrawLayerMask(), c.mask ? (c.mask << 1) - 1 : 0u) << c.mask;
  }
  // What the frame attached, seen while a phase draws.
  struct Peek : Item {
    std::vector<MGLImageObject*> seen;
    void Draw(S3DScene*, S3DRenderContextInterface* context, int32_t, int32_t) override {
      uint32_t count = 0;
      MGLImageObject* const* list = context->GetMultiTargetImages(&count);
      // Copied during the draw, because the frame puts the old list back before Render returns.
      seen.assign(list, list + count);
    }
  };
  auto* peek = Add(new Peek);
  scene.SetDrawLayerMask(0x10);
  FrameContext context;
  scene.RenderScene(camera, &context);
  ASSERT_EQ(peek->seen.size(), 6u);
  // Mask 0x10 spreads to 0x1F, which keeps the first four targets. The last two become null but
  // hold their places, so the count stays six and no target changes its index.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(peek->seen[i], i < 4 ? targets[i] : nullptr) << i;
}

TEST_F(SceneFrame, TheOwnContextDrawsViewOneIntoTheMainTargetWithoutALeftTarget) {
  MGLImage target, left, depth;
  ASSERT_EQ(target.CreateImage(32, 16, formatARGB, 32, 0), 0);
  ASSERT_EQ(left.CreateImage(32, 16, formatARGB, 32, 0), 0);
  scene.SetTargetImages(&target, &depth, 0, nullptr, nullptr);
  // The rectangle comes from the size of the main target, since none was passed to
  // SetTargetImages.
  EXPECT_EQ(scene.GetTargetRect(), MGLImageRect(0, 0, 32, 16));
  struct ViewItem : Item {
    std::vector<int32_t> views;
    void Draw(S3DScene* scene, S3DRenderContextInterface*, int32_t, int32_t) override {
      views.push_back(scene->GetCurrentView());
    }
  };
  auto* item = Add(new ViewItem);
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  // A null context selects the scene's own one. View 1 is asked for, but no left target is set
  // yet.
  scene.Render(nullptr, 1);
  ASSERT_EQ(own.attached.size(), 1u);
  EXPECT_EQ(own.attached[0], &target);
  EXPECT_EQ(own.GetTargetImage(), nullptr);  // detached at the end
  // Set after the preparation, and still used by the next Render: the targets are looked up for
  // each view, not fixed when the frame is prepared.
  scene.SetStereoTargets(&left, nullptr, 5.0, 1.0);
  scene.Render(nullptr, 1);
  ASSERT_EQ(own.attached.size(), 2u);
  EXPECT_EQ(own.attached[1], &left);
  scene.Render(nullptr, 0);
  EXPECT_EQ(own.attached[2], &target);
  scene.EndRender();
  // The first entry is 0 although view 1 was asked for: without a left target the view falls back
  // to 0. One preparation serves all three draws.
  EXPECT_EQ(item->views, (std::vector<int32_t>{0, 1, 0}));
}

TEST_F(SceneFrame, PostEffectorsRunInLayerOrderBetweenTheEffectPhases) {
  MGLImage target, work;
  // Position in this list is the name in the log: the target is 0 and the work buffer 1.
  own.known = {&target, &work};
  scene.SetTargetImages(&target, nullptr, 0, nullptr, nullptr);
  scene.SetLayerBuffers(nullptr, nullptr, &work, nullptr);
  Add(new PhaseItem(19));
  Add(new PhaseItem(20));
  NamedEffector* effectors[2];
  for (int i = 0; i < 2; ++i) {
    effectors[i] = new NamedEffector;
    effectors[i]->context = &own;
    effectors[i]->log = &own.log;
    // The effector added first gets layer 2 and the second layer 1, so the expected order 1, 2
    // cannot come from the order of adding.
    effectors[i]->SetDrawLayer(2 - i);
    // Adopted, not just added: the test does not delete these effectors.
    scene.AdoptPostEffector(effectors[i]);
  }
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  scene.Render(nullptr, -1);
  scene.EndRender();
  // Both effectors are handed one image, the main target, and both run after phase 19 and before
  // phase 20.
  EXPECT_EQ(own.log, "begin clear2:0 draw19 effector1:0/1 effector2:0/1 draw20 end ");
}

TEST_F(SceneFrame, ShadowMapsStopAtTheCapacityAndClearTheShadowBitOfTheRest) {
  const uint32_t shadowed = lightTypeVector | lightShadowMapping;
  Light* first = AddLight(shadowed, 1.0f);
  AddLight(shadowed, 1.0f);
  AddLight(lightTypeVector, 1.0f);
  S3DScene::ShadowMapBuffer::Parameters parameters;
  parameters.width = 64;
  parameters.height = 32;
  first->SetShadowParameters(parameters);
  struct Case {
    uint32_t capacity, flags;
    std::vector<bool> kept;
  };
  // Room for one map keeps the first light's shadow and drops the second's. Flag 1 turns shadows
  // off even with room for eight. The third light did not ask for a shadow and gets none in any
  // case.
  for (const Case& c : {Case{1, 0, {true, false, false}}, Case{0, 0, {false, false, false}},
                        Case{8, 1, {false, false, false}}, Case{8, 0, {true, true, false}}}) {
    own.shadowMaps = c.capacity;
    ASSERT_EQ(scene.PrepareToRender(camera, c.flags), 0);
    const auto& e = scene.GetLightEntries();
    ASSERT_EQ(e.GetLength(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
      EXPECT_EQ((e[i].typeLight & lightShadowMapping) != 0, c.kept[i]) << c.capacity << " light " << i;
    // The list of shadow lights must agree with the bits: it holds the lights that kept theirs and
    // no others.
    EXPECT_EQ(scene.GetShadowLights().GetLength(), uint32_t(std::count(c.kept.begin(), c.kept.end(), true)));
    scene.EndRender();
  }
  // One cascade of the light's size; images re-made only when that changes.
  EXPECT_EQ(first->GetColorImage().GetImageSize(), MGLSize(64, 32));
  // The last case drew shadows again, so the images checked here are those of a light with a
  // single cascade: one frame, rendered once.
  EXPECT_EQ(first->GetDepthImage().GetFrameCount(), 1u);
  EXPECT_EQ(first->GetCascadesRendered(), 1);
}

TEST_F(SceneFrame, ALightDeletedBetweenPreparingAndDrawingIsSkipped) {
  const uint32_t shadowed = lightTypeVector | lightShadowMapping;
  Light* doomed = AddLight(shadowed, 1.0f);
  Light* kept = AddLight(shadowed, 1.0f);
  own.shadowMaps = 8;
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);  // makes the shadow images
  // This first frame is a warm-up. Its lasting allocations, the shadow images, are made before the
  // heap is measured, so they do not count as a leak.
  scene.EndRender();
  const uint32_t blocks = scene_test::HeapBlocks();
  // Several frames, so that something left behind by each would show up in the count of blocks.
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
    scene.EndRender();
  }
  // The frame's hold on its lights is given back every frame.
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  ASSERT_EQ(scene.GetShadowLights().GetLength(), 2u);
  // Taken out of items before the delete, because TearDown deletes what is still listed there.
  items.erase(std::find(items.begin(), items.end(), doomed));
  delete doomed;
  // The dead light leaves a gap: index 0 answers null and the living light keeps index 1, so the
  // indices still match the prepared entries.
  EXPECT_EQ(scene.GetLight(0), nullptr);
  EXPECT_EQ(scene.GetLight(1), kept);
  // Drops whatever was recorded so far, so the checks below see just what this Render hands over.
  own.shadowImages.clear();
  scene.Render(&own, -1);
  scene.EndRender();
  // Only the living light's shadow map is handed over; the dead one's entry
  // lost its shadow bit and keeps lighting as prepared.
  ASSERT_EQ(own.handedEntries.size(), 2u);
  EXPECT_EQ(own.handedEntries[0].typeLight & lightShadowMapping, 0u);
  EXPECT_NE(own.handedEntries[1].typeLight & lightShadowMapping, 0u);
  ASSERT_FALSE(own.shadowImages.empty());
  for (const auto& handed : own.shadowImages) EXPECT_EQ(handed.first, 1);
}

TEST_F(SceneFrame, ShadowImagesKeepWithinTheDeviceAndAreMadeOnlyWhenTheirSizeChanges) {
  FeatureDevice device;
  device.largest = 64;
  own.device = &device;
  own.shadowMaps = 8;
  Light* light = AddLight(lightTypeVector | lightShadowMapping, 1.0f);
  S3DScene::ShadowMapBuffer::Parameters parameters;
  // The width is cut to the device's largest, 64, and the height of 0 is raised to 1, so an image
  // can always be made from these numbers.
  parameters.width = 100000;
  parameters.height = 0;
  // With room for eight maps a count of 2 gives three frames; with the room cut to 2 further down
  // it gives two.
  parameters.cascadeCount = 2;
  light->SetShadowParameters(parameters);
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  EXPECT_EQ(light->GetColorImage().GetImageSize(), MGLSize(64, 1));
  EXPECT_EQ(light->GetDepthImage().GetFrameCount(), 3u);
  EXPECT_EQ(light->GetColorImage().GetImageName(), MSystem::SString(u"shadow map color"));
  EXPECT_EQ(light->GetDepthImage().GetImageName(), MSystem::SString(u"shadow map depth"));
  // The buffers serve as identity: the same pointers in the next frame show that the images were
  // kept and not made again.
  MGLImageBuffer* colour = light->GetColorImage().GetBuffer();
  MGLImageBuffer* depth = light->GetDepthImage().GetBuffer();
  scene.EndRender();
  // The next frame keeps both images.
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  EXPECT_EQ(light->GetColorImage().GetBuffer(), colour);
  EXPECT_EQ(light->GetDepthImage().GetBuffer(), depth);
  scene.EndRender();
  // A capacity of 2 makes two frames.
  own.shadowMaps = 2;
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  EXPECT_EQ(light->GetDepthImage().GetFrameCount(), 2u);
  // Counts lights, not cascades: the one light uses both maps of the capacity and still appears
  // once.
  EXPECT_EQ(scene.GetShadowLights().GetLength(), 1u);
  // Without the filter features the maps are the depth image, unfiltered.
  FrameContext context;
  scene.Render(&context, -1);
  scene.EndRender();
  // One call for each cascade, so two for the single light.
  ASSERT_EQ(context.shadowImages.size(), 2u);
  EXPECT_EQ(context.shadowImages[0].second, &light->GetDepthImage());
  // Three frames were prepared and the device was asked three times, once for each; Render does
  // not ask again.
  EXPECT_EQ(device.asks, 3);
}

TEST_F(SceneFrame, AMissingShadowFilterIsAskedForAgainAndAFailingOneIsTraced) {
  FeatureDevice device;
  // The device claims the features the shadow filter needs, which makes the scene look for the
  // filter although none is registered yet.
  device.flags = S3DScene::kShadowFilterFeatures;
  own.device = &device;
  own.shadowMaps = 8;
  Light* light = AddLight(lightTypeVector | lightShadowMapping, 1.0f);
  scene.SetRenderDevice(&device);
  // Offered but not there: no shadow this frame, nothing remembered.
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  // Without the filter the light keeps shining but loses its shadow bit, so the renderer does not
  // wait for a map that was not made.
  EXPECT_EQ(scene.GetLightEntries()[0].typeLight & lightShadowMapping, 0u);
  EXPECT_EQ(light->GetCascadesRendered(), 0);
  scene.EndRender();
  // A filter that fails: the trace text, and again no shadow.
  auto* filter = new RecordingFilter;
  filter->result = 1;
  ASSERT_EQ(device.RegisterCustomShader(u"SHADOWMAP_FILTER_5X5", filter), 0);
  {
    // The capture covers this one preparation, so the text compared is the trace of the failing
    // dispatch alone.
    DebugCapture capture;
    ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
    EXPECT_EQ(capture.Text(), "Failed to execute shadowmap filter.\n");
  }
  EXPECT_EQ(scene.GetLightEntries()[0].typeLight & lightShadowMapping, 0u);
  // The images were set before the dispatch failed: the filter reads the depth image and writes to
  // the light's filter image.
  EXPECT_EQ(filter->input, &light->GetDepthImage());
  EXPECT_EQ(filter->output, &light->GetFilterImage());
  // One entry means one dispatch: the light has one cascade, and the failed run was not tried
  // again within the frame.
  EXPECT_EQ(filter->barriers, (std::vector<uint32_t>{17}));
  scene.EndRender();
  // Once it works the context gets the filtered buffer.
  filter->result = 0;
  // The filter is not registered again: the earlier failure is not held against it, and the next
  // frame tries it anew.
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  EXPECT_NE(scene.GetLightEntries()[0].typeLight & lightShadowMapping, 0u);
  EXPECT_EQ(light->GetFilterImage().GetImageName(), MSystem::SString(u"shadow map filtering buffer"));
  // This light was given no shadow parameters, so the size comes from the defaults.
  EXPECT_EQ(light->GetFilterImage().GetImageSize(), MGLSize(1024, 1024));
  FrameContext context;
  scene.Render(&context, -1);
  scene.EndRender();
  ASSERT_EQ(context.shadowImages.size(), 1u);
  EXPECT_EQ(context.shadowImages[0].first, 0);
  EXPECT_EQ(context.shadowImages[0].second, &light->GetFilterImage());
  // The device is local to the test while own belongs to the fixture and lives on, so the pointer
  // is taken back.
  own.device = nullptr;
}

TEST_F(SceneFrame, ACubeMapDrawsSixFacesWithTheirDirectionsAndTops) {
  MGLImage cube;
  // Six frames, one for each face of the cube.
  ASSERT_EQ(cube.CreateImage(16, 16, formatARGB, 32, 0, 6), 0);
  const S3DVector at{1, 2, 3};
  scene.RenderCubeMap(&cube, nullptr, at, 0, 0, 0x7C0, 0);
  ASSERT_EQ(own.cameras.size(), 6u);
  // Each row holds the direction of a face in its first three numbers and the top of its picture
  // in the last three.
  const double faces[6][6] = {{-1, 0, 0, 0, -1, 0}, {0, 1, 0, 0, 0, 1},  {0, 0, -1, 0, -1, 0},
                              {1, 0, 0, 0, -1, 0},  {0, -1, 0, 0, 0, -1}, {0, 0, 1, 0, -1, 0}};
  for (int k = 0; k < 6; ++k) {
    S3DMatrix expected;
    S3DVector position;
    // The expected camera stands at the given point and looks at one 8 units away. For face 0 that
    // is (1, 2, 3) + 8 * (-1, 0, 0) = (-7, 2, 3), with the top along -y.
    expected.SetCameraAngle(position, at + S3DVector{faces[k][0], faces[k][1], faces[k][2]} * 8.0, at,
                            S3DVector{faces[k][3], faces[k][4], faces[k][5]});
    scene_test::ExpectNear(own.cameras[k], expected, 1e-12);
  }
  // The temporary camera is gone and the image's frame is back.
  EXPECT_EQ(scene.GetRootSpace().GetItemCount(), 1u);
  // Drawing selects the faces one after another, so the image must be set back to frame 0 for
  // whoever uses it next.
  EXPECT_EQ(cube.GetSelectedFrame(nullptr), 0u);
  EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
}

}  // namespace

namespace s3d_scene_frame_test {

TEST_F(SceneFrame, PrivateRenderSpacesDrawIntoTheLayerContextAndAreComposedByTheirOwnLayer) {
  MGLImage target, colour, work, depth;
  // The three contexts share one list, so a number means the same image in each log: 0 target, 1
  // colour, 2 work, 3 depth.
  own.known = layer.known = copy.known = {&target, &colour, &work, &depth};
  own.names = layer.names = copy.names = true;
  scene.SetTargetImages(&target, nullptr, 0, nullptr, nullptr);
  scene.SetLayerBuffers(&colour, nullptr, &work, nullptr);
  Space* privateSpace = AddSpace();
  privateSpace->EnableLayer(S3DScene::phaseLayeredSpace);
  // Hidden from the main pass, so the item added to this space below is drawn in the private pass
  // alone.
  privateSpace->HideLayer(S3DScene::phaseStaticItem1);
  Add(new PhaseItem(S3DScene::phaseStaticItem1), privateSpace);
  // An ordinary item in the root space, so the log of the main pass has a draw that does not come
  // from the private space.
  Add(new PhaseItem(S3DScene::phaseDynamicItem1));
  ASSERT_EQ(scene.PrepareToRender(camera, 0), 0);
  ASSERT_EQ(scene.GetPrivateRenderSpaces().GetLength(), 1u);
  scene.Render(nullptr, -1);
  scene.EndRender();
  // The main pass leaves the hidden layer out; the space's own layer
  // effector (none: the space draws the layer itself) composes the work
  // buffer onto the main target.
  EXPECT_EQ(own.log, "target:0 begin clear2:0 draw11 image:2 end ");
  // The layer context first takes the main target (the own context tells
  // none of its own, so they differ), then the colour buffer.
  EXPECT_EQ(layer.log, "target:0 target:1 begin clear1:0 draw9 end ");
  // The copy context is pointed at the work buffer, the same image 2 that the own context then
  // draws onto the main target.
  EXPECT_EQ(copy.log, "target:2 ");
}

}  // namespace

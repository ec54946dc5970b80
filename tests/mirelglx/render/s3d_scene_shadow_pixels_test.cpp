// A shadowed frame on both renderers: one shadow-casting point light, a
// small square between it and a receiving plane. The software renderer and
// the OpenGL direct renderer (over Mesa's software rasteriser) each darken
// the receiver where the square hides the light, leave the rest of it as a
// frame without the square draws it, and agree on where the shadow falls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_buffered_renderer.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_light.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "system/s_thread.h"
#include "zsl/zsl_heap.h"

namespace s3d_scene_shadow_pixels_test {

using namespace MirelGL;

constexpr int32_t kWidth = 64, kHeight = 48;
constexpr uint32_t kBack = 0xFF102030u;
// The light, and the square halfway between it and the shadow's centre
// (-8, 0) on the plane z = 512: the shadow is the square twice as large,
// x -20 .. 4 and y -12 .. 12, pixels 12 .. 35 of columns and rows 12 .. 35.
// The camera at the origin does not see the square itself (it lies far to
// the right of the view).
constexpr float kLightX = 150, kLightZ = 112;
constexpr float kSquareX = 71, kSquareZ = 312, kSquareHalf = 6;
constexpr int32_t kShadowFirst = 12, kShadowLast = 35;

// An opaque white Phong surface (nothing of what lies behind it shows
// through), dimly lit by itself.
S3DSurfaceAttribute WhiteSurface() {
  S3DSurfaceAttribute a(shadingMethodPhong, S3DColor{0, 0x00FFFFFFu}, 1.0f);
  a.nAmbient = 32;
  return a;
}

// The scene's models: the receiving plane (one vertex a pixel, as the
// software renderer lights vertices) and the square.
struct ShadowScene {
  S3DMaterial plane{WhiteSurface()};
  S3DMaterial square{WhiteSurface()};
  S3DVertexBuffer planeModel, squareModel;
  S3DScene::ModelItem planeItem, squareItem;
  S3DScene::Light light;
  S3DScene::Camera camera;

  ShadowScene() {
    constexpr int32_t kCols = 80, kRows = 64;  // x -40 .. 40, y -32 .. 32
    std::vector<S4DFloatVector> points, normals;
    std::vector<uint32_t> index;
    for (int32_t r = 0; r <= kRows; ++r)
      for (int32_t c = 0; c <= kCols; ++c) {
        points.push_back(S4DFloatVector{float(c - kCols / 2), float(r - kRows / 2), 512, 1});
        normals.push_back(S4DFloatVector{0, 0, -1, 0});
      }
    for (int32_t r = 0; r < kRows; ++r)
      for (int32_t c = 0; c < kCols; ++c) {
        const uint32_t a = uint32_t(r * (kCols + 1) + c), b = a + 1, d = a + uint32_t(kCols + 1), e = d + 1;
        for (uint32_t i : {a, b, d, b, e, d}) index.push_back(i);
      }
    EXPECT_EQ(planeModel.AddIndexedTriangleList(&plane, 0, uint32_t(index.size() / 3), uint32_t(points.size()),
                                                points.data(), normals.data(), nullptr, nullptr, index.data()),
              0);
    const float x0 = kSquareX - kSquareHalf, x1 = kSquareX + kSquareHalf;
    const S4DFloatVector corners[4] = {{x0, -kSquareHalf, kSquareZ, 1},
                                       {x1, -kSquareHalf, kSquareZ, 1},
                                       {x0, kSquareHalf, kSquareZ, 1},
                                       {x1, kSquareHalf, kSquareZ, 1}};
    const S4DFloatVector up[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
    const uint32_t quad[6] = {0, 1, 2, 1, 3, 2};
    EXPECT_EQ(squareModel.AddIndexedTriangleList(&square, 0, 2, 4, corners, up, nullptr, nullptr, quad), 0);
    planeItem.SetModel(static_cast<S3DRenderBufferInterface*>(&planeModel));
    squareItem.SetModel(static_cast<S3DRenderBufferInterface*>(&squareModel));
    // The plain items' layer.
    planeItem.SetDrawLayer(9);
    squareItem.SetDrawLayer(9);

    S3DLightEntry entry;
    entry.typeLight = lightTypePoint | lightShadowMapping;
    entry.fpBrightness = 1.0f;
    entry.fpAttenuationPower = 0.0f;
    entry.rgbColor = 0x00A0A0A0;
    entry.vecPosition = {kLightX, 0, kLightZ, 1};
    light.SetLightEntry(entry);
    // A perspective map toward the camera's target (the plane's centre):
    // a near distance in front of the light, depth gaps well below the
    // square's distance from the plane.
    SetMap(1024, 1024, 10.0f, 2000.0f);

    camera.SetCameraPosition(S3DVector{0, 0, 0});
    camera.SetCameraTarget(S3DVector{0, 0, 512});
    camera.SetCameraTop(S3DVector{0, -1, 0});
  }
  void SetMap(int32_t width, int32_t height, float zNear, float zFar) {
    S3DScene::ShadowMapBuffer::Parameters parameters;
    parameters.width = width;
    parameters.height = height;
    parameters.zNear = zNear;
    parameters.zFar = zFar;
    light.SetShadowParameters(parameters);
  }
  void MoveLight(float x, float z) {
    S3DLightEntry entry = light.GetLightEntry();
    entry.vecPosition = {x, 0, z, 1};
    light.SetLightEntry(entry);
  }
  ~ShadowScene() {
    planeItem.SetModel(nullptr);
    squareItem.SetModel(nullptr);
  }
  void Attach(S3DScene& scene, bool withSquare) {
    S3DScreenProjection projection;
    projection.x = kWidth / 2;
    projection.y = kHeight / 2;
    projection.focal = 512;
    scene.SetProjection(projection);
    scene.SetBackColor(kBack, true);
    S3DScene::Space& root = scene.GetRootSpace();
    root.AddItem(&camera);
    root.AddItem(&light);
    root.AddItem(&planeItem);
    if (withSquare) root.AddItem(&squareItem);
  }
  void Detach(S3DScene& scene) {
    S3DScene::Space& root = scene.GetRootSpace();
    for (S3DScene::Item* item : {static_cast<S3DScene::Item*>(&squareItem), static_cast<S3DScene::Item*>(&planeItem),
                                 static_cast<S3DScene::Item*>(&light), static_cast<S3DScene::Item*>(&camera)})
      if (item->GetOwnerSpace() == &root) root.RemoveItem(item);
  }
};

// The brightness of a pixel: red, green and blue summed.
int32_t Brightness(uint32_t argb) {
  return int32_t((argb >> 16) & 0xFF) + int32_t((argb >> 8) & 0xFF) + int32_t(argb & 0xFF);
}

// A light's map and place other than the scene's own (hostile or not).
struct MapCase {
  const char* name = "the scene's own";
  int32_t width = 1024, height = 1024;
  float zNear = 10.0f, zFar = 2000.0f;
  float lightX = kLightX, lightZ = kLightZ;
  bool buffered = false;  // the software device's buffered renderer
};

// A frame of the software renderer, rows from the top.
std::vector<uint32_t> SoftwareFrame(bool withSquare, uint32_t* shadowLights, const MapCase& k = MapCase{}) {
  MGLImage target, depth;
  EXPECT_EQ(target.CreateImage(kWidth, kHeight, formatARGB, 32, 0), 0);
  EXPECT_EQ(depth.CreateImage(kWidth, kHeight, formatDepth, 32, 0), 0);
  std::vector<uint32_t> out;
  {
    ShadowScene parts;
    parts.SetMap(k.width, k.height, k.zNear, k.zFar);
    parts.MoveLight(k.lightX, k.lightZ);
    S3DScene scene;
    std::unique_ptr<S3DRenderContextInterface> renderer;
    if (k.buffered)
      renderer = std::make_unique<S3DSoftwareBufferedRenderer>();
    else
      renderer = std::make_unique<S3DSoftwareRenderer>();
    scene.SetRenderContexts(renderer.get(), nullptr, nullptr);
    scene.SetTargetImages(&target, &depth, 0, nullptr, nullptr);
    parts.Attach(scene, withSquare);
    EXPECT_EQ(scene.RenderScene(&parts.camera, nullptr), 0);
    *shadowLights = scene.GetShadowLights().GetLength();
    parts.Detach(scene);
    scene.SetTargetImages(nullptr, nullptr, 0, nullptr, nullptr);
    scene.SetRenderContexts(nullptr, nullptr, nullptr);
  }
  // The renderer's drawing threads go back to the stock, which keeps them.
  MSystem::SThread::ReleaseStockThreads();
  MGLImageBuffer rec;
  MGLImageBufferLock lock(&target, rec, MGLImageObject::lockRead);
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      uint32_t v;
      std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
      out.push_back(v);
    }
  return out;
}

class SceneShadowPixels : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    // The heap balance starts without the stock threads earlier tests left
    // (the software frames release theirs).
    MSystem::SThread::ReleaseStockThreads();
    RegisterOpenGLProgramMakers();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    RegisterOpenGLProgramMakers(false);
  }
  // A frame of the OpenGL direct renderer with the device's default
  // programs, rows from the top (they are read back bottom first).
  std::vector<uint32_t> GlFrame(bool withSquare, uint32_t* shadowLights) {
    std::vector<uint32_t> picture;
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
      // The plain, Gouraud and Phong programs (the Phong one lights per
      // pixel, shadows of every light kind).
      for (int32_t program : {0, 1, 2}) ASSERT_EQ(context->MakeDefaultProgram(program), 0);
      MGLSmartImage* target = DirectRendererTest::NewImage(kWidth, kHeight, 0xFF000000u);
      ASSERT_NE(target, nullptr);
      auto depth = std::make_unique<MGLSmartImage>();
      ASSERT_EQ(depth->CreateImage(kWidth, kHeight, formatDepth, 32, 0), 0);
      {
        ShadowScene parts;
        S3DScene scene;
        S3DOpenGLDirectlyRenderer renderer;
        scene.SetRenderContexts(&renderer, nullptr, nullptr);
        parts.Attach(scene, withSquare);
        // The scene's own targets: the preparation draws the shadow map
        // into targets of its own, then the frame goes into these.
        scene.SetTargetImages(target, depth.get(), 0, nullptr, nullptr);
        EXPECT_EQ(scene.RenderScene(&parts.camera, nullptr), 0);
        *shadowLights = scene.GetShadowLights().GetLength();
        scene.SetTargetImages(nullptr, nullptr, 0, nullptr, nullptr);
        // Read back through the renderer's own frame buffer.
        ASSERT_EQ(renderer.AttachTargetImage(target, depth.get(), nullptr), 0);
        MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&renderer.GetFrameBuffer());
        const std::vector<uint32_t> bottomFirst = DirectRendererTest::ReadBack(kWidth, kHeight);
        renderer.DetachTargetImage();
        for (int32_t y = kHeight; y-- > 0;)
          picture.insert(picture.end(), bottomFirst.begin() + y * kWidth, bottomFirst.begin() + (y + 1) * kWidth);
        parts.Detach(scene);
        for (MGLImage* image : {&parts.light.GetColorImage(), &parts.light.GetDepthImage(),
                                &parts.light.GetFilterImage()})
          context->ReleaseImage(image, 0);
        scene.SetRenderContexts(nullptr, nullptr, nullptr);
      }
      depth.reset();
      delete target;
    });
    return picture;
  }
};

// What a renderer's pair of frames shows: the shadow mask (pixels darker
// than the frame without the square by half the lit-to-shadow drop, or
// more), checked against the square's shadow.
std::vector<bool> CheckShadow(const char* name, const std::vector<uint32_t>& lit,
                              const std::vector<uint32_t>& shadowed) {
  SCOPED_TRACE(name);
  std::vector<bool> mask(size_t(kWidth * kHeight), false);
  if (lit.size() != mask.size() || shadowed.size() != mask.size()) {
    ADD_FAILURE() << "frames of " << lit.size() << " and " << shadowed.size() << " pixels";
    return mask;
  }
  auto at = [](int32_t x, int32_t y) { return size_t(y * kWidth + x); };
  // Deep inside the shadow: well darker than lit, and lit well above the
  // back colour (the receiver is drawn and lit there).
  int32_t litInside = 0, shadowInside = 0, inside = 0;
  for (int32_t y = kShadowFirst + 4; y <= kShadowLast - 4; ++y)
    for (int32_t x = kShadowFirst + 4; x <= kShadowLast - 4; ++x) {
      litInside += Brightness(lit[at(x, y)]);
      shadowInside += Brightness(shadowed[at(x, y)]);
      ++inside;
    }
  litInside /= inside;
  shadowInside /= inside;
  EXPECT_GT(litInside, 200) << "the lit receiver";
  EXPECT_LT(shadowInside * 2, litInside) << "the shadow against the lit receiver";
  const int32_t threshold = (litInside - shadowInside) / 2;
  // Away from the shadow (two pixels around it for the soft edges) the
  // square changes nothing: each channel within 2 of the frame without it.
  int32_t changed = 0;
  std::string first;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const size_t i = at(x, y);
      mask[i] = threshold > 0 && Brightness(lit[i]) - Brightness(shadowed[i]) >= threshold;
      const bool near = x >= kShadowFirst - 2 && x <= kShadowLast + 2 && y >= kShadowFirst - 2 && y <= kShadowLast + 2;
      if (near) continue;
      bool same = true;
      for (int shift = 0; shift < 24; shift += 8)
        same = same && std::abs(int32_t((lit[i] >> shift) & 0xFF) - int32_t((shadowed[i] >> shift) & 0xFF)) <= 2;
      if (!same && !changed++) {
        char text[96];
        std::snprintf(text, sizeof text, "%d,%d: %08x without the square, %08x with it", x, y, lit[i], shadowed[i]);
        first = text;
      }
    }
  EXPECT_EQ(changed, 0) << "pixels changed away from the shadow; the first " << first;
  return mask;
}

TEST_F(SceneShadowPixels, BothRenderersDarkenTheReceiverWhereTheSquareHidesTheLight) {
  uint32_t lights[4] = {0, 0, 0, 0};
  const std::vector<uint32_t> softwareLit = SoftwareFrame(false, &lights[0]);
  const std::vector<uint32_t> softwareShadowed = SoftwareFrame(true, &lights[1]);
  const std::vector<uint32_t> glLit = GlFrame(false, &lights[2]);
  const std::vector<uint32_t> glShadowed = GlFrame(true, &lights[3]);
  for (uint32_t n : lights) EXPECT_EQ(n, 1u) << "the light keeps its shadow map";
  const std::vector<bool> software = CheckShadow("software", softwareLit, softwareShadowed);
  const std::vector<bool> gl = CheckShadow("OpenGL", glLit, glShadowed);
  // Each mask covers the square's shadow, and the two agree.
  int32_t both = 0, either = 0, softwareCount = 0, glCount = 0;
  for (size_t i = 0; i < software.size(); ++i) {
    both += software[i] && gl[i];
    either += software[i] || gl[i];
    softwareCount += software[i];
    glCount += gl[i];
  }
  const int32_t area = (kShadowLast - kShadowFirst + 1) * (kShadowLast - kShadowFirst + 1);
  EXPECT_GT(softwareCount, area * 8 / 10);
  EXPECT_GT(glCount, area * 8 / 10);
  EXPECT_GE(both * 10, either * 9) << "shared " << both << " of " << either << " (software " << softwareCount
                                   << ", OpenGL " << glCount << ")";
  // Print the masks for a failing run.
  if (HasFailure()) {
    for (int32_t y = 0; y < kHeight; ++y) {
      std::string row;
      for (int32_t x = 0; x < kWidth; ++x) {
        const size_t i = size_t(y * kWidth + x);
        row += software[i] && gl[i] ? '#' : software[i] ? 's' : gl[i] ? 'g' : '.';
      }
      std::printf("%s\n", row.c_str());
    }
  }
}

// Maps of other shapes and the buffered renderer shadow the same pixels;
// hostile maps and lights (no pixels, one pixel, one row, near at or past
// far, near 0 or negative, values not numbers, the light not a place) draw
// a frame without a crash, and every frame gives its heap blocks back.
TEST_F(SceneShadowPixels, HostileMapsAndLightsDrawAFrameAndShapedMapsTheSameShadow) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    MapCase map;
    bool shadows;  // the square's shadow is drawn as with the scene's map
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, bool shadows, const std::function<void(MapCase&)>& change) {
    Case c{MapCase{}, shadows};
    c.map.name = name;
    change(c.map);
    cases.push_back(c);
  };
  add("wide map", true, [](MapCase& m) { m.height = 512; });
  add("tall map", true, [](MapCase& m) { m.height = 2048; });
  add("buffered renderer", true, [](MapCase& m) { m.buffered = true; });
  add("no pixels", false, [](MapCase& m) { m.width = m.height = 0; });
  add("one pixel", false, [](MapCase& m) { m.width = m.height = 1; });
  add("one row", false, [](MapCase& m) { m.height = 1; });
  add("huge", false, [](MapCase& m) { m.width = m.height = 1 << 20; });
  add("negative", false, [](MapCase& m) { m.width = -5; });
  add("near at far", false, [](MapCase& m) { m.zNear = m.zFar = 50.0f; });
  add("near past far", false, [](MapCase& m) { m.zNear = 3000.0f; });
  add("near 0", false, [](MapCase& m) { m.zNear = 0.0f; });
  add("near negative", false, [](MapCase& m) { m.zNear = -10.0f; });
  add("near not a number", false, [=](MapCase& m) { m.zNear = nan; });
  add("far infinite", false, [=](MapCase& m) { m.zFar = inf; });
  add("light not a number", false, [=](MapCase& m) { m.lightX = nan; });
  add("light infinite", false, [=](MapCase& m) { m.lightZ = -inf; });
  add("light inside the square", false, [](MapCase& m) {
    m.lightX = kSquareX;
    m.lightZ = kSquareZ;
  });
  add("light behind the camera", false, [](MapCase& m) { m.lightZ = -400.0f; });
  uint32_t lights[2] = {0, 0};
  const std::vector<uint32_t> lit = SoftwareFrame(false, &lights[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map.name);
    const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    const std::vector<uint32_t> litHere = SoftwareFrame(false, &lights[0], c.map);
    const std::vector<uint32_t> shadowed = SoftwareFrame(true, &lights[1], c.map);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
    ASSERT_EQ(shadowed.size(), size_t(kWidth * kHeight));
    if (!c.shadows) continue;
    EXPECT_EQ(lights[1], 1u);
    EXPECT_EQ(litHere, lit) << "the receiver without the square is lit as with the scene's map";
    const std::vector<bool> mask = CheckShadow(c.map.name, litHere, shadowed);
    int32_t count = 0;
    for (bool b : mask) count += b;
    const int32_t area = (kShadowLast - kShadowFirst + 1) * (kShadowLast - kShadowFirst + 1);
    EXPECT_GT(count, area * 8 / 10);
  }
}

}  // namespace s3d_scene_shadow_pixels_test

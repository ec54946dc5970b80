// The lens flare item: the screen layout of its images, the edge fade, the
// occlusion rings and the properties each flare image adds.
#include "common/mirelglx/render/composition/items/s3d_lens_flare_serializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "support/temp_dir.h"
#include "system/s_thread.h"

#include "mirelglx/render/composition/lens_flare_test_support.h"
#include "mirelglx/render/composition/procedure_test_support.h"

namespace s3d_lens_flare_serializer_test {

using MirelGL::S3DLensFlareSerializer;
using MirelGL::S3DScreenProjection;
using MirelGL::S3DVector;
using procedure_test::HeapBlocks;
using Element = S3DLensFlareSerializer::Element;
using lens_flare_test::FlareDocument;
using lens_flare_test::WhiteImage;

// 640 x 480 around (320, 240): H = 400; no focal distance, so g = s = 1.
S3DScreenProjection Screen() {
  S3DScreenProjection p;
  p.x = 320.0f;
  p.y = 240.0f;
  p.focal = 0.0f;
  p.scale = 1.0f;
  p.aspect = 1.0f;
  return p;
}

TEST(LensFlareSerializer, ASourceAtTheScreenCentreCentresEveryImage) {
  const S3DScreenProjection screen = Screen();
  const S3DLensFlareSerializer::Layout layout =
      S3DLensFlareSerializer::ComputeLayout(255, S3DVector{0.0, 0.0, 100.0}, 1e-6f, screen, 0.0);
  ASSERT_TRUE(layout.draw);
  EXPECT_EQ(layout.fade, 0);
  EXPECT_EQ(layout.transparency, 0);
  for (const float position : {0.0f, 0.5f, 1.0f, 2.0f}) {
    const Element element{nullptr, position, 2.0f, 0.0f, 0.0f};
    float x = 0, y = 0, size = 0;
    S3DLensFlareSerializer::PlaceElement(element, layout, screen, 20.0, 10.0, false, x, y, size);
    EXPECT_FLOAT_EQ(size, 2.0f);
    // The 40 x 20 drawn image's centre on (320, 240).
    EXPECT_FLOAT_EQ(x + 20.0f, 320.0f) << position;
    EXPECT_FLOAT_EQ(y + 10.0f, 240.0f) << position;
  }
}

TEST(LensFlareSerializer, ImagesSitAlongTheLineAtTheirFractions) {
  const S3DScreenProjection screen = Screen();
  const S3DLensFlareSerializer::Layout layout =
      S3DLensFlareSerializer::ComputeLayout(255, S3DVector{100.0, -50.0, 100.0}, 1e-6f, screen, 0.0);
  ASSERT_TRUE(layout.draw);
  const struct {
    float position;
    float x, y;
  } cases[] = {{0.0f, 420.0f, 190.0f}, {1.0f, 320.0f, 240.0f}, {2.0f, 220.0f, 290.0f}};
  for (const auto& c : cases) {
    const Element element{nullptr, c.position, 1.0f, 0.0f, 0.0f};
    float x = 0, y = 0, size = 0;
    // Raw elements are placed by their corner offset alone.
    S3DLensFlareSerializer::PlaceElement(element, layout, screen, 0.0, 0.0, true, x, y, size);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

TEST(LensFlareSerializer, TheEdgeFadeReachesFullAtTwiceTheHalfDiagonal) {
  const S3DScreenProjection screen = Screen();
  const struct {
    double x;
    int32_t fade;
    bool draw;
  } cases[] = {{0.0, 0, true}, {400.0, 0, true}, {600.0, 128, true}, {800.0, 256, false}, {2000.0, 256, false}};
  for (const auto& c : cases) {
    const S3DLensFlareSerializer::Layout layout =
        S3DLensFlareSerializer::ComputeLayout(255, S3DVector{c.x, 0.0, 100.0}, 1e-6f, screen, 0.0);
    EXPECT_EQ(layout.fade, c.fade) << c.x;
    EXPECT_EQ(layout.draw, c.draw) << c.x;
  }
  // Behind the eye, and an alpha of 0 or 1: nothing.
  EXPECT_FALSE(S3DLensFlareSerializer::ComputeLayout(255, S3DVector{0.0, 0.0, -1.0}, 1e-6f, screen, 0.0).draw);
  for (const uint32_t alpha : {0u, 1u})
    EXPECT_FALSE(S3DLensFlareSerializer::ComputeLayout(alpha, S3DVector{0.0, 0.0, 100.0}, 1e-6f, screen, 0.0).draw);
  const S3DLensFlareSerializer::Layout faint =
      S3DLensFlareSerializer::ComputeLayout(2, S3DVector{0.0, 0.0, 100.0}, 1e-6f, screen, 0.0);
  EXPECT_TRUE(faint.draw);
  EXPECT_EQ(faint.transparency, 256 - 3);
}

TEST(LensFlareSerializer, OcclusionRingsWeighTheirSamplesAndACentreHitWithoutRadiusEndsIt) {
  auto onlyRing = [](uint32_t ring) { return [ring](uint32_t k, uint32_t) { return k == ring; }; };
  EXPECT_LT(S3DLensFlareSerializer::ComputeOcclusion(0.0, onlyRing(0)), 0.0);
  const double w = S3DLensFlareSerializer::ComputeOcclusion(3.0, onlyRing(0));
  EXPECT_DOUBLE_EQ(w, 0.25);
  EXPECT_DOUBLE_EQ(S3DLensFlareSerializer::ComputeOcclusion(3.0, onlyRing(2)), 0.25);
  EXPECT_DOUBLE_EQ(S3DLensFlareSerializer::ComputeOcclusion(3.0, [](uint32_t, uint32_t) { return true; }), 1.0);
  EXPECT_DOUBLE_EQ(S3DLensFlareSerializer::ComputeOcclusion(0.0, [](uint32_t, uint32_t) { return false; }), 0.0);
  // w = 0.25 at the centre: e = 256 - (1 - 0.25^4) x 256 = 1.
  const S3DLensFlareSerializer::Layout layout =
      S3DLensFlareSerializer::ComputeLayout(255, S3DVector{0.0, 0.0, 100.0}, 1e-6f, Screen(), w);
  EXPECT_EQ(layout.fade, 1);
  EXPECT_TRUE(layout.draw);
  // Fully hidden: nothing.
  EXPECT_FALSE(S3DLensFlareSerializer::ComputeLayout(255, S3DVector{0.0, 0.0, 100.0}, 1e-6f, Screen(), 1.0).draw);
}

TEST(LensFlareSerializer, EachFlareImageAddsFourNumberedPropertiesAndCountsAreBounded) {
  // Stock threads a busy machine starts hold blocks of their own.
  MSystem::SThread::ReleaseStockThreads();
  const uint32_t before = HeapBlocks();
  {
    auto* flare = new S3DLensFlareSerializer;
    const uint32_t base = flare->GetPropertyCount();
    EXPECT_EQ(base, 21u);
    flare->SetInteger(19, 2);
    EXPECT_EQ(flare->GetPropertyCount(), base + 8);
    const struct {
      const char16_t* key;
      int32_t index;
    } keys[] = {{u"flare_image1", 21}, {u"flare_position1", 22}, {u"flare_zoom1", 23}, {u"flare_offset1", 24},
                {u"flare_image2", 25}, {u"flare_offset2", 28},   {u"flare_image3", -1}};
    for (const auto& k : keys) EXPECT_EQ(flare->FindProperty(k.key), k.index);
    EXPECT_EQ(std::u16string(flare->GetPropertyDescriptor(25)->label), u"画像 [2]");
    // Values of the second image.
    flare->SetScalar(26, 0.75);
    flare->SetScalar(27, 3.0);
    const double offset[2] = {1.5, -2.5};
    EXPECT_EQ(flare->SetVectorX(28, offset, 16), 16u);
    EXPECT_EQ(flare->SetVectorX(28, offset, 8), 0u);
    double back[2] = {};
    EXPECT_EQ(flare->GetVectorX(back, 16, 28), 16u);
    EXPECT_EQ(back[0], 1.5);
    EXPECT_EQ(back[1], -2.5);
    EXPECT_EQ(flare->GetScalar(26), 0.75);
    EXPECT_EQ(flare->GetScalar(27), 3.0);
    // Lowering keeps the descriptors; the removed image's properties read 0.
    flare->SetInteger(19, 1);
    EXPECT_EQ(flare->GetPropertyCount(), base + 8);
    EXPECT_EQ(flare->GetScalar(27), 0.0);
    EXPECT_EQ(flare->GetString(25), nullptr);
    flare->SetInteger(19, 3);
    EXPECT_EQ(flare->GetPropertyCount(), base + 12);
    EXPECT_EQ(flare->GetScalar(27), 1.0);  // a new image starts at zoom 1
    // Counts from files: negative is 0, large is the cap.
    flare->SetInteger(19, -5);
    EXPECT_EQ(flare->GetInteger(19), 0);
    flare->SetInteger(19, 1 << 30);
    EXPECT_EQ(flare->GetInteger(19), MirelGL::SceneLimits::kMaxLensFlares);
    EXPECT_EQ(flare->GetPropertyCount(), base + 4 * MirelGL::SceneLimits::kMaxLensFlares);
    flare->SetString(21, u"no_such_image");
    EXPECT_EQ(std::u16string(flare->GetString(21)), u"no_such_image");
    EXPECT_EQ(flare->GetElementAt(0)->image, nullptr);
    delete flare;
  }
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(HeapBlocks(), before);
}

// Non-finite and huge values in the view position, the projection and the
// occlusion keep the fade and the transparency in 0 .. 256.
TEST(LensFlareSerializer, HostileValuesKeepTheFadeAndTransparencyInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, y, z;
    float focal, scale, aspect, halfX;
    double occlusion;
  } cases[] = {
      {nan, 0, 100, 0, 1, 1, 320, 0},     {inf, 0, 100, 0, 1, 1, 320, 0},   {-inf, inf, 100, 0, 1, 1, 320, 0},
      {1e300, 0, 100, 0, 1, 1, 320, 0},   {0, 0, inf, 1, 1, 1, 320, 0},     {10, 0, 100, float(nan), 1, 1, 320, 0},
      {10, 0, 100, 0, float(inf), 0, 320, 0}, {10, 0, 100, 0, 1, 1, float(nan), 0}, {10, 0, 100, 0, 1, 1, 0, 1.0},
      {10, 0, 100, 0, 1, 1, float(inf), 0.5}, {10, 0, 1e-300, 1, 1, 1, 320, 0},
  };
  for (const auto& c : cases) {
    S3DScreenProjection p = Screen();
    p.focal = c.focal;
    p.scale = c.scale;
    p.aspect = c.aspect;
    p.x = c.halfX;
    const S3DLensFlareSerializer::Layout layout =
        S3DLensFlareSerializer::ComputeLayout(255, S3DVector{c.x, c.y, c.z}, 1e-6f, p, c.occlusion);
    EXPECT_GE(layout.fade, 0) << c.x << " " << c.halfX;
    EXPECT_LE(layout.fade, 256) << c.x << " " << c.halfX;
    EXPECT_GE(layout.transparency, 0) << c.x;
    EXPECT_LE(layout.transparency, 256) << c.x;
  }
}

// The software renderer, counting the images drawn through it (and their
// widths, read as the drawing reads them).
class CountingRenderer : public MirelGL::S3DSoftwareRenderer {
 public:
  int32_t DrawImage(const MirelGL::MGLPaintParam& param, MirelGL::MGLImageObject* image,
                    const MirelGL::MGLImageRect* clip) override {
    ++drawn;
    lastWidth = image ? image->GetWidth() : -1;
    return S3DSoftwareRenderer::DrawImage(param, image, clip);
  }
  int32_t drawn = 0;
  int32_t lastWidth = 0;
};

// A 32 x 16 target drawn by the software renderer; the camera at the origin
// looks along +z, the flare's source straight ahead at depth 512; the
// flare's composition is a space of the scene.
class FlareScene {
 public:
  static constexpr int32_t kWidth = 32, kHeight = 16;
  static constexpr uint32_t kBack = 0xFF000000u;
  FlareScene(S3DLensFlareSerializer* flare, MirelGL::S3DScene::Space* composition) : m_composition(composition) {
    EXPECT_EQ(m_target.CreateImage(kWidth, kHeight, MirelGL::formatARGB, 32, 0), 0);
    EXPECT_EQ(m_depth.CreateImage(kWidth, kHeight, MirelGL::formatARGB, 32, 0), 0);
    S3DScreenProjection projection;
    projection.x = kWidth / 2;
    projection.y = kHeight / 2;
    projection.focal = 512;
    m_scene.SetProjection(projection);
    m_camera.SetCameraPosition(S3DVector{0, 0, 0});
    m_camera.SetCameraTarget(S3DVector{0, 0, 1});
    m_camera.SetCameraTop(S3DVector{0, -1, 0});
    m_scene.GetRootSpace().AddItem(&m_camera);
    flare->SetLocalPosition(S3DVector{0, 0, 512});
    EXPECT_TRUE(m_scene.AddSpace(composition));
    m_scene.SetRenderContexts(&m_renderer, nullptr, nullptr);
    m_scene.SetTargetImages(&m_target, &m_depth, 0, nullptr, nullptr);
    m_scene.SetBackColor(kBack, true);
  }
  ~FlareScene() {
    m_scene.RemoveSpace(m_composition);
    m_scene.GetRootSpace().RemoveItem(&m_camera);
  }
  FlareScene(const FlareScene&) = delete;
  FlareScene& operator=(const FlareScene&) = delete;
  // One frame; the images drawn in it (-1 when the frame failed).
  int32_t Render() {
    m_renderer.drawn = 0;
    return m_scene.RenderScene(&m_camera, nullptr) == 0 ? m_renderer.drawn : -1;
  }
  int32_t LastWidth() const { return m_renderer.lastWidth; }
  // The pixels of the last frame that differ from the back colour, with
  // the box around them.
  struct Lit {
    int32_t count = 0, left = kWidth, top = kHeight, right = 0, bottom = 0;
  };
  Lit LitPixels() {
    Lit out;
    MirelGL::MGLImageBuffer rec;
    MirelGL::MGLImageBufferLock lock(&m_target, rec, MirelGL::MGLImageObject::lockRead);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        uint32_t px = 0;
        std::memcpy(&px, rec.pixels + intptr_t(y) * rec.info.pitchLine + x * 4, 4);
        if ((px | 0xFF000000u) == kBack) continue;
        ++out.count;
        out.left = std::min(out.left, x);
        out.top = std::min(out.top, y);
        out.right = std::max(out.right, x + 1);
        out.bottom = std::max(out.bottom, y + 1);
      }
    return out;
  }

 private:
  MirelGL::S3DScene::Space* m_composition;
  MirelGL::MGLImage m_target, m_depth;
  CountingRenderer m_renderer;
  MirelGL::S3DScene m_scene;
  MirelGL::S3DScene::Camera m_camera;
};

// The first frame of a process starts the renderer's shared workers (kept
// for the process): one flare frame before the heap counts are taken.
void WarmRenderer() {
  FlareDocument doc;
  S3DLensFlareSerializer* flare = doc.Flare();
  ASSERT_NE(flare, nullptr);
  flare->SetInteger(19, 1);
  flare->SetString(21, u"pic");
  FlareScene scene(flare, doc.Composition());
  EXPECT_EQ(scene.Render(), 1);
}

// Each image is an upright square of its size times the zoom, its corner
// moved by the offset in image sizes: a 4 x 4 white image with the source
// straight ahead lights exactly its square around the centre (16, 8).
TEST(LensFlareSerializer, TheScenesPassLightsEachImagesSquareAtItsPlace) {
  const struct {
    double position, zoom, offsetX, offsetY;
    int32_t left, top, side;
  } cases[] = {
      {1.0, 1.0, 0.0, 0.0, 14, 6, 4},
      {0.0, 1.0, 0.0, 0.0, 14, 6, 4},
      {1.0, 2.0, 0.0, 0.0, 12, 4, 8},
      {1.0, 1.0, 1.0, -1.0, 13, 7, 4},
  };
  for (const auto& c : cases) {
    FlareDocument doc;
    S3DLensFlareSerializer* flare = doc.Flare();
    ASSERT_NE(flare, nullptr);
    flare->SetInteger(19, 1);
    flare->SetString(21, u"pic");
    flare->SetScalar(22, c.position);
    flare->SetScalar(23, c.zoom);
    const double offset[2] = {c.offsetX, c.offsetY};
    ASSERT_EQ(flare->SetVectorX(24, offset, 16), 16u);
    FlareScene scene(flare, doc.Composition());
    ASSERT_EQ(scene.Render(), 1);
    const FlareScene::Lit lit = scene.LitPixels();
    EXPECT_EQ(lit.count, c.side * c.side) << c.zoom << " " << c.offsetX;
    EXPECT_EQ(lit.left, c.left) << c.zoom << " " << c.offsetX;
    EXPECT_EQ(lit.top, c.top) << c.zoom << " " << c.offsetX;
    EXPECT_EQ(lit.right, c.left + c.side) << c.zoom << " " << c.offsetX;
    EXPECT_EQ(lit.bottom, c.top + c.side) << c.zoom << " " << c.offsetX;
  }
}

// Zooms and offsets far past the screen (a transform whose entries are
// past float's range included) draw without a hang or a fault: the whole
// target lit, or nothing.
TEST(LensFlareSerializer, FarZoomsAndOffsetsDrawWholeOrNothing) {
  const struct {
    double zoom, offsetX;
  } cases[] = {{1e6, 0.0}, {1e30, 0.0}, {3e38, 0.0}, {1.0, 1e30}, {-1e30, 0.0}, {1e-30, 0.0}};
  for (const auto& c : cases) {
    FlareDocument doc;
    S3DLensFlareSerializer* flare = doc.Flare();
    ASSERT_NE(flare, nullptr);
    flare->SetInteger(19, 1);
    flare->SetString(21, u"pic");
    flare->SetScalar(23, c.zoom);
    const double offset[2] = {c.offsetX, 0.0};
    flare->SetVectorX(24, offset, 16);
    FlareScene scene(flare, doc.Composition());
    ASSERT_GE(scene.Render(), 0) << c.zoom << " " << c.offsetX;
    const FlareScene::Lit lit = scene.LitPixels();
    EXPECT_TRUE(lit.count == 0 || lit.count == FlareScene::kWidth * FlareScene::kHeight)
        << c.zoom << " " << c.offsetX << ": " << lit.count;
  }
}

// Removed from the store, an image is never drawn again; replaced under
// its name, the new one is drawn; renamed, the living image stays.
TEST(LensFlareSerializer, AnImageTheStoreRemovesOrReplacesIsNeverDrawnAfterItDies) {
  WarmRenderer();
  // Stock threads a busy machine starts hold blocks of their own.
  MSystem::SThread::ReleaseStockThreads();
  const uint32_t before = HeapBlocks();
  {
    FlareDocument doc;
    S3DLensFlareSerializer* flare = doc.Flare();
    ASSERT_NE(flare, nullptr);
    flare->SetInteger(19, 1);
    flare->SetString(21, u"pic");
    ASSERT_NE(flare->GetElementAt(0)->image, nullptr);
    FlareScene scene(flare, doc.Composition());
    EXPECT_EQ(scene.Render(), 1);
    EXPECT_EQ(scene.LastWidth(), 4);
    ASSERT_EQ(doc.Store().RemoveResource(u"pic"), 0);
    EXPECT_EQ(scene.Render(), 0);
    EXPECT_EQ(flare->GetElementAt(0)->image, nullptr);
    // Added again, it is taken at the store's change notice.
    doc.Store().AddResource(u"pic", WhiteImage(4, 4), u"image", nullptr, nullptr, nullptr);
    flare->Notify(nullptr, 0x1);
    EXPECT_EQ(scene.Render(), 1);
    // Replaced under its name: the new image at the next frame.
    doc.Store().AddResource(u"pic", WhiteImage(2, 2), u"image", nullptr, nullptr, nullptr);
    EXPECT_EQ(scene.Render(), 1);
    EXPECT_EQ(scene.LastWidth(), 2);
    EXPECT_EQ(flare->GetElementAt(0)->image, doc.Store().GetImage(u"pic"));
    // Renamed: the image lives on and is still drawn.
    MirelGL::MGLImageObject* kept = doc.Store().GetImage(u"pic");
    ASSERT_EQ(doc.Store().RenameResource(u"other", doc.Store().FindResource(u"pic")), 0);
    EXPECT_EQ(scene.Render(), 1);
    EXPECT_EQ(flare->GetElementAt(0)->image, kept);
  }
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(HeapBlocks(), before);
}

// The count and the per-image properties change on another thread while
// the scene draws the flare: the drawing sees whole elements only.
TEST(LensFlareSerializer, CountsAndImagesChangedOnAnotherThreadDuringTheScenesDrawing) {
  WarmRenderer();
  // Stock threads a busy machine starts hold blocks of their own.
  MSystem::SThread::ReleaseStockThreads();
  const uint32_t before = HeapBlocks();
  {
    FlareDocument doc;
    S3DLensFlareSerializer* flare = doc.Flare();
    ASSERT_NE(flare, nullptr);
    FlareScene scene(flare, doc.Composition());
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> changes{0};
    std::thread editor([&] {
      int32_t n = 0;
      while (!stop.load()) {
        n = (n * 7 + 3) % (MirelGL::SceneLimits::kMaxLensFlares + 1);
        flare->SetInteger(19, n);
        for (int32_t i = 0; i < n; ++i) {
          flare->SetString(21 + 4 * uint32_t(i), (i & 1) ? u"pic" : u"");
          flare->SetScalar(22 + 4 * uint32_t(i), 0.5 * i);
        }
        MSystem::SObjectArray<MSystem::SString> names;
        flare->GetChoiceList(21, names);
        for (uint32_t i = 0; i < flare->GetPropertyCount(); ++i) (void)flare->GetPropertyDescriptor(i);
        changes.fetch_add(1);
      }
    });
    while (changes.load() == 0) std::this_thread::yield();
    for (int frame = 0; frame < 200 && changes.load() < 2000; ++frame) ASSERT_GE(scene.Render(), 0);
    stop = true;
    editor.join();
  }
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

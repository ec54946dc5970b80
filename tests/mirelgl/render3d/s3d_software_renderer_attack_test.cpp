// Hostile use of the software renderer: textures changed or deleted
// between batches, huge and degenerate triangles, non-finite fog and
// lights, wide and empty targets, and threads adding while others attach,
// paint and finish.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "platform/clock.h"
#include "support/heap_balance.h"
#include "tests/support/cpu_clock.h"


namespace s3d_software_renderer_attack_test {
using namespace MirelGL;

constexpr float kFar = 1e30f;

// An image that counts the locks it has handed out and not taken back.
class CountingImage : public MGLImage {
 public:
  void* LockBuffer(MGLImageInfo* info, int32_t mode, const MGLImageRect* rect) override {
    void* p = MGLImage::LockBuffer(info, mode, rect);
    if (p) ++locks;
    return p;
  }
  int32_t UnlockBuffer(int32_t mode) override {
    --locks;
    return MGLImage::UnlockBuffer(mode);
  }
  int32_t locks = 0;
};

template <class Image = MGLImage>
std::unique_ptr<Image> NewImage(int32_t w, int32_t h, uint32_t format = formatARGB, uint32_t depth = 32) {
  std::unique_ptr<Image> img(new Image);
  EXPECT_EQ(img->CreateImage(w, h, format, depth, 0), 0);
  return img;
}

// Fills a 32-bit image with one word, or the three bytes of a 24-bit one.
void Fill(MGLImageObject* img, uint32_t word) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockReadWrite);
  ASSERT_NE(rec.pixels, nullptr);
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x)
      std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * rec.info.pitchPixel, &word,
                  size_t(rec.info.pitchPixel));
}

uint32_t WordAt(MGLImageObject* img, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  uint32_t v = 0;
  std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
  return v;
}

size_t CountNonZero(MGLImageObject* img) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  size_t n = 0;
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      uint32_t v;
      std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
      n += v != 0;
    }
  return n;
}

uint32_t FarWord() {
  uint32_t v;
  std::memcpy(&v, &kFar, 4);
  return v;
}

// A renderer over a w x h target (and a float z-buffer): camera identity,
// centre (0, 0), Q = 10, so at z = 10 a point's screen position is its x, y.
struct Scene {
  std::unique_ptr<MGLImage> target;
  std::unique_ptr<MGLImage> zbuffer;
  std::unique_ptr<S3DSoftwareRenderer> renderer;

  Scene(int32_t w, int32_t h, bool withZ = true) : target(NewImage(w, h)), zbuffer(NewImage(w, h)) {
    Fill(target.get(), 0);
    Fill(zbuffer.get(), FarWord());
    renderer.reset(new S3DSoftwareRenderer);
    const float screen[3] = {0.0f, 0.0f, 10.0f};
    renderer->SetProjectionScreen(screen, 1.0, 1.0);
    EXPECT_EQ(renderer->AttachTargetImage(target.get(), withZ ? zbuffer.get() : nullptr, nullptr), 0);
  }
  ~Scene() {
    renderer->Finish();
    renderer->DetachTargetImage();
  }
  uint32_t At(int32_t x, int32_t y) {
    renderer->Finish();
    return WordAt(target.get(), x, y);
  }
  size_t Covered() {
    renderer->Finish();
    return CountNonZero(target.get());
  }
};

int32_t AddTriangle(S3DSoftwareRenderer& r, S3DMaterial* m, const S4DFloatVector (&p)[3],
                    const S2DFloatVector* uv = nullptr) {
  const uint32_t idx[3] = {0, 1, 2};
  return r.AddIndexedTriangleList(m, 0, 1, 3, p, nullptr, uv, nullptr, idx);
}

S3DMaterial SolidMaterial(uint32_t rgb, uint64_t flags = 0) {
  S3DSurfaceAttribute a;
  a.flagsShading = flags;
  a.colorBase = S3DColor{0, rgb};
  return S3DMaterial(a);
}

S3DMaterial TexturedMaterial(MGLImageObject* tex) {
  S3DSurfaceAttribute a;
  a.flagsShading = shadingTextureMapping;
  S3DMaterial m(a);
  m.SetTexture(tex, 0, textureDiffusion, 1.0f, 0.0f, nullptr);
  return m;
}

const S4DFloatVector kCover[3] = {{-10, -10, 10, 1}, {200, -10, 10, 1}, {-10, 200, 10, 1}};
const S2DFloatVector kUV[3] = {{0, 0}, {1, 0}, {0, 1}};

uint32_t UsedBlocksWithoutStockThreads() {
  MSystem::SThread::ReleaseStockThreads();
  return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
}


// A texture is the caller's: once a batch has been drawn the renderer keeps
// no lock on it and no copy of it, so the caller may change, re-create or
// delete it before the next batch.
TEST(S3DSoftwareRendererAttack, TexturesAreLetGoWhenTheBatchIsDrawn) {
  Scene scene(16, 16);
  // 32-bit: no lock left behind; deleting it, then drawing with another.
  {
    auto tex = NewImage<CountingImage>(4, 4);
    Fill(tex.get(), 0xFF102030u);
    S3DMaterial m = TexturedMaterial(tex.get());
    EXPECT_EQ(AddTriangle(*scene.renderer, &m, kCover, kUV), 0);
    EXPECT_EQ(tex->locks, 0);
    EXPECT_EQ(WordAt(scene.target.get(), 3, 3), 0xFF102030u);
    // Changed and re-created between batches: the next batch shows it.
    Fill(tex.get(), 0xFF405060u);
    EXPECT_EQ(AddTriangle(*scene.renderer, &m, kCover, kUV), 0);
    EXPECT_EQ(WordAt(scene.target.get(), 3, 3), 0xFF405060u);
    ASSERT_EQ(tex->CreateImage(2, 2, formatARGB, 32, 0), 0);
    Fill(tex.get(), 0xFF708090u);
    EXPECT_EQ(AddTriangle(*scene.renderer, &m, kCover, kUV), 0);
    EXPECT_EQ(WordAt(scene.target.get(), 3, 3), 0xFF708090u);
    EXPECT_EQ(tex->locks, 0);
  }
  auto other = NewImage(4, 4);
  Fill(other.get(), 0xFFA0B0C0u);
  S3DMaterial m = TexturedMaterial(other.get());
  EXPECT_EQ(AddTriangle(*scene.renderer, &m, kCover, kUV), 0);
  EXPECT_EQ(scene.At(3, 3), 0xFFA0B0C0u);

  // 24-bit: the converted copy is not reused once the texels changed.
  auto rgb = NewImage<CountingImage>(4, 4, formatRGB, 24);
  Fill(rgb.get(), 0x112233u);
  S3DMaterial m24 = TexturedMaterial(rgb.get());
  EXPECT_EQ(AddTriangle(*scene.renderer, &m24, kCover, kUV), 0);
  EXPECT_EQ(WordAt(scene.target.get(), 3, 3), 0xFF112233u);
  Fill(rgb.get(), 0x445566u);
  EXPECT_EQ(AddTriangle(*scene.renderer, &m24, kCover, kUV), 0);
  EXPECT_EQ(WordAt(scene.target.get(), 3, 3), 0xFF445566u);
  EXPECT_EQ(rgb->locks, 0);
}

// Triangles far larger than the target cost the covered pixels only, and
// vertices at the float range's edge draw or drop, never hang or overflow.
TEST(S3DSoftwareRendererAttack, HugeAndDegenerateTrianglesStayBounded) {
  Scene scene(256, 256);
  S3DMaterial m = SolidMaterial(0xFFFFFF, shadingNoZBuffer);
  const float big = 1e30f, max = std::numeric_limits<float>::max();
  const struct {
    S4DFloatVector p[3];
    bool covers;  // covers the whole target
  } cases[] = {
      {{{-big, -big, 10, 1}, {big, -big, 10, 1}, {0, big, 10, 1}}, true},
      {{{-max, -max, 10, 1}, {max, -max, 10, 1}, {0, max, 10, 1}}, false},
      {{{-1e6f, -1e6f, 10, 1}, {1e6f, -1e6f, 10, 1}, {0, 1e6f, 10, 1}}, true},
      // Just beyond the near plane: huge after projection.
      {{{-1, -1, 1e-6f, 1}, {1, -1, 1e-6f, 1}, {0, 1, 1e-6f, 1}}, false},
      // Needles and points.
      {{{0, 0, 10, 1}, {1e20f, 1, 10, 1}, {1e20f, 1.0001f, 10, 1}}, false},
      {{{5, 5, 10, 1}, {5, 5, 10, 1}, {5, 5, 10, 1}}, false},
      {{{0, 0, 10, 1}, {100, 100, 10, 1}, {200, 200, 10, 1}}, false},
  };
  for (const auto& c : cases) {
    Fill(scene.target.get(), 0);
    const uint64_t start = test_support::ProcessCpuMs();
    EXPECT_EQ(AddTriangle(*scene.renderer, &m, c.p), 0);
    EXPECT_LT(test_support::ProcessCpuMs() - start, 20000u);
    if (c.covers) {
      EXPECT_EQ(scene.Covered(), 256u * 256u) << c.p[1].x;
    }
  }
}

// Fog and lights with non-finite or absurd parameters shade something
// defined (UBSan watches the conversions) and never crash.
TEST(S3DSoftwareRendererAttack, NonFiniteFogAndLightsStayDefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const double fogs[][2] = {{nan, nan}, {0, nan}, {nan, 100}, {inf, -inf}, {10, 10}, {100, 0}, {-1e300, 1e300}};
  S3DLightEntry lights[3];
  lights[0].typeLight = 1;
  lights[0].rgbColor = 0xFFFFFF;
  lights[0].fpBrightness = fnan;
  lights[0].vecDirection = S4DFloatVector{fnan, 0, 1, 0};
  lights[1].typeLight = 2;
  lights[1].rgbColor = 0xFFFFFF;
  lights[1].fpBrightness = 1e30f;
  lights[1].fpAttenuationPower = fnan;
  lights[1].vecPosition = S4DFloatVector{0, 0, 10, 1};
  lights[2].typeLight = 3;
  lights[2].rgbColor = 0x808080;
  lights[2].fpBrightness = 1.0f;
  lights[2].fpAngle = fnan;
  lights[2].fpGradation = -1e30f;
  lights[2].vecPosition = S4DFloatVector{fnan, fnan, fnan, 1};
  for (const auto& fog : fogs) {
    Scene scene(32, 32);
    S3DSurfaceAttribute a;
    a.flagsShading = shadingMethodGouraud;
    a.colorBase = S3DColor{0x808080, 0x101010};
    S3DMaterial m(a);
    scene.renderer->Begin3DRenderer(0);
    scene.renderer->SetLightEntries(lights, 3);
    scene.renderer->SetFog(0x00FF8040, fog[0], fog[1]);
    scene.renderer->EnableFog(true);
    const S4DFloatVector p[3] = {{0, 0, 10, 1}, {30, 0, 20, 1}, {0, 30, 5, 1}};
    EXPECT_EQ(AddTriangle(*scene.renderer, &m, p), 0);
    scene.renderer->End3DRenderer(0);
    scene.renderer->Finish();
  }
}

// The scan converter's 16.16 spans reach the last column of the widest
// target an image takes, in a view port that starts far right as well.
TEST(S3DSoftwareRendererAttack, WideTargetsDrawAtTheirLastColumns) {
  Scene scene(32768, 2, false);
  S3DMaterial m = SolidMaterial(0xFFFFFF);
  const S4DFloatVector p[3] = {{32760, -1, 10, 1}, {32800, -1, 10, 1}, {32760, 9, 10, 1}};
  EXPECT_EQ(AddTriangle(*scene.renderer, &m, p), 0);
  EXPECT_EQ(scene.At(32767, 0), 0xFFFFFFFFu);
  EXPECT_EQ(scene.At(32759, 0), 0u);
  const MGLImageRect view{30000, 0, 2768, 2};
  ASSERT_EQ(scene.renderer->AttachTargetImage(scene.target.get(), nullptr, &view), 0);
  const S4DFloatVector q[3] = {{29990, -1, 10, 1}, {30010, -1, 10, 1}, {29990, 9, 10, 1}};
  EXPECT_EQ(AddTriangle(*scene.renderer, &m, q), 0);
  EXPECT_EQ(scene.At(30000, 0), 0xFFFFFFFFu);
  EXPECT_EQ(scene.At(29999, 0), 0u);
}

// Empty and lying view ports and targets refuse 3D work with 1.
TEST(S3DSoftwareRendererAttack, EmptyViewsRefuseBatches) {
  auto target = NewImage(8, 8);
  S3DSoftwareRenderer r;
  S3DMaterial m = SolidMaterial(0xFFFFFF);
  const MGLImageRect views[] = {{0, 0, 0, 8},       {0, 0, 8, 0},          {8, 8, 4, 4},
                                {-20, -20, 4, 4},   {0, 0, -5, -5},        {INT32_MAX, INT32_MAX, INT32_MAX, 1},
                                {INT32_MIN, 0, 8, 8}, {0, INT32_MIN, INT32_MAX, INT32_MAX}};
  for (const MGLImageRect& v : views) {
    const int32_t attached = r.AttachTargetImage(target.get(), nullptr, &v);
    EXPECT_EQ(AddTriangle(r, &m, kCover), attached != 0 ? 1 : 0) << v.x << " " << v.y << " " << v.w << " " << v.h;
    r.Finish();
    r.DetachTargetImage();
  }
  auto zsmall = NewImage(4, 4);
  EXPECT_NE(r.AttachTargetImage(target.get(), zsmall.get(), nullptr), 0);
  EXPECT_EQ(AddTriangle(r, &m, kCover), 1);
}

// Threads add batches, paint in 2D, finish and re-attach the same renderer
// at once; the last picture is whole and the heap balances.
TEST(S3DSoftwareRendererAttack, ThreadsAddFinishAndReattachTogether) {
  const uint32_t before = UsedBlocksWithoutStockThreads();
  {
    Scene scene(64, 64);
    auto tex = NewImage(8, 8, formatRGB, 24);
    Fill(tex.get(), 0x203040u);
    S3DMaterial solid = SolidMaterial(0xFFFFFF);
    S3DMaterial textured = TexturedMaterial(tex.get());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
      threads.emplace_back([&, k] {
        while (!stop.load()) {
          AddTriangle(*scene.renderer, k ? &textured : &solid, kCover, kUV);
          scene.renderer->FillRectangle(0, 0, 4, 4, 0xFF00FF00u, 0.0, 0);
        }
      });
    threads.emplace_back([&] {
      while (!stop.load()) {
        scene.renderer->Finish();
        scene.renderer->AttachTargetImage(scene.target.get(), scene.zbuffer.get(), nullptr);
        scene.renderer->Finish();
      }
    });
    platform::Sleep(300);
    stop.store(true);
    for (std::thread& t : threads) t.join();
    scene.renderer->Finish();
    Fill(scene.zbuffer.get(), FarWord());
    EXPECT_EQ(AddTriangle(*scene.renderer, &solid, kCover), 0);
    EXPECT_EQ(scene.At(40, 5), 0xFFFFFFFFu);
  }
  EXPECT_EQ(UsedBlocksWithoutStockThreads(), before);
}

// Lights, fog, camera and the 2D stack changed by one thread while another
// adds lit batches and paints: the tables the adding thread reads are never
// freed under it.
TEST(S3DSoftwareRendererAttack, ParametersChangedWhileAnotherThreadAdds) {
  Scene scene(32, 32);
  S3DSurfaceAttribute a;
  a.flagsShading = shadingMethodGouraud;
  a.colorBase = S3DColor{0x808080, 0x101010};
  S3DMaterial m(a);
  S3DLightEntry lights[8];
  for (uint32_t i = 0; i < 8; ++i) {
    lights[i].typeLight = 1 + i % 3;
    lights[i].rgbColor = 0x402010 * (i + 1);
    lights[i].fpBrightness = 1.0f;
    lights[i].vecPosition = S4DFloatVector{float(i), 0, 5, 1};
    lights[i].vecDirection = S4DFloatVector{0, 0, 1, 0};
  }
  std::vector<S4DFloatVector> p;
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; i < 64; ++i) {
    const float x = float(i % 8) * 4.0f, y = float(i / 8) * 4.0f;
    p.insert(p.end(), {{x, y, 10, 1}, {x + 4, y, 10, 1}, {x, y + 4, 10, 1}});
    idx.insert(idx.end(), {3 * i, 3 * i + 1, 3 * i + 2});
  }
  scene.renderer->Begin3DRenderer(0);
  std::atomic<bool> stop{false};
  std::thread adder([&] {
    while (!stop.load()) {
      scene.renderer->AddIndexedTriangleList(&m, 0, 64, uint32_t(p.size()), p.data(), nullptr, nullptr, nullptr,
                                             idx.data());
      scene.renderer->FillRectangle(0, 0, 2, 2, 0xFF000000u, 0.0, 0);
    }
  });
  const MGLAffine identity;
  for (uint32_t round = 0; round < 3000; ++round) {
    scene.renderer->SetLightEntries(lights, 1 + round % 8);
    scene.renderer->SetCamera(S3DMatrix(), S3DVector{0, 0, double(round % 3)});
    scene.renderer->SetFog(0x808080, 1.0 + round % 5, 50.0);
    scene.renderer->EnableFog(round % 2 != 0);
    scene.renderer->PushTransformation();
    scene.renderer->AppendTransformation(identity, int32_t(round % 3));
    scene.renderer->PopTransformation();
  }
  stop.store(true);
  adder.join();
  scene.renderer->End3DRenderer(0);
}

// Texture mapping does not depend on the scene's scale: the same projected
// triangle with texel coordinates over 256 texels maps alike whether it is
// 40 units at z = 10 or a thousandth of that, and a textured triangle far
// larger than the target still covers it.
TEST(S3DSoftwareRendererAttack, TextureMappingIsFreeOfTheSceneScale) {
  auto tex = NewImage(256, 256);
  {
    MGLImageBuffer rec;
    MGLImageBufferLock lock(tex.get(), rec, MGLImageObject::lockReadWrite);
    for (int32_t y = 0; y < 256; ++y)
      for (int32_t x = 0; x < 256; ++x) {
        const uint32_t v = 0xFF000000u | uint32_t(x) << 8 | uint32_t(y);
        std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, &v, 4);
      }
  }
  S3DMaterial m = TexturedMaterial(tex.get());
  const S2DFloatVector uv[3] = {{0, 0}, {256, 0}, {0, 256}};
  std::vector<uint32_t> reference;
  for (float s : {1.0f, 0.1f, 0.025f, 0.001f, 1e-5f}) {
    Scene scene(48, 48, false);
    scene.renderer->SetZClipRange(1e-7, 1e5);
    const S4DFloatVector p[3] = {{0, 0, 10 * s, 1}, {40 * s, 0, 10 * s, 1}, {0, 40 * s, 10 * s, 1}};
    EXPECT_EQ(AddTriangle(*scene.renderer, &m, p, uv), 0);
    scene.renderer->Finish();
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 48; ++x) pixels.push_back(WordAt(scene.target.get(), x, y));
    if (reference.empty()) {
      reference = pixels;
      EXPECT_EQ(reference[size_t(5) * 48 + 5], 0xFF002020u);
    } else {
      EXPECT_EQ(pixels, reference) << s;
    }
  }
  auto flat = NewImage(4, 4);
  Fill(flat.get(), 0xFF123456u);
  S3DMaterial flatMaterial = TexturedMaterial(flat.get());
  for (float big : {1e6f, 1e12f, 1e20f, 1e30f}) {
    Scene scene(16, 16, false);
    const S4DFloatVector huge[3] = {{-big, -big, 10, 1}, {big, -big, 10, 1}, {0, big, 10, 1}};
    EXPECT_EQ(AddTriangle(*scene.renderer, &flatMaterial, huge, kUV), 0);
    EXPECT_EQ(scene.At(5, 5), 0xFF123456u) << big;
  }
}

// Random batches with extreme coordinates, texture coordinates, colours,
// stages and depth modes, drawn with workers limited to count: returns the
// target and z-buffer words.
constexpr int32_t kRandomW = 160, kRandomH = 120;

static std::vector<uint32_t> RandomBatches(uint32_t workers, const MGLImageRect& view) {
  constexpr int32_t kW = kRandomW, kH = kRandomH;
  Scene scene(kW, kH);
  scene.renderer->SetWorkerLimit(workers);
  EXPECT_EQ(scene.renderer->AttachTargetImage(scene.target.get(), scene.zbuffer.get(), &view), 0);
  auto tex = NewImage(3, 5);
  Fill(tex.get(), 0xFF7F3F1Fu);
  auto rgb = NewImage(5, 2, formatRGB, 24);
  Fill(rgb.get(), 0x102030u);
  auto mask = NewImage(7, 3);
  Fill(mask.get(), 0x80FFFFFFu);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const float specials[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 1e-6f, 0.5f, 10.0f, 1e6f, -1e6f, 1e20f, -1e20f,
                            3.4e38f, -3.4e38f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()};
  auto value = [&](float scale) {
    const uint64_t r = next();
    if (r % 4 == 0) return specials[(r >> 8) % (sizeof(specials) / sizeof(specials[0]))];
    return (float((r >> 16) % 20001) / 10000.0f - 1.0f) * scale;
  };
  const uint64_t flagChoices[] = {0,
                                  shadingNoZBuffer,
                                  shadingZBufferNoWrite,
                                  shadingSingleSidePlane,
                                  shadingTextureMapping,
                                  shadingTextureMapping | shadingTextureTiling,
                                  shadingTextureMapping | shadingTextureTiling | shadingTextureSmoothing,
                                  shadingTextureMapping | shadingAlphaTexture | shadingTextureTiling,
                                  shadingTextureMapping | shadingNormalizedUVScale | shadingTextureSmoothing,
                                  shadingMethodGouraud};
  for (uint32_t round = 0; round < 200; ++round) {
    S3DSurfaceAttribute a;
    a.flagsShading = flagChoices[next() % (sizeof(flagChoices) / sizeof(flagChoices[0]))];
    a.colorBase = S3DColor{uint32_t(next()), uint32_t(next())};
    S3DMaterial m(a);
    m.SetTexture(next() % 2 ? tex.get() : rgb.get(), 0, textureDiffusion, 1.0f, 0.0f, nullptr);
    m.SetTexture(mask.get(), 1, textureAlpha, 1.0f, 0.0f, nullptr);
    const uint32_t n = 1 + uint32_t(next() % 8);
    std::vector<S4DFloatVector> p(3 * n);
    std::vector<S2DFloatVector> uv(3 * n);
    std::vector<S3DColor> colors(3 * n);
    std::vector<uint32_t> idx(3 * n);
    for (uint32_t i = 0; i < 3 * n; ++i) {
      p[i] = S4DFloatVector{value(240.0f), value(240.0f), 10.0f + value(12.0f), 1.0f};
      uv[i] = S2DFloatVector{value(100.0f), value(100.0f)};
      colors[i] = S3DColor{uint32_t(next()), uint32_t(next())};
      idx[i] = next() % 16 == 0 ? uint32_t(next()) : uint32_t(next() % (3 * n));
    }
    scene.renderer->SetTransformation(MGLAffine(), int32_t(next() % 300) - 20);
    EXPECT_EQ(scene.renderer->AddIndexedTriangleList(&m, 0, n, 3 * n, p.data(), next() % 2 ? p.data() : nullptr,
                                                     next() % 4 ? uv.data() : nullptr,
                                                     next() % 2 ? colors.data() : nullptr, idx.data()),
              0);
  }
  scene.renderer->Finish();
  std::vector<uint32_t> words;
  MGLImageObject* const images[2] = {scene.target.get(), scene.zbuffer.get()};
  for (MGLImageObject* img : images)
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) words.push_back(WordAt(img, x, y));
  return words;
}

// Nothing is written outside the view port, every conversion stays defined
// (UBSan watches), and the picture is the same for one and for all workers.
TEST(S3DSoftwareRendererAttack, RandomBatchesStayInsideTheViewPort) {
  constexpr int32_t kW = kRandomW, kH = kRandomH;
  const MGLImageRect view{10, 8, 120, 90};
  const std::vector<uint32_t> one = RandomBatches(1, view);
  const uint32_t far = FarWord();
  size_t covered = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const size_t i = size_t(y) * kW + x, zi = i + size_t(kW) * kH;
      if (x >= view.x && x < view.x + view.w && y >= view.y && y < view.y + view.h) {
        covered += one[i] != 0;
        continue;
      }
      ASSERT_EQ(one[i], 0u) << x << " " << y;
      ASSERT_EQ(one[zi], far) << x << " " << y;
    }
  EXPECT_GT(covered, 0u);
  for (int round = 0; round < 2; ++round) EXPECT_EQ(RandomBatches(0, view), one) << round;
}

// Several renderers drawing at once share the stock threads: each picture
// equals the one drawn alone.
TEST(S3DSoftwareRendererAttack, RenderersDrawingAtOnceKeepTheirPictures) {
  const MGLImageRect view{0, 0, kRandomW, kRandomH};
  const std::vector<uint32_t> alone = RandomBatches(0, view);
  std::vector<std::vector<uint32_t>> pictures(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < pictures.size(); ++i)
    threads.emplace_back([&pictures, &view, i] { pictures[i] = RandomBatches(uint32_t(i % 3), view); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], alone) << i;
}

}  // namespace s3d_software_renderer_attack_test

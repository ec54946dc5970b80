#include "common/mirelgl/render3d/s3d_software_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_software_triangles.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "support/heap_balance.h"


namespace s3d_software_renderer_test {
using namespace MirelGL;

constexpr int32_t kW = 64, kH = 48;
constexpr float kFar = 1e30f;

std::unique_ptr<MGLImage> NewImage(int32_t w, int32_t h, uint32_t format = formatARGB, uint32_t depth = 32) {
  std::unique_ptr<MGLImage> img(new MGLImage);
  EXPECT_EQ(img->CreateImage(w, h, format, depth, 0), 0);
  return img;
}

std::vector<uint32_t> Words(MGLImageObject* img) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      uint32_t v;
      std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
      out.push_back(v);
    }
  return out;
}

void FillWords(MGLImageObject* img, uint32_t (*f)(int32_t x, int32_t y)) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      const uint32_t v = f(x, y);
      std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, &v, 4);
    }
}

uint32_t FarBits(int32_t, int32_t) {
  uint32_t v;
  std::memcpy(&v, &kFar, 4);
  return v;
}

float AsFloat(uint32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// A renderer over a kW x kH target and a float z-buffer, view-space input:
// the camera is the identity, centre (0, 0), Q = 10, so at z = 10 a point's
// screen position is its x, y.
struct Scene {
  std::unique_ptr<MGLImage> target = NewImage(kW, kH);
  std::unique_ptr<MGLImage> zbuffer = NewImage(kW, kH);
  std::unique_ptr<S3DSoftwareRenderer> renderer;

  explicit Scene(uint32_t workers = 0, bool withZ = true) {
    FillWords(target.get(), [](int32_t, int32_t) { return 0u; });
    FillWords(zbuffer.get(), FarBits);
    renderer.reset(new S3DSoftwareRenderer);
    renderer->SetWorkerLimit(workers);
    const float screen[3] = {0.0f, 0.0f, 10.0f};
    renderer->SetProjectionScreen(screen, 1.0, 1.0);
    EXPECT_EQ(renderer->AttachTargetImage(target.get(), withZ ? zbuffer.get() : nullptr, nullptr), 0);
  }
  ~Scene() {
    if (renderer) {
      renderer->Finish();
      renderer->DetachTargetImage();
    }
  }
  std::vector<uint32_t> Pixels() {
    renderer->Finish();
    return Words(target.get());
  }
  uint32_t At(int32_t x, int32_t y) { return Pixels()[size_t(y) * kW + x]; }
  float ZAt(int32_t x, int32_t y) {
    renderer->Finish();
    return AsFloat(Words(zbuffer.get())[size_t(y) * kW + x]);
  }
};

// A surface of one opaque colour: multiplier 0 (nothing shows through),
// addend the colour.
S3DMaterial SolidMaterial(uint32_t rgb, uint64_t flags = 0) {
  S3DSurfaceAttribute a;
  a.flagsShading = flags;
  a.colorBase = S3DColor{0, rgb};
  return S3DMaterial(a);
}

struct Tri {
  std::vector<S4DFloatVector> p;
  std::vector<uint32_t> idx;
  int32_t Add(S3DSoftwareRenderer& r, S3DMaterial* m, const S2DFloatVector* uv = nullptr,
              const S3DColor* colors = nullptr) {
    return r.AddIndexedTriangleList(m, 0, uint32_t(idx.size() / 3), uint32_t(p.size()), p.data(), nullptr, uv,
                                    colors, idx.data());
  }
};

Tri Triangle(float x0, float y0, float x1, float y1, float x2, float y2, float z = 10.0f) {
  Tri t;
  t.p = {{x0, y0, z, 1}, {x1, y1, z, 1}, {x2, y2, z, 1}};
  t.idx = {0, 1, 2};
  return t;
}

// Engine-heap blocks in use once the pooled stock threads are let go (they
// park for good after their first job, wherever it came from).
uint32_t UsedBlocksWithoutStockThreads() {
  MSystem::SThread::ReleaseStockThreads();
  return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
}

size_t CountNonZero(const std::vector<uint32_t>& v) {
  size_t n = 0;
  for (uint32_t w : v) n += w != 0;
  return n;
}

TEST(S3DSoftwareRendererPixels, BlendKeysAndSpanColours) {
  // Blend: 0xFE and above is opaque, else premultiplied over.
  EXPECT_EQ(S3DSoftwareTriangles::Blend(0xFE102030, 0xFF808080), 0xFF102030u);
  EXPECT_EQ(S3DSoftwareTriangles::Blend(0x00000000 | 0x40, 0xFF808080), 0xFF8080C0u);
  EXPECT_EQ(S3DSoftwareTriangles::Blend(0x80FFFFFF, 0xFFFFFFFF), 0xFFFFFFFFu);  // saturates
  EXPECT_EQ(S3DSoftwareTriangles::Blend(0x80102030, 0), 0x80102030u);
  // Keys order floats as floats, negatives included.
  const float values[] = {-1e30f, -2.0f, -0.0f, 0.0f, 1e-30f, 1.0f, 3.5f, 1e30f};
  for (size_t i = 1; i < sizeof(values) / sizeof(values[0]); ++i)
    EXPECT_LE(S3DSoftwareTriangles::DepthKey(values[i - 1]), S3DSoftwareTriangles::DepthKey(values[i])) << i;
  // A one-pixel span takes its start colour; a long one runs to its end.
  S3DColor out[200];
  S3DSoftwareTriangles::InterpolatePairs(out, 1, S3DColor{0x102030, 0x405060}, S3DColor{0xFFFFFF, 0xFFFFFF});
  EXPECT_EQ(out[0].rgbMul, 0x102030u);
  EXPECT_EQ(out[0].rgbAdd, 0x405060u);
  S3DSoftwareTriangles::InterpolatePairs(out, 128, S3DColor{0, 0xFF0000}, S3DColor{0xFF, 0x00});
  EXPECT_EQ(out[0].rgbAdd, 0xFF0000u);
  EXPECT_NEAR(double(out[127].rgbMul & 0xFF), 253.0, 2.0);
  EXPECT_NEAR(double(out[127].rgbAdd >> 16), 2.0, 2.0);
}

// Opaque, unlit, untextured triangles are the same pixels as the 2D fill of
// their projected polygons (one scan converter for both).
TEST(S3DSoftwareRendererDraw, OpaqueTrianglesEqualTheTwoDimensionalFill) {
  struct Case {
    float x[3], y[3], z;
  };
  const Case cases[] = {
      {{3.2f, 50.7f, 20.1f}, {2.5f, 10.3f, 41.9f}, 10.0f},
      {{-10.0f, 70.0f, 30.0f}, {-5.0f, 20.0f, 60.0f}, 20.0f},
      {{0.5f, 0.5f, 63.5f}, {0.5f, 47.5f, 0.5f}, 10.0f},
      {{10.0f, 11.0f, 12.0f}, {10.0f, 30.0f, 10.5f}, 5.0f},
  };
  for (const Case& c : cases) {
    Scene scene(0, false);
    S3DMaterial m = SolidMaterial(0xFF2040);
    Tri t = Triangle(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], c.z);
    EXPECT_EQ(t.Add(*scene.renderer, &m), 0);
    const std::vector<uint32_t> drawn = scene.Pixels();

    auto ref = NewImage(kW, kH);
    FillWords(ref.get(), [](int32_t, int32_t) { return 0u; });
    MGLPaintBuffer paint;
    ASSERT_EQ(paint.AttachTargetImage(ref.get(), nullptr, nullptr), 0);
    S2DFloatVector pts[3];
    const float f = 10.0f / c.z;
    for (int i = 0; i < 3; ++i) pts[i] = S2DFloatVector{f * c.x[i], f * c.y[i]};
    ASSERT_EQ(paint.FillPolygon(pts, 3, 0xFFFF2040, 0.0, 0), 0);
    paint.DetachTargetImage();
    const std::vector<uint32_t> expected = Words(ref.get());
    EXPECT_GT(CountNonZero(expected), 0u);
    EXPECT_EQ(drawn, expected) << c.x[0];
  }
}

TEST(S3DSoftwareRendererDraw, CullingNearPlaneAndBadInputDrawNothing) {
  Scene scene;
  S3DMaterial single = SolidMaterial(0xFFFFFF, shadingSingleSidePlane);
  S3DMaterial plain = SolidMaterial(0xFFFFFF);
  // Seen from the eye at the origin, this winding faces away.
  Tri back = Triangle(5, 5, 40, 5, 5, 40);
  EXPECT_EQ(back.Add(*scene.renderer, &single), 0);
  EXPECT_EQ(CountNonZero(scene.Pixels()), 0u);
  Tri front = Triangle(5, 5, 5, 40, 40, 5);
  EXPECT_EQ(front.Add(*scene.renderer, &single), 0);
  EXPECT_GT(CountNonZero(scene.Pixels()), 0u);

  Scene other;
  Tri behind = Triangle(5, 5, 40, 5, 5, 40, 0.05f);  // zMin is 0.1
  EXPECT_EQ(behind.Add(*other.renderer, &plain), 0);
  Tri badIndex = Triangle(5, 5, 40, 5, 5, 40);
  badIndex.idx[2] = 3;
  EXPECT_EQ(badIndex.Add(*other.renderer, &plain), 0);
  Tri nan = Triangle(5, 5, 40, 5, 5, 40);
  nan.p[1].x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(nan.Add(*other.renderer, &plain), 0);
  Tri huge = Triangle(-1e30f, 5, 1e30f, 5, 5, 1e30f);
  EXPECT_EQ(huge.Add(*other.renderer, &plain), 0);  // clipped to the guard band, no overflow
  EXPECT_EQ(other.renderer->AddIndexedTriangleList(&plain, 0, 1, 3, nullptr, nullptr, nullptr, nullptr,
                                                   badIndex.idx.data()),
            1);
  EXPECT_EQ(other.renderer->AddIndexedTriangleList(&plain, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, badIndex.p.data(), nullptr,
                                                   nullptr, nullptr, badIndex.idx.data()),
            1);  // lying counts are refused before any read
  const std::vector<uint32_t> px = other.Pixels();
  // Only the huge triangle (which covers the lower-left of the view) drew.
  EXPECT_EQ(px[size_t(2) * kW + 60], 0u);
}

TEST(S3DSoftwareRendererDraw, NearClipMakesAQuadrilateral) {
  Scene scene;
  S3DMaterial m = SolidMaterial(0x00FF00);
  // One vertex behind the near plane: the covered area is cut there.
  Tri t;
  t.p = {{-5, 1, 1, 1}, {5, 1, 1, 1}, {0, 1, -5, 1}};
  t.idx = {0, 1, 2};
  EXPECT_EQ(t.Add(*scene.renderer, &m), 0);
  const std::vector<uint32_t> px = scene.Pixels();
  // At y = 10 / z the triangle is a band of rows from y = 10 (z = 1) to
  // the bottom of the view (z = 0.1 gives y = 100).
  EXPECT_EQ(px[size_t(5) * kW + 10], 0u);
  EXPECT_EQ(px[size_t(12) * kW + 2], 0xFF00FF00u);
  EXPECT_EQ(px[size_t(47) * kW + 2], 0xFF00FF00u);
}

TEST(S3DSoftwareRendererDraw, DepthModes) {
  struct Case {
    uint64_t flags;
    bool withZ;
    uint32_t expectCentre;  // after far red then near green then far blue
    bool zStored;
  };
  const Case cases[] = {
      {0, true, 0xFF00FF00u, true},
      {shadingZBufferNoWrite, true, 0xFF0000FFu, false},
      {shadingNoZBuffer, true, 0xFF0000FFu, false},
      {0, false, 0xFF0000FFu, false},
  };
  for (const Case& c : cases) {
    Scene scene(0, c.withZ);
    S3DMaterial red = SolidMaterial(0xFF0000, c.flags), green = SolidMaterial(0x00FF00, c.flags),
                blue = SolidMaterial(0x0000FF, c.flags);
    Tri far = Triangle(0, 0, 60, 0, 0, 45, 20);
    far.p = {{0, 0, 20, 1}, {120, 0, 20, 1}, {0, 90, 20, 1}};
    Tri near = Triangle(0, 0, 60, 0, 0, 45, 10);
    EXPECT_EQ(far.Add(*scene.renderer, &red), 0);
    EXPECT_EQ(scene.At(10, 10), 0xFFFF0000u);
    EXPECT_EQ(near.Add(*scene.renderer, &green), 0);  // nearer: passes in every mode
    EXPECT_EQ(scene.At(10, 10), 0xFF00FF00u);
    EXPECT_EQ(far.Add(*scene.renderer, &blue), 0);
    EXPECT_EQ(scene.At(10, 10), c.expectCentre) << c.flags << c.withZ;
    if (c.withZ) {
      if (c.zStored)
        EXPECT_NEAR(scene.ZAt(10, 10), 10.0f, 1e-3f);
      else
        EXPECT_EQ(scene.ZAt(10, 10), kFar);
    }
  }
}

TEST(S3DSoftwareRendererDraw, TransparencyOpacityAndZeroSource) {
  struct Case {
    int32_t transparency;
    uint32_t expected;
  };
  // Opaque white over black at opacity o: every channel 255 x o >> 8.
  const Case cases[] = {{0, 0xFFFFFFFFu}, {-5, 0xFFFFFFFFu}, {1, 0xFFFFFFFFu}, {2, 0xFDFDFDFDu},
                        {128, 0x7F7F7F7Fu}, {254, 0x01010101u}, {255, 0u}, {300, 0u}};
  for (const Case& c : cases) {
    Scene scene;
    S3DMaterial m = SolidMaterial(0xFFFFFF);
    scene.renderer->PushTransformation();
    scene.renderer->SetTransformation(MGLAffine(), c.transparency);
    Tri t = Triangle(0, 0, 60, 0, 0, 45);
    EXPECT_EQ(t.Add(*scene.renderer, &m), 0);
    scene.renderer->PopTransformation();
    EXPECT_EQ(scene.At(5, 5), c.expected) << c.transparency;
    if (c.expected == 0) { EXPECT_EQ(scene.ZAt(5, 5), kFar) << c.transparency; }
  }
  // A surface whose pixels come out 0 (multiplier white, no addend) writes
  // neither colour nor depth.
  Scene scene;
  S3DSurfaceAttribute a;
  a.flagsShading = shadingMethodNothing;
  a.colorBase = S3DColor{0xFFFFFF, 0};
  S3DMaterial clear(a);
  S3DColor colors[3] = {{0xFFFFFF, 0}, {0xFFFFFF, 0}, {0xFFFFFF, 0}};
  Tri t = Triangle(0, 0, 60, 0, 0, 45);
  EXPECT_EQ(t.Add(*scene.renderer, &clear, nullptr, colors), 0);
  EXPECT_EQ(scene.At(5, 5), 0u);
  EXPECT_EQ(scene.ZAt(5, 5), kFar);
}

// Texture tests: a 64 x 4 texture whose texel x is 0xFF0000xx | x << 8.
uint32_t ColumnTexel(int32_t x, int32_t y) { return 0x80000000u | uint32_t(y) << 16 | uint32_t(x) << 8 | 0x11; }

struct TexturedCase {
  uint64_t flags;
  uint32_t format;
  int32_t pixelX;     // u = pixelX - 3
  uint32_t expected;  // over a black target
};

TEST(S3DSoftwareRendererTexture, SamplingAndTexelFormats) {
  const TexturedCase cases[] = {
      // Clamped point sampling: u = -3 is column 0.
      {shadingTextureMapping, formatARGB, 0, 0x80000011u},
      {shadingTextureMapping, formatARGB, 8, 0x80000511u},
      // Tiled: -3 is column 61 of 64.
      {shadingTextureMapping | shadingTextureTiling, formatARGB, 0, 0x80003D11u},
      {shadingTextureMapping | shadingTextureTiling, formatARGB, 4, 0x80000111u},
      // No alpha flag: opaque; BGR also exchanges red and blue.
      {shadingTextureMapping, formatRGB, 8, 0xFF000511u},
      {shadingTextureMapping, formatBGR, 8, 0xFF110500u},
      {shadingTextureMapping, formatBGR | formatFlagAlpha, 8, 0x80110500u},
  };
  for (const TexturedCase& c : cases) {
    Scene scene;
    auto tex = NewImage(64, 4, c.format);
    FillWords(tex.get(), ColumnTexel);
    S3DSurfaceAttribute a;
    a.flagsShading = c.flags;
    S3DMaterial m(a);
    m.SetTexture(tex.get(), 0, textureDiffusion, 1.0f, 0.0f, nullptr);
    Tri t = Triangle(0, 0, 60, 0, 0, 45);
    // u runs with screen x (texel centres at integers), v stays on row 0.
    const S2DFloatVector uv[3] = {{-3.0f, 0.0f}, {57.0f, 0.0f}, {-3.0f, 0.01f}};
    EXPECT_EQ(t.Add(*scene.renderer, &m, uv), 0);
    EXPECT_EQ(scene.At(c.pixelX, 1), c.expected) << std::hex << c.flags << " " << c.format << " " << c.pixelX;
    scene.renderer->Finish();
  }
}

TEST(S3DSoftwareRendererTexture, MissingCoordinatesOrTextureDropTheBatch) {
  Scene scene;
  auto tex = NewImage(8, 8);
  FillWords(tex.get(), [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  S3DSurfaceAttribute a;
  a.flagsShading = shadingTextureMapping;
  S3DMaterial noTexture(a);
  S3DMaterial withTexture(a);
  withTexture.SetTexture(tex.get(), 0, textureDiffusion, 1.0f, 0.0f, nullptr);
  const S2DFloatVector uv[3] = {{0, 0}, {1, 0}, {0, 1}};
  Tri t = Triangle(0, 0, 60, 0, 0, 45);
  EXPECT_EQ(t.Add(*scene.renderer, &noTexture, uv), 0);
  EXPECT_EQ(t.Add(*scene.renderer, &withTexture, nullptr), 0);
  EXPECT_EQ(CountNonZero(scene.Pixels()), 0u);
  // The target itself cannot be the texture: its rows are being written.
  S3DMaterial selfTexture(a);
  selfTexture.SetTexture(scene.target.get(), 0, textureDiffusion, 1.0f, 0.0f, nullptr);
  EXPECT_EQ(t.Add(*scene.renderer, &selfTexture, uv), 0);
  EXPECT_EQ(CountNonZero(scene.Pixels()), 0u);
  EXPECT_EQ(t.Add(*scene.renderer, &withTexture, uv), 0);
  EXPECT_GT(CountNonZero(scene.Pixels()), 0u);
}

TEST(S3DSoftwareRendererTexture, NormalisedCoordinatesAndTwentyFourBitTextures) {
  Scene scene;
  auto tex = NewImage(64, 4, formatRGB, 24);
  {
    MGLImageBuffer rec;
    MGLImageBufferLock lock(tex.get(), rec, MGLImageObject::lockReadWrite);
    ASSERT_NE(rec.pixels, nullptr);
    ASSERT_EQ(rec.info.pitchPixel, 3);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        uint8_t* p = rec.pixels + intptr_t(y) * rec.info.pitchLine + x * 3;
        p[0] = uint8_t(x);
        p[1] = 0x22;
        p[2] = 0x33;
      }
  }
  S3DSurfaceAttribute a;
  a.flagsShading = shadingTextureMapping | shadingNormalizedUVScale;
  S3DMaterial m(a);
  m.SetTexture(tex.get(), 0, textureDiffusion, 1.0f, 0.0f, nullptr);
  Tri t = Triangle(0, 0, 64, 0, 0, 45);
  // 0..1 over the texture's width: u in texels is the screen x.
  const S2DFloatVector uv[3] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 0.001f}};
  EXPECT_EQ(t.Add(*scene.renderer, &m, uv), 0);
  EXPECT_EQ(scene.At(9, 1), 0xFF332209u);
  EXPECT_EQ(scene.At(30, 1), 0xFF33221Eu);
}

TEST(S3DSoftwareRendererTexture, AlphaMaskMultipliesThePixels) {
  Scene scene;
  auto tex = NewImage(8, 8);
  FillWords(tex.get(), [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  auto mask = NewImage(8, 8);
  FillWords(mask.get(), [](int32_t x, int32_t) { return x < 4 ? 0x00000000u : 0x7F000000u; });
  S3DSurfaceAttribute a;
  a.flagsShading = shadingTextureMapping | shadingTextureTiling | shadingAlphaTexture;
  S3DMaterial m(a);
  m.SetTexture(tex.get(), 0, textureDiffusion, 1.0f, 0.0f, nullptr);
  m.SetTexture(mask.get(), 1, textureAlpha, 1.0f, 0.0f, nullptr);
  Tri t = Triangle(0, 0, 60, 0, 0, 45);
  const S2DFloatVector uv[3] = {{0, 0}, {60, 0}, {0, 45}};
  EXPECT_EQ(t.Add(*scene.renderer, &m, uv), 0);
  EXPECT_EQ(scene.At(1, 1), 0u);           // mask alpha 0: (0 + 1) >> 8 of every channel
  EXPECT_EQ(scene.At(5, 1), 0x7F7F7F7Fu);  // mask alpha 0x7F: half
}

TEST(S3DSoftwareRendererTexture, VertexColoursModulateTexels) {
  Scene scene;
  auto tex = NewImage(8, 8);
  FillWords(tex.get(), [](int32_t, int32_t) { return 0xFF808080u; });
  S3DSurfaceAttribute a;
  a.flagsShading = shadingTextureMapping | shadingTextureTiling;  // method 0: colours copied
  S3DMaterial m(a);
  m.SetTexture(tex.get(), 0, textureDiffusion, 1.0f, 0.0f, nullptr);
  const S3DColor colors[3] = {{0x00FF00, 0x100000}, {0x00FF00, 0x100000}, {0x00FF00, 0x100000}};
  Tri t = Triangle(0, 0, 60, 0, 0, 45);
  const S2DFloatVector uv[3] = {{0, 0}, {60, 0}, {0, 45}};
  EXPECT_EQ(t.Add(*scene.renderer, &m, uv, colors), 0);
  // red 0 x 129 / 256 + 0x10 x 256 / 256, green 255 x 129 / 256, blue 0.
  EXPECT_EQ(scene.At(5, 5), 0xFF108000u);
}

// The top bytes of the colour pair words carry no colour (mesh builders put
// a vertex alpha in the multiplier's): a triangle draws as with those bytes
// cleared, whether its pairs are equal or vary, textured or not.
TEST(S3DSoftwareRendererDraw, TopBytesOfVertexColoursAreIgnored) {
  struct Case {
    bool textured;
    S3DColor colors[3];
  };
  const Case cases[] = {
      {false, {{0xFFFFFFFFu, 0xFF000000u}, {0xFFFFFFFFu, 0xFF000000u}, {0xFFFFFFFFu, 0xFF000000u}}},
      {false, {{0x80000000u, 0x4000FF00u}, {0x80000000u, 0x4000FF00u}, {0x80000000u, 0x4000FF00u}}},
      {false, {{0x10404040u, 0x00102030u}, {0x80404040u, 0x00102030u}, {0xFF404040u, 0x00102030u}}},
      {true, {{0xFF00FF00u, 0x80100000u}, {0xFF00FF00u, 0x80100000u}, {0xFF00FF00u, 0x80100000u}}},
      {true, {{0x2000FF00u, 0x00100000u}, {0x9000FF00u, 0x00100000u}, {0xFF00FF00u, 0x00100000u}}},
  };
  auto tex = NewImage(8, 8);
  FillWords(tex.get(), [](int32_t, int32_t) { return 0x80606060u; });
  auto draw = [&tex](bool textured, const S3DColor* colors) {
    Scene scene;
    S3DSurfaceAttribute a;
    a.flagsShading = textured ? shadingTextureMapping | shadingTextureTiling : 0;  // method 0: copied
    S3DMaterial m(a);
    if (textured) m.SetTexture(tex.get(), 0, textureDiffusion, 1.0f, 0.0f, nullptr);
    Tri t = Triangle(0, 0, 60, 0, 0, 45);
    const S2DFloatVector uv[3] = {{0, 0}, {60, 0}, {0, 45}};
    EXPECT_EQ(t.Add(*scene.renderer, &m, textured ? uv : nullptr, colors), 0);
    return scene.Pixels();
  };
  for (const Case& c : cases) {
    S3DColor cleared[3];
    for (int i = 0; i < 3; ++i) cleared[i] = S3DColor{c.colors[i].rgbMul & 0xFFFFFFu, c.colors[i].rgbAdd & 0xFFFFFFu};
    const std::vector<uint32_t> expected = draw(c.textured, cleared);
    EXPECT_EQ(draw(c.textured, c.colors), expected)
        << "textured " << c.textured << " first pair " << std::hex << c.colors[0].rgbMul << " " << c.colors[0].rgbAdd;
  }
}

// An overlapping translucent scene: the same pixels with one drawing thread
// and with all of them, and with stock threads that never start.
std::vector<uint32_t> OverlapScene(uint32_t workers) {
  Scene scene(workers);
  S3DSurfaceAttribute a;
  a.flagsShading = shadingZBufferNoWrite;
  std::vector<S4DFloatVector> p;
  std::vector<uint32_t> idx;
  std::vector<S3DColor> colors;
  for (uint32_t i = 0; i < 60; ++i) {
    const float x = float(i % 7) * 6.0f - 4.0f, y = float(i % 5) * 7.0f - 3.0f, z = 10.0f + float(i % 3);
    const uint32_t base = uint32_t(p.size());
    p.push_back({x, y, z, 1});
    p.push_back({x + 40.0f, y + 3.0f, z, 1});
    p.push_back({x + 5.0f, y + 30.0f, z, 1});
    idx.insert(idx.end(), {base, base + 1, base + 2});
    for (int k = 0; k < 3; ++k) colors.push_back(S3DColor{0x404040u + i * 0x030201u, 0x102030u * (k + 1)});
  }
  S3DMaterial m(a);
  EXPECT_EQ(scene.renderer->AddIndexedTriangleList(&m, 0, uint32_t(idx.size() / 3), uint32_t(p.size()), p.data(),
                                                   nullptr, nullptr, colors.data(), idx.data()),
            0);
  EXPECT_EQ(scene.renderer->CountDrawnTriangles(), 60u);
  if (workers == 1) { EXPECT_EQ(scene.renderer->CountWorkerRows(), 0u); }
  return scene.Pixels();
}

MSystem::SThread* FailingStart(MSystem::SThread::StockJob, void*) { return nullptr; }

TEST(S3DSoftwareRendererThreads, PicturesDoNotDependOnTheWorkers) {
  const std::vector<uint32_t> one = OverlapScene(1);
  EXPECT_GT(CountNonZero(one), 100u);
  for (int round = 0; round < 3; ++round) EXPECT_EQ(OverlapScene(0), one) << round;
  S3DSoftwareRenderer::m_pfnStartStockThread = &FailingStart;
  const std::vector<uint32_t> failed = OverlapScene(0);
  S3DSoftwareRenderer::m_pfnStartStockThread = &MSystem::SThread::RunOnStockThread;
  EXPECT_EQ(failed, one);
}

TEST(S3DSoftwareRendererThreads, FinishAfterEndLeavesNoWorkerAndFailedStartsDoNotHang) {
  {
    Scene scene;
    S3DMaterial m = SolidMaterial(0xFFFFFF);
    EXPECT_EQ(scene.renderer->Begin3DRenderer(0), 0);
    EXPECT_TRUE(scene.renderer->In3DPass());
    Tri t = Triangle(0, 0, 60, 0, 0, 45);
    EXPECT_EQ(t.Add(*scene.renderer, &m), 0);
    EXPECT_EQ(scene.renderer->End3DRenderer(0), 0);
    EXPECT_FALSE(scene.renderer->In3DPass());
    EXPECT_EQ(scene.renderer->Finish(), 0);
    EXPECT_EQ(scene.renderer->CountRunningWorkers(), 0);
  }
  S3DSoftwareRenderer::m_pfnStartStockThread = &FailingStart;
  {
    Scene scene;
    S3DMaterial m = SolidMaterial(0xFFFFFF);
    Tri t = Triangle(0, 0, 60, 0, 0, 45);
    EXPECT_EQ(t.Add(*scene.renderer, &m), 0);
    EXPECT_EQ(scene.renderer->CountRunningWorkers(), 0);
    // Re-attaching stops the workers: nothing to wait for.
    EXPECT_EQ(scene.renderer->AttachTargetImage(scene.target.get(), scene.zbuffer.get(), nullptr), 0);
    EXPECT_EQ(scene.At(5, 5), 0xFFFFFFFFu);
  }
  S3DSoftwareRenderer::m_pfnStartStockThread = &MSystem::SThread::RunOnStockThread;
}

TEST(S3DSoftwareRendererSlots, PrimitivesCapacityAndBufferSize) {
  Scene scene;
  S3DMaterial m = SolidMaterial(0xFFFFFF);
  std::vector<S4DFloatVector> p = {{0, 0, 10, 1}, {20, 0, 10, 1}, {0, 20, 10, 1}, {30, 0, 10, 1},
                                   {50, 0, 10, 1}, {30, 20, 10, 1}, {0, 25, 10, 1}, {20, 25, 10, 1},
                                   {0, 45, 10, 1}};
  const uint32_t idx[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // Kinds without triangles (points, lines) are refused.
  EXPECT_EQ(scene.renderer->AddIndexedPrimitive(&m, 0, 2, 9, 9, p.data(), nullptr, nullptr, nullptr, idx), 1);
  EXPECT_EQ(scene.renderer->AddIndexedPrimitive(&m, 0, 0, 9, 9, p.data(), nullptr, nullptr, nullptr, idx), 1);
  EXPECT_EQ(CountNonZero(scene.Pixels()), 0u);
  EXPECT_EQ(scene.renderer->AddIndexedPrimitive(&m, 0, 4, 9, 9, p.data(), nullptr, nullptr, nullptr, idx), 0);
  EXPECT_EQ(scene.renderer->CountDrawnTriangles(), 3u);
  // A strip of four triangles over six vertices.
  std::vector<S4DFloatVector> strip = {{0, 30, 10, 1}, {0, 40, 10, 1}, {10, 30, 10, 1},
                                       {10, 40, 10, 1}, {20, 30, 10, 1}, {20, 40, 10, 1}};
  EXPECT_EQ(scene.renderer->AddTriangleStrip(&m, 0, 4, strip.data(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(scene.renderer->CountDrawnTriangles(), 7u);
  // The same strip as kind 5 (as recorded buffers replay strips), over
  // indices and over the vertices in order.
  const uint32_t stripOrder[6] = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(scene.renderer->AddIndexedPrimitive(&m, 0, 5, 6, 6, strip.data(), nullptr, nullptr, nullptr, stripOrder),
            0);
  EXPECT_EQ(scene.renderer->AddIndexedPrimitive(&m, 0, 5, 6, 6, strip.data(), nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(scene.renderer->CountDrawnTriangles(), 15u);

  uint32_t record[33];
  std::memset(record, 0xAB, sizeof(record));
  EXPECT_EQ(scene.renderer->GetRenderingCapacity(record), 0);
  uint32_t expected[33] = {0, 0, 259, 0, 1, 0x10000, 256, 256, 256, 15};
  expected[32] = 0xABABABABu;  // one word past the record stays
  EXPECT_EQ(std::memcmp(record, expected, sizeof(record)), 0);
  EXPECT_EQ(scene.renderer->GetRenderingCapacity(nullptr), 3);

  const struct {
    int32_t vertices;
    uint32_t block;
  } sizes[] = {{2, 256}, {10, 560}, {0, 256}, {-5, 256}, {100, 5600}, {0x7FFFFFFF, 1u << 30}};
  for (const auto& s : sizes) {
    EXPECT_EQ(scene.renderer->SetRenderingBufferSize(MGLSize{s.vertices, 1}), 0);
    EXPECT_EQ(scene.renderer->GetBatchBlockSize(), s.block) << s.vertices;
  }
}

TEST(S3DSoftwareRendererSlots, NoTargetAndNanMatricesAreRefusedQuietly) {
  S3DSoftwareRenderer detached;
  S3DMaterial m = SolidMaterial(0xFFFFFF);
  Tri t = Triangle(0, 0, 60, 0, 0, 45);
  EXPECT_EQ(t.Add(detached, &m), 1);

  Scene scene;
  S3DMatrix nanMatrix;
  nanMatrix.m[0][0] = std::numeric_limits<double>::quiet_NaN();
  scene.renderer->SetMatrixTransformation(nanMatrix, S3DVector{0, 0, 0});
  EXPECT_EQ(t.Add(*scene.renderer, &m), 0);
  EXPECT_EQ(CountNonZero(scene.Pixels()), 0u);
}

TEST(S3DSoftwareRendererSlots, HeapBalancesAfterDrawingAndDestruction) {
  const uint32_t before = UsedBlocksWithoutStockThreads();
  {
    const std::vector<uint32_t> px = OverlapScene(0);
    EXPECT_GT(CountNonZero(px), 0u);
  }
  EXPECT_EQ(UsedBlocksWithoutStockThreads(), before);
}

// The vertex buffer scripts and models hold plays its meshes into the
// renderer like a recorded buffer: it hands itself back for each run of
// meshes, which the renderer then plays plainly (before, the two took turns
// to the nesting limit and nothing was drawn).
TEST(S3DSoftwareRendererSlots, VertexBuffersDrawTheirMeshes) {
  const uint32_t before = UsedBlocksWithoutStockThreads();
  {
    S3DMaterial m = SolidMaterial(0x3060C0);
    Tri a = Triangle(0, 0, 20, 0, 0, 20), b = Triangle(30, 10, 50, 10, 30, 30);
    Scene direct;
    EXPECT_EQ(a.Add(*direct.renderer, &m), 0);
    EXPECT_EQ(b.Add(*direct.renderer, &m), 0);
    S3DVertexBuffer vb;
    for (Tri* t : {&a, &b})
      ASSERT_EQ(vb.AddIndexedTriangleList(&m, 0, 1, 3, t->p.data(), nullptr, nullptr, nullptr, t->idx.data()), 0);
    vb.Flush();
    Scene played;
    EXPECT_EQ(played.renderer->AddVertexBuffer(nullptr, 0, &vb, 0, -1, 0, nullptr, nullptr), 0);
    const std::vector<uint32_t> px = played.Pixels();
    EXPECT_GT(CountNonZero(px), 0u);
    EXPECT_EQ(px, direct.Pixels());
    // One mesh of the two.
    Scene second;
    EXPECT_EQ(second.renderer->AddVertexBuffer(nullptr, 0, &vb, 1, 2, 0, nullptr, nullptr), 0);
    Scene onlyB;
    EXPECT_EQ(b.Add(*onlyB.renderer, &m), 0);
    EXPECT_EQ(second.Pixels(), onlyB.Pixels());
  }
  EXPECT_EQ(UsedBlocksWithoutStockThreads(), before);
}

// A recorded buffer plays into the renderer: once per instance, the
// instance matrix divided by its m33; a singular instance draws nothing.
TEST(S3DSoftwareRendererSlots, RecordedBuffersAndInstances) {
  const uint32_t before = UsedBlocksWithoutStockThreads();
  {
    S3DMaterial m = SolidMaterial(0x3060C0);
    const S4DFloatVector tri[3] = {{0, 0, 10, 1}, {20, 0, 10, 1}, {0, 20, 10, 1}};
    S3DRenderBuffer* rb = new S3DRenderBuffer;
    ASSERT_EQ(rb->AddIndexedPrimitive(&m, 0, 4, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);

    Scene direct;
    Tri a = Triangle(0, 0, 20, 0, 0, 20), b = Triangle(30, 10, 50, 10, 30, 30);
    EXPECT_EQ(a.Add(*direct.renderer, &m), 0);
    EXPECT_EQ(b.Add(*direct.renderer, &m), 0);

    Scene played;
    const S4DFloatMatrix instances[3] = {S4DFloatMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
                                         S4DFloatMatrix(2, 0, 0, 60, 0, 2, 0, 20, 0, 0, 2, 0, 0, 0, 0, 2),
                                         S4DFloatMatrix(std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 1,
                                                        0, 0, 0, 0, 1, 0, 0, 0, 0, 1)};
    EXPECT_EQ(played.renderer->AddVertexBuffer(nullptr, 0, rb, 0, -1, 3, instances, nullptr), 0);
    EXPECT_EQ(played.Pixels(), direct.Pixels());
    EXPECT_EQ(played.renderer->AddVertexBuffer(nullptr, 0, nullptr, 0, -1, 0, nullptr, nullptr), 3);
    // A buffer holding a reference to itself plays to the nesting limit.
    S3DRenderBuffer* loop = new S3DRenderBuffer;
    ASSERT_EQ(loop->AddIndexedPrimitive(&m, 0, 4, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(loop->AddVertexBuffer(nullptr, 0, loop, 0, -1, 0, nullptr, nullptr), 0);
    EXPECT_NE(played.renderer->AddVertexBuffer(nullptr, 0, loop, 0, -1, 0, nullptr, nullptr), 3);
    EXPECT_EQ(played.Pixels(), direct.Pixels());
    delete loop;
    delete rb;
  }
  EXPECT_EQ(UsedBlocksWithoutStockThreads(), before);
}

// Inside a 3D pass the shader's lights follow the camera; a lit surface
// shades per vertex and the span colours are interpolated.
TEST(S3DSoftwareRendererLights, CameraMovesLightsIntoViewSpace) {
  Scene scene;
  S3DLightEntry light;
  light.typeLight = lightTypePoint;
  light.rgbColor = 0xFFFFFF;
  light.fpBrightness = 1.0f;
  light.vecPosition = S4DFloatVector{0, 0, 0, 1};
  EXPECT_EQ(scene.renderer->SetLightEntries(&light, 1), 0);
  EXPECT_EQ(scene.renderer->Shader().GetPointLights().count, 0u);  // outside a pass: not given
  EXPECT_EQ(scene.renderer->Begin3DRenderer(0), 0);
  ASSERT_EQ(scene.renderer->Shader().GetPointLights().count, 1u);
  S3DMatrix cam;
  scene.renderer->SetCamera(cam, S3DVector{5, 6, 7});
  const S3DRenderingShader::LightRecord& rec = scene.renderer->Shader().GetPointLights().records[0];
  EXPECT_FLOAT_EQ(rec.position[0], -5.0f);
  EXPECT_FLOAT_EQ(rec.position[1], -6.0f);
  EXPECT_FLOAT_EQ(rec.position[2], -7.0f);
  scene.renderer->SetCamera(cam, S3DVector{0, 0, 0});

  S3DSurfaceAttribute a(shadingMethodGouraud, S3DColor{0x00FFFFFF, 0}, 0.0f);
  a.colorBase = S3DColor{0, 0};
  a.colorShade = S3DColor{0, 0};
  S3DMaterial lit(a);
  std::vector<S4DFloatVector> p = {{0, 0, 10, 1}, {60, 0, 10, 1}, {0, 45, 10, 1}};
  std::vector<S4DFloatVector> nrm = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
  const uint32_t idx[3] = {0, 1, 2};
  EXPECT_EQ(scene.renderer->AddIndexedTriangleList(&lit, 0, 1, 3, p.data(), nrm.data(), nullptr, nullptr, idx), 0);
  const std::vector<uint32_t> px = scene.Pixels();
  // The light sits at the eye: the vertex nearest the axis is the brightest.
  const uint32_t nearAxis = px[size_t(1) * kW + 1], farOut = px[size_t(1) * kW + 55];
  EXPECT_NE(nearAxis, 0u);
  EXPECT_GE(nearAxis & 0xFF, farOut & 0xFF);
  EXPECT_EQ(scene.renderer->End3DRenderer(0), 0);
}

// A view port inside the target: triangles draw into it only, at absolute
// image coordinates.
TEST(S3DSoftwareRendererDraw, ViewPortClipsAndAddressesAbsolutely) {
  Scene scene;
  const MGLImageRect view{10, 8, 20, 16};
  ASSERT_EQ(scene.renderer->AttachTargetImage(scene.target.get(), scene.zbuffer.get(), &view), 0);
  S3DMaterial m = SolidMaterial(0xABCDEF);
  Tri t = Triangle(-100, -100, 200, -100, -100, 200);
  EXPECT_EQ(t.Add(*scene.renderer, &m), 0);
  const std::vector<uint32_t> px = scene.Pixels();
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 8 && y < 24;
      ASSERT_EQ(px[size_t(y) * kW + x], inside ? 0xFFABCDEFu : 0u) << x << "," << y;
    }
}

// Two threads adding to one renderer at once: batches are serialised, so
// the picture is that of any serial order of these disjoint triangles.
TEST(S3DSoftwareRendererThreads, ConcurrentCallersAreSerialised) {
  Scene serial, shared;
  S3DMaterial red = SolidMaterial(0xFF0000), blue = SolidMaterial(0x0000FF);
  auto drawHalf = [](S3DSoftwareRenderer& r, S3DMaterial& m, float y0) {
    for (int i = 0; i < 40; ++i) {
      Tri t = Triangle(float(i % 8) * 8.0f, y0, float(i % 8) * 8.0f + 7.0f, y0, float(i % 8) * 8.0f, y0 + 20.0f);
      EXPECT_EQ(t.Add(r, &m), 0);
    }
  };
  drawHalf(*serial.renderer, red, 0.0f);
  drawHalf(*serial.renderer, blue, 24.0f);
  std::thread a([&] { drawHalf(*shared.renderer, red, 0.0f); });
  std::thread b([&] { drawHalf(*shared.renderer, blue, 24.0f); });
  a.join();
  b.join();
  EXPECT_EQ(shared.Pixels(), serial.Pixels());
}

// Copying another renderer's target: that one is finished first, and the
// locked pixels of both reach the copy.
TEST(S3DSoftwareRendererSlots, CopyTargetImageTakesTheOtherPicture) {
  Scene from, to;
  S3DMaterial m = SolidMaterial(0x123456);
  Tri t = Triangle(0, 0, 60, 0, 0, 45);
  EXPECT_EQ(t.Add(*from.renderer, &m), 0);
  EXPECT_EQ(to.renderer->CopyTargetImage(from.renderer.get(), kS3DCopyColor, 0, 0, nullptr), 0);
  EXPECT_EQ(to.At(5, 5), 0xFF123456u);
  EXPECT_EQ(to.renderer->CopyTargetImage(nullptr, 0, 0, 0, nullptr), 3);
}

}  // namespace

// Golden pictures of the software renderer's pixel rules, kept as PNG files
// in tests/data/mirelgl/render3d/software (written and read through the
// engine's own codec) and compared pixel for pixel. Every scene is drawn
// over an opaque background, so the files hold opaque pixels only.
// QUILLON_WRITE_GOLDEN=1 rewrites the files from the current drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "common/mirelgl/media/mgl_gdiplus_image_decoder.h"
#include "common/mirelgl/media/mgl_gdiplus_image_encoder.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "mirelgl/codec_test_support.h"
#include "support/test_data.h"


namespace s3d_software_renderer_golden_test {
using namespace MirelGL;

// Size of each golden picture and its z-buffer. Most scenes end at x 46 and y 30 and start at 2,
// which leaves a two-pixel frame of background, so drawing that spills over an edge shows up in
// the comparison.
constexpr int32_t kW = 48, kH = 32;

// A failed CreateImage is recorded as a test failure, but the image is still returned, so the
// caller runs on with it.
std::unique_ptr<MGLImage> NewImage(int32_t w, int32_t h, uint32_t format = formatARGB, uint32_t depth = 32) {
  std::unique_ptr<MGLImage> img(new MGLImage);
  EXPECT_EQ(img->CreateImage(w, h, format, depth, 0), 0);
  return img;
}

// Asks f for one word per pixel and copies only its first pitchPixel bytes: all four for 32-bit
// images, the low three for 24-bit ones on a little-endian machine. The pixel pitch must not
// exceed 4, the size of the word copied from.
void Fill(MGLImageObject* img, const std::function<uint32_t(int32_t, int32_t)>& f) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      const uint32_t v = f(x, y);
      std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * rec.info.pitchPixel, &v,
                  size_t(rec.info.pitchPixel));
    }
}

// Gathers the pixels row by row without the line padding, so a 48 x 32 picture gives 1536 words
// whatever its pitch. An image that can't be locked or isn't 32-bit gives an empty vector, which
// then fails the comparison with the drawn words.
std::vector<uint32_t> Words(MGLImageObject* img) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  std::vector<uint32_t> out;
  if (!rec.pixels || rec.info.depth != 32) return out;
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      uint32_t v;
      std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
      out.push_back(v);
    }
  return out;
}

// 8 x 8 checker of two colours with an alpha ramp along x.
uint32_t Checker(int32_t x, int32_t y) {
  // Runs from 0x40 at x = 0 to 0xE8 at x = 7. At x = 8 the sum would reach 0x100 and its top bit
  // would be shifted out, so x must stay below 8.
  const uint32_t a = 0x40u + uint32_t(x) * 0x18u;
  return a << 24 | (((x ^ y) & 1) ? 0x00C03010u : 0x001060E0u);
}

// The first three images hold identical words and differ only in their format, so any difference
// between the pictures of the BGR pair comes from how the format is read. DrawGolden builds a new
// set for each picture.
struct Resources {
  std::unique_ptr<MGLImage> texture = NewImage(8, 8);
  std::unique_ptr<MGLImage> bgr = NewImage(8, 8, formatBGR);
  std::unique_ptr<MGLImage> bgrAlpha = NewImage(8, 8, formatBGR | formatFlagAlpha);
  std::unique_ptr<MGLImage> rgb24 = NewImage(8, 8, formatRGB, 24);
  std::unique_ptr<MGLImage> mask = NewImage(8, 8);
  Resources() {
    Fill(texture.get(), Checker);
    Fill(bgr.get(), Checker);
    Fill(bgrAlpha.get(), Checker);
    // Three-byte texels have no room for the alpha ramp, so only the two checker colours remain.
    Fill(rgb24.get(), [](int32_t x, int32_t y) { return Checker(x, y) & 0xFFFFFF; });
    // Alpha climbs along the diagonal from 0 at (0, 0) to 14 * 18 = 252 at (7, 7), with the colour
    // bytes left at 0.
    Fill(mask.get(), [](int32_t x, int32_t y) { return uint32_t((x + y) * 18) << 24; });
  }
};

// The first half of the colour pair multiplies and the second is added, so a zero multiplier makes
// rgb the colour of the unlit surface.
S3DMaterial Solid(uint32_t rgb, uint64_t flags = 0) {
  S3DSurfaceAttribute a;
  a.flagsShading = flags;
  a.colorBase = S3DColor{0, rgb};
  return S3DMaterial(a);
}

// The material is given a bare pointer, so the image must stay alive until the batches that use it
// are drawn. The base colour keeps its default.
S3DMaterial Textured(MGLImageObject* image, uint64_t flags) {
  S3DSurfaceAttribute a;
  a.flagsShading = shadingTextureMapping | flags;
  S3DMaterial m(a);
  m.SetTexture(image, 0, textureDiffusion, 1.0f, 0.0f, nullptr);
  return m;
}

// A quad of two triangles at depth z covering screen [x0, x1) x [y0, y1)
// (centre at the top-left, Q = 10).
int32_t Quad(S3DSoftwareRenderer& r, S3DMaterial& m, float x0, float y0, float x1, float y1, float z,
             const S2DFloatVector* uv = nullptr, const S3DColor* colors = nullptr) {
  // Projection scales x and y by 10 / z, and this factor cancels it. A corner meant for x = 21 at
  // z = 20 is placed at 42, and 42 * 10 / 20 is 21 again, so callers can give screen positions at
  // any positive depth.
  const float f = z / 10.0f;
  const S4DFloatVector p[4] = {{x0 * f, y0 * f, z, 1}, {x1 * f, y0 * f, z, 1}, {x1 * f, y1 * f, z, 1},
                               {x0 * f, y1 * f, z, 1}};
  const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  return r.AddIndexedTriangleList(&m, 0, 2, 4, p, nullptr, uv, colors, idx);
}

// In texels, not fractions of the texture: 24 across and 16 down, or three widths and two heights
// of an 8 x 8 image. Starting below 0 and ending past 8 makes wrapped and unwrapped lookups differ
// on every side.
const S2DFloatVector kWideUV[4] = {{-4, -2}, {20, -2}, {20, 14}, {-4, 14}};

// The name is both the file's stem and the label in failure messages, so it must be unique in the
// table.
struct Golden {
  const char* name;
  std::function<void(S3DSoftwareRenderer&, Resources&)> draw;
};

// Entries don't affect one another, since each is drawn with its own renderer and resources. A new
// entry needs its file written before the comparison can pass.
const Golden kGoldens[] = {
    {"flat",
     [](S3DSoftwareRenderer& r, Resources&) {
       S3DMaterial m = Solid(0x30A0E0);
       const S4DFloatVector p[3] = {{3, 2, 10, 1}, {44, 9, 10, 1}, {12, 30, 10, 1}};
       const uint32_t idx[3] = {0, 1, 2};
       r.AddIndexedTriangleList(&m, 0, 1, 3, p, nullptr, nullptr, nullptr, idx);
     }},
    {"gouraud_lit",
     [](S3DSoftwareRenderer& r, Resources&) {
       S3DLightEntry light;
       light.typeLight = lightTypeVector;
       light.rgbColor = 0xFFE0C0;
       light.fpBrightness = 1.0f;
       light.vecDirection = S4DFloatVector{0.6f, 0.3f, 1.0f, 0};
       r.SetLightEntries(&light, 1);
       r.Begin3DRenderer(0);
       S3DSurfaceAttribute a(shadingMethodGouraud, S3DColor{0x00FFFFFF, 0}, 0.0f);
       a.colorBase = S3DColor{0, 0xE0E0E0};
       a.nAmbient = 24;
       S3DMaterial m(a);
       // The depths differ, so perspective moves the corners: (46, 4) at z = 12 lands near (38.3,
       // 3.3), and (8, 30) at z = 9 near (8.9, 33.3), just below the 32 rows, so the bottom edge
       // cuts the triangle.
       const S4DFloatVector p[3] = {{2, 2, 10, 1}, {46, 4, 12, 1}, {8, 30, 9, 1}};
       const S4DFloatVector n[3] = {{-0.7f, 0, -0.7f, 0}, {0.7f, 0, -0.7f, 0}, {0, 0.7f, -0.7f, 0}};
       const uint32_t idx[3] = {0, 1, 2};
       r.AddIndexedTriangleList(&m, 0, 1, 3, p, n, nullptr, nullptr, idx);
       r.End3DRenderer(0);
     }},
    {"texture_point",
     [](S3DSoftwareRenderer& r, Resources& res) {
       S3DMaterial m = Textured(res.texture.get(), 0);
       Quad(r, m, 2, 2, 46, 30, 10, kWideUV);
     }},
    {"texture_wrap",
     [](S3DSoftwareRenderer& r, Resources& res) {
       S3DMaterial m = Textured(res.texture.get(), shadingTextureTiling);
       Quad(r, m, 2, 2, 46, 30, 10, kWideUV);
     }},
    {"texture_bilinear_wrap",
     [](S3DSoftwareRenderer& r, Resources& res) {
       S3DMaterial m = Textured(res.texture.get(), shadingTextureTiling | shadingTextureSmoothing);
       Quad(r, m, 2, 2, 46, 30, 10, kWideUV);
     }},
    {"texture_bgr",
     [](S3DSoftwareRenderer& r, Resources& res) {
       S3DMaterial m = Textured(res.bgr.get(), shadingTextureTiling);
       Quad(r, m, 2, 2, 46, 30, 10, kWideUV);
     }},
    {"texture_alpha_flag",
     [](S3DSoftwareRenderer& r, Resources& res) {
       S3DMaterial m = Textured(res.bgrAlpha.get(), shadingTextureTiling);
       Quad(r, m, 2, 2, 46, 30, 10, kWideUV);
     }},
    {"texture_24bit",
     [](S3DSoftwareRenderer& r, Resources& res) {
       S3DMaterial m = Textured(res.rgb24.get(), shadingTextureTiling);
       Quad(r, m, 2, 2, 46, 30, 10, kWideUV);
     }},
    {"vertex_colours",
     [](S3DSoftwareRenderer& r, Resources& res) {
       S3DMaterial m = Textured(res.texture.get(), shadingTextureTiling);
       // No two corners share a multiplier or an added colour, so the picture pins the
       // interpolation of both halves.
       const S3DColor c[4] = {{0xFFFFFF, 0}, {0xFF0000, 0x000040}, {0x00FF00, 0x400000}, {0x0000FF, 0x004000}};
       Quad(r, m, 2, 2, 46, 30, 10, kWideUV, c);
     }},
    {"opacity_2_and_254",
     [](S3DSoftwareRenderer& r, Resources&) {
       S3DMaterial m = Solid(0xFFFFFF);
       r.PushTransformation();
       // The two quads meet at x = 24 without sharing a column, so neither value is blended over
       // the other.
       r.SetTransformation(MGLAffine(), 2);
       Quad(r, m, 2, 2, 24, 30, 10);
       r.SetTransformation(MGLAffine(), 254);
       Quad(r, m, 24, 2, 46, 30, 10);
       r.PopTransformation();
     }},
    {"blend_alpha_fe_and_0",
     [](S3DSoftwareRenderer& r, Resources&) {
       // Multiplier luminance 1 gives alpha 0xFE (opaque); 255 gives 0.
       S3DSurfaceAttribute a;
       S3DMaterial m(a);
       const S3DColor fe[4] = {{0x010101, 0x806040}, {0x010101, 0x806040}, {0x010101, 0x806040},
                               {0x010101, 0x806040}};
       const S3DColor zero[4] = {{0xFFFFFF, 0x204080}, {0xFFFFFF, 0x204080}, {0xFFFFFF, 0x204080},
                                 {0xFFFFFF, 0x204080}};
       // The quads overlap from x = 18 to 30 at equal depth, so the picture also fixes how a depth
       // tie is settled.
       Quad(r, m, 2, 2, 30, 30, 10, nullptr, fe);
       Quad(r, m, 18, 2, 46, 30, 10, nullptr, zero);
     }},
    {"zbuffer_modes",
     [](S3DSoftwareRenderer& r, Resources&) {
       const uint64_t modes[3] = {0, shadingZBufferNoWrite, shadingNoZBuffer};
       for (int i = 0; i < 3; ++i) {
         S3DMaterial nearM = Solid(0x00C000, modes[i]), farM = Solid(0xC00000, modes[i]);
         const float x = 2.0f + 15.0f * float(i);
         // The near quad must come first. In the opposite order it would end up on top in each
         // mode, and the three columns would look alike.
         Quad(r, nearM, x, 4, x + 12, 20, 10);
         Quad(r, farM, x + 4, 10, x + 14, 30, 20);
       }
     }},
    {"near_clip_quadrilateral",
     [](S3DSoftwareRenderer& r, Resources&) {
       S3DMaterial m = Solid(0xE0E040);
       // The third corner lies behind the camera, so clipping cuts two edges and leaves four
       // corners. The first two project to (5, 5) and (15, 5); the corner colours show whether
       // colour is interpolated correctly at the cut.
       const S4DFloatVector p[3] = {{1, 1, 2, 1}, {30, 10, 20, 1}, {5, 2, -4, 1}};
       const S3DColor c[3] = {{0, 0xFF0000}, {0, 0x00FF00}, {0, 0x0000FF}};
       const uint32_t idx[3] = {0, 1, 2};
       r.AddIndexedTriangleList(&m, 0, 1, 3, p, nullptr, nullptr, c, idx);
     }},
    {"single_side_culling",
     [](S3DSoftwareRenderer& r, Resources&) {
       S3DMaterial m = Solid(0x40C0C0, shadingSingleSidePlane);
       // The two triangles wind in opposite directions: the cross products of their first two
       // edges are -560 and +560.
       const S4DFloatVector p[6] = {{2, 2, 10, 1},  {2, 30, 10, 1},  {22, 2, 10, 1},
                                    {26, 2, 10, 1}, {46, 2, 10, 1}, {26, 30, 10, 1}};
       const uint32_t idx[6] = {0, 1, 2, 3, 4, 5};  // the second faces away
       r.AddIndexedTriangleList(&m, 0, 2, 6, p, nullptr, nullptr, nullptr, idx);
     }},
    {"normalised_uv",
     [](S3DSoftwareRenderer& r, Resources& res) {
       S3DMaterial m = Textured(res.texture.get(), shadingTextureTiling | shadingNormalizedUVScale);
       // Here 3 and 2 count whole textures, which is 24 x 16 texels: the same scale as kWideUV,
       // but starting at the texture's corner.
       const S2DFloatVector uv[4] = {{0, 0}, {3, 0}, {3, 2}, {0, 2}};
       Quad(r, m, 2, 2, 46, 30, 10, uv);
     }},
    {"alpha_texture_mask",
     [](S3DSoftwareRenderer& r, Resources& res) {
       S3DMaterial m = Textured(res.texture.get(), shadingTextureTiling | shadingAlphaTexture);
       m.SetTexture(res.mask.get(), 1, textureAlpha, 1.0f, 0.0f, nullptr);
       Quad(r, m, 2, 2, 46, 30, 10, kWideUV);
     }},
};

std::vector<uint32_t> DrawGolden(const Golden& g, MGLImage* target) {
  Resources res;
  auto z = NewImage(kW, kH);
  // Both greys are opaque, which the alpha check in the test relies on.
  Fill(target, [](int32_t x, int32_t y) { return ((x / 4 + y / 4) & 1) ? 0xFF303030u : 0xFF505050u; });
  const float far = 1e30f;
  uint32_t farBits;
  std::memcpy(&farBits, &far, 4);
  // The z-buffer is a 32-bit image whose words are read as floats, so the far depth is stored by
  // its bit pattern, not converted to an integer.
  Fill(z.get(), [farBits](int32_t, int32_t) { return farBits; });
  {
    // The scope ends the renderer before the target is read, while the textures and z-buffer it
    // was given are still alive.
    S3DSoftwareRenderer r;
    const float screen[3] = {0.0f, 0.0f, 10.0f};
    r.SetProjectionScreen(screen, 1.0, 1.0);
    EXPECT_EQ(r.AttachTargetImage(target, z.get(), nullptr), 0);
    g.draw(r, res);
    r.Finish();
    r.DetachTargetImage();
  }
  return Words(target);
}

TEST(S3DSoftwareRendererGolden, PicturesMatchTheirFiles) {
  // Only the variable's presence counts: an empty value or 0 also switches to writing.
  const bool write = std::getenv("QUILLON_WRITE_GOLDEN") != nullptr;
  for (const Golden& g : kGoldens) {
    std::unique_ptr<MGLImage> target = NewImage(kW, kH);
    const std::vector<uint32_t> drawn = DrawGolden(g, target.get());
    // Checked before the file is written, so a picture with a translucent pixel never becomes a
    // golden file. A failure here ends the whole test, not just this scene.
    for (uint32_t p : drawn) ASSERT_EQ(p >> 24, 0xFFu) << g.name;
    const std::string file = std::string("mirelgl/render3d/software/") + g.name + ".png";
    if (write) {
      // Encoding goes to memory first, so a failed encode leaves the existing file untouched.
      codec_test::MemoryFile out;
      ASSERT_EQ(MGLGdiplusImageEncoder().EncodeImage(&out, target.get(), u"image/png", nullptr), 0) << g.name;
      std::filesystem::create_directories(TestDataPath(file).parent_path());
      std::ofstream(TestDataPath(file), std::ios::binary) << out.Data();
      // A writing run compares nothing, so its success says nothing about whether the pictures are
      // right.
      continue;
    }
    const std::string bytes = ReadTestData(file);
    ASSERT_FALSE(bytes.empty()) << file;
    codec_test::MemoryFile in(bytes);
    MGLImage expected;
    ASSERT_EQ(MGLGdiplusImageDecoder().DecodeImage(&expected, &in, 0), 0) << g.name;
    // A mismatch is reported and the loop goes on, so one run lists each picture that differs.
    EXPECT_EQ(drawn, Words(&expected)) << g.name;
  }
}

}  // namespace

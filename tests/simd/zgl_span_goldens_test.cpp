// Small scenes drawn by each family of the software rasteriser, compared
// with PNG goldens in tests/data/simd/goldens/ (each family with its own,
// exactly) and with each other where both families draw the same pixels.
//
// Setting QUILLON_UPDATE_GOLDENS=1 rewrites the goldens from the current
// code instead of comparing (check the new images before committing them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/png_image.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "support/test_data.h"
#include "tests/simd/mesh_description.h"
#include "tests/simd/processor_forms.h"

namespace zgl_span_goldens_test {

using namespace mesh_test;

// Draws a table of small scenes through the rasteriser kernel and checks the resulting pixels. A
// scene is a callback that draws on a Canvas, which holds the colour and depth buffers, the kernel
// context and the stack heap. Render makes a new Canvas for each scene, so render flags, depth
// range or a detached depth buffer set by one scene do not reach the next. One test compares the
// images with PNG files or rewrites them, the other counts how far the two families differ. The
// scene name is both part of the PNG file name and the key into the measured figures, so a rename
// has to be made in all three places.
constexpr int kSize = 64;

// Gives each pixel of the target its own colour, so that a pixel nobody drew can be recognised
// later by recomputing it. With x and y below 64 the products stay within a byte (63 * 4 = 252);
// pixel (10, 20) gets 0xff285040.
uint32_t Background(int x, int y) { return 0xff000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0x40; }

// A render context of one family drawing into a 64 x 64 target whose
// centre is the eye axis (focal length 64: at z = 64 one unit is a pixel).
class Canvas {
 public:
  // m_forms is already constructed when the body runs, so the kernel is created with the requested
  // forms selected. The buffers get their final size before Image stores their addresses; resizing
  // either vector afterwards would leave target or depth pointing at freed memory.
  explicit Canvas(Forms forms) : m_forms(forms) {
    ctx = zglCreateRenderKernel();
    pixels.resize(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) pixels[size_t(y) * kSize + x] = Background(x, y);
    depthPixels.assign(kSize * kSize, ZGL_FAR_DEPTH_BITS);
    Image(&target, pixels.data());
    Image(&depth, depthPixels.data());
    Attach(true);
    stack = zslStackHeapCreate(0, 0, 0);
  }
  // The body runs before the members are destroyed, so the context is released while m_forms is
  // still in effect and the pixel buffers still exist.
  ~Canvas() {
    zslStackHeapDestroy(stack);
    ctx->slots.Release(ctx);
  }
  // A copy would hold image headers that point into the other object's vectors, and both
  // destructors would release the same context and stack.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // May be called again in the middle of a scene to change the depth attachment; the pixels
  // already drawn stay, because only the attachment is replaced.
  void Attach(bool withDepth) {
    const float projection[3] = {32, 32, 64};
    ctx->slots.AttachTarget(ctx, &target, nullptr, withDepth ? &depth : nullptr, projection);
  }
  // Prepares, processes (then sets the vertex colours and transparency
  // given), sets up and draws one primitive description.
  int32_t Draw(const void* description, const std::vector<uint32_t>& colours = {}, int32_t transparency = -1) {
    // Returns -1 when preparing or processing yields no record, -2 when drawing fails, and
    // otherwise the code from SetUpPrimitive. The scenes expect 0.
    void* rec = ctx->slots.PreparePrimitive(ctx, stack, description);
    if (rec) rec = ctx->slots.ProcessPrimitive(ctx, stack, rec);
    if (!rec) return -1;
    auto* r = static_cast<ZGLPreparedPrimitive*>(rec);
    // Two colour words belong to each vertex. The count is limited by both the list and the
    // processed vertices, so a short or empty list leaves the remaining vertices with the colours
    // that processing gave them. The override has to come after ProcessPrimitive, which supplies
    // the record, and before SetUpPrimitive, which is handed it.
    for (size_t i = 0; i < colours.size() / 2 && int32_t(i) < r->processedCount; ++i) {
      r->colours[i * 2] = colours[i * 2];
      r->colours[i * 2 + 1] = colours[i * 2 + 1];
    }
    // A negative value keeps the transparency already in the record, as for the plane, sprite and
    // mesh scenes. Polygon passes 0 by default and so does override it.
    if (transparency >= 0) r->transparency = transparency;
    int32_t code = ctx->slots.SetUpPrimitive(ctx, rec);
    if (ctx->slots.DrawPrimitive(ctx) != 0) code = -2;
    zslStackHeapFree(stack);
    return code;
  }
  // A polygon in eye space (x, y, z per vertex) with texture coordinates.
  int32_t Polygon(const E3D_SURFACE_ATTRIBUTE* s, const std::vector<float>& xyz, const std::vector<float>& uv,
                  const std::vector<uint32_t>& colours, int32_t transparency = 0) {
    const size_t n = xyz.size() / 3;
    std::vector<E3D_FLOAT_VECTOR> v(n);
    // The description stores pointers to these vectors, so v has its full size before any address
    // is taken and lives until Draw returns.
    for (size_t i = 0; i < n; ++i) v[i] = {xyz[i * 3], xyz[i * 3 + 1], xyz[i * 3 + 2], 0};
    // Storage for a header followed by a variable number of vertices, counted in 8-byte words so
    // that the pointers inside are aligned. It allows three words for the header and three per
    // vertex: a quad takes 3 + 4 * 3 = 15 words, or 120 bytes. If either structure grows, this sum
    // must grow too.
    std::vector<uint64_t> store(3 + n * 3);
    auto* d = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(store.data());
    // Without texture coordinates the flag stays clear and the coordinates in the vertices remain
    // zero. When uv is given it must hold two values for each vertex, since the loop below does
    // not check its length.
    d->header = {uv.empty() ? 0u : E3D_PRIM_TEXCOORDS, s, uint32_t(n), 0};
    for (size_t i = 0; i < n; ++i) {
      d->vertices[i] = {&v[i], nullptr, {{0, 0}}};
      if (!uv.empty()) d->vertices[i].data.uv = {uv[i * 2], uv[i * 2 + 1]};
    }
    return Draw(d, colours, transparency);
  }

  std::vector<uint32_t> pixels, depthPixels;
  RenderKernelTable* ctx = nullptr;

 private:
  // Describes a vector as a tightly packed 32-bit image. The pitch is in bytes, 64 * 4 = 256, and
  // the same layout serves colour and depth.
  static void Image(ZGL_IMAGE_INFO* i, uint32_t* p) {
    i->size = ZGL_IMAGE_INFO_PLAIN;
    i->pixels = reinterpret_cast<uint8_t*>(p);
    i->width = i->height = kSize;
    i->bitsPerPixel = 32;
    i->pitch = kSize * 4;
  }
  ScopedForms m_forms;
  ZGL_IMAGE_INFO target{}, depth{};
  ZSLStackHeapHandle stack = nullptr;
};

// Textures shared by the scenes.
struct Textures {
  ZGL_IMAGE_INFO* pattern;  // 8 x 8, opaque colours
  ZGL_IMAGE_INFO* alpha;    // 8 x 8, premultiplied, alpha 0..255
  ZGL_IMAGE_INFO* second;   // 4 x 4, for the dual shader
  Textures() {
    pattern = zglCreateImageBuffer(0, 8, 8, 32, 0);
    alpha = zglCreateImageBuffer(ZGL_IMAGE_ALPHA, 8, 8, 32, 0);
    second = zglCreateImageBuffer(0, 4, 4, 32, 0);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        // Red rises with u and green with v, from 16 to 240 in steps of 32, while blue alternates
        // like a chessboard, so a shifted or swapped coordinate shows in the colour. Texel (3, 2)
        // is 0x7050f0.
        zglSetPixel(pattern, u, v, uint32_t(u * 32 + 16) << 16 | uint32_t(v * 32 + 16) << 8 | ((u ^ v) & 1 ? 0xf0 : 0x30));
        // Alpha runs from 2 at (0, 0) to 254 at (7, 7). The colour channels are fractions of a no
        // larger than one, which keeps the texel premultiplied: at (3, 2) a is 92 and red, green
        // and blue are 80, 46 and 69.
        const uint32_t a = uint32_t(std::min(255, (u + v) * 18 + 2));
        zglSetPixel(alpha, u, v, a << 24 | (a * 7 / 8) << 16 | (a * (u + 1) / 8) << 8 | (a * (8 - v) / 8));
      }
    for (int v = 0; v < 4; ++v)
      for (int u = 0; u < 4; ++u) zglSetPixel(second, u, v, (u + v) & 1 ? 0x00604020u : 0x00102040u);
  }
  ~Textures() {
    zglDeleteImageBuffer(pattern);
    zglDeleteImageBuffer(alpha);
    zglDeleteImageBuffer(second);
  }
};

// A quad turned about the y axis (nearer on the left), in eye space.
const std::vector<float> kQuad = {-26, -24, 57, 28, -20, 84, 24, 26, 82, -24, 22, 58};
// The coordinates run from -3 to 11 on an 8 x 8 texture, past both ends, so that clamping and
// wrapping give different images.
const std::vector<float> kQuadUv = {-3, -2, 11, -3, 10, 11, -2, 10};
// Two words per vertex, in the order Draw copies them. The untextured scenes use kGouraud, which
// leaves the first word of each pair at 0 and puts the visible colour in the second.
const std::vector<uint32_t> kLit = {0xe0c0a0, 0x102030, 0xffffff, 0x000000, 0x80ff80, 0x200000, 0xc0c0ff, 0x000020};
const std::vector<uint32_t> kGouraud = {0x000000, 0xff2010, 0x000000, 0x10ff20, 0x000000, 0x2010ff,
                                        0x000000, 0xf0f0f0};

// Fields not set here are zero. The textures are only pointed to, so they must outlive the
// drawing; each is entered in two slots, t1 in 1 and 3, t2 in 2 and 4.
E3D_SURFACE_ATTRIBUTE Surface(uint32_t flags, const ZGL_IMAGE_INFO* t1 = nullptr, const ZGL_IMAGE_INFO* t2 = nullptr) {
  E3D_SURFACE_ATTRIBUTE s{};
  s.flags = flags;
  s.color = 0xffffff;
  s.texture1 = s.texture3 = t1;
  s.texture2 = s.texture4 = t2;
  s.farDepth = 1e30f;
  s.viewAngleFactor = 1;  // keep the record's own transparency
  return s;
}

constexpr uint32_t kLitBit = 0x1;  // the modulating shaders

using SceneFn = std::function<void(Canvas&, const Textures&)>;

// Scenes marked bilinear still have a golden for each family but are left out of the comparison
// between families, because there the two sample differently by design.
struct Scene {
  const char* name;
  bool bilinear;  // the x87 family samples nearest
  bool sse;       // drawn by the SSE family
  SceneFn draw;
};

// Bilinear filtering is requested in two places, as a render flag of the context and as a surface
// flag, so both are set together here.
void TexturedQuad(Canvas& c, const Textures& t, uint32_t flags) {
  if (flags & E3D_SURF_BILINEAR) c.ctx->slots.SetRenderFlags(c.ctx, ZGL_RENDER_BILINEAR);
  const E3D_SURFACE_ATTRIBUTE s = Surface(kLitBit | E3D_SURF_TEXTURED | flags, t.pattern);
  EXPECT_EQ(c.Polygon(&s, kQuad, kQuadUv, kLit), 0);
}

// Built once on first use and shared by both tests. The callbacks capture nothing, so the results
// of a scene depend only on the canvas and textures passed in.
const std::vector<Scene>& Scenes() {
  static const std::vector<Scene> scenes = {
      {"gouraud", false, true,
       [](Canvas& c, const Textures&) {
         const E3D_SURFACE_ATTRIBUTE s = Surface(0);
         EXPECT_EQ(c.Polygon(&s, kQuad, {}, kGouraud), 0);
       }},
      {"clamp_nearest", false, true, [](Canvas& c, const Textures& t) { TexturedQuad(c, t, 0); }},
      {"clamp_bilinear", true, true, [](Canvas& c, const Textures& t) { TexturedQuad(c, t, E3D_SURF_BILINEAR); }},
      {"wrap_nearest", false, true, [](Canvas& c, const Textures& t) { TexturedQuad(c, t, ZGL_SURF_WRAP); }},
      {"wrap_bilinear", true, true,
       [](Canvas& c, const Textures& t) { TexturedQuad(c, t, ZGL_SURF_WRAP | E3D_SURF_BILINEAR); }},
      {"alpha_blend", false, true,
       [](Canvas& c, const Textures& t) {
         const E3D_SURFACE_ATTRIBUTE s = Surface(kLitBit | E3D_SURF_TEXTURED | ZGL_SURF_WRAP, t.alpha);
         EXPECT_EQ(c.Polygon(&s, kQuad, kQuadUv, kLit), 0);
       }},
      {"alpha_test", false, true,
       [](Canvas& c, const Textures& t) {
         const E3D_SURFACE_ATTRIBUTE s =
             Surface(kLitBit | E3D_SURF_TEXTURED | ZGL_SURF_WRAP | E3D_SURF_ALPHA_TEST, t.alpha);
         EXPECT_EQ(c.Polygon(&s, kQuad, kQuadUv, kLit), 0);
       }},
      {"dual", false, true,
       [](Canvas& c, const Textures& t) {
         E3D_SURFACE_ATTRIBUTE s = Surface(kLitBit | E3D_SURF_TEXTURED | ZGL_SURF_WRAP, t.pattern, t.second);
         s.carried[1] = 64;  // second texture weight 192
         EXPECT_EQ(c.Polygon(&s, kQuad, kQuadUv, kLit), 0);
       }},
      {"fade", false, true,
       [](Canvas& c, const Textures& t) {
         // Same surface, quad and colours as clamp_nearest; only the transparency of 100 sets the
         // two images apart. blend_fade relates to gouraud in the same way.
         const E3D_SURFACE_ATTRIBUTE s = Surface(kLitBit | E3D_SURF_TEXTURED, t.pattern);
         EXPECT_EQ(c.Polygon(&s, kQuad, kQuadUv, kLit, 100), 0);
       }},
      {"blend_fade", false, true,
       [](Canvas& c, const Textures&) {
         const E3D_SURFACE_ATTRIBUTE s = Surface(0);
         EXPECT_EQ(c.Polygon(&s, kQuad, {}, kGouraud, 100), 0);
       }},
      {"depth_read_only", false, true,
       [](Canvas& c, const Textures& t) {
         // A wall, a read-only polygon crossing it, then a polygon behind
         // the read-only one that only the wall hides.
         const E3D_SURFACE_ATTRIBUTE wall = Surface(0);
         EXPECT_EQ(c.Polygon(&wall, {-30, -30, 70, 0, -30, 70, 0, 30, 70, -30, 30, 70}, {},
                             {0, 0x404040, 0, 0x404040, 0, 0x404040, 0, 0x404040}),
                   0);
         // The golden holds only colours, so the promise that a read-only polygon leaves the depth
         // buffer alone is checked directly, by comparing copies from before and after it is
         // drawn.
         const std::vector<uint32_t> before = c.depthPixels;
         const E3D_SURFACE_ATTRIBUTE ro = Surface(kLitBit | E3D_SURF_TEXTURED | ZGL_SPAN_DEPTH_READ_ONLY, t.pattern);
         EXPECT_EQ(c.Polygon(&ro, {-28, -10, 50, 28, -10, 90, 28, 20, 90, -28, 20, 50}, kQuadUv, kLit), 0);
         EXPECT_EQ(c.depthPixels, before);
         // This polygon stands at z = 60 while the read-only one runs from 50 on the left to 90 on
         // the right, so the two cross at x = -14.
         const E3D_SURFACE_ATTRIBUTE back = Surface(0);
         EXPECT_EQ(c.Polygon(&back, {-20, -20, 60, 20, -20, 60, 20, 24, 60, -20, 24, 60}, {},
                             {0, 0xff00ff, 0, 0xff00ff, 0, 0x00ffff, 0, 0x00ffff}),
                   0);
       }},
      {"no_depth", false, true,
       [](Canvas& c, const Textures& t) {
         // Detaches the depth buffer before anything is drawn, so drawing order alone decides. The
         // second polygon, at z = 90, lies behind the whole quad (57 to 84) and is still painted
         // over it.
         c.Attach(false);
         const E3D_SURFACE_ATTRIBUTE s = Surface(0);
         EXPECT_EQ(c.Polygon(&s, kQuad, {}, kGouraud), 0);
         const E3D_SURFACE_ATTRIBUTE a = Surface(kLitBit | E3D_SURF_TEXTURED, t.alpha);
         EXPECT_EQ(c.Polygon(&a, {-20, -28, 90, 20, -28, 90, 20, 12, 90, -20, 12, 90}, {0, 0, 8, 0, 8, 8, 0, 8}, kLit),
                   0);
       }},
      {"plane_fog", false, true,
       [](Canvas& c, const Textures& t) {
         // The surface, origin and axes are locals that d only points to; they have to stay alive
         // until Draw returns.
         E3D_SURFACE_ATTRIBUTE s = Surface(E3D_SURF_TEXTURED, t.pattern);
         E3D_FLOAT_VECTOR origin{0, 12, 0, 0}, u{6, 0, 0, 0}, v{0, 0, 6, 0};
         E3D_PRIMITIVE_PLANE d{};
         d.header = {E3D_PRIM_PLANE, &s, 0, 0};
         d.origin = &origin;
         d.uAxis = &u;
         d.vAxis = &v;
         d.fogDensity = 1.0f / 200;
         d.fogColor = 0x8090a0;
         EXPECT_EQ(c.Draw(&d), 0);
       }},
      {"sprite", false, true,
       [](Canvas& c, const Textures& t) {
         E3D_SURFACE_ATTRIBUTE s = Surface(0);
         E3D_FLOAT_VECTOR position{3, -2, 80, 0}, size{4, 3, 0, 0};
         E3D_PRIMITIVE_SPRITE d{};
         d.header = {E3D_PRIM_SPRITE, &s, 0, 0};
         d.position = &position;
         d.size = &size;
         d.hotX = 4;
         d.hotY = 3;
         d.rotation = 0.4f;
         // The sprite takes its picture from the description, not from the surface, which has no
         // texture here.
         d.image = t.pattern;
         EXPECT_EQ(c.Draw(&d), 0);
       }},
      {"mesh", false, true,
       [](Canvas& c, const Textures& t) {
         // A textured strip of three faces, one reaching in front of the
         // near plane (at 40).
         c.ctx->slots.SetDepthRange(c.ctx, 40.0f, 1e6f);
         E3D_SURFACE_ATTRIBUTE s = Surface(E3D_SURF_TEXTURED, t.pattern);
         // Vertex 4, at z = 20, is the one in front of the near plane; the first and third faces
         // share it and the second does not use it. On the edge from vertex 1 (z = 80) the plane
         // at 40 is met after two thirds, at y = 8 and texture v of about 5.3.
         const Mesh m(E3D_PRIM_MESH | E3D_PRIM_TEXCOORDS, &s,
                      {{-28, -20, 70, 0}, {0, -24, 80, 0}, {28, -20, 90, 0}, {-28, 20, 70, 0}, {0, 24, 20, 0},
                       {28, 20, 90, 0}},
                      {Uv(0, 0), Uv(4, 0), Uv(8, 0), Uv(0, 8), Uv(4, 8), Uv(8, 8)}, {{0, 1, 4, 3}, {1, 2, 5}, {1, 5, 4}});
         EXPECT_EQ(c.Draw(m.d), 0);
       }},
      {"high_precision", true, true,
       [](Canvas& c, const Textures& t) {
         // Double interpolants: Gouraud, then textured forms over it.
         c.ctx->slots.SetRenderFlags(c.ctx, ZGL_RENDER_HIGH_PRECISION | ZGL_RENDER_BILINEAR);
         const E3D_SURFACE_ATTRIBUTE g = Surface(0);
         EXPECT_EQ(c.Polygon(&g, kQuad, {}, kGouraud), 0);
         // This polygon and the three after it each cover one quarter of the picture and lie
         // nearer than the Gouraud quad, so they pass in front of it. Between them they vary
         // filtering, wrapping, alpha and lighting; the unlit one passes no colours and keeps
         // those from processing.
         const E3D_SURFACE_ATTRIBUTE w =
             Surface(kLitBit | E3D_SURF_TEXTURED | ZGL_SURF_WRAP | E3D_SURF_BILINEAR, t.pattern, t.second);
         EXPECT_EQ(c.Polygon(&w, {-28, -26, 50, 0, -26, 60, 0, 4, 60, -28, 4, 50}, kQuadUv, kLit), 0);
         const E3D_SURFACE_ATTRIBUTE a = Surface(kLitBit | E3D_SURF_TEXTURED, t.alpha);
         EXPECT_EQ(c.Polygon(&a, {2, -26, 50, 28, -26, 56, 28, 4, 56, 2, 4, 50}, kQuadUv, kLit), 0);
         const E3D_SURFACE_ATTRIBUTE n = Surface(E3D_SURF_TEXTURED | E3D_SURF_BILINEAR, t.pattern);
         EXPECT_EQ(c.Polygon(&n, {-28, 6, 50, 0, 6, 60, 0, 28, 60, -28, 28, 50}, kQuadUv, {}), 0);
         const E3D_SURFACE_ATTRIBUTE m = Surface(kLitBit | E3D_SURF_TEXTURED | ZGL_SURF_WRAP, t.pattern, t.second);
         EXPECT_EQ(c.Polygon(&m, {2, 6, 50, 28, 6, 56, 28, 28, 56, 2, 28, 50}, kQuadUv, kLit), 0);
       }},
      {"edge_antialias", false, true,
       [](Canvas& c, const Textures&) {
         c.ctx->slots.SetRenderFlags(c.ctx, ZGL_RENDER_EDGE_SMOOTHING);
         const E3D_SURFACE_ATTRIBUTE s = Surface(0);
         // At z = 64 one unit is one pixel, so these fractions put the corners between pixels (x =
         // 32 - 20.3 = 11.7) and the slanted edges cover pixels partly.
         EXPECT_EQ(c.Polygon(&s, {-20.3f, -25.7f, 64, 25.4f, -12.2f, 64, 6.6f, 27.1f, 64, -24.5f, 9.8f, 64}, {},
                             kGouraud),
                   0);
       }},
  };
  return scenes;
}

// The flag is read while the probe is alive, so the answer is about the SSE selection and not
// about whatever forms the caller has in effect.
bool HasSse() {
  ScopedForms probe(Forms::Sse);
  return g_qlnProcessorFlags & QLN_PROCESSOR_SSE;
}

// Used for reading and for writing, so an update replaces exactly the file that is compared later,
// for example simd/goldens/sse_gouraud.png.
std::string GoldenPath(const char* family, const char* scene) {
  std::string name = "simd/goldens/";
  name.append(family).append("_").append(scene).append(".png");
  return TestDataPath(name).string();
}

// The pixels are copied out before the canvas and its context are destroyed.
std::vector<uint32_t> Render(Forms forms, const Scene& scene, const Textures& t) {
  Canvas c(forms);
  scene.draw(c, t);
  return c.pixels;
}

class SpanGoldensTest : public ::testing::TestWithParam<Forms> {};

TEST_P(SpanGoldensTest, EachSceneMatchesItsGolden) {
  if (GetParam() == Forms::Sse && !HasSse()) GTEST_SKIP();
  // Covers the texture setup below, which belongs to no canvas, so both families sample textures
  // built under the same forms. Each Canvas then selects its own forms for the time it lives.
  const ScopedForms library(Forms::Sse);
  const char* family = GetParam() == Forms::Sse ? "sse" : "x87";
  // Only the presence of the variable counts: setting it to 0 or to nothing also rewrites the
  // goldens.
  const bool update = std::getenv("QUILLON_UPDATE_GOLDENS") != nullptr;
  const Textures t;
  for (const Scene& scene : Scenes()) {
    if (GetParam() == Forms::Sse && !scene.sse) continue;
    SCOPED_TRACE(scene.name);
    const std::vector<uint32_t> image = Render(GetParam(), scene, t);
    const std::string path = GoldenPath(family, scene.name);
    if (update) {
      platform::PixelImage out(kSize, kSize);
      out.pixels = image;
      EXPECT_TRUE(platform::WritePngFile(path, out)) << path;
      continue;
    }
    platform::DialogIcon golden;
    // A golden that cannot be loaded ends the test at once, so later scenes go unchecked in that
    // run; differing pixels only record a failure and the loop goes on.
    ASSERT_TRUE(platform::LoadPngIcon(path, &golden)) << path;
    // The size has to be confirmed before the loop below indexes the golden with positions from
    // the rendered image.
    ASSERT_EQ(golden.width, kSize);
    ASSERT_EQ(golden.height, kSize);
    int differ = 0;
    // Compares whole 32-bit words, so a difference in the top byte alone counts as well.
    for (size_t i = 0; i < image.size(); ++i) differ += image[i] != golden.pixels[i];
    EXPECT_EQ(differ, 0) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, SpanGoldensTest, ::testing::Values(Forms::Sse, Forms::Plain),
                         [](const ::testing::TestParamInfo<Forms>& info) {
                           return std::string(info.param == Forms::Sse ? "Sse" : "X87");
                         });

// The two families on the scenes without bilinear filtering, compared where
// both drew (a pixel differs from the background in both images). Edge
// coverage differs by the first-pixel rules, colours by the colour start
// (bias and fraction correction), the reciprocal and the rounding of the
// texel coordinates. Figures as measured: pixels both drew, pixels that
// differ, largest difference of a colour channel.
TEST(SpanFamiliesTest, AgreeOnTheGoldenScenesAsMeasured) {
  if (!HasSse()) GTEST_SKIP();
  const ScopedForms library(Forms::Sse);
  struct Figures {
    int both, differ, beyond8, largest;  // beyond8: pixels differing by more than 8 in a channel
  };
  // Needs an entry for each scene that is not bilinear and is drawn by SSE. For gouraud, 2075
  // pixels were drawn by both, 1754 of them differ, none by more than 8, and the largest
  // difference is 5.
  const std::map<std::string, Figures> measured = {
      {"gouraud", {2075, 1754, 0, 5}},
      {"clamp_nearest", {2075, 1410, 2, 156}},
      {"wrap_nearest", {2075, 1471, 4, 217}},
      {"alpha_blend", {2075, 2071, 1332, 165}},
      {"alpha_test", {1185, 1172, 492, 21}},
      {"dual", {2075, 1400, 4, 209}},
      {"fade", {2075, 1764, 2, 95}},
      {"blend_fade", {2075, 2057, 0, 4}},
      {"depth_read_only", {2711, 115, 1, 165}},
      {"no_depth", {2090, 1888, 374, 45}},
      {"plane_fog", {1984, 1689, 24, 166}},
      {"sprite", {491, 0, 0, 0}},
      {"mesh", {1932, 1, 1, 192}},
      {"edge_antialias", {1715, 1452, 0, 5}},
  };

  const Textures t;
  for (const Scene& scene : Scenes()) {
    if (scene.bilinear || !scene.sse) continue;
    SCOPED_TRACE(scene.name);
    const std::vector<uint32_t> sse = Render(Forms::Sse, scene, t);
    const std::vector<uint32_t> x87 = Render(Forms::Plain, scene, t);
    Figures f{0, 0, 0, 0};
    for (int i = 0; i < kSize * kSize; ++i) {
      const uint32_t bg = Background(i % kSize, i / kSize);
      // A pixel that was drawn but came out exactly in the background colour counts as not drawn.
      if (sse[size_t(i)] == bg || x87[size_t(i)] == bg) continue;
      ++f.both;
      // The top byte is masked off, so only colour differences are counted, unlike in the golden
      // test.
      if ((sse[size_t(i)] & 0xffffff) == (x87[size_t(i)] & 0xffffff)) continue;
      ++f.differ;
      int largest = 0;
      // Channels are converted to int before subtracting, since an unsigned difference would wrap
      // below zero. For 0x102030 against 0x10293a the differences are 10, 9 and 0, so largest
      // becomes 10 and the pixel counts as beyond 8; a difference of exactly 8 would not.
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest, std::abs(int((sse[size_t(i)] >> (8 * c)) & 0xff) -
                                             int((x87[size_t(i)] >> (8 * c)) & 0xff)));
      f.beyond8 += largest > 8;
      f.largest = std::max(f.largest, largest);
    }
    // Printed before the lookup and the checks, so the figures for a new or changed scene can be
    // read from the output even when the test fails. The condition avoids dividing by zero when
    // the families share no drawn pixel.
    std::printf("%-16s both %4d differ %4d (%5.1f%%) beyond 8: %3d largest %3d\n", scene.name, f.both, f.differ,
                f.both ? 100.0 * f.differ / f.both : 0.0, f.beyond8, f.largest);
    const auto it = measured.find(scene.name);
    ASSERT_NE(it, measured.end());
    // The figures are exact and not upper limits, so a change that brings the families closer
    // together fails here too and calls for new numbers in the table.
    EXPECT_EQ(f.both, it->second.both);
    EXPECT_EQ(f.differ, it->second.differ);
    EXPECT_EQ(f.beyond8, it->second.beyond8);
    EXPECT_EQ(f.largest, it->second.largest);
  }
}

}  // namespace

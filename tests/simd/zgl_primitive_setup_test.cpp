/*
 * These tests take small polygons and a sprite through PreparePrimitive, ProcessPrimitive and
 * SetUpPrimitive, then check which driver, writer, shader and gradients the set-up picked. The
 * choices are read back from the set-up state that belongs to the kernel, and some tests also draw
 * and look at pixels. The fixture's surface and target images are shared by address, so a test
 * fills in the surface and attaches the images before it prepares a primitive. Expectations that
 * differ between processor forms branch on Sse().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "simd/zgl_image_buffer.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "tests/simd/processor_forms.h"

namespace zgl_primitive_setup_test {

using Record = ZGLPreparedPrimitive;

// Keeps a polygon description together with the memory it points into. d points into store and
// each vertex entry points into v, so the object has to outlive the records made from it, and a
// copy would still refer to the original's vectors.
struct Polygon {
  std::vector<E3D_FLOAT_VECTOR> v;
  std::vector<uint64_t> store;
  E3D_PRIMITIVE_POLYGON* d;
  // The description is laid over 512 zeroed bytes of 64-bit words, which give it alignment and a
  // fixed amount of room for its vertex entries. If uv is shorter than vs, the remaining vertices
  // keep the coordinates 0, 0.
  Polygon(std::initializer_list<E3D_FLOAT_VECTOR> vs, std::initializer_list<E3D_TEXTURE_COORD> uv, uint32_t kind,
          const E3D_SURFACE_ATTRIBUTE* s)
      : v(vs), store(64) {
    d = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(store.data());
    d->header = {kind, s, uint32_t(v.size()), 0};
    auto t = uv.begin();
    for (size_t i = 0; i < v.size(); ++i) {
      d->vertices[i] = {&v[i], nullptr, {{0, 0}}};
      if (t != uv.end()) d->vertices[i].data.uv = *t++;
    }
  }
};

class SetUpTest : public FormsTest {
 protected:
  void SetUp() override {
    r = zglCreateRenderKernel();
    ASSERT_NE(r, nullptr);
    pixels.resize(100 * 100);
    depthPixels.resize(100 * 100);
    Image(&target, pixels.data());
    Image(&depth, depthPixels.data());
    Attach(false);
    stack = zslStackHeapCreate(0, 0, 0);
    surface.farDepth = 1e30f;
  }
  // The textures are owned by the fixture; surfaces only borrow them, so a test must not delete
  // one itself.
  void TearDown() override {
    for (auto* t : textures) zglDeleteImageBuffer(t);
    zslStackHeapDestroy(stack);
    r->slots.Release(r);
  }
  // Describes a caller-owned buffer as 100 x 100 pixels of 4 bytes, hence the pitch of 400. For
  // another size, width, height and pitch must be overwritten together, as the sprite test does.
  static void Image(ZGL_IMAGE_INFO* i, uint32_t* p) {
    i->size = ZGL_IMAGE_INFO_PLAIN;
    i->pixels = reinterpret_cast<uint8_t*>(p);
    i->width = i->height = 100;
    i->bitsPerPixel = 32;
    i->pitch = 400;
  }
  // The projection puts the centre at 50, 50 and scales by 100 / z, so a vertex at x = -30, z =
  // 100 lands at 50 - 30 = 20. Calling this again switches the depth image on or off for later
  // set-ups.
  void Attach(bool withDepth) {
    const float projection[3] = {50, 50, 100};
    r->slots.AttachTarget(r, &target, nullptr, withDepth ? &depth : nullptr, projection);
  }
  ZGL_IMAGE_INFO* Texture(int32_t w, int32_t h, uint32_t bits = 32, uint32_t format = 0) {
    ZGL_IMAGE_INFO* t = zglCreateImageBuffer(format, w, h, bits, 0);
    if (t) textures.push_back(t);
    return t;
  }
  // A refused description gives null here instead of being passed on to ProcessPrimitive, so tests
  // check the result before using it.
  Record* Processed(const void* d) {
    auto* rec = static_cast<Record*>(r->slots.PreparePrimitive(r, stack, d));
    return rec ? static_cast<Record*>(r->slots.ProcessPrimitive(r, stack, rec)) : nullptr;
  }
  // A triangle facing the eye at z = 100, textured when the surface is.
  Record* Triangle(int32_t transparency = 0) {
    // Replacing tri destroys the polygon of the previous call, so only the record from the latest
    // call still has its description behind it. The corners project to 20, 20, then 80, 20 and 20,
    // 80.
    tri = std::make_unique<Polygon>(std::initializer_list<E3D_FLOAT_VECTOR>{{-30, -30, 100, 0}, {30, -30, 100, 0},
                                                                            {-30, 30, 100, 0}},
                                    std::initializer_list<E3D_TEXTURE_COORD>{{0, 0}, {7, 0}, {0, 7}},
                                    (surface.flags & E3D_SURF_TEXTURED) ? E3D_PRIM_TEXCOORDS : 0u, &surface);
    Record* rec = Processed(tri->d);
    // Written into the finished record, so the value reaches the set-up without having taken part
    // in preparing or processing.
    if (rec) rec->transparency = transparency;
    return rec;
  }
  ZGLSetUpState* St() { return zglSetUpState(r); }

  RenderKernelTable* r = nullptr;
  ZSLStackHeapHandle stack = nullptr;
  std::vector<uint32_t> pixels, depthPixels;
  ZGL_IMAGE_INFO target{}, depth{};
  E3D_SURFACE_ATTRIBUTE surface{};
  std::vector<ZGL_IMAGE_INFO*> textures;
  std::unique_ptr<Polygon> tri;
};

// Full transparency is a success, not an error: the set-up returns 0 and installs a draw routine
// that does nothing, so callers can go on to DrawPrimitive without a special case.
TEST_P(SetUpTest, TransparencyOf256DrawsNothing) {
  Record* rec = Triangle(256);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
  EXPECT_EQ(St()->driver, 0);
  EXPECT_EQ(r->slots.DrawPrimitive, zglRenderNothing);
}

TEST_P(SetUpTest, TexturesTheShadersCannotAddressAreRefusedWithCode3) {
  surface.flags = E3D_SURF_TEXTURED;
  // Each texture breaks one limit: 24 bits per pixel, a width of 32,769, a height of 32,769.
  for (auto* t : {Texture(8, 8, 24), Texture(32769, 1), Texture(1, 32769)}) {
    ASSERT_NE(t, nullptr);
    surface.texture1 = surface.texture3 = t;
    Record* rec = Triangle();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(r->slots.SetUpPrimitive(r, rec), 3);
    // After a refusal the draw slot must still be callable and report success.
    EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
  }
  // 32,768 pixels is the largest size accepted.
  surface.texture1 = surface.texture3 = Texture(32768, 2);
  EXPECT_EQ(r->slots.SetUpPrimitive(r, Triangle()), 0);
  // The last column of a 32,768 wide texture is 32,767. clampX is its distance from the 16-bit
  // maximum, 65535 - 32767 = 32768, and the wrap mask is the same last column, as the width is a
  // power of two.
  EXPECT_EQ(St()->texture.clampX, uint16_t(65535 - 32767));
  EXPECT_EQ(St()->texture.widthMask[0], 32767);
}

// A textured surface on a polygon without texture coordinates (or a
// surface-less one) draws untextured: no texture view is read.
TEST_P(SetUpTest, TexturedSurfaceWithoutCoordinatesDrawsUntextured) {
  surface.flags = E3D_SURF_TEXTURED;
  surface.color = 0;
  surface.color2 = 0x00ff00;
  surface.texture1 = surface.texture3 = Texture(8, 8);
  // The casts give both list entries one type; a plain nullptr beside &surface would not deduce.
  for (const E3D_SURFACE_ATTRIBUTE* s : {static_cast<const E3D_SURFACE_ATTRIBUTE*>(&surface),
                                         static_cast<const E3D_SURFACE_ATTRIBUTE*>(nullptr)}) {
    Polygon p({{-30, -30, 100, 0}, {30, -30, 100, 0}, {-30, 30, 100, 0}}, {}, 0, s);
    std::fill(pixels.begin(), pixels.end(), 0u);
    Record* rec = Processed(p.d);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
    // The surface asks for texturing in both its flags and its textures, but the polygon's kind is
    // 0, so the missing coordinates decide and the bit is dropped.
    EXPECT_FALSE(St()->spanFlags & E3D_SURF_TEXTURED);
    EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
    // Pixel 30, 30 lies inside the projected triangle. With black as color, the green can only
    // come from color2; without a surface the result is black.
    EXPECT_EQ(pixels[30 * 100 + 30] & 0xffffff, s ? 0x00ff00u : 0u);
  }
}

// With no depth image attached, both forms must pick a writer that leaves depth out. They record
// that choice in different fields, writerIndex for SSE and x87Writer otherwise.
TEST_P(SetUpTest, UntexturedOpaqueWithoutDepthImage) {
  Record* rec = Triangle();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
  EXPECT_TRUE(St()->spanFlags & ZGL_SPAN_NO_DEPTH_IMAGE);
  if (Sse()) {
    EXPECT_EQ(St()->writerIndex, 8);
    EXPECT_EQ(St()->driver, 2);
  } else {
    EXPECT_EQ(St()->driver, 1);
    EXPECT_EQ(St()->x87Writer, ZGL_X87_WRITE_OPAQUE_NO_DEPTH);
  }
  EXPECT_EQ(r->paint.depthView.pitch, 0);
}

TEST_P(SetUpTest, SseWriterIndexFollowsTheSurfaceBits) {
  if (!Sse()) GTEST_SKIP();
  struct Case {
    bool depthImage;
    uint32_t flags;
    uint32_t format;
    int32_t t;
    int32_t writer, driver, shader;
  };
  // The expected writers add up from the inputs: 2 for a texture with alpha, 1 more with alpha
  // test, 4 for transparency, 8 without a depth image, 16 for read-only depth. The fourth row
  // gives 2 + 1 + 4 + 8 = 15 and the fifth 2 + 16 = 18.
  const Case cases[] = {
      {true, E3D_SURF_TEXTURED, 0, 0, 0, 1, 0},
      {true, E3D_SURF_TEXTURED | E3D_SURF_ALPHA_TEST, ZGL_IMAGE_ALPHA, 0, 3, 1, 1},
      {true, E3D_SURF_TEXTURED | ZGL_SURF_WRAP | E3D_SURF_BILINEAR, 0, 5, 4, 1, 6},
      {false, E3D_SURF_TEXTURED | E3D_SURF_ALPHA_TEST, ZGL_IMAGE_ALPHA, 5, 15, 4, 1},
      {true, E3D_SURF_TEXTURED | ZGL_SPAN_DEPTH_READ_ONLY, ZGL_IMAGE_ALPHA, 0, 18, 1, 1},
      {false, E3D_SURF_TEXTURED | ZGL_SPAN_DEPTH_READ_ONLY, 0, 0, 8, 2, 0},  // read-only needs a depth image
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    Attach(c.depthImage);
    // Flags and textures must be in place before Triangle(), which looks at the textured bit to
    // decide whether the polygon carries coordinates.
    surface.flags = c.flags;
    surface.texture1 = surface.texture3 = Texture(8, 8, 32, c.format);
    Record* rec = Triangle(c.t);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
    EXPECT_EQ(St()->writerIndex, c.writer);
    EXPECT_EQ(St()->driver, c.driver);
    EXPECT_EQ(St()->shaderIndex, c.shader);
  }
}

// The render flag stays set for both set-ups. A transparency of 10 alone is enough to drop the
// smoothing step that the opaque triangle gets.
TEST_P(SetUpTest, EdgeSmoothingOnlyForOpaqueWriters) {
  r->slots.SetRenderFlags(r, ZGL_RENDER_EDGE_SMOOTHING);
  Attach(true);
  ASSERT_EQ(r->slots.SetUpPrimitive(r, Triangle()), 0);
  EXPECT_NE(St()->post, ZGLPost::None);
  ASSERT_EQ(r->slots.SetUpPrimitive(r, Triangle(10)), 0);
  EXPECT_EQ(St()->post, ZGLPost::None);
}

TEST_P(SetUpTest, TextureGradientsReproduceTheVertexCoordinates) {
  surface.flags = E3D_SURF_TEXTURED;
  surface.texture1 = surface.texture3 = Texture(8, 8);
  // A triangle tilted in depth so that q varies across the screen.
  Polygon p({{-30, -30, 80, 0}, {30, -30, 120, 0}, {-30, 30, 100, 0}}, {{0, 0}, {7, 0}, {0, 7}}, E3D_PRIM_TEXCOORDS,
            &surface);
  Record* rec = Processed(p.d);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
  const ZGLSetUpState* st = St();
  const float* w = r->workingProjection;
  const float uv[3][2] = {{0, 0}, {7, 0}, {0, 7}};
  for (int i = 0; i < 3; ++i) {
    // Projects the vertex by hand: with the attached projection, the second one (30, -30, 120)
    // lands at x = 50 + 100 * 30 / 120 = 75 and y = 25.
    const float x = w[0] + w[2] * p.v[i].x / p.v[i].z, y = w[1] + w[2] * p.v[i].y / p.v[i].z;
    const float dy = y;
    // q is linear on the screen and proportional to 1 / z. nu and nv are linear too, so dividing
    // them by q at each point undoes the perspective.
    const float q = st->q.start + st->q.dx * x + st->q.dy * dy;
    const float u = (st->nu.start + st->nu.dx * x + st->nu.dy * dy) * st->texScale / q;
    const float v = (st->nv.start + st->nv.dx * x + st->nv.dy * dy) * st->texScale / q;
    EXPECT_NEAR(u, uv[i][0], 1e-3) << i;
    EXPECT_NEAR(v, uv[i][1], 1e-3) << i;
    // The tolerance is wider than for u and v because depths are near 100, where 1e-2 is one part
    // in ten thousand.
    EXPECT_NEAR(st->depthScale / q, p.v[i].z, 1e-2) << i;
  }
}

// Without texture coordinates q must still be set up from the polygon's plane, so that depthScale
// / q gives 80, 120 and 100 at the three corners.
TEST_P(SetUpTest, UntexturedDepthFollowsThePlane) {
  Polygon p({{-30, -30, 80, 0}, {30, -30, 120, 0}, {-30, 30, 100, 0}}, {}, 0, &surface);
  Record* rec = Processed(p.d);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
  const ZGLSetUpState* st = St();
  const float* w = r->workingProjection;
  for (int i = 0; i < 3; ++i) {
    const float x = w[0] + w[2] * p.v[i].x / p.v[i].z, y = w[1] + w[2] * p.v[i].y / p.v[i].z;
    const float q = st->q.start + st->q.dx * x + st->q.dy * y;
    EXPECT_NEAR(st->depthScale / q, p.v[i].z, 1e-2) << i;
  }
}

// The vertices go straight to DrawPolygon, four floats each, without a prepared record. The driver
// must match the one an untextured opaque triangle gets without a depth image.
TEST_P(SetUpTest, DrawPolygonReachesTheSetUp) {
  const float vertices[12] = {10, 10, 0, 0, 30, 10, 0, 0, 10, 30, 0, 0};
  E3D_DRAW_POLYGON p{};
  p.flags = E3D_DRAW_Z_FOCAL;
  p.list.count = 3;
  p.list.vertices = vertices;
  EXPECT_EQ(r->slots.DrawPolygon(r, &p), 0);
  EXPECT_EQ(St()->driver, Sse() ? 2 : 1);
  EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
}

// GoogleTest joins test bodies and instantiations at start-up, so the sprite test further down
// runs in these forms as well.
INSTANTIATE_FORMS(SetUpTest);

}  // namespace

namespace zgl_primitive_setup_test {

TEST_P(SetUpTest, SpriteDrawsThroughImageDrawingWithDepthTest) {
  Attach(true);
  std::vector<uint32_t> texels(16, 0x00ff0000);
  ZGL_IMAGE_INFO image{};
  Image(&image, texels.data());
  // Shrinks the 100 x 100 description to the 16 texels: 4 pixels of 4 bytes make a pitch of 16.
  image.width = image.height = 4;
  image.pitch = 16;
  E3D_FLOAT_VECTOR position{0, 0, 100, 0}, size{2, 2, 0, 0};
  E3D_PRIMITIVE_SPRITE d{};
  d.header = {E3D_PRIM_SPRITE, &surface, 0, 0};
  d.position = &position;
  d.size = &size;
  d.hotX = d.hotY = 2;
  // The sprite stands at depth 100, so it shows in front of a stored 1000 and is hidden behind a
  // stored 50.
  for (float stored : {1000.0f, 50.0f}) {
    SCOPED_TRACE(stored);
    uint32_t bits;
    // The depth image holds floats in its 32-bit pixels, so the fill needs the float's bits, not
    // its value converted to an integer.
    std::memcpy(&bits, &stored, 4);
    depthPixels.assign(depthPixels.size(), bits);
    pixels.assign(pixels.size(), 0);
    d.image = &image;
    Record* rec = Processed(&d);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
    // 4 image pixels x projected size 2, the hot spot on the screen centre.
    EXPECT_EQ(pixels[48 * 100 + 48] & 0xffffff, stored > 100 ? 0x00ff0000u : 0u);
    // The sprite covers 8 x 8 pixels from 46 to 54, so 48 and 52 fall inside it while 40 and 56
    // fall outside.
    EXPECT_EQ(pixels[52 * 100 + 52] & 0xffffff, stored > 100 ? 0x00ff0000u : 0u);
    EXPECT_EQ(pixels[40 * 100 + 40], 0u);
    EXPECT_EQ(pixels[56 * 100 + 56], 0u);
  }
  d.image = nullptr;
  Record* rec = Processed(&d);
  ASSERT_NE(rec, nullptr);
  // A sprite without an image passes preparing and processing and is refused only here, with the
  // same code as an unusable texture.
  EXPECT_EQ(r->slots.SetUpPrimitive(r, rec), 3);
  EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
}

}  // namespace

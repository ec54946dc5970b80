/*
 * Checks the 3D side of the software render context against exact expectations: mesh records,
 * converted materials, the light list, the choice of render pair and the pixels. Most tests draw
 * through a context whose calls are observed at two places, an override that notes how pending
 * polygons are rendered, and hooks in the kernel's slot table that copy mesh records before
 * passing them on. The hooks have no object of their own, so they write to globals that the
 * fixture clears before each test. One test drives a second kernel by hand and compares its output
 * with the context's pixel by pixel. Recorded data has to be looked at before the flush wherever
 * it still points into the renderer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "common/mirelgl/window/mgl_render_polygon_e3d.h"
#include "paint_test_image.h"
#include "simd/zgl_kernel_context.h"
#include "tests/support/heap_balance.h"
#include "zsl/zsl_stack_heap.h"


namespace mgl_render_polygon_3d_test {
using namespace MirelGL;

using paint_test::NewImage;

uint32_t PixelAt(MGLImageObject* img, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  return reinterpret_cast<const uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x];
}

// The texels come packed row by row, while the image's rows may be padded, so they are copied one
// row at a time. The vector must hold at least width x height values and the image 32 bits per
// pixel.
void SetTexels(MGLImageObject* img, const std::vector<uint32_t>& texels) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockWrite);
  for (int32_t y = 0; y < rec.info.height; ++y)
    std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine, texels.data() + y * rec.info.width,
                size_t(rec.info.width) * 4);
}

// What the polygon renderer's context is asked to prepare and modulate.
struct Recorded {
  uint32_t kind;
  // Kept as a pointer, unlike the vectors below, which are copies. It may be followed only while
  // the renderer still holds the recorded primitive, that is before the flush.
  const E3D_SURFACE_ATTRIBUTE* surface;
  std::vector<std::vector<uint32_t>> faces;
  std::vector<E3D_FLOAT_VECTOR> positions, normals;
  std::vector<E3D_VERTEX_DATA> items;
};
// The slots take plain functions, which cannot carry state, so what they record lives in globals.
// The two saved pointers stay null until Hook is called.
std::vector<Recorded> g_prepared;
std::vector<std::pair<bool, int32_t>> g_modulated;  // factors given, transparency
std::vector<uint32_t> g_factors;
void* (*g_prepare)(RenderKernelTable*, ZSLStackHeapHandle, const void*) = nullptr;
int32_t (*g_modulate)(RenderKernelTable*, void*, const void*, int32_t) = nullptr;

// Copies the mesh record as it arrives and then calls the saved function with the same arguments,
// so the draw itself is unaffected. The const is cast away for the accessors; nothing is written.
void* RecordingPrepare(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* primitive) {
  auto* m = static_cast<E3D_PRIMITIVE_MESH_POLY*>(const_cast<void*>(primitive));
  Recorded r{m->header.kind, m->header.surface, {}, {}, {}, {}};
  const uint32_t* block = e3dMeshIndexBlock(m);
  const uint32_t* f = block + 2;
  // Each face is its corner count followed by that many indices, so the step is one more than the
  // count. For the words 40, 2, 3, 0, 1, 2, 3, 0, 2, 3 the walk starts at the third, takes {0, 1,
  // 2}, moves on by four and takes {0, 2, 3}.
  for (uint32_t i = 0; i < block[1]; ++i) {
    r.faces.emplace_back(f + 1, f + 1 + f[0]);
    f += 1 + f[0];
  }
  r.positions.assign(m->positions, m->positions + m->header.count);
  if (m->normals) r.normals.assign(m->normals, m->normals + m->header.count);
  r.items.assign(m->items, m->items + m->header.count);
  g_prepared.push_back(r);
  return g_prepare(ctx, stack, primitive);
}

int32_t RecordingModulate(RenderKernelTable* ctx, void* record, const void* factors, int32_t transparency) {
  g_modulated.emplace_back(factors != nullptr, transparency);
  // Null factors mean that no colour is applied. Otherwise two words are copied, the multiplied
  // and the added colour; after a null call the words of an earlier one remain, so the flag in
  // g_modulated must be checked first.
  if (factors) {
    const auto* w = static_cast<const uint32_t*>(factors);
    g_factors.assign(w, w + 2);
  }
  return g_modulate(ctx, record, factors, transparency);
}

// A context whose pending primitives' render pair is recorded.
class RecordingContext : public MGLStandardRenderContext {
 public:
  std::vector<std::pair<bool, int32_t>> pairs;

 protected:
  // Notes the arguments the flush chose and then renders as usual, so tests can check both the
  // choice and the picture. The list stays empty when the flush finds nothing to render.
  int32_t RenderPendingPolygons(bool shared, int32_t bandRows) override {
    pairs.emplace_back(shared, bandRows);
    return MGLStandardRenderContext::RenderPendingPolygons(shared, bandRows);
  }
};

class RenderPolygon3DTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    // The globals outlive a test, so records of an earlier one would otherwise be counted here.
    g_prepared.clear();
    g_modulated.clear();
    g_factors.clear();
    target = NewImage(32, 32);
    depth = NewImage(32, 32, formatDepth, 32);
    rc = std::make_unique<RecordingContext>();
    ASSERT_EQ(rc->AttachTargetImage(target.get(), depth.get(), nullptr), 0);
    // Read as a centre of (16, 16) and a distance of 32, this puts the quad's edges at 16 - 4 x 32
    // / 10 = 3.2 and at 28.8, well inside the 32 x 32 target.
    const float screen[3] = {16, 16, 32};
    rc->SetProjectionScreen(screen, 1.0, 1.0);
    ASSERT_EQ(rc->FillClearTarget(0xFF102030, 0), 0);
    material.SetSurfaceAttribute(S3DSurfaceAttribute(0x1, S3DColor{0x00FFFFFF, 0}, 0.0f));
  }
  void TearDown() override {
    rc.reset();
    material.DeleteAllMaterialBuffers();
    target.reset();
    depth.reset();
    HeapBalancedTest::TearDown();
  }
  // Records what the polygon renderer prepares and modulates.
  void Hook() {
    // The hooks go into the slot table of this context's own kernel and vanish with it. Call this
    // once per context: a second call would save the recording functions as the originals, and
    // they would then call themselves without end.
    RenderKernelTable* own = rc->GetPolygonRenderer().GetRenderContext();
    ASSERT_NE(own, nullptr);
    g_prepare = own->slots.PreparePrimitive;
    g_modulate = own->slots.ModulatePrimitive;
    own->slots.PreparePrimitive = RecordingPrepare;
    own->slots.ModulatePrimitive = RecordingModulate;
  }

  std::unique_ptr<MGLImage> target, depth;
  S3DMaterial material;
  std::unique_ptr<RecordingContext> rc;  // after the images: detaches before they go
  const S4DFloatVector quad[4] = {{-4, -4, 10, 0}, {4, -4, 10, 0}, {4, 4, 10, 0}, {-4, 4, 10, 0}};
  const S4DFloatVector facing[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
  // The coordinates run to 2, so a texture is repeated twice in each direction over the quad.
  const S2DFloatVector uv[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const uint32_t twoTriangles[6] = {0, 1, 2, 0, 2, 3};
};

// Draws a lit, textured quad through the context and again by calling a kernel's slots directly,
// and expects identical pixels. What the context adds in between, such as conversion, recording
// and flushing, must therefore not change the result by a single bit.
TEST_F(RenderPolygon3DTest, LitTexturedMeshEqualsTheKernelDrivenDirectly) {
  auto tex = NewImage(2, 2);
  SetTexels(tex.get(), {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF});
  S3DSurfaceAttribute attr(0x1 | 0x1000, S3DColor{0x00FFFFFF, 0}, 0.0f);
  attr.nAmbient = 64;
  material.SetSurfaceAttribute(attr);
  material.SetTexture(tex.get(), 0, textureMain, 1.0f, 0.0f, nullptr);
  S3DLightEntry lights[2];
  lights[0].typeLight = lightTypeVector;
  lights[0].rgbColor = 0x00C0A080;
  lights[0].fpBrightness = 1.0f;
  lights[0].vecDirection = S4DFloatVector{0.3f, -0.2f, 1.0f, 0.0f};
  lights[1].typeLight = lightTypeAmbient;
  lights[1].rgbColor = 0x00202020;

  for (const int32_t transparency : {0, 128}) {
    SCOPED_TRACE(transparency);
    ASSERT_EQ(rc->FillClearTarget(0xFF102030, 0), 0);
    ASSERT_EQ(rc->SetLightEntries(lights, 2), 0);
    // An identity transformation without a colour leaves just the transparency to be passed on,
    // matching the null factors in the direct call below.
    rc->SetMatrixTransformation(S3DMatrix(), S3DVector(), nullptr, transparency);
    ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, uv, nullptr, twoTriangles), 0);
    EXPECT_TRUE(rc->HasPendingPolygons());
    ASSERT_EQ(rc->Flush(), 0);
    EXPECT_FALSE(rc->HasPendingPolygons());

    // The same mesh record, lights, projection and target, straight into
    // a kernel.
    std::vector<uint32_t> pixels(32 * 32, 0xFF102030), depthPixels(32 * 32, MGLRenderPolygonInterface::kClearDepth);
    // Describes a vector as a 32 x 32 image: 32 pixels of four bytes make the pitch of 128. The
    // record points into the vector, which must not be resized afterwards.
    auto image = [](ZGL_IMAGE_INFO& i, std::vector<uint32_t>& p) {
      i = ZGL_IMAGE_INFO{};
      i.size = ZGL_IMAGE_INFO_PLAIN;
      i.pixels = reinterpret_cast<uint8_t*>(p.data());
      i.width = i.height = 32;
      i.bitsPerPixel = 32;
      i.pitch = 128;
      i.imageBytes = 128 * 32;
    };
    ZGL_IMAGE_INFO t, d;
    image(t, pixels);
    image(d, depthPixels);
    RenderKernelTable* k = zglCreateRenderKernel();
    ASSERT_NE(k, nullptr);
    const float projection[3] = {16, 16, 32};
    k->slots.AttachTarget(k, &t, nullptr, &d, projection);
    // The context's mode bits are taken over, so both kernels run with the same settings.
    k->slots.SetRenderFlags(k, rc->GetModeBits());
    E3D_LIGHT_DESC desc[2] = {};
    desc[0].type = E3D_LIGHT_DIRECTIONAL;
    // Copies the colour as bytes with the lowest first: 0x00C0A080 becomes 80, A0, C0, 00 on a
    // little-endian machine.
    std::memcpy(desc[0].color, &lights[0].rgbColor, 4);
    desc[0].intensity = 1.0f;
    desc[0].fogStart = 1.0f;
    desc[0].vector[0] = 0.3f;
    desc[0].vector[1] = -0.2f;
    desc[0].vector[2] = 1.0f;
    desc[1].type = E3D_LIGHT_AMBIENT;
    std::memcpy(desc[1].color, &lights[1].rgbColor, 4);
    desc[1].intensity = 1.0f;
    k->slots.SetLights(k, 0, 2, desc);
    // The context's own converted record is used, texture pointer included. That works because the
    // mesh has already been drawn through the context, which brought the record up to date.
    S3DMaterialE3DSurfaceAttribute* converted = S3DMaterialE3DSurfaceAttribute::Of(&material);
    ASSERT_NE(converted, nullptr);
    std::vector<E3D_FLOAT_VECTOR> p, n;
    for (int i = 0; i < 4; ++i) {
      p.push_back({quad[i].x, quad[i].y, quad[i].z, 0});
      n.push_back({0, 0, -1, 0});
    }
    // The mesh record has a variable length, with the vertex items and the index block behind the
    // fixed part, so it is built in zeroed storage of 512 bytes that is aligned for its pointers.
    std::vector<uint64_t> store(64, 0);
    auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(store.data());
    m->header = {E3D_PRIM_MESH | E3D_PRIM_NORMALS | E3D_PRIM_TEXCOORDS, &converted->Front(), 4, 0};
    m->positions = p.data();
    m->normals = n.data();
    for (int i = 0; i < 4; ++i) m->items[i].uv = {uv[i].x, uv[i].y};
    // The first word is the size of the block in bytes, ten words of four. The block's place is
    // asked for with nothing but the record to go by, so the header is filled in first.
    const uint32_t block[10] = {40, 2, 3, 0, 1, 2, 3, 0, 2, 3};
    std::memcpy(e3dMeshIndexBlock(m), block, sizeof block);
    ZSLStackHeapHandle stack = zslStackHeapCreate(0x10000, 0x10000, 0);
    // From here the slots run in the order the kernel needs, each working on the result of the one
    // before: prepare, process, modulate, sort, set up and draw. A set-up result other than 0
    // means that there is nothing to draw.
    void* prepared = k->slots.PreparePrimitive(k, stack, m);
    ASSERT_NE(prepared, nullptr);
    void* polygon = k->slots.ProcessPrimitive(k, stack, prepared);
    ASSERT_NE(polygon, nullptr);
    k->slots.ModulatePrimitive(k, polygon, nullptr, transparency);
    void* list[1] = {polygon};
    k->slots.SortPrimitives(k, list, 1, 1);
    if (k->slots.SetUpPrimitive(k, list[0]) == 0) k->slots.DrawPrimitive(k);
    // The prepared records were made on this stack heap, so it goes after the draw that reads
    // them, and the kernel after it.
    zslStackHeapDestroy(stack);
    k->slots.Release(k);

    // Two empty pictures would also be equal, so the number of drawn pixels is checked as well.
    // The corner pixel shows that the quad did not cover the background.
    int differ = 0, drawn = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        differ += PixelAt(target.get(), x, y) != pixels[y * 32 + x];
        drawn += pixels[y * 32 + x] != 0xFF102030;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(drawn, 100);
    EXPECT_EQ(PixelAt(target.get(), 0, 0), 0xFF102030u);
  }
  rc->DetachTargetImage();
}

TEST_F(RenderPolygon3DTest, MaterialsBecomeFrontAndBackSurfaceRecords) {
  auto main = NewImage(4, 4), sub = NewImage(4, 4), lum = NewImage(4, 4), back0 = NewImage(4, 4),
       back1 = NewImage(4, 4);
  // The values are distinct, 11 to 17 for the numeric fields, so two fields swapped in the
  // conversion would be noticed.
  S3DSurfaceAttribute front(0x1000 | 0x5, S3DColor{0x00112233, 0x00010203}, 0.0f);
  front.colorShade = S3DColor{0x00445566, 0x00070809};
  front.nAmbient = 11;
  front.nDiffusion = 12;
  front.nSpecular = 13;
  front.nSpecularSize = 14;
  front.nTransparency = 15;
  front.nDeepness = 16;
  front.nReflection = 17;
  S3DSurfaceAttribute back(0x1000, S3DColor{0x00AABBCC, 0}, 0.0f);
  material.SetSurfaceAttribute(front);
  material.SetBackSurfaceAttribute(back);
  material.EnableBackSurfaceAttribute(true);
  material.SetSubTextureZ(100.0);
  // The second argument is the texture's slot. The sub texture's slot sets its distance step: slot
  // 2 doubles the scale, while slot 1, used for the back side below, leaves it at 1 and the depth
  // at 100.
  material.SetTexture(main.get(), 0, textureMain, 1.0f, 0.0f, nullptr);
  material.SetTexture(sub.get(), 2, textureSub, 1.0f, 0.0f, nullptr);
  material.SetTexture(lum.get(), 4, textureLuminous, 0.5f, 0.0f, nullptr);
  material.SetBackTexture(back0.get(), 0, textureMain, 1.0f, 0.0f, nullptr);
  material.SetBackTexture(back1.get(), 1, textureAlpha, 1.0f, 0.0f, nullptr);

  // Asking for the record converts the material, without a draw. The record is then kept with the
  // material, which is why a second request returns the same pointer.
  S3DMaterialE3DSurfaceAttribute* c = S3DMaterialE3DSurfaceAttribute::Of(&material);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->GetClassName(), "MirelGL::S3DMaterialE3DSurfaceAttribute");
  EXPECT_EQ(c->GetKind(), S3DMaterialBuffer::kindConvertedAttribute);
  EXPECT_EQ(S3DMaterialE3DSurfaceAttribute::Of(&material), c);  // one buffer
  EXPECT_TRUE(c->IsTwoSided());
  const E3D_SURFACE_ATTRIBUTE& f = c->Front();
  const ZGL_IMAGE_INFO* tMain = MGLImageE3DTexture::GetTexture(main.get());
  const ZGL_IMAGE_INFO* tSub = MGLImageE3DTexture::GetTexture(sub.get());
  const ZGL_IMAGE_INFO* tLum = MGLImageE3DTexture::GetTexture(lum.get());
  ASSERT_TRUE(tMain && tSub && tLum);
  EXPECT_EQ(f.flags, 0x1005u);
  EXPECT_EQ(f.word1, 0u);
  EXPECT_EQ(f.color, 0x00112233u);
  EXPECT_EQ(f.color2, 0x00010203u);
  EXPECT_EQ(f.texture1, tMain);
  EXPECT_EQ(f.texture2, tLum);
  EXPECT_EQ(f.farDepth, 200.0f);  // 2^(2 - 1) x 100
  EXPECT_EQ(f.farScale, 2.0f);
  EXPECT_EQ(f.texture3, tSub);
  EXPECT_EQ(f.texture4, tLum);
  // The luminous weight of 0.5 is carried as a fixed-point number with 256 for one, hence 128.
  EXPECT_EQ(f.carried[1], 128u);
  EXPECT_EQ(f.ambientLevel, 11);
  EXPECT_EQ(f.diffuse, 12);
  EXPECT_EQ(f.specular, 13);
  EXPECT_EQ(f.sharpness, 14);
  EXPECT_EQ(f.transparency, 15);
  EXPECT_EQ(f.viewAngleFactor, 16);
  EXPECT_EQ(f.baseColorA, 0x00445566u);
  EXPECT_EQ(f.baseColorB, 0x00070809u);
  EXPECT_EQ(f.parameter, 17u);

  // The back side takes its first set texture of 1 to 3 whatever its type,
  // and has no luminous step.
  const E3D_SURFACE_ATTRIBUTE& b = c->Back();
  EXPECT_EQ(b.color, 0x00AABBCCu);
  EXPECT_EQ(b.texture1, MGLImageE3DTexture::GetTexture(back0.get()));
  EXPECT_EQ(b.texture3, MGLImageE3DTexture::GetTexture(back1.get()));
  EXPECT_EQ(b.farScale, 1.0f);
  EXPECT_EQ(b.farDepth, 100.0f);
  EXPECT_EQ(b.texture2, nullptr);
  EXPECT_EQ(b.texture4, nullptr);
  EXPECT_EQ(b.carried[1], 0u);

  // The own environment flag: words 4 and 5 the main texture, word 6 zero.
  S3DSurfaceAttribute env(0x2000, S3DColor{0x00FFFFFF, 0}, 0.0f);
  S3DMaterial second(env);
  second.SetTexture(main.get(), 0, textureMain, 1.0f, 0.0f, nullptr);
  // The sub texture is set but must not show up: with the environment flag the second texture is
  // the main one again, and neither a distance nor a third texture is filled in.
  second.SetTexture(sub.get(), 1, textureSub, 1.0f, 0.0f, nullptr);
  S3DMaterialE3DSurfaceAttribute* e = S3DMaterialE3DSurfaceAttribute::Of(&second);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->IsTwoSided());
  EXPECT_EQ(e->Front().texture1, tMain);
  EXPECT_EQ(e->Front().texture2, tMain);
  EXPECT_EQ(e->Front().farDepth, 0.0f);
  EXPECT_EQ(e->Front().texture3, nullptr);
}

TEST_F(RenderPolygon3DTest, AChangedMaterialIsRefreshedAtTheNextDraw) {
  Hook();
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
  S3DMaterialE3DSurfaceAttribute* c = S3DMaterialE3DSurfaceAttribute::Of(&material);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Front().color, 0x00FFFFFFu);
  material.SetSurfaceAttribute(S3DSurfaceAttribute(0x1, S3DColor{0x00123456, 0}, 0.0f));
  EXPECT_TRUE(c->IsModified());
  // Changing the material just marks the record as modified. The old colour has to stay until the
  // next draw, which then updates the record in place and clears the mark.
  EXPECT_EQ(c->Front().color, 0x00FFFFFFu);  // not before the draw
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
  EXPECT_FALSE(c->IsModified());
  EXPECT_EQ(c->Front().color, 0x00123456u);
  ASSERT_EQ(g_prepared.size(), 2u);
  // Compared by content, because the recorded mesh need not point at the material's own record.
  // This has to happen before the flush, while the pointer in the recording is still good.
  EXPECT_EQ(std::memcmp(g_prepared[1].surface, &c->Front(), sizeof(E3D_SURFACE_ATTRIBUTE)), 0);
  rc->Flush();
}

TEST_F(RenderPolygon3DTest, TriangleRecordsFromListsStripsAndKinds) {
  Hook();
  const S4DFloatVector strip[6] = {{-4, -4, 10, 0}, {-4, 4, 10, 0}, {0, -4, 10, 0},
                                   {0, 4, 10, 0},   {4, -4, 10, 0}, {4, 4, 10, 0}};
  // These indices are all beyond the six vertices, so a strip that looked at them would lose its
  // triangles.
  const uint32_t bogus[12] = {99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 88};
  // Six vertices give four triangles. Odd ones swap their last two corners, so triangle 1 is {1,
  // 3, 2} instead of {1, 2, 3}; otherwise every second triangle would face the other way.
  const std::vector<std::vector<uint32_t>> stripFaces = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}};
  struct Case {
    const char* name;
    int32_t kind;
    uint32_t countIndex, countVertex;
    const S4DFloatVector* positions;
    const uint32_t* indices;
    int32_t result;
    std::vector<std::vector<uint32_t>> faces;  // none: nothing recorded
  };
  // The middle triangle {0, 1, 9} refers past the four vertices and is dropped whole, while those
  // on both sides of it stay.
  const uint32_t partly[9] = {0, 1, 2, 0, 1, 9, 1, 2, 3};
  const Case cases[] = {
      {"strip alternates the winding", primitiveTriangleStrip, 0, 6, strip, nullptr, 0, stripFaces},
      {"a strip ignores the indices", primitiveTriangleStrip, 12, 6, strip, bogus, 0, stripFaces},
      {"list", primitiveTriangle, 6, 4, quad, twoTriangles, 0, {{0, 1, 2}, {0, 2, 3}}},
      {"an index out of range drops its triangle", primitiveTriangle, 9, 4, quad, partly, 0,
       {{0, 1, 2}, {1, 2, 3}}},
      {"kind 6", 6, 6, 4, quad, twoTriangles, 3, {}},
      {"no vertices", primitiveTriangle, 6, 0, quad, twoTriangles, 3, {}},
      {"no positions", primitiveTriangle, 6, 4, nullptr, twoTriangles, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_prepared.clear();
    EXPECT_EQ(rc->AddIndexedPrimitive(&material, 0, c.kind, c.countIndex, c.countVertex, c.positions, nullptr,
                                      nullptr, nullptr, c.indices),
              c.result);
    if (c.faces.empty()) {
      // An empty list of faces marks a refused call, which must not even reach the prepare step.
      EXPECT_TRUE(g_prepared.empty());
      continue;
    }
    ASSERT_EQ(g_prepared.size(), 1u);
    EXPECT_EQ(g_prepared[0].faces, c.faces);
    // The normals flag is set although none were passed: the renderer computes them and hands on a
    // mesh that has them.
    EXPECT_EQ(g_prepared[0].kind, E3D_PRIM_MESH | E3D_PRIM_NORMALS);
  }
  rc->Flush();
}

TEST_F(RenderPolygon3DTest, AVertexBufferRendersItselfIntoTheContext) {
  Hook();
  EXPECT_EQ(rc->AddVertexBuffer(&material, 0, nullptr, 0, -1, 0, nullptr, nullptr), 3);
  {
    // The vertex buffer is gone before the flush, so the context must have taken over what it
    // needs while the buffer was being added.
    S3DVertexBuffer vb;
    ASSERT_EQ(vb.AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
    ASSERT_EQ(rc->AddVertexBuffer(&material, 0, &vb, 0, -1, 0, nullptr, nullptr), 0);
  }
  ASSERT_EQ(g_prepared.size(), 1u);
  EXPECT_EQ(g_prepared[0].faces, (std::vector<std::vector<uint32_t>>{{0, 1, 2}, {0, 2, 3}}));
  rc->Flush();
}

TEST_F(RenderPolygon3DTest, CountsWhoseRecordPassesTwoGigabytesAreRefused) {
  Hook();
  // Nothing is read: the sizes are refused from the counts alone.
  const uint32_t index[3] = {0, 1, 2};
  // 0x10000000 positions of 16 bytes are 2^32 bytes, which would be 0 in 32-bit arithmetic. The
  // quad has just four vertices, so reading on the strength of these counts would run off the
  // array.
  EXPECT_EQ(rc->AddTriangleStrip(&material, 0, 0x10000000u, quad, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rc->AddTriangleStrip(&material, 0, 0xFFFFFFFFu, quad, nullptr, nullptr, nullptr), 1);
  // The index side alone is too large here: a triangle takes four words, its corner count and
  // three indices, so 0x08000000 triangles need 2^31 bytes, one more than an int32 can hold.
  EXPECT_EQ(rc->AddIndexedTriangleList(&material, 0, 0x08000000u, 3, quad, nullptr, nullptr, nullptr, index), 1);
  EXPECT_EQ(rc->AddIndexedTriangleList(&material, 0, 1, 0x20000000u, quad, nullptr, nullptr, nullptr, index), 1);
  EXPECT_TRUE(g_prepared.empty());
  EXPECT_FALSE(rc->HasPendingPolygons());
}

TEST_F(RenderPolygon3DTest, PassesOfTwoSidedMaterialsAndTheirVertexData) {
  Hook();
  const S3DColor pairs[4] = {{0x00FF0000, 1}, {0x0000FF00, 2}, {0x000000FF, 3}, {0x00FFFFFF, 4}};
  // Not textured: the colour pairs go in with record flag 4; without
  // normals each vertex takes the normalised sum of its faces' normals.
  material.SetBackSurfaceAttribute(S3DSurfaceAttribute(0x1, S3DColor{0x00ABCDEF, 0}, 0.0f));
  material.EnableBackSurfaceAttribute(true);
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, nullptr, uv, pairs, twoTriangles), 0);
  // One call gives two meshes, the front pass first and the back pass second, each with the
  // surface record of its side. Texture coordinates were passed too, but an untextured material
  // leaves their flag out.
  ASSERT_EQ(g_prepared.size(), 2u);
  S3DMaterialE3DSurfaceAttribute* c = S3DMaterialE3DSurfaceAttribute::Of(&material);
  EXPECT_EQ(std::memcmp(g_prepared[0].surface, &c->Front(), sizeof(E3D_SURFACE_ATTRIBUTE)), 0);
  EXPECT_EQ(std::memcmp(g_prepared[1].surface, &c->Back(), sizeof(E3D_SURFACE_ATTRIBUTE)), 0);
  for (const Recorded& r : g_prepared) {
    EXPECT_EQ(r.kind, E3D_PRIM_MESH | E3D_PRIM_NORMALS | E3D_PRIM_COLORS);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r.items[i].color.a, pairs[i].rgbMul);
      EXPECT_EQ(r.items[i].color.b, pairs[i].rgbAdd);
    }
  }
  for (int i = 0; i < 4; ++i) {
    // Both faces lie in one plane, so the sum of their normals points straight along z and has
    // length 1 after normalising. The sign depends on the winding and is left open, but the back
    // pass must use the exact opposite.
    EXPECT_FLOAT_EQ(std::abs(g_prepared[0].normals[i].z), 1.0f);
    EXPECT_EQ(g_prepared[1].normals[i].z, -g_prepared[0].normals[i].z);
  }

  // Textured: the texture coordinates with record flag 2; positions go
  // through the current transformation.
  g_prepared.clear();
  material.EnableBackSurfaceAttribute(false);
  material.SetSurfaceAttribute(S3DSurfaceAttribute(0x1000, S3DColor{0x00FFFFFF, 0}, 0.0f));
  // The shift of (1, 2, 3) moves the first corner from x = -4 to -3 and from z = 10 to 13. The
  // normal is a direction and stays at -1. The colour pairs are passed again but left out for the
  // textured mesh.
  rc->SetMatrixTransformation(S3DMatrix(), S3DVector{1, 2, 3}, nullptr, 0);
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, uv, pairs, twoTriangles), 0);
  ASSERT_EQ(g_prepared.size(), 1u);
  EXPECT_EQ(g_prepared[0].kind, E3D_PRIM_MESH | E3D_PRIM_NORMALS | E3D_PRIM_TEXCOORDS);
  EXPECT_EQ(g_prepared[0].items[2].uv.u, 2.0f);
  EXPECT_EQ(g_prepared[0].positions[0].x, -3.0f);
  EXPECT_EQ(g_prepared[0].positions[0].z, 13.0f);
  EXPECT_EQ(g_prepared[0].normals[0].z, -1.0f);
  rc->Flush();
}

TEST_F(RenderPolygon3DTest, TheEntryColourGoesInUnlessNeutral) {
  Hook();
  struct Case {
    bool push;
    S3DColor color;
    int32_t transparency;
    bool factors;
  };
  // Multiplying by white and adding black changes nothing, so such an entry is passed as null
  // factors, though its transparency still counts. Adding as little as 1 makes the colour matter.
  const Case cases[] = {
      {false, {0, 0}, 0, false},                      // empty stack
      {true, {0x00FFFFFF, 0}, 40, false},             // neutral
      {true, {0xFF808080, 0x00000010}, 0, true},
      {true, {0x00FFFFFF, 0x00000001}, 256, true},
  };
  for (const Case& c : cases) {
    // Empties the transformation stack, so that an entry of the case before does not combine with
    // this one.
    rc->ResetTransformation();
    if (c.push) rc->SetMatrixTransformation(S3DMatrix(), S3DVector(), &c.color, c.transparency);
    g_modulated.clear();
    ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
    ASSERT_EQ(g_modulated.size(), 1u);
    EXPECT_EQ(g_modulated[0].first, c.factors);
    EXPECT_EQ(g_modulated[0].second, c.push ? c.transparency : 0);
    if (c.factors) { EXPECT_EQ(g_factors, (std::vector<uint32_t>{c.color.rgbMul, c.color.rgbAdd})); }
  }
  rc->Flush();
}

TEST_F(RenderPolygon3DTest, LightListWithProjectionLightsAmbientAndFog) {
  auto map = NewImage(8, 8, formatDepth, 32);
  S3DLightEntry lights[4];
  lights[0].typeLight = lightTypeVector | lightShadowMapping;  // index 0: has a map
  lights[0].rgbColor = 0x00102030;
  lights[0].fpBrightness = 0.5f;
  lights[0].vecDirection = S4DFloatVector{0, 0, 1, 0};
  lights[1].typeLight = lightTypeVector | lightShadowMapping;  // index 1: no map
  lights[1].vecDirection = S4DFloatVector{1, 0, 0, 0};
  lights[2].typeLight = lightTypePoint;
  lights[2].vecPosition = S4DFloatVector{1, 2, 3, 0};
  lights[3].typeLight = lightTypeAmbient;
  lights[3].rgbColor = 0x00050607;
  S3DRenderContextInterface::ShadowMapInfo info;
  info.vLight = S4DFloatVector{1, 2, 3, 0};
  // Given with length 2 on purpose, to show that the projector's direction is normalised. The two
  // gaps below are powers of two, which a float holds exactly, so they can be compared with plain
  // equality.
  info.vRay = S4DFloatVector{0, 0, 2, 0};
  info.vTarget = S4DFloatVector{4, 5, 6, 0};
  info.vAxisX = S4DFloatVector{1, 0, 0, 0};
  info.vAxisY = S4DFloatVector{0, 1, 0, 0};
  info.fpFixErrorGap = 0.125f;
  info.fpVarErrorGap = 0.25f;
  ASSERT_EQ(rc->SetShadowMap(0, map.get(), info, nullptr), 0);
  ASSERT_EQ(rc->SetLightEntries(lights, 4), 0);
  rc->SetFog(0x00AABBCC, 100.0, 300.0);
  rc->EnableFog(true);

  uint32_t n = 0;
  const E3D_LIGHT_DESC* list = rc->GetLightList(n);
  // Four lights and one more entry for the fog, which is added at the end of the list.
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(list[0].type, lightTypeVector | lightShadowMapping);
  EXPECT_EQ(list[0].intensity, 0.5f);
  ASSERT_NE(list[0].projector, nullptr);
  const E3D_PROJECTOR& p = *list[0].projector;
  EXPECT_EQ(p.position.y, 2.0f);
  EXPECT_EQ(p.direction.z, 1.0f);  // normalised
  EXPECT_EQ(p.mapOrigin.x, 4.0f);
  EXPECT_EQ(p.mapU.x, 1.0f);
  EXPECT_EQ(p.mapV.y, 1.0f);
  EXPECT_EQ(p.depthImage, MGLImageE3DTexture::GetTexture(map.get()));
  EXPECT_EQ(p.depthBias, 0.125f);
  EXPECT_EQ(p.slopeBias, 0.25f);
  EXPECT_EQ(list[1].type, lightTypeVector);  // top bit cleared
  EXPECT_EQ(list[1].projector, nullptr);
  EXPECT_EQ(list[2].type, lightTypePoint);
  // The same field holds a direction for vector lights and a position for point lights; here it is
  // the position's z.
  EXPECT_EQ(list[2].vector[2], 3.0f);
  EXPECT_EQ(list[3].type, E3D_LIGHT_AMBIENT);
  EXPECT_EQ(list[3].color[0], 0x07);
  EXPECT_EQ(list[4].type, E3D_LIGHT_FOG);
  // Fog is carried as a start and a length: 300 - 100 = 200, beginning at 100.
  EXPECT_EQ(list[4].intensity, 200.0f);
  EXPECT_EQ(list[4].fogStart, 100.0f);
  EXPECT_EQ(list[4].color[2], 0xAA);
  // The polygon renderer holds the same list.
  EXPECT_EQ(rc->GetPolygonRenderer().GetLightCapacity(), 5u);
  EXPECT_EQ(rc->GetPolygonRenderer().GetLights()[4].type, E3D_LIGHT_FOG);

  // A camera turns directions and moves positions.
  S3DMatrix turn;
  // A quarter turn: x becomes -y and y becomes x. The direction (1, 0, 0) turns to (0, 1, 0). The
  // position (1, 2, 3) first has the camera's place (0, 0, 1) taken off, giving (1, 2, 2), and
  // then turns to (-2, 1, 2).
  turn.m[0][0] = 0;
  turn.m[0][1] = -1;
  turn.m[1][0] = 1;
  turn.m[1][1] = 0;
  rc->SetCamera(turn, S3DVector{0, 0, 1});
  // The list is fetched again after the camera moved, since it holds converted lights and not the
  // entries that were set.
  list = rc->GetLightList(n);
  EXPECT_EQ(list[1].vector[1], 1.0f);
  EXPECT_EQ(list[2].vector[0], -2.0f);
  EXPECT_EQ(list[2].vector[2], 2.0f);
  rc->EnableFog(false);
  list = rc->GetLightList(n);
  EXPECT_EQ(n, 4u);
  rc->DetachTargetImage();
}

TEST_F(RenderPolygon3DTest, FlushChoosesTheRenderPairAndMarks) {
  struct Case {
    const char* name;
    bool depth;
    uint64_t shading;
    std::pair<bool, int32_t> pair;
  };
  // Effect bits lead to rendering in bands of 8 rows, but only with a depth target. Bit 32, the
  // lowest of the second word, selects the shared way and overrides the bands even though the
  // effect bit is set too.
  const Case cases[] = {
      {"plain", true, 0, {false, 0}},
      {"effect bits with a depth target", true, 0x10, {false, 8}},
      {"effect bits without a depth target", false, 0x10, {false, 0}},
      {"second word bit 0", true, 0x10 | (uint64_t{1} << 32), {true, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rc->pairs.clear();
    ASSERT_EQ(rc->AttachTargetImage(target.get(), c.depth ? depth.get() : nullptr, nullptr), 0);
    rc->SetShadingFlag(c.shading);
    // Nothing pending: nothing rendered, the dirty target flushed.
    ASSERT_EQ(rc->FillClearTarget(0xFF000000, clearTargetColor), 0);
    EXPECT_TRUE(rc->IsTargetDirty());
    ASSERT_EQ(rc->Flush(), 0);
    EXPECT_TRUE(rc->pairs.empty());
    EXPECT_FALSE(rc->IsDrawn());
    EXPECT_FALSE(rc->IsTargetDirty());
    ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
    ASSERT_EQ(rc->Flush(), 0);
    ASSERT_EQ(rc->pairs.size(), 1u);
    EXPECT_EQ(rc->pairs[0], c.pair);
    EXPECT_TRUE(rc->IsDrawn());
    EXPECT_TRUE(rc->IsDepthUsed());
    EXPECT_FALSE(rc->IsTargetDirty());  // flushed to the stores
  }
  rc->SetShadingFlag(0);
}

TEST_F(RenderPolygon3DTest, AViewMissingTheTargetDrawsNoTriangles) {
  // The view starts at (40, 40), beyond the 32 x 32 target, so nothing of it can be seen. The mesh
  // is still accepted, and the flush drops it without a call to render.
  const MGLImageRect outside(40, 40, 5, 5);
  ASSERT_EQ(rc->FillClearTarget(0xFF102030, 0), 0);
  ASSERT_EQ(rc->AttachTargetImage(target.get(), depth.get(), &outside), 0);
  ASSERT_EQ(rc->AddIndexedTriangleList(&material, 0, 2, 4, quad, facing, nullptr, nullptr, twoTriangles), 0);
  ASSERT_EQ(rc->Flush(), 0);
  EXPECT_TRUE(rc->pairs.empty());
  EXPECT_FALSE(rc->HasPendingPolygons());
  for (int y = 0; y < 32; y += 4)
    for (int x = 0; x < 32; x += 4) EXPECT_EQ(PixelAt(target.get(), x, y), 0xFF102030u);
  rc->DetachTargetImage();
}

TEST_F(RenderPolygon3DTest, TexturesAreImageStoresOfKeyOne) {
  auto image = NewImage(5, 3);
  auto grey = NewImage(4, 4, formatGray | formatFlagPalette, 4);
  // The record is made on the first request and stored with the image. Materials keep the pointer,
  // so a repeated request has to give the same one.
  const ZGL_IMAGE_INFO* record = MGLImageE3DTexture::GetTexture(image.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(MGLImageE3DTexture::GetTexture(image.get()), record);  // one store
  MGLImageRect rect;
  MGLImageBufferInterface* store = image->FindBufferInterface(mglStoreKeyE3DTexture, &rect, true);
  ASSERT_NE(store, nullptr);
  EXPECT_STREQ(store->GetClassName(), "MirelGL::MGLImageE3DTexture");
  {
    // The pixels are compared under the lock, while the image's address is known. Equal pointers
    // show that the record refers to the image's memory and holds no copy.
    MGLImageBuffer rec;
    MGLImageBufferLock lock(image.get(), rec, MGLImageObject::lockRead);
    EXPECT_EQ(record->pixels, rec.pixels);  // a view over the image's pixels
    EXPECT_EQ(record->width, 5);
    EXPECT_EQ(record->height, 3);
    EXPECT_EQ(record->pitch, rec.info.pitchLine);
  }
  auto* texture = static_cast<MGLImageE3DTexture*>(store);
  // Invalidating marks the store as dirty and flushing cleans it, while the record stays at its
  // address, so pointers held by materials survive an ordinary change of pixels.
  EXPECT_EQ(texture->InvalidateRect(nullptr, nullptr), 0);
  EXPECT_TRUE(texture->IsDirty());
  EXPECT_EQ(texture->Flush(nullptr), 0);
  EXPECT_FALSE(texture->IsDirty());
  EXPECT_EQ(texture->GetRecord(), record);
  EXPECT_EQ(texture->Reload(nullptr, nullptr), 0);
  EXPECT_EQ(texture->Invalidate(), 0);
  EXPECT_FALSE(texture->IsReleasedWithImage(image.get()));
  const ZGL_IMAGE_INFO* paletted = MGLImageE3DTexture::GetTexture(grey.get());
  ASSERT_NE(paletted, nullptr);
  // Four bits per pixel can address 2^4 = 16 palette entries.
  EXPECT_EQ(paletted->paletteCount, 16u);
  EXPECT_NE(paletted->palette, nullptr);
  EXPECT_EQ(MGLImageE3DTexture::GetTexture(nullptr), nullptr);
}

}  // namespace

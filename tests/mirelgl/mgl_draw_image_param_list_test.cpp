/*
 * Builds lists of image draws and checks what they hand on, with recorders in place of a real
 * renderer. AddImage merges each paint parameter with the list's transform and transparency and
 * keeps its own copies of matrices and points. DrawTo replays the entries to a paint object, while
 * RenderTo turns runs of entries on one atlas into indexed triangle lists for a render buffer. The
 * material for a run comes from a global provider, which the fixture swaps for TestProvider and
 * puts back afterwards. TestProvider notes its arguments in globals, so a test must read them
 * right after the RenderTo they belong to.
 */
#include "common/mirelgl/mgl_draw_image_param_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_texture.h"
#include "common/mirelgl/render3d/mgl_image_no_shade_material_interface.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "fake_atlas_image.h"
#include "paint_recorder.h"


namespace mgl_draw_image_param_list_test {
using namespace MirelGL;

// Owns copies, so a recording stays valid once the caller's arrays are gone. A vertex takes four
// floats in positions, two in texels and two words in colors, first the multiplier and then the
// added colour; a triangle takes three indices.
struct RecordedTriangles {
  S3DMaterial* material;
  uint32_t flags;
  uint32_t triangles, vertices;
  std::vector<float> positions, texels;
  std::vector<uint32_t> colors, indices;
};

// Records the triangle lists; every other slot keeps nothing.
class RecordingRenderBuffer : public S3DRenderBufferInterface {
 public:
  std::vector<RecordedTriangles> calls;
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t flags, uint32_t triangles, uint32_t vertices,
                                 const S4DFloatVector* positions, const S4DFloatVector*, const S2DFloatVector* texels,
                                 const S3DColor* colors, const uint32_t* indices) override {
    // Reads the vector and colour structs as flat arrays. This relies on x and rgbMul being the
    // first members, on structs without padding, and on the three arrays not being null.
    const float* p = &positions->x;
    const float* t = &texels->x;
    const uint32_t* c = &colors->rgbMul;
    calls.push_back({material, flags, triangles, vertices, std::vector<float>(p, p + 4 * vertices),
                     std::vector<float>(t, t + 2 * vertices), std::vector<uint32_t>(c, c + 2 * vertices),
                     std::vector<uint32_t>(indices, indices + 3 * triangles)});
    return 0;
  }
  void SetShadingFlag(uint64_t) override {}
  uint64_t GetShadingFlag() override { return 0; }
  void AttachCustomShader(MSystem::SObject*) override {}
  MSystem::SObject* GetCustomShader() override { return nullptr; }
  void AppendMatrixTransformation(const S3DMatrix&, const S3DVector&, const S3DColor*, int32_t) override {}
  void SetMatrixTransformation(const S3DMatrix&, const S3DVector&, const S3DColor*, int32_t) override {}
  void GetMatrixTransformation(S3DMatrix&, S3DVector&, S3DColor&, int32_t&) override {}
  int32_t PushTransformation() override { return 0; }
  int32_t PopTransformation() override { return 0; }
  int32_t ResetTransformation() override { return 0; }
  void SetCustomShaderUniform(const char16_t*, int32_t, const void*, uint32_t) override {}
  void ResetCustomShaderUniform() override {}
  void SetOffsetBorderColor(uint32_t) override {}
  void SetOffsetBorderCoefficient(float, float) override {}
  int32_t SetOptionalFeature(int32_t, int32_t, const void*, uint32_t) override { return 1; }
  int32_t GetOptionalFeature(int32_t, int32_t, void*, uint32_t) override { return 1; }
  // The other drawing calls record nothing and return 1, so a list drawn by another route would
  // leave calls empty and fail the size checks.
  int32_t AddTriangleStrip(S3DMaterial*, uint32_t, uint32_t, const S4DFloatVector*, const S4DFloatVector*,
                           const S2DFloatVector*, const S3DColor*) override {
    return 1;
  }
  int32_t AddIndexedPrimitive(S3DMaterial*, uint32_t, int32_t, uint32_t, uint32_t, const S4DFloatVector*,
                              const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                              const uint32_t*) override {
    return 1;
  }
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface*, int32_t, int32_t, int32_t,
                          const S4DFloatMatrix*, const S3DColor*) override {
    return 1;
  }
  int32_t Flush() override { return 0; }
  // Ownership passes to the buffer. Nothing is deferred until Flush here, so the object can be
  // deleted at once.
  void AddTemporaryObject(ZSLObject* object) override { delete object; }
};

// One material per no-shade index, as the image's own store would give:
// the provider records what it was asked.
S3DMaterial g_materials[MGLImageNoShadeMaterialInterface::kMaterialCount];
// Overwritten at every provider call and not reset between tests: after several runs only the last
// request is left.
MGLImageObject* g_lastTextureImage = nullptr;
uint64_t g_lastTextureFlags = 0;

// Choosing the material by its no-shade index lets a test compare a recorded pointer with
// &g_materials[n], which checks the mapping from flags to index along with the flags.
S3DMaterial* TestProvider(MGLImageObject* image, MGLImageRect*, uint64_t flags) {
  g_lastTextureImage = image;
  g_lastTextureFlags = flags;
  return &g_materials[MGLImageNoShadeMaterialInterface::NoShadeMaterialIndex(flags)];
}

class DrawImageParamListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = mglSetPaintTextureProvider(TestProvider);
    // The materials are global and one test below gives them all a mask, so each test starts by
    // setting default attributes.
    for (S3DMaterial& m : g_materials) m.SetSurfaceAttribute(S3DSurfaceAttribute());
  }
  // Also undoes the null provider that one test installs before it ends.
  void TearDown() override { mglSetPaintTextureProvider(previous); }
  MGLPaintTextureProvider previous = nullptr;
};


TEST_F(DrawImageParamListTest, PositionTransformAndTransparency) {
  MGLDrawImageParamList list;
  FakeAtlasImage img(8, 4);
  MGLPaintParam p;
  p.ptPaint = MGLPoint(5, 5);
  list.AddImage(p, nullptr, nullptr);
  EXPECT_TRUE(list.IsEmpty());
  list.SetTransformation(MGLAffine(1, 0, 0, 1, 10.4f, 0));
  list.AddImage(p, &img, nullptr);
  ASSERT_EQ(list.GetCount(), 1u);
  // A pure translation is folded into the position, so no matrix is stored: 5 + 10.4 = 15.4,
  // rounded to 15.
  EXPECT_EQ(list.Params()[0].ptPaint, MGLPoint(15, 5));
  EXPECT_EQ(list.Params()[0].pAffine, nullptr);
  // A null source rectangle stands for the whole image, here 8 by 4.
  EXPECT_EQ(list.Rects()[0], MGLImageRect(0, 0, 8, 4));
  p.nFlags = paintFixedPosition;
  // With paintFixedPosition a position counts 1/65536 of a pixel, so 0x8000 is half a pixel. The
  // offset becomes 10.4 * 65536, rounded to 681574, and the sum is 714342. Rounding the offset to
  // whole pixels first would lose the 0.4.
  p.ptPaint = MGLPoint(0x8000, 0);
  list.AddImage(p, &img, nullptr);
  EXPECT_EQ(list.Params()[1].ptPaint.x, 0x8000 + int32_t(std::rint(10.4f * 65536.0)));  // offset scaled, then rounded
  // A rotating list transform is stored and combined.
  list.Clear();
  MGLAffine rot;
  rot.SetRotation(3.14159265358979 / 2);
  list.SetTransformation(rot);
  list.SetTransparency(128);
  p.nFlags = 0;
  p.ptPaint = MGLPoint(3, 0);
  p.nTransparency = 128;
  list.AddImage(p, &img, nullptr);
  const MGLPaintParam& d = list.Params()[0];
  ASSERT_NE(d.pAffine, nullptr);
  EXPECT_EQ(d.ptPaint, MGLPoint(0, 0));
  // The position has moved into the matrix, which is why ptPaint is zero: the image's origin is
  // first shifted to (3, 0) and then turned by 90 degrees to (0, 3). The tolerance allows for the
  // float cosine of a quarter turn not being exactly 0.
  S2DFloatVector q = d.pAffine->Transform(S2DFloatVector(0, 0));
  EXPECT_NEAR(q.x, 0, 1e-5);
  EXPECT_NEAR(q.y, 3, 1e-5);
  // Transparency runs from 0, opaque, to 256, and what combines is the opacity: 128 of 256 left
  // twice is 128 * 128 / 256 = 64, so the transparency is 256 - 64 = 192.
  EXPECT_EQ(d.nTransparency, 192);
  list.AppendTransparency(128);
  EXPECT_EQ(list.GetTransparency(), 192);
  // An appended value above 256 counts as fully transparent, so the total ends at 256 and not
  // beyond.
  list.AppendTransparency(300);
  EXPECT_EQ(list.GetTransparency(), 256);
  list.SetTransparency(999);
  EXPECT_EQ(list.GetTransparency(), 256);
}

TEST_F(DrawImageParamListTest, StorageGrowthKeepsPointersValid) {
  MGLDrawImageParamList list;
  FakeAtlasImage img(8, 4);
  MGLAffine a(2, 0, 0, 2, 0, 0);
  const float tri[6] = {0, 0, 8, 0, 0, 4};
  MGLPaintParam p;
  p.pAffine = &a;
  p.nFlags = paintPolygonShaped;
  p.pVertices = tri;
  p.countVertex = 3;
  for (int i = 0; i < 100; ++i) {
    p.ptPaint = MGLPoint(i, 0);
    list.AddImage(p, &img, nullptr);
  }
  // Entries point to matrices and points that the list itself stores, so growing that storage must
  // keep earlier pointers right. Checking starts after the last addition, when a stale pointer in
  // an early entry would show.
  for (int i = 0; i < 100; ++i) {
    const MGLPaintParam& d = list.Params()[i];
    ASSERT_NE(d.pAffine, nullptr);
    // The entry's own matrix is applied before the position, so the shift is i itself and not
    // doubled by the scale of 2.
    EXPECT_FLOAT_EQ(d.pAffine->a13, float(i));
    EXPECT_FLOAT_EQ(d.pAffine->a11, 2);
    ASSERT_EQ(d.countVertex, 3);
    EXPECT_FLOAT_EQ(d.pVertices[2], 8);
  }
  // Adding a list to itself copies what was there once.
  list.AddList(list);
  ASSERT_EQ(list.GetCount(), 200u);
  // Entry 150 is the copy of entry 50, hence the shift of 50. The copies need matrices and points
  // of their own in the list, although the source grows while it is read.
  EXPECT_FLOAT_EQ(list.Params()[150].pAffine->a13, 50);
  EXPECT_FLOAT_EQ(list.Params()[199].pVertices[5], 4);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  // Without paintPolygonShaped the points are not kept.
  p.nFlags = 0;
  list.AddImage(p, &img, nullptr);
  // p still carries its pointer and count of 3; the flag alone decides whether they are taken
  // over.
  EXPECT_EQ(list.Params()[0].pVertices, nullptr);
  EXPECT_EQ(list.Params()[0].countVertex, 0);
}

TEST_F(DrawImageParamListTest, RunsByAtlasAndDrawTo) {
  FakeAtlasImage x(64, 64), y(64, 64);
  FakeAtlasImage a(8, 8), b(8, 8), c(8, 8);
  a.atlas = &x;
  b.atlas = &x;
  c.atlas = &y;
  MGLDrawImageParamList list;
  uint32_t last = 99;
  EXPECT_EQ(list.CountBatches(&last), 0u);
  MGLPaintParam p;
  list.AddImage(p, &a, nullptr);
  list.AddImage(p, &b, nullptr);
  list.AddImage(p, &c, nullptr);
  // Neighbours on the same atlas form one run: a and b share x, and c on y starts the second.
  EXPECT_EQ(list.CountBatches(&last), 2u);
  EXPECT_EQ(last, 1u);
  PaintRecorder pc;
  EXPECT_EQ(list.DrawTo(&pc), 0);
  // DrawTo issues one draw per entry, so two runs still give three draws, and each names the added
  // image rather than its atlas.
  ASSERT_EQ(pc.draws.size(), 3u);
  EXPECT_EQ(pc.draws[2].image, &c);
  EXPECT_TRUE(pc.draws[0].hasClip);
}

TEST_F(DrawImageParamListTest, RenderBatchRecordsTriangles) {
  FakeAtlasImage atlas(256, 256);
  FakeAtlasImage img(10, 20);
  img.atlas = &atlas;
  // Away from the atlas's corner, so that a missing placement offset would show in the texels.
  img.atlasRect = MGLImageRect(100, 50, 10, 20);
  MGLDrawImageParamList list;
  MGLPaintParam p;
  p.ptPaint = MGLPoint(7, 9);
  p.nFlags = paintApplyColorAdd | paintWithZOrder;
  p.zOrder = 0.5f;
  p.rgbColorParam = 0x80402010u;
  list.AddImage(p, &img, nullptr);
  const float two[4] = {0, 0, 1, 1};
  MGLPaintParam poly;
  poly.nFlags = paintPolygonShaped;
  poly.pVertices = two;
  poly.countVertex = 2;
  list.AddImage(poly, &img, nullptr);  // two points: no triangles
  RecordingRenderBuffer rb;
  list.RenderTo(&rb, 0, 0, -1);
  ASSERT_EQ(rb.calls.size(), 1u);
  const RecordedTriangles& t = rb.calls[0];
  // Depth-ordered, smooth: the smooth material with depth test and write.
  EXPECT_EQ(t.material, &g_materials[0]);
  EXPECT_EQ(g_lastTextureFlags, kMGLTextureSmooth);
  // The provider is asked for the atlas, not for the image placed in it; otherwise images sharing
  // an atlas could not share a material.
  EXPECT_EQ(g_lastTextureImage, &atlas);
  EXPECT_EQ(t.flags, 3u);
  // These counts come from the first entry alone: the polygon of two points adds neither vertices
  // nor a call of its own.
  EXPECT_EQ(t.triangles, 2u);
  EXPECT_EQ(t.vertices, 4u);
  // Corners (0,0), (0,h), (w,h), (w,0) moved by the position; z from zOrder.
  const float wantPos[8] = {7, 9, 7, 29, 17, 29, 17, 9};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(t.positions[4 * k], wantPos[2 * k]);
    EXPECT_FLOAT_EQ(t.positions[4 * k + 1], wantPos[2 * k + 1]);
    EXPECT_FLOAT_EQ(t.positions[4 * k + 2], 0.5f);
  }
  // With two floats per vertex, 4 and 5 belong to vertex 2: 10 + 100 = 110 and 20 + 50 = 70.
  // Texels are in pixels of the atlas, not scaled to 0..1.
  EXPECT_FLOAT_EQ(t.texels[4], 110);  // (w, h) plus the atlas placement
  EXPECT_FLOAT_EQ(t.texels[5], 70);
  // Both triangles start at vertex 0 and share the diagonal from (0, 0) to (w, h).
  EXPECT_EQ(t.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(t.colors[0], 0xFFFFFFFFu);
  EXPECT_EQ(t.colors[1], 0x80402010u);

  // Transparency 0, 255 and 300 (and -1, compared unsigned).
  struct Case {
    // At 255 the opacity left is 256 - 255 = 1: the multiplier's alpha, 255 * 1 / 256, drops to 0,
    // and the added colour is scaled by that same 1. Above 256 the alpha is 0 as well but the
    // added colour stays whole, and -1 lands there because it is huge as an unsigned number.
    int32_t t;
    uint32_t mul, add;
  } cases[] = {{0, 0xFFFFFFFFu, 0x80402010u},
               {255, 0x00FFFFFFu, mglScaleColor(0x80402010u, 1u)},
               {300, 0x00FFFFFFu, 0x80402010u},
               {-1, 0x00FFFFFFu, 0x80402010u}};
  for (const Case& c : cases) {
    MGLPaintParam q = p;
    q.nTransparency = c.t;
    rb.calls.clear();
    // Calling RenderBatch with a count of 1 hands it the raw transparency, which AddImage would
    // have combined with the list's own. The image and rectangle are those of the first entry.
    list.RenderBatch(&rb, 0, 0, -1, 1, &q, list.Images(), list.Rects());
    ASSERT_EQ(rb.calls.size(), 1u);
    EXPECT_EQ(rb.calls[0].colors[0], c.mul) << c.t;
    EXPECT_EQ(rb.calls[0].colors[1], c.add) << c.t;
  }
  // Texture masks skip the run; no texture skips it too.
  S3DSurfaceAttribute masked;
  // The masks are compared with the upper 32 bits of the shading flags, hence the shift. Bit 4 in
  // the third argument of RenderTo refuses the run; the same bit in the second lets it through.
  masked.flagsShading = uint64_t{4} << 32;
  for (S3DMaterial& m : g_materials) m.SetSurfaceAttribute(masked);
  rb.calls.clear();
  list.RenderTo(&rb, 0, 4, -1);
  EXPECT_TRUE(rb.calls.empty());
  list.RenderTo(&rb, 4, 0, -1);
  EXPECT_EQ(rb.calls.size(), 1u);
  mglSetPaintTextureProvider(nullptr);
  rb.calls.clear();
  list.RenderTo(&rb, 0, 0, -1);
  EXPECT_TRUE(rb.calls.empty());
}

TEST_F(DrawImageParamListTest, SideBySideHalvesAndPolygonFans) {
  FakeAtlasImage img(40, 10, formatFlagSideBySide);
  // Placed at the atlas's corner, so the 20 added to a texel further down can come only from the
  // chosen half, 40 / 2.
  img.atlasRect = MGLImageRect(0, 0, 40, 10);
  MGLDrawImageParamList list;
  const float quad[10] = {0, 0, 4, 0, 6, 3, 4, 6, 0, 6};
  MGLPaintParam poly;
  poly.nFlags = paintPolygonShaped;
  poly.pVertices = quad;
  poly.countVertex = 5;
  list.AddImage(poly, &img, nullptr);
  RecordingRenderBuffer rb;
  list.RenderTo(&rb, 0, 0, 1);
  ASSERT_EQ(rb.calls.size(), 1u);
  EXPECT_EQ(rb.calls[0].triangles, 3u);
  // A polygon of n points becomes a fan of n - 2 triangles around point 0, here 5 - 2 = 3. Such a
  // fan covers the shape correctly for convex outlines like this one.
  EXPECT_EQ(rb.calls[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  EXPECT_FLOAT_EQ(rb.calls[0].texels[2], 4 + 20);  // side 1 reads the right half
  EXPECT_EQ(g_lastTextureFlags, kMGLTextureNoZTest | kMGLTextureSmooth);
}

TEST_F(DrawImageParamListTest, EachPaintModeRecordsItsNoShadeMaterial) {
  FakeAtlasImage img(8, 8);
  struct Case {
    uint64_t paintFlags;
    uint64_t shading;
    int32_t material;
  };
  // Smoothing is on unless paintUnsmoothStretch is set, and the depth test is off unless
  // paintWithZOrder is set. In the rows that order by depth, paintWithZOrderNoWrite adds just the
  // write ban. The last column pins the numbering of NoShadeMaterialIndex, which TestProvider
  // uses.
  const Case cases[] = {
      {0, kMGLTextureNoZTest | kMGLTextureSmooth, 1},
      {paintWithZOrder, kMGLTextureSmooth, 0},
      {paintWithZOrder | paintWithZOrderNoWrite, kMGLTextureNoZWrite | kMGLTextureSmooth, 2},
      {paintUnsmoothStretch, kMGLTextureNoZTest, 4},
      {paintWithZOrder | paintUnsmoothStretch, 0, 3},
      {paintFunctionAdd, kMGLTextureNoZTest | kMGLTextureSmooth | kMGLTextureAdditive, 10},
      {paintFunctionAdd | paintWithZOrder | paintWithZOrderNoWrite,
       kMGLTextureNoZWrite | kMGLTextureSmooth | kMGLTextureAdditive, 11},
  };
  for (const Case& c : cases) {
    MGLDrawImageParamList list;
    MGLPaintParam p;
    p.nFlags = c.paintFlags;
    list.AddImage(p, &img, nullptr);
    RecordingRenderBuffer rb;
    list.RenderTo(&rb, 0, 0, -1);
    ASSERT_EQ(rb.calls.size(), 1u) << c.paintFlags;
    EXPECT_EQ(g_lastTextureFlags, c.shading) << std::hex << c.paintFlags;
    EXPECT_EQ(rb.calls[0].material, &g_materials[c.material]) << std::hex << c.paintFlags;
    // The same 3 for each mode: depth, smoothing and blending reach the buffer through the
    // material, not through these flags.
    EXPECT_EQ(rb.calls[0].flags, 3u);
  }
}

}  // namespace mgl_draw_image_param_list_test

// Hostile string billboards: a render buffer that draws through the same
// shaper while a string is being drawn.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "mirelgl/render3d/mesh_shaper_test_support.h"
#include "support/heap_balance.h"

namespace s3d_mesh_shaper_billboards_attack_test {

using namespace MirelGL;
using namespace shaper_test;
using Glyph = S3DMeshShaper::GlyphItem;

// Glyph images held by a fixed atlas image; frame f at (8 f, 2).
class GlyphImage : public MGLImageObject {
 public:
  explicit GlyphImage(MGLImageObject* holder) : m_holder(holder) {}
  int32_t GetImageInfo(MGLImageInfo* info) override {
    *info = MGLImageInfo{};
    info->width = 64;
    info->height = 32;
    info->depth = 32;
    return 0;
  }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  MGLImageObject* GetAtlasImageObject(MGLImageRect* rect, uint32_t iFrame) override {
    *rect = MGLImageRect(8 * int32_t(iFrame % 8), 2, 8, 4);
    return m_holder;
  }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }

 private:
  MGLImageObject* m_holder;
};

// Claims billions of frames (more than any atlas holds), so every instance
// goes the per-frame path; with images, each frame is a fresh image (owned
// by the render buffer it is handed to), else it draws nothing.
class EndlessFramesImage : public GlyphImage {
 public:
  explicit EndlessFramesImage(bool images) : GlyphImage(nullptr), m_images(images) {}
  uint32_t GetFrameCount() override { return 0xFFFFFFFFu; }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override {
    ++requests;
    return m_images ? new GlyphImage(nullptr) : nullptr;
  }
  uint32_t requests = 0;

 private:
  bool m_images;
};

Glyph MakeGlyph(MGLImageObject* image, float x, uint32_t frame) {
  Glyph g{};
  g.pImage = image;
  g.iFrame = frame;
  g.width = 4;
  g.height = 2;
  g.vPosition = {x, 0, 0};
  g.rgbMulColor = 0xFFFFFFFFu;
  g.fpScaleX = g.fpScaleY = 1;
  g.vDirection = {0, 0, 1};
  return g;
}

// On its first triangle list draws a long string through the same shaper.
class ReenteringBuffer : public CapturingBuffer {
 public:
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override {
    const int32_t r = CapturingBuffer::AddIndexedTriangleList(material, nFlags, countTriangle, countVertex, vVertex,
                                                              vNormal, vUV, color, pIndex);
    uvs.push_back(last.uvs);
    if (shaper && !entered) {
      entered = true;
      innerResult = shaper->RenderStringBillboards(&inner, S3DMeshShaper::StringBillboardParameter{},
                                                   static_cast<uint32_t>(innerItems.size()), innerItems.data());
    }
    return r;
  }
  S3DMeshShaper* shaper = nullptr;
  std::vector<Glyph> innerItems;
  CapturingBuffer inner;
  bool entered = false;
  int32_t innerResult = -1;
  std::vector<std::vector<S2DFloatVector>> uvs;
};

class BillboardAttackTest : public HeapBalancedTest {};

TEST_F(BillboardAttackTest, RenderBufferDrawingThroughTheShaperMidStringKeepsTheOuterRuns) {
  GlyphImage atlasA(nullptr), atlasB(nullptr);
  GlyphImage glyphsA(&atlasA), glyphsB(&atlasB);
  auto* shaper = new S3DMeshShaper;
  {
    ReenteringBuffer rb;
    rb.shaper = shaper;
    for (int i = 0; i < 3000; ++i) rb.innerItems.push_back(MakeGlyph(&glyphsB, float(i), 5));
    // Three runs (A, B, A); frame 1 for A, 3 for B.
    const Glyph items[5] = {MakeGlyph(&glyphsA, 0, 1), MakeGlyph(&glyphsA, 1, 1), MakeGlyph(&glyphsB, 2, 3),
                            MakeGlyph(&glyphsA, 3, 1), MakeGlyph(&glyphsA, 4, 1)};
    S3DMeshShaper::StringBillboardParameter p{};
    p.vEye = {0, 0, -10};
    EXPECT_EQ(shaper->RenderStringBillboards(&rb, p, 5, items), 0);
    // The nested string is refused while the outer one is drawn...
    EXPECT_EQ(rb.innerResult, 1);
    EXPECT_EQ(rb.inner.calls, 0);
    // ...and the outer runs keep their own glyph rectangles.
    ASSERT_EQ(rb.uvs.size(), 3u);
    const float left[3] = {8, 24, 8};
    for (int r = 0; r < 3; ++r) {
      ASSERT_FALSE(rb.uvs[r].empty()) << r;
      EXPECT_EQ(rb.uvs[r][0].x, left[r]) << r;
    }
    // Afterwards the shaper draws the long string.
    EXPECT_EQ(shaper->RenderStringBillboards(&rb.inner, p, 3000, rb.innerItems.data()), 0);
    EXPECT_EQ(rb.inner.calls, 1);
  }
  delete shaper;
}

TEST_F(BillboardAttackTest, SpritesOfManyDistinctFramesDrawEveryRun) {
  // Each instance its own frame, the largest first. The frame table once
  // grew its room by half at every new frame, needing gigabytes (and
  // failing) after a few dozen frames; kept sorted by inserting at the
  // front it also moved every entry each time.
  struct Case {
    const char* name;
    uint32_t count;
    bool images;
  } cases[] = {{"300 frames with images", 300, true}, {"400,000 frames without images", 400000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<S4DFloatVector> at(c.count, S4DFloatVector{0, 0, 0, 0});
    std::vector<uint32_t> frames(c.count);
    for (uint32_t i = 0; i < c.count; ++i) frames[i] = 3 * (c.count - i) + (i % 2);
    EndlessFramesImage image(c.images);
    auto* shaper = new S3DMeshShaper;
    {
      CapturingBuffer rb;
      const S3DMeshShaper::BillboardDescription desc{&image, 0, 0, 1, 1, 0, 0};
      EXPECT_EQ(shaper->RenderSprites(&rb, S3DFloatMatrix(), {0, 0, -10}, 0, 0, desc, c.count, at.data(),
                                      frames.data(), nullptr, nullptr, nullptr, nullptr),
                0);
      EXPECT_EQ(image.requests, c.count);  // one request per frame used
      EXPECT_EQ(rb.calls, c.images ? int(c.count) : 0);
    }
    delete shaper;
  }
}

}  // namespace

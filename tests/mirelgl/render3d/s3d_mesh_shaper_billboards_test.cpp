// Image billboards: sprites through an atlas of all frames or one image per
// frame, their corners, orientations and depth offsets, and string
// billboards in runs of glyphs held by one image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/mgl_image_no_shade_material_interface.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "mirelgl/render3d/mesh_shaper_test_support.h"
#include "support/heap_balance.h"

namespace s3d_mesh_shaper_billboards_test {

using namespace MirelGL;
using namespace shaper_test;
using Desc = S3DMeshShaper::BillboardDescription;
using Glyph = S3DMeshShaper::GlyphItem;

// An image without pixels: a size, frames that may share one buffer, an
// offset inside its texture, and a no-shade store attached to it.
class BillboardImage : public MGLImageObject {
 public:
  // Frames default to none, which is what the atlases and frame images made below get; they have a
  // size but refuse any request for a frame.
  BillboardImage(int32_t w, int32_t h, uint32_t frames = 0) : m_w(w), m_h(h), m_frames(frames) {}
  // The image owns the store attached to it, so a material obtained through Material() should not
  // be used once its image is gone.
  ~BillboardImage() override { delete m_store; }

  int32_t GetImageInfo(MGLImageInfo* info) override {
    *info = MGLImageInfo{};
    info->width = m_w;
    info->height = m_h;
    info->depth = 32;
    return 0;
  }
  uint32_t GetFrameCount() override { return m_frames; }
  // Stands for an image whose frames can share one buffer. The request is counted before it can be
  // refused, so a count of 0 proves the caller did not even ask. On success it fills one rectangle
  // per frame and returns a new atlas that the caller must pass on or delete; 64 pixels of width
  // hold the eight frame columns, the last ending at 56 + 8.
  MGLImageObject* NewAnimationReference(MGLImageRect* rects, uint32_t count) override {
    ++animationRequests;
    if (!shared || count > m_frames) return nullptr;
    for (uint32_t i = 0; i < count; ++i) rects[i] = FrameRectOf(i);
    auto* atlas = new BillboardImage(64, 32);
    made.push_back(atlas);
    return atlas;
  }
  // Refuses a frame at or past the count, so an image with no frames refuses them all. Otherwise
  // it returns a new 8 x 4 image whose place is the frame's position: frame 5 gets (40, 2). Only
  // granted requests are recorded, in the order they came, which lets a test see both reuse and
  // order.
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t iFrame, int32_t) override {
    if (iFrame >= m_frames) return nullptr;
    const MGLImageRect r = FrameRectOf(iFrame);
    auto* frame = new BillboardImage(r.w, r.h);
    frame->place = MGLImageRect(r.x, r.y, r.w, r.h);
    frameRequests.push_back(iFrame);
    made.push_back(frame);
    return frame;
  }
  // Returns a borrowed image: the holder stays with the test that set it. The rectangle is filled
  // in even when there is no holder.
  MGLImageObject* GetAtlasImageObject(MGLImageRect* rect, uint32_t iFrame) override {
    *rect = FrameRectOf(iFrame);
    return holder;
  }
  // Finds the store only under its own key, and reports place as the position inside the texture.
  // That is how a frame image's offset gets into the texture coordinates.
  MGLImageBufferInterface* FindBufferInterface(uint32_t key, MGLImageRect* rect, bool) override {
    if (!m_store || m_store->GetKey() != key) return nullptr;
    if (rect) *rect = place;
    return m_store;
  }
  // Holds one store at most. When it returns false, nothing was taken over and the store still
  // belongs to the caller.
  bool AttachBufferInterface(MGLImageBufferInterface* store, bool) override {
    if (m_store) return false;
    m_store = store;
    return true;
  }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }

  // Frame i: 8 x 4 pixels at (8 i, 2).
  static MGLImageRect FrameRectOf(uint32_t i) { return MGLImageRect(8 * int32_t(i % 8), 2, 8, 4); }
  // Tests compare the returned pointer with the one a mesh was drawn with, so they rely on equal
  // flags giving the same material for as long as the image lives.
  S3DMaterial* Material(uint64_t flags) { return MGLImageNoShadeMaterialInterface::GetNoShadeMaterial(this, nullptr, flags); }

  // Turns on NewAnimationReference and with it the single-atlas path; left false, the request
  // fails and sprites need one image per frame.
  bool shared = false;
  MGLImageRect place{0, 0, 0, 0};  // offset inside the texture
  MGLImageObject* holder = nullptr;  // for glyphs
  int animationRequests = 0;
  std::vector<uint32_t> frameRequests;
  std::vector<BillboardImage*> made;  // owned by the render buffer

 private:
  int32_t m_w, m_h;
  uint32_t m_frames;
  MGLImageBufferInterface* m_store = nullptr;
};

// Keeps every triangle list and counts the objects it is handed (which it
// owns, as any render buffer does).
class RecordingBuffer : public CapturingBuffer {
 public:
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override {
    const int32_t r = CapturingBuffer::AddIndexedTriangleList(material, nFlags, countTriangle, countVertex, vVertex,
                                                              vNormal, vUV, color, pIndex);
    // The base class keeps just the latest list in last, so it is copied here before the next call
    // replaces it.
    meshes.push_back(last);
    return r;
  }
  // Counts per address before passing the object on to the base, which takes it over. A count
  // above 1 would mean the same object was given away twice and so deleted twice.
  void AddTemporaryObject(ZSLObject* object) override {
    ++handed[object];
    S3DRenderBuffer::AddTemporaryObject(object);
  }
  std::vector<Mesh> meshes;
  std::map<ZSLObject*, int> handed;
};

// Shaper and buffer live on the heap so that they can be created after the base class's SetUp and
// destroyed before its TearDown, leaving nothing of theirs allocated when the base finishes.
class BillboardTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    shaper = new S3DMeshShaper;
    rb = new RecordingBuffer;
  }
  // Images local to a test body are gone by now, while the atlases and frame images they handed
  // out live until rb is deleted here. Those must therefore not depend on the image they came
  // from.
  void TearDown() override {
    delete rb;
    delete shaper;
    HeapBalancedTest::TearDown();
  }
  S3DMeshShaper* shaper = nullptr;
  RecordingBuffer* rb = nullptr;
  const S3DFloatMatrix view;  // identity: quads in the xy plane facing -z
  const S3DFloatVector eye{0, 0, -10};
};

// Neutral values after the anchor: both scales 1, angle 0 and depth offset 0, so corners come out
// in plain image pixels around the anchor.
Desc Description(MGLImageObject* image, float ax = 0, float ay = 0) { return Desc{image, ax, ay, 1, 1, 0, 0}; }

// A count of zero is a success that returns 0 without touching the image or the buffer. A missing
// image, position array or render buffer is an error and returns 1, again with no draw call.
TEST_F(BillboardTest, NothingToDrawOrNothingToDrawWith) {
  BillboardImage image(8, 4, 3);
  const S4DFloatVector at[1] = {{0, 0, 0, 0}};
  const uint32_t frames[1] = {0};
  EXPECT_EQ(shaper->RenderSprites(rb, view, eye, 0, 0, Description(&image), 0, at, frames, nullptr, nullptr, nullptr,
                                  nullptr),
            0);
  EXPECT_EQ(rb->calls, 0);
  EXPECT_TRUE(rb->handed.empty());
  EXPECT_EQ(image.animationRequests, 0);
  // Has to be checked before the calls below, while the zero-count call is the only one the shaper
  // has seen.
  EXPECT_EQ(shaper->GetVertices().GetLength(), 0u);
  EXPECT_EQ(shaper->RenderSprites(rb, view, eye, 0, 0, Description(nullptr), 1, at, frames, nullptr, nullptr,
                                  nullptr, nullptr),
            1);
  EXPECT_EQ(shaper->RenderSprites(rb, view, eye, 0, 0, Description(&image), 1, nullptr, frames, nullptr, nullptr,
                                  nullptr, nullptr),
            1);
  EXPECT_EQ(shaper->RenderSprites(nullptr, view, eye, 0, 0, Description(&image), 1, at, frames, nullptr, nullptr,
                                  nullptr, nullptr),
            1);
  EXPECT_EQ(rb->calls, 0);
}

// With shared frames, three instances become one list of 3 x 4 vertices and 3 x 2 triangles, each
// quad picking its frame by texture coordinates alone.
TEST_F(BillboardTest, AtlasPathDrawsAllFramesInOneListWithTheirRectangles) {
  BillboardImage image(8, 4, 3);
  image.shared = true;
  const S4DFloatVector at[3] = {{0, 0, 0, 0}, {10, 0, 0, 0}, {20, 0, 0, 0}};
  const uint32_t frames[3] = {1, 7, 2};  // 7 is past the frames: frame 0
  const S3DColor colors[3] = {{0xFF102030, 1}, {0x80000000, 2}, {0x01020304, 3}};
  // The buffer's own result must come back out of RenderSprites; 9 cannot be mistaken for the
  // shaper's 0 or 1.
  rb->result = 9;
  EXPECT_EQ(shaper->RenderSprites(rb, view, eye, 0x40000, 0, Description(&image), 3, at, frames, colors, nullptr,
                                  nullptr, nullptr),
            9);
  ASSERT_EQ(rb->meshes.size(), 1u);
  ASSERT_EQ(image.made.size(), 1u);
  BillboardImage* atlas = image.made[0];
  // The render buffer becomes the atlas's owner, so it must receive it exactly once; the source
  // image is not handed over.
  EXPECT_EQ(rb->handed[atlas], 1);
  EXPECT_EQ(rb->handed.size(), 1u);
  const Mesh& m = rb->meshes[0];
  EXPECT_EQ(m.countTriangle, 6u);
  EXPECT_EQ(m.countVertex, 12u);
  // Colours add vertex alpha; the atlas's material for smoothing, no z
  // write and vertex alpha.
  EXPECT_EQ(m.material, atlas->Material(0x20000000 | 0x400 | 0x40000));
  EXPECT_EQ(m.material->GetTexture(0), atlas);
  // The frames after the out-of-range 7 has been replaced by 0.
  const int expectFrame[3] = {1, 0, 2};
  for (uint32_t i = 0; i < 3; ++i) {
    const MGLImageRect r = BillboardImage::FrameRectOf(expectFrame[i]);
    // Coordinates are in pixels here, not divided by the image size: frame 1 runs from (8, 2) to
    // (16, 6). Corners go left top, right top, left bottom, right bottom.
    const float l = float(r.x), t = float(r.y), rt = float(r.x + r.w), b = float(r.y + r.h);
    EXPECT_EQ(m.uvs[4 * i].x, l);
    EXPECT_EQ(m.uvs[4 * i].y, t);
    EXPECT_EQ(m.uvs[4 * i + 1].x, rt);
    EXPECT_EQ(m.uvs[4 * i + 2].y, b);
    EXPECT_EQ(m.uvs[4 * i + 3].x, rt);
    EXPECT_EQ(m.uvs[4 * i + 3].y, b);
    EXPECT_EQ(m.colors[4 * i + 2].rgbMul, colors[i].rgbMul);
    // Two triangles share the diagonal between corners 1 and 2. Instance 2 starts at vertex 8 and
    // gives 8, 9, 10 and 9, 11, 10.
    const uint32_t want[6] = {4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 1, 4 * i + 3, 4 * i + 2};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.indices[6 * i + k], want[k]);
  }
}

// Without an atlas, neighbouring instances of the same frame form a run with one list each: 2 2 |
// 5 | 2 | 0 makes four lists. Runs are not merged across a gap, which keeps the drawing order of
// the instances.
TEST_F(BillboardTest, PerFramePathDrawsRunsWithOneImagePerFrameHandedOnce) {
  BillboardImage image(8, 4, 6);
  image.place = MGLImageRect(0, 0, 8, 4);
  const S4DFloatVector at[5] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}};
  const uint32_t frames[5] = {2, 2, 5, 2, 9};  // 9 is past the frames: frame 0
  EXPECT_EQ(shaper->RenderSprites(rb, view, eye, 0, 0, Description(&image), 5, at, frames, nullptr, nullptr, nullptr,
                                  nullptr),
            0);
  ASSERT_EQ(rb->meshes.size(), 4u);
  EXPECT_EQ(rb->meshes[0].countVertex, 8u);
  EXPECT_EQ(rb->meshes[1].countVertex, 4u);
  EXPECT_EQ(rb->meshes[2].countVertex, 4u);
  EXPECT_EQ(rb->meshes[3].countVertex, 4u);
  // Three requests for four runs: the second run of frame 2 reuses the image fetched for the
  // first. The last request is for 0, not 9, so the frame number is corrected before the image is
  // asked.
  EXPECT_EQ(image.frameRequests, (std::vector<uint32_t>{2, 5, 0}));
  ASSERT_EQ(image.made.size(), 3u);
  for (BillboardImage* frame : image.made) EXPECT_EQ(rb->handed[frame], 1);
  EXPECT_EQ(rb->handed.size(), 3u);
  // Runs 1 and 3 share frame 2's image and its material.
  EXPECT_EQ(rb->meshes[0].material, rb->meshes[2].material);
  EXPECT_EQ(rb->meshes[0].material->GetTexture(0), image.made[0]);
  EXPECT_EQ(rb->meshes[3].material->GetTexture(0), image.made[2]);
  // The frame image's whole area, moved by its offset inside the texture.
  const Mesh& five = rb->meshes[1];
  // Frame 5 lies at (40, 2), so its quad covers (40, 2) to (48, 6) of the texture although the
  // frame image itself starts at its own origin.
  const MGLImageRect r = BillboardImage::FrameRectOf(5);
  EXPECT_EQ(five.uvs[0].x, float(r.x));
  EXPECT_EQ(five.uvs[0].y, float(r.y));
  EXPECT_EQ(five.uvs[3].x, float(r.x + 8));
  EXPECT_EQ(five.uvs[3].y, float(r.y + 4));
  // Positions of the run's own instances.
  EXPECT_EQ(five.vertices[0].x, 2.0f);
}

TEST_F(BillboardTest, ImageClaimingBillionsOfFramesSizesNoTable) {
  BillboardImage image(8, 4, 0x80000000u);
  // The image would agree to an atlas if asked, so the zero request count below shows that the
  // shaper itself turned the atlas path down because of the frame count.
  image.shared = true;
  const S4DFloatVector at[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
  const uint32_t frames[3] = {0x7FFFFFFFu, 3, 0x7FFFFFFFu};
  EXPECT_EQ(shaper->RenderSprites(rb, view, eye, 0, 0, Description(&image), 3, at, frames, nullptr, nullptr, nullptr,
                                  nullptr),
            0);
  EXPECT_EQ(image.animationRequests, 0);
  // The frames differ from neighbour to neighbour, giving three runs, but the first and third
  // share an image, so two requests and two handed objects are enough.
  EXPECT_EQ(rb->meshes.size(), 3u);
  EXPECT_EQ(image.frameRequests, (std::vector<uint32_t>{0x7FFFFFFFu, 3}));
  EXPECT_EQ(rb->handed.size(), 2u);
  // No rectangle table may be sized by the claimed frame count; the cost has to follow the frames
  // in use.
  EXPECT_EQ(shaper->GetFrameRects().GetLength(), 0u);
}

// There is no frame 0 to fall back to, so every frame request is refused. The runs are skipped and
// the call still returns 0, since an empty image is not an error.
TEST_F(BillboardTest, ImageWithoutFramesDrawsNothing) {
  BillboardImage image(8, 4, 0);
  const S4DFloatVector at[2] = {{0, 0, 0, 0}, {1, 0, 0, 0}};
  const uint32_t frames[2] = {0, 4000000000u};
  EXPECT_EQ(shaper->RenderSprites(rb, view, eye, 0, 0, Description(&image), 2, at, frames, nullptr, nullptr, nullptr,
                                  nullptr),
            0);
  EXPECT_EQ(rb->calls, 0);
  EXPECT_TRUE(rb->handed.empty());
}

TEST_F(BillboardTest, CornersFollowAnchorScaleAndAngle) {
  BillboardImage image(8, 4);
  S4DFloatVector c[4];
  S3DMeshShaper::GetSpriteCorners(Description(&image, 4, 2), c);
  // The anchor is subtracted from the corners of the 8 x 4 image: x goes from 0 - 4 to 8 - 4, y
  // from 0 - 2 to 4 - 2.
  const float want[4][2] = {{-4, -2}, {4, -2}, {-4, 2}, {4, 2}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(c[k].x, want[k][0]);
    EXPECT_EQ(c[k].y, want[k][1]);
    EXPECT_EQ(c[k].z, 0.0f);
  }
  // The scales differ so that the order shows: scaling comes first, then the turn, with the angle
  // in degrees. Turning first would send (8, 0) to (0, 24) instead.
  Desc turned{&image, 0, 0, 2, 3, 90, 0};  // T(8, 0) = Rot90(16, 0) = (0, 16)
  S3DMeshShaper::GetSpriteCorners(turned, c);
  EXPECT_NEAR(c[1].x, 0, 1e-5);
  EXPECT_NEAR(c[1].y, 16, 1e-5);
  EXPECT_NEAR(c[2].x, -12, 1e-5);  // T(0, 4) = Rot90(0, 12)
  EXPECT_NEAR(c[2].y, 0, 1e-5);
  // Through the first two columns of a matrix: x to z, y to -x.
  const S3DFloatMatrix m(0, -1, 0, 0, 0, 0, 1, 0, 0);
  S3DMeshShaper::TransformSpriteCorners(Description(&image, 4, 2), c, m);
  // Corner 3 is (4, 2) in the plane: x = 0 x 4 - 1 x 2 = -2, y = 0, z = 1 x 4 + 0 x 2 = 4.
  EXPECT_EQ(c[3].x, -2.0f);
  EXPECT_EQ(c[3].y, 0.0f);
  EXPECT_EQ(c[3].z, 4.0f);
}

// Each instance isolates one effect: the first has scale 2 and stretch 1, the second scale 1 with
// a roll and stretch 3.
TEST_F(BillboardTest, QuadsScaleOrientStretchAndKeepTheViewNormal) {
  BillboardImage image(8, 4, 1);
  const S3DFloatMatrix tilted(1, 0, 0.5f, 0, 1, 0.25f, 0, 0, 1);
  const S4DFloatVector at[2] = {{0, 0, 0, 0}, {5, 5, 5, 0}};
  const float scales[2] = {2, 1};
  // The roll here is in radians, unlike the description's angle and the roll of a string, which
  // are given in degrees.
  const S3DMeshShaper::SpriteOrientation up[2] = {{{0, 0, 1}, 0}, {{0, 0, 1}, float(M_PI / 2)}};
  const float stretches[2] = {1, 3};
  S3DMeshShaper::PrimitiveBuffer out;
  // MakeSpriteQuads writes through bare pointers, so the caller supplies the room: 4 vertices and
  // 6 indices per instance, 8 and 12 for two.
  std::vector<S4DFloatVector> v(8), n(8);
  std::vector<S2DFloatVector> uv(8);
  std::vector<S3DColor> col(8);
  std::vector<uint32_t> idx(12);
  out = {v.data(), n.data(), uv.data(), col.data(), idx.data()};
  const S3DMeshShaper::FrameRect rect{1, 2, 8, 4};
  S3DMeshShaper::MakeSpriteQuads(out, tilted, eye, Description(&image, 4, 2), &rect, 1, 2, at, nullptr, nullptr,
                                 scales, up, stretches);
  // Instance 0: plane corners doubled (orientation +z is the identity).
  EXPECT_NEAR(v[0].x, -8, 1e-5);
  EXPECT_NEAR(v[0].y, -4, 1e-5);
  EXPECT_NEAR(v[3].x, 8, 1e-5);
  // Instance 1: a quarter roll, then the first column stretched by 3: the
  // corner (4, 2) goes to 4 x 3 (0, 1) + 2 (-1, 0), about (5, 5, 5).
  EXPECT_NEAR(v[7].x, 5 - 2, 1e-5);
  EXPECT_NEAR(v[7].y, 5 + 12, 1e-5);
  EXPECT_NEAR(v[7].z, 5, 1e-5);
  // The normal is the view matrix's third column negated, (0.5, 0.25, 1) to (-0.5, -0.25, -1), and
  // stays so for both instances whatever their own orientation. Without a colour array the
  // multiplier is white.
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(n[k].x, -0.5f);
    EXPECT_EQ(n[k].y, -0.25f);
    EXPECT_EQ(n[k].z, -1.0f);
    EXPECT_EQ(col[k].rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(v[k].w, 0.0f);
  }
  // With no frame array both instances use rectangle 0: right edge 1 + 8 = 9, bottom edge 2 + 4 =
  // 6.
  EXPECT_EQ(uv[5].x, 9.0f);
  EXPECT_EQ(uv[6].y, 6.0f);
}

TEST_F(BillboardTest, DepthOffsetMovesAlongTheLineOfSightButNotAtTheEye) {
  BillboardImage image(2, 2, 1);
  Desc d = Description(&image, 1, 1);
  d.fpDepthOffset = 2;
  // At the eye the line of sight has no length, and dividing by it would give NaN. That instance
  // must stay where it is, offset or not.
  const S4DFloatVector at[2] = {{0, 0, -10, 0}, {0, 0, 0, 0}};  // the first at the eye
  std::vector<S4DFloatVector> v(8), n(8);
  std::vector<S2DFloatVector> uv(8);
  std::vector<S3DColor> col(8);
  std::vector<uint32_t> idx(12);
  const S3DMeshShaper::PrimitiveBuffer out{v.data(), n.data(), uv.data(), col.data(), idx.data()};
  S3DMeshShaper::MakeSpriteQuads(out, view, eye, d, nullptr, 0, 2, at, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[k].z, -10.0f);
    EXPECT_FALSE(std::isnan(v[k].x));
    EXPECT_EQ(v[4 + k].z, 2.0f);  // 10 from the eye becomes 12
  }
  EXPECT_EQ(uv[0].x, 0.0f);  // no rectangles: zeros
}

// The anchor (2, 1) is the middle of the 4 x 2 glyph, so its quad reaches 2 to either side of x
// and 1 above and below. Fields not set here, the roll among them, are zero.
Glyph MakeGlyph(MGLImageObject* image, float x, uint32_t frame = 1) {
  Glyph g{};
  g.pImage = image;
  g.iFrame = frame;
  g.x = 1;
  g.y = 1;
  g.width = 4;
  g.height = 2;
  g.fpAnchorX = 2;
  g.fpAnchorY = 1;
  g.vPosition = {x, 0, 0};
  g.rgbMulColor = 0xFF00FF00u;
  g.rgbAddColor = 5;
  g.fpScaleX = 1;
  g.fpScaleY = 1;
  g.vDirection = {0, 0, 1};
  return g;
}

S3DMeshShaper::StringBillboardParameter StringParam() {
  S3DMeshShaper::StringBillboardParameter p{};
  p.vEye = {0, 0, -10};
  return p;
}

// A run lasts while the holding image stays the same; the frame may change within it. The glyph
// without an image draws nothing and also ends the run, so glyph 3 starts a new list although it
// uses image a like glyphs 0 and 1.
TEST_F(BillboardTest, StringGlyphsDrawInRunsOfTheirHoldingImage) {
  BillboardImage a(64, 32), b(64, 32);
  BillboardImage glyphsA(4, 2), glyphsB(4, 2);
  glyphsA.holder = &a;
  glyphsB.holder = &b;
  const Glyph items[6] = {MakeGlyph(&glyphsA, 0), MakeGlyph(&glyphsA, 1), MakeGlyph(nullptr, 2),
                          MakeGlyph(&glyphsA, 3), MakeGlyph(&glyphsB, 4), MakeGlyph(&glyphsA, 5, 3)};
  EXPECT_EQ(shaper->RenderStringBillboards(rb, StringParam(), 6, items), 0);
  ASSERT_EQ(rb->meshes.size(), 4u);
  const uint32_t quads[4] = {2, 1, 1, 1};
  // Materials belong to the holding images, not to the glyph images, so three of the four runs
  // expect the very same pointer.
  S3DMaterial* materials[4] = {a.Material(0), a.Material(0), b.Material(0), a.Material(0)};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(rb->meshes[r].countVertex, 4 * quads[r]) << r;
    EXPECT_EQ(rb->meshes[r].countTriangle, 2 * quads[r]) << r;
    EXPECT_EQ(rb->meshes[r].material, materials[r]) << r;
  }
  const Mesh& first = rb->meshes[0];
  // Glyph 1 at x = 1: anchor (2, 1), size 4 x 2.
  EXPECT_EQ(first.vertices[4].x, -1.0f);
  EXPECT_EQ(first.vertices[4].y, -1.0f);
  EXPECT_EQ(first.vertices[7].x, 3.0f);
  EXPECT_EQ(first.vertices[7].y, 1.0f);
  // Pixels: glyph (1, 1) inside frame 1 at (8, 2).
  EXPECT_EQ(first.uvs[0].x, 9.0f);
  EXPECT_EQ(first.uvs[0].y, 3.0f);
  EXPECT_EQ(first.uvs[3].x, 13.0f);
  EXPECT_EQ(first.uvs[3].y, 5.0f);
  // Frame 3 starts at x = 24, plus the glyph's own 1.
  EXPECT_EQ(rb->meshes[3].uvs[0].x, 25.0f);  // frame 3
  // Glyphs split the quad along the other diagonal, from corner 0 to corner 3, unlike the sprites.
  // The second glyph's indices start at 4.
  const uint32_t order[6] = {0, 2, 3, 0, 3, 1};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(first.indices[6 + k], 4 + order[k]);
  EXPECT_EQ(first.colors[5].rgbMul, 0xFF00FF00u);
  EXPECT_EQ(first.colors[5].rgbAdd, 5u);
  EXPECT_EQ(first.normals[0].z, -1.0f);
  // Holding images are borrowed. Handing one over would make the render buffer delete an object
  // that here lives on the stack.
  EXPECT_TRUE(rb->handed.empty());
}

TEST_F(BillboardTest, NormalisedMaterialsDivideByTheImageSizeAndRollTurnsTheGlyphs) {
  BillboardImage atlas(64, 32), glyphs(4, 2);
  glyphs.holder = &atlas;
  S3DMaterial* material = atlas.Material(0);
  S3DSurfaceAttribute attr = material->SurfaceAttribute();
  attr.flagsShading |= shadingNormalizedUVScale;
  // attr is a copy, so the flag takes effect only once written back. It must be set before
  // drawing, as the shaper picks the coordinate scale from the material it finds.
  material->SetSurfaceAttribute(attr);
  const Glyph items[1] = {MakeGlyph(&glyphs, 0)};
  S3DMeshShaper::StringBillboardParameter p = StringParam();
  p.fpRoll = 90;
  EXPECT_EQ(shaper->RenderStringBillboards(rb, p, 1, items), 0);
  ASSERT_EQ(rb->meshes.size(), 1u);
  const Mesh& m = rb->meshes[0];
  // The divisor is the size of the holding image, 64 x 32, not that of the 4 x 2 glyph image.
  EXPECT_FLOAT_EQ(m.uvs[0].x, 9.0f / 64);
  EXPECT_FLOAT_EQ(m.uvs[0].y, 3.0f / 32);
  EXPECT_FLOAT_EQ(m.uvs[3].x, 13.0f / 64);
  // Rolled a quarter (a' = b sin r + a cos r, b' = b cos r - a sin r on
  // each row of the identity): the corner (2, 1) goes to (-1, 2).
  EXPECT_NEAR(m.vertices[3].x, -1, 1e-5);
  EXPECT_NEAR(m.vertices[3].y, 2, 1e-5);
  // Per-glyph direction: facing +x turns the quad into the yz plane.
  Glyph side = MakeGlyph(&glyphs, 0);
  side.vDirection = {1, 0, 0};
  p.fpRoll = 0;
  // This option makes the glyph's vDirection count; the string's roll is back to 0 so that nothing
  // else turns the quad.
  p.nOptions = S3DMeshShaper::stringGlyphOriented;
  EXPECT_EQ(shaper->RenderStringBillboards(rb, p, 1, &side), 0);
  ASSERT_EQ(rb->meshes.size(), 2u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(rb->meshes[1].vertices[k].x, 0, 1e-5);
  // Only the axis of the normal is fixed by this test, not its sign.
  EXPECT_NEAR(std::fabs(rb->meshes[1].normals[0].x), 1, 1e-5);
}

TEST_F(BillboardTest, DrawingEveryFrameAllocatesNothingOnceWarm) {
  BillboardImage image(8, 4, 3);
  image.shared = true;
  std::vector<S4DFloatVector> at(50);
  std::vector<uint32_t> frames(50);
  for (uint32_t i = 0; i < 50; ++i) {
    at[i] = {float(i), 0, 0, 0};
    frames[i] = i % 3;
  }
  shaper->RenderSprites(rb, view, eye, 0, 0, Description(&image), 50, at.data(), frames.data(), nullptr, nullptr,
                        nullptr, nullptr);
  // Taken after the first call, which may grow the array to the 200 vertices of 50 quads; equal
  // calls later must fit in the same room.
  const uint32_t vertices = shaper->GetVertices().GetCapacity();
  for (int frame = 0; frame < 5; ++frame)
    shaper->RenderSprites(rb, view, eye, 0, 0, Description(&image), 50, at.data(), frames.data(), nullptr, nullptr,
                          nullptr, nullptr);
  EXPECT_EQ(shaper->GetVertices().GetCapacity(), vertices);
  // One call to warm up and five in the loop. The buffer keeps all six atlases alive, so their
  // addresses differ and each has its own entry.
  EXPECT_EQ(rb->handed.size(), 6u);  // one atlas per frame
}

// Deletes what it is handed at once, as a proxy without a target does.
class DeletingBuffer : public RecordingBuffer {
 public:
  // Does not call the base, which would take over an object that is already deleted. Keys left in
  // handed are bare addresses and must not be dereferenced.
  void AddTemporaryObject(ZSLObject* object) override {
    ++handed[object];
    delete object;
  }
};

// Handing frame 2's image over right after the first run would leave the third run drawing with a
// deleted one. Afterwards only counts are compared, since made and the recorded meshes may point
// to freed objects.
TEST_F(BillboardTest, ImagesAreHandedOverOnlyAfterTheirLastUse) {
  DeletingBuffer deleting;
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "atlas" : "per frame");
    BillboardImage image(8, 4, 6);
    image.shared = shared;
    const S4DFloatVector at[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    const uint32_t frames[3] = {2, 5, 2};  // frame 2's image drawn again after 5
    shaper->RenderSprites(&deleting, view, eye, 0, 0, Description(&image), 3, at, frames, nullptr, nullptr, nullptr,
                          nullptr);
    EXPECT_EQ(deleting.meshes.size(), shared ? 1u : 3u);
    EXPECT_EQ(deleting.handed.size(), shared ? 1u : 2u);
    deleting.meshes.clear();
    // The same buffer serves both passes, and a new image may land on a freed address, so stale
    // entries would spoil the second count.
    deleting.handed.clear();
  }
}

// These offsets hold for 8-byte pointers: 8 + 4 for the frame + 16 for the rectangle + 8 for the
// anchor puts vPosition at 36. The total of 80 is a multiple of 8, so an array of glyphs has no
// padding between items.
TEST_F(BillboardTest, GlyphItemKeepsItsFieldOrderWithAWidePointer) {
  EXPECT_EQ(S3DMeshShaper::kGlyphItemSize, sizeof(Glyph));
  EXPECT_EQ(offsetof(Glyph, iFrame), 8u);
  EXPECT_EQ(offsetof(Glyph, vPosition), 36u);
  EXPECT_EQ(offsetof(Glyph, fpRoll), 76u);
  EXPECT_EQ(sizeof(Glyph), 80u);
  // A direction of three floats and the roll, 4 x 4 bytes, with no padding.
  EXPECT_EQ(sizeof(S3DMeshShaper::SpriteOrientation), 16u);
}

}  // namespace

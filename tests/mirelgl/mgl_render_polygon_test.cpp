/*
 * Draws into small in-memory images through a standard render context, a bare interface without a
 * kernel and the S3DRenderContext wrapper, then reads pixels back and compares them with exact or
 * nearly exact values. A test attaches a target, with an optional depth image and view rectangle,
 * draws, and looks at the result through PixelAt or Mask. Fills and image draws are visible in the
 * pixels as soon as the call returns, while triangles are queued until Flush. A transformation
 * stays in force for later draws until it is replaced or reset. The status codes are part of what
 * is tested: 0 is success, and 1 and 3 are the refusals expected here.
 */
#include "common/mirelgl/render3d/s3d_software_buffered_renderer.h"
#include "common/mirelgl/window/mgl_render_polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "paint_test_image.h"


namespace mgl_render_polygon_test {
using namespace MirelGL;

using paint_test::NewImage;

// Takes a read lock for each call and reads 32 bits, so it serves the colour images and the 32-bit
// depth image alike. The coordinates are not checked against the image size.
uint32_t PixelAt(MGLImageObject* img, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  // pitchLine counts bytes, so the row offset is added before the cast and x then steps in whole
  // pixels. The intptr_t factor keeps the product in pointer width and signed.
  return reinterpret_cast<const uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x];
}

// The value is stored as raw bits, without blending, and the null rectangle means the whole image.
void Fill(MGLImageObject* img, uint32_t value) { img->FillImage(&value, nullptr); }

// The pixels that hold value, as a string of '#' and '.' rows.
std::string Mask(MGLImageObject* img, uint32_t value) {
  std::string s;
  for (int32_t y = 0; y < img->GetHeight(); ++y) {
    // The comparison is exact, so a blended pixel that is one level off shows as a dot.
    for (int32_t x = 0; x < img->GetWidth(); ++x) s += PixelAt(img, x, y) == value ? '#' : '.';
    // The line break makes each row one character longer than the image is wide: in a 12 pixel
    // wide image, pixel (x, y) is character y * 13 + x. Tests below index the string this way.
    s += '\n';
  }
  return s;
}

// Gives each test a cleared 12 x 10 target, a depth image of the same size and a context with
// nothing attached yet, so a test chooses for itself whether to attach the depth image or a view.
class StandardContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target = NewImage(12, 10);
    depth = NewImage(12, 10, formatDepth, 32);
    Fill(target.get(), 0);
    // A recognisable pattern instead of zero, so that a depth image left alone can be told from
    // one that was cleared.
    Fill(depth.get(), 0x12345678);
  }
  std::unique_ptr<MGLImage> target, depth;
  MGLStandardRenderContext rc;  // after the images: detaches before they go
};


TEST(MGLRenderPolygonInterface, KindTestAndCast) {
  MGLStandardRenderContext rc;
  ASSERT_NE(rc.GetKernelContext(), nullptr);
  // Walks the base classes as well as the class itself, so a broken link anywhere in the runtime
  // class chain shows up with the name of the class that failed.
  for (const ZSLRuntimeClass* rc2 :
       {&MGLStandardRenderContext::m_RuntimeClass, &MGLRenderPolygonInterface::m_RuntimeClass,
        &S3DRenderParameterContext::m_RuntimeClass, &S3DRenderContextInterface::m_RuntimeClass,
        &MGLPaintContextInterface::m_RuntimeClass, &MSystem::SObject::m_RuntimeClass})
    EXPECT_TRUE(rc.IsKindOf(rc2)) << rc2->m_pszClassName;
  EXPECT_STREQ(rc.GetClassName(), "MirelGL::MGLStandardRenderContext");
  // The cast starts from a base class pointer and must arrive at the same object as the compiler's
  // own conversion of &rc. A class outside the hierarchy must give null instead.
  MGLPaintContextInterface* pc = &rc;
  EXPECT_EQ(MGLRenderPolygonInterface::FromCast(pc->DynamicCast(&MGLRenderPolygonInterface::m_RuntimeClass)),
            &rc);
  EXPECT_EQ(pc->DynamicCast(&MGLImage::m_RuntimeClass), nullptr);
}

TEST(MGLRenderPolygonInterface, CreateRenderDeviceByKind) {
  // Kind 2 is the software buffered renderer; kind 3 needs an OpenGL
  // context, which this process has not.
  struct Case {
    // The kind passed to the factory and the class it must make, where null means that no device
    // is made. Kinds outside the known range, here 4 and -1, fall back to the standard context.
    int32_t kind;
    const ZSLRuntimeClass* made;
  } cases[] = {{0, &MGLStandardRenderContext::m_RuntimeClass},
               {1, &MGLStandardRenderContext::m_RuntimeClass},
               {2, &S3DSoftwareBufferedRenderer::m_RuntimeClass},
               {3, nullptr},
               {4, &MGLStandardRenderContext::m_RuntimeClass},
               {-1, &MGLStandardRenderContext::m_RuntimeClass}};
  for (const Case& c : cases) {
    S3DRenderContextInterface* device = S3DRenderContext::NewRenderContext(c.kind);
    EXPECT_EQ(device != nullptr, c.made != nullptr) << c.kind;
    // The null check comes first because kind 3 gives no object to ask for its class.
    if (device) { EXPECT_TRUE(device->IsKindOf(c.made)) << c.kind; }
    // The caller owns the raw pointer. Deleting null does nothing, so the failed kind needs no
    // branch of its own.
    delete device;
  }
}

// A null kernel does not stop attaching and detaching, which still return 0. Asking for the view
// port and filling return 1 even between the two, so a successful attach alone does not prove that
// drawing will work.
TEST(MGLRenderPolygonInterface, WithoutKernelEveryDrawFails) {
  MGLRenderPolygonInterface rc(nullptr);
  auto img = NewImage(4, 4);
  MGLImageRect view;
  EXPECT_EQ(rc.GetViewPort(&view), 1);
  EXPECT_EQ(rc.AttachTargetImage(img.get(), nullptr, nullptr), 0);
  EXPECT_EQ(rc.FillClearTarget(0xFFFFFFFF, 0), 1);
  EXPECT_EQ(rc.FillRectangle(0, 0, 2, 2, 0xFFFFFFFF, 0, 0), 1);
  EXPECT_EQ(rc.DetachTargetImage(), 0);
}

TEST_F(StandardContextTest, FillClearTargetColourAndDepth) {
  MGLImageRect view;
  EXPECT_EQ(rc.GetViewPort(&view), 1);
  // The same status 1 as from a context without a kernel: the call reports the absent target and
  // does not count as an empty success.
  EXPECT_EQ(rc.FillClearTarget(0xFF00FF00, 0), 1);  // no target
  ASSERT_EQ(rc.AttachTargetImage(target.get(), depth.get(), nullptr), 0);
  // With a null view the view port is the whole target, 12 x 10 from the origin.
  ASSERT_EQ(rc.GetViewPort(&view), 0);
  EXPECT_EQ(view.x, 0);
  EXPECT_EQ(view.w, 12);
  EXPECT_EQ(view.h, 10);

  // Colour only: the depth image keeps its values.
  EXPECT_EQ(rc.FillClearTarget(0xFF112233, clearTargetColor), 0);
  EXPECT_TRUE(rc.IsTargetDirty());
  // The dirty flags are kept apart, so a colour clear must not mark the depth image as changed.
  EXPECT_FALSE(rc.IsDepthDirty());
  EXPECT_EQ(PixelAt(target.get(), 0, 0), 0xFF112233u);
  // Checking the opposite corner as well proves that the fill reaches the last column and row.
  EXPECT_EQ(PixelAt(target.get(), 11, 9), 0xFF112233u);
  EXPECT_EQ(PixelAt(depth.get(), 5, 5), 0x12345678u);

  // Flags 0: both.
  EXPECT_EQ(rc.FillClearTarget(0xFF445566, 0), 0);
  EXPECT_TRUE(rc.IsDepthDirty());
  EXPECT_EQ(PixelAt(target.get(), 6, 4), 0xFF445566u);
  // The depth image gets its own fixed clear value, not the colour passed to the call.
  EXPECT_EQ(PixelAt(depth.get(), 0, 0), MGLRenderPolygonInterface::kClearDepth);
  EXPECT_EQ(PixelAt(depth.get(), 11, 9), MGLRenderPolygonInterface::kClearDepth);
  EXPECT_EQ(rc.Finish(), 0);
  // Finish resets the target's dirty flag while the image is still attached, so the flag tells of
  // drawing since the last Finish.
  EXPECT_FALSE(rc.IsTargetDirty());
  EXPECT_EQ(rc.DetachTargetImage(), 0);
  EXPECT_EQ(rc.GetTargetImage(), nullptr);
}

TEST_F(StandardContextTest, ViewRectangleClipsFills) {
  // Position (2, 3) and size 4 x 2: columns 2 to 5 and rows 3 to 4.
  const MGLImageRect view(2, 3, 4, 2);
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, &view), 0);
  MGLImageRect seen;
  ASSERT_EQ(rc.GetViewPort(&seen), 0);
  EXPECT_EQ(seen.x, 2);
  EXPECT_EQ(seen.y, 3);
  EXPECT_EQ(seen.w, 4);
  EXPECT_EQ(seen.h, 2);
  // The rectangle covers the whole target, so what stays empty was cut away by the view alone.
  EXPECT_EQ(rc.FillRectangle(0, 0, 12, 10, 0xFFFFFFFF, 0, 0), 0);
  EXPECT_EQ(Mask(target.get(), 0xFFFFFFFF),
            "............\n"
            "............\n"
            "............\n"
            "..####......\n"
            "..####......\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n");
  rc.DetachTargetImage();

  // A view that misses the target draws nothing at all.
  Fill(target.get(), 0);
  // Starts beyond the 12 x 10 target on both axes, so the intersection is empty. Both fills still
  // return 0, because having nothing to draw is not an error.
  const MGLImageRect away(40, 40, 5, 5);
  rc.AttachTargetImage(target.get(), nullptr, &away);
  EXPECT_EQ(rc.FillRectangle(0, 0, 12, 10, 0xFFFFFFFF, 0, 0), 0);
  EXPECT_EQ(rc.FillClearTarget(0xFFFFFFFF, 0), 0);
  EXPECT_EQ(PixelAt(target.get(), 11, 9), 0u);
}

TEST_F(StandardContextTest, TranslatedRectangleStaysARectangle) {
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  MGLAffine move;
  move.SetPosition(3.4f, 2.6f);  // rounds to (3, 3)
  rc.SetTransformation(move, 0);
  // Moved by (3, 3), the rectangle at (1, 1) of size 4 x 3 covers columns 4 to 7 and rows 4 to 6.
  // The z-order flag must be recorded as depth use even though no depth image is attached.
  EXPECT_EQ(rc.FillRectangle(1, 1, 4, 3, 0xFFFFFFFF, 0, paintWithZOrder), 0);
  EXPECT_TRUE(rc.IsDrawn());
  EXPECT_TRUE(rc.IsDepthUsed());
  EXPECT_EQ(Mask(target.get(), 0xFFFFFFFF),
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "....####....\n"
            "....####....\n"
            "....####....\n"
            "............\n"
            "............\n"
            "............\n");
}

// A sprite's computed matrix carries float noise (cos 90 degrees); the fill
// must still be the exact rectangle, not a polygon a pixel wider.
TEST_F(StandardContextTest, NoisyTranslationStaysARectangle) {
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  // Across the 4 pixel wide rectangle the cross terms shift an edge by about 0.0000002 of a pixel.
  // A test for exact zeros would take this matrix for a rotation and choose the polygon path.
  rc.SetTransformation(MGLAffine(1.0f, 6e-8f, -6e-8f, 1.0f, 3.0f, 3.0f), 0);
  EXPECT_EQ(rc.FillRectangle(1, 1, 4, 3, 0xFFFFFFFF, 0, 0), 0);
  EXPECT_EQ(Mask(target.get(), 0xFFFFFFFF),
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "....####....\n"
            "....####....\n"
            "....####....\n"
            "............\n"
            "............\n"
            "............\n");
}

TEST_F(StandardContextTest, FixedPointRectangleEdges) {
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  // x from 1.5 to 4.25: left (1.5 + 0.998) -> 2, right (4.25 - 0.002) -> 4.
  EXPECT_EQ(rc.FillRectangle(0x18000, 0x10000, 0x2C000, 0x10000, 0xFFFFFFFF, 0, paintFixedPosition), 0);
  // Characters 13 to 24 are row 1, since each row takes 13 with its line break. The y position and
  // height are both 0x10000, which is 1.0 in 16.16, so the rectangle is one row high.
  EXPECT_EQ(Mask(target.get(), 0xFFFFFFFF).substr(13, 12), "..###.......");
}

TEST_F(StandardContextTest, RotatedRectangleBecomesAPolygon) {
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  MGLAffine turn;
  // A 6 x 6 square turned by 45 degrees has a diagonal of about 8.5, so the diamond reaches from
  // row 0 to about row 8 and is widest near row 4.
  turn.SetRotation(kMGLDegreeToRadian * 45.0);
  turn.SetPosition(6.0f, 0.0f);
  rc.SetTransformation(turn, 0);
  EXPECT_EQ(rc.FillRectangle(0, 0, 6, 6, 0xFFFFFFFF, 0, 0), 0);
  const std::string m = Mask(target.get(), 0xFFFFFFFF);
  // A diamond with its top corner at (6, 0): the middle row is widest, the
  // corners of the bounding box stay empty.
  EXPECT_EQ(m[4 * 13 + 6], '#');
  EXPECT_EQ(m[1 * 13 + 2], '.');
  EXPECT_EQ(m[7 * 13 + 2], '.');
  EXPECT_EQ(m[1 * 13 + 10], '.');
  int widest = 0;
  for (int y = 0; y < 10; ++y) {
    int n = 0;
    // Adds the comparison result as 0 or 1, which counts the filled pixels of the row.
    for (int x = 0; x < 12; ++x) n += m[y * 13 + x] == '#';
    widest = std::max(widest, n);
  }
  // The diagonal of about 8.5 would allow a row of 8 pixels. The bound of 7 leaves room for the
  // rounding of the slanted edges.
  EXPECT_GE(widest, 7);
}

TEST_F(StandardContextTest, TransparencyScalesTheColour) {
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  // Transparency runs from 0 for opaque to 256 for invisible, so 128 keeps half of the colour.
  rc.SetTransformation(MGLAffine(), 128);
  EXPECT_EQ(rc.FillRectangle(0, 0, 2, 2, 0xFF8040C0, 0, 0), 0);
  // All four channels are scaled, alpha included: 255 * 128 >> 8 is 0x7F, 0x80 becomes 0x40, 0x40
  // becomes 0x20 and 0xC0 becomes 0x60. The target held zero, so the scaled colour arrives
  // unchanged.
  EXPECT_EQ(PixelAt(target.get(), 1, 1), 0x7F402060u);
  // Over a white target the half colour is blended, not copied.
  Fill(target.get(), 0xFFFFFFFF);
  // The transparency set above still applies. Black with alpha 0x7F leaves 255 - 127 = 128 of the
  // white, hence 0x80 in blue, while the target's alpha stays full.
  EXPECT_EQ(rc.FillRectangle(0, 0, 2, 2, 0xFF000000, 0, 0), 0);
  const uint32_t p = PixelAt(target.get(), 0, 0);
  EXPECT_NEAR(int(p & 0xFF), 0x80, 1);
  EXPECT_EQ(p >> 24, 0xFFu);
}

TEST_F(StandardContextTest, TrianglesAreDrawnByTheFlush) {
  // A marker colour in all pixels turns any drawing into a dot in the mask, whatever colour the
  // shading produces.
  Fill(target.get(), 0x11223344);
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  const float screen[3] = {6, 5, 10};
  rc.SetProjectionScreen(screen, 1.0, 1.0);
  S3DMaterial material(S3DSurfaceAttribute(0x1, S3DColor{0x00FFFFFF, 0}, 0.0f));
  const S4DFloatVector positions[3] = {{-4, -4, 10, 0}, {4, -4, 10, 0}, {0, 4, 10, 0}};
  const uint32_t indices[3] = {0, 1, 2};
  // The same triangle is queued through two entry points that count differently: this one takes 1
  // triangle, the next one takes 3 indices.
  EXPECT_EQ(rc.AddIndexedTriangleList(&material, 0, 1, 3, positions, nullptr, nullptr, nullptr, indices), 0);
  EXPECT_EQ(rc.AddIndexedPrimitive(&material, 0, primitiveTriangle, 3, 3, positions, nullptr, nullptr, nullptr,
                                   indices),
            0);
  // Primitive type 6 is refused with 3, and the refusal leaves the two triangles queued before it
  // intact.
  EXPECT_EQ(rc.AddIndexedPrimitive(&material, 0, 6, 3, 3, positions, nullptr, nullptr, nullptr, indices), 3);
  EXPECT_FALSE(rc.IsDrawn());  // nothing before the flush
  // No dot means that all pixels still hold the marker, so queueing has not touched the target.
  EXPECT_EQ(Mask(target.get(), 0x11223344).find('.'), std::string::npos);
  EXPECT_EQ(rc.Flush(), 0);
  EXPECT_TRUE(rc.IsDrawn());
  EXPECT_NE(Mask(target.get(), 0x11223344).find('.'), std::string::npos);
  // The triangle is centred around (6, 5), so this corner lies outside it and must keep the marker
  // even after the flush.
  EXPECT_EQ(PixelAt(target.get(), 0, 9), 0x11223344u);
  rc.DetachTargetImage();
}

TEST_F(StandardContextTest, DrawImageDirectAndBlended) {
  auto src = NewImage(3, 2);
  Fill(src.get(), 0xFF0000FF);
  Fill(target.get(), 0xFF00FF00);
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  MGLPaintParam p;
  // The 3 x 2 source lands on columns 4 to 6 and rows 5 to 6. The checks at (7, 5) and (4, 7) are
  // the first pixels past its right and lower edge.
  p.ptPaint = MGLPoint(4, 5);
  EXPECT_EQ(rc.DrawImage(p, src.get(), nullptr), 0);
  EXPECT_TRUE(rc.IsTargetDirty());
  EXPECT_EQ(PixelAt(target.get(), 4, 5), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(target.get(), 6, 6), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(target.get(), 7, 5), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(target.get(), 4, 7), 0xFF00FF00u);

  // Half-covered premultiplied pixels with flags 0 blend over the target.
  Fill(src.get(), 0x80000080);
  Fill(target.get(), 0xFF00FF00);
  EXPECT_EQ(rc.DrawImage(p, src.get(), nullptr), 0);
  const uint32_t b = PixelAt(target.get(), 5, 5);
  EXPECT_EQ(b >> 24, 0xFFu);
  EXPECT_NEAR(int(b & 0xFF), 0x80, 1);
  EXPECT_NEAR(int((b >> 8) & 0xFF), 0x7F, 1);

  // A missing source is refused with 1 even though a target is attached.
  EXPECT_EQ(rc.DrawImage(p, nullptr, nullptr), 1);
}

TEST_F(StandardContextTest, NearIdentityAffineDrawsUnscaled) {
  auto src = NewImage(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Column goes into green and row into blue in steps of 60, so each of the 16 pixels is
      // unique and any shift or filtering changes a value.
      const uint32_t v = 0xFF000000u | uint32_t(x * 60) << 8 | uint32_t(y * 60);
      src->SetPixel(x, y, &v);
    }
  auto other = NewImage(12, 10);
  Fill(other.get(), 0);
  MGLPaintParam p;
  p.ptPaint = MGLPoint(2, 3);
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  rc.DrawImage(p, src.get(), nullptr);
  rc.DetachTargetImage();

  // Over 4 pixels these factors move a point by less than 0.0001 of a pixel. Such a matrix must
  // give the same pixels as no matrix at all, without resampling.
  MGLAffine almost(1.000004f, 0.0f, 0.000003f, 0.999996f, 0.0f, 0.0f);
  p.pAffine = &almost;
  ASSERT_EQ(rc.AttachTargetImage(other.get(), nullptr, nullptr), 0);
  rc.DrawImage(p, src.get(), nullptr);
  rc.DetachTargetImage();
  // Covers the whole target, so a stray row or column beside the 4 x 4 image would be noticed too.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(PixelAt(target.get(), x, y), PixelAt(other.get(), x, y)) << x << "," << y;
}

TEST(MGLRenderPolygonInterface, PaintFlagsChooseTheStretchFilter) {
  MGLStandardRenderContext rc;
  // If both stretch flags are set the unsmooth one wins: filter 32, with mode bit 0x2 clear. The
  // bit is set for smooth stretching alone.
  struct Case {
    uint64_t flags;
    uint32_t filter;
    uint32_t smoothBit;
  } cases[] = {{0, 0, 0},
               {paintSmoothStretch, 16, 0x2},
               {paintUnsmoothStretch, 32, 0},
               {paintSmoothStretch | paintUnsmoothStretch, 32, 0}};
  for (const Case& c : cases) {
    rc.SetPaintFlags(c.flags);
    EXPECT_EQ(rc.GetStretchFilter(), c.filter) << c.flags;
    EXPECT_EQ(rc.GetModeBits() & 0x2, c.smoothBit) << c.flags;
  }
  rc.SetShadingFlag(0x10 | 0x100);
  // Of the two shading bits passed in, 0x10 reaches the mode bits and 0x100 does not. Bit 0x2 is
  // masked out because it follows the paint flags.
  EXPECT_EQ(rc.GetModeBits() & ~0x2u, 0x10u);
}

TEST(S3DRenderContext, ForwardsToItsDeviceAndCopiesBuffers) {
  auto a = NewImage(6, 4);
  auto b = NewImage(6, 4);
  Fill(a.get(), 0);
  Fill(b.get(), 0);
  // A wrapper without a device answers 3, which differs from the 1 that a device without a target
  // returns.
  S3DRenderContext none;
  EXPECT_EQ(none.FillClearTarget(0, 0), 3);
  EXPECT_EQ(none.GetTargetImage(), nullptr);

  S3DRenderContext source(S3DRenderContext::NewRenderContext(1), true);
  S3DRenderContext copy(S3DRenderContext::NewRenderContext(0), true);
  ASSERT_EQ(source.AttachTargetImage(a.get(), nullptr, nullptr), 0);
  EXPECT_EQ(source.GetTargetImage(), a.get());
  EXPECT_EQ(source.FillClearTarget(0xFF336699, 0), 0);
  ASSERT_EQ(copy.AttachTargetImage(b.get(), nullptr, nullptr), 0);
  const MGLImageRect part(0, 0, 2, 2);
  // The 2 x 2 part goes to (3, 1) and so covers columns 3 to 4 and rows 1 to 2. The source has one
  // colour throughout, so the checks prove the destination and size, not which part was read.
  EXPECT_EQ(copy.CopyTargetImage(&source, kS3DCopyColor, 3, 1, &part), 0);
  copy.DetachTargetImage();
  source.DetachTargetImage();
  EXPECT_EQ(PixelAt(b.get(), 3, 1), 0xFF336699u);
  EXPECT_EQ(PixelAt(b.get(), 4, 2), 0xFF336699u);
  EXPECT_EQ(PixelAt(b.get(), 2, 1), 0u);
  EXPECT_EQ(PixelAt(b.get(), 5, 1), 0u);
  EXPECT_EQ(copy.CopyTargetImage(nullptr, 0, 0, 0, nullptr), 3);

  // Projection and parallax are kept and handed to a new device.
  const float screen[3] = {320.0f, 240.0f, 512.0f};
  source.SetProjectionScreen(screen, 2.0, 1.0);
  source.SetParallax(10.0, 1.0, 0.5);
  // These settings are made before the device is replaced below, so the new device can only show
  // them if the wrapper kept its own copy.
  source.SelectParallaxView(1);
  EXPECT_EQ(source.CurrentParallaxView(), 1);
  EXPECT_EQ(source.SetRenderContext(S3DRenderContext::NewRenderContext(1), true), 0);
  ASSERT_EQ(source.AttachTargetImage(a.get(), nullptr, nullptr), 0);
  // The static cast relies on kind 1 being a standard context, which derives from
  // S3DRenderParameterContext.
  auto* device = static_cast<S3DRenderParameterContext*>(source.GetRenderContext());
  EXPECT_EQ(device->CurrentParallaxView(), 1);
  EXPECT_DOUBLE_EQ(device->GetXScreenDelta(), 0.5);
  // The screen distance 512 times the scale 2.0.
  EXPECT_FLOAT_EQ(device->GetProjectionScreen()[2], 1024.0f);  // z x scale
  source.DetachTargetImage();
}

TEST_F(StandardContextTest, SourcePartsAndPolygonsKeepSourceCoordinates) {
  auto src = NewImage(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Numbers the pixels 1 to 16 row by row, so a value names its source pixel and none looks
      // like the cleared target.
      const uint32_t v = 0xFF000000u | uint32_t(y * 4 + x + 1);
      src->SetPixel(x, y, &v);
    }
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  // The part {2, 1, 2, 2} lands where it lies in the image, moved by (5, 5).
  MGLPaintParam p;
  p.ptPaint = MGLPoint(5, 5);
  const MGLImageRect part(2, 1, 2, 2);
  EXPECT_EQ(rc.DrawImage(p, src.get(), &part), 0);
  // Source (2, 1) holds 1 * 4 + 2 + 1 = 7 and moves by (5, 5) to (7, 6). Source (3, 2) holds 12,
  // or 0x0C, and lands on (8, 7). The part's own offset is kept, not shifted to the paint point.
  EXPECT_EQ(PixelAt(target.get(), 7, 6), 0xFF000007u);
  EXPECT_EQ(PixelAt(target.get(), 8, 7), 0xFF00000Cu);
  EXPECT_EQ(PixelAt(target.get(), 6, 6), 0u);
  EXPECT_EQ(PixelAt(target.get(), 7, 5), 0u);

  // A polygon-shaped draw under a quarter turn: the triangle's vertices are
  // source points; only the pixels inside it are drawn.
  Fill(target.get(), 0);
  MGLAffine turn(0.0f, 1.0f, -1.0f, 0.0f, 4.0f, 0.0f);  // (x, y) -> (4 - y, x)
  const float triangle[6] = {0, 0, 4, 0, 0, 4};
  MGLPaintParam q;
  // Unsmoothed stretching takes whole source pixels, which allows exact comparison after the turn.
  q.nFlags = paintPolygonShaped | paintUnsmoothStretch;
  q.pAffine = &turn;
  q.pVertices = triangle;
  q.countVertex = 3;
  EXPECT_EQ(rc.DrawImage(q, src.get(), nullptr), 0);
  // Source (0, 0) lands on target pixel (3, 0); source (3, 0) on (3, 3).
  EXPECT_EQ(PixelAt(target.get(), 3, 0), 0xFF000001u);
  // The centre (3.5, 2.5) maps back to source (2.5, 0.5), which is pixel (2, 0) with number 3. A
  // source point is inside the triangle while x + y stays below 4.
  EXPECT_EQ(PixelAt(target.get(), 3, 2), 0xFF000003u);
  EXPECT_EQ(PixelAt(target.get(), 0, 1), 0u);  // source (1.5, 3.5): outside the triangle
  EXPECT_EQ(PixelAt(target.get(), 1, 2), 0u);  // source (2.5, 2.5)
  EXPECT_EQ(PixelAt(target.get(), 2, 1), 0xFF000006u);  // source (1.5, 1.5): inside
  EXPECT_EQ(PixelAt(target.get(), 5, 0), 0u);
}

TEST(MGLRenderPolygonInterface, RenderingCapacityRecord) {
  MGLStandardRenderContext rc;
  uint32_t record[32];
  // Filled with ones first, so the zeros expected from entry 10 onwards prove that the call writes
  // all 32 words.
  std::fill(std::begin(record), std::end(record), 0xFFFFFFFFu);
  ASSERT_EQ(rc.GetRenderingCapacity(record), 0);
  const uint32_t expected[10] = {2, 0, 275, 0, 0, 0x4000, 1, 0x10000, 0x10000, 3};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(record[i], i < 10 ? expected[i] : 0u) << i;
  EXPECT_EQ(rc.GetRenderingCapacity(nullptr), 3);
}

TEST_F(StandardContextTest, DrawImageTransparencyCombinesWithTheStack) {
  auto src = NewImage(2, 2);
  Fill(src.get(), 0xFFFFFFFF);
  ASSERT_EQ(rc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  struct Case {
    bool stacked;
    int32_t stack, own;
    // Transparencies multiply as remaining parts of 256: 128 on the stack and 128 in the parameter
    // leave 128 * 128 / 256 = 64. Both 256 and the out-of-range -1 draw nothing, and the call
    // still succeeds.
    int expected;  // blue channel over black
  } cases[] = {{false, 0, 0, 255}, {false, 0, 128, 128}, {true, 128, 0, 128},
               {true, 128, 128, 64}, {false, 0, 256, 0},   {false, 0, -1, 0}};
  for (const Case& c : cases) {
    Fill(target.get(), 0xFF000000);
    // Removes the stacked transparency of the previous case, which would otherwise carry over into
    // this one.
    rc.ResetTransformation();
    if (c.stacked) rc.SetTransformation(MGLAffine(), c.stack);
    MGLPaintParam p;
    p.nTransparency = c.own;
    EXPECT_EQ(rc.DrawImage(p, src.get(), nullptr), 0);
    EXPECT_NEAR(int(PixelAt(target.get(), 1, 1) & 0xFF), c.expected, 1) << c.stack << " " << c.own;
  }
}

// A target or depth image deleted while attached: the context forgets it
// without touching it (it unlocked it and drew into its freed pixels
// before). A gone depth buffer leaves the target drawn into; a gone target
// detaches both, the living depth buffer unlocked.
TEST_F(StandardContextTest, ImagesDeletedWhileAttachedAreForgotten) {
  ASSERT_EQ(rc.AttachTargetImage(target.get(), depth.get(), nullptr), 0);
  depth.reset();
  // Flags 0 ask for colour and depth together. With the depth image gone the call still succeeds
  // and clears the colour.
  EXPECT_EQ(rc.FillClearTarget(0xFF00FF00, 0), 0);
  EXPECT_EQ(rc.Flush(), 0);
  EXPECT_EQ(rc.DetachTargetImage(), 0);
  EXPECT_EQ(PixelAt(target.get(), 3, 3), 0xFF00FF00u);

  depth = NewImage(12, 10, formatDepth, 32);
  ASSERT_EQ(rc.AttachTargetImage(target.get(), depth.get(), nullptr), 0);
  target.reset();
  // The answer is the same 1 as for a context that never had a target, although a living depth
  // image was attached along with it.
  EXPECT_EQ(rc.FillClearTarget(0xFF0000FF, 0), 1);
  EXPECT_EQ(rc.GetTargetImage(), nullptr);
  // The depth buffer was unlocked: it can be locked again for writing.
  MGLImageInfo info;
  void* pixels = depth->LockBuffer(&info, MGLImageObject::lockWrite, nullptr);
  EXPECT_NE(pixels, nullptr);
  if (pixels) depth->UnlockBuffer(MGLImageObject::lockRead);
  target = NewImage(12, 10);
}

}  // namespace mgl_render_polygon_test

// The generation-3 software producer: view rectangle and transformation,
// render contexts with and without the scaling step, present, and the
// window classes that carry it.
#include <gtest/gtest.h>

#include <cstring>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/window/mgl_quillon3_window_producer.h"
#include "common/mirelgl/window/mgl_window.h"


namespace mgl_quillon3_window_producer_test {
using namespace MirelGL;

// Returns the low 24 bits of a pixel, so the top byte never matters to a comparison. It copies 4
// bytes and therefore suits 32-bit images only.
uint32_t PixelAt(MGLImageObject& image, int32_t x, int32_t y) {
  MGLImageInfo info{};
  auto* bytes = static_cast<uint8_t*>(image.LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  // Has a nonzero top byte, which no masked pixel can have, so a failed lock cannot pass for a
  // colour.
  if (!bytes) return 0xDEADBEEF;
  uint32_t v = 0;
  std::memcpy(&v, bytes + int64_t(info.pitchLine) * y + int64_t(info.pitchPixel) * x, 4);
  image.UnlockBuffer(MGLImageObject::lockRead);
  return v & 0x00FFFFFFu;
}

// lw and lh are the size passed to SetViewSize, cw and ch the one passed to SetDisplaySize. The
// rest is the expected result: the centred view rectangle, the scale in a11 and a22 and the offset
// in a13 and a23.
struct SizeCase {
  int32_t lw, lh, cw, ch;
  MGLImageRect view;
  float a11, a22, a13, a23;
};

TEST(Quillon3WindowProducer, ViewRectangleAndTransformationFollowBothSizes) {
  // The smaller of the two ratios is the scale, which keeps the proportions. For 640 x 480 in 1280
  // x 720 they are 2 and 1.5, so the view is 960 x 720 and starts at (1280 - 960) / 2 = 160. In
  // 800 x 800 the width decides with 1.25, and 200 spare lines leave 100 above.
  const SizeCase cases[] = {
      {640, 480, 1280, 720, MGLImageRect(160, 0, 960, 720), 1.5f, 1.5f, 160.0f, 0.0f},
      {640, 480, 800, 800, MGLImageRect(0, 100, 800, 600), 1.25f, 1.25f, 0.0f, 100.0f},
      {640, 480, 640, 480, MGLImageRect(0, 0, 640, 480), 1.0f, 1.0f, 0.0f, 0.0f},
      // An empty size gives no view and the identity, nothing divided by 0.
      {0, 0, 800, 600, MGLImageRect(0, 0, 0, 0), 1.0f, 1.0f, 0.0f, 0.0f},
      {640, 480, 0, 0, MGLImageRect(0, 0, 0, 0), 1.0f, 1.0f, 0.0f, 0.0f},
      {640, 0, 800, 600, MGLImageRect(0, 0, 0, 0), 1.0f, 1.0f, 0.0f, 0.0f},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lw << "x" << c.lh << " in " << c.cw << "x" << c.ch);
    MGLQuillon3WindowProducer p;
    p.SetViewSize(nullptr, c.lw, c.lh);
    p.SetDisplaySize(nullptr, c.cw, c.ch);
    MGLImageRect r;
    p.GetViewRect(nullptr, &r);
    EXPECT_EQ(r.x, c.view.x);
    EXPECT_EQ(r.y, c.view.y);
    EXPECT_EQ(r.w, c.view.w);
    EXPECT_EQ(r.h, c.view.h);
    // Starts as neither zero nor identity, so all six elements must be written, for empty sizes
    // too.
    MGLAffine a(9, 9, 9, 9, 9, 9);
    p.GetViewTransform(nullptr, &a);
    EXPECT_FLOAT_EQ(a.a11, c.a11);
    EXPECT_FLOAT_EQ(a.a22, c.a22);
    EXPECT_FLOAT_EQ(a.a12, 0.0f);
    EXPECT_FLOAT_EQ(a.a21, 0.0f);
    EXPECT_FLOAT_EQ(a.a13, c.a13);
    EXPECT_FLOAT_EQ(a.a23, c.a23);
    MGLSize size;
    // Gives back the logical size as it was set and returns true even when it is empty.
    EXPECT_TRUE(p.GetViewSize(&size));
    EXPECT_EQ(size.w, c.lw);
    EXPECT_EQ(size.h, c.lh);
  }
}

// Most calls here pass a null window, so these answers must not depend on one.
TEST(Quillon3WindowProducer, SlotsAnswerAsTheSoftwareProducer) {
  MGLQuillon3WindowProducer p;
  EXPECT_EQ(p.GetCapabilityFlags(), 1u);
  EXPECT_FALSE(p.EnterFullScreen(nullptr, 32, 60, false, nullptr));
  MGLImageRect r;
  EXPECT_FALSE(p.FillRenderRect(nullptr, &r));
  EXPECT_EQ(p.BeginRender(nullptr), 0);
  EXPECT_EQ(p.EnableLayeredOutput(nullptr, 1), 0);
  EXPECT_EQ(p.SetStereoDisplayMode(nullptr, u"x", 0), 0);
  EXPECT_TRUE(p.IsSupportedStereoDisplayMode(nullptr, u""));
  EXPECT_FALSE(p.IsSupportedStereoDisplayMode(nullptr, u"NVIDIA"));
  EXPECT_FALSE(p.IsSupportedStereoDisplayMode(nullptr, nullptr));
  EXPECT_EQ(p.GetRenderDevice(), nullptr);
  EXPECT_EQ(p.EnableZBuffer(nullptr, true), 0);
  EXPECT_TRUE(p.IsZBufferEnabled());
  EXPECT_EQ(p.EnableZBuffer(nullptr, false), 0);
  EXPECT_FALSE(p.IsZBufferEnabled());
  // The same size again recreates nothing.
  p.SetViewSize(nullptr, 8, 6);
  MGLImageObject* before = p.GetLogicalColor().GetInnerImage();
  p.SetViewSize(nullptr, 8, 6);
  EXPECT_EQ(p.GetLogicalColor().GetInnerImage(), before);
  MGLImageInfo info{};
  // SetViewSize makes the depth image together with the colour image, although the Z buffer was
  // switched off just before.
  ASSERT_EQ(p.GetLogicalDepth().GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, formatZ);
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 6);
}

TEST(Quillon3WindowProducer, EqualSizesRenderStraightIntoTheShownImage) {
  MGLQuillon3WindowProducer p;
  p.SetViewSize(nullptr, 16, 12);
  p.SetDisplaySize(nullptr, 16, 12);
  S3DRenderContext* rc = p.GetRenderContext(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->CurrentParallaxView(), 0);
  EXPECT_EQ(rc->FillRectangle(0, 0, 16, 12, 0xFF00FF00u, 0, 0), 0);
  p.ReleaseRenderContext(nullptr, rc, 0);
  // With equal sizes releasing the context has nothing to scale, and the logical image itself is
  // the one shown.
  EXPECT_EQ(p.GetScaleCount(), 0u);
  EXPECT_EQ(&p.GetShownImage(), &p.GetLogicalColor());
  EXPECT_EQ(PixelAt(p.GetLogicalColor(), 5, 5), 0x00FF00u);
}

TEST(Quillon3WindowProducer, DifferentSizesScaleTheFrameIntoTheClientImage) {
  for (int processors : {2, 8}) {
    SCOPED_TRACE(processors);
    MGLQuillon3WindowProducer p;
    // Has to precede the rendering: more than 3 processors choose the buffered scaling, so 2 and 8
    // cover both ways.
    p.SetProcessorCountForTest(processors);
    p.SetViewSize(nullptr, 64, 48);
    p.SetDisplaySize(nullptr, 128, 72);  // view {16, 0, 96, 72}
    S3DRenderContext* rc = p.GetRenderContext(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(rc, nullptr);
    rc->FillRectangle(0, 0, 64, 48, 0xFFFF0000u, 0, 0);
    // The release is what scales the frame into the client image; until then the drawing is in the
    // logical one.
    p.ReleaseRenderContext(nullptr, rc, 0);
    EXPECT_EQ(p.GetScaleCount(), 1u);
    EXPECT_EQ(p.LastScaleBuffered(), processors > 3);
    EXPECT_EQ(&p.GetShownImage(), &p.GetClientColor());
    // The paint buffer's bilinear filter truncates each weighted product,
    // so a flat 255 may come out as 253.
    for (const MGLPoint& at : {MGLPoint(64, 36), MGLPoint(20, 2), MGLPoint(108, 70)}) {
      const uint32_t px = PixelAt(p.GetClientColor(), at.x, at.y);
      // Green and blue must be 0. The mask keeps the top byte as well, so the value of a failed
      // lock fails here.
      EXPECT_EQ(px & 0xFF00FFFFu, 0u) << at.x;
      EXPECT_GE(px >> 16 & 0xFF, 0xFDu) << at.x;
    }
    EXPECT_EQ(PixelAt(p.GetClientColor(), 8, 36), 0u);    // left bar
    EXPECT_EQ(PixelAt(p.GetClientColor(), 120, 36), 0u);  // right bar
  }
}

TEST(Quillon3WindowProducer, ViewRenderingTargetsAndThePendingDepthClear) {
  MGLQuillon3WindowProducer p;
  p.SetViewSize(nullptr, 8, 8);
  p.SetDisplaySize(nullptr, 8, 8);
  EXPECT_EQ(p.GetPaintContext(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), &p.GetRenderer());
  // A paint context draws at display size: with equal sizes that is the logical image, with
  // different ones the client image directly, with no scaling step.
  EXPECT_EQ(p.GetRenderer().GetTargetImage(), &p.GetLogicalColor());
  p.ReleasePaintContext(nullptr, &p.GetRenderer(), 0);
  EXPECT_FALSE(p.IsClearPending());
  p.SetDisplaySize(nullptr, 16, 16);
  p.EnableZBuffer(nullptr, true);
  p.GetPaintContext(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(p.GetRenderer().GetTargetImage(), &p.GetClientColor());
  EXPECT_EQ(p.GetRenderer().GetTargetZBuffer(), &p.GetClientDepth());
  p.ReleasePaintContext(nullptr, &p.GetRenderer(), 0);
  // The release detaches the target, so the renderer keeps no pointer to an image that a later
  // size change may replace.
  EXPECT_EQ(p.GetRenderer().GetTargetImage(), nullptr);
  // A second colour image selects the right view.
  MGLImage left, right;
  right.CreateImage(4, 4, formatRGB, 32, 0);
  // The second colour image takes precedence over the first, so left can stay without a buffer.
  S3DRenderContext* rc = p.GetRenderContext(nullptr, 0, nullptr, &left, nullptr, &right, nullptr);
  EXPECT_EQ(rc->CurrentParallaxView(), 1);
  EXPECT_EQ(rc->GetTargetImage(), &right);
  p.ReleaseRenderContext(nullptr, rc, 0);
}

TEST(Quillon3WindowProducer, PresentNeedsAWindowAndAShownImage) {
  MGLQuillon3WindowProducer p;
  EXPECT_FALSE(p.PresentView(nullptr, 0, true));  // no image, no window
  MGLWindow window;                           // never created: no handle
  EXPECT_FALSE(p.PresentView(&window, 0, true));
}

TEST(Quillon3WindowProducer, WindowsAnswerForTheProducerTheyCarry) {
  MGLWindow window;
  EXPECT_STREQ(window.GetClassName(), "MirelGL::MGLWindow");
  MGLQuillon3WindowProducer* producer = window.GetQuillon3Producer();
  ASSERT_NE(producer, nullptr);
  EXPECT_STREQ(producer->GetClassName(), "MirelGL::MGLQuillon3WindowProducer");
  for (const ZSLRuntimeClass* rc :
       {&MGLWindow::m_RuntimeClass, &MGLGenericWindowQLN3View::m_RuntimeClass, &MGLGenericWindow::m_RuntimeClass,
        &MGLAbstractWindow::m_RuntimeClass, &MSystem::SObject::m_RuntimeClass, &ZSLObject::m_RuntimeClass}) {
    EXPECT_TRUE(window.IsKindOf(rc)) << rc->m_pszClassName;
    // The way through MGLGenericWindow picks the window's own ZSLObject. For the producer's
    // classes DynamicCast returns the producer's object instead, so the result must be cast back
    // from the class that was asked for.
    EXPECT_EQ(window.DynamicCast(rc), static_cast<ZSLObject*>(static_cast<MGLGenericWindow*>(&window)));
  }
  EXPECT_TRUE(window.IsKindOf(&MGLQuillon3WindowProducer::m_RuntimeClass));
  EXPECT_TRUE(window.IsKindOf(&MGLWindowViewProducer::m_RuntimeClass));
  EXPECT_EQ(window.DynamicCast(&MGLQuillon3WindowProducer::m_RuntimeClass), static_cast<ZSLObject*>(producer));
  EXPECT_FALSE(window.IsKindOf(&MGLImage::m_RuntimeClass));
  // The base view carries a producer of its own and answers for it, but it is not an MGLWindow.
  MGLGenericWindowQLN3View view;
  EXPECT_FALSE(view.IsKindOf(&MGLWindow::m_RuntimeClass));
  EXPECT_TRUE(view.IsKindOf(&MGLQuillon3WindowProducer::m_RuntimeClass));
  // With the producer replaced the window answers only for itself.
  window.SetViewProducer(nullptr, false);
  EXPECT_FALSE(window.IsKindOf(&MGLQuillon3WindowProducer::m_RuntimeClass));
  // The lookup follows the current producer, so callers must expect null once it has been
  // replaced.
  EXPECT_EQ(window.GetQuillon3Producer(), nullptr);
}

}  // namespace

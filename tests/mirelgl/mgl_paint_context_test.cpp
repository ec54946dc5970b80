/*
 * Checks MGLPaintContext as a wrapper that forwards to an inner paint context, first with its
 * default paint buffer, then with a recorder, then with none. The wrapper remembers the image the
 * caller attached, while the inner context receives the object obtained from GetImageObject, so
 * the tests compare both sides. The last test paints real pixels through the default buffer and
 * reads them back after finishing and detaching.
 */
#include "common/mirelgl/mgl_paint_context.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "paint_recorder.h"
#include "support/debug_capture.h"


namespace mgl_paint_context_test {
using namespace MirelGL;

std::unique_ptr<MGLImage> NewImage(int32_t w, int32_t h) {
  std::unique_ptr<MGLImage> img(new MGLImage);
  EXPECT_EQ(img->CreateImage(w, h, formatARGB, 32, 0), 0);
  return img;
}

// Expects 32-bit pixels and coordinates inside the image, as nothing is checked here. pitchLine
// counts bytes, so the row offset is added before the cast to 32-bit pixels. The value is copied
// out while the lock object still exists.
uint32_t PixelAt(MGLImageObject* img, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  return reinterpret_cast<const uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x];
}

// An image object that has no image object to give.
class EmptyImage : public MGLImage {
 public:
  // Makes unwrapping fail although the pointer passed in is valid, which is a different case from
  // passing null.
  MGLImageObject* GetImageObject() override { return nullptr; }
};


TEST(MGLPaintContext, DefaultOwnsPaintBufferReachedByCast) {
  MGLPaintContext pc;
  ASSERT_NE(pc.GetPaintContext(), nullptr);
  // The wrapper is not a paint buffer itself: a cast to a class it lacks is answered by the inner
  // context, and a class that neither has gives null.
  MGLPaintBuffer* pb = MGLPaintBuffer::FromCast(pc.DynamicCast(&MGLPaintBuffer::m_RuntimeClass));
  ASSERT_NE(pb, nullptr);
  // Both sides are compared as interface pointers, because a base class may lie at another address
  // than the whole object.
  EXPECT_EQ(static_cast<MGLPaintContextInterface*>(pb), pc.GetPaintContext());
  EXPECT_TRUE(pc.IsKindOf(&MGLPaintBuffer::m_RuntimeClass));
  EXPECT_TRUE(pc.IsKindOf(&MGLDrawContextInterface::m_RuntimeClass));
  EXPECT_EQ(pc.DynamicCast(&MGLPaintContext::m_RuntimeClass), &pc);
  EXPECT_EQ(pc.DynamicCast(&MGLImage::m_RuntimeClass), nullptr);
  EXPECT_EQ(pc.GetPaintFlags(), uint64_t(paintSmoothStretch));
}

TEST(MGLPaintContext, TargetViewsAndUnwrapping) {
  auto img = NewImage(16, 16);
  // Passing true hands the recorder to the wrapper, so the test does not delete it and keeps the
  // pointer only to look inside.
  PaintRecorder* inner = new PaintRecorder;
  MGLPaintContext pc(inner, true);
  EXPECT_EQ(pc.GetTargetImage(), nullptr);
  // Attached through the inner context directly: the wrapper shows a view of it.
  ASSERT_EQ(inner->AttachTargetImage(img->GetImageObject(), nullptr, nullptr), 0);
  MGLImageObject* seen = pc.GetTargetImage();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->GetImageObject(), img->GetImageObject());
  EXPECT_EQ(seen->GetWidth(), 16);
  // Attached through the wrapper: the image itself, the inner one gets its object.
  EXPECT_EQ(pc.AttachTargetImage(img.get(), nullptr, nullptr), 0);
  EXPECT_EQ(pc.GetTargetImage(), img.get());
  EXPECT_EQ(inner->GetTargetImage(), img->GetImageObject());

  DebugCapture capture;
  EmptyImage empty;
  MGLPaintParam p;
  EXPECT_EQ(pc.DrawImage(p, &empty, nullptr), 3);  // forwarded without an image
  EXPECT_EQ(capture.Text(), "failed to GetImageObjectat MGLPaintContext::DrawImage\n");
  capture.Clear();
  // Both arguments are unwrapped and reported, target first; a missing target does not stop the z
  // buffer's message.
  EXPECT_EQ(pc.AttachTargetImage(&empty, &empty, nullptr), 3);
  EXPECT_EQ(capture.Text(),
            "failed to GetImageObject for target at MGLPaintContext::AttachTargetImage\n"
            "failed to GetImageObject for z buffer at MGLPaintContext::AttachTargetImage\n");
  EXPECT_EQ(pc.DrawImage(p, img.get(), nullptr), 0);
  EXPECT_EQ(inner->draws.back().image, img->GetImageObject());
  EXPECT_EQ(pc.DetachTargetImage(), 0);
  // 1 is the inner context's answer for an empty stack; a wrapper with no inner context answers 3.
  EXPECT_EQ(pc.PopTransformation(), 1);
}

TEST(MGLPaintContext, MissingInnerContextReturns3) {
  MGLPaintContext pc(nullptr, false);
  MGLPaintParam p;
  auto img = NewImage(4, 4);
  EXPECT_EQ(pc.AttachTargetImage(img.get(), nullptr, nullptr), 3);
  EXPECT_EQ(pc.DrawImage(p, img.get(), nullptr), 3);
  EXPECT_EQ(pc.Flush(), 3);
  // Calls that return a value instead of a result code fall back to neutral ones: 0 here, null for
  // the target.
  EXPECT_EQ(pc.CurrentTransparency(), 0);
  pc.DetachTargetImage();
  EXPECT_EQ(pc.GetTargetImage(), nullptr);
  EXPECT_EQ(pc.DynamicCast(&MGLPaintBuffer::m_RuntimeClass), nullptr);
}

TEST(MGLPaintBuffer, FillsAndDrawsIntoTarget) {
  auto target = NewImage(32, 32);
  auto src = NewImage(4, 4);
  uint32_t red = 0xFFFF0000u;
  src->FillImage(&red, nullptr);
  MGLPaintContext pc;
  MGLPaintParam p;
  EXPECT_EQ(pc.DrawImage(p, src.get(), nullptr), 3);  // no target
  ASSERT_EQ(pc.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  EXPECT_EQ(pc.FillClearTarget(0xFF000000u, clearTargetColor), 0);
  // Covers x and y from 2 to 4, so (4, 4) is green and (5, 5) keeps the clear colour.
  EXPECT_EQ(pc.FillRectangle(2, 2, 3, 3, 0xFF00FF00u, 0, 0), 0);
  // The 4 x 4 source covers 10..13, so (14, 13) is the first pixel past its right edge.
  p.ptPaint = MGLPoint(10, 10);
  EXPECT_EQ(pc.DrawImage(p, src.get(), nullptr), 0);
  p.ptPaint = MGLPoint(20, 20);
  // The parameters are reused, so only position and transparency change. Half of 256 leaves red at
  // 255 * 128 / 256 = 127.5 over black, and the tolerance of 2 allows for rounding.
  p.nTransparency = 128;
  EXPECT_EQ(pc.DrawImage(p, src.get(), nullptr), 0);
  // Drawing is finished and the target detached before PixelAt locks the image.
  EXPECT_EQ(pc.Finish(), 0);
  pc.DetachTargetImage();
  EXPECT_EQ(PixelAt(target.get(), 0, 0), 0xFF000000u);
  EXPECT_EQ(PixelAt(target.get(), 2, 2), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(target.get(), 4, 4), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(target.get(), 5, 5), 0xFF000000u);
  EXPECT_EQ(PixelAt(target.get(), 10, 10), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(target.get(), 13, 13), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(target.get(), 14, 13), 0xFF000000u);
  const uint32_t half = PixelAt(target.get(), 21, 21);
  EXPECT_NEAR(double((half >> 16) & 0xFF), 128, 2);
}

}  // namespace mgl_paint_context_test

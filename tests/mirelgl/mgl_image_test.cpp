#include "common/mirelgl/mgl_image.h"

#include <gtest/gtest.h>

#include "image_test_support.h"


namespace mgl_image_test {
using namespace MirelGL;
using namespace image_test;
using IO = MGLImageObject;

class ImageTest : public ImageMemoryTest {};

TEST_F(ImageTest, EmptyImageAnswersItsDefaults) {
  MGLImage image;
  MGLImageInfo info;
  MGLImageRect rect(1, 2, 3, 4);
  int32_t side = 5;
  EXPECT_EQ(image.GetFrameCount(), 0u);
  EXPECT_EQ(image.GetSelectedFrame(&side), uint32_t(-1));
  EXPECT_EQ(side, -1);
  EXPECT_EQ(image.GetImageInfo(&info), 1);
  EXPECT_EQ(image.LockBuffer(&info, IO::lockRead, nullptr), nullptr);
  EXPECT_EQ(image.UnlockBuffer(IO::lockRead), 1);
  EXPECT_EQ(image.SelectFrame(0, 0), 1);
  EXPECT_EQ(image.NormalizeFormat(formatARGB, 32, 0, 0, 0), 1);
  EXPECT_EQ(image.GetAtlasImageObject(&rect, 0), nullptr);
  EXPECT_EQ(rect.w, 0);
  EXPECT_EQ(rect.h, 0);
  EXPECT_EQ(image.GetBuffer(), nullptr);
  EXPECT_EQ(image.GetImageObject(), nullptr);
  EXPECT_FALSE(image.AttachBufferInterface(nullptr, false));
  EXPECT_EQ(image.NotifyBufferInterfaces(0), 1);
  image.ReleaseBuffer();
  image.SetImageOrigin(1, 1);
  // Loading makes the inner image even while no decoder exists.
  EXPECT_EQ(image.LoadImage(u"missing.zri"), 1);
  EXPECT_NE(image.GetInnerImage(), nullptr);
}

TEST_F(ImageTest, ForwardsCopiesAndAssigns) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(5, 4, formatARGB, 32, 0, 3, 300), 0);
  EXPECT_EQ(image.GetFrameCount(), 3u);
  EXPECT_EQ(image.GetImageObject(), image.GetInnerImage());
  Px(image.GetBuffer(), 1, 1) = 0x01020304;

  MGLImage copy(image);
  ASSERT_NE(copy.GetInnerImage(), nullptr);
  EXPECT_NE(copy.GetInnerImage(), image.GetInnerImage());
  EXPECT_EQ(copy.GetFrameCount(), 3u);
  EXPECT_EQ(copy.GetTotalTime(), 300);
  EXPECT_EQ(Px(copy.GetBuffer(), 1, 1), 0x01020304u);

  MGLSmartImage single;
  ASSERT_EQ(single.CreateImage(2, 2, formatARGB, 32, 0), 0);
  EXPECT_EQ(copy.Assign(&single), 0);
  EXPECT_EQ(copy.GetFrameCount(), 1u);
  EXPECT_EQ(copy.GetBuffer(), single.GetBuffer());
  EXPECT_EQ(copy.Assign(nullptr), 0);
  EXPECT_EQ(copy.GetInnerImage(), nullptr);

  MGLMultiImage borrowed;
  copy.Attach(&borrowed);
  EXPECT_EQ(copy.GetInnerImage(), &borrowed);
  copy.Attach(nullptr);  // borrowed: not deleted
  EXPECT_EQ(borrowed.GetFrameCount(), 0u);
}

// Two 30 x 30 frames, margin 1: 32 x 32 first, then 64 x 32.
TEST_F(ImageTest, BuildAtlasPacksAndRepoints) {
  MGLImage a, b;
  ASSERT_EQ(a.CreateImage(30, 30, formatRGB, 32, 0), 0);
  ASSERT_EQ(b.CreateImage(30, 30, formatARGB, 32, 0), 0);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      Px(a.GetBuffer(), x, y) = 0xFF000000u | uint32_t(y << 8 | x);
      Px(b.GetBuffer(), x, y) = 0x80000000u | uint32_t(y << 8 | x);
    }
  MGLImageObject* images[] = {&a, nullptr, &b};
  MGLImage::BuildAtlasParam param;
  param.nMargin = 1;
  param.sizeAtlasMin = MGLSize(16, 16);
  uint32_t placed = 0, order[2] = {};
  MGLImage* atlas = MGLImage::BuildAtlas(images, 3, param, &placed, order);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(placed, 2u);
  EXPECT_EQ(order[0], 0u);
  EXPECT_EQ(order[1], 1u);
  EXPECT_EQ(atlas->GetImageSize(), MGLSize(64, 32));
  MGLImageBuffer* root = atlas->GetBuffer();

  MGLImageRect rect;
  EXPECT_EQ(a.GetReferenceRectOfAtlas(&rect, 0), 0);
  EXPECT_EQ(rect, MGLImageRect(1, 1, 30, 30));
  EXPECT_EQ(b.GetReferenceRectOfAtlas(&rect, 0), 0);
  EXPECT_EQ(rect, MGLImageRect(33, 1, 30, 30));
  EXPECT_EQ(a.GetBuffer()->parent, root);
  EXPECT_EQ(Px(a.GetBuffer(), 4, 5), 0xFF000504u);
  EXPECT_EQ(Px(root, 1 + 4, 1 + 5), 0xFF000504u);
  // Without alpha: rows, columns and corners repeated around the frame.
  EXPECT_EQ(Px(root, 5, 0), Px(root, 5, 1));
  EXPECT_EQ(Px(root, 5, 31), Px(root, 5, 30));
  EXPECT_EQ(Px(root, 0, 7), Px(root, 1, 7));
  EXPECT_EQ(Px(root, 31, 7), Px(root, 30, 7));
  EXPECT_EQ(Px(root, 0, 0), Px(root, 1, 1));
  EXPECT_EQ(Px(root, 31, 31), Px(root, 30, 30));
  // With alpha: transparent around it.
  EXPECT_EQ(Px(root, 40, 0), 0u);
  EXPECT_EQ(Px(root, 32, 10), 0u);
  EXPECT_EQ(Px(root, 63, 31), 0u);
  // Drawing into the atlas shows in the source image.
  Px(root, 33, 1) = 0x12345678;
  EXPECT_EQ(Px(b.GetBuffer(), 0, 0), 0x12345678u);
  delete atlas;  // the frames still hold the atlas's pixels
  EXPECT_EQ(Px(b.GetBuffer(), 0, 0), 0x12345678u);
}

TEST_F(ImageTest, AtlasEntriesPerFrameAndLimits) {
  MGLImage anim;
  ASSERT_EQ(anim.CreateImage(20, 10, formatARGB, 32, 0, 3), 0);
  MGLImageObject* images[] = {&anim};
  MGLSize size;
  uint32_t order[3];
  EXPECT_EQ(MGLImage::EstimateAtlasSize(&size, images, 1, true, 0, 0, order), 3u);
  // 32 x 16 for the first, down to 32 x 32 for the second, right to 64 x 32.
  EXPECT_EQ(size, MGLSize(64, 32));
  EXPECT_EQ(order[2], 2u);
  // With the margin an entry is 22 x 12: the first area is 22 x 16, wider
  // than high, and growing down to 28 passes the limit of 24.
  EXPECT_EQ(MGLImage::EstimateAtlasSize(&size, images, 1, false, 1, 24, nullptr), 1u);
  EXPECT_EQ(size, MGLSize(22, 16));
  EXPECT_EQ(MGLImage::EstimateAtlasSize(&size, images, 1, false, 1, 40, nullptr), 3u);

  MGLImage::BuildAtlasParam param;
  param.sizeAtlasMax = MGLSize(20, 20);
  uint32_t placed = 9;
  MGLImage* atlas = MGLImage::BuildAtlas(images, 1, param, &placed, nullptr);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(placed, 2u);
  EXPECT_EQ(atlas->GetImageSize(), MGLSize(20, 20));
  // The frame that did not fit keeps its own pixels.
  EXPECT_EQ(anim.GetInnerImage()->GetFrameBuffer(0)->parent, atlas->GetBuffer());
  EXPECT_EQ(anim.GetInnerImage()->GetFrameBuffer(1)->parent, atlas->GetBuffer());
  EXPECT_EQ(anim.GetInnerImage()->GetFrameBuffer(2)->parent, nullptr);
  delete atlas;

  // Nothing placed: a 1 x 1 image.
  MGLImage* empty = MGLImage::BuildAtlas(nullptr, 0, param, &placed, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(placed, 0u);
  EXPECT_EQ(empty->GetImageSize(), MGLSize(1, 1));
  delete empty;
}

// Frames with no pixels among others: they take no place in the atlas, the
// others lie apart, and every view stays inside the atlas.
TEST_F(ImageTest, AtlasWithEmptyFrames) {
  MGLImage a, empty, tall;
  ASSERT_EQ(a.CreateImage(30, 30, formatARGB, 32, 0), 0);
  ASSERT_EQ(empty.CreateImage(0, 40, formatARGB, 32, 0, 2), 0);
  ASSERT_EQ(tall.CreateImage(10, 40, formatARGB, 32, 0), 0);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x) Px(a.GetBuffer(), x, y) = 0xFF000000u | uint32_t(y << 8 | x);
  MGLImageObject* images[] = {&empty, &a, &empty, &tall};
  MGLImage::BuildAtlasParam param;
  param.sizeAtlasMin = MGLSize(16, 16);
  uint32_t placed = 0;
  MGLImage* atlas = MGLImage::BuildAtlas(images, 4, param, &placed, nullptr);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(placed, 6u);  // the empty image's two frames, listed twice, too
  const MGLSize area = atlas->GetImageSize();
  MGLImageRect ra, rt;
  ASSERT_EQ(a.GetReferenceRectOfAtlas(&ra, 0), 0);
  ASSERT_EQ(tall.GetReferenceRectOfAtlas(&rt, 0), 0);
  EXPECT_FALSE(ra.x < rt.x + rt.w && rt.x < ra.x + ra.w && ra.y < rt.y + rt.h && rt.y < ra.y + ra.h);
  EXPECT_LE(ra.x + ra.w, area.w);
  EXPECT_LE(rt.y + rt.h, area.h);
  EXPECT_EQ(Px(a.GetBuffer(), 29, 29), 0xFF001D1Du);
  MGLImageInfo info;
  ASSERT_EQ(empty.GetImageInfo(&info), 0);
  EXPECT_LE(info.width, area.w);
  EXPECT_LE(info.height, area.h);
  delete atlas;
}

}  // namespace

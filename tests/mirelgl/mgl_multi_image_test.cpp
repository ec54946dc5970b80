/*
 * Checks how a multi-frame image maps times to frames, selects a frame and view, lays out cube,
 * volume and multisample storage, and packs its frames into one atlas. The tests build an image
 * with CreateImage, write marker pixels through GetFrameBuffer, run one operation and look for the
 * markers at computed places. Frames that share storage point to a common root through parent, and
 * placement gives their rectangle in it. Status calls return 0 on success, so a non-zero
 * expectation marks a refused request.
 */
#include "common/mirelgl/mgl_multi_image.h"

#include <gtest/gtest.h>

#include "image_test_support.h"


namespace mgl_multi_image_test {
using namespace MirelGL;
using namespace image_test;
using IO = MGLImageObject;

class MultiImageTest : public ImageMemoryTest {};

TEST_F(MultiImageTest, FramesFromTime) {
  MGLMultiImage image;
  EXPECT_EQ(image.FrameFromMilliSec(500), 0u);  // no time at all
  ASSERT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0, 10, 1000), 0);
  EXPECT_EQ(image.GetFrameCount(), 10u);
  EXPECT_EQ(image.GetTotalTime(), 1000);
  // The frame is time times count over duration, rounded down: 999 * 10 / 1000 gives 9.
  EXPECT_EQ(image.FrameFromMilliSec(999), 9u);
  EXPECT_EQ(image.FrameFromMilliSec(-1), 9u);  // unsigned: past the end
  // The table replaces frames as the unit of time, so 1000 ms now split into four steps of 250 ms.
  // 600 ms falls in step 2 and shows frame 2; 999 ms falls in step 3, which shows frame 1 again.
  // 5000 ms is past the end and stays on the last step.
  const int32_t sequence[] = {0, 1, 2, 1};
  image.SetSequenceTable(sequence, 4);
  EXPECT_EQ(image.GetSequenceLength(), 4u);
  const struct {
    int64_t ms;
    uint32_t frame;
  } cases[] = {{0, 0}, {300, 1}, {600, 2}, {999, 1}, {5000, 1}};
  for (const auto& c : cases) EXPECT_EQ(image.FrameFromMilliSec(c.ms), c.frame) << c.ms;
  int32_t back[8];
  // The result is the number of entries copied, limited by the room given, not the table's full
  // length of 4.
  EXPECT_EQ(image.GetSequenceTable(back, 3), 3u);
  EXPECT_EQ(back[2], 2);
  // Huge times do not overflow the product.
  image.SetAnimationDuration(INT64_MAX);
  // Multiplying this time by the four steps would not fit in 64 bits. The right answer is still
  // the last step, which shows frame 1.
  EXPECT_EQ(image.FrameFromMilliSec(INT64_MAX - 1), 1u);
}

TEST_F(MultiImageTest, SelectionStartsUnsetAndSelectsSides) {
  MGLMultiImage image;
  // Starts at 7 so that the -1 below proves the call wrote it.
  int32_t side = 7;
  EXPECT_EQ(image.GetSelectedFrame(&side), uint32_t(-1));
  EXPECT_EQ(side, -1);
  ASSERT_EQ(image.CreateImage(3, 2, formatARGB | formatFlagSideBySide, 32, 0, 2, 100), 0);
  MGLImageBuffer* f1 = image.GetFrameBuffer(1);
  Px(f1, 0, 0) = 0x11111111;  // right view
  Px(f1, 3, 0) = 0x22222222;  // left view, three pixels on
  // Side 1 is the half that starts at x = 3, so the locked pointer must begin at the 0x22222222
  // marker while the width stays that of one view.
  EXPECT_EQ(image.SelectFrame(1, 1), 0);
  EXPECT_EQ(image.GetSelectedFrame(&side), 1u);
  EXPECT_EQ(side, 1);
  MGLImageInfo info;
  auto* p = static_cast<uint32_t*>(image.LockBuffer(&info, IO::lockRead, nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0x22222222u);
  EXPECT_EQ(info.width, 3);
  image.UnlockBuffer(IO::lockRead);
  EXPECT_EQ(image.SelectFrame(1, 0), 0);
  // Side 0 needs no offset, so the frame's own buffer is handed out rather than a view of it.
  EXPECT_EQ(image.GetBuffer(), f1);
  // Out of range: no buffer, still 0.
  EXPECT_EQ(image.SelectFrame(5, 0), 0);
  EXPECT_EQ(image.GetBuffer(), nullptr);
  EXPECT_EQ(image.GetImageInfo(&info), 1);

  // Copying the animation copies both views of every frame.
  image.SelectFrame(0, 0);
  MGLMultiImage clone;
  // Pixels are compared at x = 0 and x = 3 because a copy of only the nominal width of 3 would
  // lose the second view.
  ASSERT_EQ(clone.CreateCloneBuffer(&image, 0), 0);
  EXPECT_EQ(clone.GetFrameCount(), 2u);
  EXPECT_EQ(clone.GetTotalTime(), 100);
  MGLImageBuffer* c1 = clone.GetFrameBuffer(1);
  EXPECT_EQ(Px(c1, 0, 0), 0x11111111u);
  EXPECT_EQ(Px(c1, 3, 0), 0x22222222u);
  EXPECT_EQ(clone.GetSelectedFrame(&side), 0u);
}

TEST_F(MultiImageTest, CubeAnd3DLayouts) {
  MGLMultiImage cube;
  ASSERT_EQ(cube.CreateImage(8, 4, formatARGB, 32, IO::bufferCubeMapTexture, 1), 0);
  ASSERT_EQ(cube.GetFrameCount(), 6u);
  MGLImageBuffer* root = cube.GetFrameBuffer(0)->parent;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->info.height, 24);
  EXPECT_EQ(root->frames, 6);
  EXPECT_EQ(root->frameSize, MGLSize(8, 4));
  EXPECT_TRUE(root->flags & bufFlagCubeMap);
  for (uint32_t i = 0; i < 6; ++i) {
    MGLImageBuffer* face = cube.GetFrameBuffer(i);
    EXPECT_EQ(face->parent, root);
    EXPECT_EQ(face->placement, MGLImageRect(0, int32_t(4 * i), 8, 4));
    EXPECT_EQ((face->flags & bufFlagFaceMask) >> bufFlagFaceShift, i);
  }
  MGLImageRect rects[6];
  // The rectangles are relative to the root that the new object shows. The object belongs to the
  // caller, who deletes it.
  MGLImageObject* whole = cube.NewAnimationReference(rects, 6);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->GetBuffer(), root);
  EXPECT_EQ(rects[5], MGLImageRect(0, 20, 8, 4));
  delete whole;

  MGLMultiImage volume;
  ASSERT_EQ(volume.CreateImage(4, 4, formatARGB, 32, IO::bufferTexture3D | IO::bufferOnDeviceOnly, 3), 0);
  ASSERT_EQ(volume.GetFrameCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    MGLImageBuffer* slice = volume.GetFrameBuffer(i);
    // With every slice placed at 0, 0, the slice number in flagsHigh is what tells them apart.
    EXPECT_EQ(slice->flagsHigh & bufFlagHighSliceMask, i);
    EXPECT_EQ(slice->placement, MGLImageRect(0, 0, 4, 4));  // device: all at 0, 0
    EXPECT_TRUE(slice->flags & bufFlagTexture3D);
    EXPECT_EQ(slice->pixels, nullptr);
  }

  MGLMultiImage samples;
  // Here the count means samples in one picture, not pictures: a single frame whose frames field
  // is 4.
  ASSERT_EQ(samples.CreateImage(4, 4, formatARGB, 32, IO::bufferMultisample, 4), 0);
  EXPECT_EQ(samples.GetFrameCount(), 1u);
  EXPECT_EQ(samples.GetFrameBuffer(0)->frames, 4);

  MGLMultiImage broken;
  // Stacked like the cube above, six faces of 20000 lines would need 120000. A refused request
  // must leave no frames behind, and the same object can be asked again.
  EXPECT_EQ(broken.CreateImage(4, 20000, formatARGB, 32, IO::bufferCubeMapTexture, 1), 1);
  EXPECT_EQ(broken.GetFrameCount(), 0u);
  EXPECT_EQ(broken.CreateImage(40000, 4, formatARGB, 32, 0, 3), 1);
  EXPECT_EQ(broken.GetFrameCount(), 0u);
}

TEST_F(MultiImageTest, NormalizeToTextureMakesACube) {
  MGLMultiImage image;
  ASSERT_EQ(image.CreateImage(8, 8, formatARGB, 32, 0, 1), 0);
  // Marks the far corner, so a copy into face 0 that stops short would show.
  Px(image.GetFrameBuffer(0), 7, 7) = 0xCAFEBABE;
  EXPECT_EQ(image.NormalizeToTexture(IO::bufferCubeMapTexture), 0);
  ASSERT_EQ(image.GetFrameCount(), 6u);
  MGLImageBuffer* face0 = image.GetFrameBuffer(0);
  ASSERT_NE(face0->parent, nullptr);
  EXPECT_EQ(Px(face0, 7, 7), 0xCAFEBABEu);
  EXPECT_EQ(image.GetBuffer(), face0);
  // Asked again, the cube is there: nothing changes.
  EXPECT_EQ(image.NormalizeToTexture(IO::bufferCubeMapTexture), 0);
  EXPECT_EQ(image.GetFrameBuffer(0), face0);
  EXPECT_EQ(image.DenormalizeForTexture(IO::bufferCubeMapTexture), 0);
  // The flags are read through the pointers taken before the call, so the buffers must be changed
  // in place and not replaced.
  EXPECT_FALSE(face0->flags & bufFlagCubeMap);
  EXPECT_FALSE(face0->parent->flags & bufFlagCubeMap);
}

TEST_F(MultiImageTest, MergeFramesIntoOneAtlas) {
  // Each frame takes 30 + 2 = 32 pixels a side with its margin, and 16 of them fit as 4 by 4,
  // giving 128.
  EXPECT_EQ(MGLMultiImage::EstimateMergeSize(30, 30, 16), MGLSize(128, 128));
  MGLMultiImage image;
  ASSERT_EQ(image.CreateImage(30, 30, formatRGB, 32, 0, 16, 1600), 0);
  for (uint32_t i = 0; i < 16; ++i) {
    MGLImageBuffer* f = image.GetFrameBuffer(i);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 30; ++x) Px(f, x, y) = (i << 16) | (uint32_t(y) << 8) | uint32_t(x);
  }
  // Selected before the merge, because the merge replaces the frame buffers and the selection has
  // to move to the new one.
  image.SelectFrame(5, 0);
  ASSERT_EQ(image.NormalizeFormat(0, 0, IO::normalizeFormatMergeAnimation, 0, 0), 0);
  MGLImageBuffer* root = image.GetFrameBuffer(0)->parent;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->info.width, 128);
  EXPECT_EQ(root->info.height, 128);
  MGLImageRect rect;
  EXPECT_EQ(image.GetReferenceRectOfAtlas(&rect, 5), 0);
  // Frame 5 is column 1, row 1 of the 4 by 4 grid: 1 * 32 cells plus the margin of 1 gives 33.
  // Frame 15 is column 3, row 3: 3 * 32 + 1 = 97.
  EXPECT_EQ(rect, MGLImageRect(33, 33, 30, 30));
  EXPECT_EQ(image.GetReferenceRectOfAtlas(&rect, 15), 0);
  EXPECT_EQ(rect, MGLImageRect(97, 97, 30, 30));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(image.GetFrameBuffer(i)->parent, root);
  // The selection follows, and the pixels came along with repeated edges
  // (formatRGB has no alpha).
  EXPECT_EQ(image.GetBuffer(), image.GetFrameBuffer(5));
  EXPECT_EQ(Px(root, 33 + 4, 33 + 7), (5u << 16) | (7u << 8) | 4u);
  // Frame 5 covers 33 to 62 both ways, so 32 and 63 are its margins. They repeat the nearest edge
  // pixel, corners included.
  EXPECT_EQ(Px(root, 32, 40), Px(root, 33, 40));
  EXPECT_EQ(Px(root, 63, 40), Px(root, 62, 40));
  EXPECT_EQ(Px(root, 32, 32), Px(root, 33, 33));
  EXPECT_EQ(Px(root, 63, 63), Px(root, 62, 62));
  MGLImageRect rects[16];
  MGLImageObject* atlas = image.NewAnimationReference(rects, 16);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(rects[4], MGLImageRect(1, 33, 30, 30));
  delete atlas;
  MGLImageObject* holder = image.GetAtlasImageObject(&rect, 2);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->GetBuffer(), root);
  EXPECT_EQ(rect, MGLImageRect(65, 1, 30, 30));
}

TEST_F(MultiImageTest, MergeWithAGivenWidthAndUnequalHeights) {
  MGLMultiImage image;
  // Width 24 given, the height estimated from 8 frames of 12 x 12 with
  // margins: 2 a row, 4 rows, 64.
  ASSERT_EQ(image.CreateImage(10, 10, formatARGB, 32, 0, 8), 0);
  // Frame 1 taller: the next row starts below it.
  MGLImageBuffer* tall = mglAllocateImageBuffer(Info(formatARGB, 32, 10, 20), 0);
  ASSERT_EQ(image.ReferenceImage(1, nullptr, nullptr), 3);
  MGLSmartImage tallImage(tall);
  // Frame 1 replaced by a view of the tall image.
  ASSERT_EQ(image.ReferenceImage(1, &tallImage, nullptr), 0);
  ASSERT_EQ(image.NormalizeFormat(0, 0, IO::normalizeFormatMergeAnimation, 24, 0), 0);
  // The first row is as high as its tallest frame with margins, 20 + 2 = 22, so the next starts at
  // 22 + 1 = 23. Later rows are 12 apart, and the last ends at 58 with its margin, within the 64
  // lines.
  const MGLImageRect expected[8] = {{1, 1, 10, 10},  {13, 1, 10, 20},  {1, 23, 10, 10},  {13, 23, 10, 10},
                                    {1, 35, 10, 10}, {13, 35, 10, 10}, {1, 47, 10, 10}, {13, 47, 10, 10}};
  MGLImageBuffer* root = image.GetFrameBuffer(0)->parent;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->info.width, 32);
  EXPECT_EQ(root->info.height, 64);
  for (uint32_t i = 0; i < 8; ++i) {
    MGLImageRect r;
    EXPECT_EQ(image.GetReferenceRectOfAtlas(&r, i), 0);
    EXPECT_EQ(r, expected[i]) << i;
    EXPECT_EQ(image.GetFrameBuffer(i)->parent, root);
  }
}

TEST_F(MultiImageTest, ReferencesAndReads) {
  MGLMultiImage image;
  ASSERT_EQ(image.CreateImage(6, 6, formatARGB, 32, 0, 2, 200), 0);
  Px(image.GetFrameBuffer(1), 2, 3) = 0xABCDEF01;
  uint32_t out[36] = {};
  MGLImageInfo info = Info(formatARGB, 32, 6, 6);
  // Describes out as tightly packed: 6 pixels of 4 bytes make a line of 24, so pixel (2, 3) lands
  // at index 3 * 6 + 2.
  info.pitchPixel = 4;
  info.pitchLine = 24;
  EXPECT_EQ(image.ReadFrameBuffer(info, out, 2, 0), 1);
  EXPECT_EQ(image.ReadFrameBuffer(info, out, 1, 0), 0);
  EXPECT_EQ(out[3 * 6 + 2], 0xABCDEF01u);

  const MGLImageRect part(2, 2, 3, 3);
  // Frame -1 asks for the whole animation, each frame cut to the part and the duration kept. Pixel
  // (2, 3) becomes (0, 1) once the part's origin (2, 2) is taken off.
  MGLImageObject* copy = image.NewReference(&part, uint32_t(-1), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetFrameCount(), 2u);
  EXPECT_EQ(copy->GetTotalTime(), 200);
  copy->SelectFrame(1, 0);
  EXPECT_EQ(Px(copy->GetBuffer(), 0, 1), 0xABCDEF01u);
  MGLImageObject* single = image.NewReference(&part, 1, 0);
  ASSERT_NE(single, nullptr);
  // Naming one frame gives a plain still image, which counts no frames.
  EXPECT_EQ(single->GetFrameCount(), 0u);
  EXPECT_EQ(Px(single->GetBuffer(), 0, 1), 0xABCDEF01u);
  EXPECT_EQ(image.NewReference(&part, 9, 0), nullptr);
  // Frames of different roots share none.
  MGLImageRect rects[2];
  EXPECT_EQ(image.NewAnimationReference(rects, 2), nullptr);
  EXPECT_EQ(image.NewAnimationReference(rects, 3), nullptr);
  delete single;
  delete copy;
}

}  // namespace

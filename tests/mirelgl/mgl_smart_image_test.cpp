/*
 * Checks an image object that owns or shares a pixel buffer and hands its pixels out through
 * paired lock and unlock calls. Each test creates an image, where CreateImage returns 0 for
 * success, then locks, converts, re-lays out or rebinds its buffer and reads the pixels back. A
 * successful LockBuffer raises the lock count and its UnlockBuffer lowers it, while a refused lock
 * returns null and leaves nothing to unlock. A conversion may keep the buffer record, replace it,
 * or keep the record and move its pixels under a new parent, so the tests compare record pointers
 * as well as pixel values.
 */
#include "common/mirelgl/mgl_smart_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image_normalize.h"
#include "common/mirelgl/mgl_image_object_buffer_interface.h"
#include "common/mirelgl/mgl_image_system_memory.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "image_test_support.h"


namespace mgl_smart_image_test {
using namespace MirelGL;
using namespace image_test;
using IO = MGLImageObject;

class SmartImageTest : public ImageMemoryTest {};

TEST_F(SmartImageTest, DeviceOnlyBufferLocksThroughSystemMemory) {
  MGLSmartImage image;
  ASSERT_EQ(image.CreateImage(10, 4, formatARGB, 32, IO::bufferOnDeviceOnly), 0);
  ASSERT_EQ(image.GetBuffer()->pixels, nullptr);
  EXPECT_TRUE(image.GetBufferFlags() & IO::bufferOnDeviceOnly);
  MGLImageInfo info;
  // A read lock fails while the device-only buffer has no pixels in memory, and it must not count
  // as a lock. The write lock below succeeds on the same image.
  EXPECT_EQ(image.LockBuffer(&info, IO::lockRead, nullptr), nullptr);
  EXPECT_EQ(image.GetLockCount(), 0);

  auto* written = static_cast<uint8_t*>(image.LockBuffer(&info, IO::lockWrite, nullptr));
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(info.pitchPixel, 4);
  // Ten pixels of 4 bytes give a line of 40 bytes with no padding, which the offset of the later
  // read lock relies on.
  EXPECT_EQ(info.pitchLine, 40);
  EXPECT_EQ(info.width, 10);
  std::memset(written, 0x5A, size_t(info.pitchLine) * info.height);
  EXPECT_EQ(image.UnlockBuffer(IO::lockWrite), 0);

  MGLImageRect rect;
  // The write lock left a system memory store attached to the buffer, found here by its key.
  auto* store = zsl_cast<MGLImageSystemMemory>(image.FindBufferInterface(mglStoreKeySystemMemory, &rect, true));
  ASSERT_NE(store, nullptr);
  // A later read lock finds the store, with a rectangle offset into it.
  const MGLImageRect part(2, 1, 3, 2);
  auto* read = static_cast<uint8_t*>(image.LockBuffer(&info, IO::lockRead, &part));
  // The rectangle starts at x 2, y 1: one line of 40 bytes plus two pixels of 4 bytes beyond the
  // block that was written.
  ASSERT_EQ(read, written + 40 + 8);
  EXPECT_EQ(read[0], 0x5A);
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(image.UnlockBuffer(IO::lockRead), 0);
  // No lock is left by now, so a surplus unlock reports 1 and does not drive the count below zero.
  EXPECT_EQ(image.UnlockBuffer(IO::lockRead), 1);
}

TEST_F(SmartImageTest, LockRectanglesAndPairing) {
  MGLSmartImage image;
  ASSERT_EQ(image.CreateImage(8, 6, formatARGB, 32, 0), 0);
  MGLImageInfo info;
  // The first rectangle begins at x 8, just past the last column, so nothing of it lies in the
  // image. The second spans x -2 to 2 and y 4 to 14 and is clipped to 2 x 2 pixels at (0, 4).
  const MGLImageRect outside(8, 0, 4, 4), corner(-2, 4, 4, 10);
  EXPECT_EQ(image.LockBuffer(&info, IO::lockRead, &outside), nullptr);
  EXPECT_EQ(image.GetLockCount(), 0);
  auto* p = static_cast<uint8_t*>(image.LockBuffer(&info, IO::lockRead, &corner));
  // After clipping, the pointer is for column 0 of row 4, not for the negative x that was asked
  // for.
  ASSERT_EQ(p, image.GetBuffer()->pixels + 4 * image.GetBuffer()->info.pitchLine);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(image.UnlockBuffer(IO::lockRead), 0);
  EXPECT_EQ(image.UnlockBuffer(IO::lockRead), 1);

  MGLImageBuffer record;
  {
    MGLImageBufferLock lock(&image, record, IO::lockReadWrite);
    ASSERT_TRUE(lock.IsLocked());
    EXPECT_EQ(image.GetLockCount(), 1);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(lock.Unlock(), 1);
  }
  // The guard's destructor has run after an explicit Unlock, and it must not give the same lock
  // back again.
  EXPECT_EQ(image.GetLockCount(), 0);
  MGLSmartImage empty;
  // An image that never got a buffer refuses the lock, and the unlock reports 1 as for any missing
  // lock.
  EXPECT_EQ(empty.LockBuffer(&info, IO::lockWrite, nullptr), nullptr);
  EXPECT_EQ(empty.UnlockBuffer(IO::lockWrite), 1);
}

TEST_F(SmartImageTest, PalettesAndGreyRamp) {
  uint32_t table[300];
  MGLSmartImage grey;
  ASSERT_EQ(grey.CreateImage(4, 4, formatGray, 8, 0), 0);
  // An 8-bit grey image answers with a ramp of 256 entries even when 300 are asked for. Each
  // checked entry repeats its index in all four bytes, alpha included: 0x80 gives 0x80808080.
  EXPECT_EQ(grey.GetPaletteTable(table, 300), 256u);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[0x80], 0x80808080u);
  EXPECT_EQ(table[255], 0xFFFFFFFFu);
  // The ramp is fixed, so setting entries on a grey image stores none.
  EXPECT_EQ(grey.SetPaletteTable(table, 4), 0u);

  MGLSmartImage rgb;
  ASSERT_EQ(rgb.CreateImage(4, 4, formatARGB, 32, 0), 0);
  EXPECT_EQ(rgb.GetPaletteTable(table, 4), 0u);

  MGLSmartImage indexed;
  ASSERT_EQ(indexed.CreateImage(4, 4, formatRGB | formatFlagPalette, 8, 0), 0);
  for (uint32_t i = 0; i < 256; ++i) table[i] = 0xFF000000u | i;
  // The count is cut to the 256 entries that 8 bits can index, and the return value tells how many
  // were taken.
  EXPECT_EQ(indexed.SetPaletteTable(table, 300), 256u);
  uint32_t back[8] = {};
  // Here the caller's count is the smaller one and limits the copy, so the 8-entry array is not
  // overrun.
  EXPECT_EQ(indexed.GetPaletteTable(back, 8), 8u);
  EXPECT_EQ(back[7], 0xFF000007u);

  // CreateImageFrom keeps the palette and the pixels.
  indexed.GetBuffer()->pixels[1] = 9;
  MGLSmartImage copy;
  ASSERT_EQ(copy.CreateImageFrom(indexed.GetBuffer(), 0), 0);
  EXPECT_EQ(copy.GetPaletteTable(back, 8), 8u);
  EXPECT_EQ(back[5], 0xFF000005u);
  EXPECT_EQ(copy.GetBuffer()->pixels[1], 9);
}

TEST_F(SmartImageTest, NormalizeFormatKeepsConvertsAndCasts) {
  MGLSmartImage image;
  ASSERT_EQ(image.CreateImage(32, 32, formatARGB, 32, 0), 0);
  MGLImageBuffer* first = image.GetBuffer();
  // The buffer already has this format and depth, so the same record must stay in place. Zero for
  // both, as in the next call, asks for no change either.
  EXPECT_EQ(image.NormalizeFormat(formatARGB, 32, 0, 0, 0), 0);
  EXPECT_EQ(image.GetBuffer(), first);
  EXPECT_EQ(image.NormalizeFormat(0, 0, 0, 0, 0), 0);
  EXPECT_EQ(image.GetBuffer(), first);

  // The blue byte identifies the row: row 22 holds 176 and row 31 holds 248, which still fits in a
  // byte.
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) Px(first, x, y) = 0xFF000000u | uint32_t(y * 8);  // blue ramp by row

  // A bottom view of at most 32 x 10.
  MGLSmartImage cast(mglNormalizeImageBufferFormat(first, 0, 0, IO::normalizeFormatCastSize |
                                                                  IO::normalizeFormatCastSizeBottom, 40, 10));
  ASSERT_NE(cast.GetBuffer(), first);
  EXPECT_EQ(cast.GetBuffer()->parent, first);
  // The width of 40 is limited to the 32 that exist, and the 10 rows are taken from the bottom, so
  // the view starts at row 32 - 10 = 22.
  EXPECT_EQ(cast.GetBuffer()->placement, MGLImageRect(0, 22, 32, 10));
  EXPECT_EQ(Px(cast.GetBuffer(), 0, 0) & 0xFF, 22u * 8);

  // Retyped in place with flag 0x10, converted otherwise.
  MGLImageBuffer* grey = mglNormalizeImageBufferFormat(first, formatGray, 8, 0, 0, 0);
  ASSERT_NE(grey, first);
  EXPECT_EQ(grey->info.depth, 8u);
  EXPECT_EQ(grey->info.pitchPixel, 1);
  // The expected grey comes from the library's own line converter, so the test does not depend on
  // its weights. Row 31 is used because its blue is the strongest.
  uint32_t expected = Px(first, 0, 31);
  mglConvertLineRGBToGray(&expected, &expected, 1);
  EXPECT_EQ(grey->pixels[int64_t(grey->info.pitchLine) * 31], expected & 0xFF);
  // Rules out a match of zero with zero, which would pass even if nothing had been converted.
  EXPECT_NE(expected & 0xFF, 0u);
  // The converted buffer is a separate record held by this test, so it is released here.
  mglReleaseImageBuffer(grey);
  EXPECT_EQ(mglNormalizeImageBufferFormat(first, formatRGB, 32, normalizeFormatRetype, 0, 0), first);
  EXPECT_EQ(first->info.format, formatRGB);
  EXPECT_EQ(mglNormalizeImageBufferFormat(nullptr, formatRGB, 32, 0, 0, 0), nullptr);
}

TEST_F(SmartImageTest, NormalizeFormatToBC1) {
  MGLSmartImage odd;
  // At 30 x 30 the pixels stay at 32 bits although the format carries the BC1 flag. Code that
  // reads such a buffer must look at the depth too, as the flag alone does not mean block data.
  ASSERT_EQ(odd.CreateImage(30, 30, formatARGB, 32, 0), 0);
  EXPECT_EQ(odd.NormalizeFormat(formatRGB | formatFlagBC1, 0, 0, 0, 0), 0);
  EXPECT_EQ(odd.GetBuffer()->info.depth, 32u);  // converted, not compressed
  EXPECT_EQ(odd.GetBuffer()->info.format, formatRGB | formatFlagBC1);

  MGLSmartImage image;
  ASSERT_EQ(image.CreateImage(32, 32, formatRGB, 24, IO::bufferForTexture | IO::bufferNonPowerOf2), 0);
  MGLImageBuffer* b = image.GetBuffer();
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t* p = b->pixels + int64_t(b->info.pitchLine) * y + int64_t(b->info.pitchPixel) * x;
      p[0] = 0, p[1] = 0, p[2] = 0xFF;  // red
    }
  // The name is set before the conversion to show that it survives the change to a new buffer
  // record.
  image.SetImageName(u"tex");
  EXPECT_EQ(image.NormalizeFormat(formatRGB | formatFlagBC1, 4, 0, 0, 0), 0);
  MGLImageBuffer* c = image.GetBuffer();
  ASSERT_NE(c, b);
  EXPECT_EQ(c->info.depth, 4u);
  EXPECT_EQ(c->info.pitchPixel, 1);
  // BC1 packs 4 x 4 pixels into 8 bytes, or 4 bits a pixel, so a line of 32 pixels counts as 16
  // bytes. One row of blocks covers four such lines, 64 bytes.
  EXPECT_EQ(c->info.pitchLine, 16);
  EXPECT_EQ(c->flags & bufFlagLayoutMask, 0u);
  ASSERT_FALSE(image.GetImageName().IsEmpty());
  EXPECT_EQ(std::u16string(image.GetImageName().GetString()), u"tex");
  // Every block is solid red: end colour 0xF800.
  for (int32_t by = 0; by < 8; ++by)
    for (int32_t bx = 0; bx < 8; ++bx) {
      // Rows of blocks lie 4 * 16 = 64 bytes apart and blocks within a row 8 bytes apart.
      const uint8_t* block = c->pixels + int64_t(c->info.pitchLine) * 4 * by + 8 * bx;
      // The first end colour is a little-endian 5:6:5 value. Full red is 31 in the top five bits,
      // 31 << 11 = 0xF800.
      EXPECT_EQ(block[0] | block[1] << 8, 0xF800) << bx << "," << by;
    }
}

TEST_F(SmartImageTest, CreateBufferFailureIsReported) {
  MGLSmartImage image;
  // A refused create leaves the image without a buffer, and the same object can then be created
  // again with a valid size.
  EXPECT_EQ(image.CreateImage(40000, 4, formatARGB, 32, 0), 1);
  EXPECT_EQ(image.GetBuffer(), nullptr);
  EXPECT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0), 0);
  MGLImageInfo info;
  EXPECT_EQ(image.GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 4);
}

TEST_F(SmartImageTest, ViewsAtlasObjectsAndRebinding) {
  MGLSmartImage atlas;
  ASSERT_EQ(atlas.CreateImage(16, 16, formatARGB, 32, 0), 0);
  MGLImageRect rect;
  // An image that is not a view is its own atlas, and its rectangle is the whole image.
  EXPECT_EQ(atlas.GetAtlasImageObject(&rect, 0), &atlas);
  EXPECT_EQ(rect, MGLImageRect(0, 0, 16, 16));

  const MGLImageRect part(4, 6, 5, 3);
  MGLImageObject* view = atlas.NewReference(&part, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetReferenceRectOfAtlas(&rect, 0), 0);
  EXPECT_EQ(rect, part);
  MGLImageObject* holder = view->GetAtlasImageObject(&rect, 0);
  ASSERT_NE(holder, nullptr);
  // The view reports an image object that holds the atlas's buffer, not the atlas object itself.
  // Asking again must return the same holder, not a new one.
  EXPECT_NE(holder, &atlas);
  EXPECT_EQ(holder->GetBuffer(), atlas.GetBuffer());
  EXPECT_EQ(view->GetAtlasImageObject(&rect, 0), holder);
  EXPECT_EQ(rect, part);

  MGLImageRect rects[2];
  // The view has a single frame, so a request for two fails and a request for one succeeds.
  EXPECT_EQ(view->NewAnimationReference(rects, 2), nullptr);
  MGLImageObject* whole = view->NewAnimationReference(rects, 1);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(rects[0], part);
  EXPECT_EQ(whole->GetBuffer(), atlas.GetBuffer());
  delete whole;

  // A separate image rebound onto a rectangle of the atlas.
  MGLSmartImage sprite;
  ASSERT_EQ(sprite.CreateImage(2, 2, formatARGB, 32, 0), 0);
  // Refusals have distinct codes: 3 for a nonzero index or a null image, 1 for an image that would
  // refer to itself.
  EXPECT_EQ(sprite.ReferenceImage(1, &atlas, nullptr), 3);
  EXPECT_EQ(sprite.ReferenceImage(0, nullptr, nullptr), 3);
  EXPECT_EQ(sprite.ReferenceImage(0, &sprite, nullptr), 1);
  const MGLImageRect at(10, 10, 2, 2);
  EXPECT_EQ(sprite.ReferenceImage(0, &atlas, &at), 0);
  EXPECT_EQ(sprite.GetBuffer()->parent, atlas.GetBuffer());
  // The sprite now shares the atlas's pixels from (10, 10), so a write at (11, 10) shows at its
  // own (1, 0).
  Px(atlas.GetBuffer(), 11, 10) = 0x12345678;
  EXPECT_EQ(Px(sprite.GetBuffer(), 1, 0), 0x12345678u);
  delete view;  // the holder image goes with the atlas's buffer
}

TEST_F(SmartImageTest, DenormalizeClearsTextureBitsAndStores) {
  MGLSmartImage image;
  ASSERT_EQ(image.CreateImage(8, 8, formatARGB, 32, IO::bufferForTexture | IO::bufferForMipmapTexture), 0);
  // Only the bits named in the argument are cleared: the image is no cube map, so its mipmap bit
  // must stay.
  EXPECT_EQ(image.DenormalizeForTexture(IO::bufferCubeMapTexture), 0);
  EXPECT_TRUE(image.GetBuffer()->flags & bufFlagMipmap);
  // Gives the next call a store to drop. Clearing the mipmap bit must also empty the buffer's
  // interface list.
  image.AttachBufferInterface(new MGLImageSystemMemory, false);
  EXPECT_EQ(image.DenormalizeForTexture(IO::bufferForMipmapTexture), 0);
  EXPECT_FALSE(image.GetBuffer()->flags & bufFlagMipmap);
  EXPECT_EQ(image.GetBuffer()->interfaces, nullptr);
}

TEST_F(SmartImageTest, NormalizeToTextureRelaysOutInPlace) {
  MGLSmartImage image;
  ASSERT_EQ(image.CreateImage(30, 20, formatGray, 8, 0), 0);
  MGLImageBuffer* record = image.GetBuffer();
  // Marks the last pixel, (29, 19), the one that would show a wrong pitch or a short copy.
  record->pixels[record->info.pitchLine * 19 + 29] = 200;
  EXPECT_EQ(image.NormalizeToTexture(0), 0);
  ASSERT_EQ(image.GetBuffer(), record);
  // The record keeps its address but becomes a view into a larger parent. Both sides round up to a
  // power of two, 30 and 20 to 32, and a line takes 32 * 4 = 128 bytes.
  ASSERT_NE(record->parent, nullptr);
  EXPECT_EQ(record->parent->info.width, 32);
  EXPECT_EQ(record->parent->info.height, 32);
  EXPECT_EQ(record->info.width, 30);
  EXPECT_EQ(record->info.pitchPixel, 4);
  EXPECT_EQ(record->info.pitchLine, 128);
  EXPECT_EQ(record->pixels[record->info.pitchLine * 19 + 29 * 4], 200);
  // Already in shape: nothing more to do.
  MGLImageBuffer* parent = record->parent;
  EXPECT_EQ(image.NormalizeToTexture(0), 0);
  EXPECT_EQ(record->parent, parent);
}

// One image as source and destination: two locks, a re-layout between them
// and the first unlock must not free the pixels the second still uses.
TEST_F(SmartImageTest, EachLockHoldsItsPixels) {
  MGLSmartImage image;
  ASSERT_EQ(image.CreateImage(30, 30, formatGray, 8, 0), 0);
  MGLImageInfo a, b;
  auto* source = static_cast<uint8_t*>(image.LockBuffer(&a, IO::lockRead, nullptr));
  auto* target = static_cast<uint8_t*>(image.LockBuffer(&b, IO::lockWrite, nullptr));
  ASSERT_TRUE(source && target);
  EXPECT_EQ(image.NormalizeToRenderTarget(0), 0);
  EXPECT_EQ(image.UnlockBuffer(IO::lockRead), 0);
  // The size comes from the info filled in by this lock. The image's current pitch belongs to the
  // new layout and would not fit the old block.
  std::memset(target, 7, size_t(b.pitchLine) * b.height);  // the old block, still held
  EXPECT_EQ(image.UnlockBuffer(IO::lockWrite), 0);
  // And a lock after the re-layout held while the image goes.
  auto* late = static_cast<uint8_t*>(image.LockBuffer(&a, IO::lockRead, nullptr));
  ASSERT_NE(late, nullptr);
  // The new lock sees the new layout, 4 bytes a pixel. It is left without an unlock so that the
  // image is destroyed while a lock is outstanding.
  EXPECT_EQ(a.pitchPixel, 4);
}

TEST_F(SmartImageTest, TwoLockersAndARelayout) {
  for (int round = 0; round < 20; ++round) {
    MGLSmartImage image;
    ASSERT_EQ(image.CreateImage(30 + round, 17, formatGray, 8, 0), 0);
    std::atomic<bool> go{false};
    auto locker = [&] {
      // The threads spin until all are created, so that locks and re-layouts overlap as much as
      // possible.
      while (!go) {
      }
      for (int i = 0; i < 200; ++i) {
        MGLImageInfo info;
        auto* p = static_cast<uint8_t*>(image.LockBuffer(&info, IO::lockReadWrite, nullptr));
        // A refused lock took no count, so the loop must skip the unlock as well.
        if (!p) continue;
        // The address is built from the info of this very lock, because the pitches change while
        // the thread runs. It touches the last pixel of each row.
        for (int32_t y = 0; y < info.height; ++y) p[int64_t(info.pitchLine) * y + int64_t(info.pitchPixel) * (info.width - 1)] ^= 1;
        image.UnlockBuffer(IO::lockReadWrite);
      }
    };
    std::thread t1(locker), t2(locker);
    std::thread t3([&] {
      while (!go) {
      }
      image.NormalizeToTexture(IO::bufferNonPowerOf2);
      image.NormalizeToRenderTarget(0);
    });
    go = true;
    t1.join();
    t2.join();
    t3.join();
    // Every successful lock was paired with an unlock, so any other count means that a re-layout
    // lost or added one.
    EXPECT_EQ(image.GetLockCount(), 0);
  }
}

}  // namespace

// The sprite drawer's drawing, image rectangle and pixel hit test, and the
// plain sprite timer.
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {
namespace mgl_sprite_drawer_test {

// Records the image draws; every other operation does nothing.
class RecordingContext : public MGLPaintParameterContext {
 public:
  // Holds the pointers as passed, so a test can compare addresses; the image has to outlive the
  // record.
  struct Draw {
    MGLImageObject* image;
    const MGLImageRect* clip;
    int32_t transparency;
  };
  std::vector<Draw> draws;
  int32_t FillClearTarget(uint32_t, uint64_t) override { return 0; }
  int32_t FillRectangle(int32_t, int32_t, int32_t, int32_t, uint32_t, double, uint64_t) override { return 0; }
  int32_t FillPolygon(const S2DFloatVector*, uint32_t, uint32_t, double, uint64_t) override { return 0; }
  // Of the paint parameters only the transparency is kept. That is enough to show whether the
  // caller's block reached the context.
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override {
    draws.push_back({image, clip, param.nTransparency});
    return 0;
  }
  int32_t Flush() override { return 0; }
  int32_t Finish() override { return 0; }
};

// An image whose information and pixel lock can be made to fail.
class FakeImage : public MGLImageObject {
 public:
  bool infoFails = false;
  MGLImageInfo info;
  int unlocks = 0;
  // On failure out stays untouched, so a caller that goes on with the information anyway would
  // work on whatever it held before.
  int32_t GetImageInfo(MGLImageInfo* out) override {
    if (infoFails) return 1;
    *out = info;
    return 0;
  }
  // The lock fails at once and without a message. Together with the unlocks counter this shows
  // whether a caller unlocks a buffer it did not get.
  void* LockBuffer(MGLImageInfo*, int32_t, const MGLImageRect*) override { return nullptr; }
  int32_t UnlockBuffer(int32_t) override { return ++unlocks, 0; }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }
};

// Writes one pixel as a fill of a 1 x 1 rectangle. The ASSERT ends only this helper, not the test
// that called it.
void SetPixel32(MGLImage& image, int32_t x, int32_t y, uint32_t argb) {
  const MGLImageRect one(x, y, 1, 1);
  ASSERT_EQ(image.FillImage(&argb, &one), 0);
}

TEST(SpriteDrawer, DrawsOnlyAnImage) {
  MGLSpriteDrawer drawer;
  RecordingContext context;
  MGLPaintParam param;
  param.nTransparency = 77;
  drawer.Draw(&context, param, nullptr);
  EXPECT_TRUE(context.draws.empty());
  MGLImage image;
  ASSERT_EQ(image.CreateImage(4, 3, formatARGB, 32, 0), 0);
  drawer.Draw(&context, param, &image);
  ASSERT_EQ(context.draws.size(), 1u);
  EXPECT_EQ(context.draws[0].image, &image);
  // A null clip means the drawer passes the image on without choosing a part of it.
  EXPECT_EQ(context.draws[0].clip, nullptr);
  EXPECT_EQ(context.draws[0].transparency, 77);
}

TEST(SpriteDrawer, ImageRectIsTheWholeImage) {
  MGLSpriteDrawer drawer;
  // The nines are a marker: both failing calls below have to leave the rectangle alone, and a
  // partial write would show.
  MGLImageRect rect(9, 9, 9, 9);
  EXPECT_FALSE(drawer.GetImageRect(&rect, nullptr));
  EXPECT_EQ(rect, MGLImageRect(9, 9, 9, 9));
  FakeImage broken;
  broken.infoFails = true;
  EXPECT_FALSE(drawer.GetImageRect(&rect, &broken));
  EXPECT_EQ(rect, MGLImageRect(9, 9, 9, 9));
  MGLImage image;
  ASSERT_EQ(image.CreateImage(7, 5, formatARGB, 32, 0), 0);
  EXPECT_TRUE(drawer.GetImageRect(&rect, &image));
  EXPECT_EQ(rect, MGLImageRect(0, 0, 7, 5));
}

TEST(SpriteDrawer, HitTestOfAnAlphaImage) {
  MGLSpriteDrawer drawer;
  MGLImage image;
  ASSERT_EQ(image.CreateImage(4, 2, formatARGB, 32, 0), 0);
  // The five pixels bracket the alpha threshold: 0x80 hits and 0x7F misses, whatever the colour
  // bits hold. Opaque black hits and white with alpha 0 misses.
  SetPixel32(image, 0, 0, 0x80000000);
  SetPixel32(image, 1, 0, 0x7FFFFFFF);
  SetPixel32(image, 2, 0, 0xFF000000);
  SetPixel32(image, 3, 0, 0x00FFFFFF);
  SetPixel32(image, 0, 1, 0x7F000000);
  // Coordinates lose their fraction towards zero before the bounds check. So -0.5 becomes 0 and
  // hits, while -1.0 is outside; 3.99 becomes 3, the pixel with alpha 0; (2.7, 0.9) becomes (2,
  // 0). Width 4 and height 2 are themselves outside.
  struct Case {
    double x, y;
    bool hit;
  } cases[] = {
      {0, 0, true},     {1, 0, false},   {2, 0, true},      {3, 0, false},  {0, 1, false},
      {-0.5, 0, true},  // truncated to pixel 0
      {-1.0, 0, false}, {0, -1.0, false}, {4, 0, false},     {3.99, 0, false}, {2.7, 0.9, true},
      {0, 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(drawer.IsHitAt(&image, c.x, c.y), c.hit) << c.x << ", " << c.y;
  EXPECT_FALSE(drawer.IsHitAt(nullptr, 0, 0));
}

TEST(SpriteDrawer, HitTestOfClippingAndPlainImages) {
  MGLSpriteDrawer drawer;
  // 8 bits with the clipping flag: the clip colour misses.
  MGLImage clip;
  MGLImageInfo info;
  info.format = formatRGB | formatFlagPalette | formatFlagClipping;
  info.depth = 8;
  info.width = 3;
  info.height = 1;
  info.colorClip = 5;
  // CreateBuffer takes the whole information block, which carries the clip colour along; the
  // CreateImage calls in these tests have no argument for it.
  ASSERT_EQ(clip.CreateBuffer(info, 0, 1, 0), 0);
  {
    MGLImageInfo locked;
    auto* row = static_cast<uint8_t*>(clip.LockBuffer(&locked, MGLImageObject::lockWrite, nullptr));
    ASSERT_NE(row, nullptr);
    // At 8 bits the stored value itself is compared with colorClip 5. The neighbours 4 and 6 show
    // that only an exact match misses.
    row[0] = 5;
    row[1] = 4;
    row[2] = 6;
    clip.UnlockBuffer(MGLImageObject::lockWrite);
  }
  EXPECT_FALSE(drawer.IsHitAt(&clip, 0, 0));
  EXPECT_TRUE(drawer.IsHitAt(&clip, 1, 0));
  EXPECT_TRUE(drawer.IsHitAt(&clip, 2, 0));
  // 24 bits, no alpha: every pixel inside hits, whatever it holds.
  MGLImage rgb;
  ASSERT_EQ(rgb.CreateImage(2, 2, formatRGB, 24, 0), 0);
  // The pixels were not filled, so the answer must not depend on them. Only the bounds count: x 1
  // is the last column and 2 is outside.
  EXPECT_TRUE(drawer.IsHitAt(&rgb, 1, 1));
  EXPECT_FALSE(drawer.IsHitAt(&rgb, 2, 1));
  // A 32-bit image without the alpha flag hits even where alpha is 0.
  MGLImage opaque;
  ASSERT_EQ(opaque.CreateImage(1, 1, formatRGB, 32, 0), 0);
  // The same value in a formatARGB image would miss, so the format flag decides and not the depth.
  SetPixel32(opaque, 0, 0, 0);
  EXPECT_TRUE(drawer.IsHitAt(&opaque, 0, 0));
  // Information fails: a miss; the pixel cannot be locked: a hit, no unlock.
  FakeImage fake;
  // The fake claims a 4 x 4 alpha image, so (1, 1) passes the bounds check and the drawer has to
  // try the lock, which returns null.
  fake.info.format = formatARGB;
  fake.info.depth = 32;
  fake.info.width = fake.info.height = 4;
  EXPECT_TRUE(drawer.IsHitAt(&fake, 1, 1));
  EXPECT_EQ(fake.unlocks, 0);
  // Set last, because the check above needs the information call to succeed in order to reach the
  // lock.
  fake.infoFails = true;
  EXPECT_FALSE(drawer.IsHitAt(&fake, 1, 1));
}

TEST(SpriteDrawer, DuplicateIsAPlainDrawer) {
  MGLSpriteDrawer drawer;
  MGLObject* copy = drawer.Duplicate();
  ASSERT_NE(copy, nullptr);
  // The copy is seen only as an MGLObject, so its class name tells that the right type was made.
  // The caller owns it and deletes it.
  EXPECT_STREQ(copy->GetClassName(), "MirelGL::MGLSpriteDrawer");
  delete copy;
}

// The counters live in the test, not in the timer, because they are read after the sprite has
// deleted the timer.
struct CountingPlainTimer : MGLSpriteTimer {
  int* calls;
  int* deleted;
  CountingPlainTimer(int* c, int* d) : calls(c), deleted(d) {}
  ~CountingPlainTimer() override { ++*deleted; }
  bool OnTimer(MGLSprite* sprite, uint32_t msec) override {
    ++*calls;
    // The base class's answer is passed on unchanged, so it is the plain timer's own result that
    // ends the timer after one call.
    return MGLSpriteTimer::OnTimer(sprite, msec);
  }
};

TEST(SpriteTimer, APlainTimerRunsOnce) {
  int calls = 0, deleted = 0;
  MGLSprite sprite;
  // The sprite takes ownership here. The second UpdateFrame finds no timer left, which keeps calls
  // at 1.
  ASSERT_TRUE(sprite.AddOwnedTimer(new CountingPlainTimer(&calls, &deleted)));
  sprite.UpdateFrame(16);
  sprite.UpdateFrame(16);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(deleted, 1);  // owned: detached and deleted
  EXPECT_EQ(sprite.GetTimerCount(), 0u);
  // Referred to only: detached, not deleted.
  CountingPlainTimer kept(&calls, &deleted);
  ASSERT_TRUE(sprite.AddTimer(&kept));
  sprite.UpdateFrame(16);
  sprite.UpdateFrame(16);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(sprite.HasTimer(&kept));
}

}  // namespace
}  // namespace MirelGL

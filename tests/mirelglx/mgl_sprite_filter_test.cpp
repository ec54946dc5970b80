// The filter base: parameter transform, work image, stream form, copies,
// the combined transparency, and the sprite's frame tick reaching filters.
#include "common/mirelglx/sprite/mgl_sprite_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "support/memory_file.h"

namespace MirelGL {
namespace mgl_sprite_filter_test {

using test_support::MemoryFile;

TEST(SpriteFilter, ParameterTransformRoundsHalfToEven) {
  struct Case {
    float m[6];
    int32_t a, b, p0, p1;
  };
  const Case cases[] = {
      {{1, 0, 0, 1, 0, 0}, 100, 7, 100, 7},          // identity
      {{2.5f, 0, 0, 0, 0, 0}, 1, 0, 2, 0},           // 2.5 to even
      {{2.5f, 0, 0, 0, 0, 0}, 3, 0, 8, 0},           // 7.5 to even
      {{0, 1, 1, 0, 0, 0}, 5, 9, 9, 5},              // swapped
      {{0.5f, 0, 0, 0.5f, 0.5f, -0.5f}, 1, 2, 1, 0}, // 1.0 and 0.5 to even
      {{-1, 0, 0, 0, -0.5f, 10}, 0, 0, 0, 10},       // -0.5 to even is -0
      {{1e10f, 0, 0, 1, 0, 0}, 1000, 0, INT32_MAX, 0},  // saturates
  };
  // Each output is a scaled sum plus an offset: row five gives 0.5 * 1 + 0.5 = 1 and 0.5 * 2 - 0.5
  // = 0.5, and the tie goes down to 0. Rounding halves up would return 1 there and 3 for the 2.5
  // row. The last row reaches 1e13, which must clamp to INT32_MAX instead of overflowing.
  for (const Case& c : cases) {
    MGLSpriteFilter f;
    f.SetParameterTransform(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]);
    f.SetFilterParameter(c.a, c.b);
    EXPECT_EQ(f.GetParameter0(), c.p0) << c.m[0];
    EXPECT_EQ(f.GetParameter1(), c.p1) << c.m[0];
  }
}

// The result is 256 - (256 - a) * (256 - b) / 256, so what shows through multiplies. For 128 and
// 128 that is 256 - 64 = 192. Zero leaves the other value unchanged and 256 wins over whatever it
// meets.
TEST(SpriteFilter, CombinedTransparency) {
  EXPECT_EQ(MGLSpriteFilter::CombineTransparency(128, 128), 192);
  for (int32_t t : {0, 1, 77, 255, 256}) EXPECT_EQ(MGLSpriteFilter::CombineTransparency(0, t), t);
  EXPECT_EQ(MGLSpriteFilter::CombineTransparency(256, 0), 256);
  // The integer division truncates: 156 * 253 = 39468, divided by 256 gives 154, so the expected
  // value is 102.
  EXPECT_EQ(MGLSpriteFilter::CombineTransparency(100, 3), 256 - (156 * 253) / 256);
}

TEST(SpriteFilter, WorkImageIsCreatedOnceAndResizedOnChange) {
  MGLSpriteFilter f;
  MGLImageInfo info;
  info.format = formatARGB;
  info.depth = 32;
  info.width = 8;
  info.height = 4;
  MGLImage* first = f.GetWorkImage(info);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetWidth(), 8);
  EXPECT_EQ(first->GetHeight(), 4);
  // Mark a pixel: the same size must keep the buffer (and the mark).
  const uint32_t mark = 0x12345678u;
  const MGLImageRect one(0, 0, 1, 1);
  ASSERT_EQ(first->FillImage(&mark, &one), 0);
  void* pixels = nullptr;
  {
    MGLImageInfo locked;
    pixels = first->LockBuffer(&locked, MGLImageObject::lockRead, nullptr);
    ASSERT_NE(pixels, nullptr);
    // The address is kept after the unlock only to be compared later; it is not read through
    // again.
    first->UnlockBuffer(MGLImageObject::lockRead);
  }
  MGLImage* second = f.GetWorkImage(info);
  EXPECT_EQ(second, first);
  MGLImageInfo locked;
  auto* again = static_cast<uint32_t*>(second->LockBuffer(&locked, MGLImageObject::lockRead, nullptr));
  ASSERT_NE(again, nullptr);
  // Address and content are both checked, since a buffer that was cleared or refilled in place
  // would still have the same address.
  EXPECT_EQ(static_cast<void*>(again), pixels);
  EXPECT_EQ(again[0], mark);
  second->UnlockBuffer(MGLImageObject::lockRead);

  info.width = 16;
  MGLImage* third = f.GetWorkImage(info);
  // A new width changes the existing image object, so pointers from earlier calls keep naming the
  // work image, now 16 wide.
  EXPECT_EQ(third, first);
  EXPECT_EQ(third->GetWidth(), 16);
}

TEST(SpriteFilter, StreamFormIs32BytesAndShortReadsFail) {
  MGLSpriteFilter f;
  f.SetParameterTransform(1.5f, -2, 0.25f, 4, 5, 6);
  f.SetFilterParameter(10, 20);
  MemoryFile out;
  ASSERT_EQ(f.WriteData(&out), 0);
  const auto bytes = out.Contents();
  // Six 4-byte floats and two 4-byte parameters make 32 bytes.
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes[0], 0x00);  // 1.5f = 0x3FC00000, little-endian
  EXPECT_EQ(bytes[3], 0x3F);
  EXPECT_EQ(bytes[2], 0xC0);

  MGLSpriteFilter g;
  MemoryFile in(bytes);
  ASSERT_EQ(g.ReadData(&in), 0);
  EXPECT_EQ(g.GetParameter0(), f.GetParameter0());
  EXPECT_EQ(g.GetParameter1(), f.GetParameter1());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g.GetParameterTransform()[i], f.GetParameterTransform()[i]);

  MGLSpriteFilter h;
  // One byte short. The first float is complete in the stream, yet h must keep its initial 1.0, so
  // a failed read may not leave a partly loaded transform.
  MemoryFile cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 31));
  EXPECT_EQ(h.ReadData(&cut), 1);
  EXPECT_EQ(h.GetParameterTransform()[0], 1.0f);  // unchanged

  MemoryFile full;
  // Room for 20 of the 32 bytes, so the write runs out midway and must report 1.
  full.capacity = 20;
  EXPECT_EQ(f.WriteData(&full), 1);
}

TEST(SpriteFilter, DuplicateCopiesParametersButNotTheWorkImage) {
  MGLSpriteFilter f;
  f.SetParameterTransform(3, 0, 0, 1, 0, 0);
  f.SetFilterParameter(2, 9);
  MGLImageInfo info;
  info.format = formatARGB, info.depth = 32, info.width = 2, info.height = 2;
  MGLImage* mine = f.GetWorkImage(info);
  ASSERT_NE(mine, nullptr);
  // Duplicate hands over a new object, which the unique_ptr deletes; g below only borrows it.
  std::unique_ptr<MGLObject> copy(f.Duplicate());
  auto* g = static_cast<MGLSpriteFilter*>(copy->DynamicCast(&MGLSpriteFilter::m_RuntimeClass));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetParameter0(), 6);
  EXPECT_EQ(g->GetParameter1(), 9);
  EXPECT_EQ(g->GetParameterTransform()[0], 3.0f);
  MGLImage* theirs = g->GetWorkImage(info);
  // f is still alive and holds its image, so a different address proves that the copy made its
  // own.
  EXPECT_NE(theirs, mine);
  EXPECT_FALSE(g->IsDrawingFilter());
}

// Counts UpdateFilter calls and records their order.
class CountingFilter : public MGLSpriteFilter {
 public:
  // The log is borrowed and must outlive the filter.
  CountingFilter(std::vector<int>* log, int id) : m_log(log), m_id(id) {}
  void UpdateFilter(MGLSprite* sprite, uint32_t ms) override {
    m_log->push_back(m_id);
    lastSprite = sprite;
    lastMs = ms;
  }
  MGLSprite* lastSprite = nullptr;
  uint32_t lastMs = 0;

 private:
  std::vector<int>* m_log;
  int m_id;
};

TEST(SpriteFilter, FrameTickUpdatesEveryFilterInListOrder) {
  std::vector<int> log;
  MGLSprite sprite;
  auto* a = new CountingFilter(&log, 1);
  auto* b = new CountingFilter(&log, 2);
  sprite.AddOwnedFilter(a);
  sprite.AddOwnedFilter(b);
  MGLSprite child;
  auto* c = new CountingFilter(&log, 3);
  child.AddOwnedFilter(c);
  sprite.AddChild(&child);
  sprite.UpdateFrame(16);
  // One call on the parent runs its own filters in the order they were added, then reaches the
  // child's filter, which is given the child as its sprite.
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a->lastSprite, &sprite);
  EXPECT_EQ(c->lastSprite, &child);
  EXPECT_EQ(b->lastMs, 16u);
  // The child is declared after the parent and so is destroyed first; it has to leave the parent's
  // list before that.
  sprite.RemoveChild(&child);
}

}  // namespace
}  // namespace MirelGL

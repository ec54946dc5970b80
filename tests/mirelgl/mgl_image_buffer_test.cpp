#include "common/mirelgl/mgl_image_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "image_test_support.h"
#include "system/s_heap_memory.h"

using namespace MirelGL;
using namespace image_test;

using ImageBufferTest = ImageMemoryTest;

TEST_F(ImageBufferTest, TypeZeroTakesTheDefaultFormat) {
  for (uint64_t flags : {uint64_t(0), uint64_t(bufFlagDepth32), uint64_t(bufFlagPacked)}) {
    MGLImageBuffer* b = mglAllocateImageBuffer(Info(0, 8, 10, 10), flags);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->info.format, formatARGB);
    EXPECT_EQ(b->info.depth, 32u);
    EXPECT_EQ(b->info.pitchPixel, 4);
    mglReleaseImageBuffer(b);
  }
  MGLImageBuffer* b = mglAllocateImageBuffer(Info(formatGray, 8, 10, 10), bufFlagDepth32);
  EXPECT_EQ(b->info.depth, 32u);
  mglReleaseImageBuffer(b);
}

TEST_F(ImageBufferTest, PowerOfTwoRequestIsAViewOfAnEnlargedRoot) {
  const int32_t blocks = g_countUsedImageBuffer;
  MGLImageBuffer* v = NewBuffer(100, 60, 32, bufFlagPowerOf2);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->parent, nullptr);
  EXPECT_EQ(v->info.width, 100);
  EXPECT_EQ(v->info.height, 60);
  EXPECT_EQ(v->info.pitchLine, 128 * 4);
  EXPECT_EQ(v->parent->info.width, 128);
  EXPECT_EQ(v->parent->info.height, 64);
  EXPECT_EQ(v->parent->references, 1);
  EXPECT_EQ(v->pixels, v->parent->pixels);
  EXPECT_EQ(g_countUsedImageBuffer, blocks + 1);
  EXPECT_EQ(g_bytesUsedImageBuffer - m_bytes, 128 * 64 * 4);
  EXPECT_GE(g_bytesMaxUsedImageBuffer, g_bytesUsedImageBuffer);
  mglReleaseImageBuffer(v);  // the fixture checks that both went
}

TEST_F(ImageBufferTest, PitchesAndSizes) {
  struct Case {
    int32_t w, h;
    uint32_t depth;
    uint64_t flags;
    int32_t width, height, pitchPixel, pitchLine;
  } cases[] = {
      {0, 5, 32, 0, 1, 5, 4, 4},          // width 0 gives 1
      {7, 0, 8, 0, 7, 1, 1, 8},           // height 0 gives 1; lines rounded to 8 bytes
      {7, 2, 8, bufFlagPacked, 7, 2, 1, 7},
      {10, 2, 1, 0, 10, 2, 1, 8},         // (10 + 7) / 8 = 2 bytes, rounded to 8
      {10, 2, 4, bufFlagPacked, 10, 2, 1, 5},
      {5, 3, 24, 0, 5, 3, 3, 16},
      {5, 3, 24, bufFlagDepth32, 5, 3, 4, 24},
  };
  for (const Case& c : cases) {
    MGLImageBuffer* b = NewBuffer(c.w, c.h, c.depth, c.flags, formatRGB);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->parent, nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(b->info.width, c.width);
    EXPECT_EQ(b->info.height, c.height);
    EXPECT_EQ(b->info.pitchPixel, c.pitchPixel);
    EXPECT_EQ(b->info.pitchLine, c.pitchLine) << c.w << "x" << c.h << "x" << c.depth;
    EXPECT_EQ(b->frameSize, MGLSize(c.w, c.h));
    mglReleaseImageBuffer(b);
  }
}

TEST_F(ImageBufferTest, PaletteIsAGreyRamp) {
  MGLImageBuffer* b = NewBuffer(4, 4, 8, 0, formatRGB | formatFlagPalette);
  ASSERT_NE(b->palette, nullptr);
  EXPECT_EQ(b->palette[0], 0u);
  EXPECT_EQ(b->palette[0x80], 0x80808080u);
  EXPECT_EQ(b->palette[255], 0xFFFFFFFFu);
  MGLImageBuffer* v = mglCreateSubImageBuffer(b, nullptr, 0);
  EXPECT_EQ(v->palette, b->palette);
  mglReleaseImageBuffer(v);
  mglReleaseImageBuffer(b);
}

TEST_F(ImageBufferTest, SizesPastTheCapsGiveNull) {
  EXPECT_EQ(NewBuffer(16384, 70000, 32), nullptr);
  EXPECT_EQ(NewBuffer(32769, 1, 8), nullptr);
  EXPECT_EQ(NewBuffer(-1, 10, 32), nullptr);
  // 32,768 x 32,768 x 32 bits is 4 GiB: past the block cap.
  EXPECT_EQ(NewBuffer(32768, 32768, 32), nullptr);
  // A given pitch that would overflow 32 bits times the height.
  MGLImageInfo info = Info(formatRGB, 32, 100, 30000);
  info.pitchLine = 0x7FFFFFF0;
  EXPECT_EQ(mglAllocateImageBuffer(info, 0), nullptr);
  info.pitchLine = 0;
  info.pitchPixel = 0x40000000;  // pitchPixel x width past 32 bits with 0x2
  EXPECT_EQ(mglAllocateImageBuffer(info, bufFlagPowerOf2), nullptr);
  // At the side limit, within the block cap.
  MGLImageBuffer* b = NewBuffer(32768, 2, 32);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->info.pitchLine, 32768 * 4);
  mglReleaseImageBuffer(b);
}

TEST_F(ImageBufferTest, NoPixelsFlagKeepsNoMemory) {
  MGLImageBuffer* b = NewBuffer(8, 8, 32, bufFlagNoPixels);
  EXPECT_EQ(b->pixels, nullptr);
  EXPECT_EQ(g_countUsedImageBuffer, m_blocks);
  uint32_t value = 1;
  EXPECT_EQ(mglFillImageBuffer(b, &value, nullptr), 3);
  EXPECT_EQ(mglAddRefImageBufferPixels(b), nullptr);
  mglReleaseImageBuffer(b);
}

TEST_F(ImageBufferTest, SideBySideViews) {
  MGLImageBuffer* b = NewBuffer(64, 64, 32, 0, formatARGB | formatFlagSideBySide);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->parent, nullptr);
  EXPECT_EQ(b->info.width, 64);
  EXPECT_EQ(b->info.pitchLine, 128 * 4);
  MGLImageBuffer* right = mglCreateSubImageBuffer(b, nullptr, 0);
  MGLImageBuffer* left = mglCreateSubImageBuffer(b, nullptr, 1);
  MGLImageBuffer* both = mglCreateSubImageBuffer(b, nullptr, -1);
  MGLImageBuffer* other = mglCreateSubImageBuffer(b, nullptr, 5);
  EXPECT_EQ(right->pixels, b->pixels);
  EXPECT_EQ(left->pixels, b->pixels + 64 * 4);
  EXPECT_EQ(left->info.width, 64);
  EXPECT_EQ(both->pixels, b->pixels);
  EXPECT_EQ(both->info.width, 128);
  EXPECT_EQ(other->pixels, b->pixels);
  EXPECT_EQ(b->references, 5);
  // Writing the whole left view stays in the block (ASan).
  uint32_t value = 0x11223344;
  EXPECT_EQ(mglFillImageBuffer(left, &value, nullptr), 0);
  EXPECT_EQ(Px(b, 64, 63), value);
  EXPECT_EQ(Px(b, 63, 63), 0u);
  for (MGLImageBuffer* v : {right, left, both, other}) mglReleaseImageBuffer(v);
  EXPECT_EQ(b->references, 1);
  mglReleaseImageBuffer(b);
}

TEST_F(ImageBufferTest, SideBySideRoundedToPowersOfTwo) {
  // The root stores the rounded doubled width (128); side 1 still starts one
  // requested width (50) in, and no view reaches past a line.
  MGLImageBuffer* v = NewBuffer(50, 30, 32, bufFlagPowerOf2, formatARGB | formatFlagSideBySide);
  ASSERT_NE(v, nullptr);
  MGLImageBuffer* root = v->parent;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->info.width, 128);
  EXPECT_EQ(v->info.width, 50);
  MGLImageBuffer* left = mglCreateSubImageBuffer(v, nullptr, 1);
  EXPECT_EQ(left->pixels, root->pixels + 50 * 4);
  MGLImageBuffer* both = mglCreateSubImageBuffer(root, nullptr, -1);
  EXPECT_EQ(both->info.width, 100);
  MGLImageRect wide(0, 0, 128, 32);
  MGLImageBuffer* clipped = mglCreateSubImageBuffer(root, &wide, 1);
  EXPECT_EQ(clipped->info.width, 50);
  uint32_t value = 0xFFFFFFFF;
  EXPECT_EQ(mglFillImageBuffer(clipped, &value, nullptr), 0);
  for (MGLImageBuffer* b : {left, both, clipped, v}) mglReleaseImageBuffer(b);
}

TEST_F(ImageBufferTest, ViewsOfViewsReferToTheRoot) {
  MGLImageBuffer* root = NewBuffer(20, 20);
  MGLImageRect r1(5, 5, 10, 10);
  MGLImageBuffer* v1 = mglCreateSubImageBuffer(root, &r1, 0);
  EXPECT_EQ(v1->placement, r1);
  EXPECT_EQ(v1->pixels, root->pixels + 5 * root->info.pitchLine + 5 * 4);
  MGLImageRect r2(3, 4, 20, 20);  // clipped to v1's area
  MGLImageBuffer* v2 = mglCreateSubImageBuffer(v1, &r2, 0);
  EXPECT_EQ(v2->parent, root);
  EXPECT_EQ(v2->placement, MGLImageRect(8, 9, 7, 6));
  EXPECT_EQ(v2->pixels, root->pixels + 9 * root->info.pitchLine + 8 * 4);
  MGLImageRect outside(30, 30, 5, 5);
  MGLImageBuffer* v3 = mglCreateSubImageBuffer(v1, &outside, 0);
  EXPECT_EQ(v3->parent, root);
  EXPECT_EQ(v3->info.width, 0);
  EXPECT_EQ(v3->info.height, 0);
  EXPECT_EQ(root->references, 4);
  // Face and slice indexes come from the source view.
  v1->flags |= 3u << bufFlagFaceShift;
  v1->flagsHigh = 2;
  MGLImageBuffer* v4 = mglCreateSubImageBuffer(v1, nullptr, 0);
  EXPECT_EQ(v4->flags & bufFlagFaceMask, 3u << bufFlagFaceShift);
  EXPECT_EQ(v4->flagsHigh, 2u);
  for (MGLImageBuffer* b : {v4, v3, v2, v1, root}) mglReleaseImageBuffer(b);
}

TEST_F(ImageBufferTest, RebindMakesARecordAViewOfAnother) {
  MGLImageBuffer* a = NewBuffer(8, 8, 32, 0, formatARGB | formatFlagPalette);
  MGLImageBuffer* b = NewBuffer(16, 16);
  MGLImageRect r(2, 2, 4, 4);
  MGLImageBuffer* bv = mglCreateSubImageBuffer(b, &r, 0);
  MGLImageRect inner(1, 1, 2, 2);
  EXPECT_EQ(mglRebindImageBuffer(a, bv, &inner), 0);  // a's pixels and palette freed
  EXPECT_EQ(a->parent, b);
  EXPECT_EQ(a->placement, MGLImageRect(3, 3, 2, 2));
  EXPECT_EQ(a->pixels, b->pixels + 3 * b->info.pitchLine + 3 * 4);
  EXPECT_EQ(b->references, 3);
  EXPECT_EQ(mglRebindImageBuffer(b, bv, nullptr), 1);  // never a view of itself
  EXPECT_EQ(mglRebindImageBuffer(a, b, nullptr), 0);   // from one view to another
  EXPECT_EQ(b->references, 3);
  for (MGLImageBuffer* x : {a, bv, b}) mglReleaseImageBuffer(x);
  EXPECT_EQ(mglReleaseImageBuffer(nullptr), 3);
  EXPECT_EQ(mglAddRefImageBuffer(nullptr), 3);
}

// Blocks on both sides of the size where the standard heap gives a block
// a large region of its own (whose pages come back warm from the range
// cache): counted alike, and a buffer made where a scribbled one was
// released reads as zero unless the caller asked for it uncleared.
TEST_F(ImageBufferTest, ReusedBlocksAreClearedUnlessAsked) {
  for (int32_t height : {16, 63, 64, 1024}) {  // 1024-byte rows: 16 KiB to 1 MiB
    SCOPED_TRACE(height);
    const int64_t bytes = g_bytesUsedImageBuffer;
    MGLImageBuffer* b = NewBuffer(256, height);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(g_bytesUsedImageBuffer - bytes, 1024 * height);
    std::memset(b->pixels, 0xAB, size_t(1024) * height);
    mglReleaseImageBuffer(b);
    EXPECT_EQ(g_bytesUsedImageBuffer, bytes);

    b = NewBuffer(256, height);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(b->pixels, b->pixels + 1024 * height), std::vector<uint8_t>(1024 * height, 0));
    std::memset(b->pixels, 0xAB, size_t(1024) * height);
    mglReleaseImageBuffer(b);

    {
      MGLUnclearedPixelScope uncleared;
      b = NewBuffer(256, height);
    }
    ASSERT_NE(b, nullptr);
    // Whatever the block held: the caller fills it (here, only to check the
    // scope has ended for the next buffer).
    std::memset(b->pixels, 0xCD, size_t(1024) * height);
    MGLImageBuffer* next = NewBuffer(16, 16);
    EXPECT_EQ(Px(next, 15, 15), 0u);
    mglReleaseImageBuffer(next);
    mglReleaseImageBuffer(b);
  }
}

// A large cleared buffer (one a file's header names before any pixel of it
// is read) is a mapping whose pages come when touched: making it clears
// nothing and takes nothing of the standard heap, and it still reads as
// zero and counts as an image block.
TEST_F(ImageBufferTest, LargeClearedBuffersAreMadeLazily) {
  const uint64_t committed = MSystem::g_pStdHeap->GetCommittedSize();
  const int64_t bytes = g_bytesUsedImageBuffer;
  MGLImageBuffer* b = NewBuffer(8192, 8192);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(g_bytesUsedImageBuffer - bytes, int64_t(8192) * 8192 * 4);
  EXPECT_LT(MSystem::g_pStdHeap->GetCommittedSize(), committed + (uint64_t(1) << 20));
  for (auto [x, y] : {std::pair{0, 0}, std::pair{8191, 0}, std::pair{4096, 4096}, std::pair{8191, 8191}}) {
    EXPECT_EQ(Px(b, x, y), 0u);
    Px(b, x, y) = 0x12345678u;
    EXPECT_EQ(Px(b, x, y), 0x12345678u);
  }
  mglReleaseImageBuffer(b);
  EXPECT_EQ(g_bytesUsedImageBuffer, bytes);
}

// Either side of 1 MiB, the size from which a cleared block is a lazy
// mapping of its own instead of a block of the standard heap: each reads as
// zero where it was scribbled before, counts its exact length and gives it
// back; only the smaller one takes the heap's memory.
TEST_F(ImageBufferTest, ClearedBlocksEitherSideOfTheMappingSize) {
  struct Case {
    int32_t width, height;
    bool mapped;
  } cases[] = {
      {1023, 1025, false},  // 1 MiB - 1
      {1024, 1024, true},   // 1 MiB
      {1024, 1025, true},   // 1 MiB and a row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const size_t length = size_t(c.width) * size_t(c.height);
    for (int turn = 0; turn < 2; ++turn) {
      const uint64_t committed = MSystem::g_pStdHeap->GetCommittedSize();
      const int64_t bytes = g_bytesUsedImageBuffer;
      const int32_t blocks = g_countUsedImageBuffer;
      MGLImageBuffer* b = mglAllocateImageBuffer(Info(formatGray, 8, c.width, c.height), bufFlagPacked);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->info.pitchLine, c.width);
      EXPECT_EQ(g_bytesUsedImageBuffer - bytes, int64_t(length));
      EXPECT_EQ(g_countUsedImageBuffer, blocks + 1);
      const uint64_t grown = MSystem::g_pStdHeap->GetCommittedSize() - committed;
      if (c.mapped) {
        EXPECT_LT(grown, length);
      } else {
        EXPECT_GE(grown, length);
      }
      EXPECT_EQ(std::vector<uint8_t>(b->pixels, b->pixels + length), std::vector<uint8_t>(length, 0));
      std::memset(b->pixels, 0xAB, length);
      mglReleaseImageBuffer(b);
      EXPECT_EQ(g_bytesUsedImageBuffer, bytes);
      EXPECT_EQ(g_countUsedImageBuffer, blocks);
    }
  }
}

TEST_F(ImageBufferTest, MemoryBlocksAndNames) {
  void* block = mglAllocateImageMemory(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(g_countUsedImageBuffer, m_blocks + 1);
  EXPECT_EQ(g_bytesUsedImageBuffer, m_bytes + 100);
  EXPECT_EQ(mglAddRefImageMemory(block), 2);
  EXPECT_EQ(mglReleaseImageMemory(block), 1);
  EXPECT_EQ(mglReleaseImageMemory(block), 0);
  EXPECT_EQ(mglReleaseImageMemory(nullptr), 0);
  EXPECT_EQ(mglAllocateImageMemory(size_t(1) << 32), nullptr);
  EXPECT_EQ(mglDuplicateImageString(nullptr), nullptr);

  MGLImageBuffer* b = NewBuffer(4, 4);
  mglSetImageBufferName(b, u"\u753b\u50cf.png");
  ASSERT_NE(b->name, nullptr);
  EXPECT_EQ(std::u16string(b->name), u"\u753b\u50cf.png");
  mglSetImageBufferName(b, u"two");
  EXPECT_EQ(std::u16string(b->name), u"two");
  void* pixels = mglAddRefImageBufferPixels(b);
  EXPECT_EQ(pixels, b->pixels);
  mglReleaseImageBuffer(b);  // the pixel block outlives the record
  EXPECT_EQ(g_countUsedImageBuffer, m_blocks + 1);
  EXPECT_EQ(mglReleaseImageMemory(pixels), 0);
}

TEST(ImageHelpers, RoundUpAndPixels) {
  struct { uint32_t n, expect; } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048},
                                            {0x80000000u, 0x80000000u}, {0x80000001u, 0}};
  for (auto c : cases) EXPECT_EQ(mglRoundUpToPowerOf2(c.n), c.expect) << c.n;
  EXPECT_EQ(mglBlendPixel(0xFF204060, 0x80000000), 0xFF102030u);
  EXPECT_EQ(mglBlendPixel(0x00000000, 0x00FFFFFF), 0x00FFFFFFu);
  EXPECT_EQ(mglBlendPixel(0x80FFFFFF, 0x80808080), 0xC0FFFFFFu);  // colours saturate
  EXPECT_EQ(mglAddPixelsSaturated(0x80F00102, 0x90200304), 0xFFFF0406u);
  EXPECT_EQ(MinFloat(1.0f, 2.0f), 1.0f);
  EXPECT_EQ(MaxFloat(1.0f, 2.0f), 2.0f);
  EXPECT_EQ(mglSetDefaultImageFormat(formatARGB, 32), 0);
}

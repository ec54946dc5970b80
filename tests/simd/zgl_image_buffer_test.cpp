/*
 * Creates image buffers, then reads the record, row table and pixels back to check layout,
 * reference counts, views, flips, clipping, drawing and fills. The TEST_F cases share a fixture
 * that starts the library, notes how many image heap blocks are in use, and compares that count
 * afterwards, so a test has to delete each buffer it creates. A buffer is a 76-byte record with a
 * row table, masks and callbacks behind it; clipping and the right-half call fill plain 48-byte
 * records that are not reference counted. The two fill tests are parameterised by processor form
 * instead and do not run the fixture's heap check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/canvas.h"
#include "simd/processor_forms.h"
#include "simd/zgl_image_buffer.h"
#include "zsl/qln_library.h"

namespace zgl_image_buffer_test {

// Deleting the last reference to a buffer lowers this count by one, so a test can see that memory
// was really freed instead of relying on the return code.
uint32_t ImageHeapBlocks() { return zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks; }

// Image heap blocks in use before and after a test are the same.
class ImageBufferTest : public ::testing::Test {
 protected:
  // The heap belongs to the library, so it is read only after initialisation here and before
  // qlnCloseLibrary in TearDown.
  void SetUp() override {
    qlnInitializeLibrary();
    m_blocks = ImageHeapBlocks();
  }
  void TearDown() override {
    // Both checks are EXPECT, so a leak stops neither the chain check nor the close. A test that
    // returns early on an ASSERT before its deletes can therefore report a second failure here.
    EXPECT_EQ(ImageHeapBlocks(), m_blocks);
    EXPECT_EQ(zslVerifyHeapChain(qlnGetImageGlobalHeap()), 0u);
    qlnCloseLibrary();
  }
  uint32_t m_blocks = 0;
};

// Returns a copy of the pointers, so the result keeps the old order when zglFlipImageRows later
// changes the table.
std::vector<uint8_t*> RowTable(ZGL_IMAGE_INFO* image) {
  ZGLImageBuffer* b = zglImageBufferOf(image);
  return std::vector<uint8_t*>(b->rowTable, b->rowTable + image->height);
}


// Five one-bit pixels need one byte, which rounds up to a pitch of 16; three rows then give 48
// image bytes. The spare row is not part of that count.
TEST_F(ImageBufferTest, OneBitImageOfWidthFiveHasTheRecordTheLayoutGives) {
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(2, 5, 3, 1, 0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image) % 16, 0u);
  EXPECT_EQ(image->size, 76u);
  EXPECT_EQ(image->formatFlags, 2u);
  EXPECT_EQ(image->pitch, 16);
  EXPECT_EQ(image->imageBytes, 48);
  EXPECT_EQ(image->paletteCount, 2u);
  ASSERT_NE(image->palette, nullptr);
  // With format flag 2 each entry is a grey level equal to its index: entry 1 is 0x010101, and
  // entry 0x80 is drawn as 0x808080 in the drawing test below.
  EXPECT_EQ(image->palette[0], 0u);
  EXPECT_EQ(image->palette[1], 0x010101u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image->pixels) % 16, 0u);
  // The bound is not an equality because padding may follow the palette to bring the pixels to a
  // 16-byte boundary.
  EXPECT_GE(image->pixels, reinterpret_cast<uint8_t*>(image->palette + 2));
  ZGLImageBuffer* b = zglImageBufferOf(image);
  EXPECT_EQ(reinterpret_cast<char*>(b->rowTable), reinterpret_cast<char*>(image) + ZGL_IMAGE_ROW_TABLE_OFFSET);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b->rowTable[i], image->pixels + 16 * i);
  // The spare row after the last is inside the block and may be written.
  std::memset(image->pixels + 3 * 16, 0xAB, 16);
  EXPECT_EQ(zglGetImageDC(image), nullptr);
  EXPECT_EQ(zglDeleteImageBuffer(image), 0);
}

// The pitch is the row's bits rounded up to whole bytes and then to a multiple of 16: 33 pixels of
// 4 bits are 132 bits, 17 bytes, pitch 32. Double width counts the pixels twice, so 10 pixels of
// 32 bits give 80.
TEST_F(ImageBufferTest, SizesPitchesAndMasks) {
  struct Case {
    uint32_t flags;
    int32_t width, height;
    uint32_t depth;
    // A mask is the largest number of the form 2^k - 1 that does not exceed the size, but at least
    // 1: 100 gives 63, 255 and 256 both give 255, 33 gives 31. The palette has 2^depth entries up
    // to depth 8 and none above.
    int32_t pitch, widthMask, heightMask, paletteCount;
  } cases[] = {
      {1, 100, 1, 32, 400, 63, 1, 0},      {1, 255, 256, 8, 256, 255, 255, 256},
      {1, 256, 255, 24, 768, 255, 255, 0}, {1, 0, -4, 32, 16, 1, 1, 0},  // sizes below 1 become 1
      {1, 3, 2, 16, 16, 3, 1, 0},          {1, 33, 2, 4, 32, 31, 1, 16},
      {ZGL_IMAGE_DOUBLE_WIDTH | 1, 10, 2, 32, 80, 7, 1, 0},
  };
  for (const Case& c : cases) {
    ZGL_IMAGE_INFO* image = zglCreateImageBuffer(c.flags, c.width, c.height, c.depth, 0);
    ASSERT_NE(image, nullptr) << c.width;
    EXPECT_EQ(image->pitch, c.pitch) << c.width;
    EXPECT_EQ(zglImageBufferOf(image)->widthMask, c.widthMask) << c.width;
    EXPECT_EQ(zglImageBufferOf(image)->heightMask, c.heightMask) << c.width;
    EXPECT_EQ(image->paletteCount, static_cast<uint32_t>(c.paletteCount)) << c.width;
    // Uses the height stored in the record, so the case that asks for -4 rows counts one row of 16
    // bytes.
    EXPECT_EQ(image->imageBytes, image->pitch * image->height);
    zglDeleteImageBuffer(image);
  }
}

// A refused call must not leave a block behind either, which TearDown checks through the heap
// count.
TEST_F(ImageBufferTest, SizesBeyondTheRecordsFieldsAreRefused) {
  EXPECT_EQ(zglCreateImageBuffer(1, 16384, 70000, 32, 0), nullptr);  // 4.6 GB of pixels
  EXPECT_EQ(zglCreateImageBuffer(1, 0x7FFFFFFF, 1, 32, 0), nullptr);  // the pitch alone
  // Doubling makes the pitch 0x40000000. One row of that still fits an int32_t, but the row and
  // the spare row together are 2^31 bytes, one more than it can hold.
  EXPECT_EQ(zglCreateImageBuffer(ZGL_IMAGE_DOUBLE_WIDTH | 1, 0x20000000, 1, 8, 0), nullptr);
  EXPECT_EQ(zglCreateImageBuffer(1, 1, 0x7FFFFFFF, 8, 0), nullptr);  // the row table
}

TEST_F(ImageBufferTest, ReferencesFreeAfterTheLastHolderAndRunTheCallbacksOnce) {
  // The callbacks are plain function pointers, so their lambdas cannot capture a local; a static
  // can be used without capture. It is reset because it keeps its value if the test is repeated in
  // one process.
  static int calls;
  calls = 0;
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, 4, 4, 32, 0);
  ASSERT_NE(image, nullptr);
  // The nodes live on this stack frame and are linked first -> node, so they must outlast the
  // final delete. Each adds its word0 of 1, and a chain walked once gives 2.
  ZGLImageReleaseNode node{1, 2, nullptr, [](ZGL_IMAGE_INFO*, ZGLImageReleaseNode* n) { calls += n->word0; }};
  ZGLImageReleaseNode first{1, 0, &node, [](ZGL_IMAGE_INFO*, ZGLImageReleaseNode* n) { calls += n->word0; }};
  zglImageBufferOf(image)->releaseCallbacks = &first;
  uint32_t blocks = ImageHeapBlocks();
  // Creation counts as the first reference, so after this add the first delete only drops the
  // count: no callback runs and no block is freed until the second.
  EXPECT_EQ(zglAddImageReference(image), 0);
  EXPECT_EQ(zglDeleteImageBuffer(image), 0);
  EXPECT_EQ(ImageHeapBlocks(), blocks);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(zglDeleteImageBuffer(image), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ImageHeapBlocks(), blocks - 1);

  // Records that are not buffers are refused.
  alignas(16) ZGL_IMAGE_INFO plain{};
  // 48 is the size of a plain record; the calls tell a buffer by its size field of 76.
  plain.size = 48;
  EXPECT_EQ(zglAddImageReference(&plain), 1);
  EXPECT_EQ(zglDeleteImageBuffer(&plain), 1);
  EXPECT_EQ(zglDeleteImageBuffer(nullptr), 1);
  // The size field holds the correct 76 here, so it is the address, 8 past a 16-byte boundary,
  // that gets this record refused.
  alignas(16) unsigned char raw[96] = {};
  raw[8] = 76;  // size field of a misaligned record
  EXPECT_EQ(zglAddImageReference(reinterpret_cast<ZGL_IMAGE_INFO*>(raw + 8)), 1);
}

// Shows that the count is updated atomically: a lost update would free the image early or leave it
// allocated after the last delete.
TEST_F(ImageBufferTest, ConcurrentAddsAndDeletesFreeOnce) {
  static std::atomic<int> calls;
  calls = 0;
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, 4, 4, 32, 0);
  ASSERT_NE(image, nullptr);
  ZGLImageReleaseNode node{0, 0, nullptr, [](ZGL_IMAGE_INFO*, ZGLImageReleaseNode*) { ++calls; }};
  zglImageBufferOf(image)->releaseCallbacks = &node;
  constexpr int kThreads = 4, kRounds = 20000;
  // Each thread's reference is taken before any thread starts, giving a count of 5 with the
  // creator's own. Taking it inside the thread would also work only while the creator's reference
  // is held.
  for (int t = 0; t < kThreads; ++t) zglAddImageReference(image);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([image] {
      // The thread still holds its own reference during the loop, so these pairs never bring the
      // count to zero. The delete after the loop gives that reference back.
      for (int i = 0; i < kRounds; ++i) {
        zglAddImageReference(image);
        zglDeleteImageBuffer(image);
      }
      zglDeleteImageBuffer(image);
    });
  for (auto& t : threads) t.join();
  // After the joins only the creator's reference is left, so no callback may have run yet; the
  // delete below must run it exactly once.
  EXPECT_EQ(calls.load(), 0);
  zglDeleteImageBuffer(image);
  EXPECT_EQ(calls.load(), 1);
}

// Each case names the byte where the value must land. One-bit pixels fill a byte from the top bit,
// so x = 9 is byte 1, mask 0x40. With 4 bits the even x takes the high half. Wider pixels are
// stored low byte first: at 24 bits, x = 1 covers bytes 3 to 5 and 0x12 is in byte 5.
TEST_F(ImageBufferTest, PixelAccessAtEveryDepth) {
  struct Case {
    uint32_t depth;
    int32_t x;
    uint32_t value;
    int byteIndex;
    uint8_t byte;
  } cases[] = {
      {1, 9, 1, 1, 0x40},        {4, 2, 0xA, 1, 0xA0}, {4, 3, 0x5, 1, 0x05},
      {8, 3, 0x7F, 3, 0x7F},     {16, 1, 0xBEEF, 2, 0xEF}, {24, 1, 0x123456, 5, 0x12},
      {32, 2, 0xAABBCCDD, 11, 0xAA},
  };
  for (const Case& c : cases) {
    ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, 12, 2, c.depth, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(zglSetPixel(image, c.x, 1, c.value), 0) << c.depth;
    EXPECT_EQ(zglGetPixel(image, c.x, 1), c.value) << c.depth;
    EXPECT_EQ(image->pixels[image->pitch + c.byteIndex], c.byte) << c.depth;
    // The same x one row up must still hold the zero that creation left there, which catches a
    // write with the wrong row offset.
    EXPECT_EQ(zglGetPixel(image, c.x, 0), 0u) << c.depth;
    // Reading outside the image gives 0, the same as a black pixel; only zglSetPixel reports the
    // error, by returning 1.
    EXPECT_EQ(zglGetPixel(image, 12, 1), 0u) << c.depth;   // x equal to the width
    EXPECT_EQ(zglGetPixel(image, -1, 1), 0u) << c.depth;   // compared unsigned
    EXPECT_EQ(zglSetPixel(image, 0, 2, 1), 1) << c.depth;  // y equal to the height
    zglDeleteImageBuffer(image);
  }
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, 4, 4, 8, 0);
  // A depth that the pixel routines do not handle is treated like a position outside the image: 1
  // from the write, 0 from the read.
  image->bitsPerPixel = 2;
  EXPECT_EQ(zglSetPixel(image, 0, 0, 1), 1);
  EXPECT_EQ(zglGetPixel(image, 0, 0), 0u);
  image->bitsPerPixel = 8;
  zglDeleteImageBuffer(image);
}

TEST_F(ImageBufferTest, ViewsClipToTheSourceAndPointIntoIt) {
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(ZGL_IMAGE_KEYED | 1, 10, 8, 32, 0);
  image->reserved = 0x55;
  image->key = 7;
  // Both corners of a ZGL_RECT are included. Rows 2 to 5 make a height of 4, and columns 4 to 20
  // are cut at the image's last column 9, which leaves 6.
  ZGL_RECT rect(4, 2, 20, 5);
  ZGL_IMAGE_INFO* view = zglCreateImageBufferView(image, &rect, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size, 76u);
  EXPECT_EQ(view->width, 6);
  EXPECT_EQ(view->height, 4);
  // Two rows down plus 4 pixels of 4 bytes. The view owns no pixels, so it is deleted before the
  // source.
  EXPECT_EQ(view->pixels, image->pixels + 2 * image->pitch + 16);
  EXPECT_EQ(view->pitch, image->pitch);
  EXPECT_EQ(view->reserved, 0x55u);
  EXPECT_EQ(view->key, 7u);
  // The masks are computed for the view's own width of 6, not copied from the source, whose width
  // of 10 gives 7.
  EXPECT_EQ(zglImageBufferOf(view)->widthMask, 3);
  EXPECT_EQ(RowTable(view)[3], view->pixels + 3 * view->pitch);
  EXPECT_EQ(zglDeleteImageBuffer(view), 0);

  // With inclusive corners, the inverted rectangle has a width of 3 - 5 + 1 = -1. The others lie
  // wholly past the right and bottom edges or wholly left of the image.
  ZGL_RECT outside(20, 20, 30, 30), inverted(5, 5, 3, 6), left(-10, 0, -5, 3);
  EXPECT_EQ(zglCreateImageBufferView(image, &outside, 0), nullptr);
  EXPECT_EQ(zglCreateImageBufferView(image, &inverted, 0), nullptr);
  EXPECT_EQ(zglCreateImageBufferView(image, &left, 0), nullptr);
  ZGL_IMAGE_INFO* whole = zglCreateImageBufferView(image, nullptr, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->width, 10);
  EXPECT_EQ(whole->height, 8);
  zglDeleteImageBuffer(whole);
  zglDeleteImageBuffer(image);

  // An 8-bit source stays a view only with creation flag 0x10.
  ZGL_IMAGE_INFO* grey = zglCreateImageBuffer(2, 10, 8, 8, 0);
  ZGL_IMAGE_INFO* greyView = zglCreateImageBufferView(grey, &rect, ZGL_IMAGE_CREATE_NO_CONVERT);
  ASSERT_NE(greyView, nullptr);
  EXPECT_EQ(greyView->pixels, grey->pixels + 2 * grey->pitch + 4);
  // The palette is shared, not copied, so changing an entry through one record shows in the other.
  EXPECT_EQ(greyView->palette, grey->palette);
  zglDeleteImageBuffer(greyView);
  zglDeleteImageBuffer(grey);
}

TEST_F(ImageBufferTest, ClipImageViewEdges) {
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, 10, 8, 8, 0);
  ZGL_IMAGE_INFO out{};
  // These rectangles are x, y, width, height, unlike the corner pairs of ZGL_RECT. The first two
  // start exactly at the right and bottom edges of the 10 x 8 image, and width and height are
  // treated differently there.
  ZGL_IMAGE_RECT zeroWidth(10, 0, 5, 2), zeroHeight(0, 8, 2, 5), huge(-5, -5, 0x7FFFFFFF, 0x7FFFFFFF);
  EXPECT_EQ(zglClipImageView(&out, image, &zeroWidth), 0);  // a zero width is kept
  EXPECT_EQ(out.width, 0);
  EXPECT_EQ(zglClipImageView(&out, image, &zeroHeight), 1);
  EXPECT_EQ(zglClipImageView(&out, image, &huge), 0);
  EXPECT_EQ(out.width, 10);
  EXPECT_EQ(out.height, 8);
  // The result is a 48-byte plain record in the caller's own storage, so nothing is allocated and
  // there is nothing to delete.
  EXPECT_EQ(out.size, 48u);
  EXPECT_EQ(out.pixels, image->pixels);
  EXPECT_EQ(zglClipImageView(&out, nullptr, &huge), 1);
  zglDeleteImageBuffer(image);
}

// A flip moves no pixel bytes. It points the record at the last row, negates pitch and imageBytes
// and reverses the row table, so the pixel written at row 0 is read back at row 4.
TEST_F(ImageBufferTest, FlippingTwiceRestoresRecordAndRowTable) {
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, 7, 5, 24, 0);
  ZGL_IMAGE_INFO before = *image;
  std::vector<uint8_t*> rows = RowTable(image);
  zglSetPixel(image, 1, 0, 0x010203);
  EXPECT_EQ(zglFlipImageRows(image), 0);
  EXPECT_EQ(image->pitch, -before.pitch);
  EXPECT_EQ(image->imageBytes, -before.imageBytes);
  EXPECT_EQ(image->pixels, before.pixels + 4 * before.pitch);
  EXPECT_EQ(RowTable(image)[0], rows[4]);
  EXPECT_EQ(RowTable(image)[4], rows[0]);
  EXPECT_EQ(zglGetPixel(image, 1, 4), 0x010203u);
  zglFlipImageRows(image);
  EXPECT_EQ(std::memcmp(&before, image, sizeof before), 0);
  EXPECT_EQ(RowTable(image), rows);
  zglDeleteImageBuffer(image);
}

TEST_F(ImageBufferTest, RightHalfOfADoubleWidthBuffer) {
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(ZGL_IMAGE_DOUBLE_WIDTH | 1, 6, 2, 24, 0);
  ZGL_IMAGE_INFO half{};
  EXPECT_EQ(zglGetRightHalfView(image, &half), 0);
  EXPECT_EQ(half.size, 48u);
  // The second frame starts 6 pixels of 3 bytes into each row. The pitch stays that of the full
  // row, so stepping down a row stays within the right half.
  EXPECT_EQ(half.pixels, image->pixels + 18);
  EXPECT_EQ(half.width, 6);
  EXPECT_EQ(half.pitch, image->pitch);
  // The format flag alone decides whether there is a right half; the memory is still laid out for
  // two frames, but the call now refuses.
  image->formatFlags = 1;
  EXPECT_EQ(zglGetRightHalfView(image, &half), 1);
  EXPECT_EQ(zglGetRightHalfView(nullptr, &half), 1);
  zglDeleteImageBuffer(image);
}

TEST_F(ImageBufferTest, DuplicateCopiesFormatPaletteAndPixels) {
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(ZGL_IMAGE_PALETTED | 1, 5, 3, 8, 0);
  image->palette[3] = 0x123456;
  // Flipping before the pixels are written gives the source a negative pitch, so the copy has to
  // keep the bottom-up layout as well as the values.
  zglFlipImageRows(image);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) zglSetPixel(image, x, y, x + 10 * y);
  ZGL_IMAGE_INFO* copy = zglDuplicateImageBuffer(image, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_LT(copy->pitch, 0);
  EXPECT_EQ(copy->palette[3], 0x123456u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(zglGetPixel(copy, x, y), static_cast<uint32_t>(x + 10 * y));
  zglDeleteImageBuffer(copy);
  zglDeleteImageBuffer(image);
}

TEST_F(ImageBufferTest, ClipDrawRectangleCases) {
  // The clip covers x 10 to 49 and y 20 to 59, and the source is 10 x 10. At (5, 16) the drawing
  // starts 5 columns left of the clip and 4 rows above it, so the source moves to (7, 7) and
  // shrinks to 5 x 6. At (45, 55) five columns and five rows remain.
  ZGL_RECT clip(10, 20, 49, 59);
  ZGL_RECT source(2, 3, 11, 12);
  ZGL_RECT negative(-4, -2, 5, 5);
  ZGL_SIZE size{8, 9};
  ZGL_POINT inside{15, 25}, leftAbove{5, 16}, rightBelow{45, 55}, far{100, 100};
  struct Case {
    const char* name;
    const ZGL_RECT* clip;
    const ZGL_RECT* source;
    const ZGL_POINT* destination;
    const ZGL_SIZE* size;
    bool visible;
    ZGL_IMAGE_RECT expected;
  } cases[] = {
      {"nothing given", nullptr, nullptr, nullptr, nullptr, false, {}},
      {"image size only", nullptr, nullptr, nullptr, &size, true, {0, 0, 8, 9}},
      {"source only", nullptr, &source, nullptr, nullptr, true, {2, 3, 10, 10}},
      {"source limited by size", nullptr, &source, nullptr, &size, true, {2, 3, 6, 6}},
      {"negative source corner", nullptr, &negative, nullptr, nullptr, true, {0, 0, 6, 6}},
      {"destination inside clip", &clip, &source, &inside, nullptr, true, {2, 3, 10, 10}},
      {"destination left of and above clip", &clip, &source, &leftAbove, nullptr, true, {7, 7, 5, 6}},
      {"destination past right and bottom", &clip, &source, &rightBelow, nullptr, true, {2, 3, 5, 5}},
      {"destination beyond clip", &clip, &source, &far, nullptr, false, {}},
  };
  for (const Case& c : cases) {
    // The -1 values cannot be a correct result, so a field the call forgets to set fails the
    // comparison.
    ZGL_IMAGE_RECT out(-1, -1, -1, -1);
    ZGL_IMAGE_RECT* result = zglClipDrawRectangle(&out, c.clip, c.source, c.destination, c.size);
    // A null result means that nothing is visible; the contents of out are not checked then.
    if (!c.visible) {
      EXPECT_EQ(result, nullptr) << c.name;
      continue;
    }
    ASSERT_EQ(result, &out) << c.name;
    EXPECT_EQ(out.x, c.expected.x) << c.name;
    EXPECT_EQ(out.y, c.expected.y) << c.name;
    EXPECT_EQ(out.width, c.expected.width) << c.name;
    EXPECT_EQ(out.height, c.expected.height) << c.name;
  }
}

TEST_F(ImageBufferTest, DrawToAPixelImageAsABottomUpBitmapShowsIt) {
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, 2, 2, 32, 0);
  zglSetPixel(image, 0, 0, 0x11);
  zglSetPixel(image, 1, 0, 0x22);
  zglSetPixel(image, 0, 1, 0x33);
  zglSetPixel(image, 1, 1, 0x44);
  platform::PixelImage target(6, 6, 0xFFFFFFFF);
  // Positive pitch: row 0 lands at the bottom.
  EXPECT_EQ(zglDrawImageToDC(&target, image, 1, 1, nullptr, nullptr), 0);
  EXPECT_EQ(target.At(1, 1), 0x33u);
  EXPECT_EQ(target.At(2, 2), 0x22u);
  EXPECT_EQ(target.At(0, 0), 0xFFFFFFFFu);
  // Bottom-up (negative pitch): upright, and stretched by nearest neighbour.
  zglFlipImageRows(image);
  // The flip changed which bytes row 0 refers to, so the pixels are written again to make 0x11 the
  // top left one.
  zglSetPixel(image, 0, 0, 0x11);
  zglSetPixel(image, 1, 0, 0x22);
  zglSetPixel(image, 0, 1, 0x33);
  zglSetPixel(image, 1, 1, 0x44);
  // Doubling to 4 x 4 makes each source pixel a 2 x 2 block. Starting at (3, 3), only columns and
  // rows 3 to 5 fit the 6 x 6 target, so (5, 5) shows the fourth pixel.
  ZGL_SIZE size{4, 4};
  EXPECT_EQ(zglDrawImageToDC(&target, image, 3, 3, &size, nullptr), 0);  // partly outside the target
  EXPECT_EQ(target.At(3, 3), 0x11u);
  EXPECT_EQ(target.At(4, 4), 0x11u);
  EXPECT_EQ(target.At(5, 3), 0x22u);
  EXPECT_EQ(target.At(5, 5), 0x44u);
  // A source rectangle partly outside the image reads nothing outside it.
  ZGL_RECT rect(1, 1, 5, 5);
  EXPECT_EQ(zglDrawImageToDC(&target, image, 0, 0, nullptr, &rect), 0);
  EXPECT_EQ(target.At(0, 0), 0x44u);
  // A source without any pixels counts as success, while a missing target is an error.
  ZGL_RECT empty(3, 3, 2, 2);
  EXPECT_EQ(zglDrawImageToDC(&target, image, 0, 0, nullptr, &empty), 0);
  EXPECT_EQ(zglDrawImageToDC(nullptr, image, 0, 0, nullptr, nullptr), 1);
  zglDeleteImageBuffer(image);

  // Paletted pixels go through the palette.
  ZGL_IMAGE_INFO* grey = zglCreateImageBuffer(2, 1, 1, 8, 0);
  zglSetPixel(grey, 0, 0, 0x80);
  EXPECT_EQ(zglDrawImageToDC(&target, grey, 0, 0, nullptr, nullptr), 0);
  // The palette colour arrives with its top byte set to 0xFF, whereas the 32-bit pixels above
  // reached the target unchanged.
  EXPECT_EQ(target.At(0, 0), 0xFF808080u);
  zglDeleteImageBuffer(grey);
}

class ImageFillTest : public FormsTest {};

// The colour is cut to the depth's low bits: 0x1234AB at 8 bits leaves 0xAB. The rows are 5, 14,
// 15 and 12 bytes long, so none fills a 16-byte unit.
TEST_P(ImageFillTest, FillChangesEveryPixelOfEveryRow) {
  struct Case {
    uint32_t depth;
    int32_t width;
    uint32_t colour, expected;
  } cases[] = {{8, 5, 0x1234AB, 0xAB}, {16, 7, 0x12347C1F, 0x7C1F}, {24, 5, 0xFF112233, 0x112233},
               {32, 3, 0x80112233, 0x80112233}};
  for (const Case& c : cases) {
    ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, c.width, 4, c.depth, 0);
    EXPECT_EQ(zglFillImageBuffer(image, c.colour), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < c.width; ++x) ASSERT_EQ(zglGetPixel(image, x, y), c.expected) << c.depth << " " << x;
    // The spare row is not a pixel row.
    EXPECT_EQ(image->pixels[4 * image->pitch], 0);
    zglDeleteImageBuffer(image);
  }
  // The record says 3 pixels wide, but a double-width row holds 6, and the fill must cover both
  // frames. The right-half view reads the second one.
  ZGL_IMAGE_INFO* twin = zglCreateImageBuffer(ZGL_IMAGE_DOUBLE_WIDTH | 1, 3, 2, 24, 0);
  EXPECT_EQ(zglFillImageBuffer(twin, 0xABCDEF), 0);
  ZGL_IMAGE_INFO right{};
  zglGetRightHalfView(twin, &right);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(zglGetPixel(&right, x, 1), 0xABCDEFu);  // both frames
  zglDeleteImageBuffer(twin);
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, 4, 4, 4, 0);
  EXPECT_EQ(zglFillImageBuffer(image, 1), 1);
  zglDeleteImageBuffer(image);
  // Depth 32 is one the fill accepts, so the depth is not the reason for this refusal.
  alignas(16) ZGL_IMAGE_INFO plain{};
  plain.size = 48;
  plain.bitsPerPixel = 32;
  EXPECT_EQ(zglFillImageBuffer(&plain, 1), 1);
}

TEST_P(ImageFillTest, SseAndPlainFillsGiveIdenticalPixels) {
  for (uint32_t depth : {8u, 16u, 32u}) {
    ZGL_IMAGE_INFO* a = zglCreateImageBuffer(1, 13, 3, depth, 0);
    ZGL_IMAGE_INFO* b = zglCreateImageBuffer(1, 13, 3, depth, 0);
    zglFillImageBuffer(a, 0xC3A5);
    // The first fill uses the form under test and the second always the plain one; the saved mask
    // is put back afterwards so that the next depth starts with the same form.
    uint32_t saved = qlnGetEnabledProcessorType();
    qlnDisableProcessorType(QLN_PROCESSOR_SSE);
    zglFillImageBuffer(b, 0xC3A5);
    qlnEnableProcessorType(saved);
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(a->pixels + y * a->pitch, b->pixels + y * b->pitch, 13 * depth / 8), 0) << depth;
    zglDeleteImageBuffer(a);
    zglDeleteImageBuffer(b);
  }
}

INSTANTIATE_FORMS(ImageFillTest);

}  // namespace zgl_image_buffer_test

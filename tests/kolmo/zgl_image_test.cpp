// The old layer's image object: buffer slots and ownership, the ZRI still
// save and load round trips with progress, previews, and crafted headers.
// Every test ends with both heaps holding what they held before.
#include "kolmo/zgl_image.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "kolmo/mgl_zr_image_decoder.h"
#include "kolmo/zri_animation_writer.h"
#include "kolmo/zri_image_layout.h"
#include "platform/canvas.h"
#include "system/s_smart_buffer.h"
#include "zri_test_images.h"
#include "zsl/e_memory_file.h"
#include "zsl/qln_library.h"  // the image heap

namespace zgl_image_test {

uint32_t ImageHeapBlocks() { return zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks; }

class ZGLImageTest : public kolmo_test::TransformTablesTest {
 protected:
  void SetUp() override {
    kolmo_test::TransformTablesTest::SetUp();
    m_imageBlocks = ImageHeapBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(ImageHeapBlocks(), m_imageBlocks);
    kolmo_test::TransformTablesTest::TearDown();
  }
  uint32_t m_imageBlocks = 0;
};

std::string Text(uintptr_t r) { return r < 0x10000 ? std::to_string(r) : reinterpret_cast<const char*>(r); }

// A picture with a distinct value in every pixel (within the depth).
void Paint(ZGL_IMAGE_INFO* image, uint32_t seed) {
  const uint64_t mask = image->bitsPerPixel >= 32 ? 0xFFFFFFFFull : (1ull << image->bitsPerPixel) - 1;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x)
      zglSetPixel(image, x, y, static_cast<uint32_t>((x * 37u + y * 101u + seed * 7u + (x ^ y) * 13u) & mask));
}

std::vector<uint32_t> Pixels(const ZGL_IMAGE_INFO* image, uint32_t mask = 0xFFFFFFFFu) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) out.push_back(zglGetPixel(image, x, y) & mask);
  return out;
}

std::vector<uint8_t> Bytes(EMemoryFile& file) {
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

struct Input {
  std::vector<uint8_t> bytes;
  EMemoryFile file;
  explicit Input(std::vector<uint8_t> b) : bytes(std::move(b)) {
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
};

std::vector<uint8_t> Save(ZGLImage& image) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(Text(image.SaveImage(&file)), "0");
  return Bytes(file);
}

// Offset of the data of the first record with this tag.
size_t RecordData(const std::vector<uint8_t>& bytes, const char* tag) {
  for (size_t i = 0; i + 16 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, tag, 8) == 0) return i + 16;
  ADD_FAILURE() << "no record " << tag;
  return 0;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct ProgressLog {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  ZGLImage* owner = nullptr;
  uint32_t stopAt = 0;  // the call (counting from 1) that answers 1; 0 never
  static int32_t Record(ZGLImage* owner, uintptr_t user, uint32_t done, uint32_t total) {
    ProgressLog* log = reinterpret_cast<ProgressLog*>(user);
    log->owner = owner;
    log->calls.emplace_back(done, total);
    return log->stopAt != 0 && log->calls.size() == log->stopAt ? 1 : 0;
  }
};

TEST_F(ZGLImageTest, EveryFormatCreatesViewsCopiesAndFlips) {
  const struct {
    uint32_t format, bits;
  } formats[] = {{0x04000001, 32}, {1, 32}, {1, 24}, {1, 16}, {2, 8}, {0x01000001, 8}, {0x03000001, 8},
                 {0x01000001, 4}, {0x01000001, 1}, {4, 32}, {6, 24}};
  for (const auto& f : formats) {
    SCOPED_TRACE(testing::Message() << std::hex << f.format << " " << std::dec << f.bits);
    ZGLImage image;
    ZGL_IMAGE_INFO* made = image.CreateImage(f.format, 13, 7, f.bits, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(image.GetOwnership(), ZGLImage::ownerOwn);
    EXPECT_EQ(made->size, ZGL_IMAGE_INFO_BUFFER);
    EXPECT_EQ(image.GetFormatType(), f.format);
    EXPECT_EQ(made->bitsPerPixel, f.bits);
    EXPECT_EQ(made->paletteCount, f.bits <= 8 ? (1u << f.bits) : 0u);
    Paint(made, f.bits);
    const std::vector<uint32_t> painted = Pixels(made);

    ZGLImage view;
    const ZGL_RECT r{2, 1, 9, 5};
    view.CreateImageView(made, &r);
    if (f.bits == 1) {
      // Column 2 of a 1-bit picture lies inside a byte: no view starts there.
      EXPECT_EQ(view.GetInfo(), nullptr);
    } else {
      ASSERT_NE(view.GetInfo(), nullptr);
      EXPECT_EQ(view.GetOwnership(), ZGLImage::ownerView);
      EXPECT_EQ(view.GetInfo()->bitsPerPixel, f.bits) << "a view keeps the source depth";
      EXPECT_EQ(view.GetWidth(), 8);
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(view.GetPixel(x, y), image.GetPixel(x + 2, y + 1)) << x << "," << y;
      ZGLImage viewOfView;
      viewOfView.CreateImageView(view.GetInfo(), nullptr);
      ASSERT_NE(viewOfView.GetInfo(), nullptr);
      EXPECT_EQ(viewOfView.GetInfo()->bitsPerPixel, f.bits);
      EXPECT_EQ(viewOfView.GetPixel(3, 2), image.GetPixel(5, 3));
    }

    ZGLImage copy;
    ASSERT_NE(copy.DuplicateImage(made, 0), nullptr);
    EXPECT_EQ(Pixels(copy.GetInfo()), painted);
    EXPECT_EQ(copy.ReverseLineOrder(), 0);
    EXPECT_EQ(copy.GetPixel(4, 0), image.GetPixel(4, 6));
    EXPECT_EQ(copy.ReverseLineOrder(), 0);
    EXPECT_EQ(Pixels(copy.GetInfo()), painted);
  }
}

TEST_F(ZGLImageTest, SizesPalettesAndMasks) {
  ZGLImage image;
  ZGL_IMAGE_INFO* a = image.CreateImage(2, 0, -5, 8, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width, 1);
  EXPECT_EQ(a->height, 1);
  ZGL_IMAGE_INFO* g = image.CreateImage(0x01000001, 640, 255, 8, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->paletteCount, 256u);
  for (uint32_t i : {0u, 1u, 128u, 255u}) EXPECT_EQ(g->palette[i], i * 0x010101u);
  EXPECT_EQ(zglImageBufferOf(g)->widthMask, 511);
  EXPECT_EQ(zglImageBufferOf(g)->heightMask, 255);
  ZGL_IMAGE_INFO* c = image.CreateImage(1, 4, 4, 24, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->paletteCount, 0u);
  EXPECT_EQ(image.CreateImage(1, INT32_MAX, 4, 32, 0), nullptr);
  EXPECT_EQ(image.GetOwnership(), ZGLImage::ownerOwn) << "the code stays when the creation failed";
  EXPECT_EQ(image.GetWidth(), 0);
  EXPECT_EQ(image.GetPixel(0, 0), 0u);
  EXPECT_EQ(image.ReverseLineOrder(), 1);
  EXPECT_EQ(image.FillImage(0), 1);
  platform::PixelImage target(4, 4);
  EXPECT_EQ(image.DrawToDC(&target, 0, 0, nullptr), 1);
}

// Attaching the record the image itself owns used to free it and keep the
// freed record; now it changes nothing. A foreign record survives the
// image.
TEST_F(ZGLImageTest, AttachOfItsOwnRecordKeepsItAndForeignRecordsSurvive) {
  ZGLImage image;
  ZGL_IMAGE_INFO* own = image.CreateImage(1, 8, 8, 32, 0);
  ASSERT_NE(own, nullptr);
  const uint32_t blocks = ImageHeapBlocks();
  image.AttachImage(own);
  EXPECT_EQ(image.GetInfo(), own);
  EXPECT_EQ(image.GetOwnership(), ZGLImage::ownerOwn);
  EXPECT_EQ(ImageHeapBlocks(), blocks);
  EXPECT_EQ(image.FillImage(0x12345678), 0);
  EXPECT_EQ(image.GetPixel(7, 7), 0x12345678u);

  ZGL_IMAGE_INFO* foreign = zglCreateImageBuffer(2, 4, 4, 8, 0);
  ASSERT_NE(foreign, nullptr);
  {
    ZGLImage other;
    other.AttachImage(foreign);
    EXPECT_EQ(other.GetOwnership(), ZGLImage::ownerForeign);
    other.DeleteImage();
    other.AttachImage(foreign);
  }
  EXPECT_EQ(foreign->size, ZGL_IMAGE_INFO_BUFFER);
  EXPECT_EQ(zglDeleteImageBuffer(foreign), 0);
  image.DeleteImage();
  EXPECT_EQ(image.GetInfo(), nullptr);
}

// A copy or view made from the record the image holds reads it before it
// is released: a copy of its own buffer keeps the pixels, a view of its
// own buffer (which the view could not outlive) changes nothing, a view of
// a held view is a view of the same source.
TEST_F(ZGLImageTest, CopiesAndViewsOfItsOwnRecordReadItBeforeItGoes) {
  ZGLImage image;
  ZGL_IMAGE_INFO* own = image.CreateImage(1, 8, 6, 32, 0);
  ASSERT_NE(own, nullptr);
  Paint(own, 3);
  const std::vector<uint32_t> painted = Pixels(own);
  const uint32_t blocks = ImageHeapBlocks();
  ZGL_IMAGE_INFO* copy = image.DuplicateImage(own, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(image.GetOwnership(), ZGLImage::ownerOwn);
  EXPECT_EQ(Pixels(copy), painted);
  EXPECT_EQ(ImageHeapBlocks(), blocks) << "the old buffer went, the copy came";

  image.CreateImageView(copy, nullptr);
  EXPECT_EQ(image.GetInfo(), copy) << "a view of its own buffer would outlive it";
  EXPECT_EQ(image.GetOwnership(), ZGLImage::ownerOwn);
  EXPECT_EQ(Pixels(image.GetInfo()), painted);
  EXPECT_EQ(ImageHeapBlocks(), blocks);

  ZGLImage viewer;
  const ZGL_RECT rect{2, 1, 5, 4};
  viewer.CreateImageView(copy, &rect);
  ASSERT_NE(viewer.GetInfo(), nullptr);
  const std::vector<uint32_t> part = Pixels(viewer.GetInfo());
  viewer.CreateImageView(viewer.GetInfo(), nullptr);
  ASSERT_NE(viewer.GetInfo(), nullptr);
  EXPECT_EQ(viewer.GetOwnership(), ZGLImage::ownerView);
  EXPECT_EQ(Pixels(viewer.GetInfo()), part);
  viewer.DeleteImage();
  EXPECT_EQ(ImageHeapBlocks(), blocks);
}

// Every other depth and format a buffer can have either round-trips or
// fails cleanly: the save answers non-zero, or the load gives the message
// or the same pixels; odd sizes (1 x 1, 33 x 17) and views with their own
// pitch included.
// Every kind of buffer, whole or as a view (none of a picture of 1, 2 or 4
// bits that starts inside a byte): the kinds the ZRI coder takes
// come back with their pixels (each one compared with the painted source);
// the others fail the save with a non-zero result, leave the picture as it
// was and write nothing a load would take for a picture.
TEST_F(ZGLImageTest, EveryBufferKindSavesCleanlyOrRoundTrips) {
  const struct {
    uint32_t format, bits;
    bool saves;
  } kinds[] = {{0x01000001, 1, false}, {0x01000001, 2, false}, {0x01000001, 4, false}, {1, 15, false},
               {1, 16, true},          {2, 16, false},         {3, 24, false},         {3, 32, false},
               {0x02000001, 32, true}, {0x04000003, 32, false}};
  const ZGL_SIZE sizes[] = {{1, 1}, {33, 17}};
  for (const auto& k : kinds)
    for (const ZGL_SIZE& size : sizes)
      for (int view = 0; view < 2; ++view) {
        SCOPED_TRACE(testing::Message() << std::hex << k.format << std::dec << " " << k.bits << " " << size.cx
                                        << " view " << view);
        ZGLImage made;
        ZGL_IMAGE_INFO* source = made.CreateImage(k.format, size.cx + 2, size.cy + 1, k.bits, 0);
        ASSERT_NE(source, nullptr);
        Paint(source, 5);
        ZGLImage image;
        const ZGL_RECT rect{1, 1, size.cx, size.cy};
        if (view)
          image.CreateImageView(source, &rect);
        else
          image.DuplicateImage(source, 0);
        if (view && k.bits < 8) {
          EXPECT_EQ(image.GetInfo(), nullptr) << "no view starts inside a byte";
          continue;
        }
        ASSERT_NE(image.GetInfo(), nullptr);
        const uint32_t mask = k.bits >= 32 ? 0xFFFFFFFFu : (1u << k.bits) - 1;
        // The painted values, read from the source itself: the whole of a
        // copy, the rectangle of a view.
        const int32_t w = view ? size.cx : size.cx + 2, h = view ? size.cy : size.cy + 1, at = view ? 1 : 0;
        std::vector<uint32_t> painted;
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) painted.push_back(zglGetPixel(source, x + at, y + at) & mask);
        ASSERT_EQ(Pixels(image.GetInfo(), mask), painted);
        EMemoryFile file;
        file.Create(0);
        const uintptr_t saved = image.SaveImage(&file);
        EXPECT_EQ(Pixels(image.GetInfo(), mask), painted) << "the picture is left as it was";
        std::vector<uint8_t> bytes = Bytes(file);
        EMemoryFile in;
        in.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ZGLImage loaded;
        const uintptr_t result = loaded.LoadImage(&in, nullptr, 0);
        if (!k.saves) {
          EXPECT_NE(saved, 0u);
          EXPECT_NE(result, 0u) << "a failed save leaves no picture to load";
          continue;
        }
        ASSERT_EQ(Text(saved), "0");
        ASSERT_EQ(Text(result), "0");
        ASSERT_NE(loaded.GetInfo(), nullptr);
        EXPECT_EQ(loaded.GetWidth(), w);
        EXPECT_EQ(loaded.GetHeight(), h);
        EXPECT_EQ(loaded.GetInfo()->formatFlags, k.format);
        ASSERT_EQ(loaded.GetInfo()->bitsPerPixel, k.bits);
        EXPECT_EQ(Pixels(loaded.GetInfo(), mask), painted);
      }
}

TEST_F(ZGLImageTest, CopyImageFromAndDrawToDC) {
  ZGLImage image;
  ASSERT_NE(image.CreateImage(1, 3, 2, 32, 0), nullptr);
  ZGL_IMAGE_INFO* grey = zglCreateImageBuffer(2, 3, 2, 8, 0);
  ASSERT_NE(grey, nullptr);
  zglSetPixel(grey, 1, 1, 0x80);
  EXPECT_EQ(image.CopyImageFrom(grey), 0);
  EXPECT_EQ(image.GetPixel(1, 1) & 0xFFFFFF, 0x808080u);
  zglDeleteImageBuffer(grey);
  platform::PixelImage target(3, 2);
  EXPECT_EQ(image.DrawToDC(&target, 0, 0, nullptr), 0);
}

// Save, then load: bit-exact pixels and palettes for every kind; 24-bit
// pictures come back as 32-bit buffers with the same colours.
TEST_F(ZGLImageTest, SaveThenLoadRoundTrips) {
  const struct {
    uint32_t format, bits, loadedBits, mask;
  } kinds[] = {{0x01000001, 8, 8, 0xFF}, {2, 8, 8, 0xFF}, {1, 24, 32, 0xFFFFFF}, {1, 32, 32, 0xFFFFFFFF},
               {0x04000001, 32, 32, 0xFFFFFFFF}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(testing::Message() << std::hex << k.format << " " << std::dec << k.bits);
    ZGLImage image;
    ZGL_IMAGE_INFO* made = image.CreateImage(k.format, 37, 21, k.bits, 0);
    ASSERT_NE(made, nullptr);
    Paint(made, 3);
    if (made->palette)
      for (uint32_t i = 0; i < made->paletteCount; ++i) made->palette[i] = i * 0x01030507u;
    const std::vector<uint32_t> before = Pixels(made, k.mask);
    const std::vector<uint8_t> bytes = Save(image);
    EXPECT_EQ(Pixels(made, k.mask), before) << "the save restores the line order";

    Input in(bytes);
    ZGLImage back;
    ProgressLog log;
    ASSERT_EQ(Text(back.LoadImage(&in.file, &ProgressLog::Record, reinterpret_cast<uintptr_t>(&log))), "0");
    ASSERT_NE(back.GetInfo(), nullptr);
    EXPECT_EQ(back.GetOwnership(), ZGLImage::ownerOwn);
    EXPECT_EQ(back.GetInfo()->bitsPerPixel, k.loadedBits);
    EXPECT_EQ(back.GetWidth(), 37);
    EXPECT_EQ(back.GetHeight(), 21);
    EXPECT_EQ(Pixels(back.GetInfo(), k.mask), before);
    if (made->formatFlags & ZGL_IMAGE_PALETTED) {
      ASSERT_NE(back.GetInfo()->palette, nullptr);
      EXPECT_EQ(std::memcmp(back.GetInfo()->palette, made->palette, 256 * 4), 0);
    }
    // (0, 0) first, then every block in order.
    ASSERT_GE(log.calls.size(), 2u);
    EXPECT_EQ(log.owner, &back);
    EXPECT_EQ(log.calls[0], std::make_pair(0u, 0u));
    const uint32_t total = log.calls[1].second;
    EXPECT_EQ(log.calls.size(), total + 1);
    for (uint32_t i = 1; i < log.calls.size(); ++i) EXPECT_EQ(log.calls[i], std::make_pair(i, total));
  }
}

// A callback that stops at its first block call fails the load and leaves
// the made buffer held; a save without a buffer writes nothing.
TEST_F(ZGLImageTest, StoppedDecodeAndEmptySave) {
  ZGLImage image;
  Paint(image.CreateImage(1, 16, 16, 32, 0), 1);
  Input in(Save(image));
  ZGLImage back;
  ProgressLog log;
  log.stopAt = 2;
  EXPECT_EQ(Text(back.LoadImage(&in.file, &ProgressLog::Record, reinterpret_cast<uintptr_t>(&log))),
            ZGLImage::kDecodeFailed);
  EXPECT_NE(back.GetInfo(), nullptr);
  EXPECT_EQ(back.GetOwnership(), ZGLImage::ownerOwn);

  ZGLImage empty;
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(empty.SaveImage(&file), 1u);
  EXPECT_EQ(file.GetLength(), 0u);
  Input nothing({});
  EXPECT_EQ(Text(empty.LoadImage(&nothing.file, nullptr, 0)), ZGLImage::kCannotOpenFile);
}

// Crafted image information: sizes outside 1..32,768, a picture far larger
// than its coded bytes, cut data. Each gives a message and makes no
// buffer (the image heap holds no new block).
TEST_F(ZGLImageTest, CraftedHeadersGiveMessagesWithoutLargeAllocations) {
  ZGLImage image;
  Paint(image.CreateImage(1, 16, 8, 32, 0), 2);
  const std::vector<uint8_t> good = Save(image);
  const size_t info = RecordData(good, "ImageInf");
  const struct {
    const char* name;
    int32_t width, height;
    uint32_t bits;
  } cases[] = {
      {"width 0", 0, 8, 32},          {"height -2^31", 16, INT32_MIN, 32}, {"width 40,000", 40000, 8, 32},
      {"height 40,000", 16, 40000, 32}, {"huge for its data", 32768, 32767, 32}, {"negative width", -16, 8, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    Put32(bytes, info + 16, static_cast<uint32_t>(c.width));
    Put32(bytes, info + 20, static_cast<uint32_t>(c.height));
    Put32(bytes, info + 24, c.bits);
    Input in(bytes);
    ZGLImage back;
    const uint32_t blocks = ImageHeapBlocks();
    EXPECT_EQ(Text(back.LoadImage(&in.file, nullptr, 0)), ZGLImage::kDecodeFailed);
    EXPECT_EQ(back.GetInfo(), nullptr);
    EXPECT_EQ(ImageHeapBlocks(), blocks);
  }
  // Cut inside the frame: the decode fails, cleanly.
  const size_t frame = RecordData(good, "ImageFrm");
  for (size_t keep : {frame + 2, frame + (good.size() - frame) / 2}) {
    Input in(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)));
    ZGLImage back;
    EXPECT_NE(back.LoadImage(&in.file, nullptr, 0), 0u);
  }
}

// The newer reader (the image registry's ZRI decoder) reads what SaveImage
// writes to the same pixels, upright.
TEST_F(ZGLImageTest, NewerReaderDecodesSavedStills) {
  const struct {
    uint32_t format, bits, channels;
  } kinds[] = {{2, 8, 1}, {1, 24, 3}, {1, 32, 3}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.bits);
    ZGLImage image;
    ZGL_IMAGE_INFO* made = image.CreateImage(k.format, 19, 11, k.bits, 0);
    ASSERT_NE(made, nullptr);
    Paint(made, 5);
    const std::vector<uint8_t> bytes = Save(image);
    MSystem::SSmartBuffer buffer;
    ASSERT_EQ(buffer.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    buffer.Seek(0, 0);
    MirelGL::MGLImage out;
    MirelGL::MGLZRImageDecoder decoder;
    ASSERT_EQ(decoder.DecodeImage(&out, &buffer, 0), 0);
    ASSERT_EQ(out.SelectFrame(0, -1), 0);
    MirelGL::MGLImageBuffer b;
    MirelGL::MGLImageBufferLock lock(&out, b, MirelGL::MGLImageObject::lockRead);
    ASSERT_TRUE(lock.IsLocked());
    ASSERT_EQ(b.info.width, 19);
    ASSERT_EQ(b.info.height, 11);
    int mismatches = 0;
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 19; ++x) {
        const uint8_t* p = b.pixels + ptrdiff_t(y) * b.info.pitchLine + ptrdiff_t(x) * b.info.pitchPixel;
        const uint32_t v = zglGetPixel(made, x, y);
        for (uint32_t c = 0; c < k.channels; ++c) mismatches += p[c] != ((v >> (8 * c)) & 0xFF);
      }
    EXPECT_EQ(mismatches, 0);
  }
}

// Previews of a lossless still (block exponent 3): a small box decodes at
// 1/8 of the size, a large one at full size; without a preview record and
// without option 1 a small box is refused; option 2 scales to the box.
TEST_F(ZGLImageTest, PreviewsReduceOrDecodeWhole) {
  ZGLImage image;
  Paint(image.CreateImage(1, 64, 48, 32, 0), 4);
  const std::vector<uint8_t> bytes = Save(image);
  const struct {
    int32_t maxW, maxH;
    uint32_t options;
    const char* result;
    int32_t w, h;
  } cases[] = {
      {4, 4, 1, "0", 8, 6},  {1000, 1000, 0, "0", 64, 48}, {4, 4, 0, ZGLImage::kNoPreview, 0, 0},
      {4, 4, 5, "0", 64, 48}, {4, 4, 3, "0", 4, 3},         {20, 100, 7, "0", 20, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxW << "x" << c.maxH << " options " << c.options);
    Input in(bytes);
    ZGLImage back;
    ZGL_SIZE full{};
    ProgressLog log;
    EXPECT_EQ(Text(back.LoadPreviewImage(&in.file, c.maxW, c.maxH, c.options, &full, &ProgressLog::Record,
                                         reinterpret_cast<uintptr_t>(&log))),
              c.result);
    EXPECT_EQ(full.cx, 64);
    EXPECT_EQ(full.cy, 48);
    EXPECT_EQ(back.GetWidth(), c.w);
    EXPECT_EQ(back.GetHeight(), c.h);
    if (c.w == 64) {
      EXPECT_EQ(Pixels(back.GetInfo()), Pixels(image.GetInfo()));
    }
    if (c.w != 0) {
      ASSERT_FALSE(log.calls.empty());
      EXPECT_EQ(log.calls[0], std::make_pair(0u, 0u));
    }
  }
}

// A lossless still written as SaveImage writes it but with block-size
// exponent s; decoded at reduced size it is (w >> s) x (h >> s).
TEST_F(ZGLImageTest, ReducedPreviewsAtEveryBlockExponent) {
  ZGLImage image;
  ZGL_IMAGE_INFO* made = image.CreateImage(1, 64, 48, 32, 0);
  ASSERT_NE(made, nullptr);
  Paint(made, 6);
  for (uint32_t s : {1u, 2u, 3u}) {
    SCOPED_TRACE(s);
    EMemoryFile file;
    file.Create(0);
    {
      ZRIAnimationWriter w;
      ASSERT_EQ(w.Open(&file), ZSL_SUCCESS);
      ZRIImageInfo info{};
      info.version = 0x00020100;
      info.transformation = Kolmo::kZRITransformLossless;
      info.architecture = -1;
      info.formatType = 1;
      info.width = 64;
      info.height = 48;
      info.bitsPerPixel = 32;
      info.blockingDegree = s;
      ASSERT_EQ(w.BeginFileHeader(1), ZSL_SUCCESS);
      ASSERT_EQ(w.WriteImageInfo(info), ZSL_SUCCESS);
      ASSERT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
      ASSERT_EQ(w.BeginStream(), ZSL_SUCCESS);
      ASSERT_EQ(w.WriteImageFrame(*made), ZSL_SUCCESS);
      ASSERT_EQ(w.EndStream(0), ZSL_SUCCESS);
      w.Close();
    }
    Input in(Bytes(file));
    ZGLImage back;
    ASSERT_EQ(Text(back.LoadPreviewImage(&in.file, 4, 4, 1, nullptr, nullptr, 0)), "0");
    EXPECT_EQ(back.GetWidth(), 64 >> s);
    EXPECT_EQ(back.GetHeight(), 48 >> s);
    // A box more than twice the reduced size decodes the whole picture.
    Input again(Bytes(file));
    ASSERT_EQ(Text(back.LoadPreviewImage(&again.file, 2 * (64 >> s) + 2, 2 * (48 >> s) + 2, 1, nullptr, nullptr, 0)),
              "0");
    EXPECT_EQ(back.GetWidth(), 64);
  }
}

}  // namespace

namespace zgl_image_test {

// The transparent index of a keyed picture survives a save and load and a
// duplication, for paletted and 32-bit keyed pictures and every index.
TEST_F(ZGLImageTest, TransparentIndexSurvivesSaveLoadAndDuplication) {
  const struct {
    uint32_t format, bits, key;
  } kinds[] = {{ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1, 8, 0},
               {ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1, 8, 7},
               {ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1, 8, 255},
               {ZGL_IMAGE_KEYED | 1, 32, 0x00123456}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(testing::Message() << std::hex << k.format << " key " << k.key);
    ZGLImage image;
    ZGL_IMAGE_INFO* made = image.CreateImage(k.format, 9, 5, k.bits, 0);
    ASSERT_NE(made, nullptr);
    Paint(made, 1);
    made->key = k.key;

    ZGLImage copy;
    ASSERT_NE(copy.DuplicateImage(made, 0), nullptr);
    EXPECT_EQ(copy.GetInfo()->key, k.key);
    EXPECT_EQ(copy.GetInfo()->formatFlags, k.format);

    Input in(Save(image));
    ZGLImage back;
    ASSERT_EQ(Text(back.LoadImage(&in.file, nullptr, 0)), "0");
    EXPECT_EQ(back.GetInfo()->formatFlags, k.format);
    EXPECT_EQ(back.GetInfo()->key, k.key);
    EXPECT_EQ(Pixels(back.GetInfo()), Pixels(made));

    Input preview(Save(image));
    ZGLImage small;
    ASSERT_EQ(Text(small.LoadPreviewImage(&preview.file, 100, 100, 0, nullptr, nullptr, 0)), "0");
    EXPECT_EQ(small.GetInfo()->key, k.key);
  }
}

}  // namespace

namespace zgl_image_test {

// Previews scaled into the box keep each picture's colours: a picture of
// 8 x 8 blocks of one colour each, scaled by 1/8, has one pixel per block
// in that block's colour (32-bit B, G, R, A; 16-bit pixels expanded from
// five bits a channel, palette and grey levels looked up, the key index
// transparent), whatever the depth of the stored picture.
TEST_F(ZGLImageTest, ScaledPreviewsKeepTheColoursOfEveryDepth) {
  const struct {
    const char* name;
    uint32_t format, bits;
  } kinds[] = {{"32-bit", 1, 32},
               {"alpha", ZGL_IMAGE_ALPHA | 1, 32},
               {"16-bit", 1, 16},
               {"paletted", ZGL_IMAGE_PALETTED | 1, 8},
               {"keyed", ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1, 8},
               {"grey", 2, 8}};
  constexpr int32_t kBlocksX = 5, kBlocksY = 3;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    ZGLImage image;
    ZGL_IMAGE_INFO* made = image.CreateImage(k.format, 8 * kBlocksX, 8 * kBlocksY, k.bits, 0);
    ASSERT_NE(made, nullptr);
    if (k.format & ZGL_IMAGE_PALETTED)
      for (uint32_t i = 0; i < made->paletteCount; ++i) made->palette[i] = (i * 0x00452B19u + 0x00102030u) & 0xFFFFFF;
    made->key = 7;
    std::vector<uint32_t> stored, expected;
    for (int32_t b = 0; b < kBlocksX * kBlocksY; ++b) {
      const uint32_t v = k.bits == 8    ? uint32_t(b * 17 % 256)
                         : k.bits == 16 ? uint32_t(b * 0x0C63 + 0x1084) & 0x7FFF
                                        : (uint32_t(b) * 0x3A1F2Bu + 0x40302010u) | (k.format & ZGL_IMAGE_ALPHA ? 0 : 0xFF000000u);
      stored.push_back(k.bits == 8 && (k.format & ZGL_IMAGE_KEYED) && b == 3 ? 7 : v);
      uint32_t want;
      if (k.bits == 8 && (k.format & ZGL_IMAGE_KEYED) && b == 3) want = made->palette[7] & 0xFFFFFF;
      else if (k.format & ZGL_IMAGE_PALETTED) want = made->palette[v] | 0xFF000000u;
      else if (k.bits == 8) want = v * 0x010101u | 0xFF000000u;
      else if (k.bits == 16) {
        want = 0xFF000000u;
        for (int c = 0; c < 3; ++c) want |= ((v >> (5 * c) & 31) * 255 / 31) << (8 * c);
      } else want = v;
      expected.push_back(want);
    }
    for (int32_t y = 0; y < made->height; ++y)
      for (int32_t x = 0; x < made->width; ++x) zglSetPixel(made, x, y, stored[(y / 8) * kBlocksX + x / 8]);
    Input in(Save(image));
    ZGLImage small;
    ASSERT_EQ(Text(small.LoadPreviewImage(&in.file, kBlocksX, kBlocksY,
                                          ZGLImage::previewAllowFull | ZGLImage::previewScaleToFit |
                                              ZGLImage::previewNoReduced,
                                          nullptr, nullptr, 0)),
              "0");
    ASSERT_EQ(small.GetWidth(), kBlocksX);
    ASSERT_EQ(small.GetHeight(), kBlocksY);
    ASSERT_EQ(small.GetInfo()->bitsPerPixel, 32u);
    for (int32_t b = 0; b < kBlocksX * kBlocksY; ++b) {
      const uint32_t got = small.GetPixel(b % kBlocksX, b / kBlocksX);
      // The key pixel's colour bytes are not part of the rule.
      const bool keyPixel = (k.format & ZGL_IMAGE_KEYED) && b == 3;
      for (int c = 0; c < 4; ++c) {
        if (keyPixel && c < 3) continue;
        const int d = int(got >> (8 * c) & 0xFF) - int(expected[size_t(b)] >> (8 * c) & 0xFF);
        EXPECT_LE(std::abs(d), 1) << "block " << b << " byte " << c << std::hex << " got " << got << " want "
                                  << expected[size_t(b)];
      }
    }
  }
}

}  // namespace

namespace zgl_image_test {

// Boxes at the edges of the int range, empty and negative: a scaled
// preview never exceeds a positive box, keeps the decoded picture when no
// pixel would be left, and never fails for the box alone.
TEST_F(ZGLImageTest, ScaledPreviewsIntoOddBoxes) {
  ZGLImage image;
  ZGL_IMAGE_INFO* made = image.CreateImage(ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1, 37, 21, 8, 0);
  ASSERT_NE(made, nullptr);
  Paint(made, 2);
  const std::vector<uint8_t> bytes = Save(image);
  const struct {
    int32_t w, h;
  } boxes[] = {{0, 0},   {-1, -1}, {1, 1}, {1, 1000}, {1000, 1}, {INT32_MAX, 1}, {INT32_MIN, INT32_MIN},
               {36, 21}, {37, 20}, {2, 2}, {18, 10}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(testing::Message() << b.w << " x " << b.h);
    Input in(bytes);
    ZGLImage small;
    ASSERT_EQ(Text(small.LoadPreviewImage(&in.file, b.w, b.h, 7, nullptr, nullptr, 0)), "0");
    ASSERT_NE(small.GetInfo(), nullptr);
    const bool scaled = small.GetWidth() != 37 || small.GetHeight() != 21;
    if (scaled) {
      EXPECT_LE(small.GetWidth(), b.w);
      EXPECT_LE(small.GetHeight(), b.h);
      EXPECT_EQ(small.GetInfo()->bitsPerPixel, 32u);
    } else {
      EXPECT_EQ(Pixels(small.GetInfo()), Pixels(made));
    }
  }
}

}  // namespace

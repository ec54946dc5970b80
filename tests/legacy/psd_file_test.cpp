// PSD files of the old layer: layered round trips (bit-exact per layer),
// the written layout (resources, names, channel ids, extra lengths, the
// indexed palette), the messages, PackBits rows, hand-cut and huge files,
// and the media loader's PSD paths. Both heaps end each test as they
// began.
#include "legacy/image/psd_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy/image/zgl_media_loader.h"
#include "simd/zgl_image_buffer.h"
#include "support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/qln_library.h"

namespace psd_file_test {

uint32_t ImageHeapBlocks() { return zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks; }

class PsdFileTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_imageBlocks = ImageHeapBlocks();
  }
  void TearDown() override {
    for (ZGL_IMAGE_INFO* i : m_images) zglDeleteImageBuffer(i);
    m_images.clear();
    EXPECT_EQ(ImageHeapBlocks(), m_imageBlocks);
    HeapBalancedTest::TearDown();
  }
  // A painted image, bottom-up like a loaded one.
  ZGL_IMAGE_INFO* Image(uint32_t format, int32_t w, int32_t h, uint32_t bits, uint32_t seed) {
    ZGL_IMAGE_INFO* i = zglCreateImageBuffer(format, w, h, bits, 0);
    EXPECT_NE(i, nullptr);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Runs and noise, so both kinds of PackBits groups appear.
        const uint32_t v = x < w / 2 ? 0x40302010u * (uint32_t(y) + 1) : (uint32_t(x) * 0x9E3779B1u ^ seed) * (uint32_t(y) + 7);
        zglSetPixel(i, x, y, bits == 8 ? v & 0xFF : v);
      }
    zglFlipImageRows(i);
    m_images.push_back(i);
    return i;
  }
  std::vector<ZGL_IMAGE_INFO*> m_images;
  uint32_t m_imageBlocks = 0;
};

std::vector<uint32_t> MaskedPixels(const ZGL_IMAGE_INFO* image, uint32_t mask = 0xFFFFFFFF) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) out.push_back(zglGetPixel(image, x, y) & mask);
  return out;
}

std::vector<uint8_t> Bytes(EMemoryFile& f) { return {f.GetBuffer(), f.GetBuffer() + f.GetLength()}; }

struct MemoryInput {
  explicit MemoryInput(std::vector<uint8_t> b) : bytes(std::move(b)) {
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  std::vector<uint8_t> bytes;
  EMemoryFile file;
};

uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
uint32_t BE16(const std::vector<uint8_t>& b, size_t at) { return b[at] << 8 | b[at + 1]; }

std::vector<uint8_t> Write(const ZGL_IMAGE_INFO* base, const std::vector<const ZGL_IMAGE_INFO*>& layers) {
  EMemoryFile out;
  out.Create(0);
  PSD::File psd;
  EXPECT_EQ(psd.Create(&out, base), 0u);
  for (const ZGL_IMAGE_INFO* l : layers) EXPECT_EQ(psd.AddLayer(l), 0u);
  EXPECT_EQ(psd.Finish(), 0u);
  return Bytes(out);
}

TEST_F(PsdFileTest, LayersWrittenHereReadBackBitExact) {
  ZGL_IMAGE_INFO* base = Image(ZGL_IMAGE_ALPHA | 1, 19, 7, 32, 1);
  ZGL_IMAGE_INFO* second = Image(ZGL_IMAGE_ALPHA | 1, 19, 7, 32, 2);
  MemoryInput in(Write(base, {base, second}));
  PSD::File psd;
  ASSERT_EQ(psd.Open(&in.file), 0u);
  PSD::File::HEADER h;
  psd.GetHeader(&h);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.signature), 4), "8BPS");
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.channels, 4);
  EXPECT_EQ(h.width, 19u);
  EXPECT_EQ(h.height, 7u);
  EXPECT_EQ(h.depth, 8);
  EXPECT_EQ(h.mode, 3);
  ASSERT_EQ(psd.GetLayerCount(), 2u);
  const ZGL_IMAGE_INFO* expected[] = {base, second};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    PSD::LAYER_INFO info;
    ASSERT_EQ(psd.GetLayerInfo(&info, uint32_t(i)), 0);
    EXPECT_EQ(std::u16string(info.name.GetString(), info.name.GetLength()),
              std::u16string(i == 0 ? u"Layer 1" : u"Layer 2"));
    EXPECT_EQ(info.transparency, 0);
    ZGLImage image;
    ASSERT_EQ(psd.ReadLayerImage(&image, i), 0);
    EXPECT_EQ(image.GetInfo()->formatFlags, ZGL_IMAGE_ALPHA | 1);
    EXPECT_EQ(MaskedPixels(image.GetInfo()), MaskedPixels(expected[i]));
  }
  ZGLImage merged;
  ASSERT_EQ(psd.ReadLayerImage(&merged, -1), 0);
  EXPECT_EQ(MaskedPixels(merged.GetInfo()), MaskedPixels(base));
  PSD::LAYER_INFO info;
  EXPECT_EQ(psd.GetLayerInfo(&info, 2), 1);
}

TEST_F(PsdFileTest, WrittenLayoutHasTheResourcesIdsAndExtraLengths) {
  ZGL_IMAGE_INFO* base = Image(ZGL_IMAGE_ALPHA | 1, 4, 2, 32, 3);
  const std::vector<uint8_t> b = Write(base, {base});
  ASSERT_GT(b.size(), 26u + 4 + 4 + 72);
  EXPECT_EQ(BE32(b, 26), 0u);   // no colour-mode data
  EXPECT_EQ(BE32(b, 30), 72u);  // resources
  EXPECT_EQ(std::string(b.begin() + 34, b.begin() + 38), "8BIM");
  EXPECT_EQ(BE16(b, 38), 0x03EDu);
  EXPECT_EQ(b[40], 10);
  EXPECT_EQ(std::string(b.begin() + 41, b.begin() + 51), "Resolution");
  EXPECT_EQ(BE32(b, 52), 16u);
  EXPECT_EQ(BE32(b, 56), 72u << 16);
  EXPECT_EQ(BE16(b, 60), 1u);
  EXPECT_EQ(BE16(b, 62), 2u);
  EXPECT_EQ(BE16(b, 72 + 4), 0x0419u);
  EXPECT_EQ(b[78], 18);
  EXPECT_EQ(BE32(b, 98), 4u);
  EXPECT_EQ(BE32(b, 102), 30u);
  // Layer section: lengths, count 1, then the record.
  const size_t section = 34 + 72;
  EXPECT_EQ(BE32(b, section), BE32(b, section + 4) + 4);
  EXPECT_EQ(BE16(b, section + 8), 1u);
  const size_t record = section + 10;
  EXPECT_EQ(BE16(b, record + 16), 4u);
  const int16_t ids[] = {-1, 0, 1, 2};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(int16_t(BE16(b, record + 18 + 6 * size_t(c))), ids[c]);
  const size_t blend = record + 18 + 24;
  EXPECT_EQ(std::string(b.begin() + long(blend), b.begin() + long(blend) + 8), "8BIMnorm");
  EXPECT_EQ(b[blend + 8], 255);
  EXPECT_EQ(BE32(b, blend + 12), 58u);  // ("Layer 1" + 51) & ~1
}

TEST_F(PsdFileTest, EightBitColourImagesGetTheirPaletteAndGreyOnesNone) {
  // An indexed picture used to be written without any palette.
  ZGL_IMAGE_INFO* indexed = Image(ZGL_IMAGE_PALETTED | 1, 6, 3, 8, 4);
  for (uint32_t i = 0; i < 256; ++i) indexed->palette[i] = (i * 0x00030507u) & 0xFFFFFF;
  const std::vector<uint8_t> b = Write(indexed, {});
  EXPECT_EQ(BE16(b, 24), 2u);
  ASSERT_EQ(BE32(b, 26), 768u);
  EXPECT_EQ(b[30 + 5], uint8_t(indexed->palette[5] >> 16));
  EXPECT_EQ(b[30 + 256 + 5], uint8_t(indexed->palette[5] >> 8));
  EXPECT_EQ(b[30 + 512 + 5], uint8_t(indexed->palette[5]));
  MemoryInput in(b);
  PSD::File psd;
  ASSERT_EQ(psd.Open(&in.file), 0u);
  EXPECT_EQ(psd.GetLayerCount(), 0u);
  ZGLImage merged;
  ASSERT_EQ(psd.ReadLayerImage(&merged, -1), 0);
  EXPECT_EQ(merged.GetInfo()->formatFlags, ZGL_IMAGE_PALETTED | 1);
  EXPECT_EQ(MaskedPixels(merged.GetInfo()), MaskedPixels(indexed));
  EXPECT_EQ(merged.GetInfo()->palette[5], indexed->palette[5]);

  ZGL_IMAGE_INFO* grey = Image(2, 6, 3, 8, 5);
  const std::vector<uint8_t> g = Write(grey, {grey});
  EXPECT_EQ(BE16(g, 24), 1u);
  EXPECT_EQ(BE32(g, 26), 0u);
  MemoryInput gin(g);
  ASSERT_EQ(psd.Open(&gin.file), 0u);
  ZGLImage layer;
  ASSERT_EQ(psd.ReadLayerImage(&layer, 0), 0);
  EXPECT_EQ(layer.GetInfo()->formatFlags, 2u);
  EXPECT_EQ(MaskedPixels(layer.GetInfo()), MaskedPixels(grey));
}

// A file object whose writes come back short after a budget.
class ShortFile : public EMemoryFile {
 public:
  explicit ShortFile(uint32_t budget) : m_budget(budget) { Create(0); }
  uint32_t Write(const void* data, uint32_t bytes) override {
    const uint32_t n = bytes < m_budget ? bytes : m_budget;
    m_budget -= n;
    return EMemoryFile::Write(data, n);
  }

 private:
  uint32_t m_budget;
};

std::string Text(uintptr_t r) { return r > 1 ? reinterpret_cast<const char*>(r) : std::to_string(r); }

TEST_F(PsdFileTest, EveryFailureGivesItsMessage) {
  ZGL_IMAGE_INFO* base = Image(1, 4, 2, 24, 6);
  ZGL_IMAGE_INFO* deep = Image(1, 4, 2, 16, 6);
  const std::vector<uint8_t> good = Write(base, {base});
  std::vector<uint8_t> badSignature = good;
  badSignature[3] = 'X';
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } reads[] = {
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 25), PSD::File::kCannotReadHeader},
      {"signature", badSignature, PSD::File::kSignatureMismatch},
      {"cut in the resources", std::vector<uint8_t>(good.begin(), good.begin() + 60), PSD::File::kReadFailed},
  };
  for (Case& c : reads) {
    SCOPED_TRACE(c.what);
    MemoryInput in(c.bytes);
    PSD::File psd;
    EXPECT_EQ(Text(psd.Open(&in.file)), c.message);
  }
  PSD::File psd;
  EMemoryFile out;
  out.Create(0);
  EXPECT_EQ(Text(psd.Finish()), PSD::File::kNotReadyToWrite);
  EXPECT_EQ(Text(psd.Create(&out, nullptr)), PSD::File::kNoBaseImage);
  EXPECT_EQ(Text(psd.Create(&out, deep)), PSD::File::kUnsupportedFormat);
  ASSERT_EQ(psd.Create(&out, base), 0u);
  EXPECT_EQ(Text(psd.AddLayer(nullptr)), PSD::File::kNoLayerImage);
  // 5-5-5 pixels have no channels to split into (their bytes were written as two).
  EXPECT_EQ(Text(psd.AddLayer(deep)), PSD::File::kUnsupportedFormat);
  ShortFile early(20), late(200);
  EXPECT_EQ(Text(psd.Create(&early, base)), PSD::File::kFileWriteFailed);
  ASSERT_EQ(psd.Create(&late, base), 0u);
  ASSERT_EQ(psd.AddLayer(base), 0u);
  EXPECT_EQ(Text(psd.Finish()), PSD::File::kWriteFailed);
}

TEST_F(PsdFileTest, FinishEndsTheWriteSoASecondOneWritesNothing) {
  // A second Finish appended the layer section and the merged picture
  // again behind the finished file and reported success.
  ZGL_IMAGE_INFO* base = Image(1, 4, 2, 24, 6);
  EMemoryFile out;
  out.Create(0);
  PSD::File psd;
  ASSERT_EQ(psd.Create(&out, base), 0u);
  ASSERT_EQ(psd.AddLayer(base), 0u);
  ASSERT_EQ(psd.Finish(), 0u);
  const std::vector<uint8_t> finished = Bytes(out);
  EXPECT_EQ(Text(psd.Finish()), PSD::File::kNotReadyToWrite);
  EXPECT_EQ(Text(psd.AddLayer(base)), PSD::File::kNotReadyToWrite);
  EXPECT_EQ(Bytes(out), finished);
  MemoryInput in(finished);
  PSD::File back;
  ASSERT_EQ(back.Open(&in.file), 0u);
  EXPECT_EQ(back.GetLayerCount(), 1u);
  // A new Create starts a new write.
  EMemoryFile second;
  second.Create(0);
  ASSERT_EQ(psd.Create(&second, base), 0u);
  EXPECT_EQ(psd.Finish(), 0u);
}

TEST_F(PsdFileTest, LayerCountStaysWithinItsSignedField) {
  // The count is a signed 16-bit field: 40,000 layers were written as
  // -25,536 (25,536 layers "with merged alpha") and reported success.
  ZGL_IMAGE_INFO* tiny = Image(1, 1, 1, 24, 12);
  EMemoryFile out;
  out.Create(0);
  PSD::File psd;
  ASSERT_EQ(psd.Create(&out, tiny), 0u);
  for (uint32_t i = 0; i < 32767; ++i) ASSERT_EQ(psd.AddLayer(tiny), 0u) << i;
  EXPECT_EQ(Text(psd.AddLayer(tiny)), PSD::File::kInvalidWriteState);
  ASSERT_EQ(psd.Finish(), 0u);
  const std::vector<uint8_t> b = Bytes(out);
  MemoryInput in(b);
  PSD::File back;
  ASSERT_EQ(back.Open(&in.file), 0u);
  EXPECT_EQ(back.GetLayerCount(), 32767u);
}

TEST_F(PsdFileTest, PackBitsRowsDecodeAsStoredAndStopAtTheRow) {
  struct Case {
    std::vector<uint8_t> packed;
    uint32_t row;
    std::vector<uint8_t> expected;
  } cases[] = {
      {{0x00, 0x41, 0xFE, 0x42}, 4, {0x41, 0x42, 0x42, 0x42}},
      {{0x80, 0x43}, 129, std::vector<uint8_t>(129, 0x43)},   // 0x80 repeats 129 times
      {{0x80, 0x43}, 200, std::vector<uint8_t>(129, 0x43)},
      {{0x81, 0x44}, 5, std::vector<uint8_t>(5, 0x44)},       // a run past the row stops there
      {{0x05, 1, 2, 3}, 8, {1, 2, 3}},                        // a literal cut by the data
      {{0x02, 1, 2, 3, 0x7F}, 3, {1, 2, 3}},                  // a literal past the row
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.row + 4, 0xCC);
    const uint32_t n = PSD::DecodePackBits(out.data(), c.row, c.packed.data(), uint32_t(c.packed.size()));
    ASSERT_EQ(n, c.expected.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.expected);
    EXPECT_EQ(out[c.row], 0xCC);
  }
  // Encoding: runs, literals and their mixture come back as they were.
  const std::vector<std::vector<uint8_t>> rows = {
      {7}, {7, 7}, std::vector<uint8_t>(300, 9), {1, 2, 3, 4, 5}, {1, 1, 2, 3, 3, 3, 4, 5, 5},
  };
  for (const auto& row : rows) {
    std::vector<uint8_t> packed(2 * row.size() + 2), back(row.size());
    const uint32_t n = PSD::EncodePackBits(packed.data(), uint32_t(packed.size()), row.data(), uint32_t(row.size()));
    EXPECT_EQ(PSD::DecodePackBits(back.data(), uint32_t(back.size()), packed.data(), n), row.size());
    EXPECT_EQ(back, row);
  }
  const uint8_t pair[] = {5, 5};
  uint8_t packed[2];
  ASSERT_EQ(PSD::EncodePackBits(packed, 2, pair, 2), 2u);
  EXPECT_EQ(packed[0], 0xFF);  // 1 - 2 as a signed byte
}

void SetBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
void SetBE16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

TEST_F(PsdFileTest, HandCutAndHugeFilesFailWithoutLargeAllocations) {
  ZGL_IMAGE_INFO* base = Image(1, 4, 2, 32, 7);
  const std::vector<uint8_t> good = Write(base, {base});
  const size_t record = 34 + 72 + 10;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int width;  // 2 or 4 bytes
    bool opens;
  } cases[] = {
      {"colour-mode length past the file", 26, 0x7FFFFFF0, 4, false},
      {"resource length past the file", 30, 0x7FFFFFF0, 4, false},
      {"layer rectangle of 10^9", record + 8, 1000000000, 4, false},
      {"layer rectangle of 30,001", record + 12, 30001, 4, false},
      {"25 channels", record + 16, 25, 2, false},
      {"extra length past the file", record + 18 + 24 + 12, 0x7FFFFFF0, 4, false},
      {"canvas of 10^9", 14, 1000000000, 4, true},
      // Frames of the document's size: a side past the format's 30,000
      // took them anyway (40,000 x 2 fits the buffer rules).
      {"canvas width 40,000", 18, 40000, 4, true},
      // An empty extra-data block is read as nothing (it read into no buffer).
      {"extra length 0", record + 18 + 24 + 12, 0, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    if (c.width == 4) SetBE32(b, c.at, c.value);
    else SetBE16(b, c.at, c.value);
    MemoryInput in(b);
    PSD::File psd;
    const uintptr_t opened = psd.Open(&in.file);
    EXPECT_EQ(opened == 0, c.opens);
    if (opened != 0) continue;
    ZGLImage layer, merged;
    EXPECT_NE(psd.ReadLayerImage(&layer, 0) == 0 && psd.ReadLayerImage(&merged, -1) == 0, true);
    ZGLMediaLoader loader;
    MemoryInput again(b);
    EXPECT_NE(loader.LoadPSD(&again.file, 0, 0, 0, 0), 0u);
  }
}

TEST_F(PsdFileTest, FramesPerLayerTogetherTakeNoMoreThanTheFileCanBack) {
  // Each document-size frame passed the 64 MiB rule on its own, so a few
  // hundred bytes of 1 x 1 layers in a 4,096 x 4,096 document took 64 MiB a
  // layer. Together they now need the file's byte per 4,096 as one frame does.
  // The frames are counted before the first is made.
  ZGL_IMAGE_INFO* tiny = Image(1, 1, 1, 24, 11);
  const std::vector<uint8_t> small = Write(tiny, {tiny, tiny, tiny});
  std::vector<uint8_t> b = small;
  SetBE32(b, 14, 4096);
  SetBE32(b, 18, 4096);
  auto usedBytes = [] {
    const ZSLHeapStatistics h = zslHeapGetStatistics(qlnGetImageGlobalHeap());
    return h.bytes - h.freeBytes;
  };
  const uint64_t used = usedBytes();
  struct Case {
    int32_t frameLimit;
    uint32_t byteLimit;
  } cases[] = {{3, 0}, {2, 0}, {100, 0}, {3, 0x7FFFFFFF}, {-5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameLimit);
    MemoryInput in(b);
    ZGLMediaLoader loader;
    EXPECT_EQ(loader.LoadPSD(&in.file, 0, 0, c.frameLimit, c.byteLimit), 1u);
    EXPECT_EQ(loader.GetFrameCount(), 0u);
    EXPECT_LT(usedBytes(), used + (1u << 20));
  }
  // At the document's own size every layer is a frame; a negative limit
  // other than -1 admits none (it was taken unsigned: every layer, and
  // none of them counted).
  MemoryInput in(small);
  ZGLMediaLoader loader;
  EXPECT_EQ(loader.LoadPSD(&in.file, 0, 0, 3, 0), 0u);
  EXPECT_EQ(loader.GetFrameCount(), 3u);
  MemoryInput negative(small);
  EXPECT_EQ(loader.LoadPSD(&negative.file, 0, 0, -5, 0), 1u);
  EXPECT_EQ(loader.GetFrameCount(), 0u);
}

TEST_F(PsdFileTest, MediaLoaderComposesLayersOrTakesThemApartOrTheMergedPicture) {
  ZGL_IMAGE_INFO* a = Image(ZGL_IMAGE_ALPHA | 1, 8, 4, 32, 8);
  ZGL_IMAGE_INFO* opaque = Image(ZGL_IMAGE_ALPHA | 1, 8, 4, 32, 9);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) zglSetPixel(opaque, x, y, zglGetPixel(opaque, x, y) | 0xFF000000u);
  const std::vector<uint8_t> file = Write(a, {a, opaque});
  {
    // One frame: the opaque normal layer on top hides the first.
    MemoryInput in(file);
    ZGLMediaLoader loader;
    ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, 0, 0), 0u);
    ASSERT_EQ(loader.GetFrameCount(), 1u);
    EXPECT_EQ(MaskedPixels(loader.GetInfo()), MaskedPixels(opaque));
  }
  {
    // A frame per layer, up to the limit.
    MemoryInput in(file);
    ZGLMediaLoader loader;
    ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, 5, 0), 0u);
    ASSERT_EQ(loader.GetFrameCount(), 2u);
    EXPECT_EQ(MaskedPixels(loader.GetFrameImage(1)), MaskedPixels(opaque));
    MemoryInput one(file);
    ASSERT_EQ(loader.LoadPSD(&one.file, 0, 0, 1, 0), 0u);
    EXPECT_EQ(loader.GetFrameCount(), 1u);
    MemoryInput limited(file);
    ASSERT_EQ(loader.LoadPSD(&limited.file, 0, 0, 5, 1), 0u);
    EXPECT_EQ(loader.GetFrameCount(), 1u);
  }
  {
    MemoryInput in(file);
    ZGLMediaLoader loader;
    ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, -1, 0), 0u);
    EXPECT_EQ(MaskedPixels(loader.GetInfo()), MaskedPixels(a));
  }
}

TEST_F(PsdFileTest, MergedPicturesTheLoaderCannotHoldAreRefused) {
  // Two channels, or one at another depth than 8, used to be written past
  // the row; they fail now, one 8-bit channel still reads.
  ZGL_IMAGE_INFO* grey = Image(2, 6, 3, 8, 10);
  const std::vector<uint8_t> good = Write(grey, {});
  struct Case {
    uint32_t channels, depth;
    uintptr_t result;
  } cases[] = {{1, 8, 0}, {2, 8, 1}, {1, 16, 1}, {1, 1, 1}, {3, 16, 1}, {0, 8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels * 100 + c.depth);
    std::vector<uint8_t> b = good;
    SetBE16(b, 12, c.channels);
    SetBE16(b, 22, c.depth);
    MemoryInput in(b);
    ZGLMediaLoader loader;
    EXPECT_EQ(loader.LoadPSD(&in.file, 0, 0, -1, 0), c.result);
  }
}

TEST_F(PsdFileTest, OpaqueThirtyTwoBitLayersReadBackOpaque) {
  // A 32-bit image without alpha is written with channels 0..3, the fourth
  // from its unused byte (0 in a fresh buffer). That channel landed in the
  // alpha byte and the layer was read as having alpha: the frames of a
  // saved animation came back transparent black.
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(1, 6, 4, 32, 0);
  ASSERT_NE(f, nullptr);
  zglFillImageBuffer(f, 0x00102030);
  ZGL_IMAGE_INFO* second = zglCreateImageBuffer(1, 6, 4, 32, 0);
  ASSERT_NE(second, nullptr);
  zglFillImageBuffer(second, 0x00405060);
  a.AddFrame(second);
  a.AddStep(1);
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(a.SavePSD(&out), 0u);
  const std::vector<uint8_t> file = Bytes(out);
  {
    MemoryInput in(file);
    PSD::File psd;
    ASSERT_EQ(psd.Open(&in.file), 0u);
    ASSERT_EQ(psd.GetLayerCount(), 2u);
    PSD::LAYER_INFO info;
    ASSERT_EQ(psd.GetLayerInfo(&info, 1), 0);
    EXPECT_EQ(info.channelCount, 4u);  // the layout stays as written
    ZGLImage layer;
    ASSERT_EQ(psd.ReadLayerImage(&layer, 1), 0);
    EXPECT_EQ(layer.GetInfo()->formatFlags, 1u);
    EXPECT_EQ(MaskedPixels(layer.GetInfo()), std::vector<uint32_t>(24, 0xFF405060u));
  }
  struct Case {
    int32_t frameLimit;
    uint32_t frames;
    uint32_t last;  // colour of the last frame
  } cases[] = {{0, 1, 0x405060}, {5, 2, 0x405060}, {1, 1, 0x102030}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameLimit);
    MemoryInput in(file);
    ZGLMediaLoader loader;
    ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, c.frameLimit, 0), 0u);
    ASSERT_EQ(loader.GetFrameCount(), c.frames);
    EXPECT_EQ(MaskedPixels(loader.GetFrameImage(c.frames - 1), 0xFFFFFF), std::vector<uint32_t>(24, c.last));
  }
}

TEST_F(PsdFileTest, SavePsdWritesLayersForAlphaOrSeveralFrames) {
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(ZGL_IMAGE_ALPHA | 1, 5, 3, 32, 0);
  ASSERT_NE(f, nullptr);
  zglFillImageBuffer(f, 0x80102030);
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(a.SavePSD(&out), 0u);
  MemoryInput in(Bytes(out));
  PSD::File psd;
  ASSERT_EQ(psd.Open(&in.file), 0u);
  EXPECT_EQ(psd.GetLayerCount(), 1u);
  ZGLMediaLoader none;
  EXPECT_EQ(none.SavePSD(&out), 1u);
}

}  // namespace

namespace psd_file_test {

TEST_F(PsdFileTest, CompositionFollowsEachLayersBlendKeyAndOpacity) {
  // Two opaque full-canvas layers; the second's key and opacity patched.
  ZGL_IMAGE_INFO* bottom = Image(ZGL_IMAGE_ALPHA | 1, 3, 2, 32, 11);
  ZGL_IMAGE_INFO* top = Image(ZGL_IMAGE_ALPHA | 1, 3, 2, 32, 12);
  for (ZGL_IMAGE_INFO* i : {bottom, top})
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) zglSetPixel(i, x, y, zglGetPixel(i, x, y) | 0xFF000000u);
  const std::vector<uint8_t> file = Write(bottom, {bottom, top});
  // The second record follows the first: 18 + 4 x 6 + 16 + its extra data.
  const size_t first = 34 + 72 + 10;
  const size_t second = first + 18 + 24 + 16 + BE32(file, first + 18 + 24 + 12);
  auto channel = [](uint32_t v, int c) { return int32_t((v >> (8 * c)) & 0xFF); };
  struct Case {
    const char* key;
    uint8_t opacity;
    int32_t (*mix)(int32_t b, int32_t s);
  } cases[] = {
      {"norm", 255, [](int32_t, int32_t s) { return s; }},
      {"mul ", 255, [](int32_t b, int32_t s) { return b * s / 255; }},
      {"scrn", 255, [](int32_t b, int32_t s) { return 255 - (255 - b) * (255 - s) / 255; }},
      {"norm", 0, [](int32_t b, int32_t) { return b; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + std::to_string(c.opacity));
    std::vector<uint8_t> b = file;
    std::memcpy(b.data() + second + 18 + 24 + 4, c.key, 4);
    b[second + 18 + 24 + 8] = c.opacity;
    MemoryInput in(b);
    ZGLMediaLoader loader;
    ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, 0, 0), 0u);
    const ZGL_IMAGE_INFO* frame = loader.GetInfo();
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        const uint32_t v = zglGetPixel(frame, x, y), lo = zglGetPixel(bottom, x, y), hi = zglGetPixel(top, x, y);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(channel(v, k), c.mix(channel(lo, k), channel(hi, k))) << x << y << k;
        EXPECT_EQ(v >> 24, 255u);
      }
  }
}

}  // namespace

namespace psd_file_test {

// Colour layers in a grey or an indexed document are read by their own
// channels: they come back with their colours, while the document's own
// 8-bit layer keeps its kind.
TEST_F(PsdFileTest, ColourLayersOfGreyAndIndexedDocumentsKeepTheirColours) {
  const struct {
    const char* name;
    uint32_t baseFormat;
  } documents[] = {{"grey", 2}, {"indexed", ZGL_IMAGE_PALETTED | 1}};
  for (const auto& d : documents) {
    SCOPED_TRACE(d.name);
    ZGL_IMAGE_INFO* base = Image(d.baseFormat, 13, 6, 8, 1);
    if (base->palette)
      for (uint32_t i = 0; i < base->paletteCount; ++i) base->palette[i] = i * 0x00010307u & 0xFFFFFF;
    ZGL_IMAGE_INFO* rgb = Image(1, 13, 6, 24, 2);
    ZGL_IMAGE_INFO* rgba = Image(ZGL_IMAGE_ALPHA | 1, 13, 6, 32, 3);
    MemoryInput in(Write(base, {base, rgb, rgba}));
    PSD::File psd;
    ASSERT_EQ(psd.Open(&in.file), 0u);
    ASSERT_EQ(psd.GetLayerCount(), 3u);
    ZGLImage first;
    ASSERT_EQ(psd.ReadLayerImage(&first, 0), 0);
    EXPECT_EQ(first.GetInfo()->bitsPerPixel, 8u);
    EXPECT_EQ(MaskedPixels(first.GetInfo(), 0xFF), MaskedPixels(base, 0xFF));
    ZGLImage colour;
    ASSERT_EQ(psd.ReadLayerImage(&colour, 1), 0);
    ASSERT_EQ(colour.GetInfo()->bitsPerPixel, 32u);
    EXPECT_EQ(MaskedPixels(colour.GetInfo(), 0xFFFFFF), MaskedPixels(rgb, 0xFFFFFF));
    ZGLImage alpha;
    ASSERT_EQ(psd.ReadLayerImage(&alpha, 2), 0);
    ASSERT_EQ(alpha.GetInfo()->bitsPerPixel, 32u);
    EXPECT_EQ(alpha.GetInfo()->formatFlags, ZGL_IMAGE_ALPHA | 1);
    EXPECT_EQ(MaskedPixels(alpha.GetInfo()), MaskedPixels(rgba));
  }
}

}  // namespace

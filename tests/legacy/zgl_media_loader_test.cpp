// The media loader and writers: BMP round trips of every depth, the
// header rules and refused files, packed DIBs, the extension dispatch,
// streams at an offset, and the system codecs (platform/raster_codecs as
// the oracle of the decoded pixels). Both heaps end each test as they
// began, and the media library's use count returns to 0.
#include "legacy/image/zgl_media_loader.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/media/mgl_gdiplus_binding.h"
#include "legacy/image/zgl_media_stream.h"
#include "platform/process.h"
#include "platform/raster_codecs.h"
#include "support/heap_balance.h"
#include "support/temp_dir.h"
#include "zsl/e_memory_file.h"
#include "zsl/qln_library.h"

namespace zgl_media_loader_test {

// Counts the live blocks of the image heap, which is separate from the global heap; a frame that
// is not given back shows up as a higher number.
uint32_t ImageHeapBlocks() { return zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks; }

// Takes the image heap's block count after the base set-up and compares it in TearDown. By then
// the locals of the test body are destroyed, so loaders and files declared there have already
// returned their memory. A block still in use, or a media library use not ended, fails the test
// that caused it.
class ZGLMediaLoaderTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_imageBlocks = ImageHeapBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(ZGLMediaLoader::GetMediaLibraryUseCount(), 0);
    EXPECT_EQ(ImageHeapBlocks(), m_imageBlocks);
    HeapBalancedTest::TearDown();
  }
  uint32_t m_imageBlocks = 0;
};

// Copies the file's whole content from its first byte, wherever the file position stands.
std::vector<uint8_t> Bytes(EMemoryFile& f) { return {f.GetBuffer(), f.GetBuffer() + f.GetLength()}; }

// A memory file over a copy of bytes, read from the start.
struct MemoryInput {
  // The file is attached to the vector's own storage. bytes is declared before file so that it is
  // filled first and destroyed last; resizing it afterwards would pull the storage from under the
  // file.
  explicit MemoryInput(std::vector<uint8_t> b) : bytes(std::move(b)) {
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  std::vector<uint8_t> bytes;
  EMemoryFile file;
};

// Fills the image with a pattern that changes along both axes, so swapped rows or shifted columns
// show. At 8 bits pixel (0,0) is 0x55, (1,0) is 0x5C and (0,1) is 0x68. 32 bits get their own mask
// because shifting a 32-bit value by 32 is undefined.
void Paint(ZGL_IMAGE_INFO* image) {
  const uint32_t mask = image->bitsPerPixel >= 32 ? 0xFFFFFFFFu : (1u << image->bitsPerPixel) - 1;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x)
      zglSetPixel(image, x, y, (uint32_t(x) * 0x01030507u + uint32_t(y) * 0x0B0D1113u + 0x55u) & mask);
}

// Lists the raw pixel values row by row through zglGetPixel, so images with opposite pitch signs
// can be compared. For paletted images these are indices, not colours; a mask of 0xFFFFFF leaves
// out the top byte of 32-bit pixels.
std::vector<uint32_t> MaskedPixels(const ZGL_IMAGE_INFO* image, uint32_t mask = 0xFFFFFFFF) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) out.push_back(zglGetPixel(image, x, y) & mask);
  return out;
}

// Writes the low byte first, as BMP headers hold their fields. There is no range check: at + 1
// must lie inside the vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// The last byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by
// 24 does not fit an int.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// A saved BMP of a painted w x h image at depth bits.
std::vector<uint8_t> SavedBmp(int32_t w, int32_t h, uint32_t bits, uint32_t format = 0) {
  // A format of 0 means choose by depth: a paletted frame up to 8 bits, kind 1 above. Other values
  // are used as they are, which is how the grey test asks for kind 2.
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(format ? format : bits <= 8 ? ZGL_IMAGE_PALETTED | 1 : 1, w, h, bits, 0);
  EXPECT_NE(f, nullptr);
  Paint(f);
  zglFlipImageRows(f);  // as a loaded image lies
  EMemoryFile out;
  out.Create(0);
  EXPECT_EQ(a.SaveBMP(&out), 0u);
  return Bytes(out);
}

TEST_F(ZGLMediaLoaderTest, BmpOfEveryDepthSavesAndLoadsBackTheSamePixels) {
  // A width of 13 makes the padding of lines to 4 bytes matter: a line is 39 bytes padded to 40 at
  // 24 bits, and 13 padded to 16 at 8 bits. Of the depths here only 32 bits fills its lines
  // exactly.
  for (uint32_t bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    ZGLMediaLoader a;
    ZGL_IMAGE_INFO* f = a.CreateFrame(bits <= 8 ? ZGL_IMAGE_PALETTED | 1 : 1, 13, 6, bits, 0);
    ASSERT_NE(f, nullptr);
    Paint(f);
    // Gives the entries different colours, 0x123456, 0x2468AC and so on. The product is formed
    // before the mask, which clears the top byte so that the palettes can be compared entry for
    // entry.
    if (f->palette)
      for (uint32_t i = 0; i < f->paletteCount; ++i) f->palette[i] = 0x00123456u * (i + 1) & 0xFFFFFF;
    zglFlipImageRows(f);
    EMemoryFile out;
    out.Create(0);
    ASSERT_EQ(a.SaveBMP(&out), 0u);
    MemoryInput in(Bytes(out));
    ZGLMediaLoader b;
    // b reads from the saved bytes alone, while a keeps its frame alive as the reference that f
    // points to.
    ASSERT_EQ(b.LoadBMP(&in.file, 0, 0), 0u);
    const ZGL_IMAGE_INFO* g = b.GetInfo();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->bitsPerPixel, bits);
    EXPECT_LT(g->pitch, 0);  // bottom-up, row 0 the top
    EXPECT_EQ(MaskedPixels(g), MaskedPixels(f));
    if (bits <= 8) {
      EXPECT_EQ(g->formatFlags, ZGL_IMAGE_PALETTED | 1);
      EXPECT_EQ(std::vector<uint32_t>(g->palette, g->palette + g->paletteCount),
                std::vector<uint32_t>(f->palette, f->palette + f->paletteCount));
    }
    EXPECT_EQ(b.GetStepCount(), 1u);
  }
}

TEST_F(ZGLMediaLoaderTest, BmpHeaderFieldsFollowTheImage) {
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(1, 100, 10, 24, 0);
  ASSERT_NE(f, nullptr);
  // The setting is turned into pixels per metre and rounded down: 7,200 x 3,937 / 10,000 is
  // 2,834.64, and 2,834 goes into both resolution fields.
  a.SetResolution(7200);
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(a.SaveBMP(&out), 0u);
  const std::vector<uint8_t> b = Bytes(out);
  ASSERT_EQ(b.size(), 3054u);  // pitch 300 x 10 lines + 54
  // The offsets read here are the file size at 2, the start of the pixels at 10, the size of the
  // pixel data at 34, the two resolutions at 38 and 42 and the number of colours used at 46, which
  // is 0 for this 24-bit picture.
  EXPECT_EQ(Get32(b, 2), 3054u);
  EXPECT_EQ(Get32(b, 10), 54u);
  EXPECT_EQ(Get32(b, 34), 3000u);
  EXPECT_EQ(Get32(b, 38), 2834u);  // 7,200 x 3,937 / 10,000 pixels per metre
  EXPECT_EQ(Get32(b, 42), 2834u);
  EXPECT_EQ(Get32(b, 46), 0u);
}

TEST_F(ZGLMediaLoaderTest, IdentityGreyPaletteLoadsAsGreyAndAChangedEntryDoesNot) {
  std::vector<uint8_t> grey = SavedBmp(4, 3, 8, 2);  // a grey image saves its ramp
  ZGLMediaLoader a;
  MemoryInput g(grey);
  ASSERT_EQ(a.LoadBMP(&g.file, 0, 0), 0u);
  EXPECT_EQ(a.GetInfo()->formatFlags, 2u);
  // The palette follows the 14-byte file header and the 40-byte info header, four bytes an entry.
  // This flips the lowest bit of one channel of entry 7, the smallest change that stops the ramp
  // from being an exact grey one.
  grey[54 + 4 * 7] ^= 1;
  MemoryInput c(grey);
  ASSERT_EQ(a.LoadBMP(&c.file, 0, 0), 0u);
  EXPECT_EQ(a.GetInfo()->formatFlags, ZGL_IMAGE_PALETTED | 1);
}

TEST_F(ZGLMediaLoaderTest, RefusedBmpFilesFailWithoutTakingTheirSizes) {
  const std::vector<uint8_t> good = SavedBmp(8, 4, 8);
  // Each case spoils one header field of a good file. A wide case replaces four bytes, the others
  // a single byte and leave its neighbours as saved.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool wide;
  } cases[] = {
      {"top-down", 22, uint32_t(-4), true},
      {"run-length", 30, 1, true},
      {"signature", 0, 'X', false},
      {"reserved", 6, 1, false},
      {"pixel offset", 10, 53, true},
      {"header size", 14, 108, true},
      {"depth 2", 28, 2, false},
      {"used colours above 2^depth", 46, 257, true},
      {"huge width", 18, 0x7FFFFFFF, true},
      {"huge height", 22, 0x7FFFFFFF, true},
      {"side past the cap", 18, 32769, true},
      {"lines beyond 64 MiB not in the file", 18, 32768, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    if (c.wide) Put32(b, c.at, c.value);
    else b[c.at] = uint8_t(c.value);
    // This case needs both sides changed: 32,768 x 32,768 pixels of 8 bits are 1 GiB of lines.
    // Neither side is above the cap, as 32,769 is in the case before, so the refusal has to come
    // from comparing the lines with the file's length.
    if (std::strcmp(c.what, "lines beyond 64 MiB not in the file") == 0) Put32(b, 22, 32768);
    MemoryInput in(b);
    ZGLMediaLoader a;
    EXPECT_EQ(a.LoadBMP(&in.file, 0, 0), 1u);
    EXPECT_EQ(a.GetFrameCount(), 0u);
  }
  // Cut inside the palette: 1; cut inside the lines: the rest stays zero.
  MemoryInput cutPalette(std::vector<uint8_t>(good.begin(), good.begin() + 60));
  ZGLMediaLoader a;
  EXPECT_EQ(a.LoadBMP(&cutPalette.file, 0, 0), 1u);
  // A line of this 8-pixel, 8-bit picture is 8 bytes, so exactly one is cut off. Lines are stored
  // from the bottom up, so the one missing is the top row, whose pixel (0,0) was painted 0x55 and
  // now reads 0.
  MemoryInput cutLines(std::vector<uint8_t>(good.begin(), good.end() - 8));
  ASSERT_EQ(a.LoadBMP(&cutLines.file, 0, 0), 0u);
  EXPECT_EQ(zglGetPixel(a.GetInfo(), 0, 0), 0u);  // the top line was the file's last
  // Not one line in the file (cut at the pixels, or their offset past the
  // end) loaded as a blank picture with success.
  const size_t pixels = Get32(good, 10);
  std::vector<uint8_t> farOffset = good;
  // Only the offset field changes; the file still holds all its lines, but the header points far
  // past its end.
  Put32(farOffset, 10, 0x7FFFFFF0);
  const std::vector<uint8_t> cutAtPixels(good.begin(), good.begin() + long(pixels));
  // Five bytes are less than one 8-byte line, so no complete line can be read.
  const std::vector<uint8_t> cutInFirstLine(good.begin(), good.begin() + long(pixels) + 5);
  for (const std::vector<uint8_t>& b : {cutAtPixels, cutInFirstLine, farOffset}) {
    SCOPED_TRACE(b.size());
    MemoryInput in(b);
    ZGLMediaLoader c;
    EXPECT_EQ(c.LoadBMP(&in.file, 0, 0), 1u);
    EXPECT_EQ(c.GetFrameCount(), 0u);
  }
  // One complete line is the least that loads: 8 bytes after the pixel offset succeed where 5 were
  // refused.
  MemoryInput oneLine(std::vector<uint8_t>(good.begin(), good.begin() + long(pixels) + 8));
  EXPECT_EQ(a.LoadBMP(&oneLine.file, 0, 0), 0u);
}

TEST_F(ZGLMediaLoaderTest, PackedDibRoundTripsThroughSetFromDib) {
  for (uint32_t bits : {4u, 8u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    ZGLMediaLoader a;
    ZGL_IMAGE_INFO* f = a.CreateFrame(bits <= 8 ? ZGL_IMAGE_PALETTED | 1 : 1, 9, 5, bits, 0);
    ASSERT_NE(f, nullptr);
    Paint(f);
    zglFlipImageRows(f);
    // CreatePackedDIB returns one block of header, palette and lines, and sets this pointer to the
    // lines inside it.
    uint8_t* pixels = nullptr;
    uint8_t* dib = a.CreatePackedDIB(&pixels);
    ASSERT_NE(dib, nullptr);
    // Up to 8 bits the palette is full size, 2^bits entries of 4 bytes. The lines then start at 40
    // + 4 x 16 = 104 for 4 bits and at 1,064 for 8 bits; above that they follow the header
    // directly at 40.
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    EXPECT_EQ(pixels, dib + 40 + 4 * entries);
    EXPECT_EQ(dib[0], 40);
    ZGLMediaLoader b;
    // Null pixels make SetFromDIB find the lines behind the header and palette itself. The second
    // call names them, on a loader that already holds a frame, and must give the same picture.
    EXPECT_EQ(b.SetFromDIB(dib, nullptr, 0), 0u);
    ASSERT_NE(b.GetInfo(), nullptr);
    EXPECT_EQ(MaskedPixels(b.GetInfo()), MaskedPixels(f));
    EXPECT_EQ(b.SetFromDIB(dib, pixels, 0), 0u);
    EXPECT_EQ(MaskedPixels(b.GetInfo()), MaskedPixels(f));
    // The block belongs to the caller and comes from the global heap, so it must be freed there.
    zslHeapFree(zslGetGlobalHeap(), dib, 0);
  }
}

TEST_F(ZGLMediaLoaderTest, DibFromTheLoadersOwnFramesIsCopiedBeforeTheyGo) {
  // The frames were released before the pixels were copied: a DIB over
  // one of them read freed memory (the picture came back black).
  for (uint32_t which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    ZGLMediaLoader a;
    ZGL_IMAGE_INFO* first = a.CreateFrame(1, 8, 4, 32, 0);
    ASSERT_NE(first, nullptr);
    zglFillImageBuffer(first, 0x111111);
    ZGL_IMAGE_INFO* second = zglCreateImageBuffer(1, 8, 4, 32, 0);
    ASSERT_NE(second, nullptr);
    zglFillImageBuffer(second, 0x222222);
    // The loader owns the added frame from here on, so the test does not delete it.
    a.AddFrame(second);
    const ZGL_IMAGE_INFO* f = which ? second : first;
    // A 40-byte header made by hand: 8 wide, 4 high, one plane, 32 bits. The positive height says
    // that the lines run from the bottom up.
    std::vector<uint8_t> h(40, 0);
    Put32(h, 0, 40);
    Put32(h, 4, 8);
    Put32(h, 8, 4);
    Put16(h, 12, 1);
    Put16(h, 14, 32);  // lines of 32 bytes, as the frames hold them
    // A DIB's lines start at their lowest address. With a negative pitch, pixels points at the row
    // with the highest address, so the start is three pitches away: for a pitch of -32 that is 96
    // bytes back.
    const uint8_t* lowest = f->pitch < 0 ? f->pixels + f->pitch * (f->height - 1) : f->pixels;
    // first, second and f must not be used after this call, which replaces the loader's frames;
    // the checks below read through a alone.
    ASSERT_EQ(a.SetFromDIB(h.data(), lowest, 0), 0u);
    ASSERT_EQ(a.GetFrameCount(), 1u);
    EXPECT_EQ(MaskedPixels(a.GetInfo(), 0xFFFFFF), std::vector<uint32_t>(32, which ? 0x222222u : 0x111111u));
  }
}

TEST_F(ZGLMediaLoaderTest, DibWithMoreColoursThanItsDepthOrBadSizesIsRefused) {
  // Room for the header, 256 palette entries and two lines of 8 bytes, just what the first,
  // accepted call needs. The later calls change single fields of this same block.
  std::vector<uint8_t> h(40 + 4 * 256 + 8 * 2, 0);
  Put32(h, 0, 40);
  Put32(h, 4, 8);
  Put32(h, 8, 2);
  Put16(h, 12, 1);
  Put16(h, 14, 8);
  ZGLMediaLoader a;
  EXPECT_EQ(a.SetFromDIB(h.data(), nullptr, 0), 0u);
  // The field at 32 is the number of colours used. 0 stands for the full 256 of an 8-bit DIB, so
  // it is accepted, while 300 is more than 8 bits can index.
  Put32(h, 32, 300);
  EXPECT_EQ(a.SetFromDIB(h.data(), nullptr, 0), 1u);
  Put32(h, 32, 0);
  Put32(h, 4, 0x40000000);
  EXPECT_EQ(a.SetFromDIB(h.data(), nullptr, 0), 1u);
  Put32(h, 4, 8);
  // A negative height means lines from the top down, which is refused here as it is for BMP files.
  Put32(h, 8, uint32_t(-2));
  EXPECT_EQ(a.SetFromDIB(h.data(), nullptr, 0), 1u);
  // The first call had loaded a picture, so a refused DIB leaves the loader empty and does not
  // keep the earlier frame.
  EXPECT_EQ(a.GetInfo(), nullptr);
}

// A PNG, JPEG, GIF or TIFF of a painted 32-bit image made by the platform
// encoder, and the pixels the platform decoder reads from it.
std::vector<uint8_t> Encoded(platform::RasterKind kind, int32_t w, int32_t h) {
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  // From i = 85 on the product reaches into the top byte, where the OR has already set every bit,
  // so each pixel stays opaque.
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(i * 0x030507u);
  platform::RasterFrameView view;
  view.width = w;
  view.height = h;
  view.pitch = w * 4;
  view.pixels = reinterpret_cast<const uint8_t*>(px.data());
  view.format = platform::RasterPixelFormat::rgb32;
  // GIF holds palette indices.
  std::vector<uint8_t> indices(px.size());
  // Declared outside the branch because view only points at the palette and indices, which have to
  // live until the encoder has finished.
  std::vector<uint32_t> palette(256);
  if (kind == platform::RasterKind::gif) {
    // The cast wraps the index at 256: pixel 36 gets 252 and pixel 37 gets 259 - 256 = 3.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i * 7);
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | i * 0x010305u;
    // Indices take one byte a pixel where the colours took four, so pitch, pixels and format have
    // to change together.
    view.pitch = w;
    view.pixels = indices.data();
    view.format = platform::RasterPixelFormat::indexed8;
    view.palette = palette.data();
    view.paletteCount = 256;
  }
  ZGLMemoryRasterStream stream;
  platform::RasterEncoder encoder(kind, &stream, -1);
  // TIFF stays open for further pages until Finish.
  EXPECT_EQ(encoder.Begin(view, kind == platform::RasterKind::tiff), 0);
  // The bytes are taken only after Finish, which ends the file for every kind.
  EXPECT_EQ(encoder.Finish(), 0);
  return stream.Bytes();
}

// Decodes with the platform's own decoder and gives the colours of frame 0 as 0xRRGGBB. An indexed
// frame holds one byte a pixel and goes through its palette; other frames hold four bytes, copied
// with memcpy because the byte buffer promises no alignment. If nothing was decoded, at(0) throws
// and the test fails.
std::vector<uint32_t> OracleFirstFrame(const std::vector<uint8_t>& bytes) {
  ZGLMemoryRasterStream stream(bytes);
  platform::RasterImage image;
  EXPECT_EQ(platform::DecodeRaster(&stream, platform::RasterLimits{}, &image), 0);
  std::vector<uint32_t> out;
  const auto& f = image.frames.at(0);
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) {
      if (image.flags & platform::rasterIndexed) {
        out.push_back(f.palette[f.pixels[size_t(y) * size_t(image.width) + size_t(x)]] & 0xFFFFFF);
      } else {
        uint32_t v;
        std::memcpy(&v, f.pixels.data() + 4 * (size_t(y) * size_t(image.width) + size_t(x)), 4);
        out.push_back(v & 0xFFFFFF);
      }
    }
  return out;
}

// Gives colours where MaskedPixels gives raw values: 8-bit pixels go through the palette if there
// is one, so the result can be held against OracleFirstFrame.
std::vector<uint32_t> Colours(const ZGL_IMAGE_INFO* image) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t v = zglGetPixel(image, x, y);
      out.push_back(image->bitsPerPixel == 8 && image->palette ? image->palette[v] & 0xFFFFFF : v & 0xFFFFFF);
    }
  return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before a
  // caller opens the path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(ZGLMediaLoaderTest, MemoryStreamRefusesPositionsPastWhatItCanHold) {
  // A seek from the end or the position by a huge distance overflowed the
  // position, and a write there tried to grow the bytes to it (and threw).
  struct Case {
    int64_t offset;
    uint32_t origin;
  } cases[] = {{INT64_MAX, platform::streamSeekEnd},
               {INT64_MAX, platform::streamSeekCurrent},
               {INT64_MIN, platform::streamSeekCurrent},
               {-4, platform::streamSeekEnd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    // A fresh three-byte stream for each case, moved to position 2. From there INT64_MAX overflows
    // both from the end (3) and from the position (2), INT64_MIN lands below zero, and -4 from the
    // end gives -1.
    ZGLMemoryRasterStream stream(std::vector<uint8_t>{1, 2, 3});
    // Starts at 99 so that the later check for 2 shows that the first Seek really stored the
    // position.
    uint64_t at = 99;
    ASSERT_EQ(stream.Seek(2, platform::streamSeekSet, &at), platform::streamOK);
    EXPECT_EQ(stream.Seek(c.offset, c.origin, &at), platform::streamFail);
    EXPECT_EQ(at, 2u);  // left where it was
  }
  ZGLMemoryRasterStream stream(std::vector<uint8_t>{1, 2, 3});
  // A position far past the end is allowed in itself; it is the write there that must fail,
  // without growing the stream.
  ASSERT_EQ(stream.Seek(INT64_MAX - 8, platform::streamSeekSet, nullptr), platform::streamOK);
  uint32_t written = 7;
  const uint8_t byte = 5;
  EXPECT_EQ(stream.Write(&byte, 1, &written), platform::streamFail);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream.Bytes().size(), 3u);
  uint8_t out[4];
  uint32_t read = 9;
  // Reading past the end is no error but gives streamFalse and a count of 0; read starts at 9 to
  // show that the count is written.
  EXPECT_EQ(stream.Read(out, 4, &read), platform::streamFalse);
  EXPECT_EQ(read, 0u);
}

TEST_F(ZGLMediaLoaderTest, SystemCodecFilesLoadByExtensionOrContentWithTheOraclesPixels) {
  TempDir dir;
  struct Case {
    platform::RasterKind kind;
    const char* name;
  } cases[] = {
      {platform::RasterKind::png, "picture.PNG"},
      {platform::RasterKind::jpeg, "photo.jpg"},
      {platform::RasterKind::gif, "anim.gif"},
      {platform::RasterKind::tiff, "scan.tif"},
      {platform::RasterKind::png, "photos.old\\picture"},  // no extension: ZRI, then the codecs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Encoded(c.kind, 11, 7);
    // The backslash becomes an underscore so that the name is one file inside the temporary
    // directory.
    std::string name = c.name;
    for (char& ch : name)
      if (ch == '\\') ch = '_';
    const std::string path = dir.Path() + "/" + name;
    WriteFile(path, bytes);
    ZGLMediaLoader a;
    ASSERT_EQ(a.LoadMediaFile(path.c_str(), 0, 0), 0u);
    ASSERT_EQ(a.GetFrameCount(), 1u);
    EXPECT_EQ(a.GetTotalTime(), ZGLMediaLoader::kCodecFrameMs);
    // The expected colours are decoded from the same bytes and not taken from the source pixels,
    // since JPEG does not give its input back exactly.
    EXPECT_EQ(Colours(a.GetInfo()), OracleFirstFrame(bytes));
  }
}

// The CRC that PNG chunks carry, worked out bit by bit. The mask 0u - (c & 1) is all ones when the
// lowest bit is set and 0 otherwise, so the polynomial is mixed in only for a set bit.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  const uint32_t n = uint32_t(data.size());
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
  // The checksum covers the type and the data but not the length, so its start is noted after the
  // length has been written. The length itself counts only the data.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t crc = Crc32(out.data() + start, out.size() - start);
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
}
// A PNG whose header announces w x h pixels of the colour type and whose
// data is an empty zlib stream.
std::vector<uint8_t> LyingPng(uint32_t w, uint32_t h, uint8_t colourType) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr.push_back(uint8_t(v >> (8 * i)));
  // The header ends with 8 bits a sample, the colour type and three zero fields. PngChunk gives
  // every chunk a correct checksum, so the file is well formed apart from having no pixel data for
  // its announced size.
  ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
  PngChunk(out, "IHDR", ihdr);
  PngChunk(out, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  PngChunk(out, "IEND", {});
  return out;
}
// A grey TIFF of w x h in one 4-byte strip.
std::vector<uint8_t> LyingTiff(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 12, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t entries[][4] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                 {273, 4, 1, 8}, {277, 3, 1, 1}, {278, 4, 1, h}, {279, 4, 1, 4}};
  b.push_back(uint8_t(std::size(entries)));
  b.push_back(0);
  // Each directory entry takes 12 bytes, low bytes first: tag, type, count and a 32-bit value. One
  // byte is enough for the types and counts, which are all small. The strip's data are the four
  // bytes at offset 8, in front of the directory at 12.
  for (const auto& e : entries) {
    const uint8_t entry[12] = {uint8_t(e[0]), uint8_t(e[0] >> 8), uint8_t(e[1]), 0, uint8_t(e[2]), 0, 0, 0,
                               uint8_t(e[3]), uint8_t(e[3] >> 8), uint8_t(e[3] >> 16), uint8_t(e[3] >> 24)};
    b.insert(b.end(), entry, entry + 12);
  }
  // A next-directory offset of 0 ends the list, so the file has one page.
  b.insert(b.end(), {0, 0, 0, 0});
  return b;
}

// A side x side palette PNG of index 0 everywhere, entry 0 = colour
// (0xRRGGBB): its rows are all zero bytes, written as one fixed-Huffman
// deflate block of a zero and 258-byte copies (quicker than encoding).
std::vector<uint8_t> ZeroPalettePng(uint32_t side, uint32_t colour) {
  // Each row is side indices and one filter byte. For a side of 8,200 that is 8,200 x 8,201 =
  // 67,248,200 bytes, counted in 64 bits so that larger sides do not overflow.
  const uint64_t raw = uint64_t(side) * (side + 1);  // a filter byte a row
  std::vector<uint8_t> z = {0x78, 0x01};
  uint64_t bits = 0;
  int count = 0;
  // Deflate fills each byte from its lowest bit. Plain fields go in lowest bit first and Huffman
  // codes highest bit first, hence the flag; a byte is written out whenever eight bits have
  // gathered.
  auto put = [&](uint32_t value, int n, bool huffman) {  // Huffman codes go highest bit first
    for (int i = 0; i < n; ++i) {
      const uint32_t bit = huffman ? (value >> (n - 1 - i)) & 1 : (value >> i) & 1;
      bits |= uint64_t(bit) << count;
      if (++count == 8) {
        z.push_back(uint8_t(bits));
        bits = 0;
        count = 0;
      }
    }
  };
  put(1, 1, false);     // the last block
  put(1, 2, false);     // fixed codes
  put(0x30, 8, true);   // literal 0
  // One zero is already written, and each copy repeats it 258 times from distance 1. For a side of
  // 8,200 this takes 260,651 copies and leaves 241 bytes, which go out as single literals.
  uint64_t left = raw - 1;
  for (; left >= 258; left -= 258) {
    put(0xC5, 8, true);  // length 258
    put(0, 5, true);     // distance 1
  }
  for (; left > 0; --left) put(0x30, 8, true);
  put(0, 7, true);  // end of block
  // The last byte may be only partly filled; its upper bits stay 0.
  if (count) z.push_back(uint8_t(bits));
  // The Adler-32 checksum without a pass over the data: for zero bytes the low sum stays at 1, and
  // the high sum grows by that 1 for each byte, giving raw mod 65,521.
  const uint32_t adler = uint32_t(raw % 65521) << 16 | 1;
  for (int i = 3; i >= 0; --i) z.push_back(uint8_t(adler >> (8 * i)));
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  for (int k = 0; k < 2; ++k)
    for (int i = 3; i >= 0; --i) ihdr.push_back(uint8_t(side >> (8 * i)));
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
  PngChunk(out, "IHDR", ihdr);
  PngChunk(out, "PLTE", {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)});
  PngChunk(out, "IDAT", z);
  PngChunk(out, "IEND", {});
  return out;
}

long PeakResidentKb() { return long(platform::PeakResidentBytes() / 1024); }

TEST_F(ZGLMediaLoaderTest, CodecFilesWhoseHeadersLieTakeNoLargeAllocation) {
  // A few dozen bytes announcing 23,000 x 23,000 pixels had the decoder
  // take 2 GiB before the data ran out. Frames above 64 MiB now need a
  // byte of the stream per 65,536 of them (no codec packs tighter).
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"RGBA PNG", LyingPng(23000, 23000, 6)},
      {"grey PNG", LyingPng(32768, 32768, 0)},
      {"palette PNG", LyingPng(32768, 16384, 3)},
      {"grey TIFF", LyingTiff(32768, 32768)},
  };
  // Taken after the test files are built, so their own bytes do not count. The growth is measured
  // before the real picture below is loaded, as its memory would raise the mark too.
  const long before = PeakResidentKb();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryInput in(c.bytes);
    ZGLMediaLoader a;
    EXPECT_EQ(a.LoadMediaStream(&in.file, 0, 0), 1u);
    EXPECT_EQ(a.GetFrameCount(), 0u);
  }
  // The high-water mark only rises; a run that was higher before shows 0.
  EXPECT_LT(PeakResidentKb() - before, 256 * 1024);
  // A real picture above 64 MiB still loads: 8,200 x 8,200 palette
  // indices 0, entry 0 a colour.
  MemoryInput in(ZeroPalettePng(8200, 0x336699));
  // 8,200 x 8,200 indices are 67,240,000 bytes, just above the 67,108,864 of 64 MiB, so this
  // picture falls under the byte-per-65,536 rule and has to meet it with its compressed size.
  ZGLMediaLoader a;
  EXPECT_EQ(a.LoadMediaStream(&in.file, 0, 0), 0u);
  ASSERT_NE(a.GetInfo(), nullptr);
  EXPECT_EQ(a.GetInfo()->palette[zglGetPixel(a.GetInfo(), 8199, 8199)] & 0xFFFFFF, 0x336699u);
}

TEST_F(ZGLMediaLoaderTest, StreamAtAnOffsetLoadsWhole) {
  // The codec path must take the bytes after the position, not the whole
  // length from there (which read past the end and failed).
  const std::vector<uint8_t> png = Encoded(platform::RasterKind::png, 5, 4);
  const std::vector<uint8_t> bmp = SavedBmp(5, 4, 24);
  std::vector<uint8_t> psd;
  {
    ZGLMediaLoader p;
    ASSERT_NE(p.CreateFrame(1, 5, 4, 24, 0), nullptr);
    EMemoryFile out;
    out.Create(0);
    ASSERT_EQ(p.SavePSD(&out), 0u);
    psd = Bytes(out);
  }
  for (const std::vector<uint8_t>* picture : {&png, &bmp, static_cast<const std::vector<uint8_t>*>(&psd)}) {
    // The 37 bytes in front belong to no picture. A reader that goes back to the start of the
    // file, or counts its offsets from there, meets them and fails.
    std::vector<uint8_t> b(37, 0xEE);
    b.insert(b.end(), picture->begin(), picture->end());
    MemoryInput in(b);
    in.file.Seek(37, 0);
    ZGLMediaLoader a;
    ASSERT_EQ(a.LoadMediaStream(&in.file, 0, 0), 0u);
    ASSERT_NE(a.GetInfo(), nullptr);
    EXPECT_EQ(a.GetInfo()->width, 5);
    EXPECT_EQ(a.GetInfo()->height, 4);
  }
  // Junk is none of the formats.
  MemoryInput junk(std::vector<uint8_t>(100, 0x5A));
  // No name is given here, so the content alone decides, and the load fails once every reader has
  // refused it.
  ZGLMediaLoader a;
  EXPECT_EQ(a.LoadMediaStream(&junk.file, 0, 0), 1u);
}

TEST_F(ZGLMediaLoaderTest, ZriAnimationsLoadThroughTheExtensionFallback) {
  TempDir dir;
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(1, 6, 3, 32, 0);
  ASSERT_NE(f, nullptr);
  Paint(f);
  const std::string path = dir.Path() + "/clip.mzi";
  {
    EMemoryFile out;
    out.Create(0);
    ASSERT_EQ(a.SaveAnimation(&out, 0, 0, nullptr), 0u);
    WriteFile(path, Bytes(out));
  }
  ZGLMediaLoader b;
  ASSERT_EQ(b.LoadMediaFile(path.c_str(), 0, 0), 0u);
  // f still belongs to a, which stays alive for the whole test. The top byte is masked out, so
  // only the colours are compared.
  EXPECT_EQ(MaskedPixels(b.GetInfo(), 0xFFFFFF), MaskedPixels(f, 0xFFFFFF));
  // A ".bmp" that is a ZRI file: the BMP reader fails, ZRI takes it.
  const std::string misnamed = dir.Path() + "/clip.BMP";
  // The same file under a new name: its content stays ZRI while the extension now sends it to the
  // BMP reader first.
  std::rename(path.c_str(), misnamed.c_str());
  ASSERT_EQ(b.LoadMediaFile(misnamed.c_str(), 0, 0), 0u);
  EXPECT_EQ(b.GetInfo()->width, 6);
  EXPECT_NE(b.LoadMediaFile((dir.Path() + "/missing.bmp").c_str(), 0, 0), 0u);
}

TEST_F(ZGLMediaLoaderTest, SaveByMimeTypeIgnoresCaseAndGivesThatFormat) {
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(1, 8, 5, 24, 0);
  ASSERT_NE(f, nullptr);
  Paint(f);
  zglFlipImageRows(f);
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(a.SaveCodecStream(&out, u"image/PNG", 150), 0u);
  // The format is checked from the written bytes, not from the return value. PNG keeps pixels
  // exactly, so the decoded colours must equal those painted.
  const std::vector<uint8_t> png = Bytes(out);
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(platform::DetectRasterKind(png.data(), png.size()), platform::RasterKind::png);
  EXPECT_EQ(OracleFirstFrame(png), MaskedPixels(f, 0xFFFFFF));
  EMemoryFile none;
  none.Create(0);
  EXPECT_EQ(a.SaveCodecStream(&none, u"image/x-unknown", -1), 1u);
}

TEST_F(ZGLMediaLoaderTest, WithoutTheSystemCodecsOnlyTheirPathsFail) {
  // This switch is shared by the whole process and has to be set back at the end, or later tests
  // would find no codecs. The test uses EXPECT throughout, so that a failed check does not leave
  // before the reset.
  MirelGL::GdiplusBinding::SetEmptyTableForTesting(true);
  // Encoded goes straight to the platform's encoder and so works while the codec table is empty.
  const std::vector<uint8_t> png = Encoded(platform::RasterKind::png, 3, 3);
  const std::vector<uint8_t> bmp = SavedBmp(3, 3, 24);
  MemoryInput p(png), b(bmp);
  ZGLMediaLoader a;
  EXPECT_EQ(a.LoadMediaStream(&p.file, 0, 0), 1u);
  EXPECT_FALSE(ZGLMediaLoader::IsGdiplusAvailable());
  EXPECT_EQ(a.LoadMediaStream(&b.file, 0, 0), 0u);
  MirelGL::GdiplusBinding::SetEmptyTableForTesting(false);
}

}  // namespace

namespace zgl_media_loader_test {

// The "vids" stream header's scale, rate and length.
struct VideoTimes {
  uint32_t scale = 0, rate = 0, length = 0;
};
// Searches the raw bytes for a "strh" chunk of kind "vids". The chunk's data start 8 bytes after
// the tag, behind the tag and its size, and the three fields lie at 20, 24 and 32 from there. If
// there is no such chunk all three stay 0, which the tests would notice.
VideoTimes ReadVideoTimes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  VideoTimes t;
  for (size_t i = 0; i + 48 < b.size(); ++i)
    if (std::memcmp(b.data() + i, "strh", 4) == 0 && std::memcmp(b.data() + i + 8, "vids", 4) == 0) {
      const size_t data = i + 8;
      t.scale = Get32(b, data + 20);
      t.rate = Get32(b, data + 24);
      t.length = Get32(b, data + 32);
    }
  return t;
}

TEST_F(ZGLMediaLoaderTest, AviTimeBaseIsTotalTimeOverStepsAndZeroTotalCounts66msAStep) {
  TempDir dir;
  // Steps 0, 1, 0 over the total; a total of 0 used to write scale 0.
  struct Case {
    uint32_t total, scale;
  } cases[] = {{200, 200}, {0, 198}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    ZGLMediaLoader a;
    ASSERT_NE(a.CreateFrame(1, 6, 4, 24, 0), nullptr);
    a.AddFrame(zglCreateImageBuffer(1, 6, 4, 24, 0));
    // The first frame brings step 0 with it, so two added steps make three, shown as frames 0, 1,
    // 0.
    a.AddStep(1);
    a.AddStep(0);
    a.SetTotalTime(c.total);
    const std::string path = dir.Path() + "/out.avi";
    ASSERT_EQ(a.SaveAVI(path.c_str()), 0u);
    // A frame lasts scale / rate seconds, and the rate is 1,000 times the three steps. A total of
    // 200 ms gives 200 / 3,000 s, or 66.7 ms a frame; a total of 0 is taken as 3 x 66 = 198.
    const VideoTimes t = ReadVideoTimes(path);
    EXPECT_EQ(t.scale, c.scale);
    EXPECT_EQ(t.rate, 3000u);
    EXPECT_EQ(t.length, 3u);
  }
  // A loader without frames has nothing to write, and SaveAVI reports failure.
  ZGLMediaLoader empty;
  EXPECT_EQ(empty.SaveAVI((dir.Path() + "/none.avi").c_str()), 1u);
}

}  // namespace

namespace zgl_media_loader_test {

TEST_F(ZGLMediaLoaderTest, AviSavedHereLoadsBackFrameByFrameWithinItsLimits) {
  TempDir dir;
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f0 = a.CreateFrame(1, 7, 5, 24, 0);
  ASSERT_NE(f0, nullptr);
  Paint(f0);
  zglFlipImageRows(f0);
  ZGL_IMAGE_INFO* f1 = zglCreateImageBuffer(1, 7, 5, 24, 0);
  zglFillImageBuffer(f1, 0x123456);
  zglFlipImageRows(f1);
  a.AddFrame(f1);
  a.AddStep(1);
  a.AddStep(0);
  a.SetTotalTime(300);
  const std::string path = dir.Path() + "/movie.AVI";
  ASSERT_EQ(a.SaveAVI(path.c_str()), 0u);
  // A limit of 0 means none. A 7-pixel line at 24 bits is 21 bytes padded to 24, so a frame is 120
  // bytes. A byte limit of 1 still gives one frame; with 121 the first frame is under the limit,
  // so a second is read, and then the 240 bytes stop the reading.
  struct Case {
    int32_t frameLimit;
    uint32_t byteLimit;
    uint32_t frames;
  } cases[] = {{0, 0, 3}, {2, 0, 2}, {0, 1, 1}, {0, 24 * 5 + 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameLimit * 1000 + int32_t(c.byteLimit));
    ZGLMediaLoader b;
    ASSERT_EQ(b.LoadMediaFile(path.c_str(), 0, 0, c.frameLimit, c.byteLimit), 0u);
    ASSERT_EQ(b.GetFrameCount(), c.frames);
    EXPECT_EQ(b.GetStepCount(), c.frames);
    // The total time stays that of the whole movie even when a limit cuts the frames short.
    EXPECT_EQ(b.GetTotalTime(), 300u);
    // The movie stores a picture for each step, so frame 0 comes back twice, as frames 0 and 2.
    const ZGL_IMAGE_INFO* expected[] = {f0, f1, f0};
    for (uint32_t i = 0; i < c.frames; ++i) EXPECT_EQ(MaskedPixels(b.GetFrameImage(i), 0xFFFFFF), MaskedPixels(expected[i], 0xFFFFFF)) << i;
  }
  ZGLMediaLoader missing;
  EXPECT_EQ(missing.LoadAVI((dir.Path() + "/none.avi").c_str(), 0, 0, 0, 0), 1u);
}

// The colour a pixel of an old-layer image stands for, 0xRRGGBB; 16-bit
// pixels (5-5-5) as the top five bits of each channel.
uint32_t ColourAt(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y, bool fiveBits) {
  // Brings each depth to one form so that an image can be compared with its copy at another depth.
  // Grey 0x40 becomes 0x404040, and the 16-bit value 0x7FFF becomes 0xF8F8F8. fiveBits then clears
  // the low three bits of each channel on both sides, because 5-5-5 pixels have nothing to compare
  // there.
  const uint32_t v = zglGetPixel(image, x, y);
  uint32_t c;
  if (image->bitsPerPixel <= 8) c = (image->formatFlags & ZGL_IMAGE_PALETTED) ? image->palette[v] : v * 0x010101u;
  else if (image->bitsPerPixel == 16) c = (v >> 10 & 31) << 19 | (v >> 5 & 31) << 11 | (v & 31) << 3;
  else c = v;
  return fiveBits ? c & 0xF8F8F8 : c & 0xFFFFFF;
}

TEST_F(ZGLMediaLoaderTest, AviOfEveryDepthLoadsBackWithItsColours) {
  // 8-bit frames went out without their palette (black on reading) and
  // 16-bit ones were taken for 5-6-5; 1- and 4-bit ones were refused.
  TempDir dir;
  struct Case {
    uint32_t bits, format;
  } cases[] = {{1, ZGL_IMAGE_PALETTED | 1}, {4, ZGL_IMAGE_PALETTED | 1}, {8, ZGL_IMAGE_PALETTED | 1},
               {8, 2},  {16, 1}, {24, 1}, {32, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 10 + c.format % 8);
    ZGLMediaLoader a;
    ZGL_IMAGE_INFO* f = a.CreateFrame(c.format, 5, 3, c.bits, 0);
    ASSERT_NE(f, nullptr);
    Paint(f);
    if (c.format & ZGL_IMAGE_PALETTED)
      for (uint32_t i = 0; i < f->paletteCount; ++i) f->palette[i] = 0x00123456u * (i + 1) & 0xFFFFFF;
    zglFlipImageRows(f);
    ZGL_IMAGE_INFO* second = zglCreateImageBuffer(c.format, 5, 3, c.bits, 0);
    ASSERT_NE(second, nullptr);
    // Both frames get the same palette, four bytes an entry, so an index means the same colour in
    // each of them.
    if (second->palette) std::memcpy(second->palette, f->palette, 4 * second->paletteCount);
    zglFlipImageRows(second);
    a.AddFrame(second);
    a.AddStep(1);
    const std::string path = dir.Path() + "/depth.avi";
    ASSERT_EQ(a.SaveAVI(path.c_str()), 0u);
    ZGLMediaLoader b;
    ASSERT_EQ(b.LoadMediaFile(path.c_str(), 0, 0), 0u);
    ASSERT_EQ(b.GetFrameCount(), 2u);
    const ZGL_IMAGE_INFO* frames[] = {f, second};
    for (uint32_t i = 0; i < 2; ++i) {
      const ZGL_IMAGE_INFO* g = b.GetFrameImage(i);
      ASSERT_NE(g, nullptr);
      // Colours are compared and not raw values, since a frame may come back at another depth or
      // kind than it was saved in.
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
          ASSERT_EQ(ColourAt(g, x, y, c.bits == 16), ColourAt(frames[i], x, y, c.bits == 16))
              << i << " " << x << "," << y;
    }
  }
}

TEST_F(ZGLMediaLoaderTest, AviWhoseFormatLiesAboutItsSizeTakesNoLargeAllocation) {
  // A 4 KiB movie whose format announced 16,000 x 16,000 had a 1 GiB frame
  // made before its chunk was found short.
  TempDir dir;
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(1, 4, 4, 32, 0);
  ASSERT_NE(f, nullptr);
  const std::string path = dir.Path() + "/lie.avi";
  ASSERT_EQ(a.SaveAVI(path.c_str()), 0u);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // 0 serves as not found, which works because a match gives at least 8. The search stops at the
  // first "strf" tag and skips the tag and its size to reach the format itself.
  size_t format = 0;
  for (size_t i = 0; i + 4 < b.size() && format == 0; ++i)
    if (std::memcmp(b.data() + i, "strf", 4) == 0) format = i + 8;
  ASSERT_NE(format, 0u);
  // The width and height lie at 4 and 8 of the format. 16,000 x 16,000 pixels of 32 bits would be
  // 1,024,000,000 bytes, while the file still holds only its 4 x 4 frame.
  Put32(b, format + 4, 16000);
  Put32(b, format + 8, 16000);
  WriteFile(path, b);
  const long before = PeakResidentKb();
  ZGLMediaLoader l;
  // The load has to fail without a frame, and the peak below has to show that the announced size
  // was not taken on the way.
  EXPECT_EQ(l.LoadMediaFile(path.c_str(), 0, 0), 1u);
  EXPECT_EQ(l.GetFrameCount(), 0u);
  EXPECT_LT(PeakResidentKb() - before, 256 * 1024);
}

TEST_F(ZGLMediaLoaderTest, AviThatCannotBeWrittenFails) {
  // Every write failing (a full device) was reported as success.
  if (FILE* full = std::fopen("/dev/full", "w")) {
    // Opened only to learn whether the device exists; nothing is written to it here.
    std::fclose(full);
  } else {
    GTEST_SKIP() << "no /dev/full";
  }
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(1, 64, 64, 24, 0);
  ASSERT_NE(f, nullptr);
  a.AddStep(0);
  EXPECT_EQ(a.SaveAVI("/dev/full"), 1u);
}

}  // namespace

namespace zgl_media_loader_test {

// giflib hands its output to this function, with the vector passed to EGifOpen as UserData. The
// return value is the number of bytes taken; fewer than n would count as a write error.
int GifToVector(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// Three 4 x 2 frames of one index each (1, 2, 3); index 5 is transparent.
std::vector<uint8_t> ThreeFrameGif() {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifToVector, &error);
  GifColorType colors[8] = {{0, 0, 0}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {9, 9, 9}, {1, 2, 3}, {7, 7, 7}, {8, 8, 8}};
  ColorMapObject* map = GifMakeMapObject(8, colors);
  // Set before the screen descriptor because the file's signature is written along with that, and
  // graphics control blocks belong to the 89a version.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 4, 2, 3, 0, map);
  for (int f = 1; f <= 3; ++f) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = 5;
    GifByteType ext[4];
    // A graphics control block applies to the image that follows it, so it is written again before
    // each of the three.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, ext)), ext);
    EGifPutImageDesc(gif, 0, 0, 4, 2, false, nullptr);
    GifPixelType row[4] = {GifPixelType(f), GifPixelType(f), GifPixelType(f), GifPixelType(f)};
    EGifPutLine(gif, row, 4);
    EGifPutLine(gif, row, 4);
  }
  // Closing writes the end of the file and frees gif, so out is complete only now. giflib copied
  // the colour map, and the one made above is freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST_F(ZGLMediaLoaderTest, AnimatedGifLoadsEveryFrameAt66msWithItsTransparentIndex) {
  MemoryInput in(ThreeFrameGif());
  ZGLMediaLoader a;
  ASSERT_EQ(a.LoadMediaStream(&in.file, 0, 0), 0u);
  ASSERT_EQ(a.GetFrameCount(), 3u);
  EXPECT_EQ(a.GetStepCount(), 3u);
  // Three frames of 66 ms each; the control blocks written into the file give no delay of their
  // own.
  EXPECT_EQ(a.GetTotalTime(), 198u);
  const uint32_t colours[] = {0xC80000, 0x00C800, 0x0000C8};
  for (uint32_t i = 0; i < 3; ++i) {
    const ZGL_IMAGE_INFO* f = a.GetFrameImage(i);
    ASSERT_EQ(f->bitsPerPixel, 8u);
    EXPECT_EQ(f->formatFlags & (ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED), ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED);
    EXPECT_EQ(f->key, 5u);
    // Each frame is 4 x 2 pixels of a single index, so all eight must show entry i + 1 of the
    // palette, such as {200, 0, 0} = 0xC80000 for the first.
    EXPECT_EQ(Colours(f), std::vector<uint32_t>(8, colours[i])) << i;
  }
}

}  // namespace

namespace zgl_media_loader_test {

TEST_F(ZGLMediaLoaderTest, CodecUsesOfSeveralThreadsKeepTheTableBound) {
  // The use count was a plain integer: threads beginning and ending uses
  // at once lost counts, and one thread's end unbound the table under
  // another's lookup (which then failed), or left it bound for good.
  constexpr int kThreads = 4, kRounds = 3000;
  // The threads only count their failures, and the checks are made after all of them have been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&failures] {
      ZGLMediaLoader::CodecClassId id;
      for (int i = 0; i < kRounds; ++i)
        if (ZGLMediaLoader::FindEncoder(u"image/png", &id) != 0) failures.fetch_add(1);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // After 4 x 3,000 lookups every begun use must have ended: a lost count would leave the number
  // off 0 or the table bound.
  EXPECT_EQ(ZGLMediaLoader::GetMediaLibraryUseCount(), 0);
  EXPECT_FALSE(ZGLMediaLoader::IsGdiplusAvailable());
}

TEST_F(ZGLMediaLoaderTest, CodecListsAndEncoderLookupFollowTheCodecTable) {
  ZGLMediaLoader::CodecList decoders, encoders;
  ASSERT_EQ(ZGLMediaLoader::GetDecoderList(decoders), 0u);
  ASSERT_EQ(ZGLMediaLoader::GetEncoderList(encoders), 0u);
  uint32_t rows = 0;
  // The binding reads the table directly, as the reference for the lists that the loader builds;
  // rows is set by the call below.
  MirelGL::GdiplusBinding binding;
  binding.Load();
  const MirelGL::GdiplusCodecInfo* table = binding.GetEncoderList(&rows);
  ASSERT_EQ(encoders.GetCount(), rows);
  for (uint32_t i = 0; i < rows; ++i) EXPECT_EQ(Wide(encoders.GetAt(i)->mimeType), std::u16string(table[i].mimeType));
  EXPECT_GE(decoders.GetCount(), 4u);
  // Again: the list is cleared first.
  ASSERT_EQ(ZGLMediaLoader::GetEncoderList(encoders), 0u);
  EXPECT_EQ(encoders.GetCount(), rows);
  ZGLMediaLoader::CodecClassId png{}, PNG{};
  ASSERT_EQ(ZGLMediaLoader::FindEncoder(u"image/png", &png), 0u);
  ASSERT_EQ(ZGLMediaLoader::FindEncoder(u"IMAGE/PNG", &PNG), 0u);
  EXPECT_EQ(std::memcmp(png.bytes, PNG.bytes, 16), 0);
  EXPECT_EQ(ZGLMediaLoader::FindEncoder(u"image/x-none", &png), 1u);
  // The test's own use of the table ends before the table is swapped for the empty one, and the
  // pointer in table is not used after this.
  binding.Unload();
  MirelGL::GdiplusBinding::SetEmptyTableForTesting(true);
  EXPECT_EQ(ZGLMediaLoader::GetDecoderList(decoders), 1u);
  EXPECT_EQ(ZGLMediaLoader::FindEncoder(u"image/png", &png), 1u);
  MirelGL::GdiplusBinding::SetEmptyTableForTesting(false);
}

// Expects user to be the address of an int and counts there. The loader and the two numbers are
// ignored.
int32_t CountCalls(ZGLImage*, uintptr_t user, uint32_t, uint32_t) {
  ++*reinterpret_cast<int*>(user);
  return 0;
}

TEST_F(ZGLMediaLoaderTest, ThumbnailOfACodecFileFitsTheBoxByTheSmallerRatio) {
  TempDir dir;
  const std::string path = dir.Path() + "/big.png";
  WriteFile(path, Encoded(platform::RasterKind::png, 40, 10));
  // The picture is 40 x 10. A 20 x 20 box gives the ratios 0.5 and 2, and the smaller makes 20 x
  // 5; 100 x 5 gives 2.5 and 0.5 and the same size; 80 x 80 gives 2 and 8, so the result is 80 x
  // 20.
  struct Case {
    int32_t boxW, boxH, w, h;
  } cases[] = {{20, 20, 20, 5}, {100, 5, 20, 5}, {80, 80, 80, 20}};  // the last one enlarged
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxW * 1000 + c.boxH);
    ZGLMediaLoader a;
    ZGL_SIZE full{};
    int calls = 0;
    ASSERT_EQ(a.LoadThumbnail(path.c_str(), c.boxW, c.boxH, 0, &full, CountCalls, reinterpret_cast<uintptr_t>(&calls)), 0u);
    // full receives the size of the picture in the file, not that of the thumbnail.
    EXPECT_EQ(full.cx, 40);
    EXPECT_EQ(full.cy, 10);
    EXPECT_EQ(a.GetInfo()->width, c.w);
    EXPECT_EQ(a.GetInfo()->height, c.h);
    EXPECT_EQ(calls, 1);
  }
  ZGLMediaLoader a;
  EXPECT_EQ(a.LoadThumbnail((dir.Path() + "/none.png").c_str(), 8, 8, 0, nullptr, nullptr, 0), 1u);
}

}  // namespace

namespace zgl_media_loader_test {

TEST_F(ZGLMediaLoaderTest, SystemBitmapTakesThePixelFormatAndPaletteRules) {
  struct Case {
    uint32_t format, bits, code;
  } cases[] = {
      {ZGL_IMAGE_PALETTED | 1, 1, ZGLMediaLoader::pixelFormat1bppIndexed},
      {ZGL_IMAGE_PALETTED | 1, 4, ZGLMediaLoader::pixelFormat4bppIndexed},
      {2, 8, ZGLMediaLoader::pixelFormat8bppIndexed},
      {1, 16, ZGLMediaLoader::pixelFormat16bppRGB555},
      {1, 24, ZGLMediaLoader::pixelFormat24bppRGB},
      {1, 32, ZGLMediaLoader::pixelFormat32bppRGB},
      {ZGL_IMAGE_ALPHA | 1, 32, ZGLMediaLoader::pixelFormat32bppARGB},
      {ZGLMediaLoader::kKindARGB, 32, ZGLMediaLoader::pixelFormat32bppARGB},
      {3, 32, 0},  // no system bitmap of that kind
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ZGLMediaLoader a;
    ASSERT_NE(a.CreateFrame(c.format, 4, 2, c.bits, 0), nullptr);
    ZGLMediaLoader::GdiplusBitmap bitmap;
    // A code of 0 marks the kind that has no system bitmap: the call fails and the pixel format
    // stays 0.
    EXPECT_EQ(a.CreateGdiplusBitmap(&bitmap), c.code ? 0u : 1u);
    EXPECT_EQ(bitmap.pixelFormat, c.code);
    if (c.code) {
      // As the memory is shared, the bitmap may be used only while the loader keeps this frame.
      EXPECT_EQ(bitmap.view.pixels, a.GetInfo()->pixels);  // the buffer's memory, not a copy
    }
    if (c.format == 2) {
      EXPECT_EQ(bitmap.paletteFlags, uint32_t(ZGLMediaLoader::gdiplusPaletteGrayScale));
    }
  }
  // 16 entries, transparent index 3: entry 3 is 0, the others opaque.
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(ZGL_IMAGE_PALETTED | 1, 4, 2, 4, 0);
  ASSERT_NE(f, nullptr);
  for (uint32_t i = 0; i < 16; ++i) f->palette[i] = i * 0x00101010u;
  // The frame becomes keyed only after its palette is filled. The key then turns one entry fully
  // transparent, colour included, while the others get an alpha of 0xFF: entry 5 becomes
  // 0xFF505050 and entry 3 becomes 0.
  f->formatFlags |= ZGL_IMAGE_KEYED;
  f->key = 3;
  ZGLMediaLoader::GdiplusBitmap bitmap;
  ASSERT_EQ(a.CreateGdiplusBitmap(&bitmap), 0u);
  ASSERT_EQ(bitmap.palette.size(), 16u);
  EXPECT_EQ(bitmap.paletteFlags, uint32_t(ZGLMediaLoader::gdiplusPaletteHasAlpha));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(bitmap.palette[i], i == 3 ? 0u : 0xFF000000u | i * 0x00101010u) << i;
  // Without a frame there is nothing to describe, and the call fails.
  ZGLMediaLoader none;
  EXPECT_EQ(none.CreateGdiplusBitmap(&bitmap), 1u);
}

}  // namespace

namespace zgl_media_loader_test {

TEST_F(ZGLMediaLoaderTest, BmpAndPsdFilesGoToTheirReadersByExtensionIgnoringCase) {
  TempDir dir;
  ZGLMediaLoader a;
  ZGL_IMAGE_INFO* f = a.CreateFrame(1, 6, 3, 24, 0);
  ASSERT_NE(f, nullptr);
  Paint(f);
  zglFlipImageRows(f);
  for (const char* name : {"PICTURE.BMP", "layers.Psd"}) {
    SCOPED_TRACE(name);
    EMemoryFile out;
    out.Create(0);
    // The first letter picks the writer: the capital P of "PICTURE.BMP" means BMP, and
    // "layers.Psd" goes to the PSD writer. Both save the same frame, so one expected picture
    // serves for the two files.
    ASSERT_EQ(name[0] == 'P' ? a.SaveBMP(&out) : a.SavePSD(&out), 0u);
    const std::string path = dir.Path() + "/" + name;
    WriteFile(path, Bytes(out));
    ZGLMediaLoader b;
    ASSERT_EQ(b.LoadMediaFile(path.c_str(), 0, 0), 0u);
    EXPECT_EQ(MaskedPixels(b.GetInfo(), 0xFFFFFF), MaskedPixels(f, 0xFFFFFF));
  }
}

}  // namespace

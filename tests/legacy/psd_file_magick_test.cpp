// ImageMagick as the peer of the old layer's PSD files: what PSD::File
// writes, ImageMagick reads with the same pixels (the merged picture and
// each layer), and what ImageMagick writes, PSD::File reads.
#include <Magick++.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "legacy/image/psd_file.h"
#include "simd/zgl_image_buffer.h"
#include "zsl/e_memory_file.h"

namespace psd_file_magick_test {

struct MagickUp {
  MagickUp() { Magick::InitializeMagick(nullptr); }
};

// A bottom-up 24- or 32-bit image with runs and noise.
ZGL_IMAGE_INFO* Painted(uint32_t format, uint32_t bits, int32_t w, int32_t h, uint32_t seed) {
  ZGL_IMAGE_INFO* i = zglCreateImageBuffer(format, w, h, bits, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      zglSetPixel(i, x, y, x < 3 ? 0xFF204060u : ((uint32_t(x * 31 + y * 17) * 0x9E3779B1u) ^ seed) | 0xFF000000u);
  zglFlipImageRows(i);
  return i;
}

// Pixels as R, G, B bytes, row 0 first.
std::vector<uint8_t> RGB(const ZGL_IMAGE_INFO* image) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t v = zglGetPixel(image, x, y);
      out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
  return out;
}

std::vector<uint8_t> RGB(Magick::Image image) {
  Magick::Blob blob;
  image.depth(8);
  image.magick("RGB");
  image.write(&blob);
  const uint8_t* p = static_cast<const uint8_t*>(blob.data());
  return std::vector<uint8_t>(p, p + blob.length());
}

TEST(PsdFileMagick, FilesWrittenHereReadInImageMagickWithTheSamePixels) {
  static MagickUp up;
  ZGL_IMAGE_INFO* base = Painted(1, 24, 23, 9, 1);
  ZGL_IMAGE_INFO* layer = Painted(1, 24, 23, 9, 2);
  EMemoryFile out;
  out.Create(0);
  {
    PSD::File psd;
    ASSERT_EQ(psd.Create(&out, base), 0u);
    ASSERT_EQ(psd.AddLayer(base), 0u);
    ASSERT_EQ(psd.AddLayer(layer), 0u);
    ASSERT_EQ(psd.Finish(), 0u);
  }
  std::vector<Magick::Image> images;
  Magick::Blob blob(out.GetBuffer(), out.GetLength());
  Magick::readImages(&images, blob);
  // The merged picture first, then the layers bottom first.
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(RGB(images[0]), RGB(base));
  EXPECT_EQ(RGB(images[1]), RGB(base));
  EXPECT_EQ(RGB(images[2]), RGB(layer));
  zglDeleteImageBuffer(base);
  zglDeleteImageBuffer(layer);
}

// A colour layer in a grey document. ImageMagick reads every layer by the
// document's mode, so it is asked to read the same bytes as an RGB
// document (the mode word changed, nothing else): the layer read here from
// the grey document has the colours ImageMagick finds in its channels, and
// those written.
TEST(PsdFileMagick, ColourLayersOfGreyDocumentsReadAsImageMagickReadsTheirChannels) {
  static MagickUp up;
  ZGL_IMAGE_INFO* base = zglCreateImageBuffer(2, 23, 9, 8, 0);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 23; ++x) zglSetPixel(base, x, y, uint32_t(x * 11 + y * 3) & 0xFF);
  ZGL_IMAGE_INFO* layer = Painted(1, 24, 23, 9, 2);
  EMemoryFile out;
  out.Create(0);
  {
    PSD::File psd;
    ASSERT_EQ(psd.Create(&out, base), 0u);
    ASSERT_EQ(psd.AddLayer(layer), 0u);
    ASSERT_EQ(psd.Finish(), 0u);
  }
  std::vector<uint8_t> bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  ASSERT_GT(bytes.size(), 26u);
  ASSERT_EQ(bytes[25], 1);  // grey
  // The same header, colour-mode data, resources and layers under an RGB
  // header of three channels, with a raw black merged picture of three
  // channels in place of the grey one.
  auto be32 = [&bytes](size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  size_t at = 26;
  for (int section = 0; section < 3; ++section) {
    ASSERT_LE(at + 4, bytes.size());
    at += 4 + be32(at);
  }
  ASSERT_LE(at, bytes.size());
  std::vector<uint8_t> asRgb(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at));
  asRgb[13] = 3;  // channels
  asRgb[25] = 3;  // RGB
  asRgb.resize(at + 2 + 3 * 23 * 9, 0);
  std::vector<Magick::Image> images;
  Magick::Blob blob(asRgb.data(), asRgb.size());
  Magick::readImages(&images, blob);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(RGB(images[1]), RGB(layer));
  EMemoryFile in;
  in.Attach(bytes.data(), uint32_t(bytes.size()));
  PSD::File psd;
  ASSERT_EQ(psd.Open(&in), 0u);
  ZGLImage read;
  ASSERT_EQ(psd.ReadLayerImage(&read, 0), 0);
  EXPECT_EQ(RGB(read.GetInfo()), RGB(images[1]));
  zglDeleteImageBuffer(base);
  zglDeleteImageBuffer(layer);
}

TEST(PsdFileMagick, FilesWrittenByImageMagickReadHere) {
  static MagickUp up;
  ZGL_IMAGE_INFO* picture = Painted(1, 24, 17, 6, 3);
  const std::vector<uint8_t> rgb = RGB(picture);
  Magick::Image image(17, 6, "RGB", Magick::CharPixel, rgb.data());
  image.magick("PSD");
  Magick::Blob blob;
  image.write(&blob);
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(blob.data()),
                             static_cast<const uint8_t*>(blob.data()) + blob.length());
  EMemoryFile in;
  in.Attach(bytes.data(), uint32_t(bytes.size()));
  PSD::File psd;
  ASSERT_EQ(psd.Open(&in), 0u);
  ZGLImage merged;
  ASSERT_EQ(psd.ReadLayerImage(&merged, -1), 0);
  EXPECT_EQ(RGB(merged.GetInfo()), rgb);
  for (uint32_t i = 0; i < psd.GetLayerCount(); ++i) {
    ZGLImage layer;
    ASSERT_EQ(psd.ReadLayerImage(&layer, int32_t(i)), 0);
    EXPECT_EQ(RGB(layer.GetInfo()), rgb);
  }
  zglDeleteImageBuffer(picture);
}

}  // namespace

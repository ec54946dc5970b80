/*
 * Builds small PSD documents in memory, decodes them into a FrameImage or an MGLImage, and
 * compares single pixels and frame properties with what was put in. FillLayer writes the layer
 * index and the coordinates into the colours, so a decoded pixel tells which source pixel landed
 * there; LayeredDocument then writes such layers to a file. The flat document comes from
 * psd_test::Document, and the failure test alters one header byte of a layered file. The registry
 * test works on the static state of MGLImageDecoderManager, which it tears down only if it found
 * no decoder array at its start.
 */
#include "common/mirelgl/mgl_psd_image_decoder.h"

#include <gtest/gtest.h>

#include "common/mirelgl/mgl_avi_image_decoder.h"
#include "kolmo/psd_builder.h"
#include "kolmo/psd_file_writer.h"
#include "support/frame_image.h"
#include "support/memory_file.h"


namespace mgl_psd_image_decoder_test {
using namespace MirelGL;
using test_support::FrameImage;
using test_support::MemoryFile;

// Layer i: a (2 + i) x 3 image whose pixels are blue i, green x, red y,
// alpha 255.
void FillLayer(FrameImage& image, int32_t i, int32_t w = 0, int32_t h = 3) {
  if (w == 0) w = 2 + i;
  // A failed ASSERT returns from this helper only; the calling test goes on with an unfilled
  // layer.
  ASSERT_EQ(image.CreateImage(w, h, formatARGB, 32, 0), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = image.Pixel(0, x, y);
      p[0] = uint8_t(i), p[1] = uint8_t(x), p[2] = uint8_t(y), p[3] = 255;
    }
}

// A 16 x 12 document of the given layers at (2 i, i) (the first at first).
std::vector<uint8_t> LayeredDocument(std::vector<FrameImage>& layers, int32_t firstX = 0, int32_t firstY = 0,
                                     bool group = false) {
  MemoryFile file;
  PSD::FileWriter writer;
  PSD::FILE_INFO info;
  info.width = 16;
  info.height = 12;
  info.channels = 4;
  EXPECT_EQ(writer.Create(info, &file), 0);
  // The end marker goes in before the layers and the group's own record after them. Both count as
  // layers, so one image in a group gives three frames, with the image at index 1.
  if (group) writer.EndLayerSet(u"end");
  for (size_t i = 0; i < layers.size(); ++i) {
    // firstX and firstY move layer 0 alone; layer 2, for example, stays at (4, 2).
    int32_t x = i == 0 ? firstX : int32_t(2 * i), y = i == 0 ? firstY : int32_t(i);
    EXPECT_EQ(writer.AddLayer(u"layer", &layers[i], x, y, PSD::Key("norm"), 255, 0, 0, PSD::layerNormal, 0), 0);
  }
  if (group) writer.BeginLayerSet(u"group");
  EXPECT_EQ(writer.WriteLayerImages(), 0);
  FrameImage merged;
  merged.CreateImage(16, 12, formatARGB, 32, 0);
  EXPECT_EQ(writer.WriteMergedImage(&merged), 0);
  return file.Contents();
}

TEST(PSDImageDecoder, LimitOnLayers) {
  std::vector<FrameImage> layers(5);
  for (int i = 0; i < 5; ++i) FillLayer(layers[i], i);
  MemoryFile file(LayeredDocument(layers));
  FrameImage image;
  MGLPSDImageDecoder decoder;
  // The last argument caps the frames: 2 takes two of the five layers, while 0, as in the other
  // tests, sets no limit.
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 2), 0);
  ASSERT_EQ(image.GetFrameCount(), 2u);
  // Each frame counts 33, so two give 66; the three frames of the MGLImage test give 99.
  EXPECT_EQ(image.duration, 66);
  EXPECT_EQ(image.locks, 0);
  MGLImageInfo info;
  image.GetImageInfo(&info);
  EXPECT_EQ(info.format, formatARGB);
  EXPECT_EQ(info.width, 16);
  EXPECT_EQ(info.height, 12);
  // Frame 1 holds layer 1 (3 x 3) at (2, 1); the rest stays empty.
  EXPECT_EQ(image.Pixel(1, 2, 1)[0], 1);
  // Canvas (4, 3) less the layer's origin (2, 1) is layer pixel (2, 2), the last one of the 3 x 3
  // layer.
  EXPECT_EQ(image.Pixel(1, 4, 3)[1], 2);
  EXPECT_EQ(image.Pixel(1, 4, 3)[2], 2);
  EXPECT_EQ(image.Pixel(1, 4, 3)[3], 255);
  EXPECT_EQ(image.Pixel(1, 5, 1)[3], 0);
  EXPECT_EQ(image.Pixel(0, 1, 2)[3], 255);
  EXPECT_EQ(image.Pixel(0, 2, 0)[3], 0);
}

TEST(PSDImageDecoder, LayerClippedAtTheTopLeft) {
  std::vector<FrameImage> layers(1);
  FillLayer(layers[0], 7, 14, 13);
  MemoryFile file(LayeredDocument(layers, -10, -10));
  FrameImage image;
  MGLPSDImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  // With its origin at (-10, -10) the 14 x 13 layer shows its pixel (10, 10) at canvas (0, 0), and
  // a 4 x 3 corner of it remains visible.
  EXPECT_EQ(image.Pixel(0, 0, 0)[1], 10);
  EXPECT_EQ(image.Pixel(0, 0, 0)[2], 10);
  EXPECT_EQ(image.Pixel(0, 3, 2)[1], 13);
  EXPECT_EQ(image.Pixel(0, 4, 0)[3], 0);  // right of the layer
}

TEST(PSDImageDecoder, GroupsGiveEmptyFrames) {
  std::vector<FrameImage> layers(1);
  FillLayer(layers[0], 3);
  MemoryFile file(LayeredDocument(layers, 0, 0, true));
  FrameImage image;
  MGLPSDImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  ASSERT_EQ(image.GetFrameCount(), 3u);
  EXPECT_EQ(image.Pixel(0, 0, 0)[3], 0);
  EXPECT_EQ(image.Pixel(1, 0, 0)[0], 3);
}

TEST(PSDImageDecoder, FlatDocumentGivesTheMergedPicture) {
  psd_test::Document d;
  d.layerSection = false;
  d.width = 3;
  d.height = 2;
  // Three planes of six bytes: red 1 to 6, green 11 to 16, blue 21 to 26. Pixel (2, 1) has index 1
  // * 3 + 2 = 5, hence 6, 16 and 26.
  d.merged = psd_test::Raw({1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26});
  MemoryFile file(d.Build());
  FrameImage image;
  MGLPSDImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  ASSERT_EQ(image.GetFrameCount(), 1u);
  MGLImageInfo info;
  image.GetImageInfo(&info);
  EXPECT_EQ(info.format, formatRGB);
  EXPECT_EQ(image.Pixel(0, 2, 1)[2], 6);
  EXPECT_EQ(image.Pixel(0, 2, 1)[1], 16);
  EXPECT_EQ(image.Pixel(0, 2, 1)[0], 26);
}

TEST(PSDImageDecoder, FailuresAfterAndBeforeCreating) {
  std::vector<FrameImage> layers(2);
  FillLayer(layers[0], 0);
  FillLayer(layers[1], 1);
  std::vector<uint8_t> bytes = LayeredDocument(layers);
  bytes[23] = 16;  // 16 bits a channel: every layer fails, the frames stay empty
  MemoryFile deep(bytes);
  FrameImage image;
  MGLPSDImageDecoder decoder;
  // The frames are created before the layers are read, so a result of 1 can come with an image
  // that already has its frames.
  EXPECT_EQ(decoder.DecodeImage(&image, &deep, 0), 1);
  EXPECT_EQ(image.GetFrameCount(), 2u);
  EXPECT_EQ(image.Pixel(1, 2, 1)[3], 0);
  EXPECT_EQ(image.locks, 0);

  MemoryFile notPsd(std::vector<uint8_t>(64, '8'));
  FrameImage untouched;
  EXPECT_EQ(decoder.DecodeImage(&untouched, &notPsd, 0), 1);
  EXPECT_EQ(untouched.creates, 0);
  EXPECT_TRUE(decoder.IsSupportedExtension(u"PsD"));
  EXPECT_TRUE(decoder.IsSupportedMIMEType(u"image/X-Photoshop"));
}

TEST(PSDImageDecoder, RegisteredInTheirPlaces) {
  bool made = MGLImageDecoderManager::m_arrayImageDecoder == nullptr;
  MGLImageDecoderManager::Initialize();
  EXPECT_NE(zsl_cast<MGLPSDImageDecoder>(MGLImageDecoderManager::FindDecoderByExtension(u"psd")), nullptr);
  EXPECT_NE(zsl_cast<MGLAVIImageDecoder>(MGLImageDecoderManager::FindDecoderByMIMEType(u"video/avi")), nullptr);
  // The AVI decoder follows the system codecs' (GDI+) and PSD comes last.
  uint32_t count = MGLImageDecoderManager::GetDecoderCount();
  EXPECT_NE(zsl_cast<MGLAVIImageDecoder>(MGLImageDecoderManager::GetDecoderAt(1)), nullptr);
  EXPECT_NE(zsl_cast<MGLPSDImageDecoder>(MGLImageDecoderManager::GetDecoderAt(count - 1)), nullptr);
  if (made) MGLImageDecoderManager::Finalize();
}

}  // namespace

#include "common/mirelgl/mgl_image.h"

namespace mgl_psd_image_decoder_test {

TEST(PSDImageDecoder, IntoTheGeneralImage) {
  std::vector<FrameImage> layers(3);
  for (int i = 0; i < 3; ++i) FillLayer(layers[i], i);
  MemoryFile file(LayeredDocument(layers));
  MGLImage image;
  MGLPSDImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  ASSERT_EQ(image.GetFrameCount(), 3u);
  EXPECT_EQ(image.GetTotalTime(), 99);
  // The lock call names no frame, so frame 2 has to be selected before it.
  ASSERT_EQ(image.SelectFrame(2, 0), 0);
  MGLImageBuffer record;
  MGLImageBufferLock lock(&image, record, MGLImageObject::lockRead);
  ASSERT_TRUE(lock.IsLocked());
  // Layer 2 (4 x 3) at (4, 2): its pixel (3, 2) at (7, 4).
  const uint8_t* p = record.pixels + int64_t(record.info.pitchLine) * 4 + 4 * 7;
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(p[1], 3);
  EXPECT_EQ(p[2], 2);
  EXPECT_EQ(p[3], 255);
}

}  // namespace

// Movies between the generations: movies of the old writer decode in the
// newer reader to the frames the old reader shows, and movies of the newer
// writer play in the old reader with the newer reader's frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_media_file_writer.h"
#include "kolmo/mgl_zr_image_decoder.h"
#include "kolmo/zri_animation.h"
#include "kolmo/zri_animation_writer.h"
#include "system/s_smart_buffer.h"
#include "zri_test_images.h"

namespace zri_animation_interop_test {

using namespace Kolmo;

// Builds short movies in memory with one writer generation, decodes the same bytes with both
// readers, and compares the results byte for byte. OldMovie and NewerMovie turn the same scenes
// into file bytes; NewerFrames and OldFrames turn those bytes back into tightly packed 3-byte
// pixels, so line pitch and a fourth byte per pixel drop out of the comparison. The readers are
// checked against each other and not against the source scene, which lets lossy movies be held to
// exact equality too.
constexpr int32_t kW = 40, kH = 32;
constexpr uint32_t kFrames = 8;

std::vector<uint8_t> Scene(int k) { return kolmo_test::WaveScene(kW, kH, 2 * k); }

ZRIImageInfo Header(bool lossy) { return kolmo_test::MovieHeader(lossy, kW, kH); }

// The calls follow the file's layout: header records, then the stream, then its end. Failures are
// EXPECTs because ASSERT can't be used in a function that returns a value.
std::vector<uint8_t> OldMovie(bool lossy, uint32_t interval) {
  EMemoryFile file;
  file.Create(0);
  ZRIAnimationWriter w;
  EXPECT_EQ(w.Open(&file), ZSL_SUCCESS);
  EXPECT_EQ(w.BeginFileHeader(interval), ZSL_SUCCESS);
  EXPECT_EQ(w.WriteImageInfo(Header(lossy)), ZSL_SUCCESS);
  EXPECT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
  EXPECT_EQ(w.BeginStream(), ZSL_SUCCESS);
  for (uint32_t f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> px = Scene(static_cast<int>(f));
    ZGL_IMAGE_INFO z{};
    z.formatFlags = 1;
    z.pixels = px.data();
    z.width = kW;
    z.height = kH;
    z.bitsPerPixel = 24;
    // Scene lines are packed without padding, 40 * 3 = 120 bytes each.
    z.pitch = kW * 3;
    EXPECT_EQ(w.WriteImageFrame(z), ZSL_SUCCESS);
  }
  // The total time, 40 per frame, so 320 for the 8 frames.
  EXPECT_EQ(w.EndStream(kFrames * 40), ZSL_SUCCESS);
  w.Close();
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

std::vector<uint8_t> NewerMovie(bool lossy, uint32_t interval) {
  MSystem::SSmartBuffer file;
  MirelGL::MGLImage frame;
  EXPECT_EQ(frame.CreateImage(kW, kH, MirelGL::formatRGB, 32, 0), 0);
  {
    MGLMediaFileWriter w;
    EXPECT_EQ(w.Open(&file, zriKindMovie, false), 0);
    EXPECT_EQ(w.BeginFileHeader(interval, 0, 3), 0);
    ZRIImageInfo h = Header(lossy);
    // The frames handed over below are 32-bit images, so the header's depth has to be changed to
    // match them.
    h.bitsPerPixel = 32;
    EXPECT_EQ(w.WriteImageInfo(h), 0);
    EXPECT_EQ(w.EndFileHeader(), 0);
    EXPECT_EQ(w.BeginStream(), 0);
    for (uint32_t f = 0; f < kFrames; ++f) {
      const std::vector<uint8_t> px = Scene(static_cast<int>(f));
      {
        // This inner scope ends the lock before the writer is given the frame.
        MirelGL::MGLImageBuffer b;
        MirelGL::MGLImageBufferLock lock(&frame, b, MirelGL::MGLImageObject::lockReadWrite);
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x) {
            uint8_t* p = b.pixels + ptrdiff_t(y) * b.info.pitchLine + 4 * x;
            std::memcpy(p, &px[(size_t(y) * kW + x) * 3], 3);
            p[3] = 255;
          }
      }
      EXPECT_EQ(w.WriteImageFrame(&frame), 0);
    }
    EXPECT_EQ(w.EndStream(kFrames * 40), 0);
    w.Close();
  }
  std::vector<uint8_t> bytes(file.GetLength());
  // Writing has moved the file position, so it goes back to the start before the bytes are read
  // out.
  file.Seek(0, 0);
  file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// The newer reader's frames as 3-byte pixels.
std::vector<std::vector<uint8_t>> NewerFrames(const std::vector<uint8_t>& movie) {
  MSystem::SSmartBuffer file;
  file.Write(movie.data(), static_cast<uint32_t>(movie.size()));
  file.Seek(0, 0);
  MirelGL::MGLImage decoded;
  MirelGL::MGLZRImageDecoder decoder;
  EXPECT_EQ(decoder.DecodeImage(&decoded, &file, 0), 0);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t t = 0; t < decoded.GetFrameCount(); ++t) {
    decoded.SelectFrame(t, -1);
    MirelGL::MGLImageBuffer b;
    MirelGL::MGLImageBufferLock lock(&decoded, b, MirelGL::MGLImageObject::lockRead);
    // The step comes from the decoded image, so the copy below takes three bytes per pixel
    // whatever the depth.
    const uint32_t bpp = static_cast<uint32_t>(b.info.pitchPixel);
    std::vector<uint8_t> f(size_t{kW} * kH * 3);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        std::memcpy(&f[(size_t(y) * kW + x) * 3], b.pixels + ptrdiff_t(y) * b.info.pitchLine + bpp * x, 3);
    frames.push_back(f);
  }
  return frames;
}

// The old reader's frames in playing order, lines in the newer reader's
// order (open flag 1).
std::vector<std::vector<uint8_t>> OldFrames(std::vector<uint8_t> movie, int32_t preload) {
  // The movie is taken by value: the attached buffer is writable and outlives both the file and
  // the reader, which is destroyed first.
  EMemoryFile file;
  file.Attach(movie.data(), static_cast<uint32_t>(movie.size()));
  ZRIAnimation a;
  EXPECT_EQ(a.Open(&file, preload, 1), ZSL_SUCCESS);
  std::vector<std::vector<uint8_t>> frames;
  // Runs for the expected count, not the reader's own, so the result has 8 entries and callers may
  // index it without a size check.
  for (uint32_t t = 0; t < kFrames; ++t) {
    EXPECT_EQ(a.GetCurrentFrameIndex(), t);
    const ZGL_IMAGE_INFO* image = a.GetCurrentImage();
    const uint32_t bpp = image->bitsPerPixel / 8;
    std::vector<uint8_t> f(size_t{kW} * kH * 3);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        std::memcpy(&f[(size_t(y) * kW + x) * 3], image->pixels + ptrdiff_t(y) * image->pitch + bpp * x, 3);
    frames.push_back(f);
    // The pixels are copied out before this step, since the reader reuses its image buffers. The
    // last call steps past frame 7, so its result is not checked.
    a.AdvanceFrames(0);
  }
  return frames;
}

class ZRIAnimationInterop : public ::testing::TestWithParam<bool> {
 protected:
  // The codecs' shared tables must be filled before a movie is written or read.
  void SetUp() override { kolmoInitializeTransformTables(); }
};

TEST_P(ZRIAnimationInterop, OldWriterMoviesDecodeAlikeInBothReaders) {
  const bool lossy = GetParam();
  for (uint32_t interval : {0u, 3u}) {
    const std::vector<uint8_t> movie = OldMovie(lossy, interval);
    const auto newer = NewerFrames(movie);
    // Stops here on a wrong count, because the loop below indexes newer up to kFrames.
    ASSERT_EQ(newer.size(), kFrames);
    // Preload 0 reads on the caller's thread, 4 reads ahead on a second one; both must give the
    // same frames.
    for (int32_t preload : {0, 4}) {
      const auto old = OldFrames(movie, preload);
      for (uint32_t t = 0; t < kFrames; ++t) EXPECT_EQ(old[t], newer[t]) << lossy << " " << interval << " " << t;
    }
  }
}

TEST_P(ZRIAnimationInterop, NewerWriterMoviesPlayInTheOldReader) {
  const bool lossy = GetParam();
  for (uint32_t interval : {0u, 4u}) {
    const std::vector<uint8_t> movie = NewerMovie(lossy, interval);
    const auto newer = NewerFrames(movie);
    ASSERT_EQ(newer.size(), kFrames);
    const auto old = OldFrames(movie, 0);
    for (uint32_t t = 0; t < kFrames; ++t) EXPECT_EQ(old[t], newer[t]) << lossy << " " << interval << " " << t;
  }
}

// Runs each test twice, lossless (false) and lossy (true).
INSTANTIATE_TEST_SUITE_P(Kinds, ZRIAnimationInterop, ::testing::Values(false, true));

}  // namespace

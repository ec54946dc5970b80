// Lossy ZRI streams from the encoder decoded by the decoder: key frames of
// both transforms and samplings, a moving difference frame and a
// bidirectional one predicted from references set on the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_image_encoder.h"
#include "kolmo/zri_lossy_encode.h"
#include "zsl/kolmo_streams.h"

namespace zri_lossy_round_trip_test {

using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

// Fixture that fills the transform tables before each test, so every encoder and decoder made in a
// test body finds them ready.
class LossyRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { kolmoInitializeTransformTables(); }
};

// A negative h is kept in the header, while InfoOf takes its magnitude, so the sign tells the
// coders about line direction without changing the size of the pixel buffers.
ZRIImageInfo Header(int32_t w, int32_t h, uint32_t format, uint32_t bpp, uint32_t transformation,
                    uint32_t sampling) {
  // Value-initialised, so a field not set below never holds an indeterminate value.
  ZRIImageInfo i{};
  i.version = kZRIPresetVersion;
  i.transformation = transformation;
  i.architecture = kZRIArchitectureGamma;
  i.formatType = format;
  i.width = w;
  i.height = h;
  i.bitsPerPixel = bpp;
  i.samplingFlags = sampling;
  i.blockingDegree = 3;
  return i;
}

// Describes packed lines with a positive pitch, the layout Picture fills. A 45 x -38 header at 24
// bits gives height 38, pitchPixel 3 and pitchLine 135.
MirelGL::MGLImageInfo InfoOf(const ZRIImageInfo& h) {
  MirelGL::MGLImageInfo i;
  i.format = h.formatType;
  i.depth = h.bitsPerPixel;
  i.width = h.width;
  i.height = h.height < 0 ? -h.height : h.height;
  i.pitchPixel = int32_t(h.bitsPerPixel / 8);
  i.pitchLine = i.width * i.pitchPixel;
  return i;
}

// A smooth picture with some texture: shifted copies of it are exact.
uint8_t Scene(int x, int y, int k) {
  // The waves add at most 40 + 30 to 128, so v stays within 58 to 198 and the clamp never cuts.
  // Even a dither of 6 leaves the bytes unclipped, which keeps it symmetric. Being a formula, the
  // scene also has values at negative coordinates and past the picture's edge.
  const double v = 128 + 40 * std::sin(x * 0.21 + k * 1.3) * std::cos(y * 0.17 - k) +
                   30 * std::sin((x * x + 0.7 * y * y) * 0.002 + k);
  return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

// The scene moved by (-dx, -dy), with a dither of +-dither by the parity of
// x + y.
std::vector<uint8_t> Picture(int w, int h, int bpp, int dx = 0, int dy = 0, int dither = 0) {
  // Here bpp counts bytes a pixel, not bits as in Header; a 24-bit case passes 3.
  std::vector<uint8_t> p(size_t(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < bpp; ++k)
        p[(size_t(y) * w + x) * bpp + k] =
            uint8_t(std::clamp(Scene(x + dx, y + dy, k) + ((x + y) % 2 ? dither : -dither), 0, 255));
  return p;
}

// Compares only the first `channels` bytes of each pixel, in dB. The buffers must have the same
// size and line order. A mean square error of 1 gives about 48.1 dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bpp, int channels) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // With bpp 4 and channels 3 this skips bytes 3, 7, 11 and so on, the fourth byte of 32-bit
    // RGB, which carries no colour.
    if (int(i % bpp) >= channels) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  // Identical buffers would divide by zero, so they score a fixed 99, above every floor used here.
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

std::vector<uint8_t> EncodeFrame(MGLImageEncoder& e, const ZRIImageInfo& h, const std::vector<uint8_t>& pixels,
                                 uint32_t flags) {
  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // after a failure the caller goes on with whatever was written.
  EXPECT_EQ(e.EncodeImage(InfoOf(h), pixels.data(), &bits, flags), 0);
  // Nothing is flushed here, so EncodeImage itself must have pushed its last bits to the output
  // before it returns.
  return out.data_;
}

// Hands the result code back for the caller to check. The pixels must already have their full
// size, and their content matters for a difference frame decoded without reference images.
int32_t DecodeFrame(MGLImageDecoder& d, const std::vector<uint8_t>& stream, const ZRIImageInfo& h,
                    std::vector<uint8_t>* pixels, uint32_t flags) {
  MemoryInput in(stream);
  MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&in);
  return d.DecodeImage(InfoOf(h), pixels->data(), &bits, flags);
}

// The record only borrows the vector's memory: the vector must outlive it and must not be resized
// meanwhile. It is taken non-const because the analysis writes the residual through it.
MirelGL::MGLImageBuffer Record(const ZRIImageInfo& h, std::vector<uint8_t>& pixels) {
  MirelGL::MGLImageBuffer b;
  b.info = InfoOf(h);
  b.pixels = pixels.data();
  return b;
}

TEST_F(LossyRoundTrip, KeyFrames) {
  // The last field is the lowest PSNR accepted: 36 dB allows a mean square error of about 16, 42
  // dB one of about 4.
  const struct {
    const char* name;
    uint32_t format;
    uint32_t bpp;
    uint32_t transformation;
    uint32_t sampling;
    int channels;
    double psnr;
  } cases[] = {
      {"colour DCT 4:1:1", MirelGL::formatRGB, 24, kZRITransformDCT, kZRISamplingHalfChroma, 3, 36},
      {"colour DCT 4:4:4", MirelGL::formatRGB, 24, kZRITransformDCT, kZRISamplingFull, 3, 39},
      {"colour lapped 4:1:1", MirelGL::formatRGB, 24, kZRITransformLOT, kZRISamplingHalfChroma, 3, 33},
      {"colour lapped 4:4:4", MirelGL::formatRGB, 24, kZRITransformLOT, kZRISamplingFull, 3, 36},
      {"alpha DCT 4:1:1", MirelGL::formatARGB, 32, kZRITransformDCT, kZRISamplingHalfChroma, 4, 37},
      {"alpha lapped 4:4:4", MirelGL::formatARGB, 32, kZRITransformLOT, kZRISamplingFull, 4, 37},
      {"grey DCT", MirelGL::formatGray, 8, kZRITransformDCT, kZRISamplingFull, 1, 42},
      {"grey lapped", MirelGL::formatGray, 8, kZRITransformLOT, kZRISamplingHalfChroma, 1, 40},
  };
  for (const auto& c : cases) {
    for (int32_t sign : {1, -1}) {
      SCOPED_TRACE(testing::Message() << c.name << " height sign " << sign);
      // 45 x 38 makes 3 x 3 macroblocks of 16, the last column 13 pixels wide and the last row 6
      // lines high, so padding at both edges is exercised.
      const ZRIImageInfo h = Header(45, 38 * sign, c.format, c.bpp, c.transformation, c.sampling);
      MGLImageEncoder e;
      ASSERT_EQ(e.Initialize(h), 0);
      const std::vector<uint8_t> source = Picture(45, 38, int(c.bpp / 8));
      const std::vector<uint8_t> stream = EncodeFrame(e, h, source, 0);
      MGLImageDecoder d;
      ASSERT_EQ(d.Initialize(h), 0);
      std::vector<uint8_t> back(source.size(), 0);
      // Psnr compares line by line, so the picture has to come back in the source's line order;
      // the flag goes with the negative header height.
      ASSERT_EQ(DecodeFrame(d, stream, h, &back, sign < 0 ? kZRIDecodeLineOrder : 0), 0);
      const double psnr = Psnr(source, back, int(c.bpp / 8), c.channels);
      EXPECT_GE(psnr, c.psnr);
    }
  }
}

TEST_F(LossyRoundTrip, MovingDifferenceFrame) {
  // Lapped headers code difference frames with the DCT; a negative header
  // height turns both sides' lines over alike. 45 x 38 leaves cut
  // macroblocks at the right and bottom.
  for (uint32_t transformation : {kZRITransformDCT, kZRITransformLOT})
    for (int32_t sign : {1, -1})
      for (int w : {64, 45}) {
        SCOPED_TRACE(testing::Message() << transformation << " " << sign << " " << w);
        const int hgt = w == 64 ? 48 : 38;
        const ZRIImageInfo h =
            Header(w, hgt * sign, MirelGL::formatRGB, 32, transformation, kZRISamplingHalfChroma);
        std::vector<uint8_t> previous = Picture(w, hgt, 4);
        // The pixel at (10, 10) here equals the previous picture's at (13, 5), so a motion search
        // can find an exact match wherever the moved block stays inside the picture.
        const std::vector<uint8_t> current = Picture(w, hgt, 4, 3, -5);
        MGLImageEncoder e;
        ASSERT_EQ(e.Initialize(h), 0);
        // The analysis replaces these pixels with the difference from the prediction, so it works
        // on a copy and `current` stays intact for the final comparison.
        std::vector<uint8_t> residual = current;
        MirelGL::MGLImageBuffer cur = Record(h, residual), prev = Record(h, previous);
        int32_t change = 0;
        // Has to run before EncodeFrame on the same encoder: it leaves the motion data there that
        // the difference stream carries.
        ASSERT_EQ(e.AnalyzeDifferentialFrame(&cur, &prev, &change), 0);
        const std::vector<uint8_t> stream = EncodeFrame(e, h, residual, kZRIEncodeDifference);
        MGLImageDecoder d;
        ASSERT_EQ(d.Initialize(h), 0);
        const MirelGL::MGLImageInfo info = InfoOf(h);
        d.SetReferenceImages(&info, previous.data(), nullptr, nullptr);
        std::vector<uint8_t> back(current.size(), 0);
        const uint32_t order = sign < 0 ? kZRIDecodeLineOrder : 0;
        ASSERT_EQ(DecodeFrame(d, stream, h, &back, kZRIDecodeDifference | order), 0);
        EXPECT_GE(Psnr(current, back, 4, 3), w == 64 ? 38.0 : 35.5);  // cut macroblocks predict from vector 0
        // PSNR alone would not show a failed motion search, since a large residual can still be
        // coded well. The size does: the raw pictures take 12288 and 6840 bytes.
        EXPECT_LT(stream.size(), 400u);
      }
}

TEST_F(LossyRoundTrip, BidirectionalFrame) {
  const int w = 64, hgt = 48;
  const ZRIImageInfo h = Header(w, hgt, MirelGL::formatRGB, 32, kZRITransformDCT, kZRISamplingHalfChroma);
  // Both references off by a dither that their average cancels.
  std::vector<uint8_t> previous = Picture(w, hgt, 4, -3, -1, 6);
  // Both shifts have an even sum (-4 and 4), so matching pixels keep their parity: where the
  // previous picture is 6 too low, this one is 6 too high. Were just one sum odd, the errors would
  // agree instead of cancelling.
  std::vector<uint8_t> next = Picture(w, hgt, 4, 3, 1, -6);
  const std::vector<uint8_t> current = Picture(w, hgt, 4);
  MGLImageEncoder e;
  ASSERT_EQ(e.Initialize(h), 0);
  std::vector<uint8_t> residual = current;
  MirelGL::MGLImageBuffer cur = Record(h, residual), prev = Record(h, previous), nxt = Record(h, next);
  int32_t change = 0;
  ASSERT_EQ(e.AnalyzeDifferentialFrame(&cur, &prev, &change, &nxt), 0);
  // Every prediction kind occurs.
  const std::vector<uint8_t>& modes = e.LossyState()->motion.modes;
  // Checked before EncodeFrame, because encoding uses up the motion data that `modes` refers to.
  for (uint8_t mode : {kZRIModeForward, kZRIModeBackward, kZRIModeBidirectional})
    EXPECT_NE(std::count(modes.begin(), modes.end(), mode), 0) << int(mode);
  const std::vector<uint8_t> stream = EncodeFrame(e, h, residual, kZRIEncodeDifference);
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(h), 0);
  const MirelGL::MGLImageInfo info = InfoOf(h);
  d.SetReferenceImages(&info, previous.data(), &info, next.data());
  std::vector<uint8_t> back(current.size(), 0);
  ASSERT_EQ(DecodeFrame(d, stream, h, &back, kZRIDecodeDifference), 0);
  const double psnr = Psnr(current, back, 4, 3);
  // Prediction from one reference alone, left uncorrected, would be off by 6 everywhere: a mean
  // square error of 36, or about 32.6 dB.
  EXPECT_GE(psnr, 40.0);
}

// 24-bit frames: the analysis residual and the difference stream of a
// 3-byte image, decoded onto a 3-byte reference and destination.
// A stream cut at any byte fails, unless the cut takes only the zero bits
// that fill its last word: then the picture is the whole stream's. Zeros
// read past the data's end are no symbols, whether the rows are decoded on
// one thread or several and whatever the bit buffer's size.
TEST_F(LossyRoundTrip, CutStreamsFail) {
  const struct {
    uint32_t format, bpp, transformation, sampling;
    uint32_t processors;
  } cases[] = {
      {MirelGL::formatGray, 8, kZRITransformDCT, kZRISamplingFull, 1},
      {MirelGL::formatGray, 8, kZRITransformDCT, kZRISamplingFull, 4},
      {MirelGL::formatRGB, 24, kZRITransformLOT, kZRISamplingHalfChroma, 1},
      {MirelGL::formatARGB, 32, kZRITransformDCT, kZRISamplingHalfChroma, 2},
  };
  for (const auto& c : cases)
    for (uint32_t bufferSize : {4096u, 12u}) {
      SCOPED_TRACE(testing::Message() << c.bpp << " bits, transformation " << c.transformation << ", "
                                      << c.processors << " processors, buffer " << bufferSize);
      // 24 x 20 gives two macroblock rows, enough to share between threads, and a stream short
      // enough to cut at every byte.
      const ZRIImageInfo h = Header(24, 20, c.format, c.bpp, c.transformation, c.sampling);
      MGLImageEncoder e;
      ASSERT_EQ(e.Initialize(h), 0);
      const std::vector<uint8_t> source = Picture(24, 20, int(c.bpp / 8));
      const std::vector<uint8_t> stream = EncodeFrame(e, h, source, 0);
      ASSERT_GE(stream.size(), 8u);
      MGLImageDecoder d;
      d.SetProcessorCount(c.processors);
      ASSERT_EQ(d.Initialize(h), 0);
      // Cuts are compared with the decoded whole stream, not with the source, since the coding is
      // lossy.
      std::vector<uint8_t> whole(source.size(), 0);
      ASSERT_EQ(DecodeFrame(d, stream, h, &whole, 0), 0);
      size_t shortest = stream.size();  // the shortest cut that still decodes
      // Runs from one byte short down to n = 0, the empty stream; the decrement inside the test
      // keeps the unsigned n from wrapping within the loop.
      for (size_t n = stream.size(); n-- > 0;) {
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + n);
        MemoryInput in(cut);
        // Built here rather than through DecodeFrame, whose buffer size is fixed; 12 bytes force
        // many refills, so the end of data meets the buffer's edge in different places.
        MGLDecodeBitStream bits(bufferSize);
        bits.AttachInputStream(&in);
        std::vector<uint8_t> back(source.size(), 0);
        const int32_t r = d.DecodeImage(InfoOf(h), back.data(), &bits, 0);
        if (r == 0) {
          // Successful cuts must be consecutive. If 99 and 98 of 100 bytes decode and 97 fails, a
          // success at 96 finds shortest at 98 instead of 97 and is reported.
          ASSERT_EQ(shortest, n + 1) << "a shorter cut decodes after a longer one failed: " << n;
          ASSERT_EQ(back, whole) << n;
          shortest = n;
        }
      }
      // At most 3 bytes may go: a stream of 100 bytes must fail at 96 and below.
      EXPECT_GT(shortest + 4, stream.size());  // only the last word's padding may go
    }
}

TEST_F(LossyRoundTrip, DifferenceFrame24Bit) {
  for (uint32_t transformation : {kZRITransformDCT, kZRITransformLOT})
    for (uint32_t sampling : {kZRISamplingHalfChroma, kZRISamplingFull})
      for (int32_t sign : {1, -1})
        for (int w : {64, 45}) {
          SCOPED_TRACE(testing::Message() << transformation << " " << sampling << " " << sign << " " << w);
          const int hgt = w == 64 ? 48 : 38;
          const ZRIImageInfo h = Header(w, hgt * sign, MirelGL::formatRGB, 24, transformation, sampling);
          std::vector<uint8_t> previous = Picture(w, hgt, 3);
          const std::vector<uint8_t> current = Picture(w, hgt, 3, 3, -5);
          MGLImageEncoder e;
          ASSERT_EQ(e.Initialize(h), 0);
          std::vector<uint8_t> residual = current;
          MirelGL::MGLImageBuffer cur = Record(h, residual), prev = Record(h, previous);
          int32_t change = 0;
          ASSERT_EQ(e.AnalyzeDifferentialFrame(&cur, &prev, &change), 0);
          const std::vector<uint8_t> stream = EncodeFrame(e, h, residual, kZRIEncodeDifference);
          MGLImageDecoder d;
          ASSERT_EQ(d.Initialize(h), 0);
          const MirelGL::MGLImageInfo info = InfoOf(h);
          d.SetReferenceImages(&info, previous.data(), nullptr, nullptr);
          std::vector<uint8_t> back(current.size(), 0);
          const uint32_t order = sign < 0 ? kZRIDecodeLineOrder : 0;
          ASSERT_EQ(DecodeFrame(d, stream, h, &back, kZRIDecodeDifference | order), 0);
          EXPECT_GE(Psnr(current, back, 3, 3), w == 64 ? 38.0 : 35.5);
          // Without SetReferenceImages the destination holds the reference.
          MGLImageDecoder d2;
          ASSERT_EQ(d2.Initialize(h), 0);
          // Decoded in place: vectors point into neighbouring areas, so the prediction must come
          // from the old pixels, not from macroblocks already rewritten. Exact equality with
          // `back` would show any mix-up.
          std::vector<uint8_t> onto = previous;
          ASSERT_EQ(DecodeFrame(d2, stream, h, &onto, kZRIDecodeDifference | order), 0);
          EXPECT_EQ(onto, back);
        }
}

}  // namespace

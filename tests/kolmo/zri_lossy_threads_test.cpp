// Lossy ZRI encoding on several threads: seeded images code to the streams
// held from the one-thread encoder (size and checksum), whatever the thread
// count, for both transforms, both samplings, grey, alpha, odd sizes, rate
// control and difference frames with motion data; a stopping callback
// stops the threaded encoder with its result; the difference-frame
// analysis gives the same motion data and residuals on any thread count;
// the movie writer writes the files held from its one-thread form.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "kolmo/mgl_image_encoder.h"
#include "kolmo/mgl_media_file_writer.h"
#include "kolmo/zri_frame_analysis.h"
#include "kolmo/zri_lossy_encode.h"
#include "system/s_smart_buffer.h"
#include "system/s_thread.h"
#include "tests/kolmo/zri_test_images.h"
#include "zsl/kolmo_streams.h"

namespace zri_lossy_threads_test {

using namespace Kolmo;
using kolmo_test::MemoryOutput;

using LossyThreads = kolmo_test::StockThreadsTest;

// FNV-1a in 64 bits: start from the offset basis, and for each byte xor first, then multiply by
// the prime, wrapping modulo 2^64. The held checksums depend on this exact order and on both
// constants, so any change here invalidates every one of them. An empty vector gives the offset
// basis itself.
uint64_t Fnv(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Smooth waves with seeded noise, channels bytes a pixel.
std::vector<uint8_t> Picture(int32_t w, int32_t h, uint32_t channels, uint32_t seed, int shift = 0) {
  // The product is taken in size_t from its first factor on, so it is not computed in 32 bits.
  std::vector<uint8_t> p(size_t(w) * h * channels);
  uint32_t x = seed;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w; ++i)
      for (uint32_t c = 0; c < channels; ++c) {
        // One generator step per channel byte, in raster order, whatever the shift. Two pictures
        // of the same seed and size therefore carry identical noise in place, and only the waves
        // move between them.
        x = x * 1103515245u + 12345u;
        const double wave = 90 * std::sin((i + shift) * 0.11 + c) * std::cos(y * 0.07 - c * 0.5);
        // The wave spans 38 to 218 and the noise adds -16 to 15, so values stay within 22 to 233
        // and the cast to a byte never wraps. The noise is taken from bits 16 to 20 because the
        // low bits of such a generator repeat with short periods.
        p[(size_t(y) * w + i) * channels + c] = uint8_t(int(128 + wave) + int((x >> 16) & 31) - 16);
      }
  return p;
}

// Builds the codec header for eight bits a channel. One channel gives grey, four give ARGB, and
// any other count falls through to RGB.
ZRIImageInfo Header(int32_t w, int32_t h, uint32_t channels, uint32_t transformation, uint32_t sampling) {
  const uint32_t format =
      channels == 1 ? MirelGL::formatGray : (channels == 4 ? MirelGL::formatARGB : MirelGL::formatRGB);
  ZRIImageInfo i = kolmo_test::CodecHeader(transformation, kZRIArchitectureGamma, format, channels * 8, w, h);
  i.samplingFlags = sampling;
  return i;
}

struct Case {
  const char* what;
  int32_t w, h;
  uint32_t channels;
  uint32_t transformation;
  uint32_t sampling;
  int32_t targetBytes;  // rate control around this size; 0: none
  bool difference;      // a difference frame analysed against a shifted picture
  size_t size;
  uint64_t checksum;
};

// The sizes and checksums belong to the exact pictures that EncodeCase seeds from the width and
// channel count. Changing a dimension, channel count or target in a row means that its held values
// no longer apply.
const Case kCases[] = {
    {"4:1:1 with rate control", 200, 120, 3, kZRITransformDCT, kZRISamplingHalfChroma, 2000, false, 5648, 0x9ac6dfb030e8508full},
    {"4:4:4 odd size", 77, 53, 3, kZRITransformDCT, kZRISamplingFull, 0, false, 5436, 0x1dda274b3b1a7e36ull},
    {"alpha 4:1:1", 96, 80, 4, kZRITransformDCT, kZRISamplingHalfChroma, 0, false, 4164, 0xe7425ab8e85fe2b1ull},
    {"grey", 64, 70, 1, kZRITransformDCT, kZRISamplingFull, 0, false, 1400, 0x9a217002e4792873ull},
    {"lapped with rate control", 90, 61, 3, kZRITransformLOT, kZRISamplingHalfChroma, 900, false, 2592, 0xf2efb24e04ed1d54ull},
    {"difference with motion", 96, 64, 4, kZRITransformDCT, kZRISamplingHalfChroma, 0, true, 2596, 0xabb5a577ec39a9a1ull},
};

// Codes one row of the table and returns the stream. The checks are EXPECT and not ASSERT because
// a fatal gtest assertion cannot be used in a function that returns a value; a failed step is
// reported and the function carries on.
std::vector<uint8_t> EncodeCase(const Case& c, uint32_t processors) {
  const ZRIImageInfo h = Header(c.w, c.h, c.channels, c.transformation, c.sampling);
  MGLImageEncoder e;
  // Set before Initialize, since the worker list is checked directly after that call.
  e.SetProcessorCount(processors);
  EXPECT_EQ(e.Initialize(h), 0);
  // Workers for every row up to the count asked, none for one thread.
  const uint32_t rows = e.LossyState()->setupDown;
  EXPECT_EQ(e.LossyState()->workers.size(), processors < 2 ? 0u : std::min(processors, rows)) << c.what;
  IMAGE_ENCODE_PARAMETER p;
  if (c.targetBytes != 0) {
    // The window is an eighth either side of the target: 2000 gives 1750 to 2250, and 900 gives
    // 788 to 1012 because the division truncates. With a target of 0 the parameter keeps its
    // defaults.
    p.maxCodedSize = c.targetBytes + c.targetBytes / 8;
    p.minCodedSize = c.targetBytes - c.targetBytes / 8;
  }
  e.SetEncodeParameter(p);
  // The seed follows from the case, so every processor count codes the same picture: 3 channels
  // and width 200 give 7 + 93 + 200 = 300.
  std::vector<uint8_t> pixels = Picture(c.w, c.h, c.channels, 7u + c.channels * 31u + uint32_t(c.w));
  uint32_t flags = 0;
  std::vector<uint8_t> previous;
  if (c.difference) {
    // Same seed with a shift of 3, so the waves lie three pixels away from the current picture
    // while the noise stays put.
    previous = Picture(c.w, c.h, c.channels, 7u + c.channels * 31u + uint32_t(c.w), 3);
    MirelGL::MGLImageBuffer cur, prev;
    cur.info = prev.info = kolmo_test::PlainImage(h);
    // EncodeImage below is given this same buffer, so it codes whatever the analysis has left in
    // it. The analysis must run first, on the same encoder object.
    cur.pixels = pixels.data();
    prev.pixels = previous.data();
    int32_t change = 0;
    EXPECT_EQ(e.AnalyzeDifferentialFrame(&cur, &prev, &change), 0);
    flags = kZRIEncodeDifference;
  }
  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  EXPECT_EQ(e.EncodeImage(kolmo_test::PlainImage(h), pixels.data(), &bits, flags), 0);
  return out.data_;
}

// The one-processor run is held to the table as well. A mismatch at every count points to a change
// in the coding itself, while one only at higher counts points to the threading.
TEST_F(LossyThreads, SeededImagesCodeToTheHeldStreams) {
  for (const Case& c : kCases)
    for (uint32_t processors : {1u, 2u, 3u, 8u}) {
      const std::vector<uint8_t> stream = EncodeCase(c, processors);
      EXPECT_EQ(stream.size(), c.size) << c.what << ", " << processors << " processors";
      EXPECT_EQ(Fnv(stream), c.checksum) << c.what << ", " << processors << " processors";
    }
}

// Stops after the sixth macroblock's callback; the callbacks come in
// raster order on either path.
class StoppingEncoder : public MGLImageEncoder {
 public:
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  int32_t OnEncodedBlock(uint32_t row, uint32_t column) override {
    seen.emplace_back(row, column);
    // Only the sixth call returns non-zero. Should the encoder go on after it, the further calls
    // would return 0 but still add to the list, and the comparison in the test would fail. The
    // list has no lock, so the callbacks must not overlap.
    return seen.size() == 6 ? 7 : 0;
  }
};

TEST_F(LossyThreads, CallbackStopsWithItsResult) {
  const Case& c = kCases[0];
  for (uint32_t processors : {1u, 4u}) {
    const ZRIImageInfo h = Header(c.w, c.h, c.channels, c.transformation, c.sampling);
    StoppingEncoder e;
    e.SetProcessorCount(processors);
    ASSERT_EQ(e.Initialize(h), 0);
    const std::vector<uint8_t> pixels = Picture(c.w, c.h, c.channels, 3);
    MemoryOutput out;
    MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&out);
    // The callback's own value, 7, has to come back as the result of EncodeImage, not merely some
    // non-zero code.
    EXPECT_EQ(e.EncodeImage(kolmo_test::PlainImage(h), pixels.data(), &bits, 0), 7) << processors;
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}};
    EXPECT_EQ(e.seen, expected) << processors;
    // A stopped image must leave nothing in the output, not even the macroblocks already reported.
    EXPECT_TRUE(out.data_.empty()) << processors;
  }
}


// ---- difference-frame analysis as a wavefront of rows ----

struct AnalysisOutcome {
  int32_t result = -1;
  int32_t change = 0;
  std::vector<uint8_t> residual;
  std::vector<uint8_t> modes;
  std::vector<uint8_t> vectors;
  uint32_t intraCount = 0;
  double meanError = 0.0;
  double largestError = 0.0;
};

// Describes the vector's bytes as an image without copying them, so the vector must outlive the
// record and must not be resized meanwhile. Lines are packed with no padding: width 75 at 24 bits
// gives a line pitch of 225.
MirelGL::MGLImageBuffer Record(std::vector<uint8_t>& pixels, int32_t w, int32_t h, uint32_t depth, uint32_t format) {
  MirelGL::MGLImageBuffer b;
  b.info.format = format;
  b.info.depth = depth;
  b.info.width = w;
  b.info.height = h;
  b.info.pitchPixel = int32_t(depth / 8);
  b.info.pitchLine = w * b.info.pitchPixel;
  b.pixels = pixels.data();
  return b;
}

TEST_F(LossyThreads, AnalysisGivesTheSameMotionOnAnyThreadCount) {
  const struct {
    const char* what;
    int32_t w, h;
    uint32_t depth;
    uint32_t format;
    bool bidirectional;
    int noiseRows;  // lines of fresh noise at the top, which go intra
  } cases[] = {
      {"forward, 24-bit", 160, 96, 24, MirelGL::formatRGB, false, 0},
      {"forward, odd size, intra rows", 101, 83, 32, MirelGL::formatRGB, false, 20},
      {"bidirectional, alpha", 128, 80, 32, MirelGL::formatARGB, true, 0},
      {"bidirectional, odd size", 75, 41, 24, MirelGL::formatRGB, true, 9},
  };
  for (const auto& c : cases) {
    const uint32_t bytes = c.depth / 8;
    const std::vector<uint8_t> before = Picture(c.w, c.h, bytes, 11, 0);
    // The shifts 0, 3 and 6 put the current picture midway between its neighbours. The three seeds
    // differ, so the noise does not cancel and a residual remains even where the motion fits.
    const std::vector<uint8_t> after = Picture(c.w, c.h, bytes, 13, 6);
    std::vector<uint8_t> now = Picture(c.w, c.h, bytes, 12, 3);
    uint32_t x = 99;
    for (size_t i = 0; i < size_t(c.noiseRows) * c.w * bytes; ++i) now[i] = uint8_t((x = x * 69069u + 1u) >> 24);
    AnalysisOutcome plain;
    // The count 1 must stay first, because its pass fills the outcome that the later ones are
    // compared with.
    for (uint32_t threads : {1u, 2u, 3u, 8u}) {
      // Fresh copies for every pass, since the residual is read back from the current picture's
      // own buffer and a second run on it would start from different pixels.
      std::vector<uint8_t> current = now;
      std::vector<uint8_t> previous = before;
      std::vector<uint8_t> next = after;
      MirelGL::MGLImageBuffer cur = Record(current, c.w, c.h, c.depth, c.format);
      const MirelGL::MGLImageBuffer prev = Record(previous, c.w, c.h, c.depth, c.format);
      const MirelGL::MGLImageBuffer nxt = Record(next, c.w, c.h, c.depth, c.format);
      ZRIMotionData m;
      AnalysisOutcome o;
      // A null next picture selects the forward-only analysis.
      o.result = zriAnalyzeDifferentialFrame(&m, c.w, c.h, &cur, &prev, &o.change, c.bidirectional ? &nxt : nullptr,
                                             threads);
      o.residual = current;
      o.modes = m.modes;
      o.vectors = m.vectors;
      o.intraCount = m.intraCount;
      o.meanError = m.meanError;
      o.largestError = m.largestError;
      ASSERT_EQ(o.result, 0) << c.what;
      if (threads == 1) {
        plain = o;
        // Guards the test itself: without any intra block, the forward case with noise rows would
        // not exercise that path.
        if (c.noiseRows != 0 && !c.bidirectional) {
          EXPECT_GT(o.intraCount, 0u) << c.what;
        }
        continue;
      }
      EXPECT_EQ(o.change, plain.change) << c.what << ", " << threads << " threads";
      EXPECT_EQ(o.residual, plain.residual) << c.what << ", " << threads << " threads";
      EXPECT_EQ(o.modes, plain.modes) << c.what << ", " << threads << " threads";
      EXPECT_EQ(o.vectors, plain.vectors) << c.what << ", " << threads << " threads";
      EXPECT_EQ(o.intraCount, plain.intraCount) << c.what << ", " << threads << " threads";
      // Summed in the same order: equal to the bit.
      EXPECT_EQ(o.meanError, plain.meanError) << c.what << ", " << threads << " threads";
      EXPECT_EQ(o.largestError, plain.largestError) << c.what << ", " << threads << " threads";
    }
  }
}


// ---- the movie writer ----

// A lossy movie of a moving seeded picture: key frame 0, two deferred
// frames before each reference; the file's size and checksum.
std::pair<uint64_t, uint64_t> WriteMovie(int32_t w, int32_t h, int frames, uint32_t preset) {
  // Declared before the writer, so it is destroyed after it.
  MSystem::SSmartBuffer file;
  MGLMediaFileWriter writer;
  ZRIImageInfo header = {};
  header.formatType = MirelGL::formatRGB;
  header.width = w;
  header.height = -h;
  header.bitsPerPixel = 32;
  IMAGE_ENCODE_PARAMETER parameter;
  parameter.LoadPreset(preset, &header);
  EXPECT_EQ(writer.Open(&file, zriKindMovie, false), 0);
  EXPECT_EQ(writer.BeginFileHeader(0, 0, 3), 0);
  EXPECT_EQ(writer.WriteImageInfo(header), 0);
  EXPECT_EQ(writer.EndFileHeader(), 0);
  writer.SetEncodeParameters(parameter);
  EXPECT_EQ(writer.BeginStream(), 0);
  MirelGL::MGLImage frame;
  EXPECT_EQ(frame.CreateImage(w, h, MirelGL::formatRGB, 32, 0), 0);
  for (int t = 0; t < frames; ++t) {
    // The waves move two pixels a frame, while the fixed seed keeps the noise in place.
    const std::vector<uint8_t> picture = Picture(w, h, 4, 5, 2 * t);
    {
      // The inner block ends the lock before the frame is handed to the writer.
      MirelGL::MGLImageBuffer b;
      MirelGL::MGLImageBufferLock lock(&frame, b, MirelGL::MGLImageObject::lockReadWrite);
      // Copied line by line because the image's line pitch need not equal w * 4; the signed offset
      // also allows for a negative pitch.
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(b.pixels + ptrdiff_t(y) * b.info.pitchLine, &picture[size_t(y) * w * 4], size_t(w) * 4);
    }
    EXPECT_EQ(writer.WriteImageFrame(&frame), 0) << t;
  }
  EXPECT_EQ(writer.EndStream(uint32_t(frames) * 33), 0);
  // Closed before the length is taken, so that the bytes hashed are those of the finished file.
  writer.Close();
  std::vector<uint8_t> bytes(file.GetLength());
  file.Seek(0, 0);
  EXPECT_EQ(file.Read(bytes.data(), uint32_t(bytes.size())), bytes.size());
  return {bytes.size(), Fnv(bytes)};
}

// Written with the frame coder's row workers, the analysis wavefront and
// the reused residual and deferral images, the files are the ones held
// from the one-thread writer that took fresh images for every frame.
TEST_F(LossyThreads, MovieWriterWritesTheHeldFiles) {
  // Ten frames make the key frame and three full groups of three. Eight make the key frame, two
  // groups and one frame left over, so the end of the stream is also reached with a group
  // incomplete.
  const struct {
    int32_t w, h;
    int frames;
    uint32_t preset;
    uint64_t size;
    uint64_t checksum;
  } cases[] = {
      {96, 80, 10, 1, 10068, 0xad372b2fd52d6348ull},
      {75, 53, 8, 3, 13624, 0x13339102c2e07f14ull},
  };
  for (const auto& c : cases) {
    const std::pair<uint64_t, uint64_t> file = WriteMovie(c.w, c.h, c.frames, c.preset);
    EXPECT_EQ(file.first, c.size) << c.w << " x " << c.h;
    EXPECT_EQ(file.second, c.checksum) << c.w << " x " << c.h;
  }
}

}  // namespace zri_lossy_threads_test

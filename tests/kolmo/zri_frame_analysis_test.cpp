// Difference-frame analysis: modes, vectors, residuals, change measure and
// the per-byte average.
#include "kolmo/zri_frame_analysis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "system/s_system.h"

namespace zri_frame_analysis_test {

using namespace Kolmo;
using MirelGL::MGLImageBuffer;

// Owns the pixels and a buffer record that points into them. The analysis writes its residuals
// into the current image, so a test that needs the original pixels afterwards has to make a copy
// first.
struct Image {
  std::vector<uint8_t> data;
  MGLImageBuffer buffer;

  // Starts with all bytes zero and lines packed without padding, pitchLine = width x bytes per
  // pixel. At relies on that packing.
  Image(int w, int h, int depth, uint32_t format = MirelGL::formatRGB) {
    const int bpp = depth / 8;
    data.assign(size_t(w) * h * bpp, 0);
    buffer.info.format = format;
    buffer.info.depth = static_cast<uint32_t>(depth);
    buffer.info.width = w;
    buffer.info.height = h;
    buffer.info.pitchPixel = bpp;
    buffer.info.pitchLine = w * bpp;
    buffer.pixels = data.data();
  }
  // Copying buffer alone would leave pixels pointing at the other image's data, so the pointer is
  // set again to the copied bytes. Functions that return an Image by value depend on this too.
  Image(const Image& other) : data(other.data), buffer(other.buffer) { buffer.pixels = data.data(); }
  int Bpp() const { return static_cast<int>(buffer.info.depth / 8); }
  // Counts from the first line in memory whatever the sign of a pitch. At 32 bits, At(48, 0) is
  // byte 192.
  uint8_t* At(int x, int y) { return data.data() + (size_t(y) * buffer.info.width + x) * Bpp(); }
  // The same pixels as a record walked bottom line first.
  MGLImageBuffer Flipped() {
    // The record starts at the last line and steps backwards. It shares the image's bytes, so
    // residuals written through it land in this image.
    MGLImageBuffer b = buffer;
    b.pixels = At(0, buffer.info.height - 1);
    b.info.pitchLine = -buffer.info.pitchLine;
    return b;
  }
};

// A hash of position, byte index and seed, with unsigned arithmetic that wraps. The same seed
// gives the same image every time, which the tests use to rebuild one, while different seeds give
// images with no useful match between them.
uint8_t Noise(int x, int y, int k, uint32_t seed) {
  uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(k) * 83492791u ^ seed;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<uint8_t>(v);
}

Image NoiseImage(int w, int h, int depth, uint32_t seed) {
  Image img(w, h, depth);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < img.Bpp(); ++k) img.At(x, y)[k] = Noise(x, y, k, seed);
  return img;
}

// Current pixel (x, y) = previous pixel (x + sx, y + sy), noise where that
// falls outside.
Image Shifted(Image& previous, int sx, int sy, uint32_t seed) {
  const int w = previous.buffer.info.width;
  const int h = previous.buffer.info.height;
  // The seed has to differ from the one previous was made with. With the same seed the filler
  // would equal previous at the same position and match with vector zero, hiding the edges the
  // tests look at.
  Image img = NoiseImage(w, h, int(previous.buffer.info.depth), seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x + sx >= 0 && x + sx < w && y + sy >= 0 && y + sy < h)
        for (int k = 0; k < img.Bpp(); ++k) img.At(x, y)[k] = previous.At(x + sx, y + sy)[k];
  return img;
}

// The motion entries with the differencing undone.
std::vector<int8_t> Vectors(const ZRIMotionData& m, uint32_t across) {
  // Each macroblock has four bytes, stored as the change from its left neighbour and then from the
  // row above. The sums run top to bottom and left to right because each one needs a neighbour
  // that is already restored. across must be the number of macroblock columns, or the rows are
  // split in the wrong places.
  std::vector<uint8_t> v = m.vectors;
  const size_t down = v.size() / 4 / across;
  for (size_t r = 1; r < down; ++r)
    for (size_t i = r * across * 4; i < (r + 1) * across * 4; ++i) v[i] = uint8_t(v[i] + v[i - across * 4]);
  for (size_t r = 0; r < down; ++r)
    for (size_t c = 1; c < across; ++c)
      for (int k = 0; k < 4; ++k) {
        const size_t i = (r * across + c) * 4 + k;
        // The sums wrap at 8 bits on purpose. A 2 followed by -30 is stored as 2 and 224; 2 + 224
        // = 226, which read as int8_t is -30 again.
        v[i] = uint8_t(v[i] + v[i - 4]);
      }
  return std::vector<int8_t>(v.begin(), v.end());
}

TEST(ZRIFrameAnalysis, IdenticalFramesPredictForwardWithNoResidual) {
  for (int depth : {24, 32}) {
    Image previous = NoiseImage(40, 35, depth, 1);
    Image current(previous);
    ZRIMotionData m;
    // Starts at a value the test does not expect, so the 0 below proves that the analysis wrote
    // it.
    int32_t change = -1;
    ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 40, 35, &current.buffer, &previous.buffer, &change, nullptr), 0);
    EXPECT_EQ(change, 0);
    // Macroblocks are 16 x 16 and cut ones count in full: 40 and 35 pixels both round up to 3.
    EXPECT_EQ(m.macroblocks, 3u * 3u);
    EXPECT_EQ(m.referenceKind, kZRIReferenceForward);
    EXPECT_EQ(m.intraCount, 0u);
    EXPECT_EQ(m.meanError, 0.0);
    for (uint8_t mode : m.modes) EXPECT_EQ(mode, kZRIModeForward);
    for (uint8_t v : m.vectors) EXPECT_EQ(v, 0);
    // After the call current no longer holds the picture but its residual, which is zero
    // throughout for identical frames, the cut macroblocks included.
    for (uint8_t b : current.data) ASSERT_EQ(b, 0);
  }
}

TEST(ZRIFrameAnalysis, KnownShiftIsFoundAndCutMacroblocksKeepVectorZero) {
  Image previous = NoiseImage(64, 56, 32, 2);
  Image current = Shifted(previous, 3, -5, 3);
  // Kept because the analysis overwrites current, and the intra check at the end needs the pixels
  // as they were.
  const Image original(current);
  ZRIMotionData m;
  int32_t change = 0;
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 64, 56, &current.buffer, &previous.buffer, &change, nullptr), 0);
  const std::vector<int8_t> v = Vectors(m, 4);
  for (int my = 0; my < 4; ++my)
    for (int mx = 0; mx < 4; ++mx) {
      const size_t i = size_t(my) * 4 + mx;
      const int8_t* e = &v[i * 4];
      SCOPED_TRACE(testing::Message() << mx << "," << my);
      // Vectors stay in range and whole pixels unless refined (never here).
      for (int k = 0; k < 4; ++k) EXPECT_EQ(e[k] % 2, 0);
      if (my == 3) {  // cut by the bottom edge (56 = 3 x 16 + 8)
        EXPECT_EQ(e[0], 0);
        EXPECT_EQ(e[1], 0);
      }
      // Interior macroblocks whose shifted area lies in the frame.
      if (mx <= 2 && my >= 1 && my <= 2) {
        EXPECT_EQ(m.modes[i], kZRIModeForward);
        EXPECT_EQ(e[0], 6);
        EXPECT_EQ(e[1], -10);
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16 * 4; ++x) ASSERT_EQ(current.At(mx * 16, my * 16 + y)[x], 0);
      }
    }
  // Noise against unrelated noise is intra: pixels halved.
  EXPECT_EQ(m.modes[3], kZRIModeIntra);
  // Macroblock 3 is the right end of the top row, starting at x = 48. An intra macroblock keeps
  // its own pixels at half value, where a predicted one would hold differences.
  EXPECT_EQ(current.At(48, 0)[0], original.data[48 * 4] >> 1);
}

TEST(ZRIFrameAnalysis, HalfPixelRefinementWinsForAveragedMotion) {
  Image previous = NoiseImage(48, 48, 24, 4);
  Image current(previous);
  // The middle macroblock is the average of offsets (3, 1) and (4, 1) (the
  // coarse grid has odd offsets only).
  for (int y = 16; y < 32; ++y)
    for (int x = 16; x < 32; ++x)
      for (int k = 0; k < 3; ++k)
        current.At(x, y)[k] = uint8_t((previous.At(x + 3, y + 1)[k] + previous.At(x + 4, y + 1)[k]) >> 1);
  ZRIMotionData m;
  int32_t change = 0;
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 48, 48, &current.buffer, &previous.buffer, &change, nullptr), 0);
  const std::vector<int8_t> v = Vectors(m, 3);
  EXPECT_EQ(m.modes[4], kZRIModeForward);
  // Macroblock 4 is the middle of 3 x 3, so its vector starts at 4 x 4 = 16. Halfway between 3 and
  // 4 is 3.5 pixels, or 7 half pixels, and 1 line down is 2.
  EXPECT_EQ(v[16], 7);
  EXPECT_EQ(v[17], 2);
  // Here x counts bytes from the start of the line: 48 to 95 are pixels 16 to 31 at 3 bytes each.
  for (int y = 16; y < 32; ++y)
    for (int x = 16 * 3; x < 32 * 3; ++x) ASSERT_EQ(current.At(0, y)[x], 0) << x << "," << y;
}

TEST(ZRIFrameAnalysis, ResidualIsHalvedTowardZeroAndChangeIsTheLargestJump) {
  Image previous(16, 16, 24);
  Image current(16, 16, 24);
  for (auto& b : previous.data) b = 100;
  for (auto& b : current.data) b = 100;
  current.At(5, 0)[1] = 103;  // +3 -> 1
  current.At(6, 0)[2] = 95;   // -5 -> -2
  ZRIMotionData m;
  int32_t change = 0;
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 16, 16, &current.buffer, &previous.buffer, &change, nullptr), 0);
  EXPECT_EQ(m.modes[0], kZRIModeForward);
  // Residuals are signed bytes kept in unsigned storage, hence the casts. Halving goes toward
  // zero: 3 gives 1 and -5 gives -2, where an arithmetic shift would give -3.
  EXPECT_EQ(int8_t(current.At(5, 0)[1]), 1);
  EXPECT_EQ(int8_t(current.At(6, 0)[2]), -2);
  // The change is measured before halving and without sign: the larger of 3 and 5, not the 2 that
  // is left in the residual.
  EXPECT_EQ(change, 5);
}

TEST(ZRIFrameAnalysis, AllIntraReportsTheLargestChangeMarker) {
  Image previous = NoiseImage(32, 32, 24, 5);
  Image current = NoiseImage(32, 32, 24, 6);
  ZRIMotionData m;
  int32_t change = 0;
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 32, 32, &current.buffer, &previous.buffer, &change, nullptr), 0);
  // 32 x 32 makes four macroblocks, and all of them are intra. With no predicted macroblock to
  // measure, change takes the marker value instead of a difference.
  EXPECT_EQ(m.intraCount, 4u);
  EXPECT_EQ(change, kZRIChangeAllIntra);
}

TEST(ZRIFrameAnalysis, NextFrameChoosesAmongForwardBackwardAndBoth) {
  Image previous = NoiseImage(32, 32, 24, 7);
  Image next = NoiseImage(32, 32, 24, 8);
  struct Case {
    const char* name;
    int source;  // 0 previous, 1 next, 2 their average
    uint8_t mode;
  } cases[] = {{"like previous", 0, kZRIModeForward}, {"like next", 1, kZRIModeBackward}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, since the analysis turns it into a residual while previous and
    // next are used again.
    Image current(c.source == 0 ? previous : next);
    ZRIMotionData m;
    int32_t change = 0;
    ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 32, 32, &current.buffer, &previous.buffer, &change, &next.buffer), 0);
    EXPECT_EQ(m.referenceKind, kZRIReferenceBidirectional);
    EXPECT_EQ(m.intraCount, 0u);
    for (uint8_t mode : m.modes) EXPECT_EQ(mode, c.mode);
    for (uint8_t v : m.vectors) EXPECT_EQ(v, 0);
    for (uint8_t b : current.data) ASSERT_EQ(b, 0);
    EXPECT_EQ(change, 0);
  }
  // Unrelated noise everywhere: never intra with a next frame.
  Image current = NoiseImage(32, 32, 24, 9);
  ZRIMotionData m;
  int32_t change = 0;
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 32, 32, &current.buffer, &previous.buffer, &change, &next.buffer), 0);
  EXPECT_EQ(m.intraCount, 0u);
  EXPECT_LT(change, kZRIChangeAllIntra);
}

TEST(ZRIFrameAnalysis, BidirectionalWhenTheAverageBeatsBoth) {
  // Forward and backward errors of equal size and opposite sign: the
  // average predicts exactly.
  Image current = NoiseImage(16, 16, 24, 10);
  // Brings the bytes into 64 to 191, so adding or subtracting 6 below cannot wrap.
  for (auto& b : current.data) b = uint8_t(b / 2 + 64);
  Image previous(current);
  Image next(current);
  for (size_t i = 0; i < current.data.size(); ++i) {
    // i / 3 is the pixel number, so the sign alternates from pixel to pixel. At a byte of 100 the
    // two frames hold 94 and 106, and their average is 100 again.
    const int d = (i / 3) % 2 ? 6 : -6;
    previous.data[i] = uint8_t(current.data[i] + d);
    next.data[i] = uint8_t(current.data[i] - d);
  }
  ZRIMotionData m;
  int32_t change = 0;
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 16, 16, &current.buffer, &previous.buffer, &change, &next.buffer), 0);
  EXPECT_EQ(m.modes[0], kZRIModeBidirectional);
  for (uint8_t b : current.data) ASSERT_EQ(b, 0);
  // One side three times better: that side alone.
  Image again = NoiseImage(16, 16, 24, 10);
  for (auto& b : again.data) b = uint8_t(b / 2 + 64);
  // The first call replaced current by its residual, so the picture was rebuilt from the same
  // seed. previous is still off by 6 while next is now off by only 2, and averaging the two would
  // make the prediction worse than next alone.
  for (size_t i = 0; i < again.data.size(); ++i) {
    const int d = (i / 3) % 2 ? 2 : -2;
    next.data[i] = uint8_t(again.data[i] - d);
  }
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 16, 16, &again.buffer, &previous.buffer, &change, &next.buffer), 0);
  EXPECT_EQ(m.modes[0], kZRIModeBackward);
}

TEST(ZRIFrameAnalysis, MismatchedFramesFailAndKeepMotionData) {
  Image previous = NoiseImage(32, 32, 24, 11);
  Image current(previous);
  ZRIMotionData m;
  int32_t change = 0;
  // This successful call fills m with real values, so the refused calls below can be seen to leave
  // them as they are.
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 32, 32, &current.buffer, &previous.buffer, &change, nullptr), 0);
  const std::vector<uint8_t> modes = m.modes;
  Image wide = NoiseImage(48, 32, 24, 12);
  Image deep = NoiseImage(32, 32, 32, 12);
  Image tall = NoiseImage(32, 48, 24, 12);
  Image grey(32, 32, 8);
  struct Case {
    MGLImageBuffer* current;
    MGLImageBuffer* previous;
    int32_t w, h;
  } cases[] = {{&wide.buffer, &previous.buffer, 32, 32}, {&deep.buffer, &previous.buffer, 32, 32},
               {&current.buffer, &previous.buffer, 48, 32}, {&current.buffer, &previous.buffer, 32, 16},
               {&tall.buffer, &previous.buffer, 32, 32},   {&grey.buffer, &grey.buffer, 32, 32}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> before = current.data;
    EXPECT_EQ(zriAnalyzeDifferentialFrame(&m, c.w, c.h, c.current, c.previous, &change, nullptr), 1);
    EXPECT_EQ(current.data, before);
    EXPECT_EQ(m.modes, modes);
    EXPECT_EQ(m.macroblocks, 4u);
  }
  // A next frame of another size is refused too.
  EXPECT_EQ(zriAnalyzeDifferentialFrame(&m, 32, 32, &current.buffer, &previous.buffer, &change, &tall.buffer), 1);
}

TEST(ZRIFrameAnalysis, HeightSignOfTheHeaderDoesNotChangeTheWalk) {
  Image previous = NoiseImage(48, 40, 24, 13);
  Image a = Shifted(previous, -3, 5, 14);
  // Copied before the first analysis, which overwrites a.
  Image b(a);
  ZRIMotionData ma, mb;
  int32_t ca = 0, cb = 0;
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&ma, 48, 40, &a.buffer, &previous.buffer, &ca, nullptr), 0);
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&mb, 48, -40, &b.buffer, &previous.buffer, &cb, nullptr), 0);
  EXPECT_EQ(ma.modes, mb.modes);
  EXPECT_EQ(ma.vectors, mb.vectors);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(ca, cb);
  // A record walked bottom line first sees the motion mirrored vertically.
  Image c = Shifted(previous, -3, 5, 14);
  // Both frames are flipped together, so they still correspond line by line, but lines that lie
  // lower in the image now come earlier in the walk. The direction comes from the pitch of the
  // records, as the first half shows that the header's sign has no effect.
  MGLImageBuffer cf = c.Flipped();
  MGLImageBuffer pf = previous.Flipped();
  ZRIMotionData mc;
  int32_t cc = 0;
  ASSERT_EQ(zriAnalyzeDifferentialFrame(&mc, 48, -40, &cf, &pf, &cc, nullptr), 0);
  const std::vector<int8_t> v = Vectors(mc, 3);
  // In the flipped walk an offset of +5 lines becomes -5.
  EXPECT_EQ(v[16], -6);
  // Macroblock 4 is the middle one of three columns. The horizontal offset of -3 stays -6 in half
  // pixels; only the vertical one changes sign.
  EXPECT_EQ(v[17], -10);
}

TEST(ZRIFrameAnalysis, PlainAndSSE2SearchesAgree) {
  // The feature bits are global and shared with other tests, so they are saved here and put back
  // once both searches have run.
  const uint64_t features = MSystem::g_cpuFeatures;
  for (uint32_t format : {MirelGL::formatRGB, MirelGL::formatARGB})
    for (int depth : {24, 32}) {
      Image previous = NoiseImage(64, 48, depth, 20);
      for (int k = 0; k < 2; ++k) {
        // Smooth the noise a little so that the search has real choices.
        for (size_t i = previous.Bpp(); i < previous.data.size(); ++i)
          previous.data[i] = uint8_t((previous.data[i] + previous.data[i - previous.Bpp()]) / 2);
      }
      previous.buffer.info.format = format;
      Image base = Shifted(previous, 5, -3, 21);
      base.buffer.info.format = format;
      // Disturbs every seventh byte so that the true shift is no longer an exact match, and the
      // two searches have to agree on sums that are not zero.
      for (size_t i = 0; i < base.data.size(); i += 7) base.data[i] = uint8_t(base.data[i] + 9);
      // One copy for each search, because both overwrite the image they analyse. The residuals are
      // then compared as well as the modes and vectors.
      Image plain(base), fast(base);
      ZRIMotionData mp, mf;
      int32_t cp = 0, cf = 0;
      MSystem::g_cpuFeatures = features & ~MSystem::CPU_FEATURE_SSE2;
      ASSERT_EQ(zriAnalyzeDifferentialFrame(&mp, 64, 48, &plain.buffer, &previous.buffer, &cp, nullptr), 0);
      MSystem::g_cpuFeatures = features | MSystem::CPU_FEATURE_SSE2;
      ASSERT_EQ(zriAnalyzeDifferentialFrame(&mf, 64, 48, &fast.buffer, &previous.buffer, &cf, nullptr), 0);
      MSystem::g_cpuFeatures = features;
      EXPECT_EQ(mp.modes, mf.modes);
      EXPECT_EQ(mp.vectors, mf.vectors);
      EXPECT_EQ(plain.data, fast.data);
      EXPECT_EQ(cp, cf);
    }
}

// A pattern repeating every 4 pixels both ways, moved by (1, 1): every
// coarse offset of 1 modulo 4 both ways matches exactly, and the first of
// them in scan order (dy, then dx, from -17) wins, whatever the order the
// search tries them in (it starts from the neighbours' offsets, which
// differ here: the first column and row cannot reach -15).
TEST(ZRIFrameAnalysis, EqualDifferencesGoToTheFirstOffsetInScanOrder) {
  const uint64_t features = MSystem::g_cpuFeatures;
  for (int depth : {24, 32})
    for (bool simd : {false, true}) {
      MSystem::g_cpuFeatures = simd ? features | MSystem::CPU_FEATURE_SSE2 : features & ~MSystem::CPU_FEATURE_SSE2;
      const Image tile = NoiseImage(4, 4, depth, 30);
      Image previous(64, 48, depth), current(64, 48, depth);
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
          for (int k = 0; k < previous.Bpp(); ++k) {
            previous.At(x, y)[k] = tile.data[size_t((y % 4) * 4 + x % 4) * tile.Bpp() + k];
            // The current pixel (x, y) is the tile pixel at (x + 1, y + 1), the same as previous
            // shows one step right and down. Both coordinates are taken modulo 4, so the match
            // holds up to the edges.
            current.At(x, y)[k] = tile.data[size_t(((y + 1) % 4) * 4 + (x + 1) % 4) * tile.Bpp() + k];
          }
      ZRIMotionData m;
      int32_t change = 0;
      ASSERT_EQ(zriAnalyzeDifferentialFrame(&m, 64, 48, &current.buffer, &previous.buffer, &change, nullptr), 0);
      // Restored before the checks, so a check that ends the test early does not leave the feature
      // bits changed.
      MSystem::g_cpuFeatures = features;
      const std::vector<int8_t> v = Vectors(m, 4);
      for (int my = 0; my < 3; ++my)
        for (int mx = 0; mx < 4; ++mx) {
          SCOPED_TRACE(testing::Message() << depth << " " << simd << " " << mx << "," << my);
          const size_t i = size_t(my) * 4 + mx;
          EXPECT_EQ(m.modes[i], kZRIModeForward);
          // -15 is 1 modulo 4 and the first such offset from -17 on, and in half pixels it is -30.
          // Column 0 starts at x = 0 and cannot go left, so its first match is +1, stored as 2;
          // the next column starts at 16 and reaches x = 1. The rows follow the same rule.
          EXPECT_EQ(v[i * 4], mx == 0 ? 2 : -30);
          EXPECT_EQ(v[i * 4 + 1], my == 0 ? 2 : -30);
        }
      EXPECT_EQ(change, 0);
    }
}

TEST(ZRIFrameAnalysis, AverageImagesPerByteAndLeavesMismatchesAlone) {
  for (int depth : {24, 32}) {
    Image a = NoiseImage(7, 5, depth, 15);
    Image b = NoiseImage(7, 5, depth, 16);
    Image d(7, 5, depth);
    zriAverageImages(&d.buffer, &a.buffer, &b.buffer);
    // The sum is formed in int, so it cannot overflow a byte: 255 and 254 give 509 >> 1 = 254. The
    // 7 x 5 size also covers lines whose length is not a multiple of a wider step.
    for (size_t i = 0; i < d.data.size(); ++i) ASSERT_EQ(d.data[i], (a.data[i] + b.data[i]) >> 1) << i;
  }
  Image a = NoiseImage(7, 5, 24, 15);
  Image other = NoiseImage(8, 5, 24, 16);
  Image grey(7, 5, 8);
  Image d(7, 5, 24);
  zriAverageImages(&d.buffer, &a.buffer, &other.buffer);
  zriAverageImages(&grey.buffer, &grey.buffer, &grey.buffer);
  // d was cleared by its constructor and must still be all zero, since a source of another width
  // stops the averaging before any byte is written.
  for (uint8_t v : d.data) EXPECT_EQ(v, 0);
}

}  // namespace

// Line jobs of lossy decoding: how many contexts, the same bytes as the
// single-threaded loop, no progress reports, failures.
#include "kolmo/zri_lossy_line_proc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "system/s_system.h"
#include "zri_lossy_stream.h"

namespace zri_lossy_line_proc_test {

using namespace Kolmo;
using namespace zri_test;

// The counter is a plain int, so reports must not arrive from several threads at once. Returning 0
// lets decoding go on.
class CountingDecoder : public MGLImageDecoder {
 public:
  int calls = 0;
  int32_t OnDecodedBlock(const ZRIBlockRect&) override {
    ++calls;
    return 0;
  }
};

// A colour 4:4:4 DCT stream of w x h pixels with random coefficients.
LossyStream RandomColourStream(int32_t w, int32_t h, uint32_t seed) {
  // The seed fixes the stream within one standard library, but distributions may draw differently
  // in another, so the tests compare decodes with each other rather than with stored bytes.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coefficient(-20, 20), exponent(-3, 2), code(0, 40);
  LossyStream s;
  s.channels = 3;
  for (auto& t : s.tables) t = static_cast<uint8_t>(code(rng));
  // Both sizes are rounded up to whole macroblocks: 40 x 150 gives 3 x 10 = 30.
  const int macroblocks = ((w + 15) / 16) * ((h + 15) / 16);
  for (int m = 0; m < macroblocks; ++m) {
    Macroblock mb;
    mb.exponent[0] = static_cast<int8_t>(exponent(rng));
    mb.exponent[1] = static_cast<int8_t>(exponent(rng));
    for (int k = 0; k < 12; ++k) {
      std::vector<int8_t> b(64, 0);
      // The four luma blocks get a DC of 10 to 50, which keeps most of the picture away from
      // black. The loop below may hit index 0 or repeat an index, so a block has at most 12
      // nonzero values.
      b[0] = static_cast<int8_t>(k < 4 ? 30 + coefficient(rng) : coefficient(rng));
      for (int i = 1; i < 12; ++i) b[rng() % 64] = static_cast<int8_t>(coefficient(rng));
      mb.blocks.push_back(b);
    }
    s.macroblocks.push_back(mb);
  }
  return s;
}

TEST(ZRILossyLineJobs, ContextCounts) {
  // The count is the smaller of macroblock rows and processors, but 0 with one processor or with
  // only two rows. A height of 48 has 3 rows, so 8 processors still give 3 contexts.
  const struct {
    int32_t height;
    uint32_t processors;
    uint32_t contexts;
  } cases[] = {{160, 4, 4}, {160, 1, 0}, {32, 8, 0}, {48, 8, 3}, {48, 2, 2}};
  for (const auto& c : cases) {
    MGLImageDecoder d;
    d.SetProcessorCount(c.processors);
    ASSERT_EQ(d.Initialize(LossyHeader(40, c.height, 3, kZRITransformDCT)), 0);
    EXPECT_EQ(d.LineContextCount(), c.contexts) << c.height << " " << c.processors;
  }
}

// The line jobs report every row too, once all are decoded.
TEST(ZRILossyLineJobs, SameBytesAndRowReportsAsTheCallingThread) {
  const int32_t w = 40, h = 150;  // 3 x 10 macroblocks, a partial last row
  const std::vector<uint8_t> stream = RandomColourStream(w, h, 3).Build();
  for (uint32_t flags : {0u, kZRIDecodeDifference, kZRIDecodeLineOrder}) {
    CountingDecoder single, lines;
    single.SetProcessorCount(1);
    lines.SetProcessorCount(4);
    ASSERT_EQ(single.Initialize(LossyHeader(w, h, 3, kZRITransformDCT)), 0);
    ASSERT_EQ(lines.Initialize(LossyHeader(w, h, 3, kZRITransformDCT)), 0);
    ASSERT_EQ(lines.LineContextCount(), 4u);
    std::vector<uint8_t> a(w * h * 4), b;
    // Difference decoding builds on what the buffer already holds, so both decoders must start
    // from the same nonzero contents.
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 13);
    b = a;
    const MirelGL::MGLImageInfo info = Image(w, h, 0x04000001, 32);
    ASSERT_EQ(Decode(single, stream, info, a, flags), 0);
    ASSERT_EQ(Decode(lines, stream, info, b, flags), 0);
    EXPECT_EQ(a, b) << flags;
    // One report for each of the 10 macroblock rows, not one for each macroblock.
    EXPECT_EQ(single.calls, 10);
    EXPECT_EQ(lines.calls, 10);
  }
}

TEST(ZRILossyDecoder, PlainKernelsGiveTheSameImage) {
  // Random coefficients through every kernel: DCT and lapped, key and
  // difference frames with motion, with and without the SSE2 forms.
  const int32_t w = 40, h = 36;
  for (uint32_t transformation : {kZRITransformDCT, kZRITransformLOT}) {
    // Lapped coefficients cover one more macroblock each way, 4 x 4 here, while the motion data
    // below stays at the image's own 3 x 3.
    const int extra = transformation == kZRITransformLOT ? 1 : 0;
    LossyStream s = RandomColourStream(w + 16 * extra, h + 16 * extra, 9);
    s.dcDifferences = extra == 0;
    s.streamFlags = 1;
    std::mt19937 rng(2);
    for (int m = 0; m < 3 * 3; ++m) {
      s.modes.push_back(static_cast<uint8_t>(rng() % 3));
      for (int q = 0; q < 4; ++q) s.vectors.push_back(static_cast<int8_t>(static_cast<int>(rng() % 7) - 3));
    }
    const std::vector<uint8_t> stream = s.Build();
    for (uint32_t flags : {0u, kZRIDecodeDifference}) {
      std::vector<uint8_t> out[2];
      for (int plain = 0; plain < 2; ++plain) {
        const uint64_t saved = MSystem::g_cpuFeatures;
        // The feature bit is cleared before the decoder is built, so a kernel choice made during
        // construction or Initialize sees it too.
        if (plain) MSystem::g_cpuFeatures &= ~MSystem::CPU_FEATURE_SSE2;
        MGLImageDecoder d;
        d.SetProcessorCount(1);
        ASSERT_EQ(d.Initialize(LossyHeader(w, h, 3, transformation)), 0);
        out[plain].resize(w * h * 4);
        for (size_t i = 0; i < out[plain].size(); ++i) out[plain][i] = static_cast<uint8_t>(i * 31);
        const int32_t result = Decode(d, stream, Image(w, h, 0x04000001, 32), out[plain], flags);
        // Restored before the result is checked, so a failed decode does not leave SSE2 switched
        // off for later tests.
        MSystem::g_cpuFeatures = saved;
        ASSERT_EQ(result, 0);
      }
      EXPECT_EQ(out[0], out[1]) << transformation << " " << flags;
    }
  }
}

TEST(ZRILossyLineJobs, CutStreamFailsBothWays) {
  const int32_t w = 40, h = 150;
  LossyStream s = RandomColourStream(w, h, 4);
  // 12 blocks x 64 coefficients x 3 macroblocks is one row, so 6 of the 10 rows remain.
  s.cutCoefficients = 12 * 64 * 3 * 4;  // the last four rows
  std::vector<uint8_t> stream = s.Build();
  for (uint32_t processors : {1u, 4u}) {
    MGLImageDecoder d;
    d.SetProcessorCount(processors);
    ASSERT_EQ(d.Initialize(LossyHeader(w, h, 3, kZRITransformDCT)), 0);
    std::vector<uint8_t> px(w * h * 4, 0);
    // The buffer began as zeros, so a nonzero first byte proves that rows were written although
    // the call returned 1.
    EXPECT_EQ(Decode(d, stream, Image(w, h, 1, 32), px), 1) << processors;
    // The rows before the cut are in place.
    EXPECT_NE(px[0], 0);
  }
}

}  // namespace

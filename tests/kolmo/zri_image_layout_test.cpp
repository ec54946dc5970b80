// Image header checks, derived block quantities and lossless stream headers.
#include "kolmo/zri_image_layout.h"

#include <gtest/gtest.h>

namespace zri_image_layout_test {

using namespace Kolmo;

// Builds the header that the tests then alter. Value-initialisation zeroes every field not set
// here, samplingFlags among them, so a lossy test has to set its own sampling.
ZRIImageInfo Lossless(int32_t width, int32_t height, uint32_t bpp, uint32_t degree) {
  ZRIImageInfo h{};
  h.version = kZRIVersionLossless2;
  h.transformation = kZRITransformLossless;
  h.architecture = kZRIArchitectureGamma;
  h.formatType = 1;
  h.width = width;
  h.height = height;
  h.bitsPerPixel = bpp;
  h.blockingDegree = degree;
  return h;
}

TEST(ZRIImageLayout, LosslessDerivedQuantities) {
  ZRIImageLayout l{};
  // A negative height counts by its magnitude. Degree 2 gives an edge of 1 << 2 = 4, so 5 columns
  // round up to 2 blocks and 3 lines to 1; a block holds 3 x 16 = 48 samples.
  ZRIImageInfo h = Lossless(5, -3, 24, 2);
  ASSERT_EQ(zriCheckImageHeader(h, &l), 0);
  EXPECT_TRUE(l.lossless);
  EXPECT_EQ(l.channels, 3u);
  EXPECT_EQ(l.blockEdge, 4u);
  EXPECT_EQ(l.blockArea, 16u);
  EXPECT_EQ(l.blockSamples, 48u);
  EXPECT_EQ(l.blocksPerRow, 2u);
  EXPECT_EQ(l.blockRows, 1u);
  EXPECT_EQ(l.blockCount, 2u);

  // The channel count follows from format and depth together: format 1 has one channel at 8 bits
  // but three at 16, and format 2 stays at one even with the alpha flag at 32 bits.
  const struct {
    uint32_t format;
    uint32_t bpp;
    uint32_t channels;
  } channelCases[] = {{1, 8, 1}, {1, 16, 3}, {3, 24, 3}, {1 | kZRIFormatAlphaFlag, 32, 4}, {2, 16, 1}, {2 | kZRIFormatAlphaFlag, 32, 1}};
  for (const auto& c : channelCases) {
    h = Lossless(8, 8, c.bpp, 1);
    h.formatType = c.format;
    // The layout is shared by all rounds, so a refused header must end the test here, before
    // values left from the previous case are compared.
    ASSERT_EQ(zriCheckImageHeader(h, &l), 0) << c.format;
    EXPECT_EQ(l.channels, c.channels) << c.format << " " << c.bpp;
  }
}

TEST(ZRIImageLayout, LossyMacroblocks) {
  ZRIImageLayout l{};
  // 17 is one past a 16-pixel macroblock, so the DCT needs 2 each way; the lapped transform adds
  // one more in each direction, giving 3.
  ZRIImageInfo h = Lossless(17, 17, 24, 3);
  h.samplingFlags = kZRISamplingHalfChroma;
  h.transformation = kZRITransformDCT;
  ASSERT_EQ(zriCheckImageHeader(h, &l), 0);
  EXPECT_EQ(l.blocksPerRow, 2u);
  EXPECT_EQ(l.blockRows, 2u);
  EXPECT_EQ(l.blocksPerMacroblock, 6u);
  h.transformation = kZRITransformLOT;
  ASSERT_EQ(zriCheckImageHeader(h, &l), 0);
  EXPECT_EQ(l.blocksPerRow, 3u);
  EXPECT_EQ(l.blockRows, 3u);
  h.samplingFlags = kZRISamplingFull;
  h.formatType = 1 | kZRIFormatAlphaFlag;
  h.bitsPerPixel = 32;
  ASSERT_EQ(zriCheckImageHeader(h, &l), 0);
  // Full sampling stores four blocks for each of the 4 channels, 4 x 4 = 16, against 6 for three
  // channels with half chroma.
  EXPECT_EQ(l.blocksPerMacroblock, 16u);
}

TEST(ZRIImageLayout, RefusedHeaders) {
  struct Case {
    const char* what;
    void (*mutate)(ZRIImageInfo&);
  };
  // Size cases sit just past the limit accepted at the end of this test. INT32_MIN is separate
  // because its magnitude does not fit an int32_t. The lossy rows set several fields so that only
  // the sampling, or only the degree, departs from a lossy header.
  const Case cases[] = {
      {"transformation", [](ZRIImageInfo& h) { h.transformation = 2; }},
      {"architecture -2", [](ZRIImageInfo& h) { h.architecture = -2; }},
      {"format 0", [](ZRIImageInfo& h) { h.formatType = 0; }},
      {"format 4", [](ZRIImageInfo& h) { h.formatType = 4; }},
      {"version", [](ZRIImageInfo& h) { h.version = 0x00020300; }},
      {"old version with Huffman", [](ZRIImageInfo& h) { h.version = kZRIVersionLossless1; h.architecture = -4; }},
      {"old version with arithmetic", [](ZRIImageInfo& h) { h.version = kZRIVersionLossless1; h.architecture = -16; }},
      {"degree 0", [](ZRIImageInfo& h) { h.blockingDegree = 0; }},
      {"degree 9", [](ZRIImageInfo& h) { h.blockingDegree = 9; }},
      {"degree 2^31", [](ZRIImageInfo& h) { h.blockingDegree = 0x80000000u; }},
      {"width 0", [](ZRIImageInfo& h) { h.width = 0; }},
      {"width negative", [](ZRIImageInfo& h) { h.width = -5; }},
      {"width past cap", [](ZRIImageInfo& h) { h.width = 32769; }},
      {"height 0", [](ZRIImageInfo& h) { h.height = 0; }},
      {"height past cap", [](ZRIImageInfo& h) { h.height = -32769; }},
      {"height most negative", [](ZRIImageInfo& h) { h.height = INT32_MIN; }},
      {"lossy sampling", [](ZRIImageInfo& h) { h.transformation = 1; h.blockingDegree = 3; h.samplingFlags = 0x00040202; }},
      {"lossy degree", [](ZRIImageInfo& h) { h.transformation = 5; h.blockingDegree = 4; h.samplingFlags = kZRISamplingFull; }},
  };
  for (const Case& c : cases) {
    // Each case starts from a new header, so mutations never add up.
    ZRIImageInfo h = Lossless(64, 64, 32, 2);
    c.mutate(h);
    ZRIImageLayout l{};
    EXPECT_EQ(zriCheckImageHeader(h, &l), 1) << c.what;
  }
  // The old version is fine with gamma runs; the largest sides pass.
  ZRIImageInfo h = Lossless(32768, -32768, 32, 8);
  h.version = kZRIVersionLossless1;
  ZRIImageLayout l{};
  EXPECT_EQ(zriCheckImageHeader(h, &l), 0);
  // Degree 8 makes the edge 256, and 32768 / 256 = 128 blocks each way.
  EXPECT_EQ(l.blockCount, 128u * 128u);
}

TEST(ZRIImageLayout, LosslessStreamHeaders) {
  // The verdict depends on the architecture too: {8, 0, 1, 8} passes for -4 but is refused for
  // -16.
  const struct {
    uint8_t bytes[4];
    int32_t architecture;
    int32_t result;
  } cases[] = {
      {{16, 0, 1, 8}, -1, 1}, {{1, 0, 1, 0}, -1, 0}, {{8, 0, 0, 8}, -4, 0}, {{16, 0, 0, 8}, -16, 0},
      {{8, 0, 1, 8}, -4, 0},  {{8, 0, 1, 8}, -16, 1}, {{1, 0, 0, 8}, -1, 1}, {{8, 0, 0, 0}, -1, 1},
      {{2, 0, 0, 0}, -1, 1},  {{1, 1, 0, 0}, -1, 1},  {{1, 0, 2, 0}, -1, 1},
  };
  for (const auto& c : cases) {
    const ZRILosslessStreamHeader s{c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]};
    // The int casts below make a failure print numbers, as a streamed uint8_t would appear as a
    // character.
    EXPECT_EQ(zriCheckLosslessStreamHeader(s, c.architecture), c.result)
        << int(c.bytes[0]) << "," << int(c.bytes[1]) << "," << int(c.bytes[2]) << "," << int(c.bytes[3]) << " arch "
        << c.architecture;
  }
}

}  // namespace

// Lossless block restoration: scan tables, colour operations, prediction and
// the writers by depth and format word.
#include "kolmo/zri_lossless_restore.h"

#include <gtest/gtest.h>

#include <vector>

namespace zri_lossless_restore_test {

using namespace Kolmo;

TEST(ZRILosslessRestore, ScanTablesPlaceSamples) {
  const uint32_t c = 3, b = 2, a = 4, n = c * a;
  std::vector<uint32_t> t(4 * n);
  zriBuildScanTables(t.data(), c, b);
  const std::vector<uint32_t> expected[4] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
      {0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11},       // each channel column by column
      {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11},       // channels interleaved
      {0, 4, 8, 2, 6, 10, 1, 5, 9, 3, 7, 11},       // columns, channels interleaved
  };
  for (int s = 0; s < 4; ++s)
    EXPECT_EQ(std::vector<uint32_t>(t.begin() + s * n, t.begin() + (s + 1) * n), expected[s]) << s;
}

TEST(ZRILosslessRestore, ColourOperationsTable) {
  // Planes of one sample each: P0 = 10, P1 = 20, P2 = 250.
  const struct {
    uint32_t code;
    uint8_t p0, p1, p2;
  } cases[] = {
      {0, 10, 20, 250},  {1, 10, 20, 250}, {2, 10, 20, 250}, {3, 10, 20, 250}, {4, 10, 20, 250}, {8, 10, 20, 250},
      {12, 10, 20, 250}, {5, 10, 30, 250}, {6, 10, 20, 4},   {7, 10, 30, 4},   {9, 30, 20, 250}, {10, 10, 20, 14},
      {11, 30, 20, 14},  {13, 4, 20, 250}, {14, 10, 14, 250}, {15, 4, 14, 250},
  };
  for (const auto& c : cases) {
    uint8_t planes[3] = {10, 20, 250};
    kZRIColourOperations[c.code](planes, 1);
    EXPECT_EQ(planes[0], c.p0) << c.code;
    EXPECT_EQ(planes[1], c.p1) << c.code;
    EXPECT_EQ(planes[2], c.p2) << c.code;
  }
}

struct Block {
  uint32_t c, b;
  std::vector<uint32_t> scan;
  std::vector<uint8_t> arrange, column, line;
  Block(uint32_t channels, uint32_t edge)
      : c(channels), b(edge), scan(4 * channels * edge * edge), arrange(channels * edge * edge),
        column(channels * edge), line(channels * edge) {
    zriBuildScanTables(scan.data(), c, b);
  }
  void Restore(uint32_t op, const std::vector<uint8_t>& symbols) {
    zriRestoreLosslessBlock(op, symbols.data(), arrange.data(), scan.data(), column.data(), line.data(), c, b);
  }
};

TEST(ZRILosslessRestore, CodeZeroIsRawWithoutAnyPrediction) {
  Block k(1, 2);
  k.column = {7, 7};
  k.line = {9, 9};
  k.Restore(0, {1, 2, 3, 4});
  EXPECT_EQ(k.arrange, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(k.column, (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(k.line, (std::vector<uint8_t>{9, 9}));
}

TEST(ZRILosslessRestore, PredictionDirections) {
  // 0xC0: horizontal from the column buffer, then vertical from the line buffer.
  Block k(1, 2);
  k.column = {10, 20};
  k.line = {100, 200};
  k.Restore(0xC0, {1, 2, 3, 4});
  // Horizontal: {11, 13}, {23, 27}; vertical: {111, 213}, {134, 240}.
  EXPECT_EQ(k.arrange, (std::vector<uint8_t>{111, 213, 134, 240}));
  EXPECT_EQ(k.column, (std::vector<uint8_t>{13, 27}));
  EXPECT_EQ(k.line, (std::vector<uint8_t>{134, 240}));

  // 0x80: vertical only; the column buffer still records each line's last sample.
  Block v(1, 2);
  v.line = {100, 250};
  v.Restore(0x80, {1, 2, 3, 4});
  EXPECT_EQ(v.arrange, (std::vector<uint8_t>{101, 252, 104, 0}));
  EXPECT_EQ(v.column, (std::vector<uint8_t>{2, 4}));
  EXPECT_EQ(v.line, (std::vector<uint8_t>{104, 0}));
}

TEST(ZRILosslessRestore, ScanThenColourThenPrediction) {
  // Scan table 2 (interleaved), colour operation 7 (P1 += P0, P2 += P0),
  // vertical prediction from a zero line buffer.
  Block k(3, 1);
  k.Restore(0xA7, {5, 1, 2});
  EXPECT_EQ(k.arrange, (std::vector<uint8_t>{5, 6, 7}));
  EXPECT_EQ(k.line, (std::vector<uint8_t>{5, 6, 7}));
}

std::vector<uint8_t> Planes(uint32_t channels, uint32_t edge) {
  std::vector<uint8_t> a(channels * edge * edge);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < edge * edge; ++i) a[c * edge * edge + i] = static_cast<uint8_t>(16 * (c + 1) + i);
  return a;
}

TEST(ZRILosslessRestore, WriterRows) {
  // One pixel of a 1x1 block: P0 = 16, P1 = 32, P2 = 48, P3 = 64; destination preset to 1s.
  const struct {
    uint32_t format, depth, flags;
    std::vector<uint8_t> pixel;
  } cases[] = {
      {1, 8, 0, {16, 1, 1, 1}},
      {1, 8, 2, {16, 1, 1, 1}},  // a difference frame overwrites at 8 bits
      {1, 16, 0, {0x10, 0x40, 1, 1}},  // (48 & 31) << 10 | (32 & 31) << 5 | 16
      {1, 16, 2, {0x10, 0x40, 1, 1}},
      {3, 24, 0, {48, 32, 16, 1}},
      {3, 24, 2, {49, 33, 17, 1}},
      {0x10003, 24, 0, {16, 32, 48, 1}},  // clipping flag added: the plain order
      {1, 24, 2, {17, 33, 49, 1}},
      {0x04000003, 32, 0, {48, 32, 16, 64}},
      {0x04000003, 32, 2, {49, 33, 17, 65}},
      {0x04000001, 32, 0, {16, 32, 48, 64}},
      {0x04000001, 32, 2, {17, 33, 49, 65}},
      {0x10003, 32, 0, {48, 32, 16, 255}},
      {0x10003, 32, 2, {17, 33, 49, 1}},
      {3, 32, 2, {49, 33, 17, 1}},
      {1, 32, 0, {16, 32, 48, 255}},
  };
  const std::vector<uint8_t> planes = Planes(4, 1);
  for (const auto& c : cases) {
    ZRIRestoreFunc f = zriGetRestoreFunc(c.format, c.depth, c.flags, 4);
    ASSERT_NE(f, nullptr) << c.format << " " << c.depth;
    std::vector<uint8_t> d(4, 1);
    f(d.data(), 4, c.depth / 8, planes.data(), 1, 1, 1);
    EXPECT_EQ(d, c.pixel) << std::hex << c.format << std::dec << " " << c.depth << " flags " << c.flags;
  }
}

TEST(ZRILosslessRestore, NoWriterForMissingPlanesOrDepths) {
  const struct {
    uint32_t format, depth, channels;
    bool has;
  } cases[] = {
      {2, 8, 1, true},           {2, 16, 1, false},         {2, 24, 1, false},         {2, 32, 1, false},
      {1, 32, 3, true},          {0x04000001, 32, 3, false}, {0x04000003, 32, 3, false}, {0x04000001, 32, 4, true},
      {1, 15, 3, false},         {1, 4, 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zriGetRestoreFunc(c.format, c.depth, 0, c.channels) != nullptr, c.has)
        << std::hex << c.format << std::dec << " " << c.depth << " " << c.channels;
}

TEST(ZRILosslessRestore, ClippedWriteKeepsBlockStrides) {
  // A 4x4 block clipped to 1x3 (the right block of a 5x3 image) writes only that area.
  const std::vector<uint8_t> planes = Planes(1, 4);
  std::vector<uint8_t> d(4 * 4, 0);
  zriGetRestoreFunc(2, 8, 0, 1)(d.data(), 4, 1, planes.data(), 4, 1, 3);
  EXPECT_EQ(d, (std::vector<uint8_t>{16, 0, 0, 0, 20, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0}));
  // A negative pitch writes upwards from the last line.
  std::vector<uint8_t> up(3, 0);
  zriGetRestoreFunc(2, 8, 0, 1)(up.data() + 2, -1, 1, planes.data(), 4, 1, 3);
  EXPECT_EQ(up, (std::vector<uint8_t>{24, 20, 16}));
}

}  // namespace

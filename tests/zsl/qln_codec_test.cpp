/*
 * Checks the image difference functions and the library's start and close functions. The image
 * tests build pairs of TestImage buffers, run a function on their ZGL_IMAGE_INFO and compare the
 * first image, which receives the result, with values worked out by hand or with a copy taken
 * before. Random pixels come from generators with fixed seeds, so each run sees the same images.
 * The last test changes process-wide flags, the tables and the SSE control register, and puts the
 * flags and the register back at its end.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstring>
#include <random>
#include <vector>

#include "zsl/qln_codec.h"
#include "zsl/qln_cosine_tables.h"
#include "zsl/zsl_processor.h"

namespace qln_codec_test {

// Fills the whole buffer at first; Fill and FillWith then write pixel bytes only, so any other
// value in the padding was put there by the function under test.
constexpr uint8_t kPad = 0xEE;

// An image with padding after each row (which must never change) and,
// optionally, rows stored bottom-up (negative pitch).
class TestImage {
 public:
  // A negative or zero width gives rows of padding only, and a height of 0 still gets one row of
  // storage. Bottom-up, pixels points at the last row in memory: at 7x5 with 24 bits the pitch is
  // 26, row 0 starts at byte 104 and row 4 at byte 0.
  TestImage(int32_t width, int32_t height, uint32_t bpp, bool bottomUp = false, uint32_t flags = 1)
      : m_rowBytes(width > 0 ? static_cast<size_t>(width) * bpp / 8 : 0) {
    int32_t pitch = static_cast<int32_t>(m_rowBytes + 5);
    m_bytes.assign(static_cast<size_t>(pitch) * (height > 0 ? height : 1), kPad);
    m_info = {ZGL_IMAGE_INFO_PLAIN, flags, 0, nullptr, nullptr, 0, width, height, bpp, pitch, pitch * height, 0};
    m_info.pixels = m_bytes.data();
    if (bottomUp && height > 0) {
      m_info.pixels = m_bytes.data() + static_cast<size_t>(pitch) * (height - 1);
      m_info.pitch = -pitch;
      m_info.imageBytes = -m_info.imageBytes;
    }
  }
  ZGL_IMAGE_INFO* Info() { return &m_info; }
  // y counts rows as the image shows them, so the same call works for both directions: a negative
  // pitch steps back through memory. x must not be negative.
  uint8_t* Pixel(int32_t x, int32_t y) { return m_info.pixels + static_cast<ptrdiff_t>(y) * m_info.pitch + x * (m_info.bitsPerPixel / 8); }
  void Fill(std::mt19937& rng) {
    for (int32_t y = 0; y < m_info.height; ++y)
      for (size_t i = 0; i < m_rowBytes; ++i) Pixel(0, y)[i] = static_cast<uint8_t>(rng());
  }
  void FillWith(uint8_t value) {
    for (int32_t y = 0; y < m_info.height; ++y) std::memset(Pixel(0, y), value, m_rowBytes);
  }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  bool PaddingIntact() const {
    // Walks the buffer in memory order, where the pitch is positive for bottom-up images too.
    size_t pitch = m_rowBytes + 5;
    for (size_t i = 0; i < m_bytes.size(); ++i)
      if (i % pitch >= m_rowBytes && m_bytes[i] != kPad) return false;
    return true;
  }

 private:
  size_t m_rowBytes;
  std::vector<uint8_t> m_bytes;
  // Its pixels pointer leads into m_bytes, so a copied TestImage would still refer to the first
  // one's buffer.
  ZGL_IMAGE_INFO m_info;
};


TEST(ImageDifference, ImagesThatDoNotMatchAreLeftAlone) {
  // The last two cases agree in size and depth and are refused for the depth itself.
  const struct {
    const char* name;
    int32_t w1, h1;
    uint32_t bpp1;
    int32_t w2, h2;
    uint32_t bpp2;
  } cases[] = {
      {"width", 4, 3, 32, 5, 3, 32}, {"height", 4, 3, 24, 4, 2, 24}, {"depth", 4, 3, 24, 4, 3, 32},
      {"8 bits", 4, 3, 8, 4, 3, 8},  {"16 bits", 4, 3, 16, 4, 3, 16},
  };
  std::mt19937 rng(1);
  for (const auto& c : cases) {
    TestImage a(c.w1, c.h1, c.bpp1), b(c.w2, c.h2, c.bpp2);
    a.Fill(rng);
    b.Fill(rng);
    const std::vector<uint8_t> before = a.Bytes();
    EXPECT_EQ(zglSubtractImageBuffer(a.Info(), b.Info()), 1u) << c.name;
    EXPECT_EQ(zglAddImageBuffer(a.Info(), b.Info()), 1u) << c.name;
    // 512 cannot be mistaken for a measure: differences lie between -255 and 255, so the largest
    // jump is 510.
    EXPECT_EQ(zglHalfDifferenceImageBuffer(a.Info(), b.Info()), 512u) << c.name;
    EXPECT_EQ(a.Bytes(), before) << c.name;
  }
}

TEST(ImageDifference, AddUndoesSubtractAcrossPitchesAndWraps) {
  std::mt19937 rng(2);
  for (uint32_t bpp : {24u, 32u}) {
    TestImage a(7, 5, bpp), b(7, 5, bpp, /*bottomUp=*/true);
    a.Fill(rng);
    b.Fill(rng);
    // One byte pair that wraps below 0 and back above 255.
    a.Pixel(3, 2)[1] = 0x10;
    // 0x10 - 0xF0 wraps to 0x20, and adding 0xF0 gives 0x110, stored as 0x10 again.
    b.Pixel(3, 2)[1] = 0xF0;
    const std::vector<uint8_t> before = a.Bytes();
    ASSERT_EQ(zglSubtractImageBuffer(a.Info(), b.Info()), 0u);
    EXPECT_EQ(a.Pixel(3, 2)[1], 0x20);
    // The last pixel, read from a's raw bytes: at 24 bits, 4 * 26 + 18 = 122. In b this row comes
    // first in memory, so the check fails if rows are paired by memory order.
    EXPECT_EQ(a.Pixel(6, 4)[0], static_cast<uint8_t>(before[4 * (7 * bpp / 8 + 5) + 6 * bpp / 8] - b.Pixel(6, 4)[0]));
    EXPECT_TRUE(a.PaddingIntact());
    ASSERT_EQ(zglAddImageBuffer(a.Info(), b.Info()), 0u);
    EXPECT_EQ(a.Bytes(), before) << bpp;
  }
}

TEST(ImageDifference, HalfDifferenceStoresHalvesAndMeasuresTheLargestJump) {
  // One channel value per pixel; the other channels are equal.
  const struct {
    const char* name;
    std::vector<int> first, second;  // channel 0 of a 4x1 image
    std::vector<uint8_t> stored;
    uint32_t result;
  } cases[] = {
      {"identical", {9, 9, 9, 9}, {9, 9, 9, 9}, {0, 0, 0, 0}, 0},
      {"uniform +10", {20, 30, 40, 50}, {10, 20, 30, 40}, {5, 5, 5, 5}, 10},
      {"-1, 255, -255", {0, 255, 0, 7}, {1, 0, 255, 7}, {0, 127, 0x81, 0}, 510},
      {"odd halves round toward zero", {3, 0, 100, 100}, {0, 3, 100, 100}, {1, 0xFF, 0, 0}, 6},
  };
  for (const auto& c : cases) {
    TestImage a(4, 1, 24), b(4, 1, 24);
    a.FillWith(77);
    b.FillWith(77);
    for (int x = 0; x < 4; ++x) {
      a.Pixel(x, 0)[0] = static_cast<uint8_t>(c.first[x]);
      b.Pixel(x, 0)[0] = static_cast<uint8_t>(c.second[x]);
    }
    EXPECT_EQ(zglHalfDifferenceImageBuffer(a.Info(), b.Info()), c.result) << c.name;
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(a.Pixel(x, 0)[0], c.stored[x]) << c.name << " pixel " << x;
      EXPECT_EQ(a.Pixel(x, 0)[1], 0) << c.name;
      EXPECT_EQ(a.Pixel(x, 0)[2], 0) << c.name;
    }
    EXPECT_TRUE(a.PaddingIntact());
  }

  // Every channel of a larger image 10 above: 5 everywhere, measure 10.
  TestImage a(9, 6, 32, false, ZGL_IMAGE_ALPHA), b(9, 6, 32, true);
  std::mt19937 rng(3);
  b.Fill(rng);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x)
      for (int k = 0; k < 4; ++k) {
        // Keeps the values below 200, so that adding 10 cannot wrap.
        b.Pixel(x, y)[k] %= 200;
        a.Pixel(x, y)[k] = b.Pixel(x, y)[k] + 10;
      }
  EXPECT_EQ(zglHalfDifferenceImageBuffer(a.Info(), b.Info()), 10u);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(a.Pixel(x, y)[k], 5);
}

TEST(ImageDifference, PreviousDifferenceRunsOnAcrossRows) {
  // A one-pixel-wide image: row 0 differs by 50, row 1 by 150. Running on,
  // the jumps are 50 and 100; restarting each row would give 150.
  TestImage a(1, 2, 24), b(1, 2, 24);
  a.FillWith(0);
  b.FillWith(0);
  // The last channel is used with the others left equal: were one previous difference shared
  // between channels, the jump from 0 to 150 within row 1 would show.
  a.Pixel(0, 0)[2] = 50;
  a.Pixel(0, 1)[2] = 150;
  EXPECT_EQ(zglHalfDifferenceImageBuffer(a.Info(), b.Info()), 100u);
}

TEST(ImageDifference, AlphaCountsOnlyWithTheAlphaFlag) {
  for (uint32_t flags : {1u, 1u | ZGL_IMAGE_ALPHA}) {
    // Only the first image's flags vary; b keeps the default.
    TestImage a(3, 2, 32, false, flags), b(3, 2, 32);
    a.FillWith(40);
    b.FillWith(40);
    a.Pixel(1, 1)[3] = 240;  // a change in alpha only
    EXPECT_EQ(zglHalfDifferenceImageBuffer(a.Info(), b.Info()), (flags & ZGL_IMAGE_ALPHA) ? 200u : 0u) << flags;
    EXPECT_EQ(a.Pixel(1, 1)[3], 100) << "alpha is halved either way";
  }
}

TEST(ImageDifference, EmptyImagesAreLeftUnchanged) {
  for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}}) {
    TestImage a(w, h, 32), b(w, h, 32);
    // The buffers hold nothing but padding here, so any write at all shows up. Unlike a mismatch,
    // an empty pair returns 0.
    const std::vector<uint8_t> before = a.Bytes();
    EXPECT_EQ(zglSubtractImageBuffer(a.Info(), b.Info()), 0u);
    EXPECT_EQ(zglAddImageBuffer(a.Info(), b.Info()), 0u);
    EXPECT_EQ(zglHalfDifferenceImageBuffer(a.Info(), b.Info()), 0u);
    EXPECT_EQ(a.Bytes(), before);
  }
}

TEST(CodecEntryPoints, PrepareFlagsFloatingPointAndTablesWithoutCounting) {
  // The flags outlive this test. The checks below are all EXPECT, which carries on after a
  // failure, so the restoring lines at the end are reached.
  const uint32_t saved = g_qlnProcessorFlags;
  const unsigned int savedCsr = _mm_getcsr();

  qlnDetectProcessor(0x2A);
  // No cosine can be 42, so a changed entry proves that the tables were filled again.
  zslCosineTables[3][5] = 42.0f;
  kolmoInitializeTables();
  EXPECT_NE(zslCosineTables[3][5], 42.0f);
  EXPECT_EQ(g_qlnProcessorFlags, 0x2Au) << "tables only";

  zslCosineTables[3][5] = 42.0f;
  kolmoInitializeLibrary();
  EXPECT_NE(zslCosineTables[3][5], 42.0f);
  qlnDetectProcessor(0);
  const uint32_t detected = g_qlnProcessorFlags;
  // Sets flags that detection must replace, to show that a second start detects again.
  qlnDetectProcessor(0x2A);
  kolmoInitializeLibrary();
  EXPECT_EQ(g_qlnProcessorFlags, detected);
  kolmoCloseLibrary();
  kolmoCloseLibrary();
  EXPECT_EQ(g_qlnProcessorFlags, detected) << "closing undoes nothing";

  _mm_setcsr((savedCsr & 0xFFFF9FFFu) | 0x6000u);  // round toward zero
  kolmoInitializeTask();
  EXPECT_EQ(_mm_getcsr() & 0x6000u, 0u);
  kolmoCloseTask();

  _mm_setcsr(savedCsr);
  g_qlnProcessorFlags = saved;
}

}  // namespace qln_codec_test

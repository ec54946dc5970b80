/*
 * Checks the BC1 encoder by decoding its 8-byte blocks with a small decoder written here and, for
 * random input, with libsquish as a second opinion. Source packs 16 pixels into the encoder's
 * input, Decode rebuilds the palette and indices from the output, and Distance measures how well
 * each index was chosen. The later tests cover error diffusion, the error of a whole image against
 * stb_dxt, and the layout and refusals of the image-level call, which is compared with the
 * single-block encoder. Pixels are 32-bit values with blue in the low byte and alpha in the high
 * one, while squish and stb take R, G, B, A bytes, so the tests swap red and blue between them.
 */
#include "common/mirelgl/mgl_bc1.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include "tests/mirelgl/pixel_test_image.h"

namespace mgl_bc1_test {

using namespace MirelGL;
using mirelgl_test::PixelImage;
using mirelgl_test::TestRandom;

// The BC1 decoding rule, independent of the encoder: palette entries as
// B, G, R, A.
struct DecodedBlock {
  uint32_t code0, code1;
  uint32_t palette[4];
  uint32_t index[16];
  // The mode has no bit of its own: the order of the two codes carries it, and equal codes also
  // mean three colours.
  bool threeColours;
};

// Widens each field to 8 bits by repeating its top bits in the low ones, so the extremes map
// exactly: 0xF800 has r = 31, giving 248 | 7 = 255, and the result is 0xFFFF0000.
uint32_t Expand565(uint32_t c) {
  const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
  return ((b << 3) | (b >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((r << 3) | (r >> 2)) << 16) | 0xFF000000u;
}

DecodedBlock Decode(const uint8_t* block) {
  DecodedBlock d;
  d.code0 = block[0] | (block[1] << 8);
  d.code1 = block[2] | (block[3] << 8);
  d.threeColours = d.code0 <= d.code1;
  const uint32_t e0 = Expand565(d.code0), e1 = Expand565(d.code1);
  d.palette[0] = e0;
  d.palette[1] = e1;
  // With three colours, entry 3 keeps this zero, which is transparent black; with four it is
  // filled in below.
  d.palette[2] = d.palette[3] = 0;
  // Blends each channel on its own with truncating division, so no carry crosses into the next
  // one. For ends 255 and 0, four-colour mode gives 170 and 85, and three-colour mode gives 127.
  for (int c = 0; c < 24; c += 8) {
    const uint32_t a = (e0 >> c) & 255, b = (e1 >> c) & 255;
    if (d.threeColours) {
      d.palette[2] |= ((a + b) / 2) << c;
    } else {
      d.palette[2] |= ((2 * a + b) / 3) << c;
      d.palette[3] |= ((a + 2 * b) / 3) << c;
    }
  }
  d.palette[2] |= 0xFF000000u;
  if (!d.threeColours) d.palette[3] |= 0xFF000000u;
  // One byte per row, two bits per pixel, lowest bits first: pixel 6 is in byte 5, bits 4 and 5.
  for (int i = 0; i < 16; ++i) d.index[i] = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
  return d;
}

MGLBC1BlockSource Source(const uint32_t* pixels, bool alpha, int32_t diffusion = 0) {
  MGLBC1BlockSource s;
  // Comes before the copy, which would otherwise be wiped. The copy reads 64 bytes, so callers
  // must pass a full 16 pixels.
  s.ClearPixels();
  std::memcpy(s.pixels, pixels, 64);
  s.alpha = alpha ? 1 : 0;
  s.diffusion = diffusion;
  return s;
}

// Sum of squared differences over the lowest channels: 3 leaves alpha out, 4 counts it. The
// subtraction is signed so that a darker first value doesn't wrap.
uint32_t Distance(uint32_t a, uint32_t b, int channels) {
  uint32_t d = 0;
  for (int c = 0; c < channels; ++c) {
    const int32_t x = int32_t((a >> (8 * c)) & 255) - int32_t((b >> (8 * c)) & 255);
    d += uint32_t(x * x);
  }
  return d;
}

TEST(BC1, FlatBlockHasThreeColoursAndEqualEnds) {
  uint32_t pixels[16];
  for (uint32_t& p : pixels) p = 0xFF336699;
  uint8_t block[8];
  mglEncodeBC1Block(block, Source(pixels, false));
  const DecodedBlock d = Decode(block);
  EXPECT_EQ(d.code0, d.code1);
  // Worked out: 0x3000 for red, 25 << 5 = 0x320 for green and 19 = 0x13 for blue make 0x3333.
  EXPECT_EQ(d.code0, (0x33u & 0xF8) << 8 | (0x66u >> 2) << 5 | 0x99u >> 3);
  for (uint32_t i : d.index) EXPECT_EQ(i, 0u);  // the first of equal entries
}

TEST(BC1, SetAsidePixelsTakeIndex3) {
  // Five transparent pixels with alpha counting; a gradient for the rest.
  uint32_t pixels[16];
  for (int i = 0; i < 16; ++i) pixels[i] = 0xFF000000u | uint32_t(i * 16) << 16 | uint32_t(255 - i * 16);
  const int transparent[5] = {0, 3, 6, 9, 15};
  // Alpha 0x7F is 127, just under the cutoff of 128 for a pixel to be set aside.
  for (int i : transparent) pixels[i] = 0x7F808080;
  uint8_t block[8];
  mglEncodeBC1Block(block, Source(pixels, true));
  DecodedBlock d = Decode(block);
  EXPECT_TRUE(d.threeColours);
  EXPECT_LT(d.code0, d.code1);
  for (int i = 0; i < 16; ++i) {
    const bool aside = std::find(std::begin(transparent), std::end(transparent), i) != std::end(transparent);
    if (aside) {
      EXPECT_EQ(d.index[i], 3u) << i;
    }
  }
  // Without alpha counting, near-black pixels are the ones set aside.
  for (int i : transparent) pixels[i] = 0xFF070307;
  // 7, 3 and 7 are the largest blue, green and red that still count as near-black; each drops to 0
  // when cut to 5, 6 and 5 bits.
  mglEncodeBC1Block(block, Source(pixels, false));
  d = Decode(block);
  EXPECT_TRUE(d.threeColours);
  for (int i : transparent) EXPECT_EQ(d.index[i], 3u) << i;
  // Twelve or more remaining pixels of two colours: four colours, the
  // greater code first.
  for (int i = 0; i < 16; ++i) pixels[i] = i < 8 ? 0xFFFF0000u : 0xFF0000FFu;
  mglEncodeBC1Block(block, Source(pixels, false));
  d = Decode(block);
  EXPECT_FALSE(d.threeColours);
  // Pure red, 0xF800, is greater than pure blue, 0x001F, so this order selects four colours and
  // gives the red pixels index 0.
  EXPECT_EQ(d.code0, 0xF800u);
  EXPECT_EQ(d.code1, 0x001Fu);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.index[i], i < 8 ? 0u : 1u);
}

TEST(BC1, AllPixelsSetAsideMakeATransparentBlock) {
  uint32_t pixels[16] = {};
  uint8_t block[8];
  mglEncodeBC1Block(block, Source(pixels, true));
  // Equal zero codes select three colours, and each 0xFF byte holds four indices of 3, so all
  // pixels decode as transparent.
  const uint8_t expected[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(block, expected, 8), 0);
}

// Random blocks of every kind: the palette a BC1 decoder (ours and
// libsquish's) builds from our ends holds the colours the encoder chose
// from; without diffusion each index is the nearest entry, first on ties.
TEST(BC1, DecodersSeeTheEncodersPalette) {
  TestRandom random(3);
  for (int trial = 0; trial < 3000; ++trial) {
    uint32_t pixels[16];
    const uint32_t base = random.Next();
    const int kind = trial % 3;
    for (int i = 0; i < 16; ++i) {
      uint32_t p = random.Next();
      // Only the low four bits of each byte vary, so the alpha cutoff, which is the top bit, falls
      // the same way for the whole block.
      if (kind == 1) p = (base & 0xF0F0F0F0) | (p & 0x0F0F0F0F);  // close colours
      // About a quarter of the pixels end with alpha 0 and channels of at most 3, which sets them
      // aside under both rules.
      if (kind == 2 && (p & 3) == 0) p &= 0x00030303;          // some transparent or black
      pixels[i] = p;
    }
    // Combined with the kind, trials 0 to 7 already cover all six pairs of kind and alpha.
    const bool alpha = (trial & 4) != 0;
    uint8_t block[8];
    mglEncodeBC1Block(block, Source(pixels, alpha));
    const DecodedBlock d = Decode(block);

    uint8_t rgba[64];
    squish::Decompress(rgba, block, squish::kDxt1);
    for (int i = 0; i < 16; ++i) {
      const uint32_t entry = d.palette[d.index[i]];
      const uint8_t* q = rgba + 4 * i;
      // Swaps red and blue of our palette entry to match the byte order squish writes.
      ASSERT_EQ(q[0] | (q[1] << 8) | (q[2] << 16) | (uint32_t(q[3]) << 24),
                ((entry >> 16) & 255) | (entry & 0xFF00) | ((entry & 255) << 16) | (entry & 0xFF000000))
          << "trial " << trial << " pixel " << i;
      const uint32_t p = pixels[i];
      const bool aside = alpha ? (p >> 24) < 128 : ((p & 255) <= 7 && ((p >> 8) & 255) <= 3 && ((p >> 16) & 255) <= 7);
      // Index 3 is forced only in three-colour blocks; in a four-colour block a near-black pixel
      // must pass the nearest-entry check like the others.
      if (d.threeColours && aside) {
        ASSERT_EQ(d.index[i], 3u);
        continue;
      }
      const int channels = alpha ? 4 : 3;
      for (uint32_t e = 0; e < 4; ++e) {
        const uint32_t de = Distance(d.palette[e], p, channels), di = Distance(entry, p, channels);
        // Lower entries must be strictly farther and higher ones no nearer, which pins ties to the
        // first: if entries 0 and 2 are equally near, only 0 passes.
        if (e < d.index[i]) {
          ASSERT_GT(de, di) << "trial " << trial << " pixel " << i;
        } else {
          ASSERT_GE(de, di) << "trial " << trial << " pixel " << i;
        }
      }
    }
  }
}

TEST(BC1, DiffusionKeepsTheEndsAndTheFirstPixel) {
  TestRandom random(5);
  for (int trial = 0; trial < 200; ++trial) {
    uint32_t pixels[16];
    for (uint32_t& p : pixels) p = random.Next() | 0xFF000000u;
    uint8_t plain[8];
    mglEncodeBC1Block(plain, Source(pixels, false, 0));
    for (int32_t mode = 1; mode <= 3; ++mode) {
      uint8_t diffused[8];
      mglEncodeBC1Block(diffused, Source(pixels, false, mode));
      // The first four bytes are the two end codes, so diffusion may change indices but not the
      // palette. Pixel 0 has no earlier pixel to take error from, so its index must match too.
      ASSERT_EQ(std::memcmp(plain, diffused, 4), 0);
      ASSERT_EQ(plain[4] & 3, diffused[4] & 3);
    }
    // Mode 2 restarts each row: its first pixel of every row chooses as
    // without diffusion.
    uint8_t reset[8];
    mglEncodeBC1Block(reset, Source(pixels, false, 2));
    for (int row = 0; row < 4; ++row) ASSERT_EQ(plain[4 + row] & 3, reset[4 + row] & 3);
  }
}

// Our mean squared error against stb_dxt's on noisy gradients: of the same
// order (the encoder is a density search, not a refinement).
TEST(BC1, ErrorComparableToStbDxt) {
  constexpr int kSize = 64;
  PixelImage src(formatARGB, 32, kSize, kSize);
  TestRandom random(9);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // At most 15 per channel. It is ORed in, not added, so channels that reach 252 can't
      // overflow into their neighbours.
      const uint32_t noise = random.Next() & 0x0F0F0F;
      src.Set32(x, y, 0xFF000000u | (uint32_t(x * 4) << 16) | (uint32_t(y * 4) << 8) | uint32_t((x + y) * 2) | noise);
    }
  PixelImage dst(formatRGB | formatFlagBC1, 4, kSize, kSize);
  ASSERT_EQ(mglCompressImageBC1(src.b(), dst.b(), 0), 0);
  double ours = 0, stb = 0;
  for (int by = 0; by < kSize / 4; ++by) {
    for (int bx = 0; bx < kSize / 4; ++bx) {
      // Line counts pixel lines, so block row by starts at line by * 4, and each block takes 8
      // bytes.
      const uint8_t* block = dst.Line(by * 4) + bx * 8;
      uint8_t rgba[64], stbBlock[8], stbRgba[64], in[64];
      squish::Decompress(rgba, block, squish::kDxt1);
      for (int i = 0; i < 16; ++i) {
        const uint32_t p = src.Get32(bx * 4 + i % 4, by * 4 + i / 4);
        in[4 * i] = uint8_t(p >> 16), in[4 * i + 1] = uint8_t(p >> 8), in[4 * i + 2] = uint8_t(p), in[4 * i + 3] = 255;
      }
      stb_compress_dxt_block(stbBlock, in, 0, STB_DXT_NORMAL);
      squish::Decompress(stbRgba, stbBlock, squish::kDxt1);
      for (int i = 0; i < 64; ++i) {
        // Alpha is skipped, which leaves the three channels per pixel that n counts.
        if (i % 4 == 3) continue;
        ours += (rgba[i] - in[i]) * (rgba[i] - in[i]);
        stb += (stbRgba[i] - in[i]) * (stbRgba[i] - in[i]);
      }
    }
  }
  const double n = kSize * kSize * 3.0;
  // Compares root mean squares. The added 1.0 keeps the limit usable when stb's error is near
  // zero; an stb error of 3 would allow ours up to 7.
  EXPECT_LT(std::sqrt(ours / n), 2.0 * std::sqrt(stb / n) + 1.0);
}

TEST(BC1, CompressImageLaysOutBlockRows) {
  PixelImage src(formatARGB, 32, 9, 10);  // 2 x 2 blocks; the odd rest ignored
  const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080};
  // Each 4 x 4 block is one flat colour, chosen by its place: pixel (5, 2) is in the second block
  // of the first row and takes colours[1].
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 9; ++x) src.Set32(x, y, colours[(y / 4 % 2) * 2 + (x / 4 % 2)]);
  PixelImage dst(formatRGB | formatFlagBC1, 4, 8, 8);  // pitchLine 4: a block row spans four lines
  ASSERT_EQ(dst.buffer.info.pitchLine, 4);
  ASSERT_EQ(mglCompressImageBC1(src.b(), dst.b(), 1), 0);
  for (int b = 0; b < 4; ++b) {
    uint32_t pixels[16];
    for (uint32_t& p : pixels) p = colours[b];
    uint8_t expected[8];
    mglEncodeBC1Block(expected, Source(pixels, false, 1));
    // Blocks lie back to back: two blocks of 8 bytes fill the 16 bytes of four lines, so block 2
    // starts the second block row.
    EXPECT_EQ(std::memcmp(dst.bytes.data() + 8 * b, expected, 8), 0) << b;
  }

  PixelImage rgb24(formatRGB, 24, 8, 8);
  EXPECT_EQ(mglCompressImageBC1(rgb24.b(), dst.b(), 0), 1);
  PixelImage padded(formatARGB, 32, 8, 8, 8);
  EXPECT_EQ(mglCompressImageBC1(padded.b(), dst.b(), 0), 1);
  // A destination whose four lines cannot hold a block row is refused.
  PixelImage narrow(formatRGB, 1, 8, 8);
  EXPECT_EQ(mglCompressImageBC1(src.b(), narrow.b(), 0), 3);
  // Done last because it spoils src, which the check before it still needs with valid pixels.
  src.buffer.pixels = nullptr;
  EXPECT_EQ(mglCompressImageBC1(src.b(), dst.b(), 0), 3);
}

}  // namespace

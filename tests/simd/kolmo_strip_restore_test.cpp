/*
 * Restores strips of Y, Cb, Cr, A pixels to B, G, R, A and compares them with formulas written out
 * in the tests, for key frames, difference frames and plain conversion. Strip owns the buffers and
 * points a decoder state at them; Set stores pixels in the layout the flags select, the function
 * under test fills the destination or convert buffer, and the test reads it back. RandomStrip also
 * remembers its pixels, from which Expect derives the wanted values. Difference frames advance the
 * motion records, so a test sets or copies these before the call. The block fetches are checked on
 * their own as well.
 */
#include "simd/kolmo_strip_restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kolmo_strip_restore_test {

// A strip of `width` pixels and `lines` lines with every pixel Y, Cb, Cr, A.
struct Strip {
  std::unique_ptr<KolmoDecoderState> d = std::make_unique<KolmoDecoderState>();
  // The decoder state keeps raw pointers into these vectors, so whoever makes one grow must set
  // the matching pointer again.
  std::vector<uint8_t> strip, dest, convert, line;
  std::vector<KolmoMotionRecord> motion;
  Strip(int width, int lines, int bpp, uint32_t layoutFlags) {
    const int mbs = (width + 15) / 16;
    // The strip is stored in whole macroblocks, so a width of 21 takes two, while the destination
    // holds just the visible pixels without padding. A write past a line's end therefore lands in
    // the next line.
    strip.assign(size_t(mbs) * KOLMO_MACROBLOCK_BYTES, 0);
    // The filler 0xCC lets a test tell bytes that were left alone from bytes that were written.
    dest.assign(size_t(width) * bpp * lines, 0xCC);
    convert.assign(size_t(width) * 4 * lines, 0);
    line.assign(size_t(width) * 4, 0);
    motion.assign(mbs, KolmoMotionRecord{});
    d->width = width;
    d->lines = lines;
    d->layoutFlags = layoutFlags;
    d->strip = strip.data();
    d->destination = dest.data();
    d->destinationPitch = width * bpp;
    d->destinationBytesPerPixel = bpp;
    d->convertBuffer = convert.data();
    d->convertPitch = width * 4;
    d->lineBuffer = line.data();
    d->motion = motion.data();
  }
  void Set(int x, int y, uint8_t Y, int8_t cb, int8_t cr, uint8_t a) {
    const bool grouped = (d->layoutFlags & 0x0A) != 0;
    uint8_t* row = strip.data() + (x / 16) * KOLMO_MACROBLOCK_BYTES + y * 64;
    const int px = x % 16;
    const uint8_t v[4] = {Y, uint8_t(cb), uint8_t(cr), a};
    // With either flag in 0x0A set, four pixels' Y values come first, then their Cb, Cr and A;
    // otherwise the four values of a pixel lie together. For px = 6 the Cb value is at 16 + 4 + 2
    // = 22 when grouped and at 6 * 4 + 1 = 25 when not.
    for (int c = 0; c < 4; ++c) row[grouped ? (px / 4) * 16 + c * 4 + px % 4 : px * 4 + c] = v[c];
  }
  uint8_t* Pixel(int x, int y) { return dest.data() + y * d->destinationPitch + x * d->destinationBytesPerPixel; }
};

class StripRestore : public ::testing::TestWithParam<uint32_t> {};

TEST_P(StripRestore, KeyFrameColourConversion) {
  for (int bpp : {3, 4}) {
    Strip s(21, 3, bpp, GetParam());  // width not a multiple of 4 or 16
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 21; ++x) s.Set(x, y, 100, 0, 0, 77);
    s.Set(5, 1, 255, 127, 0, 1);
    s.Set(20, 2, 50, -20, 30, 9);
    RestoreRGBA(*s.d);
    EXPECT_EQ(s.Pixel(0, 0)[0], 100);
    EXPECT_EQ(s.Pixel(0, 0)[1], 100);
    EXPECT_EQ(s.Pixel(0, 0)[2], 100);
    EXPECT_EQ(s.Pixel(5, 1)[0], 255);  // clamped
    EXPECT_EQ(s.Pixel(5, 1)[1], 255 - ((3 * 127) >> 3));
    EXPECT_EQ(s.Pixel(5, 1)[2], 255);
    // The last pixel of the strip, in the partly used second macroblock: B is 50 - 35 = 15, G is
    // 50 - 15 = 35 and R is 50 + 45 = 95, so none is clamped.
    const uint8_t* p = s.Pixel(20, 2);
    EXPECT_EQ(p[0], 50 + ((7 * -20) >> 2));
    EXPECT_EQ(p[1], 50 - ((3 * -20 + 6 * 30) >> 3));
    EXPECT_EQ(p[2], 50 + ((3 * 30) >> 1));
    if (bpp == 4) {
      EXPECT_EQ(p[3], 9);
    }
  }
}

TEST_P(StripRestore, RgbLeavesFourthByteOnPlainPath) {
  Strip s(16, 1, 4, GetParam());
  s.d->convertStep = 4;
  for (int x = 0; x < 16; ++x) s.Set(x, 0, 10, 0, 0, 200);
  RestoreRGB(*s.d);
  const bool simd = (GetParam() & 0x0A) != 0;
  EXPECT_EQ(s.Pixel(3, 0)[0], 10);
  EXPECT_EQ(s.Pixel(3, 0)[3], simd ? 200 : 0xCC);
}

TEST_P(StripRestore, DifferenceFrames) {
  for (int width : {32, 20}) {  // 20 takes the plain path
    Strip s(width, 2, 4, GetParam());
    // Each reference row has four pixels more than the strip, and there are two more rows than the
    // strip has lines.
    std::vector<uint8_t> refA(size_t(width + 4) * 4 * 4), refB(refA.size());
    for (size_t i = 0; i < refA.size(); ++i) {
      refA[i] = uint8_t(i * 3);
      refB[i] = uint8_t(i * 5 + 1);
    }
    const ptrdiff_t pitch = (width + 4) * 4;
    s.d->referencePitchA = s.d->referencePitchB = pitch;
    // The second macroblock has no reference, so its prediction is 0, and with a zero residual its
    // pixels come out 0 instead of keeping the filler.
    s.motion[0] = {refA.data(), nullptr, 0, 0};
    s.motion[1] = {nullptr, nullptr, 0, 0};
    RestoreDeltaRGBA(*s.d);  // residual 0 everywhere
    for (int y = 0; y < 2; ++y) {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(s.Pixel(0, y)[i], refA[y * pitch + i]) << width;
      for (int i = 0; i < (width - 16) * 4; ++i) ASSERT_EQ(s.Pixel(16, y)[i], 0) << width;
    }
    // Restoring moves the row pointer on by one pitch per line, here two lines, so the record has
    // to be set afresh before the next call.
    EXPECT_EQ(s.motion[0].rowA, refA.data() + 2 * pitch);
    // Residual: Y = 10, Cb = Cr = 0, A = -3 doubles onto the prediction.
    s.motion[0] = {refA.data(), refB.data(), 0, 0};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < width; ++x) s.Set(x, y, 10, 0, 0, uint8_t(int8_t(-3)));
    RestoreDeltaRGBA(*s.d);
    const bool simd = width % 16 == 0 && (GetParam() & 0x0A) != 0;
    for (int i = 0; i < 64; ++i) {
      const uint8_t a = refA[i], b = refB[i];
      // The three predictions round differently. For 3 and 4 the plain path gives 3, the rounded
      // average 4 and the sum of halves 1 + 2 = 3; for 3 and 5 they give 4, 4 and 3, because
      // halving first loses both low bits.
      const int pred = !simd ? (a + b) >> 1
                       : (GetParam() & 0x08) ? (((a + b + 1) >> 1))
                                              : ((a >> 1) & 0x7F) + ((b >> 1) & 0x7F);
      // With no chroma all three colours equal Y, so 10 doubles to 20, and the fourth byte's -3
      // doubles to -6.
      const int res = i % 4 == 3 ? -6 : 20;
      ASSERT_EQ(s.Pixel(0, 0)[i], std::clamp(pred + res, 0, 255)) << width << " " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StripRestore, ::testing::Values(0u, 0x02u, 0x0Au));

TEST(BlockFetch, TableEntries) {
  // Each row is 64 bytes and one more four-byte pixel, since the entries with a horizontal step
  // read up to index 67.
  std::vector<uint8_t> ref(2 * 68);
  for (size_t i = 0; i < ref.size(); ++i) ref[i] = uint8_t(i * 37 + 11);
  const uint8_t* p = ref.data();
  const uint8_t* n = ref.data() + 68;
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  auto half = [](int a, int b) { return ((a >> 1) & 0x7F) + ((b >> 1) & 0x7F); };
  for (int entry = 0; entry < 12; ++entry) {
    uint8_t out[64];
    // Entries 8 to 11 average their fetch with what the output already holds, so it needs known
    // contents; the others overwrite it.
    for (int i = 0; i < 64; ++i) out[i] = uint8_t(i);
    KolmoFetchBlock(entry, p, 68, out);
    for (int i = 0; i < 64; ++i) {
      int v;
      // Entries 0 to 3 round averages up, 4 to 7 add halves, and 8 to 11 repeat the first four and
      // average them onto the output. Entry 3 rounds at both levels: a lone 1 among three zeros
      // gives 1, not 0. Entry 7 fetches the same as 6, with no horizontal step.
      switch (entry) {
        case 0: case 4: v = p[i]; break;
        case 1: v = avg(p[i], p[i + 4]); break;
        case 2: v = avg(p[i], n[i]); break;
        case 3: v = avg(avg(p[i], p[i + 4]), avg(n[i], n[i + 4])); break;
        case 5: v = half(p[i], p[i + 4]); break;
        case 6: case 7: v = half(p[i], n[i]); break;
        case 8: v = avg(p[i], i); break;
        case 9: v = avg(avg(p[i], p[i + 4]), i); break;
        case 10: v = avg(avg(p[i], n[i]), i); break;
        default: v = avg(avg(avg(p[i], p[i + 4]), avg(n[i], n[i + 4])), i); break;
      }
      ASSERT_EQ(out[i], v) << entry << " " << i;
    }
  }
}

// Every form against the conversion formulas over random strips (edge values
// included) at widths around the eight-pixel steps and 16-pixel macroblocks.
int32_t B(int32_t y, int32_t cb, int32_t) { return y + ((7 * cb) >> 2); }
// The joint chroma term is rounded down before it is subtracted, so cb = -1 with cr = 0 gives -3
// >> 3 = -1 and G becomes y + 1. Shifting the two terms separately would give other results.
int32_t G(int32_t y, int32_t cb, int32_t cr) { return y - ((3 * cb + 6 * cr) >> 3); }
int32_t R(int32_t y, int32_t, int32_t cr) { return y + ((3 * cr) >> 1); }

struct RandomStrip : Strip {
  std::vector<uint8_t> Y, Cb, Cr, A;
  RandomStrip(int width, int lines, int bpp, uint32_t flags, uint32_t seed) : Strip(width, lines, bpp, flags) {
    const uint8_t edge[] = {0, 1, 127, 128, 129, 255};
    for (int y = 0; y < lines; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t v[4];
        for (uint8_t& c : v) {
          seed = seed * 1664525u + 1013904223u;
          // When the top three bits are zero, about one time in eight, an edge value is taken. The
          // arithmetic is on uint32_t, where wrapping is defined, so a seed gives the same strip
          // on every machine.
          c = (seed >> 29) == 0 ? edge[(seed >> 8) % 6] : uint8_t(seed >> 20);
        }
        Y.push_back(v[0]);
        Cb.push_back(v[1]);
        Cr.push_back(v[2]);
        A.push_back(v[3]);
        Set(x, y, v[0], int8_t(v[1]), int8_t(v[2]), v[3]);
      }
    d->convertStep = 4;
    d->channelCount = 4;
  }
  // B, G, R, A of pixel i by the formula: key frames unsigned and clamped to
  // 0..255; difference frames signed, clamped to -128..127 or not at all.
  void Expect(size_t i, bool isSigned, bool clamp, int32_t out[4]) const {
    // Chroma is signed in both kinds of frame; only Y and A change their reading. A Y byte of 200
    // is 200 in a key frame and -56 in a difference frame.
    const int32_t y = isSigned ? int8_t(Y[i]) : Y[i], cb = int8_t(Cb[i]), cr = int8_t(Cr[i]);
    out[0] = B(y, cb, cr);
    out[1] = G(y, cb, cr);
    out[2] = R(y, cb, cr);
    for (int c = 0; c < 3 && clamp; ++c) out[c] = isSigned ? std::clamp(out[c], -128, 127) : std::clamp(out[c], 0, 255);
    out[3] = isSigned ? int8_t(A[i]) : A[i];
  }
};

const int kWidths[] = {1, 7, 8, 9, 15, 16, 17, 21, 24, 33, 48};

TEST(StripForms, KeyFramesAndConversionFollowTheFormulas) {
  for (uint32_t flags : {0u, 0x02u, 0x0Au}) {
    for (int width : kWidths) {
      for (int bpp : {3, 4}) {
        for (bool alpha : {false, true}) {
          RandomStrip s(width, 16, bpp, flags, uint32_t(width * 7 + bpp + alpha));
          (alpha ? RestoreRGBA : RestoreRGB)(*s.d);
          const bool simdPath = bpp == 4 && flags != 0;
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < width; ++x) {
              int32_t want[4];
              s.Expect(size_t(y) * width + x, false, true, want);
              // The lane path for four-byte pixels writes the fourth byte even in RestoreRGB.
              // Otherwise it is checked only when alpha was asked for and the pixel has room for
              // it.
              const int bytes = simdPath ? 4 : std::min(alpha ? 4 : 3, bpp);
              for (int c = 0; c < bytes; ++c)
                ASSERT_EQ(s.Pixel(x, y)[c], want[c]) << flags << " width " << width << " " << x << "," << y << " " << c;
            }
        }
      }
      for (int32_t mode : {0, KOLMO_CONVERT_SIGNED}) {
        RandomStrip s(width, 16, 4, flags, uint32_t(width + mode));
        s.convert.push_back(0x5A);  // a guard after the last row
        // Adding the guard byte may have moved the vector's storage, so the state's pointer is set
        // again before the call.
        s.d->convertBuffer = s.convert.data();
        // One call converts all 16 lines of the strip, as the loop below expects.
        ConvertStripLine(*s.d, mode);
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < width; ++x) {
            int32_t want[4];
            s.Expect(size_t(y) * width + x, mode == KOLMO_CONVERT_SIGNED, true, want);
            for (int c = 0; c < 4; ++c)
              ASSERT_EQ(s.convert[size_t(y) * width * 4 + x * 4 + c], uint8_t(want[c]))
                  << width << " " << x << "," << y;
          }
        ASSERT_EQ(s.convert.back(), 0x5A);
      }
    }
  }
}

// Difference frames of whole macroblocks: the prediction of the table's fetch
// entries (SSE: A fetched, B averaged onto it; MMX: A and B halved and added
// whole-pixel) plus the doubled, unclamped residual, saturated to 0..255.
TEST(StripForms, DifferenceFramesFollowTheFormulas) {
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  auto half = [](int a, int b) { return ((a >> 1) & 0x7F) + ((b >> 1) & 0x7F); };
  for (uint32_t flags : {0x02u, 0x0Au}) {
    for (uint32_t decode : {0u, KOLMO_DECODE_FAST}) {
      for (int width : {16, 32, 48, 64}) {
        const int lines = 16;
        RandomStrip s(width, lines, 4, flags, uint32_t(width + flags + decode));
        s.d->decodeFlags = KOLMO_DECODE_DIFFERENCE | decode;
        const ptrdiff_t pitch = (width + 4) * 4;
        std::vector<uint8_t> refA(size_t(pitch) * (lines + 1)), refB(refA.size());
        uint32_t seed = 99;
        for (size_t i = 0; i < refA.size(); ++i) {
          refA[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
          refB[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        }
        s.d->referencePitchA = s.d->referencePitchB = pitch;
        const int blocks = width / 16;
        for (int b = 0; b < blocks; ++b) {
          // Width 16 has only a block with reference A, 32 adds one with both, and 48 one with
          // neither. At width 64 the fourth block is again A only, with code 2 where the first has
          // code 1.
          const int kind = b % 3;  // A only, both, none
          s.motion[b] = {kind != 2 ? refA.data() + b * 64 : nullptr, kind == 1 ? refB.data() + b * 64 : nullptr,
                         int32_t((b * 3 + 1) % 4), int32_t((b + 2) % 4)};
        }
        // The call advances the row pointers, so the expected values are computed from a copy of
        // the records made beforehand.
        const std::vector<KolmoMotionRecord> motion = s.motion;
        RestoreDeltaRGBA(*s.d);
        const bool sse = flags & 0x08, fast = decode != 0;
        for (int y = 0; y < lines; ++y) {
          for (int b = 0; b < blocks; ++b) {
            const KolmoMotionRecord& m = motion[b];
            for (int i = 0; i < 64; ++i) {
              auto fetch = [&](const uint8_t* row, int code, bool mmx) {
                const uint8_t* p = row + y * pitch;
                const uint8_t* n = p + pitch;
                // Fast decoding treats all half-pixel codes as 0. In the halving form code 3 gives
                // the same as code 2, a vertical step only, matching entries 6 and 7 of the fetch
                // table.
                switch (fast ? 0 : code) {
                  case 0: return int(p[i]);
                  case 1: return mmx ? half(p[i], p[i + 4]) : avg(p[i], p[i + 4]);
                  case 2: return mmx ? half(p[i], n[i]) : avg(p[i], n[i]);
                  default: return mmx ? half(p[i], n[i]) : avg(avg(p[i], p[i + 4]), avg(n[i], n[i + 4]));
                }
              };
              int pred = 0;
              if (m.rowA && m.rowB)
                pred = sse ? avg(fetch(m.rowB, m.halfPixelB, false), fetch(m.rowA, m.halfPixelA, false))
                           : half(m.rowA[y * pitch + i], m.rowB[y * pitch + i]);
              else if (m.rowA)
                pred = fetch(m.rowA, m.halfPixelA, !sse);
              const int x = b * 16 + i / 4;
              int32_t res[4];
              // The residual stays unclamped because it is doubled before the one saturation at
              // the end. With a prediction of 0 and a residual of 130 the pixel is 255; clamping
              // to 127 first would make it 254.
              s.Expect(size_t(y) * width + x, true, false, res);
              ASSERT_EQ(s.Pixel(x, y)[i % 4], std::clamp(pred + 2 * res[i % 4], 0, 255))
                  << flags << " fast " << fast << " width " << width << " line " << y << " block " << b << " byte "
                  << i;
            }
          }
        }
      }
    }
  }
}

TEST(ConvertStripLineTest, NothingBelowThreeChannels) {
  Strip s(8, 1, 4, 0);
  s.d->channelCount = 1;
  // Assigning the same number of elements keeps the vector's storage, so the state's pointer
  // remains valid here.
  s.convert.assign(s.convert.size(), 0x5A);
  ConvertStripLine(*s.d, 0);
  EXPECT_EQ(s.convert, std::vector<uint8_t>(s.convert.size(), 0x5A));
}

}  // namespace

namespace kolmo_strip_restore_test {

// References that end exactly where the formula's last fetch does (one
// pixel to the right, one row down): every fetch code, one reference or
// two, every form, stays inside them.
TEST(StripForms, DifferenceFramesReadNoFurtherThanTheirFetches) {
  const int width = 16, lines = 16;
  const ptrdiff_t pitch = (width + 1) * 4;
  for (uint32_t flags : {0u, 0x02u, 0x0Au}) {
    for (uint32_t decode : {0u, KOLMO_DECODE_FAST}) {
      for (int code = 0; code < 16; ++code) {
        SCOPED_TRACE(testing::Message() << flags << " " << decode << " " << code);
        RandomStrip s(width, lines, 4, flags, uint32_t(code + flags));
        s.d->decodeFlags = KOLMO_DECODE_DIFFERENCE | decode;
        std::vector<uint8_t> refA(size_t(pitch) * lines + size_t(width + 1) * 4), refB(refA.size());
        for (size_t i = 0; i < refA.size(); ++i) refA[i] = uint8_t(i * 7), refB[i] = uint8_t(255 - i * 5);
        s.d->referencePitchA = s.d->referencePitchB = pitch;
        // The loop counter packs the case: bits 0 and 1 are A's code, bit 2 picks code 0 or 3 for
        // B, and bit 3 says whether B is present. Thus 13 means A with code 1 and B with code 3.
        s.motion[0] = {refA.data(), code & 8 ? refB.data() : nullptr, int32_t(code & 3), int32_t((code >> 2) & 1) * 3};
        // No result is compared here; an overlong read is noticed only when the test runs under a
        // memory checker such as AddressSanitizer.
        RestoreDeltaRGBA(*s.d);
      }
    }
  }
}

}  // namespace

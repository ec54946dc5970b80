// Motion-search measures: every SIMD form gives the plain form's integers,
// on random areas, on extreme ones (all 0 against all 255) and on areas
// walked bottom line first.
#include "simd/kolmo_motion_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace kolmo_motion_kernels_test {

// The frame must hold every area the tests cut, including a 16 x 16 one at x = 9 and the extra
// pixel and line of half-pixel prediction. The odd-area test also places its bright corner from 20
// onwards, so a smaller frame would need new offsets there.
constexpr int kW = 40;
constexpr int kH = 40;

// SSE2 is listed unconditionally and AVX2 only where kolmoMotionForm reports it, so on a machine
// without AVX2 the tests pass without having run that form.
std::vector<KolmoMotionForm> SimdForms() {
  std::vector<KolmoMotionForm> forms = {KolmoMotionForm::SSE2};
  if (kolmoMotionForm(true) == KolmoMotionForm::AVX2) forms.push_back(KolmoMotionForm::AVX2);
  return forms;
}

// A kW x kH frame of bpp-byte pixels; `flat` fills it with one value.
struct Frame {
  std::vector<uint8_t> bytes;
  int bpp;
  // A negative `flat` asks for random bytes. The size uses the parameter b and not the member bpp,
  // because bytes is declared first and so is initialised before bpp has a value.
  Frame(int b, uint32_t seed, int flat = -1) : bytes(size_t(kW) * kH * b), bpp(b) {
    std::mt19937 random(seed);
    for (uint8_t& v : bytes) v = flat >= 0 ? uint8_t(flat) : uint8_t(random());
  }
  // Pixel (x, y) of the frame walked first line first, or last line first.
  uint8_t* At(int x, int y, bool flipped) {
    const int line = flipped ? kH - 1 - y : y;
    return bytes.data() + (size_t(line) * kW + x) * bpp;
  }
  // The width becomes a signed ptrdiff_t before it is negated; with three-byte pixels the flipped
  // pitch is -120.
  ptrdiff_t Pitch(bool flipped) const { return flipped ? -ptrdiff_t(kW) * bpp : ptrdiff_t(kW) * bpp; }
};

// bpp is the distance between pixels and bytes is how many of them the sums count. They differ in
// the layout {4, 3}, where the fourth byte is stepped over.
struct Layout {
  int bpp;
  int bytes;
};
constexpr Layout kLayouts[] = {{3, 3}, {4, 3}, {4, 4}};

TEST(KolmoMotionKernels, SadOfPackedAreasMatchesThePlainFormAndHonoursTheBound) {
  for (const Layout& l : kLayouts)
    for (bool flipped : {false, true})
      for (int seed = 0; seed < 3; ++seed) {
        // Seed 2: all 255 against all 0, the largest sums.
        Frame a(l.bpp, 10 + seed, seed == 2 ? 255 : -1), b(l.bpp, 20 + seed, seed == 2 ? 0 : -1);
        // Sized for the largest layout, four bytes for each of 256 pixels, and aligned to the
        // width of an AVX2 register.
        alignas(32) uint8_t packed[16 * 16 * 4];
        kolmoPackArea16(packed, a.At(3, 5, flipped), a.Pitch(flipped), l.bpp, l.bytes);
        const uint8_t* ref = b.At(7, 2, flipped);
        const int64_t exact =
            kolmoSad16x16(KolmoMotionForm::Plain, packed, ref, b.Pitch(flipped), l.bpp, l.bytes, INT64_MAX);
        // This sum is worked out pixel by pixel through At, independently of the packed copy and
        // the pitches. Seed 2 with four counted bytes gives the largest value, 16 * 16 * 4 * 255 =
        // 261120.
        int64_t expected = 0;
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            for (int k = 0; k < l.bytes; ++k)
              expected += std::abs(int(a.At(3 + x, 5 + y, flipped)[k]) - int(b.At(7 + x, 2 + y, flipped)[k]));
        ASSERT_EQ(exact, expected);
        EXPECT_EQ(kolmoSadArea(KolmoMotionForm::Plain, a.At(3, 5, flipped), a.Pitch(flipped), ref, b.Pitch(flipped),
                               16, 16, l.bpp, l.bytes),
                  expected);
        for (KolmoMotionForm form : SimdForms()) {
          SCOPED_TRACE(testing::Message() << "bpp " << l.bpp << " bytes " << l.bytes << " form " << int(form)
                                          << " flipped " << flipped << " seed " << seed);
          EXPECT_EQ(kolmoSad16x16(form, packed, ref, b.Pitch(flipped), l.bpp, l.bytes, INT64_MAX), exact);
          EXPECT_EQ(kolmoSadArea(form, a.At(3, 5, flipped), a.Pitch(flipped), ref, b.Pitch(flipped), 16, 16, l.bpp,
                                 l.bytes),
                    exact);
          // Below the bound the sum is exact; at or above it, any result at
          // least the bound.
          for (int64_t bound : {exact + 1, exact, exact / 2, int64_t{1}}) {
            const int64_t s = kolmoSad16x16(form, packed, ref, b.Pitch(flipped), l.bpp, l.bytes, bound);
            // The bound exact + 1 demands the true sum. The others let a form stop early with a
            // partial sum, which cannot exceed the full one since no term is negative: for a sum
            // of 261120 and a bound of 130560, anything between the two passes. With the bound
            // equal to the sum, only the sum itself fits.
            if (exact < bound) {
              EXPECT_EQ(s, exact);
            } else {
              EXPECT_GE(s, bound);
              EXPECT_LE(s, exact);
            }
          }
        }
      }
}

TEST(KolmoMotionKernels, CutAreasAndDifferenceSumsMatchThePlainForm) {
  // Apart from the full area, these are widths and heights below 16, down to a single pixel, where
  // a form cannot rely on whole 16-byte rows.
  const int sizes[][2] = {{16, 16}, {16, 7}, {5, 16}, {1, 1}, {16, 1}};
  for (const Layout& l : kLayouts)
    for (bool flipped : {false, true})
      for (int seed = 0; seed < 3; ++seed)
        for (const auto& size : sizes) {
          Frame a(l.bpp, 30 + seed, seed == 2 ? 255 : -1), b(l.bpp, 40 + seed, seed == 2 ? 0 : -1);
          const int w = size[0], h = size[1];
          const uint8_t* pa = a.At(1, 4, flipped);
          const uint8_t* pb = b.At(9, 0, flipped);
          const ptrdiff_t pitch = a.Pitch(flipped);
          const int64_t sad = kolmoSadArea(KolmoMotionForm::Plain, pa, pitch, pb, pitch, w, h, l.bpp, l.bytes);
          const KolmoDifferenceSums d = kolmoDifferenceSums(KolmoMotionForm::Plain, pa, pitch, pb, pitch, w, h, l.bpp);
          // A null second area with pitch 0 stands for an area of zeros, so the squares become
          // those of the pixels themselves.
          const KolmoDifferenceSums z =
              kolmoDifferenceSums(KolmoMotionForm::Plain, pa, pitch, nullptr, 0, w, h, l.bpp);
          // The difference sums take no count of bytes: they cover the first three bytes of a
          // pixel in all layouts, even {4, 4}. The sums keep their sign, first area minus second,
          // while the squares of all three channels go into one total.
          KolmoDifferenceSums expected{{0, 0, 0}, 0};
          int64_t zeroSquares = 0;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int k = 0; k < 3; ++k) {
                const int64_t v = a.At(1 + x, 4 + y, flipped)[k];
                const int64_t diff = v - b.At(9 + x, y, flipped)[k];
                expected.sum[k] += diff;
                expected.squares += diff * diff;
                zeroSquares += v * v;
              }
          ASSERT_EQ(d.squares, expected.squares);
          ASSERT_EQ(z.squares, zeroSquares);
          for (int k = 0; k < 3; ++k) ASSERT_EQ(d.sum[k], expected.sum[k]);
          for (KolmoMotionForm form : SimdForms()) {
            SCOPED_TRACE(testing::Message() << "bpp " << l.bpp << " " << w << "x" << h << " seed " << seed);
            EXPECT_EQ(kolmoSadArea(form, pa, pitch, pb, pitch, w, h, l.bpp, l.bytes), sad);
            const KolmoDifferenceSums fd = kolmoDifferenceSums(form, pa, pitch, pb, pitch, w, h, l.bpp);
            const KolmoDifferenceSums fz = kolmoDifferenceSums(form, pa, pitch, nullptr, 0, w, h, l.bpp);
            EXPECT_EQ(fd.squares, d.squares);
            EXPECT_EQ(fz.squares, z.squares);
            for (int k = 0; k < 3; ++k) {
              EXPECT_EQ(fd.sum[k], d.sum[k]);
              EXPECT_EQ(fz.sum[k], z.sum[k]);
            }
          }
        }
}

TEST(KolmoMotionKernels, AveragesAndPredictionsRoundDown) {
  for (const Layout& l : kLayouts)
    for (bool flipped : {false, true}) {
      Frame a(l.bpp, 50), b(l.bpp, 51);
      std::vector<uint8_t> plain(a.bytes.size()), fast(a.bytes.size());
      // Odd lengths leave a tail for the plain loop.
      kolmoAverageBytes(KolmoMotionForm::Plain, plain.data(), a.bytes.data(), b.bytes.data(), a.bytes.size() - 3);
      // The average rounds down: 3 and 4 give 3. The SSE2 byte average instruction rounds up and
      // would give 4, so a form built on it has to correct its result.
      for (size_t i = 0; i + 3 < a.bytes.size(); ++i) ASSERT_EQ(plain[i], (a.bytes[i] + b.bytes[i]) >> 1);
      for (KolmoMotionForm form : SimdForms()) {
        kolmoAverageBytes(form, fast.data(), a.bytes.data(), b.bytes.data(), a.bytes.size() - 3);
        // Whole vectors are compared, including the last three bytes that were not asked for. They
        // are zero in both, so a nonzero byte written past the length is noticed.
        EXPECT_EQ(fast, plain);
      }
      for (int hx = 0; hx < 2; ++hx)
        for (int hy = 0; hy < 2; ++hy)
          for (int w : {16, 9})
            for (int h : {16, 3}) {
              uint8_t expected[16 * 16 * 4] = {};
              uint8_t p[16 * 16 * 4] = {};
              const uint8_t* source = a.At(2, 3, flipped);
              kolmoPredictArea(KolmoMotionForm::Plain, expected, source, a.Pitch(flipped), w, h, l.bpp, hx, hy);
              for (int y = 0; y < h; ++y)
                for (int x = 0; x < w * l.bpp; ++x) {
                  // x counts bytes, so the neighbour to the right is a whole pixel, l.bpp bytes,
                  // away. With hx and hy both 1 this reads one column and one line beyond the
                  // area.
                  auto at = [&](int i, int j) { return int(a.At(2, 3 + y + j, flipped)[x + i * l.bpp]); };
                  // Rounding down happens twice, first within each line and then between the
                  // lines. For 1, 2 above 2, 3 the lines give 1 and 2 and the result is 1, whereas
                  // a single sum of four, 8 >> 2, would give 2. Without a horizontal step the
                  // pixel is averaged with itself and stays as it is.
                  const int top = (at(0, 0) + at(hx, 0)) >> 1;
                  const int bottom = (at(0, hy) + at(hx, hy)) >> 1;
                  ASSERT_EQ(expected[y * 16 * l.bpp + x], hy ? (top + bottom) >> 1 : top);
                }
              for (KolmoMotionForm form : SimdForms()) {
                kolmoPredictArea(form, p, source, a.Pitch(flipped), w, h, l.bpp, hx, hy);
                // Prediction rows are 16 pixels apart even when only 9 are wanted, so just the
                // first w pixels of each row are compared.
                for (int y = 0; y < h; ++y)
                  for (int x = 0; x < w * l.bpp; ++x)
                    ASSERT_EQ(p[y * 16 * l.bpp + x], expected[y * 16 * l.bpp + x]) << hx << hy << " " << x << "," << y;
              }
            }
    }
}

TEST(KolmoMotionKernels, ResidualsAndTheirLargestJumpMatchThePlainForm) {
  for (const Layout& l : kLayouts)
    for (bool flipped : {false, true})
      for (int seed = 0; seed < 4; ++seed)
        for (int h : {16, 5}) {
          // Seeds 2 and 3: the extremes, -255 and 255 differences.
          Frame current(l.bpp, 60 + seed, seed == 2 ? 0 : seed == 3 ? 255 : -1);
          Frame prediction(l.bpp, 70 + seed, seed == 2 ? 255 : seed == 3 ? 0 : -1);
          if (seed >= 2)  // alternate the extremes so that the jumps are 510
            for (int y = 0; y < kH; ++y)
              for (int x = 1; x < kW; x += 2)
                for (int k = 0; k < l.bpp; ++k) {
                  // Inverting the odd columns makes neighbouring differences swing between -255
                  // and 255. The areas of both frames start at column 5 below; if one started at
                  // an even column, 0 would meet 0 and 255 would meet 255, and the differences
                  // would vanish.
                  uint8_t* c = current.At(x, y, false);
                  uint8_t* p = prediction.At(x, y, false);
                  c[k] = uint8_t(255 - c[k]);
                  p[k] = uint8_t(255 - p[k]);
                }
          std::vector<uint8_t> packed(16 * 16 * 4);
          for (int y = 0; y < h; ++y)
            std::copy_n(prediction.At(5, 6 + y, flipped), 16 * l.bpp, packed.data() + y * 16 * l.bpp);
          // The residual replaces the pixels it is computed from, so each form works on a copy and
          // `current` stays intact for the expected values.
          Frame plain(current), fast(current);
          const int32_t change = kolmoFormResidual(KolmoMotionForm::Plain, plain.At(5, 1, flipped),
                                                   plain.Pitch(flipped), packed.data(), 16, h, l.bpp, l.bytes);
          int32_t expected = 0;
          int previous[4] = {0, 0, 0, 0};
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < 16; ++x)
              for (int k = 0; k < l.bpp; ++k) {
                const int d = int(current.At(5 + x, 1 + y, flipped)[k]) - int(packed[(y * 16 + x) * l.bpp + k]);
                // Halving truncates toward zero, which brings -255..255 into -127..127. A
                // difference of -1 becomes 0 and -255 becomes -127, where an arithmetic shift
                // would give -1 and -128.
                ASSERT_EQ(int8_t(plain.At(5 + x, 1 + y, flipped)[k]), d / 2);
                // All bytes of a pixel get a residual, but only the counted ones take part in the
                // jump. `previous` starts at 0 and is not reset at line ends, so the first pixel's
                // own difference counts, and so does the step from the end of one line to the
                // start of the next.
                if (k < l.bytes) {
                  expected = std::max(expected, std::abs(d - previous[k]));
                  previous[k] = d;
                }
              }
          ASSERT_EQ(change, expected);
          if (seed >= 2) {
            ASSERT_EQ(change, 510);
          }
          for (KolmoMotionForm form : SimdForms()) {
            Frame f(current);
            EXPECT_EQ(kolmoFormResidual(form, f.At(5, 1, flipped), f.Pitch(flipped), packed.data(), 16, h, l.bpp,
                                        l.bytes),
                      change);
            // Comparing the whole frame also catches a write outside the 16 x h area that the
            // plain form did not make.
            EXPECT_EQ(f.bytes, plain.bytes);
          }
        }
}

TEST(KolmoMotionKernels, OddAreaSumsAreTheAreasSumsAndBoundTheirDifferences) {
  // A side of 16 leaves no room for an area starting at offset 1: (16 - 15) / 2 is 0. A side of 17
  // allows exactly one, and each area takes four entries.
  EXPECT_EQ(kolmoOddAreaSumsSize(16, 40), 0u);
  EXPECT_EQ(kolmoOddAreaSumsSize(17, 17), 4u);
  for (const Layout& l : kLayouts)
    for (bool flipped : {false, true}) {
      Frame a(l.bpp, 80), b(l.bpp, 81);
      // Bright corners: the largest sums (16 x 16 x 255).
      for (int y = 20; y < kH; ++y)
        for (int x = 20; x < kW; ++x)
          for (int k = 0; k < l.bpp; ++k) a.At(x, y, flipped)[k] = 255;
      const int w = kW - 3, h = kH;  // an odd width
      std::vector<int32_t> table(kolmoOddAreaSumsSize(w, h));
      ASSERT_EQ(table.size(), size_t((w - 15) / 2) * ((h - 15) / 2) * 4);
      const KolmoAreaSums sums = kolmoOddAreaSums(table.data(), a.At(0, 0, flipped), a.Pitch(flipped), w, h, l.bpp,
                                                  l.bytes);
      ASSERT_EQ(sums.columns, (w - 15) / 2);
      ASSERT_EQ(sums.rows, (h - 15) / 2);
      for (int r = 0; r < sums.rows; ++r)
        for (int c = 0; c < sums.columns; ++c) {
          // Entry (r, c) describes the area whose corner is at (2c + 1, 2r + 1), so only odd
          // offsets are in the table. The fourth sum stays 0 when three bytes are counted. A
          // bright area reaches 65280 per channel, beyond a signed 16-bit value.
          int32_t expected[4] = {0, 0, 0, 0};
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
              for (int k = 0; k < l.bytes; ++k) expected[k] += a.At(2 * c + 1 + x, 2 * r + 1 + y, flipped)[k];
          for (int k = 0; k < 4; ++k) ASSERT_EQ(table[(size_t(r) * sums.columns + c) * 4 + k], expected[k]) << r << "," << c;
        }
      // Packed areas' sums, and the distance as a lower bound of the sum of
      // absolute differences.
      alignas(32) uint8_t packed[16 * 16 * 4];
      kolmoPackArea16(packed, b.At(4, 2, flipped), b.Pitch(flipped), l.bpp, l.bytes);
      int32_t own[4];
      kolmoPackedAreaSums(own, packed, l.bpp, l.bytes);
      for (int k = 0; k < 4; ++k) {
        int32_t expected = 0;
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) expected += k < l.bytes ? b.At(4 + x, 2 + y, flipped)[k] : 0;
        ASSERT_EQ(own[k], expected);
      }
      std::vector<int32_t> plain(sums.columns), fast(sums.columns);
      for (int r = 0; r < sums.rows; ++r) {
        const int32_t* line = &table[size_t(r) * sums.columns * 4];
        kolmoAreaSumsDistances(KolmoMotionForm::Plain, own, line, sums.columns, plain.data());
        for (KolmoMotionForm form : SimdForms()) {
          kolmoAreaSumsDistances(form, own, line, sums.columns, fast.data());
          ASSERT_EQ(fast, plain);
        }
        for (int c = 0; c < sums.columns; ++c) {
          int32_t expected = 0;
          for (int k = 0; k < 4; ++k) expected += std::abs(own[k] - line[4 * c + k]);
          ASSERT_EQ(plain[c], expected);
          // The difference of two sums can't exceed the sum of the absolute differences: 10, 20
          // against 20, 10 has a distance of 0 but absolute differences of 20. A search may thus
          // drop an area whose distance already reaches its best sum. The measure runs without an
          // effective bound here, since an early stop would return less than the full sum.
          const uint8_t* area = a.At(2 * c + 1, 2 * r + 1, flipped);
          ASSERT_LE(plain[c], kolmoSad16x16(KolmoMotionForm::Plain, packed, area, a.Pitch(flipped), l.bpp, l.bytes,
                                            INT64_MAX));
        }
      }
    }
}

}  // namespace

/*
 * Checks the PCM functions against results worked out by hand or by formulas written into the
 * tests. The plain TEST cases cover the format record, frame counts, conversion, gain rounding and
 * silence. The mixing tests are parameterised by processor form, because the vector arithmetic
 * drops more low bits than the scalar one; where that matters they read GetParam to pick the
 * expected value or allow a difference of 4. Unsupported formats are expected to return 3 and
 * success 0.
 */
#include "simd/zsl_pcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "tests/simd/processor_forms.h"

namespace zsl_pcm_test {

// Fills in the derived fields from the three arguments and checks nothing, so the tests also use
// it to make records that must be refused, such as 3 channels, 24 bits or a zero rate.
WAVEFORMATEX Format(uint16_t channels, uint32_t rate, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = uint16_t(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

TEST(PCMFormat, RecordIsWin32Layout) {
  // The fields add up to 18 bytes, but natural alignment of the 32-bit members would pad the
  // record to 20, so this fails if the packing is lost.
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, wBitsPerSample), 14u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
}

TEST(PCMFrameCount, BothDirectionsAndMinimum) {
  const WAVEFORMATEX a = Format(2, 44100, 16), b = Format(2, 22050, 16), tiny = Format(1, 1, 8);
  // With a last argument of 0 the count goes from the first format's rate to the second's, with 1
  // the other way: 100 frames become 50 or 200.
  EXPECT_EQ(zslConvertPCMFrameCount(&a, &b, 100, 0), 50u);
  EXPECT_EQ(zslConvertPCMFrameCount(&a, &b, 100, 1), 200u);
  // One frame at 44100 is a tiny fraction of a frame at rate 1, yet rounding up still gives 1.
  EXPECT_EQ(zslConvertPCMFrameCount(&a, &tiny, 1, 0), 1u);
  EXPECT_EQ(zslConvertPCMFrameCount(&a, &b, 0, 0), 0u);
  EXPECT_EQ(zslConvertPCMFrameCount(&a, &b, 101, 0), 51u);  // ceil
  // The products are 64-bit.
  const WAVEFORMATEX hi = Format(2, 192000, 16);
  // 100000 * 192000 is 19.2 billion, well past 32 bits, so a 32-bit product would give a wrong
  // count.
  EXPECT_EQ(zslConvertPCMFrameCount(&b, &hi, 100000, 0), uint32_t((100000ull * 192000 + 22049) / 22050));
}

TEST(PCMFrameCount, ZeroRateGivesZero) {
  const WAVEFORMATEX a = Format(2, 44100, 16), zero = Format(2, 0, 16);
  // In both calls the zero rate is the one divided by, so the result must be 0 and not a division
  // fault.
  EXPECT_EQ(zslConvertPCMFrameCount(&zero, &a, 100, 0), 0u);
  EXPECT_EQ(zslConvertPCMFrameCount(&a, &zero, 100, 1), 0u);
}

TEST(PCMConvert, UnsupportedFormatsAndZeroRate) {
  const WAVEFORMATEX good = Format(2, 44100, 16);
  const WAVEFORMATEX cases[] = {Format(3, 44100, 16), Format(2, 44100, 24), Format(0, 44100, 8), Format(2, 0, 16)};
  std::vector<int16_t> src(64, 7), dst(64, 5);
  // Each bad format is tried as source and as destination, and the fill of 5 afterwards shows that
  // no refused call wrote output.
  for (const WAVEFORMATEX& bad : cases) {
    EXPECT_EQ(zslConvertPCM(&good, dst.data(), &bad, src.data(), 4), 3u);
    EXPECT_EQ(zslConvertPCM(&bad, dst.data(), &good, src.data(), 4), 3u);
  }
  EXPECT_EQ(dst, std::vector<int16_t>(64, 5));
  EXPECT_EQ(zslConvertPCM(&good, dst.data(), &good, src.data(), 0), 0u);
}

TEST(PCMConvert, EightBitMonoDoubledByInterpolation) {
  const WAVEFORMATEX src = Format(1, 22050, 8), dst = Format(2, 44100, 16);
  const std::vector<uint8_t> x = {128, 130, 125, 255, 0, 3, 200, 100};
  const uint32_t n = 2 * uint32_t(x.size());
  std::vector<int16_t> out(2 * n);
  ASSERT_EQ(zslConvertPCM(&dst, out.data(), &src, x.data(), n), 0u);
  auto s = [&](size_t i) { return (int32_t(x[i]) - 128) * 256; };
  for (size_t i = 0; i < x.size(); ++i) {
    // The last group reuses the previous group's step.
    const size_t a = i + 1 < x.size() ? i : i - 1;
    const int32_t half = (s(a + 1) - s(a)) / 2;  // toward zero
    SCOPED_TRACE(i);
    EXPECT_EQ(out[4 * i], s(i));
    EXPECT_EQ(out[4 * i + 1], s(i));
    EXPECT_EQ(out[4 * i + 2], std::clamp(s(i) + half, -32768, 32767));
    EXPECT_EQ(out[4 * i + 3], std::clamp(s(i) + half, -32768, 32767));
  }
}

TEST(PCMConvert, HalvingAveragesPairs) {
  const WAVEFORMATEX src = Format(2, 44100, 16), dst = Format(2, 22050, 16);
  // The left pair 100, 201 averages to 150 and the right pair -100, -201 to -151, as halves round
  // down. The full-scale pairs would wrap if the sum were held in 16 bits.
  const std::vector<int16_t> x = {100, -100, 201, -201, 32767, -32768, 32767, -32768, -5, 4, -6, 5};
  std::vector<int16_t> out(6);
  ASSERT_EQ(zslConvertPCM(&dst, out.data(), &src, x.data(), 3), 0u);
  EXPECT_EQ(out, (std::vector<int16_t>{150, -151, 32767, -32768, -6, 4}));
}

TEST(PCMConvert, QuadruplingKeepsShiftedOutBit) {
  // Mono input fills both intermediate channels alike, so averaging them for mono output changes
  // nothing and the steps show up directly.
  const WAVEFORMATEX src = Format(1, 11025, 16), dst = Format(1, 44100, 16);
  // d = -7: step (-7 >> 2) + bit 1 of -7 = -2 + 0 = -2; d = 9: 2.
  const std::vector<int16_t> x = {0, -7, 2, 2};
  std::vector<int16_t> out(14);
  ASSERT_EQ(zslConvertPCM(&dst, out.data(), &src, x.data(), 14), 0u);
  // Three complete groups (the last reusing the second's step), then 2 copies of frame 3.
  EXPECT_EQ(out, (std::vector<int16_t>{0, -2, -4, -6, -7, -5, -3, -1, 2, 4, 6, 8, 2, 2}));
}

TEST(PCMConvert, GeneralRatioInterpolates) {
  const WAVEFORMATEX src = Format(2, 44100, 16), dst = Format(2, 48000, 16);
  const uint32_t n = 480;
  // 480 frames need 441 source frames, and the step below is 441 * 65536 / 480, rounded down to
  // 60211.
  const uint64_t h = (uint64_t(n) * 44100 + 47999) / 48000;
  std::vector<int16_t> x(2 * h);
  for (size_t i = 0; i < x.size(); ++i) x[i] = int16_t((i * 7919) % 60000 - 30000);
  std::vector<int16_t> out(2 * n);
  ASSERT_EQ(zslConvertPCM(&dst, out.data(), &src, x.data(), n), 0u);
  const uint64_t step = (h << 16) / n;
  for (uint32_t j = 0; j < n; ++j) {
    const uint64_t p = j * step, i = p >> 16;
    for (int c = 0; c < 2; ++c) {
      const int32_t a = x[2 * i + c];
      // The last output frame needs this: j = 479 lies at 28841069, which is source frame 440 plus
      // a fraction, and there is no frame 441. The last frame then stands in for its own
      // successor.
      const int32_t b = i + 1 < h ? x[2 * (i + 1) + c] : a;
      const int32_t f = int32_t((p >> 4) & 0xFFF);
      const int32_t want = (p & 0xFFFF) == 0 ? a : a + ((f * (b - a)) >> 12);
      ASSERT_EQ(out[2 * j + c], want) << j;
    }
  }
}

TEST(PCMConvert, OutputFormats) {
  const WAVEFORMATEX src = Format(2, 8000, 16), mono16 = Format(1, 8000, 16), mono8 = Format(1, 8000, 8),
                     stereo8 = Format(2, 8000, 8);
  const std::vector<int16_t> x = {1000, 3001, -32768, -32768, 32767, 32767};
  std::vector<int16_t> m16(3);
  ASSERT_EQ(zslConvertPCM(&mono16, m16.data(), &src, x.data(), 3), 0u);
  // 1000 and 3001 average to 2000.5, which rounds down. The two full-scale frames show that the
  // channel sum does not wrap.
  EXPECT_EQ(m16, (std::vector<int16_t>{2000, -32768, 32767}));
  std::vector<uint8_t> m8(3), s8(6);
  ASSERT_EQ(zslConvertPCM(&mono8, m8.data(), &src, x.data(), 3), 0u);
  EXPECT_EQ(m8, (std::vector<uint8_t>{135, 0, 255}));
  ASSERT_EQ(zslConvertPCM(&stereo8, s8.data(), &src, x.data(), 3), 0u);
  // Each channel keeps its high byte and gains the bias: 1000 >> 8 is 3, giving 131, and 3001 >> 8
  // is 11, giving 139.
  EXPECT_EQ(s8, (std::vector<uint8_t>{131, 139, 0, 0, 255, 255}));
  // Same format: a byte copy.
  std::vector<int16_t> same(6);
  ASSERT_EQ(zslConvertPCM(&src, same.data(), &src, x.data(), 3), 0u);
  EXPECT_EQ(same, x);
  // 8-bit mono to 8-bit mono through the intermediate and back is exact.
  const WAVEFORMATEX mono8b = Format(1, 8000, 8);
  const std::vector<uint8_t> u = {0, 1, 127, 128, 200, 255};
  ASSERT_EQ(zslConvertPCM(&stereo8, s8.data(), &mono8b, u.data(), 3), 0u);
  EXPECT_EQ(s8, (std::vector<uint8_t>{0, 0, 1, 1, 127, 127}));
}

TEST(PCMGain, RoundedToFourBits) {
  // 0.9 rounds down to 0.875, hence 0xE000, while 0.97 carries up to unity. Magnitudes above 1 are
  // limited to 0x10000 with the sign kept, and 1e-9 falls below the smallest gain step.
  const struct {
    float v;
    int32_t g;
  } cases[] = {{1.0f, 0x10000}, {0.3f, 0x5000}, {200.0f, 0x10000}, {0.0f, 0}, {-0.0f, 0},
               {-0.5f, -0x8000}, {0.97f, 0x10000}, {1e-9f, 0}, {-3.0f, -0x10000}, {0.9f, 0xE000}};
  for (const auto& c : cases) EXPECT_EQ(zslPCMGain(c.v), c.g) << c.v;
}

class PCMMix : public FormsTest {};

TEST_P(PCMMix, StereoUnityIsSaturatingAdd) {
  const WAVEFORMATEX f = Format(2, 44100, 16);
  // Twelve samples are one block of eight and a tail of four. The first two would wrap without
  // saturation: 60000 would read as -5536.
  std::vector<int16_t> d = {30000, -30000, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8}, s = {30000, -30000, -7, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const float v[2] = {1.0f, 1.0f};
  ASSERT_EQ(zslMixPCM(&f, d.data(), s.data(), v, 6), 0u);
  EXPECT_EQ(d, (std::vector<int16_t>{32767, -32768, -2, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_P(PCMMix, SixteenBitAgainstFormula) {
  for (uint16_t channels : {1, 2}) {
    const WAVEFORMATEX f = Format(channels, 44100, 16);
    // An odd count leaves a tail after the blocks of eight: 37 mono samples are 32 + 5, and 74
    // stereo samples are 72 + 2.
    const uint32_t frames = 37;
    std::vector<int16_t> d(frames * channels), s(frames * channels);
    for (size_t i = 0; i < d.size(); ++i) {
      d[i] = int16_t((i * 4099) % 65536 - 32768);
      s[i] = int16_t((i * 7717 + 3) % 65536 - 32768);
    }
    const float v[2] = {0.3f, -0.7f};
    std::vector<int16_t> out = d;
    ASSERT_EQ(zslMixPCM(&f, out.data(), s.data(), v, frames), 0u);
    const int32_t g[2] = {zslPCMGain(v[0]), zslPCMGain(v[1])};
    for (size_t i = 0; i < d.size(); ++i) {
      const int32_t gc = g[i % channels];
      const int32_t plain = std::clamp(
          d[i] + (channels == 1 ? (s[i] * (gc >> 1)) >> 15 : ((s[i] >> 1) * gc) >> 15), -32768, 32767);
      // The SIMD form drops two more low bits of the product.
      EXPECT_NEAR(out[i], plain, 4) << channels << " " << i;
      // Only complete blocks of eight samples take the vector arithmetic; the tail must match the
      // scalar formula exactly in every form.
      const bool simd = GetParam() != Forms::Plain && i < d.size() / 8 * 8;
      const int32_t scaled = std::clamp(4 * ((s[i] * (gc >> 2)) >> 16), -32768, 32767);
      EXPECT_EQ(out[i], simd ? std::clamp(d[i] + scaled, -32768, 32767) : plain) << channels << " " << i;
    }
  }
}

TEST_P(PCMMix, EightBitAndZeroGain) {
  const WAVEFORMATEX f = Format(2, 22050, 8);
  std::vector<uint8_t> d = {128, 128, 250, 5, 100, 100}, s = {255, 0, 255, 0, 128, 128};
  const float v[2] = {0.5f, 1.0f};
  ASSERT_EQ(zslMixPCM(&f, d.data(), s.data(), v, 3), 0u);
  // At gain 0.5 the source byte 255 adds 127 / 2, rounded down to 63, so 128 becomes 191 and 250
  // is clamped to 255. Source bytes of 128 are silence and leave 100 alone.
  EXPECT_EQ(d, (std::vector<uint8_t>{191, 0, 255, 0, 100, 100}));
  // 1e-8 is not zero, but its gain is, so both gains vanish and the buffer must stay as it was.
  const float zero[2] = {0.0f, 1e-8f};
  const std::vector<uint8_t> before = d;
  ASSERT_EQ(zslMixPCM(&f, d.data(), s.data(), zero, 3), 0u);
  EXPECT_EQ(d, before);
  const WAVEFORMATEX bad = Format(2, 22050, 12);
  EXPECT_EQ(zslMixPCM(&bad, d.data(), s.data(), v, 3), 3u);
}

TEST_P(PCMMix, RemixSameVolumeChangesNothing) {
  const WAVEFORMATEX f = Format(2, 44100, 16);
  std::vector<int16_t> d = {100, 200, 300, 400}, s = {1000, 2000, 3000, 4000};
  // The new volumes come before the old ones in the call. 0.51 rounds to the same gain as 0.5, so
  // there is nothing to add or take away.
  const float half[2] = {0.5f, 0.5f}, almost[2] = {0.51f, 0.5f};
  ASSERT_EQ(zslRemixPCMVolume(&f, d.data(), s.data(), half, almost, 2), 0u);
  EXPECT_EQ(d, (std::vector<int16_t>{100, 200, 300, 400}));
}

TEST_P(PCMMix, RemixOneToHalfSubtractsHalfOnce) {
  const WAVEFORMATEX f = Format(2, 44100, 16);
  std::vector<int16_t> d = {1000, 2000, 3000, 4000, 0, 0, 0, 0}, s = {1000, 2000, 3001, -4000, 0, 0, 0, 0};
  const float one[2] = {1.0f, 1.0f}, half[2] = {0.5f, 0.5f};
  ASSERT_EQ(zslRemixPCMVolume(&f, d.data(), s.data(), half, one, 4), 0u);
  // Going from 1 to 0.5 adds the source at gain -0.5 in one mix: 3000 - 1500 = 1500, and 4000 +
  // 2000 = 6000 for the negative sample.
  const std::vector<int16_t> want = {500, 1000, 1500, 6000, 0, 0, 0, 0};
  if (GetParam() == Forms::Plain) {
    EXPECT_EQ(d, want);
  }
  // The eight samples fill one vector block, where 3001 at gain -0.5 gives -1504 instead of -1500.
  // That is a difference of 4, the most allowed here.
  for (size_t i = 0; i < d.size(); ++i) EXPECT_NEAR(d[i], want[i], 4) << i;
}

TEST_P(PCMMix, RemixWithUnroundedDifferenceMixesTwice) {
  const WAVEFORMATEX f = Format(1, 44100, 16);
  // 0.3125 - 0.21875 = 0.09375 has 2 significant bits; 0.9375 - 0.3125 = 0.625 too;
  // 0.9375 - 0.00341796875 (0x3B600000) is not 4-bit.
  const float newV[1] = {0.9375f}, oldV[1] = {0.00341796875f};
  std::vector<int16_t> d(16, 0), s(16, 20000);
  std::vector<int16_t> twice = d;
  ASSERT_EQ(zslRemixPCMVolume(&f, d.data(), s.data(), newV, oldV, 16), 0u);
  // The expected result takes the old volume out with a negated gain first, then adds the new one,
  // each rounded in its own mix.
  const float neg[1] = {-oldV[0]};
  zslMixPCM(&f, twice.data(), s.data(), neg, 16);
  zslMixPCM(&f, twice.data(), s.data(), newV, 16);
  EXPECT_EQ(d, twice);
  const WAVEFORMATEX bad = Format(4, 44100, 16);
  EXPECT_EQ(zslRemixPCMVolume(&bad, d.data(), s.data(), newV, oldV, 16), 3u);
}

INSTANTIATE_FORMS(PCMMix);

TEST(PCMSilence, FillsBias) {
  std::vector<uint8_t> b(21, 7);
  const WAVEFORMATEX f8 = Format(1, 8000, 8), f16 = Format(2, 8000, 16), bad = Format(2, 8000, 24);
  ASSERT_EQ(zslFillPCMSilence(&f8, b.data(), 19), 0u);
  // Silence for unsigned 8-bit samples is the midpoint 0x80, not zero. The byte after the 19
  // frames must keep its 7.
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 19), std::vector<uint8_t>(19, 0x80));
  EXPECT_EQ(b[19], 7);
  // The count is in frames, not bytes: 5 stereo 16-bit frames clear 20 bytes, so b[20] must
  // survive.
  ASSERT_EQ(zslFillPCMSilence(&f16, b.data(), 5), 0u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 20), std::vector<uint8_t>(20, 0));
  EXPECT_EQ(b[20], 7);
  EXPECT_EQ(zslFillPCMSilence(&bad, b.data(), 5), 3u);
}

}  // namespace

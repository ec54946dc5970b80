// The faster PCM kernels against their earlier forms (zsl_pcm_reference.h)
// over random inputs: every source and output form, power-of-two and other
// rate ratios, odd and even output addresses, gains at and off unity.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "simd/zsl_pcm.h"
#include "tests/simd/processor_forms.h"
#include "tests/simd/zsl_pcm_reference.h"

namespace zsl_pcm_fast_forms_test {

// Feeds the same random input to the library's PCM kernels and to their counterparts in
// pcm_reference, then requires equal return codes and equal buffers. Format and RandomBytes build
// the inputs; one test walks a grid of formats and rates for conversion, the other a grid of
// formats and volume pairs for mixing. Each pair of output buffers starts out identical, so bytes
// outside the written range are compared as well.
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

// Random bytes, with runs of extreme samples so saturation is reached.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rng();
    // The 0x7F bytes matter for 16-bit input: as a high byte after 0xFF they give 32767, the
    // positive limit.
    v[i] = (r & 0x700) == 0 ? ((r & 0x800) ? 0xFF : 0x00) : (r & 0x1000) ? 0x7F : uint8_t(r);
    if ((r & 0x3000) == 0x3000) v[i] = uint8_t(r >> 16);
  }
  return v;
}

class PCMFastForms : public FormsTest {};

TEST_P(PCMFastForms, ConvertMatchesTheEarlierKernelBitForBit) {
  std::mt19937 rng(20261229);
  const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 88200, 96000, 7, 32000};
  const uint16_t channels[] = {1, 2}, bits[] = {8, 16};
  for (uint32_t srcRate : rates) {
    for (uint32_t dstRate : {22050u, 44100u, 48000u, 11025u}) {
      for (uint16_t sc : channels)
        for (uint16_t sb : bits)
          for (uint16_t dc : channels)
            for (uint16_t db : bits) {
              SCOPED_TRACE(testing::Message() << srcRate << " " << sc << "x" << sb << " -> " << dstRate << " " << dc
                                              << "x" << db);
              const WAVEFORMATEX src = Format(sc, srcRate, sb), dst = Format(dc, dstRate, db);
              const uint32_t n = 1 + rng() % 700;
              // Source frames needed for n output frames, rounded up: 3 frames from 8000 to 22050
              // need 24000 / 22050, so 2. At rate 7 this is 1 even for 700 frames, so
              // interpolation leans on the copied last frame throughout.
              const uint64_t h = (uint64_t(n) * srcRate + dstRate - 1) / dstRate;
              const std::vector<uint8_t> in = RandomBytes(rng, h * src.nBlockAlign + 1);
              // An odd output address as well as an even one.
              const size_t skew = rng() % 2;
              // Two bytes more than the output leave at least one 0xCD byte after it at either
              // skew, and one before it when skew is 1.
              std::vector<uint8_t> fast(n * dst.nBlockAlign + 2, 0xCD), slow(fast);
              ASSERT_EQ(zslConvertPCM(&dst, fast.data() + skew, &src, in.data(), n),
                        pcm_reference::ConvertPCM(&dst, slow.data() + skew, &src, in.data(), n));
              ASSERT_EQ(fast, slow);
            }
    }
  }
}

TEST_P(PCMFastForms, MixMatchesTheEarlierKernelBitForBit) {
  std::mt19937 rng(1229);
  // 0.9999 and 0.97 round up to unity gain, 2.0 is limited to it, and the pair 0, 0 must leave the
  // destination as it was. Mono reads only the first volume.
  const float volumes[] = {1.0f, 0.9999f, 2.0f, 0.5f, 0.3f, -1.0f, 0.0f, -0.25f, 0.97f};
  for (uint16_t ch : {1, 2}) {
    for (uint16_t b : {8, 16}) {
      for (float l : volumes) {
        for (float r : volumes) {
          SCOPED_TRACE(testing::Message() << ch << "x" << b << " " << l << " " << r);
          const WAVEFORMATEX f = Format(ch, 44100, b);
          const uint32_t frames = 1 + rng() % 300;
          const std::vector<uint8_t> s = RandomBytes(rng, frames * f.nBlockAlign + 1);
          // Mixing reads the destination, so it starts with random samples, and slow must copy
          // them before either kernel runs.
          std::vector<uint8_t> fast = RandomBytes(rng, frames * f.nBlockAlign + 2), slow(fast);
          const size_t skew = rng() % 2;
          const float v[2] = {l, r};
          ASSERT_EQ(zslMixPCM(&f, fast.data() + skew, s.data(), v, frames),
                    pcm_reference::MixPCM(&f, slow.data() + skew, s.data(), v, frames));
          ASSERT_EQ(fast, slow);
        }
      }
    }
  }
}

INSTANTIATE_FORMS(PCMFastForms);

}  // namespace

// The PCM conversion and mixing kernels as they were before their faster
// forms: the reference the faster ones must match bit for bit.
#pragma once
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/zsl_pcm.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_processor.h"

namespace pcm_reference {

namespace {

// Converts and mixes PCM one plain step at a time, giving the results that other kernels are
// compared with. ConvertPCM widens the source to 16-bit stereo, resamples it only if the rates
// differ, and narrows the result to the output format. The resampling step is chosen by the rate
// ratio: stepping or averaging for powers of two, interpolation otherwise. MixPCM turns volumes
// into 16.16 gains through PCMGain and adds the scaled source to the destination with saturation.
// Both accept only mono or stereo at 8 or 16 bits.
bool Supported(const WAVEFORMATEX* f) {
  return f && (f->nChannels == 1 || f->nChannels == 2) && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16);
}

int32_t Sat16(int32_t v) { return std::clamp(v, -32768, 32767); }

uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

float BitsFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// The float rounded to 4 significant bits (a carry raises the exponent).
float Round4Bits(float v) { return BitsFloat((FloatBits(v) + 0x80000u) & 0xFFF00000u); }

// Source frames into 16-bit stereo, plus a copy of the last frame.
void ToStereo16(const WAVEFORMATEX* f, const void* src, uint64_t h, int16_t* out) {
  const bool mono = f->nChannels == 1;
  for (uint64_t i = 0; i < h; ++i) {
    int32_t l, r;
    if (f->wBitsPerSample == 8) {
      const uint8_t* s = static_cast<const uint8_t*>(src) + i * f->nChannels;
      // 8-bit samples are unsigned around 128, so 0 becomes -32768 and 255 becomes 32512.
      // FromStereo16 shifts right by 8 and adds 128, which restores the byte exactly.
      l = (s[0] - 128) * 256;
      r = mono ? l : (s[1] - 128) * 256;
    } else {
      const uint8_t* s = static_cast<const uint8_t*>(src) + i * f->nChannels * 2;
      l = int16_t(uint16_t(s[0] | s[1] << 8));
      r = mono ? l : int16_t(uint16_t(s[2] | s[3] << 8));
    }
    out[2 * i] = int16_t(l);
    out[2 * i + 1] = int16_t(r);
  }
  // Interpolate reads one frame past its position, so the buffer needs room for h + 1 frames. h
  // must be at least 1, which ConvertPCM ensures by returning early for n == 0 and for zero rates.
  out[2 * h] = out[2 * h - 2];
  out[2 * h + 1] = out[2 * h - 1];
}

// Power-of-two upsampling by 2^k: groups of 2^k frames stepping towards the next frame.
void Upsample(const int16_t* in, uint64_t n, int k, int16_t* out) {
  const uint64_t groupSize = uint64_t(1) << k;
  const uint64_t groups = n >> k;
  // With a single complete group no step is ever computed, so these zeros make it repeat its
  // frame.
  int32_t step[2] = {0, 0};
  uint64_t o = 0;
  for (uint64_t i = 0; i < groups; ++i) {
    // The last complete group keeps the previous group's steps.
    if (i + 1 < groups) {
      for (int c = 0; c < 2; ++c) {
        const int32_t d = in[2 * (i + 1) + c] - in[2 * i + c];
        // Negative differences add back the highest bit shifted out: for k = 2, -5 gives -2 + 1 =
        // -1 while -7 gives -2 + 0. Positive ones just drop it. k must be at least 1, which holds
        // because the rates differ here.
        step[c] = d >= 0 ? d >> k : (d >> k) + ((d >> (k - 1)) & 1);
      }
    }
    int32_t v[2] = {in[2 * i], in[2 * i + 1]};
    for (uint64_t j = 0; j < groupSize; ++j, ++o) {
      out[2 * o] = int16_t(v[0]);
      out[2 * o + 1] = int16_t(v[1]);
      // The last group extrapolates with an old step and can leave the 16-bit range, hence the
      // clamp.
      v[0] = Sat16(v[0] + step[0]);
      v[1] = Sat16(v[1] + step[1]);
    }
  }
  // Frames beyond the last complete group repeat the source frame after it. For n = 14 and k = 2
  // that is 3 groups, then frame 3 twice; h was rounded up, so that frame exists.
  for (; o < n; ++o) {
    out[2 * o] = in[2 * groups];
    out[2 * o + 1] = in[2 * groups + 1];
  }
}

void Downsample(const int16_t* in, uint64_t n, int k, int16_t* out) {
  const uint64_t groupSize = uint64_t(1) << k;
  for (uint64_t j = 0; j < n; ++j) {
    for (int c = 0; c < 2; ++c) {
      int64_t sum = 0;
      for (uint64_t t = 0; t < groupSize; ++t) sum += in[2 * (j * groupSize + t) + c];
      // The arithmetic shift rounds the mean down, also below zero: -5 and -6 sum to -11 and give
      // -6.
      out[2 * j + c] = int16_t(sum >> k);
    }
  }
}

// Positions are kept in 64 bits so that long blocks do not wrap; the
// fraction and weight are those of the 16.16 form.
void Interpolate(const int16_t* in, uint64_t h, uint64_t n, int16_t* out) {
  // The step is rounded down, so the last position stays below h << 16. Then i is at most h - 1,
  // and i + 1 reaches no further than the copied frame at index h.
  const uint64_t step = (h << 16) / n;
  uint64_t p = 0;
  for (uint64_t j = 0; j < n; ++j, p += step) {
    const uint64_t i = p >> 16;
    for (int c = 0; c < 2; ++c) {
      const int32_t a = in[2 * i + c];
      if ((p & 0xFFFF) == 0) {
        out[2 * j + c] = int16_t(a);
      } else {
        // Twelve fraction bits keep the product in 32 bits: 4095 times the largest difference,
        // 65535, is below 2^28.
        const int32_t f = int32_t((p >> 4) & 0xFFF);
        out[2 * j + c] = int16_t(a + ((f * (in[2 * (i + 1) + c] - a)) >> 12));
      }
    }
  }
}

void FromStereo16(const int16_t* in, uint64_t n, const WAVEFORMATEX* f, void* dst) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint64_t j = 0; j < n; ++j) {
    const int32_t l = in[2 * j], r = in[2 * j + 1];
    if (f->nChannels == 1) {
      if (f->wBitsPerSample == 16) {
        const uint16_t m = uint16_t((l + r) >> 1);
        d[2 * j] = uint8_t(m);
        d[2 * j + 1] = uint8_t(m >> 8);
      } else {
        // One shift by 9 halves the sum and drops the low byte: 1000 + 3001 = 4001 gives 7, stored
        // as 135.
        d[j] = uint8_t(((l + r) >> 9) + 128);
      }
    } else if (f->wBitsPerSample == 8) {
      d[2 * j] = uint8_t((l >> 8) + 128);
      d[2 * j + 1] = uint8_t((r >> 8) + 128);
    } else {
      d[4 * j] = uint8_t(l);
      d[4 * j + 1] = uint8_t(uint16_t(l) >> 8);
      d[4 * j + 2] = uint8_t(r);
      d[4 * j + 3] = uint8_t(uint16_t(r) >> 8);
    }
  }
}

int16_t Load16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
void Store16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(uint32_t(v) >> 8);
}

// saturate(d + saturate(4 x ((s x (g >> 2)) >> 16))) on eight 16-bit lanes.
__m128i MixLanes(__m128i d, __m128i s, __m128i g4) {
  // A gain of 0x10000 does not fit a signed 16-bit lane but a quarter of it does, so the two
  // doublings restore the scale. They must saturate: -32768 at gain -0x10000 gives 8192, then
  // 16384, then 32767 instead of a wrap.
  __m128i t = _mm_mulhi_epi16(s, g4);
  t = _mm_adds_epi16(t, t);
  t = _mm_adds_epi16(t, t);
  return _mm_adds_epi16(d, t);
}

}  // namespace

inline uint32_t ConvertPCM(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                       uint32_t n) {
  // Zero frames succeed before the formats are looked at, so even an unsupported format returns 0
  // here.
  if (n == 0) return 0;
  if (!Supported(dstFormat) || !Supported(srcFormat)) return ZSL_PCM_UNSUPPORTED;
  const uint64_t srcRate = srcFormat->nSamplesPerSec, dstRate = dstFormat->nSamplesPerSec;
  if (srcRate == 0 || dstRate == 0) return ZSL_PCM_UNSUPPORTED;
  if (srcFormat->nChannels == dstFormat->nChannels && srcFormat->wBitsPerSample == dstFormat->wBitsPerSample &&
      srcRate == dstRate) {
    std::memmove(dst, src, size_t(n) * dstFormat->nChannels * (dstFormat->wBitsPerSample / 8));
    return 0;
  }
  const uint64_t h = (uint64_t(n) * srcRate + dstRate - 1) / dstRate;
  if (h >= 0xFFFFFFFFu) return ZSL_PCM_UNSUPPORTED;  // the source frame count must fit in 32 bits

  int16_t* stereo = static_cast<int16_t*>(zslHeapAllocate(nullptr, (h + 1) * 4 + 16, 0));
  if (!stereo) return ZSL_PCM_UNSUPPORTED;
  ToStereo16(srcFormat, src, h, stereo);
  const int16_t* result = stereo;
  int16_t* resampled = nullptr;
  if (srcRate != dstRate) {
    resampled = static_cast<int16_t*>(zslHeapAllocate(nullptr, uint64_t(n) * 4 + 16, 0));
    if (!resampled) {
      zslHeapFree(nullptr, stereo, 0);
      return ZSL_PCM_UNSUPPORTED;
    }
    const uint64_t lo = std::min(srcRate, dstRate), hi = std::max(srcRate, dstRate);
    // k ends as the smallest shift that brings the lower rate up to the higher. 11025 and 44100
    // meet exactly at k = 2; 44100 and 48000 overshoot at k = 1 and are interpolated.
    int k = 0;
    while ((lo << k) < hi) ++k;
    if ((lo << k) == hi && srcRate < dstRate) {
      Upsample(stereo, n, k, resampled);
    } else if ((lo << k) == hi) {
      Downsample(stereo, n, k, resampled);
    } else {
      Interpolate(stereo, h, n, resampled);
    }
    result = resampled;
  }
  FromStereo16(result, n, dstFormat, dst);
  if (resampled) zslHeapFree(nullptr, resampled, 0);
  zslHeapFree(nullptr, stereo, 0);
  return 0;
}

inline int32_t PCMGain(float volume) {
  const float magnitude = std::fabs(volume);
  // 0.3 rounds to 0.3125 and so becomes 0x5000; 0.97 carries up to 1.0 and becomes 0x10000.
  const float r = Round4Bits(magnitude);
  int32_t g;
  if (std::isnan(magnitude)) {
    g = 0;
  } else if (magnitude >= 1.0f || r >= 1.0f) {  // also keeps infinity from rounding into a NaN
    g = 0x10000;
  } else {
    g = int32_t(std::floor(double(r) * 65536.0));
  }
  return std::signbit(volume) ? -g : g;
}

inline uint32_t MixPCM(const WAVEFORMATEX* format, void* dst, const void* src, const float* volumes, uint32_t frames) {
  if (!Supported(format)) return ZSL_PCM_UNSUPPORTED;
  const int channels = format->nChannels;
  int32_t g[2] = {PCMGain(volumes[0]), channels == 2 ? PCMGain(volumes[1]) : 0};
  // For mono g[1] is 0, so the first gain alone decides whether the destination is left untouched.
  if (g[0] == 0 && g[1] == 0) return 0;
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const uint64_t samples = uint64_t(frames) * channels;
  if (format->wBitsPerSample == 8) {
    for (uint64_t i = 0; i < samples; ++i) {
      // Only the source loses its bias of 128; the destination keeps its own, so the sum is
      // clamped to 0..255.
      const int32_t v = d[i] + (((s[i] - 128) * g[i % channels]) >> 16);
      d[i] = uint8_t(std::clamp(v, 0, 255));
    }
    return 0;
  }
  const bool mmx = (g_qlnProcessorFlags & QLN_PROCESSOR_MMX) != 0;
  uint64_t i = 0;
  // After rounding, the largest gain below unity is 0xF000, so only 0x10000 passes. Mono at unity
  // goes on to the code below, where the lanes drop the sample's two low bits.
  if (channels == 2 && g[0] >= 0xFFF0 && g[1] >= 0xFFF0) {
    // Unity on both channels: a plain saturating add.
    for (; i < samples; ++i) Store16(d + 2 * i, Sat16(Load16(d + 2 * i) + Load16(s + 2 * i)));
    return 0;
  }
  if (mmx) {
    // _mm_set_epi16 takes the highest lane first, so the left gain lands in the even lanes, where
    // the left samples are.
    const __m128i g4 = channels == 1 ? _mm_set1_epi16(int16_t(g[0] >> 2))
                                     : _mm_set_epi16(int16_t(g[1] >> 2), int16_t(g[0] >> 2), int16_t(g[1] >> 2),
                                                     int16_t(g[0] >> 2), int16_t(g[1] >> 2), int16_t(g[0] >> 2),
                                                     int16_t(g[1] >> 2), int16_t(g[0] >> 2));
    for (; i + 8 <= samples; i += 8) {
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * i));
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), MixLanes(dv, sv, g4));
    }
  }
  for (; i < samples; ++i) {
    const int32_t gc = g[i % channels];
    const int32_t sv = Load16(s + 2 * i);
    // A full-scale sample times 0x10000 would overflow 32 bits, so one factor is halved first.
    // Mono halves the gain and stereo the sample, which loses its low bit: at gain 0x10000 a
    // sample of 3 adds 3 in mono but 2 in stereo.
    const int32_t add = channels == 1 ? (sv * (gc >> 1)) >> 15 : ((sv >> 1) * gc) >> 15;
    Store16(d + 2 * i, Sat16(Load16(d + 2 * i) + add));
  }
  return 0;
}


}  // namespace pcm_reference

/*
 * Converts PCM between five sample codings and int16, float or int32, and also remaps channels,
 * resamples and mixes int16 sound. Each coding is a struct of one-sample conversions; templates
 * wrap these in frame loops, and a table of function pointers lets the public converters pick a
 * row once per call through Find instead of once per sample. Strides count samples, not bytes, so
 * the same loops serve interleaved and planar buffers. The functions share no mutable state and
 * allocate nothing; callers supply buffers large enough for the frames and channels they name.
 */
#include "common/mirelgl/media/mgl_sound_pcm.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <type_traits>

namespace MirelGL {

namespace {

// round(v) to nearest, ties to even, saturated to [lo, hi]; NaN gives 0.
int64_t RoundClamp(double v, int64_t lo, int64_t hi) {
  // NaN compares false with both bounds and would reach the cast, where the result is undefined.
  if (v != v) return 0;
  double r = std::nearbyint(v);
  // Compares before the cast, so that a value outside the integer range never reaches it. The
  // bounds in use here are exact as doubles.
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(r);
}

int32_t Load32(const uint8_t* p) {
  int32_t v;
  // Copied bytewise because a sample in a byte buffer need not be aligned to 4.
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
float LoadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreFloat(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
// Builds the value low byte first; the cast restores the sign, so FF FF gives -1.
int16_t Load16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
void Store16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// One coding per row of the conversion table: its sample size and the five
// conversions of one sample.
struct Unsigned8 {
  static constexpr uint32_t kBytes = 1;
  // Silence is 128 in this coding: 0 gives -32768, 128 gives 0 and 255 gives 32512.
  static int16_t ToInt16(const uint8_t* p) { return static_cast<int16_t>(p[0] * 256 - 32768); }
  static float ToFloat(const uint8_t* p) { return (static_cast<int32_t>(p[0]) - 128) / 128.0f; }
  // The shift rounds down, so -1 becomes 127, not 128.
  static void FromInt16(uint8_t* p, int16_t s) { p[0] = static_cast<uint8_t>((s >> 8) + 128); }
  static void FromFloat(uint8_t* p, float x) {
    // 0.5 gives 192; 1.0 would give 256 and is held at 255.
    p[0] = static_cast<uint8_t>(RoundClamp(static_cast<double>(x) * 128.0 + 128.0, 0, 255));
  }
  static void FromInt32(uint8_t* p, int32_t v) { p[0] = static_cast<uint8_t>((v >> 24) + 128); }
};

// RoundClamp(x * 32768, -32768, 32767) without the library call: x * 32768
// is exact in float (a power of two) or overflows into the clamp, and
// clamping to integer bounds before rounding gives what rounding first does.
int32_t RoundToInt16(float x) {
  if (x != x) return 0;
  float v = x * 32768.0f;
  // Both limits are exact in float. An input of 1.0 scales to 32768 and is held at 32767.
  v = v < -32768.0f ? -32768.0f : v;
  v = v > 32767.0f ? 32767.0f : v;
  return _mm_cvtss_si32(_mm_set_ss(v));  // to nearest, ties to even, as nearbyint
}

struct Signed16 {
  static constexpr uint32_t kBytes = 2;
  static int16_t ToInt16(const uint8_t* p) { return Load16(p); }
  static float ToFloat(const uint8_t* p) { return Load16(p) / 32768.0f; }
  static void FromInt16(uint8_t* p, int16_t s) { Store16(p, s); }
  static void FromFloat(uint8_t* p, float x) { Store16(p, RoundToInt16(x)); }
  static void FromInt32(uint8_t* p, int32_t v) { Store16(p, v >> 16); }
};

struct Signed24 {
  static constexpr uint32_t kBytes = 3;
  static int32_t Value(const uint8_t* p) {
    // Moves bit 23 up to the sign bit and shifts back arithmetically, which copies the sign down:
    // FF FF FF becomes FFFFFF00, then -1.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
  }
  static void Store(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  }
  // The upper two bytes are the 16-bit sample; dropping the low byte rounds down.
  static int16_t ToInt16(const uint8_t* p) { return Load16(p + 1); }
  static float ToFloat(const uint8_t* p) { return static_cast<float>(Value(p) / 8388608.0); }
  // Multiplies because shifting a negative number left was undefined before C++20.
  static void FromInt16(uint8_t* p, int16_t s) { Store(p, static_cast<int32_t>(s) * 256); }
  static void FromFloat(uint8_t* p, float x) {
    // The positive bound is one step below full scale, so 1.0 is stored as 8388607.
    Store(p, static_cast<int32_t>(RoundClamp(static_cast<double>(x) * 8388608.0, -8388608, 8388607)));
  }
  static void FromInt32(uint8_t* p, int32_t v) { Store(p, v >> 8); }
};

struct Float32 {
  static constexpr uint32_t kBytes = 4;
  static int16_t ToInt16(const uint8_t* p) {
    // Float sound may exceed 1.0, so it is saturated: 1.5 gives 32767, not a wrapped value.
    return static_cast<int16_t>(RoundClamp(static_cast<double>(LoadFloat(p)) * 32768.0, -32768, 32767));
  }
  static float ToFloat(const uint8_t* p) { return LoadFloat(p); }
  static void FromInt16(uint8_t* p, int16_t s) { StoreFloat(p, s / 32768.0f); }
  static void FromFloat(uint8_t* p, float x) { StoreFloat(p, x); }
  // Float has fewer digits than int32, so values round: the largest int32 becomes exactly 1.0.
  static void FromInt32(uint8_t* p, int32_t v) { StoreFloat(p, static_cast<float>(v / 2147483648.0)); }
};

struct Signed32 {
  static constexpr uint32_t kBytes = 4;
  static int16_t ToInt16(const uint8_t* p) { return static_cast<int16_t>(Load32(p) >> 16); }
  static float ToFloat(const uint8_t* p) { return static_cast<float>(Load32(p) / 2147483648.0); }
  // Shifts as unsigned, which is defined for negative samples too.
  static void FromInt16(uint8_t* p, int16_t s) { Store32(p, static_cast<int32_t>(static_cast<uint32_t>(s) << 16)); }
  static void FromFloat(uint8_t* p, float x) {
    // Scales in double, where INT32_MAX is exact; float would round it up to 2147483648, which
    // does not fit the result.
    Store32(p, static_cast<int32_t>(RoundClamp(static_cast<double>(x) * 2147483648.0, INT32_MIN, INT32_MAX)));
  }
  static void FromInt32(uint8_t* p, int32_t v) { Store32(p, v); }
};

// The loops over frames, one instance per coding.
template <class C>
void ToInt16Loop(const uint8_t* src, uint32_t srcStep, int16_t* dst, uint32_t sampleStride, uint32_t channelStride,
                 uint32_t frames, uint32_t channels) {
  // Channel c of frame k lands at c * channelStride + k * sampleStride. For frame 3, channel 1,
  // strides 2 and 1 give index 7 (interleaved stereo), while strides 1 and 1024 give 1027
  // (planar). The source offset is computed in 64 bits because a long buffer can exceed 32.
  for (uint32_t k = 0; k < frames; ++k)
    for (uint32_t c = 0; c < channels; ++c)
      dst[c * channelStride + k * sampleStride] = C::ToInt16(src + (uint64_t{k} * srcStep + c) * C::kBytes);
}
template <class C>
void ToFloatLoop(const uint8_t* src, uint32_t srcStep, float* dst, uint32_t frames) {
  // Takes one sample per frame, the one src points at in the first frame, and steps over the other
  // channels.
  for (uint32_t k = 0; k < frames; ++k) dst[k] = C::ToFloat(src + uint64_t{k} * srcStep * C::kBytes);
}
template <class C>
void FromInt16Loop(uint8_t* dst, const int16_t* src, uint32_t sampleStride, uint32_t channelStride, uint32_t frames,
                   uint32_t channels) {
  // The reverse of ToInt16Loop: here the strides describe the source, and the output is packed
  // frame by frame.
  for (uint32_t k = 0; k < frames; ++k)
    for (uint32_t c = 0; c < channels; ++c)
      C::FromInt16(dst + (uint64_t{k} * channels + c) * C::kBytes, src[c * channelStride + k * sampleStride]);
}
// Four samples of RoundToInt16, in int32 lanes.
__m128i RoundToInt16x4(const float* x) {
  __m128 v = _mm_mul_ps(_mm_loadu_ps(x), _mm_set1_ps(32768.0f));
  // Must come before the clamp: the maximum returns its second operand for NaN, which would turn
  // it into -32768 instead of 0.
  v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN to 0
  v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  return _mm_cvtps_epi32(v);
}

// Planar float to interleaved 16-bit stereo, four frames at a time.
uint32_t FromFloatStereo16(uint8_t* dst, const float* left, const float* right, uint32_t frames) {
  uint32_t k = 0;
  // Handles whole groups of four only; for 10 frames it returns 8 and the caller converts the last
  // two.
  for (; k + 4 <= frames; k += 4) {
    const __m128i l = RoundToInt16x4(left + k), r = RoundToInt16x4(right + k);
    // Narrows each side to 16 bits, then interleaves the low halves into l0 r0 l1 r1 up to l3 r3.
    // The values are already clamped, so packing changes none.
    const __m128i pairs = _mm_unpacklo_epi16(_mm_packs_epi32(l, l), _mm_packs_epi32(r, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + uint64_t{k} * 4), pairs);
  }
  return k;
}

template <class C>
void FromFloatLoop(uint8_t* dst, const float* src, uint32_t sampleStride, uint32_t channelStride, uint32_t frames,
                   uint32_t channels) {
  uint32_t k = 0;
  if constexpr (std::is_same_v<C, Signed16>) {
    // The vector loads need neighbouring samples of a channel, hence the stride of 1. The loop
    // below goes on from the returned frame, or from 0 for other layouts.
    if (channels == 2 && sampleStride == 1) k = FromFloatStereo16(dst, src, src + channelStride, frames);
  }
  for (; k < frames; ++k)
    for (uint32_t c = 0; c < channels; ++c)
      C::FromFloat(dst + (uint64_t{k} * channels + c) * C::kBytes, src[c * channelStride + k * sampleStride]);
}
template <class C>
void FromInt32Loop(uint8_t* dst, const int32_t* src, uint32_t sampleStride, uint32_t frames, uint32_t channels) {
  // Source channels lie side by side and frames sampleStride apart, so there is no channel stride.
  for (uint32_t k = 0; k < frames; ++k)
    for (uint32_t c = 0; c < channels; ++c)
      C::FromInt32(dst + (uint64_t{k} * channels + c) * C::kBytes, src[c + k * sampleStride]);
}

// One table row. The loops differ in the strides they take, so each pointer has its own signature.
struct Coding {
  void (*toInt16)(const uint8_t*, uint32_t, int16_t*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*toFloat)(const uint8_t*, uint32_t, float*, uint32_t);
  void (*fromInt16)(uint8_t*, const int16_t*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*fromFloat)(uint8_t*, const float*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*fromInt32)(uint8_t*, const int32_t*, uint32_t, uint32_t, uint32_t);
};

template <class C>
constexpr Coding MakeCoding() {
  // Filled by position, so the order must match the fields of Coding.
  return {&ToInt16Loop<C>, &ToFloatLoop<C>, &FromInt16Loop<C>, &FromFloatLoop<C>, &FromInt32Loop<C>};
}

// The conversion table: 8, 16, 24 bits, 32-bit float, 32-bit integer.
constexpr Coding kCodings[] = {MakeCoding<Unsigned8>(), MakeCoding<Signed16>(), MakeCoding<Signed24>(),
                               MakeCoding<Float32>(), MakeCoding<Signed32>()};

const Coding* Find(const MGLSoundFormat& fmt) {
  // The indices follow the row order of kCodings, so both change together. The format tag matters
  // only at 32 bits, where it separates float from integer; other sizes give null, which each
  // caller checks.
  switch (fmt.bitsPerSample) {
    case 8: return &kCodings[0];
    case 16: return &kCodings[1];
    case 24: return &kCodings[2];
    case 32: return &kCodings[fmt.format == MGLSoundFormat::formatFloat32 ? 3 : 4];
    default: return nullptr;
  }
}

}  // namespace

void ConvertToInt16(int16_t* dst, const MGLSoundFormat& fmt, const void* src, uint32_t frames) {
  const Coding* coding = Find(fmt);
  if (!coding) {
    // An unknown sample size yields silence, so the caller need not check a result.
    std::memset(dst, 0, uint64_t{frames} * fmt.channels * sizeof(int16_t));
    return;
  }
  coding->toInt16(static_cast<const uint8_t*>(src), fmt.channels, dst, fmt.channels, 1, frames, fmt.channels);
}

void ConvertFromInt16(void* dst, const MGLSoundFormat& fmt, const int16_t* src, uint32_t frames) {
  // With an unknown sample size dst stays untouched.
  if (const Coding* coding = Find(fmt))
    coding->fromInt16(static_cast<uint8_t*>(dst), src, fmt.channels, 1, frames, fmt.channels);
}

int32_t DeinterleaveToInt16(const MGLSoundFormat& fmt, const void* src, int16_t* dst, uint32_t dstSampleStride,
                            uint32_t dstChannelStride, uint32_t frames, uint32_t channels) {
  const Coding* coding = Find(fmt);
  if (!coding) return 1;
  // The source frame step is the channels argument, not fmt.channels; fmt only selects the coding.
  coding->toInt16(static_cast<const uint8_t*>(src), channels, dst, dstSampleStride, dstChannelStride, frames, channels);
  return 0;
}

int32_t DeinterleaveToFloat(float* dst, const MGLSoundFormat& fmt, const void* src, uint32_t frames) {
  const Coding* coding = Find(fmt);
  if (!coding) return 1;
  // Yields one channel per call, with fmt.channels as the step; src at the second sample of the
  // first frame reads the second channel.
  coding->toFloat(static_cast<const uint8_t*>(src), fmt.channels, dst, frames);
  return 0;
}

int32_t InterleaveFromInt16(const MGLSoundFormat& fmt, void* dst, const int16_t* src, uint32_t srcSampleStride,
                            uint32_t srcChannelStride, uint32_t frames, uint32_t channels) {
  const Coding* coding = Find(fmt);
  if (!coding) return 1;
  // Strides describe the int16 source; dst is packed with exactly this many channels per frame. An
  // unknown size returns 1 before anything is written.
  coding->fromInt16(static_cast<uint8_t*>(dst), src, srcSampleStride, srcChannelStride, frames, channels);
  return 0;
}

int32_t InterleaveFromFloat(const MGLSoundFormat& fmt, void* dst, const float* src, uint32_t srcSampleStride,
                            uint32_t srcChannelStride, uint32_t frames, uint32_t channels) {
  const Coding* coding = Find(fmt);
  if (!coding) return 1;
  coding->fromFloat(static_cast<uint8_t*>(dst), src, srcSampleStride, srcChannelStride, frames, channels);
  return 0;
}

int32_t InterleaveFromInt32(const MGLSoundFormat& fmt, void* dst, const int32_t* src, uint32_t srcSampleStride,
                            uint32_t frames, uint32_t channels) {
  const Coding* coding = Find(fmt);
  if (!coding) return 1;
  coding->fromInt32(static_cast<uint8_t*>(dst), src, srcSampleStride, frames, channels);
  return 0;
}

void RemapChannels(int16_t* dst, uint32_t outChannels, const int16_t* src, uint32_t frames, uint32_t inChannels) {
  if (outChannels == 0 || inChannels == 0) return;
  if (outChannels >= inChannels) {
    // A 16-bit fixed-point reciprocal that replaces a division per frame. It is rounded down, so
    // three channels of 1000 average to 999, and the average cannot leave the int16 range.
    const int64_t weight = 65536 / inChannels;
    for (uint32_t k = 0; k < frames; ++k, src += inChannels, dst += outChannels) {
      int64_t sum = 0;
      for (uint32_t c = 0; c < inChannels; ++c) {
        dst[c] = src[c];
        sum += src[c];
      }
      const int16_t average = static_cast<int16_t>((sum * weight) >> 16);
      // Extra outputs get the average of all inputs: stereo 1000 and -500 to four channels gives
      // 1000, -500, 250, 250. With equal counts this loop does nothing.
      for (uint32_t c = inChannels; c < outChannels; ++c) dst[c] = average;
    }
    return;
  }
  const uint32_t last = outChannels - 1;
  // Channels before the last output are kept, and the rest are averaged into it. From 6 to 2,
  // channel 0 stays and five channels share weight 13107; from stereo to mono both are averaged
  // with 32768.
  const int64_t weight = 65536 / (inChannels - last);
  for (uint32_t k = 0; k < frames; ++k, src += inChannels, dst += outChannels) {
    for (uint32_t c = 0; c < last; ++c) dst[c] = src[c];
    int64_t sum = 0;
    for (uint32_t c = last; c < inChannels; ++c) sum += src[c];
    dst[last] = static_cast<int16_t>((sum * weight) >> 16);
  }
}

void ResampleLinear(int16_t* dst, uint32_t outFrames, const int16_t* src, uint32_t inFrames, uint32_t channels) {
  if (outFrames == 0 || inFrames == 0) return;
  // Handled apart because the step below divides by outFrames - 1.
  if (outFrames == 1) {
    std::memcpy(dst, src, uint64_t{channels} * sizeof(int16_t));
    return;
  }
  // Positions carry 16 fraction bits and span first to last input frame: 3 frames to 5 give step
  // 32768, so positions 0, 0.5, 1, 1.5 and 2. The step rounds down, so the last position never
  // passes the last input frame.
  const uint64_t step = (uint64_t{inFrames - 1} << 16) / (outFrames - 1);
  uint64_t position = 0;
  for (uint32_t k = 0; k < outFrames; ++k, position += step, dst += channels) {
    const uint64_t i = position >> 16;
    // Kept in 64 bits because the fraction times a full-range difference, up to 65535 each,
    // overflows int32.
    const int64_t f = static_cast<int64_t>(position & 0xFFFF);
    const int16_t* a = src + i * channels;
    // On the last input frame the fraction is 0, and this branch avoids reading a frame beyond it.
    if (f == 0) {
      std::memcpy(dst, a, uint64_t{channels} * sizeof(int16_t));
      continue;
    }
    const int16_t* b = a + channels;  // f > 0 only before the last input frame
    for (uint32_t c = 0; c < channels; ++c)
      dst[c] = static_cast<int16_t>(a[c] + ((f * (b[c] - a[c])) >> 16));
  }
}

void AddSaturateInt16Plain(int16_t* dst, const int16_t* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // Adds in 32 bits so the sum cannot wrap before the clamp: 30000 + 10000 gives 32767.
    int32_t sum = int32_t{dst[i]} + src[i];
    dst[i] = static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
  }
}

void AddSaturateInt16(int16_t* dst, const int16_t* src, uint32_t count) {
  // The vector path reads eight samples before writing any. If the ranges overlap, an earlier
  // result may be a later input, so those calls go sample by sample.
  const bool apart = dst + count <= src || src + count <= dst;
  uint32_t i = 0;
  if (apart)
    for (; i + 8 <= count; i += 8) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epi16(a, b));
    }
  // Finishes the tail, or does the whole job when the ranges overlap: of 20 samples apart, 16 go
  // through the vectors and 4 here. Both paths saturate to the same limits, so results do not
  // depend on the split.
  AddSaturateInt16Plain(dst + i, src + i, count - i);
}

}  // namespace MirelGL

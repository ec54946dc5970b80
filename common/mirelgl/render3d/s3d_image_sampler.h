// S3DImageSampler: bilinear reads of 32-bit image pixels at fractional
// positions, for the texture code of the model layer.
//
// Layout: the first fields of the image's MGLImageInfo, the pixel pointer,
// the largest x and y (width - 1, height - 1; -1 for an empty or negative
// size) and the wrap masks (the largest power of two not above the size,
// less one). Rules:
//   - only a 32-bit image is sampled; any other depth, a null pixel pointer
//     or an empty image (largest x or y below 0) samples as 0 and reads
//     nothing;
//   - a sample point always names columns 0..largest x and rows
//     0..largest y, whatever the position (NaN counts as 0).
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

class S3DImageSampler {
 public:
  // The two columns and rows to blend and their weights (0 to 255).
  struct SamplePoint {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t fx = 0, fy = 0;
  };

  uint32_t format = 0;
  uint32_t depth = 0;
  int32_t width = 0;
  int32_t height = 0;
  MGLPoint ptOrigin;
  uint32_t colorClip = 0;
  int32_t pitchPixel = 0;
  int32_t pitchLine = 0;
  uint32_t reserved = 0;
  const uint8_t* pixels = nullptr;
  int32_t xMax = -1;
  int32_t yMax = -1;
  uint32_t xMask = 0;
  uint32_t yMask = 0;

  // Fills the record; 0 for a 32-bit image, else 1 (filled all the same).
  int32_t Attach(const MGLImageInfo& info, const void* pixelData);
  // u, v in pixels, taken x 256 to the nearest integer, halves to even.
  void GetSamplePoint(SamplePoint& out, float u, float v) const {
    const int32_t U = FixedPoint(u), V = FixedPoint(v);
    out.fx = U & 255;
    out.fy = V & 255;
    const int32_t x0 = U >> 8, y0 = V >> 8;  // at most 2^23 - 1: x0 + 1 cannot overflow
    out.x0 = ClampTo(x0, xMax);
    out.x1 = ClampTo(x0 + 1, xMax);
    out.y0 = ClampTo(y0, yMax);
    out.y1 = ClampTo(y0 + 1, yMax);
  }
  // The blends in sixteen-bit lanes (SSE2, the baseline): each channel
  // times its weight shifted right by 8, sums saturated at 255, as
  // ScaleChannels and AddChannels do on whole pixels.
  uint32_t Sample(const SamplePoint& p) const {
    if (depth != 32 || pixels == nullptr || xMax < 0 || yMax < 0) return 0;
    const uint8_t* row0 = pixels + int64_t{p.y0} * pitchLine;
    const uint8_t* row1 = pixels + int64_t{p.y1} * pitchLine;
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Lane(row0, p.x0), Lane(row0, p.x1)), zero);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Lane(row1, p.x0), Lane(row1, p.x1)), zero);
    const __m128i wx = Weights(p.fx);
    const __m128i rows = _mm_min_epi16(_mm_unpacklo_epi64(Blend(top, wx), Blend(bottom, wx)), _mm_set1_epi16(255));
    const __m128i sum = Blend(rows, Weights(p.fy));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
  }
  uint32_t Sample(float u, float v) const {
    SamplePoint point;
    GetSamplePoint(point, u, v);
    return Sample(point);
  }
  // out[i] = Sample(u[i], v) for i below count, and the same with v[i]:
  // the same pixels through the widest SIMD form the processor runs.
  void SampleRow(uint32_t* out, const float* u, float v, size_t count) const;
  void SamplePoints(uint32_t* out, const float* u, const float* v, size_t count) const;

  // Each 8-bit channel of c times w, shifted right by 8 (w at most 256).
  static uint32_t ScaleChannels(uint32_t c, uint32_t w) {
    return (((c & 0x00FF00FFu) * w >> 8) & 0x00FF00FFu) | (((c >> 8) & 0x00FF00FFu) * w & 0xFF00FF00u);
  }
  // Channel by channel sum, each saturated at 255: the sums of the low seven
  // bits, the top bits added without carry, every byte that carried out
  // set to 0xFF.
  static uint32_t AddChannels(uint32_t a, uint32_t b) {
    const uint32_t low = (a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu);
    const uint32_t sum = low ^ ((a ^ b) & 0x80808080u);
    const uint32_t carry = ((a & b) | ((a | b) & ~sum)) & 0x80808080u;
    return sum | (carry >> 7) * 0xFFu;
  }
  // The largest power of two not above size, less one; 0 below 1.
  static uint32_t WrapMask(int32_t size);

  // x 256 to the nearest integer, halves to even; NaN is 0 and the product
  // is clamped to the 32-bit range first, so the conversion is defined.
  // The product is exact in single precision (a power of two), and the
  // conversion rounds in the default mode (to nearest, ties to even).
  static int32_t FixedPoint(float value) {
    const float scaled = value * 256.0f;
    if (!(scaled >= -2147483648.0f)) return scaled < 0.0f ? INT32_MIN : 0;  // NaN too
    if (scaled >= 2147483648.0f) return INT32_MAX;
    return _mm_cvtss_si32(_mm_set_ss(scaled));
  }

 private:
  static int32_t ClampTo(int32_t value, int32_t largest) { return value < 0 ? 0 : value > largest ? largest : value; }
  static uint32_t Texel(const uint8_t* row, int32_t x) {
    uint32_t c;
    std::memcpy(&c, row + int64_t{x} * 4, 4);
    return c;
  }
  static __m128i Lane(const uint8_t* row, int32_t x) { return _mm_cvtsi32_si128(static_cast<int32_t>(Texel(row, x))); }
  // (256 - w) in the low four lanes, w in the high four.
  static __m128i Weights(int32_t w) {
    return _mm_set_epi16(int16_t(w), int16_t(w), int16_t(w), int16_t(w), int16_t(256 - w), int16_t(256 - w),
                         int16_t(256 - w), int16_t(256 - w));
  }
  // [left, right] times [256 - w, w], shifted, the halves added (low half).
  static __m128i Blend(__m128i pair, __m128i weights) {
    const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(pair, weights), 8);
    return _mm_add_epi16(scaled, _mm_srli_si128(scaled, 8));
  }
};

}  // namespace MirelGL

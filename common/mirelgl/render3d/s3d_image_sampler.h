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
  uint32_t Sample(const SamplePoint& p) const {
    if (depth != 32 || pixels == nullptr || xMax < 0 || yMax < 0) return 0;
    const uint8_t* row0 = pixels + int64_t{p.y0} * pitchLine;
    const uint8_t* row1 = pixels + int64_t{p.y1} * pitchLine;
    const uint32_t wx = static_cast<uint32_t>(p.fx), wy = static_cast<uint32_t>(p.fy);
    const uint32_t top = AddChannels(ScaleChannels(Texel(row0, p.x0), 256 - wx), ScaleChannels(Texel(row0, p.x1), wx));
    const uint32_t bottom =
        AddChannels(ScaleChannels(Texel(row1, p.x0), 256 - wx), ScaleChannels(Texel(row1, p.x1), wx));
    return AddChannels(ScaleChannels(top, 256 - wy), ScaleChannels(bottom, wy));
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
  // Adding and taking away 1.5 x 2^52 rounds in the default mode (to
  // nearest, ties to even), exact for every value in that range.
  static int32_t FixedPoint(float value) {
    double scaled = static_cast<double>(value) * 256.0;
    if (!(scaled >= -2147483648.0)) scaled = scaled < 0.0 ? -2147483648.0 : 0.0;  // NaN too
    if (scaled > 2147483647.0) scaled = 2147483647.0;
    constexpr double kRound = 6755399441055744.0;
    return static_cast<int32_t>((scaled + kRound) - kRound);
  }

 private:
  static int32_t ClampTo(int32_t value, int32_t largest) { return value < 0 ? 0 : value > largest ? largest : value; }
  static uint32_t Texel(const uint8_t* row, int32_t x) {
    uint32_t c;
    std::memcpy(&c, row + int64_t{x} * 4, 4);
    return c;
  }
};

}  // namespace MirelGL

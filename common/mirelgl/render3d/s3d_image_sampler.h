// S3DImageSampler: bilinear reads of 32-bit image pixels at fractional
// positions, for the texture code of the model layer.
//
// Layout: the first fields of the image's MGLImageInfo, the pixel pointer,
// the largest x and y (width - 1, height - 1) and the wrap masks (the
// largest power of two not above the size, less one). Rules:
//   - only a 32-bit image is sampled; any other depth, a null pixel pointer
//     or an empty image (largest x or y below 0) samples as 0 and reads
//     nothing;
//   - a sample point always names columns 0..largest x and rows
//     0..largest y, whatever the position (NaN counts as 0).
#pragma once
#include <cstdint>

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
  void GetSamplePoint(SamplePoint& out, float u, float v) const;
  uint32_t Sample(const SamplePoint& point) const;
  uint32_t Sample(float u, float v) const;

  // Each 8-bit channel of c times w, shifted right by 8 (w at most 256).
  static uint32_t ScaleChannels(uint32_t c, uint32_t w) {
    return (((c & 0x00FF00FFu) * w >> 8) & 0x00FF00FFu) | (((c >> 8) & 0x00FF00FFu) * w & 0xFF00FF00u);
  }
  // Channel by channel sum, each saturated at 255.
  static uint32_t AddChannels(uint32_t a, uint32_t b);
  // The largest power of two not above size, less one; 0 below 1.
  static uint32_t WrapMask(int32_t size);
};

}  // namespace MirelGL

// MGLBilinearSampler: bilinear reads of a locked 32-bit image. Coordinates
// are 8.8 fixed point; the integer parts are clamped to the image, the
// right and lower neighbours to its last column and row, and the four
// pixels are mixed per channel with the weights 256 - f and f (each
// product shifted right by 8, so a channel never passes 255).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

class MGLBilinearSampler {
 public:
  // The record of a lock: its pixels, pitch, width and height.
  void Setup(const MGLImageBuffer& locked) { Setup(locked.pixels, locked.info); }
  void Setup(const void* pixels, const MGLImageInfo& info);
  uint32_t Sample(int32_t x88, int32_t y88) const;

 private:
  const uint8_t* m_pPixels = nullptr;
  intptr_t m_nPitch = 0;
  int32_t m_nMaxX = -1;  // width - 1
  int32_t m_nMaxY = -1;  // height - 1
};

}  // namespace MirelGL

/*
 * Applies and chains packed colour transforms, one 8-bit channel at a time.
 */
#include "common/mirelgl/s3d_color.h"

namespace MirelGL {

namespace {

uint32_t Channel(uint32_t word, int shift) { return (word >> shift) & 0xFF; }

}  // namespace

uint32_t S3DColor::Transform(uint32_t color) const {
  uint32_t result = (((Channel(rgbMul, 24) + 1) * Channel(color, 24)) >> 8) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    // Multiplier 127 on channel 200 gives (128 * 200) >> 8 = 100; an addend of 180 makes 280,
    // stored as 255.
    const uint32_t c = Channel(rgbAdd, shift) + (((Channel(rgbMul, shift) + 1) * Channel(color, shift)) >> 8);
    result |= (c < 255 ? c : 255) << shift;
  }
  return result;
}

S3DColor& S3DColor::operator*=(const S3DColor& other) {
  uint32_t mul = 0;
  for (int shift = 0; shift < 32; shift += 8)
    mul |= (((Channel(rgbMul, shift) + 1) * Channel(other.rgbMul, shift)) >> 8) << shift;
  // Transform reads rgbMul, so the old multiplier must stay until this is done.
  rgbAdd = Transform(other.rgbAdd);
  rgbMul = mul;
  return *this;
}

}  // namespace MirelGL

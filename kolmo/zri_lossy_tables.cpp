// Lossy quantisation table rules; layout in zri_lossy_tables.h.
#include "kolmo/zri_lossy_tables.h"

#include "kolmo/zri_image_layout.h"

namespace Kolmo {

const uint8_t kZRIZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

ZRIDequantShift zriDequantShift(int8_t exponent) {
  const int32_t e = exponent;
  const int32_t half = e >> 1;  // arithmetic: rounds toward minus infinity
  ZRIDequantShift s;
  s.ls = half > 0 ? static_cast<uint32_t>(half) : 0;
  // For e = -3, half is -2 and e & 1 is 1, so rs = 1 + 2 = 3; with the tripled entry the scale is
  // 3/8.
  const int32_t rs = e >= 0 ? (e & 1) : (e & 1) - half;
  s.rs = rs > 15 ? 15 : static_cast<uint32_t>(rs);
  s.tripled = (e & 1) != 0;
  return s;
}

void zriBuildDequantTable(int16_t* entries, const uint8_t* codes, int8_t exponent) {
  const ZRIDequantShift s = zriDequantShift(exponent);
  for (uint32_t i = 0; i < kZRIQuantTableEntries; ++i) {
    uint32_t v = codes[i] + 1u;
    if (s.tripled) v *= 3;
    // The test comes first because ls reaches 63 for e = 127, and shifting a 32-bit value that far
    // is undefined. Below 16 the low 16 bits are kept: 256 << 7 becomes -32768.
    entries[i] = s.ls >= 16 ? int16_t{0} : static_cast<int16_t>(static_cast<uint16_t>(v << s.ls));
  }
}

uint32_t zriLossyBlockTable(uint32_t samplingFlags, uint32_t block) {
  // With half chroma only blocks 4 and 5 use table 1; otherwise blocks 4 to 11 do, and 12 onwards
  // return to table 0.
  if (samplingFlags == kZRISamplingHalfChroma) return (block == 4 || block == 5) ? 1 : 0;
  return (block >= 4 && block < 12) ? 1 : 0;
}

}  // namespace Kolmo

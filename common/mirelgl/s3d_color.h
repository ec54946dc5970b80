// S3DColor: a colour transform {multiplier, addend} of two packed 32-bit
// colours (byte 0 blue, 1 green, 2 red, 3 alpha).
//
// A colour channel c becomes add + ((mul + 1) c >> 8), saturated at 255, so
// a multiplier channel of 0xFF keeps c and 0 gives the addend alone; alpha
// becomes (mul + 1) a >> 8 and takes no addend.
#pragma once
#include <cstdint>

namespace MirelGL {

struct S3DColor {
  uint32_t rgbMul;
  uint32_t rgbAdd;

  // The colour through this transform.
  uint32_t Transform(uint32_t color) const;
  // this = this after other: other applies first. Multiplier channels
  // become (this + 1) other >> 8, the addend is other's addend through this.
  S3DColor& operator*=(const S3DColor& other);

  bool operator==(const S3DColor&) const = default;
};

}  // namespace MirelGL

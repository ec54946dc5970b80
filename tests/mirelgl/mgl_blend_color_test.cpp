// mglBlendColor: the packed colour blend of a colour with a second word
// (scale by 256 - its top byte, add its colour bytes with saturation).
#include <gtest/gtest.h>

#include <cstdint>

#include "common/mirelgl/mgl_color_argb.h"

namespace mgl_blend_color_test {

using MirelGL::mglBlendColor;

TEST(MGLBlendColor, InvertsTheTopByteScalesByTheSecondsTopByteAndAddsItsColour) {
  struct Case {
    uint32_t color, second, expected;
  };
  const Case cases[] = {
      {0x00000000u, 0x00000000u, 0xFF000000u},  // nothing but the inverted top byte
      {0xFF123456u, 0x00000000u, 0x00123456u},  // second 0: colour kept
      {0x00FFFFFFu, 0x80000000u, 0x7F7F7F7Fu},  // half kept, truncated
      {0x00FFFFFFu, 0x40102030u, 0xBFCFDFEFu},  // 3/4 kept (191), colour added
      {0xFF404040u, 0xFF000001u, 0x00000001u},  // 1/256 kept: only the second's colour
      {0x00F0F0F0u, 0x00202020u, 0xFFFFFFFFu},  // each channel saturates at 255
      {0x80000000u, 0x40000000u, 0x5F000000u},  // the second's top byte is never added
      {0x00FF00FFu, 0x00FF00FFu, 0xFFFF00FFu},  // saturation per channel, no carry
  };
  for (const Case& c : cases)
    EXPECT_EQ(mglBlendColor(c.color, c.second), c.expected) << std::hex << c.color << " " << c.second;
}

}  // namespace

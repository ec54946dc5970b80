#include "common/mirelgl/mgl_paint_blend.h"

#include <gtest/gtest.h>

#include "common/mirelgl/mgl_affine.h"


namespace mgl_paint_blend_test {
using namespace MirelGL;

TEST(MGLPaintBlender, FunctionsAndDefaultBlends) {
  struct Case {
    uint32_t function;
    int32_t t;
    bool alpha;
    uint32_t d, s, expected;
  } cases[] = {
      // Over: nearly opaque sources are copied, a zero source changes nothing.
      {0, 0, true, 0xFF102030, 0xFE405060, 0xFF405060},
      {0, 0, true, 0xFF102030, 0x00000000, 0xFF102030},
      {0, 0, true, 0x00000000, 0x80402010, 0x80402010},
      {0, 0, true, 0xFF808080, 0x80000000, 0xFF404040},
      // Faded over scales the source first; opaque copy and lerp.
      {0, 128, true, 0xFF000000, 0xFFFF0000, 0xFF7F0000},
      {0, 0, false, 0x00102030, 0x00405060, 0xFF405060},
      {0, 128, false, 0x00000000, 0x00FE00FE, 0x807F007F},
      // Division by 255 multiplies by 256: saturates unless the target is 0.
      {0x83, 0, true, 0x40010000, 0x00FFFFFF, 0x40FF0000},
      {0x8F, 0, true, 0xFF102030, 0x00000000, 0xFF102030},  // empty entry: default over
      // A function with transparency works on the scaled source; move lerps.
      {0x80, 128, true, 0x00101010, 0xFF404040, 0x7F303030},
      {0x88, 128, true, 0x00000000, 0xFEFEFEFE, 0x7F7F7F7F},
      {0x84, 0, true, 0x10F010F0, 0xF010F010, 0xF0F0F0F0},
      {0x85, 0, true, 0x10F010F0, 0xF010F010, 0x10101010},
      {0x89, 0, true, 0x80FF0000, 0x7F000010, 0x407F0010},
      {0x8A, 0, true, 0x00FFFFFF, 0xFFFFFFFF, 0x00FFFFFF},
  };
  for (const Case& c : cases) {
    const MGLPaintBlender blender(c.function, c.t, c.alpha);
    EXPECT_EQ(blender.Blend(c.d, c.s), c.expected)
        << std::hex << "function " << c.function << " t " << c.t << " d " << c.d << " s " << c.s;
  }
  EXPECT_EQ(MGLPaintPremultiply(0x80FF8040), 0x80804020u);
  EXPECT_EQ(MGLPaintPremultiply(0xFFFF8040), 0xFFFF8040u);
}

}  // namespace

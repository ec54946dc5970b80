// Colour transforms: a channel through {multiplier, addend}, saturation at
// 255, alpha without the addend, and composition with the transform that
// applies first. Then the surface attribute's defaults and word layout.
#include "common/mirelgl/s3d_color.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "common/mirelgl/s3d_surface_attribute.h"

namespace MirelGL {
namespace s3d_color_test {

TEST(S3DColorTransform, ChannelsSaturateAndAlphaTakesNoAddend) {
  struct Case {
    S3DColor transform;
    uint32_t color, expected;
  } cases[] = {
      // A white multiplier keeps every colour channel; alpha 0 in it clears
      // alpha.
      {{0x00FFFFFF, 0}, 0xFF123456, 0x00123456},
      {{0xFFFFFFFF, 0}, 0x80FEDCBA, 0x80FEDCBA},
      {{0x80808080, 0x10101010}, 0xFF0000FF, 0x80101090},
      // The addend alone when the multiplier is 0 (c >> 8 is 0).
      {{0x00000000, 0x00ABCDEF}, 0xFFFFFFFF, 0x00ABCDEF},
      // Saturation of each colour channel on its own.
      {{0xFFFFFFFF, 0x00F00110}, 0xFF20FFF0, 0xFFFFFFFF},
      {{0xFFFFFFFF, 0x00010000}, 0x00FE0000, 0x00FF0000},
      // The alpha byte of the addend is ignored.
      {{0x7FFFFFFF, 0xFF000000}, 0xFF000000, 0x7F000000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.transform.Transform(c.color), c.expected) << std::hex << c.color;
  // A white multiplier is the identity on colour channels for any colour.
  const S3DColor white{0x00FFFFFF, 0};
  for (uint32_t v = 0; v < 256; ++v) {
    const uint32_t color = 0xFF000000 | (v << 16) | ((255 - v) << 8) | (v ^ 0x5A);
    EXPECT_EQ(white.Transform(color), color & 0x00FFFFFF);
  }
}

TEST(S3DColorTransform, ComposingEqualsTransformingTwice) {
  struct Case {
    S3DColor outer, inner;  // inner applies first
  } cases[] = {
      {{0xFFFFFFFF, 0}, {0x80402010, 0x00102030}},
      {{0x80402010, 0x00102030}, {0xFFFFFFFF, 0}},
      // Saturation in the last step.
      {{0xFFFFFFFF, 0x00808080}, {0xFFFFFFFF, 0x00404040}},
      {{0xFFFFFFFF, 0x00C0C0C0}, {0xFFFFFFFF, 0x00606060}},
      // Halving and quartering, with addends.
      {{0x7F7F7F7F, 0}, {0x7F7F7F7F, 0x20202020}},
      {{0x3F7FFF3F, 0x00100804}, {0x7F3F7FFF, 0x00402000}},
  };
  const uint32_t colors[] = {0, 0xFFFFFFFF, 0x12345678, 0x80FF0010, 0xC0C0C0C0, 0x01FE7F80};
  for (const Case& c : cases) {
    S3DColor composed = c.outer;
    composed *= c.inner;
    for (uint32_t color : colors)
      EXPECT_EQ(composed.Transform(color), c.outer.Transform(c.inner.Transform(color)))
          << std::hex << c.outer.rgbMul << " " << c.outer.rgbAdd << " after " << c.inner.rgbMul << " "
          << c.inner.rgbAdd << " on " << color;
  }
  // The parts of the product: multipliers (this + 1) other >> 8 channel by
  // channel, the addend the inner addend through the outer transform.
  S3DColor outer{0x80FF0010, 0x00204060};
  outer *= S3DColor{0xFF40FF20, 0x80F01008};
  EXPECT_EQ(outer.rgbMul, 0x80400002u);
  EXPECT_EQ(outer.rgbAdd, S3DColor({0x80FF0010, 0x00204060}).Transform(0x80F01008));
  EXPECT_EQ(outer.rgbAdd, 0x40FF4060u);
  // The argument may be this.
  S3DColor self{0x7F7F7F7F, 0x00101010};
  self *= self;
  EXPECT_EQ(self.rgbMul, 0x3F3F3F3Fu);
  EXPECT_EQ(self.rgbAdd, 0x00181818u);
}

TEST(S3DSurfaceAttributeDefaults, TheDefaultRecord) {
  // Every member zero but those the table gives.
  S3DSurfaceAttribute expected;
  std::memset(static_cast<void*>(&expected), 0, sizeof expected);
  expected.colorBase.rgbMul = 0x00FFFFFF;
  expected.nDeepnessPower = 256;
  expected.fpToonShadeThreshold = 0.5f;
  expected.fpToonShadeBrightness = 0.5f;
  expected.rgbSpecularColor = 0x00FFFFFF;
  expected.fpBorderThicknessA = 1.0f;
  expected.colorBackLight.rgbMul = 0x00FFFFFF;
  expected.fpRimLightDeepness = 0.1f;
  expected.rgbRimLightColor = 0x00FFFFFF;
  EXPECT_TRUE(S3DSurfaceAttribute() == expected);
  // 31 words in the order of the script record.
  EXPECT_EQ(offsetof(S3DSurfaceAttribute, colorBase), 8u);
  EXPECT_EQ(offsetof(S3DSurfaceAttribute, nAmbient), 24u);
  EXPECT_EQ(offsetof(S3DSurfaceAttribute, rgbSpecularColor), 80u);
  EXPECT_EQ(offsetof(S3DSurfaceAttribute, colorBackLight), 100u);
  EXPECT_EQ(offsetof(S3DSurfaceAttribute, nBackDiffusion), 120u);
}

}  // namespace
}  // namespace MirelGL

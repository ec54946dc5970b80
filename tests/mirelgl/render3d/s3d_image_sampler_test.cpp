#include "common/mirelgl/render3d/s3d_image_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/mirelgl/mgl_color_argb.h"

namespace {

using MirelGL::MGLImageInfo;
using MirelGL::S3DImageSampler;

MGLImageInfo InfoOf(int32_t w, int32_t h, uint32_t depth = 32) {
  MGLImageInfo info;
  info.depth = depth;
  info.width = w;
  info.height = h;
  info.pitchPixel = static_cast<int32_t>(depth / 8);
  info.pitchLine = static_cast<int32_t>(std::min<int64_t>(int64_t{w} * info.pitchPixel, INT32_MAX));
  return info;
}

TEST(S3DImageSamplerTest, AttachFillsTheRecordAndMasksTheWrap) {
  struct Case {
    int32_t size;
    uint32_t mask;
  };
  for (const Case& c : {Case{256, 255}, Case{300, 255}, Case{1, 0}, Case{2, 1}, Case{3, 1}, Case{0, 0},
                        Case{0x7FFFFFFF, 0x3FFFFFFF}}) {
    S3DImageSampler s;
    uint32_t pixel = 0;
    EXPECT_EQ(s.Attach(InfoOf(c.size, 1), &pixel), 0);
    EXPECT_EQ(s.xMask, c.mask) << c.size;
    EXPECT_EQ(s.yMask, 0u);
    EXPECT_EQ(s.xMax, c.size - 1);
    EXPECT_EQ(s.yMax, 0);
  }
  S3DImageSampler s16;
  uint16_t pixels[4] = {};
  EXPECT_EQ(s16.Attach(InfoOf(2, 2, 16), pixels), 1);
  EXPECT_EQ(s16.width, 2);
  EXPECT_EQ(s16.pitchLine, 4);
  EXPECT_EQ(s16.pixels, reinterpret_cast<const uint8_t*>(pixels));
  // Only 32-bit pixels are read: a 16-bit image samples as 0.
  EXPECT_EQ(s16.Sample(0.0f, 0.0f), 0u);
}

TEST(S3DImageSamplerTest, SamplePointsRoundHalvesToEvenAndStayInside) {
  S3DImageSampler s;
  std::vector<uint32_t> pixels(4 * 3);
  s.Attach(InfoOf(4, 3), pixels.data());
  struct Case {
    float u, v;
    int32_t x0, x1, fx, y0, y1, fy;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : {
           Case{-3.5f, 0.0f, 0, 0, 128, 0, 1, 0},
           Case{1.5f, 0.25f, 1, 2, 128, 0, 1, 64},
           Case{3.5f, 2.0f, 3, 3, 128, 2, 2, 0},  // past the right and bottom edges
           Case{100.0f, 1e9f, 3, 3, 0, 2, 2, 255},
           Case{2.0f + 0.5f / 256, 0.0f, 2, 3, 0, 0, 1, 0},     // 512.5 -> 512
           Case{2.0f + 1.5f / 256, 0.0f, 2, 3, 2, 0, 1, 0},     // 513.5 -> 514
           Case{nan, -nan, 0, 1, 0, 0, 1, 0},
           Case{inf, -inf, 3, 3, 255, 0, 0, 0},
           Case{-1e30f, 1e30f, 0, 0, 0, 2, 2, 255},
       }) {
    S3DImageSampler::SamplePoint p;
    s.GetSamplePoint(p, c.u, c.v);
    EXPECT_EQ(p.x0, c.x0) << c.u;
    EXPECT_EQ(p.x1, c.x1) << c.u;
    EXPECT_EQ(p.fx, c.fx) << c.u;
    EXPECT_EQ(p.y0, c.y0) << c.v;
    EXPECT_EQ(p.y1, c.y1) << c.v;
    EXPECT_EQ(p.fy, c.fy) << c.v;
  }
}

TEST(S3DImageSamplerTest, SampleBlendsWithSaturatingHalves) {
  // 2 x 2 in a wider pitch, so rows are taken by the pitch.
  uint32_t pixels[2][3] = {{0xFFFFFFFF, 0xFFFFFFFF, 0xDEADBEEF}, {0x00000000, 0x80402010, 0xDEADBEEF}};
  MGLImageInfo info = InfoOf(2, 2);
  info.pitchLine = 12;
  S3DImageSampler s;
  ASSERT_EQ(s.Attach(info, pixels), 0);
  // An exact position is the pixel itself.
  EXPECT_EQ(s.Sample(1.0f, 1.0f), 0x80402010u);
  EXPECT_EQ(s.Sample(0.0f, 0.0f), 0xFFFFFFFFu);
  // Two white halves: each truncated to 127.
  EXPECT_EQ(s.Sample(0.5f, 0.0f), 0xFEFEFEFEu);
  // Half down between white and 0x80402010: 127 + (c * 128 >> 8) per channel.
  EXPECT_EQ(s.Sample(1.0f, 0.5f), 0xBF9F8F87u);
  // A quarter across the bottom row: 0x80402010 * 64 >> 8.
  EXPECT_EQ(s.Sample(0.25f, 1.0f), 0x20100804u);
  // Each channel saturates at 255 when the two weighted halves overflow it.
  EXPECT_EQ(S3DImageSampler::AddChannels(0x80FF0102, 0x80010203), 0xFFFF0305u);
}

TEST(S3DImageSamplerTest, ChannelSumsMatchTheColourSaturatingAdd) {
  std::mt19937 rng(3);
  // Random words, and words of the byte values around the carries.
  const uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
  for (int i = 0; i < 20000; ++i) {
    uint32_t a = rng(), b = rng();
    if (i % 2) {
      a = b = 0;
      for (int k = 0; k < 4; ++k) {
        a |= uint32_t(edges[rng() % 7]) << (8 * k);
        b |= uint32_t(edges[rng() % 7]) << (8 * k);
      }
    }
    MirelGL::MGLColorARGB expected(a);
    ASSERT_EQ(S3DImageSampler::AddChannels(a, b), expected.AddSaturate(b).argb) << std::hex << a << " " << b;
  }
}

TEST(S3DImageSamplerTest, EmptyImagesSampleAsZeroWithoutReading) {
  // Sizes that lie down to the least integer: the largest x and y stay -1.
  for (const MGLImageInfo& info :
       {InfoOf(0, 0), InfoOf(4, 0), InfoOf(0, 4), InfoOf(-3, 2), InfoOf(INT32_MIN, 2), InfoOf(2, INT32_MIN)}) {
    S3DImageSampler s;
    // A pointer that must never be read: ASan would report it.
    s.Attach(info, reinterpret_cast<const void*>(uintptr_t{16}));
    EXPECT_EQ(s.Sample(0.0f, 0.0f), 0u);
    EXPECT_EQ(s.Sample(-5.0f, 7.0f), 0u);
    EXPECT_EQ(s.xMax, info.width > 0 ? info.width - 1 : -1);
    EXPECT_EQ(s.yMax, info.height > 0 ? info.height - 1 : -1);
  }
  S3DImageSampler unattached;
  EXPECT_EQ(unattached.Sample(0.0f, 0.0f), 0u);
}

}  // namespace

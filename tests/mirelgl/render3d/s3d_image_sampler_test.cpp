#include "common/mirelgl/render3d/s3d_image_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/mirelgl/mgl_color_argb.h"
#include "simd/zgl_sampler_rows.h"

namespace s3d_image_sampler_test {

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

// Every form of the row and point kernels against Sample, point by point:
// positions on texel centres, on halves (to even), past every edge, at
// the 32-bit limits of u x 256, infinities and NaN; images of one column,
// one row, two and three columns (the right pair's load at the first
// column), odd sizes, a negative pitch (rows bottom up) and rows padded
// past their last pixel; counts that leave a tail after the four- and
// eight-point steps; output that lies off every vector boundary.
TEST(S3DImageSamplerTest, RowsAndPointsGiveSamplesPixelForPixelInEveryForm) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> special = {0.0f, -0.0f, 0.5f / 256, 1.5f / 256, 2.5f / 256, 0.5f, 1.0f, 2.99f, -0.25f,
                                      -3.5f, 1e6f, -1e6f, 8388607.0f, 8388608.0f, 16777216.0f, 8388607.996f,
                                      -8388608.0f, -8388609.0f, 1e30f, -1e30f, inf, -inf, nan};
  std::vector<ZGLSamplerForm> forms = {ZGLSamplerForm::Plain, ZGLSamplerForm::SSE2};
  if (zglSamplerForm() == ZGLSamplerForm::AVX2) forms.push_back(ZGLSamplerForm::AVX2);
  struct Size {
    int32_t w, h;
    bool bottomUp;
    int32_t pad = 0;  // pixels after each row's last
  };
  std::mt19937 rng(3);
  for (const Size size : {Size{1, 1, false}, Size{1, 7, false}, Size{9, 1, false}, Size{13, 11, false},
                          Size{13, 11, true}, Size{64, 3, false}, Size{2, 5, false}, Size{3, 2, true},
                          Size{2, 3, false, 1}, Size{13, 4, true, 3}}) {
    SCOPED_TRACE(testing::Message() << size.w << " x " << size.h << (size.bottomUp ? " bottom up" : "") << " pad "
                                    << size.pad);
    const size_t line = size_t(size.w + size.pad);
    std::vector<uint32_t> pixels(line * size.h);
    for (uint32_t& p : pixels) p = rng();
    pixels[0] = 0xFFFFFFFFu;  // saturating halves
    MGLImageInfo info = InfoOf(size.w, size.h);
    info.pitchLine = static_cast<int32_t>(line * 4);
    const void* first = pixels.data();
    if (size.bottomUp) {
      first = pixels.data() + size_t(size.h - 1) * line;
      info.pitchLine = -info.pitchLine;
    }
    S3DImageSampler s;
    ASSERT_EQ(s.Attach(info, first), 0);
    std::uniform_real_distribution<float> inside(-2.0f, float(std::max(size.w, size.h)) + 2.0f);
    std::vector<float> u, v;
    for (float a : special)
      for (float b : special) {
        u.push_back(a);
        v.push_back(b);
      }
    for (int i = 0; i < 2000; ++i) {
      u.push_back(inside(rng));
      v.push_back(inside(rng));
      // Exact quarters and halves of texels.
      u.push_back(std::round(inside(rng) * 4) / 4);
      v.push_back(std::round(inside(rng) * 4) / 4);
    }
    const ZGLSamplerImage image{static_cast<const uint8_t*>(first), info.pitchLine, s.xMax, s.yMax};
    for (ZGLSamplerForm form : forms) {
      SCOPED_TRACE(int(form));
      for (size_t count : {size_t{1}, size_t{3}, size_t{7}, size_t{13}, u.size()}) {
        std::vector<uint32_t> storage(count + 2, 0xDEADBEEFu);
        uint32_t* out = storage.data() + 1;  // four bytes past a vector boundary
        zglSampleBilinearPoints(form, image, u.data(), v.data(), out, count);
        for (size_t i = 0; i < count; ++i)
          ASSERT_EQ(out[i], s.Sample(u[i], v[i])) << std::hex << "u " << u[i] << " v " << v[i];
        EXPECT_EQ(out[count], 0xDEADBEEFu);  // nothing past the count
        EXPECT_EQ(storage[0], 0xDEADBEEFu);
        for (float row : {v[0], v[5], v[count / 2], nan, -inf, 2.5f}) {
          std::fill(storage.begin(), storage.end(), 0xDEADBEEFu);
          zglSampleBilinearRow(form, image, u.data(), row, out, count);
          for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(out[i], s.Sample(u[i], row)) << std::hex << "u " << u[i] << " v " << row;
          EXPECT_EQ(out[count], 0xDEADBEEFu);
          EXPECT_EQ(storage[0], 0xDEADBEEFu);
        }
      }
    }
    // The sampler's own calls take the widest form.
    std::vector<uint32_t> row(u.size()), points(u.size());
    s.SampleRow(row.data(), u.data(), 1.25f, u.size());
    s.SamplePoints(points.data(), u.data(), v.data(), u.size());
    for (size_t i = 0; i < u.size(); ++i) {
      ASSERT_EQ(row[i], s.Sample(u[i], 1.25f));
      ASSERT_EQ(points[i], s.Sample(u[i], v[i]));
    }
  }
}

TEST(S3DImageSamplerTest, RowsAndPointsOfImagesThatCannotBeSampledAreZero) {
  const float u[5] = {0, 1, 2, 3, 4}, v[5] = {0, 0, 1, 1, 2};
  for (const MGLImageInfo& info : {InfoOf(0, 4), InfoOf(4, -1), InfoOf(4, 4, 16)}) {
    S3DImageSampler s;
    s.Attach(info, reinterpret_cast<const void*>(uintptr_t{16}));  // never read
    uint32_t out[5] = {1, 1, 1, 1, 1};
    s.SampleRow(out, u, 0.0f, 5);
    for (uint32_t c : out) EXPECT_EQ(c, 0u);
    std::fill(out, out + 5, 1u);
    s.SamplePoints(out, u, v, 5);
    for (uint32_t c : out) EXPECT_EQ(c, 0u);
  }
  S3DImageSampler unattached;
  uint32_t out[5] = {1, 1, 1, 1, 1};
  unattached.SampleRow(out, u, 0.0f, 5);
  for (uint32_t c : out) EXPECT_EQ(c, 0u);
}

}  // namespace

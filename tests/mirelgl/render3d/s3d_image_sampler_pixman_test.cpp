// The sampler scaling an image against pixman's bilinear transform (pad
// repeat, the same pixel-centre mapping). pixman weighs the four texels at
// once with fractions of 7 bits and truncates once; the sampler truncates
// both halves of each of its three blends (two white halves give 254), so
// it lies up to 3 below on any image, and on noise (neighbours 255 apart)
// the coarser fractions of pixman add up to 2 more. A wrong texel, a
// shifted grid or swapped channels differ by far more.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_image_sampler.h"

namespace s3d_image_sampler_pixman_test {

TEST(S3DImageSamplerPixman, ScalingAgreesWithPixmanBilinear) {
  struct Case {
    double scale;
    bool noise;
    int tolerance;
  };
  for (const Case& c : {Case{1.37, true, 5}, Case{0.61, true, 5}, Case{2.0, true, 5}, Case{1.37, false, 3},
                        Case{0.61, false, 3}}) {
    const double scale = c.scale;
    constexpr int32_t kSize = 61;
    const int32_t out = static_cast<int32_t>(kSize * scale);
    std::vector<uint32_t> texture(size_t(kSize) * kSize);
    std::mt19937 rng(5);
    for (size_t i = 0; i < texture.size(); ++i) {
      const uint32_t x = uint32_t(i % kSize), y = uint32_t(i / kSize);
      texture[i] = c.noise ? rng() : 0xFF000000u | (x * 4) << 16 | (y * 3) << 8 | ((x + y) * 2);
    }
    MirelGL::MGLImageInfo info;
    info.depth = 32;
    info.width = kSize;
    info.height = kSize;
    info.pitchPixel = 4;
    info.pitchLine = kSize * 4;
    MirelGL::S3DImageSampler sampler;
    ASSERT_EQ(sampler.Attach(info, texture.data()), 0);

    std::vector<uint32_t> expected(size_t(out) * out);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, texture.data(), kSize * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, out, out, expected.data(), out * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(1.0 / scale), pixman_double_to_fixed(1.0 / scale));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, out, out);
    pixman_image_unref(src);
    pixman_image_unref(dst);

    // The row call (the SIMD kernels) is held to pixman too, and to the
    // point call exactly.
    std::vector<float> us(out);
    for (int32_t x = 0; x < out; ++x) us[x] = static_cast<float>((x + 0.5) / scale - 0.5);
    std::vector<uint32_t> row(out);
    int worst = 0;
    for (int32_t y = 0; y < out; ++y) {
      const float v = static_cast<float>((y + 0.5) / scale - 0.5);
      sampler.SampleRow(row.data(), us.data(), v, row.size());
      for (int32_t x = 0; x < out; ++x) {
        const uint32_t ours = sampler.Sample(us[x], v);
        ASSERT_EQ(row[x], ours) << x << ", " << y;
        const uint32_t theirs = expected[size_t(y) * out + x];
        for (int s = 0; s < 32; s += 8) {
          const int d = std::abs(int((ours >> s) & 255) - int((theirs >> s) & 255));
          if (d > worst) worst = d;
        }
      }
    }
    EXPECT_LE(worst, c.tolerance) << scale << (c.noise ? " noise" : " smooth");
  }
}

}  // namespace

// Helpers for tests that check painted pixels against pixman's OVER
// composite: random sprite pixels, quarter-turn placements, pixman's
// inverse transform and a per-channel comparison.
#pragma once
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image.h"

namespace test_support {

// side x side premultiplied ARGB pixels with a mix of opaque, clear and
// (unless binary) partly covered pixels.
inline std::vector<uint32_t> RandomSpritePixels(uint32_t seed, int32_t side, bool binary) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> p(size_t(side) * side);
  for (uint32_t& v : p) {
    const uint32_t kind = rng() % (binary ? 2 : 4);
    const uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : rng() % 256;
    auto c = [&] { return (rng() % 256) * a / 255; };
    v = a << 24 | c() << 16 | c() << 8 | c();
  }
  return p;
}

// A side x side ARGB image holding pixels.
inline std::unique_ptr<MirelGL::MGLImage> SpriteImageOf(const std::vector<uint32_t>& pixels, int32_t side) {
  auto img = std::make_unique<MirelGL::MGLImage>();
  EXPECT_EQ(img->CreateImage(side, side, MirelGL::formatARGB, 32, 0), 0);
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) img->SetPixel(x, y, &pixels[size_t(y) * side + x]);
  return img;
}

// Origin at (x, y), turned by quarterTurns quarter turns, zoomed by scale.
inline MirelGL::MGLAffine QuarterTurnAffine(int32_t x, int32_t y, int32_t quarterTurns, int32_t scale = 1) {
  static const float kCos[4] = {1, 0, -1, 0};
  static const float kSin[4] = {0, 1, 0, -1};
  const int q = ((quarterTurns % 4) + 4) % 4;
  const float s = float(scale);
  return MirelGL::MGLAffine(kCos[q] * s, kSin[q] * s, -kSin[q] * s, kCos[q] * s, float(x), float(y));
}

// pixman maps destination to source: sets the inverse of placement.
inline void SetPixmanPlacement(pixman_image_t* src, const MirelGL::MGLAffine& placement) {
  MirelGL::MGLAffine inv;
  inv.InverseOf(placement);
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(inv.a11);
  t.matrix[0][1] = pixman_double_to_fixed(inv.a12);
  t.matrix[0][2] = pixman_double_to_fixed(inv.a13);
  t.matrix[1][0] = pixman_double_to_fixed(inv.a21);
  t.matrix[1][1] = pixman_double_to_fixed(inv.a22);
  t.matrix[1][2] = pixman_double_to_fixed(inv.a23);
  pixman_image_set_transform(src, &t);
}

// The largest difference of any one channel; *where gets its pixel index.
inline int32_t LargestChannelDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                        int32_t* where) {
  int32_t worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8) {
      const int32_t d = std::abs(int32_t((a[i] >> shift) & 0xFF) - int32_t((b[i] >> shift) & 0xFF));
      if (d > worst) {
        worst = d;
        *where = int32_t(i);
      }
    }
  return worst;
}

// The image's pixels, row after row.
inline std::vector<uint32_t> PixelsOf(MirelGL::MGLImage& image, int32_t width, int32_t height) {
  std::vector<uint32_t> out(size_t(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) image.GetPixel(&out[size_t(y) * width + x], x, y);
  return out;
}

}  // namespace test_support

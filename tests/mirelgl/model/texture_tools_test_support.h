// Small image helpers of the texture tool tests: images made from a
// function of the pixel position, and pixel reads.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"

namespace MirelGL {
namespace TextureToolsTest {

// Fills every pixel of a locked image (depth 8, 16, 24 or 32) with f(x, y).
inline void FillImage(MGLImageObject& image, const std::function<uint32_t(int32_t, int32_t)>& f) {
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
  ASSERT_TRUE(lock.IsLocked());
  const int bytes = int(b.info.depth / 8);
  for (int32_t y = 0; y < b.info.height; ++y)
    for (int32_t x = 0; x < b.info.width; ++x) {
      const uint32_t v = f(x, y);
      std::memcpy(b.pixels + intptr_t(y) * b.info.pitchLine + intptr_t(x) * b.info.pitchPixel, &v, bytes);
    }
}

inline void MakeImage(MGLImageObject& image, int32_t w, int32_t h, uint32_t format, uint32_t depth,
                      const std::function<uint32_t(int32_t, int32_t)>& f) {
  ASSERT_EQ(image.CreateImage(w, h, format, depth, 0), 0);
  FillImage(image, f);
}

inline uint32_t Pixel(MGLImageObject& image, int32_t x, int32_t y) {
  uint32_t v = 0xDEADBEEF;
  EXPECT_EQ(image.GetPixel(&v, x, y), 0) << x << "," << y;
  return v;
}

inline int Channel(uint32_t p, int i) { return int((p >> (8 * i)) & 0xFF); }

// A smooth colour of a direction: each channel 128 + 100 times one
// component, alpha 255.
inline uint32_t DirectionColour(double x, double y, double z) {
  auto c = [](double v) { return uint32_t(std::lround(128.0 + 100.0 * v)); };
  return 0xFF000000u | c(x) << 16 | c(y) << 8 | c(z);
}

// A w x h panorama of DirectionColour, column j and row i looking where
// the panorama sampler reads them.
inline void MakeDirectionPanorama(MGLImageObject& image, int32_t w, int32_t h) {
  MakeImage(image, w, h, 0x4000001, 32, [&](int32_t j, int32_t i) {
    const double pi = 3.14159265358979323846;
    const double phi = double(j) / w * 2 * pi, theta = double(i) / h * pi;
    return DirectionColour(std::cos(phi) * std::sin(theta), -std::cos(theta), -std::sin(phi) * std::sin(theta));
  });
}

}  // namespace TextureToolsTest
}  // namespace MirelGL

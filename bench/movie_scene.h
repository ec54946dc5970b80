// The synthetic movie of the movie-writer benchmarks: 1280 x 720, 24-bit
// BGR, a textured background panning by (2, 1) pixels a frame and a disc
// crossing it by (6, -3), with a little grain.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_memory_streams.h"

namespace bench_scene {

constexpr int32_t kW = 1280, kH = 720;
constexpr size_t kPixels = size_t(kW) * kH;
constexpr int kFrames = 60;

inline double ValueNoise(double x, double y, double cell, uint32_t salt) {
  using bench_support::Hash;
  const double sx = x / cell, sy = y / cell;
  const int32_t gx = int32_t(std::floor(sx)), gy = int32_t(std::floor(sy));
  const double fx = sx - gx, fy = sy - gy;
  auto at = [&](int32_t i, int32_t j) { return double(Hash(uint32_t(i * 7919 + j * 104729) ^ salt) & 255); };
  const double a = at(gx, gy) + (at(gx + 1, gy) - at(gx, gy)) * fx;
  const double b = at(gx, gy + 1) + (at(gx + 1, gy + 1) - at(gx, gy + 1)) * fx;
  return a + (b - a) * fy;
}

inline uint8_t Clamp(double v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5)); }

// Frame t, 24-bit BGR: the background pans by (2, 1) pixels a frame, a
// disc crosses it by (6, -3).
inline std::vector<uint8_t> Frame(int t) {
  using bench_support::Hash;
  std::vector<uint8_t> p(kPixels * 3);
  const double ox = 2.0 * t, oy = 1.0 * t;
  const double cx = 300 + 6.0 * t, cy = 420 - 3.0 * t;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const double bx = x + ox, by = y + oy;
      const double base =
          0.55 * ValueNoise(bx, by, 96, 1) + 0.3 * ValueNoise(bx, by, 23, 2) + 0.15 * ValueNoise(bx, by, 5, 3);
      double b = base * 0.8 + 30 * std::sin(by * 0.01);
      double g = base * 0.9 + 20;
      double r = base + 25 * std::cos(bx * 0.007);
      const double dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < 90 * 90) {
        const double shade = 0.5 * ValueNoise(dx + 500, dy + 500, 11, 4);
        b = 40 + shade;
        g = 90 + shade;
        r = 200 + shade * 0.2;
      }
      const double grain = double(Hash(uint32_t(x * 31 + y * 7717 + t * 1000003)) & 7) - 3.5;
      uint8_t* px = &p[(size_t(y) * kW + x) * 3];
      px[0] = Clamp(b + grain);
      px[1] = Clamp(g + grain);
      px[2] = Clamp(r + grain);
    }
  return p;
}

// The movie's kFrames frames, made on first use.
inline const std::vector<std::vector<uint8_t>>& Movie() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f;
    for (int t = 0; t < kFrames; ++t) f.push_back(Frame(t));
    return f;
  }();
  return frames;
}

}  // namespace bench_scene

// S3DImageSampler scaling a 1024 x 1024 32-bit texture up by 1.37 (a row
// of points a call, and for comparison one point a call) against
// pixman's bilinear transform (PIXMAN_FILTER_BILINEAR, pad repeat), in
// samples per second. Before timing, both results are compared: the largest
// channel difference is reported as a counter ("max_diff").
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_image_sampler.h"

namespace {

using MirelGL::S3DImageSampler;

constexpr int32_t kSize = 1024;
constexpr double kScale = 1.37;
constexpr int32_t kOut = static_cast<int32_t>(kSize * kScale);

// Smooth colour fields with noise on top: the texture a model might carry.
std::vector<uint32_t> MakeTexture() {
  std::vector<uint32_t> pixels(size_t(kSize) * kSize);
  std::mt19937 rng(11);
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) {
      const uint32_t n = rng() & 63;
      const uint32_t r = (x * 255 / kSize + n) & 255, g = (y * 255 / kSize) & 255, b = ((x ^ y) + n) & 255;
      pixels[size_t(y) * kSize + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  return pixels;
}

const std::vector<uint32_t>& Texture() {
  static const std::vector<uint32_t> texture = MakeTexture();
  return texture;
}

// Destination pixel centres mapped into the source as pixman maps them
// (16.16 fixed point, the product rounded), with texel centres at integers
// as the sampler reads them.
std::vector<float> Positions() {
  const int64_t m = pixman_double_to_fixed(1.0 / kScale);
  std::vector<float> p(kOut);
  for (int32_t i = 0; i < kOut; ++i) {
    const int64_t centre = int64_t{pixman_int_to_fixed(i)} + pixman_fixed_1 / 2;
    const int64_t source = (centre * m + 0x8000) >> 16;
    p[i] = static_cast<float>((source - pixman_fixed_1 / 2) / 65536.0);
  }
  return p;
}

// Row by row (SampleRow) or point by point (Sample), the same pixels.
void ScaleOurs(std::vector<uint32_t>& out, bool rows = true) {
  S3DImageSampler sampler;
  MirelGL::MGLImageInfo info;
  info.depth = 32;
  info.width = kSize;
  info.height = kSize;
  info.pitchPixel = 4;
  info.pitchLine = kSize * 4;
  sampler.Attach(info, Texture().data());
  static const std::vector<float> at = Positions();
  for (int32_t y = 0; y < kOut; ++y) {
    uint32_t* line = out.data() + size_t(y) * kOut;
    const float v = at[y];
    if (rows)
      sampler.SampleRow(line, at.data(), v, size_t(kOut));
    else
      for (int32_t x = 0; x < kOut; ++x) line[x] = sampler.Sample(at[x], v);
  }
}

void ScalePixman(std::vector<uint32_t>& out) {
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize,
                                                 const_cast<uint32_t*>(Texture().data()), kSize * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kOut, kOut, out.data(), kOut * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1.0 / kScale), pixman_double_to_fixed(1.0 / kScale));
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kOut, kOut);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

int MaxDifference() {
  std::vector<uint32_t> a(size_t(kOut) * kOut), b(a.size());
  ScaleOurs(a);
  ScalePixman(b);
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 32; s += 8) {
      const int d = std::abs(int((a[i] >> s) & 255) - int((b[i] >> s) & 255));
      if (d > worst) worst = d;
    }
  return worst;
}

void BM_SamplerScale(benchmark::State& state) {
  std::vector<uint32_t> out(size_t(kOut) * kOut);
  const int diff = MaxDifference();
  for (auto _ : state) {
    ScaleOurs(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kOut) * kOut);
  state.counters["max_diff"] = diff;
}
BENCHMARK(BM_SamplerScale)->Unit(benchmark::kMillisecond);

void BM_SamplerScalePerPoint(benchmark::State& state) {
  std::vector<uint32_t> out(size_t(kOut) * kOut), rows(out.size());
  ScaleOurs(rows);
  ScaleOurs(out, false);
  const bool same = out == rows;
  for (auto _ : state) {
    ScaleOurs(out, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kOut) * kOut);
  state.counters["same_as_rows"] = same;
}
BENCHMARK(BM_SamplerScalePerPoint)->Unit(benchmark::kMillisecond);

void BM_PixmanScale(benchmark::State& state) {
  std::vector<uint32_t> out(size_t(kOut) * kOut);
  for (auto _ : state) {
    ScalePixman(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kOut) * kOut);
}
BENCHMARK(BM_PixmanScale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

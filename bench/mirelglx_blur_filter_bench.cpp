// The blur filter's processor path (two halvings, the quarter blur and the
// stretched draw back through the standard render context) at p0 64
// (s = 8) on a 1280 x 720 frame, against libvips' vips_gaussblur at the
// sigma of the filter's own spread, measured here from its response to an
// edge (the line spread, which one white pixel's response equals). Frames from the
// second call on: the reduction images are kept.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

constexpr int32_t kW = 1280, kH = 720;
constexpr int32_t kP0 = 64;

std::vector<uint8_t> MakeFrame() {
  std::vector<uint8_t> bytes(size_t(kW) * kH * 4);
  uint32_t seed = 4242;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      seed = seed * 1664525 + 1013904223;
      uint8_t* p = bytes.data() + (size_t(y) * kW + x) * 4;
      const bool stroke = ((x / 3) % 7 == 0 && (y / 9) % 3 != 0) || (y % 24 == 5 && (x / 40) % 2 == 0);
      p[0] = stroke ? 20 : uint8_t(x * 255 / kW);
      p[1] = stroke ? 20 : uint8_t(y * 255 / kH);
      p[2] = uint8_t(stroke ? 30 : (seed >> 24));
      p[3] = 255;
    }
  return bytes;
}

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = MakeFrame();
  return frame;
}

void Fill(MGLImage& image, const std::vector<uint8_t>& bytes) {
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
  for (int32_t y = 0; y < kH; ++y)
    std::memcpy(b.pixels + y * b.info.pitchLine, bytes.data() + size_t(y) * kW * 4, size_t(kW) * 4);
}

// The filter's spread: the standard deviation, in pixels, of its line
// spread along x, the derivative of its response to an edge (white left of
// the middle, black right of it) along the middle row. One white pixel's
// response is the same function but 1/16 as strong after the two
// halvings, too faint for 8-bit levels.
double MeasuredSigma() {
  MGLImage image;
  image.CreateImage(kW, kH, formatARGB, 32, 0);
  const uint32_t black = 0xFF000000, white = 0xFFFFFFFF;
  image.FillImage(&black, nullptr);
  const MGLImageRect left(0, 0, kW / 2, kH);
  image.FillImage(&white, &left);
  S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
  MGLSpriteFilterShadingOff filter;
  filter.SetFilterParameter(kP0, 0);
  filter.ApplyFilter(&context, &image);
  context.Finish();
  std::vector<double> row(kW);
  for (int32_t x = 0; x < kW; ++x) {
    uint32_t p = 0;
    image.GetPixel(&p, x, kH / 2);
    row[x] = double((p >> 8) & 0xFF);
  }
  double sum = 0, mean = 0, moment = 0;
  std::vector<double> d(kW - 1);
  for (int32_t x = 0; x + 1 < kW; ++x) {
    d[x] = row[x] - row[x + 1];
    sum += d[x];
    mean += d[x] * (x + 0.5);
  }
  if (sum <= 0) return 0;
  mean /= sum;
  for (int32_t x = 0; x + 1 < kW; ++x) moment += d[x] * (x + 0.5 - mean) * (x + 0.5 - mean);
  return std::sqrt(moment / sum);
}

double Sigma() {
  static const double sigma = MeasuredSigma();
  return sigma;
}

void BM_Filter(benchmark::State& state) {
  MGLImage image;
  image.CreateImage(kW, kH, formatARGB, 32, 0);
  Fill(image, Frame());
  S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
  MGLSpriteFilterShadingOff filter;
  filter.SetFilterParameter(kP0, 0);
  // The first call makes the kept images.
  filter.ApplyFilter(&context, &image);
  context.Finish();
  for (auto _ : state) {
    filter.ApplyFilter(&context, &image);
    context.Finish();
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["sigma"] = Sigma();
}

void BM_Vips(benchmark::State& state) {
  const double sigma = Sigma();
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(Frame().data(), Frame().size(), kW, kH, 4, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    if (vips_gaussblur(in, &out, sigma, "min_ampl", 0.01, nullptr) != 0) {
      state.SkipWithError("vips_gaussblur failed");
      g_object_unref(in);
      break;
    }
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
    g_object_unref(out);
    g_object_unref(in);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["sigma"] = sigma;
}

BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  vips_cache_set_max(0);
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  vips_shutdown();
  return 0;
}

// The Perlin noise image, 1024 x 1024 x 1 with 6 octaves, against libnoise's
// noise::module::Perlin (6 octaves, frequency 1/64, persistence 0.5,
// lacunarity 2, standard quality) sampled at the same pixel centres.
// Pixels per second side by side: the noise alone, the noise with level and
// ramp into pixels, and the procedure's whole image (allocation included).
#include <benchmark/benchmark.h>
#include <libnoise/noise.h>

#include <cstdint>
#include <vector>

#include "bench/bench_system_up.h"
#include "common/mirelglx/render/composition/procedures/s3d_perlin_image_proc.h"

using namespace MirelGL;

namespace {

// Four benchmarks cover kSide x kSide pixels per iteration and report pixels as items, so their
// rates can be set side by side. Three go up in steps through the MirelGL code, from single noise
// samples to a filled slice to a finished image object; the fourth samples libnoise. Noise objects
// and parameters are set up ahead of the timed loops, apart from whatever the image procedure does
// inside Run.
constexpr int32_t kSide = 1024;

void BM_PerlinNoiseOnly(benchmark::State& state) {
  const S3DPerlinNoise noise(1, kSide, kSide, 1);
  for (auto _ : state) {
    float sum = 0.0f;
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) sum += noise.Tileable(x, y, 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PerlinNoiseOnly)->Unit(benchmark::kMillisecond);

void BM_PerlinNoisePixels(benchmark::State& state) {
  S3DPerlinNoiseParam param;
  S3DPerlinSetRampAlphas(param.colors, 1.0, 1.0);
  const S3DPerlinNoise noise(1, kSide, kSide, 1);
  std::vector<uint32_t> pixels(size_t(kSide) * kSide);
  for (auto _ : state) {
    // The row stride is in bytes: 1024 pixels of 4 bytes make 4096. The same buffer is refilled,
    // so its allocation is not timed.
    S3DPerlinFillSlice(reinterpret_cast<uint8_t*>(pixels.data()), kSide * 4, kSide, kSide, 0, noise, param);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PerlinNoisePixels)->Unit(benchmark::kMillisecond);

void BM_PerlinImageProc(benchmark::State& state) {
  S3DRsrcImagePerlinProc proc;
  proc.SetInteger(S3DRsrcImagePerlinProc::propWidth, kSide);
  proc.SetInteger(S3DRsrcImagePerlinProc::propHeight, kSide);
  for (auto _ : state) {
    ZSLObject* image = nullptr;
    if (proc.Run(image, nullptr) != 0) state.SkipWithError("no image");
    // Run hands the image over through the reference and the caller releases it, inside the timed
    // loop. If the pointer is still null, delete does nothing.
    delete image;
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PerlinImageProc)->Unit(benchmark::kMillisecond);

void BM_LibnoisePerlin(benchmark::State& state) {
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(6);
  perlin.SetFrequency(1.0 / 64.0);
  perlin.SetPersistence(0.5);
  perlin.SetLacunarity(2.0);
  perlin.SetSeed(1);
  for (auto _ : state) {
    double sum = 0.0;
    // The sixth octave runs at 32 / 64 = 0.5, so the half-pixel offset puts x = 0 at 0.25 and x =
    // 1 at 0.75, off the lattice points where gradient noise is zero.
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) sum += perlin.GetValue(x + 0.5, y + 0.5, 0.5);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_LibnoisePerlin)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench_support::EnsureSystem();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

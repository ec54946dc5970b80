// The SSE and plain forms of the image filters, the fill, the span builder
// and the sine-cosine helper, each on the same input in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "simd/zgl_affine.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_span_list.h"
#include "simd/zgl_tone.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_processor.h"

namespace {

// Runs the body with the SSE bit set (range 1) or cleared (range 0).
struct FormScope {
  // The processor bits as they were after initialisation, kept for the destructor.
  uint32_t saved;
  explicit FormScope(const benchmark::State& state) {
    qlnInitializeLibrary();
    // Read after the library is initialised and before a bit is cleared, so that the destructor
    // can put back exactly what was enabled.
    saved = qlnGetEnabledProcessorType();
    // Only the SSE bit is cleared; any other processor bit stays as detected.
    if (state.range(0) == 0) qlnDisableProcessorType(QLN_PROCESSOR_SSE);
  }
  ~FormScope() {
    qlnEnableProcessorType(saved);
    qlnCloseLibrary();
  }
};

void BM_Enlarge2x(benchmark::State& state) {
  FormScope form(state);
  ZGL_IMAGE_INFO* src = zglCreateImageBuffer(1, 320, 240, 32, 0);
  // Exactly twice the source in both directions.
  ZGL_IMAGE_INFO* dst = zglCreateImageBuffer(1, 640, 480, 32, 0);
  for (auto _ : state) benchmark::DoNotOptimize(zglEnlargeImage2x(dst, src));
  // The larger image is counted, 1,228,800 bytes an iteration. BM_ShrinkHalf counts its source for
  // the same reason, so the two rates share a basis.
  state.SetBytesProcessed(state.iterations() * int64_t{640} * 480 * 4);
  zglDeleteImageBuffer(src);
  zglDeleteImageBuffer(dst);
}

void BM_ShrinkHalf(benchmark::State& state) {
  FormScope form(state);
  ZGL_IMAGE_INFO* src = zglCreateImageBuffer(1, 640, 480, 32, 0);
  ZGL_IMAGE_INFO* dst = zglCreateImageBuffer(1, 320, 240, 32, 0);
  for (auto _ : state) benchmark::DoNotOptimize(zglShrinkImageHalf(dst, src));
  state.SetBytesProcessed(state.iterations() * int64_t{640} * 480 * 4);
  // The images go before the function ends, because the scope's destructor then closes the
  // library.
  zglDeleteImageBuffer(src);
  zglDeleteImageBuffer(dst);
}

void BM_Fill(benchmark::State& state) {
  FormScope form(state);
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(1, 1024, 768, 32, 0);
  for (auto _ : state) benchmark::DoNotOptimize(zglFillImageBuffer(image, 0x11223344));
  state.SetBytesProcessed(state.iterations() * int64_t{1024} * 768 * 4);
  zglDeleteImageBuffer(image);
}

void BM_SpanList(benchmark::State& state) {
  FormScope form(state);
  constexpr int kCount = 64;
  std::vector<float> points(2 * kCount);
  // Eight colour bytes for each of the 64 points, all the same value.
  std::vector<uint8_t> colours(8 * kCount, 0x80);
  for (int i = 0; i < kCount; ++i) {
    // A 64-sided polygon close to a circle of radius 200 around (320, 240). Point 16 lies at about
    // (320, 440). The shape spans 120 to 520 across and 40 to 440 down, so the clip rectangle cuts
    // nothing off.
    points[2 * i] = 320.0f + 200.0f * std::cos(2 * 3.14159265f * i / kCount);
    points[2 * i + 1] = 240.0f + 200.0f * std::sin(2 * 3.14159265f * i / kCount);
  }
  // Sized for 480 rows, to match the clip's rows 0 to 479.
  std::vector<uint8_t> list(zglSpanListBytes(480));
  ZGL_RECT clip(0, 0, 639, 479);
  for (auto _ : state)
    benchmark::DoNotOptimize(zglBuildSpanList(reinterpret_cast<SpanList*>(list.data()), &clip, kCount,
                                              points.data(), colours.data(), nullptr));
}

void BM_SinCos(benchmark::State& state) {
  FormScope form(state);
  float out[2];
  float x = -10.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zglSinCos(out, x));
    // The angle changes on every call and sweeps from -10 to 10 in about 20,000 steps, a little
    // over three full turns, before starting again.
    x = x > 10.0f ? -10.0f : x + 0.001f;
  }
}

}  // namespace

BENCHMARK(BM_Enlarge2x)->Arg(1)->Arg(0);
BENCHMARK(BM_ShrinkHalf)->Arg(1)->Arg(0);
BENCHMARK(BM_Fill)->Arg(1)->Arg(0);
BENCHMARK(BM_SpanList)->Arg(1)->Arg(0);
BENCHMARK(BM_SinCos)->Arg(1)->Arg(0);
BENCHMARK_MAIN();

// The Gaussian blur against libvips' vips_gaussblur on a generated 1920 x
// 1080 premultiplied BGRA image, sigma matched (ours v = (2 sigma)^2 with
// the radius limited to 3 sigma; vips with min_ampl 0.01, about the same
// reach), on 1 and on N threads (range 0).
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <vector>

#include "common/mirelgl/mgl_image_filter.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

constexpr int32_t kW = 1920, kH = 1080;
constexpr double kSigma = 5.0;

std::vector<uint8_t> MakeFrame() {
  std::vector<uint8_t> bytes(size_t(kW) * kH * 4);
  uint32_t seed = 4242;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      // The seed advances for each pixel, in both halves, so the noise at a pixel depends on its
      // position in the scan alone.
      seed = seed * 1664525 + 1013904223;
      uint8_t* p = bytes.data() + (size_t(y) * kW + x) * 4;
      if (y < kH / 2) {
        const bool stroke = ((x / 3) % 7 == 0 && (y / 9) % 3 != 0) || (y % 24 == 5 && (x / 40) % 2 == 0);
        p[0] = stroke ? 20 : 230, p[1] = stroke ? 20 : 226, p[2] = stroke ? 30 : 210, p[3] = 255;
      } else {
        const uint32_t n = (seed >> 24) & 15, a = 128 + ((x + y) & 127);
        // Multiplying by a + 1 and shifting keeps a colour unchanged at a = 255 and never lets it
        // exceed alpha: 255 at a = 128 gives 255 * 129 >> 8 = 128.
        p[0] = uint8_t(((x * 255 / kW + n) & 255) * (a + 1) >> 8);
        p[1] = uint8_t(((y * 255 / kH + n) & 255) * (a + 1) >> 8);
        p[2] = uint8_t((((x + y) / 12 + n) & 255) * (a + 1) >> 8);
        p[3] = uint8_t(a);
      }
    }
  return bytes;
}

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = MakeFrame();
  return frame;
}

// The buffer points into the object's own vector. A copied Image would still point at the pixels
// of the first one, and replacing bytes calls for setting buffer.pixels again, as BM_Ours does.
struct Image {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kW) * kH * 4);
  MGLImageBuffer buffer;
  Image() {
    buffer.info.format = formatARGB;
    buffer.info.depth = 32;
    buffer.info.width = kW;
    buffer.info.height = kH;
    buffer.info.pitchPixel = 4;
    buffer.info.pitchLine = kW * 4;
    buffer.pixels = bytes.data();
  }
};

// N: the processors the system layer counted.
uint32_t Threads(const benchmark::State& state) { return state.range(0) ? MSystem::g_cpuLogicalCount : 1u; }

void BM_Ours(benchmark::State& state) {
  Image src, tmp, dst;
  src.bytes = Frame();
  src.buffer.pixels = src.bytes.data();
  // The global count is replaced for this run and put back after the loop. Otherwise the runs
  // following Arg(0) would find 1 in Threads and lose their N-thread case.
  const uint32_t processors = MSystem::g_cpuLogicalCount;
  MSystem::g_cpuLogicalCount = Threads(state);
  // With sigma 5 this is 4 * 25 = 100, and the radius passed below is 15.
  const float v = float(4 * kSigma * kSigma);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mglGaussianBlur(&dst.buffer, &src.buffer, v, &tmp.buffer, int32_t(3 * kSigma)));
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = MSystem::g_cpuLogicalCount;
  MSystem::g_cpuLogicalCount = processors;
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_Vips(benchmark::State& state) {
  const int threads = int(Threads(state));
  vips_concurrency_set(threads);
  for (auto _ : state) {
    // vips refers to these pixels without copying them; the static frame outlives the image.
    VipsImage* in = vips_image_new_from_memory(Frame().data(), Frame().size(), kW, kH, 4, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    // This sets up the operation; the pixels are computed when the result is written to memory
    // below. The nullptr ends the list of optional arguments.
    if (vips_gaussblur(in, &out, kSigma, "min_ampl", 0.01, nullptr) != 0) {
      state.SkipWithError("vips_gaussblur failed");
      g_object_unref(in);
      break;
    }
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(pixels);
    // The written pixels belong to the caller and come from GLib's allocator, hence g_free.
    // Allocation and release fall inside the timing.
    g_free(pixels);
    g_object_unref(out);
    g_object_unref(in);
  }
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Wall-clock time is used because the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  // Turns off the cache of operations, so an iteration cannot be answered with the result of an
  // earlier one.
  vips_cache_set_max(0);
  // Has to precede the benchmarks, which read the processor count.
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  vips_shutdown();
  return 0;
}

// Pixel-format conversion against libyuv on a generated 1920 x 1080 image
// (premultiplied BGRA: text-like strokes on flat areas, noisy gradients),
// in one run: 32 <-> 24, 32 <-> 565, RGB to YUV, multiplying by alpha.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <vector>

#include "common/mirelgl/mgl_pixel_convert.h"

namespace {

using namespace MirelGL;

constexpr int32_t kW = 1920, kH = 1080;
// 64 bits wide, so products with the iteration count and byte sizes do not overflow an int.
constexpr int64_t kPixels = int64_t(kW) * kH;

// Flat panels with strokes in the top half, noisy gradients below; colours
// multiplied by alpha.
std::vector<uint8_t> MakeFrame() {
  std::vector<uint8_t> bytes(size_t(kPixels) * 4);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      seed = seed * 1664525 + 1013904223;
      uint32_t b, g, r, a;
      if (y < kH / 2) {
        const bool stroke = ((x / 3) % 7 == 0 && (y / 9) % 3 != 0) || (y % 24 == 5 && (x / 40) % 2 == 0);
        // Alpha alternates between 200 and 255 in panels 480 pixels wide, so the flat half has
        // both translucent and opaque areas.
        b = stroke ? 20 : 230, g = stroke ? 20 : 226, r = stroke ? 30 : 210, a = (x / 480) % 2 ? 255 : 200;
      } else {
        const uint32_t n = (seed >> 24) & 15;
        // The gradient reaches 254 and the noise adds up to 15, so the mask wraps the brightest
        // end to small values.
        b = (x * 255 / kW + n) & 255, g = (y * 255 / kH + n) & 255, r = ((x + y) / 12 + n) & 255;
        a = 128 + ((x + y) & 127);
      }
      uint8_t* p = bytes.data() + (size_t(y) * kW + x) * 4;
      // The factor a + 1 leaves colours unchanged at alpha 255 and keeps them no larger than
      // alpha: 230 at alpha 200 gives 230 * 201 >> 8 = 180.
      p[0] = uint8_t(b * (a + 1) >> 8), p[1] = uint8_t(g * (a + 1) >> 8), p[2] = uint8_t(r * (a + 1) >> 8), p[3] = uint8_t(a);
    }
  return bytes;
}

struct Image {
  std::vector<uint8_t> bytes;
  MGLImageBuffer buffer;
  // Depth is rounded up to whole bytes: 16 gives 2, 24 gives 3 and 32 gives 4. The lines have no
  // padding, matching the strides given to libyuv below. As buffer.pixels points into bytes, a
  // copied Image would refer to the pixels of its source.
  Image(uint32_t format, uint32_t depth) : bytes(size_t(kPixels) * ((depth + 7) / 8)) {
    buffer.info.format = format;
    buffer.info.depth = depth;
    buffer.info.width = kW;
    buffer.info.height = kH;
    buffer.info.pitchPixel = int32_t((depth + 7) / 8);
    buffer.info.pitchLine = kW * buffer.info.pitchPixel;
    buffer.pixels = bytes.data();
  }
};

const std::vector<uint8_t>& Frame() {
  // Made on first use and shared, so both libraries convert the same pixels.
  static const std::vector<uint8_t> frame = MakeFrame();
  return frame;
}

// Ours: source format/depth into destination format/depth.
void Ours(benchmark::State& state, uint32_t fs, uint32_t ds, uint32_t fd, uint32_t dd) {
  Image src(fs, ds), dst(fd, dd);
  // A 32-bit source takes the frame's bytes as they are, whatever fs says. Other depths are first
  // produced from the frame by our own converter, outside the timing.
  if (ds == 32) src.bytes = Frame();
  else {
    Image full(formatARGB, 32);
    full.bytes = Frame();
    // Assigning the vector may move its storage, so the pointer is set again before use; the same
    // holds for src below.
    full.buffer.pixels = full.bytes.data();
    mglConvertImageBuffer(&src.buffer, &full.buffer, 0, 0, nullptr);
  }
  src.buffer.pixels = src.bytes.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(mglConvertImageBuffer(&dst.buffer, &src.buffer, 0, 0, nullptr));
    // Makes the compiler treat the destination as read, so the writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Ours_32To24(benchmark::State& s) { Ours(s, formatARGB, 32, formatRGB, 24); }
void BM_Ours_24To32(benchmark::State& s) { Ours(s, formatRGB, 24, formatARGB, 32); }
void BM_Ours_32To565(benchmark::State& s) { Ours(s, formatRGB, 32, formatRGB, 16); }
void BM_Ours_565To32(benchmark::State& s) { Ours(s, formatRGB, 16, formatRGB, 32); }
void BM_Ours_RGBToYUV(benchmark::State& s) { Ours(s, formatRGB, 32, formatYUV, 32); }
// The flag declares the frame's colours as not yet multiplied. Its bytes are in fact multiplied
// already, but libyuv gets the same ones, so the work is comparable.
void BM_Ours_Premultiply(benchmark::State& s) { Ours(s, formatARGB | formatFlagNoProductOfAlpha, 32, formatARGB, 32); }

void BM_Libyuv_32To24(benchmark::State& state) {
  // Fetching the frame here keeps its generation out of the timed loop.
  const std::vector<uint8_t>& src = Frame();
  std::vector<uint8_t> dst(size_t(kPixels) * 3);
  for (auto _ : state) {
    // libyuv names formats by the little-endian word: its ARGB is B, G, R, A in memory, the order
    // of the frame, and RGB24 is B, G, R. Strides are in bytes.
    benchmark::DoNotOptimize(libyuv::ARGBToRGB24(src.data(), kW * 4, dst.data(), kW * 3, kW, kH));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
void BM_Libyuv_24To32(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(kPixels) * 3), dst(size_t(kPixels) * 4);
  // Prepares the 24-bit source with libyuv itself, before timing.
  libyuv::ARGBToRGB24(Frame().data(), kW * 4, src.data(), kW * 3, kW, kH);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::RGB24ToARGB(src.data(), kW * 3, dst.data(), kW * 4, kW, kH));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
void BM_Libyuv_32To565(benchmark::State& state) {
  const std::vector<uint8_t>& src = Frame();
  std::vector<uint8_t> dst(size_t(kPixels) * 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::ARGBToRGB565(src.data(), kW * 4, dst.data(), kW * 2, kW, kH));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
void BM_Libyuv_565To32(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(kPixels) * 2), dst(size_t(kPixels) * 4);
  // The 565 source is also prepared untimed; its lines take kW * 2 bytes.
  libyuv::ARGBToRGB565(Frame().data(), kW * 4, src.data(), kW * 2, kW, kH);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::RGB565ToARGB(src.data(), kW * 2, dst.data(), kW * 4, kW, kH));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
// Full-resolution Y, U and V planes: the same work as our packed YUV.
void BM_Libyuv_RGBToYUV(benchmark::State& state) {
  const std::vector<uint8_t>& src = Frame();
  // One byte a pixel in each plane, so 3 bytes a pixel are written here, against 4 in our packed
  // format.
  std::vector<uint8_t> y(kPixels), u(kPixels), v(kPixels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::ARGBToI444(src.data(), kW * 4, y.data(), kW, u.data(), kW, v.data(), kW, kW, kH));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
void BM_Libyuv_Premultiply(benchmark::State& state) {
  const std::vector<uint8_t>& src = Frame();
  std::vector<uint8_t> dst(size_t(kPixels) * 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::ARGBAttenuate(src.data(), kW * 4, dst.data(), kW * 4, kW, kH));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Registration order is the running order, so each of our conversions is reported just before its
// libyuv counterpart.
BENCHMARK(BM_Ours_32To24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv_32To24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_24To32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv_24To32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_32To565)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv_32To565)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_565To32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv_565To32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_RGBToYUV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv_RGBToYUV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Premultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv_Premultiply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

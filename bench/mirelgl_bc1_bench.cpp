// BC1 compression of a generated 1024 x 1024 image (text-like strokes on
// flat areas above, noisy gradients below) against stb_dxt and libsquish's
// range fit, in one run. Each benchmark reports the RMSE of its blocks as
// libsquish's DecompressImage decodes them (counter "rmse").
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include "common/mirelgl/mgl_bc1.h"

namespace {

using namespace MirelGL;

// Must stay a multiple of 4, since the sizes and loops below count whole 4 x 4 blocks: 1024 gives
// 256 x 256 = 65536 blocks.
constexpr int kSize = 1024;
constexpr int kBlocks = (kSize / 4) * (kSize / 4);

// RGBA bytes (R, G, B, A), opaque.
std::vector<uint8_t> MakeRGBA() {
  std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4);
  uint32_t seed = 777;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // Unsigned arithmetic wraps modulo 2^32 and the seed is fixed, so the image is the same in
      // each run.
      seed = seed * 1664525 + 1013904223;
      uint8_t* p = rgba.data() + (size_t(y) * kSize + x) * 4;
      if (y < kSize / 2) {
        // Vertical strokes 2 pixels wide repeat at 12 pixels, on 14 of 21 rows; one-pixel lines
        // come at 20 rows, 30 pixels on and 30 off.
        const bool stroke = ((x / 2) % 6 == 0 && (y / 7) % 3 != 0) || (y % 20 == 3 && (x / 30) % 2 == 0);
        p[0] = stroke ? 30 : 235, p[1] = stroke ? 25 : 230, p[2] = stroke ? 20 : 215;
      } else {
        // The top four bits give noise of 0..15; the low bits of such a generator repeat after
        // short periods.
        const int n = int(seed >> 28);
        // The mask lets a channel wrap: x = 1020 gives 255, and n = 1 turns that into 0, a hard
        // edge inside a block.
        p[0] = uint8_t((x / 4 + n) & 255), p[1] = uint8_t((y / 4 + n) & 255), p[2] = uint8_t(((x + y) / 9 + n) & 255);
      }
      p[3] = 255;
    }
  return rgba;
}

const std::vector<uint8_t>& RGBA() {
  static const std::vector<uint8_t> rgba = MakeRGBA();
  return rgba;
}

double Rmse(const std::vector<uint8_t>& blocks) {
  std::vector<uint8_t> decoded(RGBA().size());
  squish::DecompressImage(decoded.data(), kSize, kSize, blocks.data(), squish::kDxt1);
  double sum = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    // Alpha is left out here, which is why the divisor below counts three samples a pixel. If all
    // colour bytes were off by 2, the result would be 2.
    if (i % 4 == 3) continue;
    const double d = double(decoded[i]) - double(RGBA()[i]);
    sum += d * d;
  }
  return std::sqrt(sum / (double(kSize) * kSize * 3));
}

void BM_Ours(benchmark::State& state) {
  // Our source is formatRGB: B, G, R, A.
  std::vector<uint8_t> bgra(RGBA().size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = RGBA()[i + 2], bgra[i + 1] = RGBA()[i + 1], bgra[i + 2] = RGBA()[i], bgra[i + 3] = RGBA()[i + 3];
  }
  MGLImageBuffer src, dst;
  src.info.format = formatARGB;
  src.info.depth = 32;
  src.info.width = src.info.height = kSize;
  src.info.pitchPixel = 4;
  src.info.pitchLine = kSize * 4;
  src.pixels = bgra.data();
  std::vector<uint8_t> blocks(size_t(kBlocks) * 8);
  dst.info.format = formatRGB | formatFlagBC1;
  dst.info.depth = 4;
  dst.info.width = dst.info.height = kSize;
  dst.info.pitchPixel = 1;
  // Bytes for one pixel line at 4 bits a pixel: 512. A row of 256 blocks covers four lines and
  // takes 4 x 512 = 2048 bytes, 8 a block.
  dst.info.pitchLine = kSize / 2;
  dst.pixels = blocks.data();
  const int32_t diffusion = int32_t(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(mglCompressImageBC1(&src, &dst, diffusion));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  // Decoding happens after the timed loop and sees the blocks of the last iteration.
  state.counters["rmse"] = Rmse(blocks);
}

void BM_StbDxt(benchmark::State& state) {
  std::vector<uint8_t> blocks(size_t(kBlocks) * 8);
  const int mode = int(state.range(0));
  for (auto _ : state) {
    uint8_t* out = blocks.data();
    // Blocks go out left to right, then top to bottom, the order in which DecompressImage reads
    // them back.
    for (int by = 0; by < kSize; by += 4)
      for (int bx = 0; bx < kSize; bx += 4, out += 8) {
        uint8_t block[64];
        for (int row = 0; row < 4; ++row)
          std::memcpy(block + 16 * row, RGBA().data() + (size_t(by + row) * kSize + bx) * 4, 16);
        // The 0 asks for no alpha block, so 8 bytes are written, matching the step of out.
        stb_compress_dxt_block(out, block, 0, mode);
      }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.counters["rmse"] = Rmse(blocks);
}

void BM_SquishRangeFit(benchmark::State& state) {
  std::vector<uint8_t> blocks(size_t(kBlocks) * 8);
  for (auto _ : state) {
    squish::CompressImage(RGBA().data(), kSize, kSize, blocks.data(), squish::kDxt1 | squish::kColourRangeFit);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.counters["rmse"] = Rmse(blocks);
}

BENCHMARK(BM_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbDxt)->Arg(STB_DXT_NORMAL)->Arg(STB_DXT_HIGHQUAL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquishRangeFit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

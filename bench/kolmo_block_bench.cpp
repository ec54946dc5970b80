// Lossy block decoding and strip restore of the old-layer image decoder on a
// 1920 x 1088 picture (120 x 68 macroblocks, half-resolution chroma, 6
// blocks each) against libjpeg-turbo decoding a 4:2:0 JPEG of the same size
// to BGRA with tjDecompress2 (which also does its entropy decoding, so its
// time is an upper bound on its inverse transform and colour conversion).
// Range 0 of our benchmarks: 1 = the SIMD forms (processor flags 2 and 8 in
// the decoder's layout flags), 0 = the plain forms.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "simd/kolmo_block_kernels.h"
#include "simd/kolmo_decoder_state.h"
#include "simd/kolmo_strip_restore.h"
#include "zsl/qln_library.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1088, kColumns = kWidth / 16, kRows = kHeight / 16;

struct Library {
  Library() { qlnInitializeLibrary(); }
};
const Library kLibrary;

// A macroblock's worth of coefficients: a DC and a few low frequencies, as
// a smooth picture decodes.
void FillCoefficients(KolmoDecoderState& d, int column, int row) {
  for (int b = 0; b < 6; ++b) {
    std::memset(d.coefficients[b], 0, sizeof d.coefficients[b]);
    d.coefficients[b][0] = int16_t(b < 4 ? 400 + 3 * column - 2 * row : (column - row) * 2);
    d.coefficients[b][1] = int16_t((column * 7 + b) % 64 - 32);
    d.coefficients[b][8] = int16_t((row * 5 + b) % 48 - 24);
    d.coefficients[b][9] = int16_t((column + row) % 16 - 8);
  }
}

struct Picture {
  KolmoDecoderState d;
  std::vector<uint8_t> strip = std::vector<uint8_t>(size_t(kColumns) * KOLMO_MACROBLOCK_BYTES);
  std::vector<uint8_t> out = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
  std::vector<uint8_t> convert = std::vector<uint8_t>(size_t(kWidth) * 4 * 16);
  std::vector<uint8_t> line = std::vector<uint8_t>(size_t(kWidth) * 4);
  explicit Picture(bool simd) {
    d.blockCount = 6;
    d.formatCode = KOLMO_FORMAT_HALF_CHROMA;
    d.channelCount = 3;
    d.layoutFlags = simd ? 0x0A : 0;
    d.strip = strip.data();
    d.width = kWidth;
    d.lines = 16;
    d.destinationBytesPerPixel = 4;
    d.destinationPitch = kWidth * 4;
    d.convertBuffer = convert.data();
    d.convertPitch = kWidth * 4;
    d.lineBuffer = line.data();
  }
  // Inverse transforms and packing of every macroblock; with restore, each
  // strip then restored to BGRA.
  void Decode(bool restore) {
    for (int row = 0; row < kRows; ++row) {
      d.stripWrite = d.strip;
      for (int column = 0; column < kColumns; ++column) {
        FillCoefficients(d, column, row);
        InverseDCTBlocks(d);
        StoreMacroBlockHalfChroma(d, column, row, 0);
      }
      if (restore) {
        d.destination = out.data() + size_t(row) * 16 * kWidth * 4;
        RestoreRGBA(d);
      }
    }
  }
};

void BM_BlockDecode(benchmark::State& state) {
  Picture p(state.range(0) != 0);
  for (auto _ : state) {
    p.Decode(false);
    benchmark::DoNotOptimize(p.strip.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_StripRestore(benchmark::State& state) {
  Picture p(state.range(0) != 0);
  p.Decode(false);
  for (auto _ : state) {
    for (int row = 0; row < kRows; ++row) {
      p.d.destination = p.out.data() + size_t(row) * 16 * kWidth * 4;
      RestoreRGBA(p.d);
    }
    benchmark::DoNotOptimize(p.out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_DecodeAndRestore(benchmark::State& state) {
  Picture p(state.range(0) != 0);
  for (auto _ : state) {
    p.Decode(true);
    benchmark::DoNotOptimize(p.out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The same size of picture, smooth like ours, through libjpeg-turbo.
void BM_TurboJpegDecompress(benchmark::State& state) {
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
      p[0] = uint8_t(x / 8 + y / 16);
      p[1] = uint8_t(y / 5);
      p[2] = uint8_t((x + y) / 12);
    }
  tjhandle compressor = tjInitCompress(), decompressor = tjInitDecompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(compressor, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    tjDecompress2(decompressor, jpeg, size, out.data(), kWidth, 0, kHeight, TJPF_BGRA, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjFree(jpeg);
  tjDestroy(compressor);
  tjDestroy(decompressor);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_BlockDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StripRestore)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAndRestore)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TurboJpegDecompress)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// The old layer's PSD decode and colour reduction beside their peers, in
// one run:
//   PSD: a document of 8 full-canvas 32-bit layers (PackBits rows, written
//     by PSD::File) decoded layer by layer and merged into old-layer
//     images, against ImageMagick's Magick++ reading the same file;
//     counter bytes_per_second of decoded pixels (4 bytes a pixel). Side
//     4096 for this reader; ImageMagick's resource policy (Debian's:
//     memory 256 MiB, map 512 MiB, maximums the program cannot raise)
//     cannot hold nine 4096 x 4096 images of 16-bit samples, so both
//     readers are compared at side 2048.
//   Colour reduction: a 1920 x 1080 photo-like picture reduced to 256 and
//     16 colours with error diffusion (ZGLColorDecreaser, merging method)
//     against libimagequant (dithering 1.0); items_per_second are pixels,
//     counter PSNR (dB) of the result against the source.
#include <Magick++.h>
#include <benchmark/benchmark.h>
#include <libimagequant.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "legacy/image/psd_file.h"
#include "legacy/image/zgl_color_decreaser.h"
#include "simd/zgl_image_buffer.h"
#include "zsl/e_memory_file.h"

namespace {

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

// --- PSD ---

constexpr int kPsdLayers = 8;

// Game art: flat areas (long runs) and grainy gradients (literals).
ZGL_IMAGE_INFO* Layer(uint32_t seed, int32_t side) {
  ZGL_IMAGE_INFO* image = zglCreateImageBuffer(ZGL_IMAGE_ALPHA | 1, side, side, 32, 0);
  for (int32_t y = 0; y < side; ++y) {
    uint8_t* row = image->pixels + static_cast<intptr_t>(image->pitch) * y;
    for (int32_t x = 0; x < side; ++x) {
      uint8_t* p = row + 4 * x;
      const bool flat = ((x / 512) + (y / 384) + int32_t(seed)) % 3 == 0;
      const uint32_t grain = flat ? 0 : Hash(uint32_t(y * side + x) ^ seed) & 7;
      p[0] = uint8_t(flat ? 40 : x / 16 + grain);
      p[1] = uint8_t(flat ? 120 : y / 16 + grain);
      p[2] = uint8_t(flat ? 200 : (x + y) / 32 + grain);
      p[3] = uint8_t(flat ? 255 : 128 + (x / 64));
    }
  }
  zglFlipImageRows(image);
  return image;
}

std::vector<uint8_t> PsdFile(int32_t side) {
  std::vector<uint8_t> bytes;
  {
    std::vector<ZGL_IMAGE_INFO*> layers;
    for (int i = 0; i < kPsdLayers; ++i) layers.push_back(Layer(uint32_t(i), side));
    EMemoryFile out;
    out.Create(0);
    PSD::File psd;
    psd.Create(&out, layers[0]);
    for (ZGL_IMAGE_INFO* l : layers) psd.AddLayer(l);
    psd.Finish();
    for (ZGL_IMAGE_INFO* l : layers) zglDeleteImageBuffer(l);
    bytes.assign(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  }
  return bytes;
}

int64_t PsdPixelBytes(int64_t side) { return side * side * 4 * (kPsdLayers + 1); }

void BM_PsdDecode_Old(benchmark::State& state) {
  std::vector<uint8_t> bytes = PsdFile(int32_t(state.range(0)));
  for (auto _ : state) {
    EMemoryFile file;
    file.Attach(bytes.data(), uint32_t(bytes.size()));
    PSD::File psd;
    if (psd.Open(&file) != 0) state.SkipWithError("open");
    for (int32_t i = -1; i < int32_t(psd.GetLayerCount()); ++i) {
      ZGLImage image;
      if (psd.ReadLayerImage(&image, i) != 0) state.SkipWithError("layer");
      benchmark::DoNotOptimize(image.GetInfo()->pixels);
    }
  }
  state.SetBytesProcessed(state.iterations() * PsdPixelBytes(state.range(0)));
}
BENCHMARK(BM_PsdDecode_Old)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsdDecode_Magick(benchmark::State& state) {
  Magick::InitializeMagick(nullptr);
  const std::vector<uint8_t> bytes = PsdFile(int32_t(state.range(0)));
  for (auto _ : state) {
    Magick::Blob blob(bytes.data(), bytes.size());
    std::vector<Magick::Image> images;
    Magick::readImages(&images, blob);
    if (images.size() != kPsdLayers + 1) state.SkipWithError("images");
  }
  state.SetBytesProcessed(state.iterations() * PsdPixelBytes(state.range(0)));
}
BENCHMARK(BM_PsdDecode_Magick)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- colour reduction ---

constexpr int32_t kW = 1920, kH = 1080;

// Photo-like: smooth hues, shading and sensor noise, as B, G, R, A.
const std::vector<uint32_t>& Photo() {
  static const std::vector<uint32_t> px = [] {
    std::vector<uint32_t> p(size_t(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const double u = double(x) / kW, v = double(y) / kH;
        const double shade = 0.6 + 0.4 * std::sin(6.0 * u) * std::cos(4.0 * v);
        const int32_t n = int32_t(Hash(uint32_t(y * kW + x)) % 13) - 6;
        auto ch = [&](double c) { return uint32_t(std::min(255.0, std::max(0.0, c * shade * 255 + n))); };
        p[size_t(y) * kW + size_t(x)] = 0xFF000000u | ch(0.5 + 0.5 * std::sin(3 * u + 1)) << 16 |
                                        ch(0.5 + 0.5 * std::sin(5 * v + 2 * u)) << 8 | ch(0.5 + 0.5 * std::cos(4 * u * v + 3));
      }
    return p;
  }();
  return px;
}

double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double((a[i] >> (8 * c)) & 0xFF) - double((b[i] >> (8 * c)) & 0xFF);
      sum += d * d;
    }
  const double mse = sum / (3.0 * double(a.size()));
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

void BM_ColorReduction_Old(benchmark::State& state) {
  const uint32_t colors = uint32_t(state.range(0));
  ZGL_IMAGE_INFO* source = zglCreateImageBuffer(1, kW, kH, 32, 0);
  for (int32_t y = 0; y < kH; ++y)
    std::memcpy(source->pixels + static_cast<intptr_t>(source->pitch) * y, &Photo()[size_t(y) * kW], 4 * size_t(kW));
  ZGL_IMAGE_INFO* target = zglCreateImageBuffer(ZGL_IMAGE_PALETTED | 1, kW, kH, colors > 16 ? 8 : 4, 0);
  ZGLColorDecreaser reducer;
  for (auto _ : state) {
    if (reducer.DecreaseColor(target, source, ZGLColorDecreaser::flagDiffuse, colors, 1.0, 0) != 0)
      state.SkipWithError("reduce");
  }
  std::vector<uint32_t> out(size_t(kW) * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) out[size_t(y) * kW + size_t(x)] = target->palette[zglGetPixel(target, x, y)];
  state.counters["PSNR"] = Psnr(Photo(), out);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
  zglDeleteImageBuffer(source);
  zglDeleteImageBuffer(target);
}
BENCHMARK(BM_ColorReduction_Old)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorReduction_ImageQuant(benchmark::State& state) {
  const int colors = int(state.range(0));
  // RGBA bytes in memory order.
  std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
  for (size_t i = 0; i < Photo().size(); ++i) {
    const uint32_t v = Photo()[i];
    rgba[4 * i] = uint8_t(v >> 16);
    rgba[4 * i + 1] = uint8_t(v >> 8);
    rgba[4 * i + 2] = uint8_t(v);
    rgba[4 * i + 3] = 255;
  }
  std::vector<uint8_t> indexes(size_t(kW) * kH);
  std::vector<uint32_t> out(size_t(kW) * kH);
  for (auto _ : state) {
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, colors);
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), kW, kH, 0);
    liq_result* result = nullptr;
    if (liq_image_quantize(image, attr, &result) != LIQ_OK) state.SkipWithError("quantize");
    liq_set_dithering_level(result, 1.0f);
    liq_write_remapped_image(result, image, indexes.data(), indexes.size());
    const liq_palette* palette = liq_get_palette(result);
    for (size_t i = 0; i < indexes.size(); ++i) {
      const liq_color& c = palette->entries[indexes[i]];
      out[i] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    }
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
  }
  state.counters["PSNR"] = Psnr(Photo(), out);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_ColorReduction_ImageQuant)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

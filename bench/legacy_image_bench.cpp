// Old-layer image decoding: a 1920 x 1080 lossless ZRI still through
// ZGLImage::LoadImage into an old-layer buffer, beside libpng (its default level)
// and libjpeg-turbo (quality 90, 4:4:4) decoding the same picture, and the
// old layer's own part of a load (buffer made, palette copied, lines
// reversed) on its own. Counters: pixels per second (items).
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "kolmo/zgl_image.h"
#include "zsl/e_memory_file.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

// A game-art picture: gradients, flat areas and some grain, as B, G, R, X.
const std::vector<uint8_t>& Picture() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> p(size_t{kW} * kH * 4);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        uint8_t* q = &p[(size_t{uint32_t(y)} * kW + x) * 4];
        const bool flat = ((x / 240) + (y / 180)) % 3 == 0;
        const uint32_t grain = flat ? 0 : Hash(uint32_t(y * kW + x)) & 7;
        q[0] = uint8_t(flat ? 40 : (x * 255 / kW + grain));
        q[1] = uint8_t(flat ? 120 : (y * 255 / kH + grain));
        q[2] = uint8_t(flat ? 200 : ((x + y) * 255 / (kW + kH) + grain));
        q[3] = 0;
      }
    return p;
  }();
  return px;
}

const std::vector<uint8_t>& Zri() {
  static const std::vector<uint8_t> bytes = [] {
    ZGLImage image;
    ZGL_IMAGE_INFO* b = image.CreateImage(1, kW, kH, 32, 0);
    for (int32_t y = 0; y < kH; ++y) std::memcpy(b->pixels + ptrdiff_t(y) * b->pitch, &Picture()[size_t(y) * kW * 4], size_t{kW} * 4);
    EMemoryFile file;
    file.Create(0);
    image.SaveImage(&file);
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  }();
  return bytes;
}

const std::vector<uint8_t>& Png() {
  static const std::vector<uint8_t> bytes = [] {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kW;
    image.height = kH;
    // Three bytes a pixel: an alpha channel of zeros would send the reader
    // through its alpha handling.
    image.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> bgr(size_t{kW} * kH * 3);
    for (size_t i = 0; i < size_t{kW} * kH; ++i) std::memcpy(&bgr[i * 3], &Picture()[i * 4], 3);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, bgr.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, bgr.data(), 0, nullptr);
    out.resize(size);
    return out;
  }();
  return bytes;
}

const std::vector<uint8_t>& Jpeg() {
  static const std::vector<uint8_t> bytes = [] {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, Picture().data(), kW, 0, kH, TJPF_BGRX, &out, &size, TJSAMP_444, 90, 0);
    std::vector<uint8_t> v(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return v;
  }();
  return bytes;
}

void ZriStill(benchmark::State& state) {
  std::vector<uint8_t> bytes = Zri();
  for (auto _ : state) {
    EMemoryFile file;
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ZGLImage image;
    if (image.LoadImage(&file, nullptr, 0) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(image.GetInfo());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["B/px"] = double(bytes.size()) / (double(kW) * kH);
}

// The old layer's own steps of a load: the buffer, the palette copy, the
// line reversal.
void ZriOverhead(benchmark::State& state) {
  std::vector<uint8_t> palette(1024);
  for (auto _ : state) {
    ZGLImage image;
    ZGL_IMAGE_INFO* b = image.CreateImage(1, kW, kH, 32, 0);
    if (b->palette) std::memcpy(b->palette, palette.data(), b->paletteCount * 4);
    image.ReverseLineOrder();
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// The row interface (the simplified one converts through its own gamma
// handling, many times slower).
struct PngSpan {
  const uint8_t* data;
  size_t size, at;
};

void PngDecode(benchmark::State& state) {
  std::vector<uint8_t> out(size_t{kW} * kH * 3);
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngSpan in{Png().data(), Png().size(), 0};
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      state.SkipWithError("png failed");
      break;
    }
    png_set_read_fn(png, &in, [](png_structp p, png_bytep data, png_size_t n) {
      PngSpan* s = static_cast<PngSpan*>(png_get_io_ptr(p));
      if (s->size - s->at < n) png_error(p, "short");
      std::memcpy(data, s->data + s->at, n);
      s->at += n;
    });
    png_read_info(png, info);
    png_set_bgr(png);
    for (int32_t y = 0; y < kH; ++y) png_read_row(png, out.data() + size_t(y) * kW * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["B/px"] = double(Png().size()) / (double(kW) * kH);
}

void JpegDecode(benchmark::State& state) {
  std::vector<uint8_t> out(size_t{kW} * kH * 4);
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    tjDecompress2(tj, Jpeg().data(), Jpeg().size(), out.data(), kW, 0, kH, TJPF_BGRX, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["B/px"] = double(Jpeg().size()) / (double(kW) * kH);
}

BENCHMARK(ZriStill)->Unit(benchmark::kMillisecond);
BENCHMARK(ZriOverhead)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

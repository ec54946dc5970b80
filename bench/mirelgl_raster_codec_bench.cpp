// The system raster codecs on a 3840 x 2160 picture in memory (smooth
// gradients with mild noise, as a photograph): PNG decoding and encoding
// into and out of engine images against stb_image / stb_image_write, JPEG
// against TurboJPEG's tjDecompress2 / tjCompress2 (quality 75, 4:2:0) on the
// same bytes. Before timing, the decoded pixels are compared with the
// peer's; a difference stops the benchmark with an error.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_gdiplus_image_decoder.h"
#include "common/mirelgl/media/mgl_gdiplus_image_encoder.h"
#include "common/mirelgl/mgl_image.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Encodes one synthetic picture with the engine to get a PNG and a JPEG, lets both sides decode
// those same bytes, and times both sides encoding the same pixels. Inputs are built on demand in
// function-local statics: Png and Jpeg draw on EngineImage, which starts the system and copies
// Picture. The engine decode benchmarks go through CheckAgainstPeers first, and its one verdict
// covers both formats.
constexpr int32_t kW = 3840, kH = 2160;

void StartSystem() {
  static const bool started = [] {
    MSystem::Initialize();
    return true;
  }();
  (void)started;
}

// 0xAARRGGBB words (B, G, R, A bytes), opaque.
const std::vector<uint8_t>& Picture() {
  static const std::vector<uint8_t> p = [] {
    std::vector<uint8_t> q(size_t(kW) * kH * 4);
    uint32_t seed = 7;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        seed = seed * 1664525 + 1013904223;
        // The top three bits give 0 to 7, so the noise runs from -4 to 3.
        const int n = int(seed >> 29) - 4;
        uint8_t* o = q.data() + (size_t(y) * kW + x) * 4;
        // Without the clamp, noise of -4 at x = 0 would wrap to 252 and put bright specks in the
        // dark edge.
        o[0] = uint8_t(std::min(255, std::max(0, x * 255 / kW + n)));
        o[1] = uint8_t(std::min(255, std::max(0, y * 255 / kH + n)));
        // Red rises one level every 16 pixels along the diagonal and falls back to 0 where x + y
        // reaches 4096, which leaves one sharp edge in the picture.
        o[2] = uint8_t(std::min(255, std::max(0, ((x + y) / 16) % 256 + n)));
        o[3] = 255;
      }
    return q;
  }();
  return p;
}

// The image is never deleted, so the pointer stays valid for the whole process. Encoders share it
// and must not change it.
MGLImage* EngineImage() {
  static MGLImage* image = [] {
    StartSystem();
    auto* i = new MGLImage;
    i->CreateImage(kW, kH, formatRGB, 32, 0);
    MGLImageInfo info;
    auto* px = static_cast<uint8_t*>(i->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
    // Copied row by row because the engine's pitch need not equal the picture's 15360 bytes per
    // row.
    for (int32_t y = 0; y < kH; ++y) std::memcpy(px + int64_t(info.pitchLine) * y, &Picture()[size_t(y) * kW * 4], size_t(kW) * 4);
    i->UnlockBuffer(MGLImageObject::lockWrite);
    return i;
  }();
  return image;
}

std::string ToString(MSystem::SSmartBuffer& b) {
  std::string s(b.GetLength(), '\0');
  // The encoder has just written to the buffer, so reading has to go back to the start.
  b.Seek(0, 0);
  b.Read(s.data(), uint32_t(s.size()));
  return s;
}

std::string Encoded(const char16_t* mime) {
  MSystem::SSmartBuffer out;
  MGLGdiplusImageEncoder().EncodeImage(&out, EngineImage(), mime, 0);
  return ToString(out);
}

// The first call does the encoding; CheckAgainstPeers makes it before the engine's timing loops
// begin.
const std::string& Png() {
  static const std::string s = Encoded(u"image/png");
  return s;
}
const std::string& Jpeg() {
  static const std::string s = Encoded(u"image/jpeg");
  return s;
}

// Engine pixels as R, G, B bytes.
std::string EngineRGB(MGLImage& image) {
  MGLImageInfo info;
  auto* px = static_cast<uint8_t*>(image.LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  std::string out;
  // A failed lock leaves the string empty, which then shows up as a pixel difference in the
  // caller.
  for (int32_t y = 0; px && y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x) {
      const uint8_t* p = px + int64_t(info.pitchLine) * y + 4 * x;
      out += char(p[2]), out += char(p[1]), out += char(p[0]);
    }
  if (px) image.UnlockBuffer(MGLImageObject::lockRead);
  return out;
}

bool DecodeEngine(const std::string& bytes, MGLImage& image) {
  MSystem::SSmartBuffer file;
  file.Write(bytes.data(), uint32_t(bytes.size()));
  // Writing leaves the position at the end, so the decoder would find no data without this rewind.
  // The copy into the buffer is part of the engine's timed work.
  file.Seek(0, 0);
  static MGLGdiplusImageDecoder decoder;
  return decoder.DecodeImage(&image, &file, 0) == 0;
}

void CheckAgainstPeers(benchmark::State& state) {
  // Runs once and keeps its text; empty means that both formats matched. A PNG mismatch therefore
  // also stops the JPEG engine benchmark.
  static const std::string error = [] {
    MGLImage png;
    if (!DecodeEngine(Png(), png)) return std::string("engine PNG decode failed");
    int w, h, c;
    uint8_t* s = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(Png().data()), int(Png().size()), &w, &h, &c, 3);
    // The null test comes first, so w and h are not read after a failed load.
    const bool same = s && EngineRGB(png) == std::string(reinterpret_cast<char*>(s), size_t(w) * h * 3);
    stbi_image_free(s);
    if (!same) return std::string("PNG pixels differ from stb_image");
    MGLImage jpg;
    if (!DecodeEngine(Jpeg(), jpg)) return std::string("engine JPEG decode failed");
    tjhandle tj = tjInitDecompress();
    std::string rgb(size_t(kW) * kH * 3, '\0');
    // Pitch 0 means tightly packed rows, which matches the layout EngineRGB produces.
    tjDecompress2(tj, reinterpret_cast<const unsigned char*>(Jpeg().data()), Jpeg().size(),
                  reinterpret_cast<unsigned char*>(rgb.data()), kW, 0, kH, TJPF_RGB, 0);
    tjDestroy(tj);
    if (EngineRGB(jpg) != rgb) return std::string("JPEG pixels differ from TurboJPEG");
    return std::string();
  }();
  // After SkipWithError the caller's timing loop runs no iterations, so callers need no return of
  // their own.
  if (!error.empty()) state.SkipWithError(error.c_str());
}

void BM_PngDecode_Engine(benchmark::State& state) {
  CheckAgainstPeers(state);
  for (auto _ : state) {
    // A new image per iteration keeps the cost of its pixel storage in the measurement, as the
    // peers' loops do with theirs.
    MGLImage image;
    benchmark::DoNotOptimize(DecodeEngine(Png(), image));
  }
}
void BM_PngDecode_Stb(benchmark::State& state) {
  for (auto _ : state) {
    int w, h, c;
    uint8_t* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(Png().data()), int(Png().size()), &w, &h, &c, 4);
    benchmark::DoNotOptimize(p);
    stbi_image_free(p);
  }
}
void BM_PngEncode_Engine(benchmark::State& state) {
  EngineImage();
  size_t bytes = 0;
  for (auto _ : state) {
    MSystem::SSmartBuffer out;
    MGLGdiplusImageEncoder().EncodeImage(&out, EngineImage(), u"image/png", 0);
    bytes = out.GetLength();
  }
  state.counters["bytes"] = double(bytes);
}
// Discards the encoded data and adds up its size, since stb may deliver a file in several pieces.
int CountBytes(void* context, void*, int size) {
  *static_cast<size_t*>(context) += size_t(size);
  return 0;
}
void BM_PngEncode_Stb(benchmark::State& state) {
  // stb_image_write takes R, G, B, A.
  std::vector<uint8_t> rgba = Picture();
  for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  size_t bytes = 0;
  for (auto _ : state) {
    // Reset per iteration, so the counter reports the size of one file and not a running sum.
    bytes = 0;
    stbi_write_png_to_func([](void* c, void* d, int n) { CountBytes(c, d, n); }, &bytes, kW, kH, 4, rgba.data(), kW * 4);
  }
  state.counters["bytes"] = double(bytes);
}
void BM_JpegDecode_Engine(benchmark::State& state) {
  CheckAgainstPeers(state);
  for (auto _ : state) {
    MGLImage image;
    benchmark::DoNotOptimize(DecodeEngine(Jpeg(), image));
  }
}
void BM_JpegDecode_TurboJpeg(benchmark::State& state) {
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    tjDecompress2(tj, reinterpret_cast<const unsigned char*>(Jpeg().data()), Jpeg().size(), out.data(), kW, 0, kH,
                  TJPF_BGRA, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
}
void BM_JpegEncode_Engine(benchmark::State& state) {
  EngineImage();
  for (auto _ : state) {
    MSystem::SSmartBuffer out;
    MGLGdiplusImageEncoder().EncodeImage(&out, EngineImage(), u"image/jpeg", 0);
    benchmark::DoNotOptimize(out.GetLength());
  }
}
void BM_JpegEncode_TurboJpeg(benchmark::State& state) {
  tjhandle tj = tjInitCompress();
  for (auto _ : state) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A null buffer with size 0 makes TurboJPEG allocate the output itself, so it has to be
    // released with tjFree.
    tjCompress2(tj, Picture().data(), kW, 0, kH, TJPF_BGRA, &jpeg, &size, TJSAMP_420, 75, 0);
    benchmark::DoNotOptimize(size);
    tjFree(jpeg);
  }
  tjDestroy(tj);
}

BENCHMARK(BM_PngDecode_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode_TurboJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_TurboJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

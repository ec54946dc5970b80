// BMP and run-length TGA decoding against stb_image, files in memory:
// a 1920 x 1080 24-bit bitmap and a 1920 x 1080 32-bit type-10 TGA of flat
// areas (runs) beside noise (literal packets). Before timing, each file is
// decoded by both and the pixels compared (stb gives R, G, B(, A); ours
// B, G, R(, A)); a difference stops the benchmark with an error.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_tga_decoder.h"
#include "common/mirelgl/mgl_windows_bitmap.h"
#include "system/s_memory_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

constexpr int32_t kW = 1920, kH = 1080;

// One buffer, one frame.
class BenchImage : public MGLImageObject {
 public:
  ~BenchImage() override { mglReleaseImageBuffer(m_buffer); }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t, int64_t) override {
    mglReleaseImageBuffer(m_buffer);
    m_buffer = mglAllocateImageBuffer(info, mglMakeBufferFlags(flags));
    return m_buffer ? 0 : 1;
  }
  uint64_t GetBufferFlags() override { return mglGetImageBufferFlags(m_buffer); }
  MGLImageBuffer* GetBuffer() override { return m_buffer; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }
  int32_t GetImageInfo(MGLImageInfo* info) override {
    if (!m_buffer) return 1;
    *info = m_buffer->info;
    return 0;
  }
  // Nothing is really locked: the caller gets the pixels directly, whatever rectangle it asks for,
  // and they stay valid until the next CreateBuffer or the destructor.
  void* LockBuffer(MGLImageInfo* info, int32_t, const MGLImageRect*) override {
    if (!m_buffer) return nullptr;
    *info = m_buffer->info;
    return m_buffer->pixels;
  }
  int32_t UnlockBuffer(int32_t) override { return 0; }

 private:
  MGLImageBuffer* m_buffer = nullptr;
};

void StartSystem() {
  // The initializer of a local static runs once, even if several callers arrive together.
  // BitmapFile needs its own call because Bitmap() is evaluated as an argument, before the body of
  // Ours runs.
  static const bool started = [] {
    MSystem::Initialize();
    return true;
  }();
  (void)started;
}

uint32_t Noise(uint32_t& seed) {
  seed = seed * 1664525 + 1013904223;
  // Drops the weak low bits and leaves a 24-bit value.
  return seed >> 8;
}

// Flat bands on the left half, noise on the right, 4 bytes a pixel.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> p(size_t(kW) * kH * 4);
  uint32_t seed = 45;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      uint8_t* q = p.data() + (size_t(y) * kW + x) * 4;
      if (x < kW / 2) {
        // The colour changes at 64 columns and 40 rows. The second channel wraps in the cast:
        // column 13 gives 260, stored as 4, which still differs from its neighbours.
        q[0] = uint8_t(y / 40 * 9), q[1] = uint8_t(x / 64 * 20), q[2] = 120, q[3] = 255;
      } else {
        const uint32_t n = Noise(seed);
        // Alpha lies in 128..143, so it never equals the 255 of the flat half, and a run cannot
        // cross the middle of a line.
        q[0] = uint8_t(n), q[1] = uint8_t(n >> 8), q[2] = uint8_t(n >> 16), q[3] = uint8_t(128 + (n >> 20));
      }
    }
  return p;
}

std::string BitmapFile() {
  StartSystem();
  const std::vector<uint8_t> picture = Picture();
  BenchImage image;
  MGLImageInfo info;
  info.format = formatRGB;
  info.depth = 24;
  info.width = kW;
  info.height = kH;
  image.CreateBuffer(info, 0, 1, 0);
  MGLImageBuffer* b = image.GetBuffer();
  // Takes the first three of four bytes and drops alpha. Lines are addressed through pitchLine,
  // which may hold padding beyond 3 * kW.
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) std::memcpy(b->pixels + int64_t(b->info.pitchLine) * y + 3 * x, &picture[(size_t(y) * kW + x) * 4], 3);
  MSystem::SSmartBuffer out;
  MGLWindowsBitmapEncoder().EncodeImage(&out, &image, nullptr, 0);
  std::string file(out.GetLength(), '\0');
  // Reading back must begin at the first byte, not where the encoder stopped writing.
  out.Seek(0, 0);
  out.Read(file.data(), uint32_t(file.size()));
  return file;
}

// Type 10, 32 bits, bottom line first: runs where pixels repeat, literal
// packets elsewhere, never across a line (as most writers do).
std::string RunLengthTgaFile() {
  const std::vector<uint8_t> p = Picture();
  // The header starts as 18 zero bytes, so there is no identification text and no colour map, and
  // the origin is the bottom left.
  std::string f(18, '\0');
  f[2] = 10;
  // Sizes are stored low byte first: 1920 = 0x0780 becomes 0x80, 0x07.
  f[12] = char(kW & 255), f[13] = char(kW >> 8), f[14] = char(kH & 255), f[15] = char(kH >> 8);
  f[16] = 32;
  f[17] = 8;  // eight alpha bits
  for (int32_t r = kH - 1; r >= 0; --r) {
    const uint8_t* line = p.data() + size_t(r) * kW * 4;
    int32_t x = 0;
    while (x < kW) {
      // A packet holds at most 128 pixels, because its header keeps the count less one in seven
      // bits.
      int32_t run = 1;
      while (x + run < kW && run < 128 && std::memcmp(line + 4 * (x + run), line + 4 * x, 4) == 0) ++run;
      if (run > 1) {
        // The top bit marks a run. A flat cell of 64 pixels becomes 0xBF and one pixel, 5 bytes
        // instead of 256.
        f += char(0x80 | (run - 1));
        f.append(reinterpret_cast<const char*>(line + 4 * x), 4);
        x += run;
        continue;
      }
      // The first pixel is known to differ from its successor or to end the line. The packet grows
      // until the next pixel starts a repeat, which is left for a run: A B B gives a literal of A,
      // then a run of two. The last pixel of a line has no successor and is taken as it is.
      int32_t n = 1;
      while (x + n < kW && n < 128 && (x + n + 1 >= kW || std::memcmp(line + 4 * (x + n), line + 4 * (x + n + 1), 4) != 0)) ++n;
      f += char(n - 1);
      f.append(reinterpret_cast<const char*>(line + 4 * x), size_t(n) * 4);
      x += n;
    }
  }
  return f;
}

const std::string& Bitmap() {
  static const std::string file = BitmapFile();
  return file;
}
const std::string& Tga() {
  static const std::string file = RunLengthTgaFile();
  return file;
}

template <class Decoder>
bool DecodeOurs(const std::string& file, BenchImage& image) {
  MSystem::SMemoryReferenceFile memory;
  memory.AttachMemory(const_cast<char*>(file.data()), uint32_t(file.size()));
  // A status of 0 from the decoder becomes true.
  return Decoder().DecodeImage(&image, &memory, 0) == 0;
}

// Ours against stb's pixels, channels in our order.
template <class Decoder>
bool SamePixels(const std::string& file, int channels) {
  BenchImage image;
  if (!DecodeOurs<Decoder>(file, image)) return false;
  int w, h, n;
  stbi_uc* theirs = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), int(file.size()), &w, &h, &n,
                                          channels);
  if (!theirs) return false;
  const MGLImageBuffer* b = image.GetBuffer();
  // The sizes are compared first, so the loops do not start on pictures of different shape; after
  // that, the first differing pixel ends both loops.
  bool same = w == b->info.width && h == b->info.height;
  for (int32_t y = 0; same && y < h; ++y)
    for (int32_t x = 0; same && x < w; ++x) {
      const uint8_t* o = b->pixels + int64_t(b->info.pitchLine) * y + x * b->info.pitchPixel;
      // stb was asked for this number of channels, so its pixels are that many bytes apart and
      // without line padding, whatever n says about the file.
      const stbi_uc* t = theirs + (size_t(y) * w + x) * channels;
      same = o[0] == t[2] && o[1] == t[1] && o[2] == t[0] && (channels == 3 || o[3] == t[3]);
    }
  stbi_image_free(theirs);
  return same;
}

template <class Decoder>
void Ours(benchmark::State& state, const std::string& file, int channels) {
  StartSystem();
  // The check runs before the timed loop, and a mismatch returns without entering it.
  if (!SamePixels<Decoder>(file, channels)) {
    state.SkipWithError("pixels differ from stb_image");
    return;
  }
  for (auto _ : state) {
    // A new image for each iteration makes the time include allocating and releasing the pixels,
    // as it does for stb.
    BenchImage image;
    if (!DecodeOurs<Decoder>(file, image)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(image.GetBuffer()->pixels);
  }
  // Counts decoded bytes, not file bytes, so the packed TGA and the bitmap can be compared: 1920 *
  // 1080 * 3 = 6220800 for the bitmap.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * channels);
}

void Stb(benchmark::State& state, const std::string& file, int channels) {
  for (auto _ : state) {
    int w, h, n;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), int(file.size()), &w, &h, &n,
                                            channels);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * channels);
}

// The file is built while the arguments are evaluated, before timing starts.
void BM_BmpOurs(benchmark::State& s) { Ours<MGLWindowsBitmapDecoder>(s, Bitmap(), 3); }
void BM_BmpStb(benchmark::State& s) { Stb(s, Bitmap(), 3); }
void BM_TgaRleOurs(benchmark::State& s) { Ours<MGLTGAImageDecoder>(s, Tga(), 4); }
void BM_TgaRleStb(benchmark::State& s) { Stb(s, Tga(), 4); }

BENCHMARK(BM_BmpOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpStb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRleOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRleStb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

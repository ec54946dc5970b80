// Lossless ZRI encoding and decoding (gamma runs, adaptive Huffman,
// arithmetic coding) against libpng (level 6) and libwebp lossless
// (method 4), one thread, images in memory: 1920 x 1080 24-bit pictures in
// MirelGL image buffers, one photo-like (gradients, texture, grain) and one
// of flat areas and sharp edges (game art, interfaces). Every coder's
// result is decoded and compared with the source before timing; a
// difference stops the benchmark with an error. Counters: pixels per
// second (items) and coded bytes per pixel (B/px).
#include <benchmark/benchmark.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_memory_streams.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_image_encoder.h"
#include "system/s_stream.h"
#include "system/s_system.h"

namespace {

using bench_support::Hash;
using bench_support::SpanInput;
using bench_support::VectorOutput;

using namespace MirelGL;

// Each picture is fixed at this size, so a packed BGR row is 1920 * 3 = 5760 bytes and a whole
// packed picture 6,220,800 bytes. The buffers, codec headers and comparison loops all rely on
// these two constants agreeing.
constexpr int32_t kW = 1920, kH = 1080;
constexpr uint32_t kBlockingDegree = 3;

// Smooth value noise on a grid of the given cell size.
double ValueNoise(int32_t x, int32_t y, int32_t cell, uint32_t salt) {
  // The integer divisions pick the grid cell and the remainders the position inside it: x = 100
  // with cell 96 gives gx = 1 and fx = 4 / 96, about 0.04.
  const int32_t gx = x / cell, gy = y / cell;
  const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
  // A corner's value depends only on its grid coordinates and the salt, so neighbouring cells read
  // the same values on their shared edge and the noise has no seams. The mask keeps it in 0..255.
  auto at = [&](int32_t i, int32_t j) { return double(Hash(uint32_t(i * 7919 + j * 104729) ^ salt) & 255); };
  // Blends along the upper and lower cell edges first, then between them. Since fx and fy stay
  // below 1, the result stays within the range of the four corners.
  const double a = at(gx, gy) + (at(gx + 1, gy) - at(gx, gy)) * fx;
  const double b = at(gx, gy + 1) + (at(gx + 1, gy + 1) - at(gx, gy + 1)) * fx;
  return a + (b - a) * fy;
}

// Holds a plain pointer without freeing it; the only instances are the statics in Image(), which
// last until the process ends. The name becomes the benchmark's label.
struct Picture {
  MGLImageBuffer* buffer = nullptr;
  const char* name;
};

// Allocates one 24-bit picture buffer. The static initialiser brings the system layer up exactly
// once, before the first allocation.
MGLImageBuffer* NewImage() {
  static const bool started = [] {
    MSystem::Initialize();
    return true;
  }();
  (void)started;
  MGLImageInfo info;
  info.format = formatRGB;
  info.depth = 24;
  info.width = kW;
  info.height = kH;
  // No pitch is requested, so rows have to be addressed through the returned buffer's
  // info.pitchLine and not through kW * 3.
  return mglAllocateImageBuffer(info, 0);
}

// Gradients, two octaves of texture and a little grain.
MGLImageBuffer* PhotoImage() {
  MGLImageBuffer* b = NewImage();
  // The fixed seed repeats the same grain in every run, which keeps coded sizes comparable between
  // runs.
  uint32_t seed = 7;
  for (int32_t y = 0; y < kH; ++y) {
    uint8_t* line = b->pixels + ptrdiff_t(b->info.pitchLine) * y;
    for (int32_t x = 0; x < kW; ++x) {
      // The coarse and fine noise together reach at most 255 * 0.85 = 216.75.
      const double t = ValueNoise(x, y, 96, 1) * 0.6 + ValueNoise(x, y, 17, 2) * 0.25;
      const double light = 0.5 + 0.5 * std::sin(x * 0.002 + y * 0.003);
      for (int c = 0; c < 3; ++c) {
        // Unsigned arithmetic wraps modulo 2^32, as this generator needs. Three of the top bits
        // are taken, giving a grain from -3.5 to 3.5.
        seed = seed * 1664525u + 1013904223u;
        const double grain = double((seed >> 24) & 7) - 3.5;
        const double v = t * (0.6 + 0.15 * c) + light * (60 + 30 * c) + grain;
        // Channel 2 can reach 216.75 * 0.9 + 120 + 3.5, about 318.6, and dark pixels can fall
        // below 0. Converting such a double to uint8_t without the clamp would be undefined.
        line[3 * x + c] = uint8_t(std::fmin(255.0, std::fmax(0.0, v)));
      }
    }
  }
  return b;
}

// Flat panels with borders, diagonal bands and a few gradients.
MGLImageBuffer* FlatImage() {
  MGLImageBuffer* b = NewImage();
  for (int32_t y = 0; y < kH; ++y) {
    uint8_t* line = b->pixels + ptrdiff_t(b->info.pitchLine) * y;
    for (int32_t x = 0; x < kW; ++x) {
      // One hash per 160 x 90 panel. There are 12 rows of panels, fewer than the factor 31, so no
      // two panels share a key.
      const uint32_t panel = Hash(uint32_t((x / 160) * 31 + (y / 90)));
      // The first three columns and rows of each panel form its border, which is tested first and
      // so covers bands and fills.
      const bool border = x % 160 < 3 || y % 90 < 3;
      // Bands are 24 wide in x + y and return every 168: sums 0 to 23 are inside, 24 to 167
      // outside, 168 to 191 inside again. They are painted only on panels whose hash is odd.
      const bool band = ((x + y) / 24) % 7 == 0;
      uint8_t* p = line + 3 * x;
      if (border) {
        p[0] = 40, p[1] = 40, p[2] = 48;
      } else if (band && (panel & 1)) {
        p[0] = uint8_t(panel >> 8), p[1] = 230, p[2] = uint8_t(y / 5);
      } else if (panel & 2) {
        // A horizontal ramp from 60 to 219 that restarts at each panel, so it fits a byte without
        // wrapping.
        p[0] = uint8_t(panel >> 16), p[1] = uint8_t(panel >> 24), p[2] = uint8_t(x % 160 + 60);
      } else {
        p[0] = uint8_t(panel >> 16), p[1] = uint8_t(panel >> 24), p[2] = uint8_t(panel >> 4);
      }
    }
  }
  return b;
}

// Both pictures are generated on the first call, whichever is asked for, and shared by all later
// benchmarks. The index must be 0 or 1, because nothing checks it.
const Picture& Image(int64_t which) {
  static const Picture pictures[2] = {{PhotoImage(), "photo"}, {FlatImage(), "flat"}};
  return pictures[which];
}

// Compares row by row because the buffer's rows lie pitchLine apart while the decoded ones are
// packed. Any bytes between the buffer's rows are ignored.
bool SamePixels(const MGLImageBuffer* b, const std::vector<uint8_t>& packed) {
  for (int32_t y = 0; y < kH; ++y)
    if (std::memcmp(b->pixels + ptrdiff_t(b->info.pitchLine) * y, packed.data() + size_t(y) * kW * 3, kW * 3) != 0)
      return false;
  return true;
}

// --- ZRI ---

ZRIImageInfo ZriHeader(int32_t architecture) {
  ZRIImageInfo h{};
  // The version follows the architecture: gamma coding takes the first lossless version, Huffman
  // and arithmetic coding the second. Encoder and decoder are both initialised from this header,
  // so a change here reaches both sides.
  h.version = architecture == Kolmo::kZRIArchitectureGamma ? Kolmo::kZRIVersionLossless1 : Kolmo::kZRIVersionLossless2;
  h.transformation = Kolmo::kZRITransformLossless;
  h.architecture = architecture;
  h.formatType = formatRGB;
  h.width = kW;
  h.height = kH;
  h.bitsPerPixel = 24;
  h.blockingDegree = kBlockingDegree;
  return h;
}

// Codes one picture into a new vector. An empty result means failure, and callers test for that
// instead of an error code.
std::vector<uint8_t> ZriEncode(Kolmo::MGLImageEncoder& e, const MGLImageBuffer* b, uint32_t flags) {
  VectorOutput out;
  // Reserving the raw size keeps vector growth out of the timed work as long as the stream is no
  // larger than the picture.
  out.bytes_.reserve(size_t(kW) * kH * 3);
  Kolmo::MGLEncodeBitStream bits(65536);
  bits.AttachOutputStream(&out);
  if (e.EncodeImage(b->info, b->pixels, &bits, flags) != 0) return {};
  // The explicit move is needed: a member of a local object is not moved implicitly on return, so
  // the stream would be copied inside the timing.
  return std::move(out.bytes_);
}

// The caller must size pixels to kW * kH * 3 beforehand. Rows are written packed, the layout
// SamePixels expects.
bool ZriDecode(Kolmo::MGLImageDecoder& d, const std::vector<uint8_t>& stream, std::vector<uint8_t>& pixels) {
  MGLImageInfo info;
  info.format = formatRGB;
  info.depth = 24;
  info.width = kW;
  info.height = kH;
  info.pitchPixel = 3;
  info.pitchLine = kW * 3;
  SpanInput in(stream.data(), stream.size());
  Kolmo::MGLDecodeBitStream bits(65536);
  bits.AttachInputStream(&in);
  return d.DecodeImage(info, pixels.data(), &bits, 0) == 0;
}

// The codecs are initialised once before the loop, so an iteration times only ZriEncode, including
// its bit stream and output vector.
void ZriEncodeBench(benchmark::State& state, int32_t architecture, uint32_t flags) {
  const Picture& p = Image(state.range(0));
  Kolmo::MGLImageEncoder e;
  Kolmo::MGLImageDecoder d;
  if (e.Initialize(ZriHeader(architecture)) != 0 || d.Initialize(ZriHeader(architecture)) != 0) {
    state.SkipWithError("initialize");
    return;
  }
  // This untimed stream serves both the round-trip check and the B/px figure. It is coded with the
  // same flags as the timed calls, so it stands for what they produce.
  std::vector<uint8_t> stream = ZriEncode(e, p.buffer, flags);
  std::vector<uint8_t> back(size_t(kW) * kH * 3);
  if (stream.empty() || !ZriDecode(d, stream, back) || !SamePixels(p.buffer, back)) {
    state.SkipWithError("round trip differs");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ZriEncode(e, p.buffer, flags).size());
  state.SetItemsProcessed(state.iterations() * kW * kH);
  // Uncoded pixels would count 3; a stream of 2,073,600 bytes gives 1.
  state.counters["B/px"] = double(stream.size()) / (double(kW) * kH);
  state.SetLabel(p.name);
}

void ZriDecodeBench(benchmark::State& state, int32_t architecture) {
  const Picture& p = Image(state.range(0));
  Kolmo::MGLImageEncoder e;
  Kolmo::MGLImageDecoder d;
  if (e.Initialize(ZriHeader(architecture)) != 0 || d.Initialize(ZriHeader(architecture)) != 0) {
    state.SkipWithError("initialize");
    return;
  }
  // Coded once with flags 0; each iteration then decodes this same stream into the same buffer.
  const std::vector<uint8_t> stream = ZriEncode(e, p.buffer, 0);
  std::vector<uint8_t> back(size_t(kW) * kH * 3);
  if (stream.empty() || !ZriDecode(d, stream, back) || !SamePixels(p.buffer, back)) {
    state.SkipWithError("round trip differs");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ZriDecode(d, stream, back));
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["B/px"] = double(stream.size()) / (double(kW) * kH);
  state.SetLabel(p.name);
}

// --- libpng, level 6, BGR rows ---

std::vector<uint8_t> PngEncode(const MGLImageBuffer* b) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so a failure in any later call frees the
  // structures and returns an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        // The io pointer given to png_set_write_fn comes back here as the output vector, and each
        // chunk is appended to it.
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  // The buffers hold blue first while PNG stores red first; without this the channels would be
  // swapped in the file.
  png_set_bgr(png);
  for (int32_t y = 0; y < kH; ++y) png_write_row(png, b->pixels + ptrdiff_t(b->info.pitchLine) * y);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool PngDecode(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  SpanInput in(file.data(), file.size());
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &in, [](png_structp p, png_bytep data, png_size_t n) {
    // A short read raises a libpng error, which jumps to the setjmp above and makes PngDecode
    // return false.
    if (static_cast<SpanInput*>(png_get_io_ptr(p))->Read(data, uint32_t(n)) != n) png_error(p, "short");
  });
  png_read_info(png, info);
  // Has to be set before the first row is read, so that the rows come out in the source's
  // blue-first order.
  png_set_bgr(png);
  for (int32_t y = 0; y < kH; ++y) png_read_row(png, pixels.data() + size_t(y) * kW * 3, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// --- libwebp lossless, method 4 ---

std::vector<uint8_t> WebpEncode(const MGLImageBuffer* b) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.method = 4;
  WebPPicture pic;
  WebPPictureInit(&pic);
  // Keeps the imported pixels as ARGB. An import to YUV would lose colour detail before coding,
  // and the round trip would then differ.
  pic.use_argb = 1;
  pic.width = kW;
  pic.height = kH;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  std::vector<uint8_t> out;
  // Encoding runs only if the import succeeded. If either fails, out stays empty, and the picture
  // and writer are still released below.
  if (WebPPictureImportBGR(&pic, b->pixels, b->info.pitchLine) && WebPEncode(&config, &pic))
    out.assign(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&pic);
  WebPMemoryWriterClear(&writer);
  return out;
}

bool WebpDecode(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
  return WebPDecodeBGRInto(file.data(), file.size(), pixels.data(), pixels.size(), kW * 3) != nullptr;
}

// Takes an encoder that returns an empty vector on failure and a decoder that returns false.
// Unlike the ZRI benchmarks, which keep their codec objects, each timed call here includes the
// library's own setup and teardown.
template <class Encode, class Decode>
void PeerEncodeBench(benchmark::State& state, Encode encode, Decode decode) {
  const Picture& p = Image(state.range(0));
  const std::vector<uint8_t> file = encode(p.buffer);
  std::vector<uint8_t> back(size_t(kW) * kH * 3);
  if (file.empty() || !decode(file, back) || !SamePixels(p.buffer, back)) {
    state.SkipWithError("round trip differs");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(encode(p.buffer).size());
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["B/px"] = double(file.size()) / (double(kW) * kH);
  state.SetLabel(p.name);
}

// The encoder is used once, to make the input; only decoding into the already allocated buffer is
// timed.
template <class Encode, class Decode>
void PeerDecodeBench(benchmark::State& state, Encode encode, Decode decode) {
  const Picture& p = Image(state.range(0));
  const std::vector<uint8_t> file = encode(p.buffer);
  std::vector<uint8_t> back(size_t(kW) * kH * 3);
  if (file.empty() || !decode(file, back) || !SamePixels(p.buffer, back)) {
    state.SkipWithError("round trip differs");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode(file, back));
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["B/px"] = double(file.size()) / (double(kW) * kH);
  state.SetLabel(p.name);
}

void BM_EncodeZriGamma(benchmark::State& s) { ZriEncodeBench(s, Kolmo::kZRIArchitectureGamma, 0); }
void BM_EncodeZriHuffman(benchmark::State& s) { ZriEncodeBench(s, Kolmo::kZRIArchitectureHuffman, 0); }
void BM_EncodeZriArithmetic(benchmark::State& s) { ZriEncodeBench(s, Kolmo::kZRIArchitectureArithmetic, 0); }
// Same as the Huffman run except for the encode flags, 0x10 in place of 0.
void BM_EncodeZriHuffmanQuick(benchmark::State& s) { ZriEncodeBench(s, Kolmo::kZRIArchitectureHuffman, 0x10); }
void BM_EncodePng6(benchmark::State& s) { PeerEncodeBench(s, PngEncode, PngDecode); }
void BM_EncodeWebpLossless4(benchmark::State& s) { PeerEncodeBench(s, WebpEncode, WebpDecode); }
void BM_DecodeZriGamma(benchmark::State& s) { ZriDecodeBench(s, Kolmo::kZRIArchitectureGamma); }
void BM_DecodeZriHuffman(benchmark::State& s) { ZriDecodeBench(s, Kolmo::kZRIArchitectureHuffman); }
void BM_DecodeZriArithmetic(benchmark::State& s) { ZriDecodeBench(s, Kolmo::kZRIArchitectureArithmetic); }
void BM_DecodePng6(benchmark::State& s) { PeerDecodeBench(s, PngEncode, PngDecode); }
void BM_DecodeWebpLossless4(benchmark::State& s) { PeerDecodeBench(s, WebpEncode, WebpDecode); }

}  // namespace

// The argument is the index passed to Image(): 0 for the photo-like picture, 1 for the flat one.
BENCHMARK(BM_EncodeZriGamma)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeZriHuffman)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeZriArithmetic)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeZriHuffmanQuick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePng6)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeWebpLossless4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZriGamma)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZriHuffman)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZriArithmetic)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng6)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWebpLossless4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

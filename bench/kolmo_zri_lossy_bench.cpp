// Lossy ZRI encoding against its peers, images in memory (peers on one thread):
//  - one 1280 x 720 photo-like 24-bit picture: the lossy encoder with rate
//    control (preset 3's settings, the size bounds set to about 1 bit per
//    pixel), on one thread and on every processor, against libjpeg-turbo
//    (4:2:0, quality 75) from BGR;
//  - 60 frames of 1280 x 720 with synthetic motion (a panning textured
//    background and a moving object): difference-frame analysis and
//    difference coding after one key frame, each frame analysed against the
//    decoded previous frame as a movie writer does, against libavcodec's
//    MPEG-4 Visual encoder (one key frame, then P frames, fixed quantiser)
//    fed through libswscale's BGR to 4:2:0 conversion;
//  - decoding the lossless benchmark's two 1920 x 1080 pictures (photo-like
//    and flat) to BGRA: ZRI 4:1:1 (0x00040101) against libjpeg-turbo 4:2:0
//    and ZRI 4:4:4 (0x00040404) against 4:4:4, the JPEG quality chosen so
//    that its size is within 5 % of the ZRI stream's; ZRI on one thread and
//    on every processor through its line jobs, libjpeg-turbo on one.
// Counters: pixels per second (items), coded bits per pixel (bpp) and the
// PSNR of the decoded result against the source (dB), measured once
// outside the timing.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_memory_streams.h"
#include "bench/bench_system_up.h"
#include "bench/movie_scene.h"
#include "bench/mpeg4_peer.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_image_encoder.h"
#include "system/s_stream.h"
#include "system/s_system.h"

namespace {

using bench_support::Hash;
using bench_support::SpanInput;
using bench_support::VectorOutput;

using bench_peer::Psnr;

using namespace Kolmo;

using bench_scene::kH;
using bench_scene::kPixels;
using bench_scene::kW;
using bench_scene::kFrames;
constexpr int kMpegQuantiser = 5;
// The movie benchmark takes its difference threshold from this preset too, so changing it can
// shift the balance of key and difference frames. The still pictures use preset 3 through
// Parameters().
constexpr uint32_t kMoviePreset = 2;

using bench_scene::Movie;

// The movie's frames at 32 bits a pixel, as difference frames need.
const std::vector<std::vector<uint8_t>>& Movie32() {
  // Built once on first use, so the conversion runs only once. Callers fetch the frames before
  // their timed loop.
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f;
    for (const auto& frame : Movie()) {
      // Presetting every byte to 255 leaves the fourth byte of each pixel at 255, since the loop
      // below overwrites only the first three.
      std::vector<uint8_t> p(kPixels * 4, 255);
      for (size_t i = 0; i < kPixels; ++i) std::memcpy(&p[i * 4], &frame[i * 3], 3);
      f.push_back(std::move(p));
    }
    return f;
  }();
  return frames;
}

using bench_support::EnsureSystem;

// The common header for encoder and decoder; both must be initialised with the same bit depth. The
// movie passes 32, while DecodeHeader() starts from the 24-bit form and replaces size and
// sampling.
ZRIImageInfo Header(uint32_t bpp = 24) {
  ZRIImageInfo h{};
  h.version = kZRIPresetVersion;
  h.transformation = kZRITransformDCT;
  h.architecture = kZRIArchitectureGamma;
  h.formatType = MirelGL::formatRGB;
  h.width = kW;
  h.height = kH;
  h.bitsPerPixel = bpp;
  h.samplingFlags = kZRISamplingHalfChroma;
  h.blockingDegree = 3;
  return h;
}

// Describes packed rows without padding: depth 24 gives 3 bytes a pixel and 3840 a row, depth 32
// gives 4 and 5120.
MirelGL::MGLImageInfo Info(uint32_t depth) {
  MirelGL::MGLImageInfo i;
  i.format = MirelGL::formatRGB;
  i.depth = depth;
  i.width = kW;
  i.height = kH;
  i.pitchPixel = int32_t(depth / 8);
  i.pitchLine = kW * i.pitchPixel;
  return i;
}

// Wraps the caller's 32-bit pixels without copying them, so the vector behind the pointer must
// stay alive and keep its size while the record is in use.
MirelGL::MGLImageBuffer Record(uint8_t* pixels) {
  MirelGL::MGLImageBuffer b;
  b.info = Info(32);
  b.pixels = pixels;
  return b;
}

// Starts from preset 3 and allows the coded size an eighth either way. A target of 115,200 bytes
// gives bounds of 100,800 and 129,600.
IMAGE_ENCODE_PARAMETER Parameters(int32_t targetBytes) {
  IMAGE_ENCODE_PARAMETER p;
  ZRIImageInfo unused = Header();
  p.LoadPreset(3, &unused);
  // The bounds are set after LoadPreset so that the preset cannot replace them.
  p.maxCodedSize = targetBytes + targetBytes / 8;
  p.minCodedSize = targetBytes - targetBytes / 8;
  return p;
}

// ---- still picture ----

void BM_EncodeZRILossy(benchmark::State& state) {
  EnsureSystem();
  // Only the first movie frame is used, so the JPEG benchmark below codes exactly the same pixels.
  const std::vector<uint8_t>& picture = Movie()[0];
  MGLImageEncoder encoder;
  encoder.SetProcessorCount(uint32_t(state.range(0)));
  if (encoder.Initialize(Header()) != 0) return state.SkipWithError("initialise");
  // 1280 * 720 / 8 = 115,200 bytes, which is 1 bit per pixel.
  encoder.SetEncodeParameter(Parameters(kW * kH / 8));
  size_t coded = 0;
  std::vector<uint8_t> stream;
  for (auto _ : state) {
    VectorOutput out;
    MGLEncodeBitStream bits(1 << 16);
    bits.AttachOutputStream(&out);
    if (encoder.EncodeImage(Info(24), picture.data(), &bits, 0) != 0) return state.SkipWithError("encode");
    // The size has to be read before the swap, which leaves out.bytes_ with the previous
    // iteration's stream. The last stream is kept for the decode after the loop.
    coded = out.bytes_.size();
    std::swap(stream, out.bytes_);
  }
  // Decoded once, outside the timing, for the quality figure.
  MGLImageDecoder decoder;
  std::vector<uint8_t> decoded(picture.size());
  SpanInput in(stream.data(), stream.size());
  MGLDecodeBitStream dbits(1 << 16);
  dbits.AttachInputStream(&in);
  // If this decode fails the run still reports its speed and size, only without the dB counter.
  if (decoder.Initialize(Header()) == 0 && decoder.DecodeImage(Info(24), decoded.data(), &dbits, 0) == 0)
    state.counters["dB"] = Psnr(decoded.data(), 3, picture.data(), 3, kPixels);
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
  state.counters["bpp"] = double(coded) * 8 / (double(kW) * kH);
}
// Argument: the encoder's processor count (1: one thread; 0: every
// processor, its DCT rows and rate-control pass on row workers).
BENCHMARK(BM_EncodeZRILossy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole life of a compressor is timed, from creation to freeing its output, and so is the copy
// into stream.
void BM_EncodeJpegTurbo(benchmark::State& state) {
  const std::vector<uint8_t>& picture = Movie()[0];
  size_t coded = 0;
  std::vector<uint8_t> stream;
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard error manager ends the process on a fatal error, which is why no result codes
    // are tested here.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from a null buffer makes libjpeg allocate and grow the memory itself; the caller
    // then owns it and releases it with free().
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    // A libjpeg-turbo extension that reads blue-first rows directly. It must be set before
    // jpeg_set_defaults, which derives the coded colour space and 4:2:0 sampling from it.
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<uint8_t*>(&picture[size_t(c.next_scanline) * kW * 3]);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The final size and buffer address are settled by jpeg_finish_compress, so both are read only
    // after it and before the free below.
    coded = size;
    stream.assign(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    free(buffer);
  }
  // Decoded once, outside the timing, for the quality figure.
  jpeg_decompress_struct d;
  jpeg_error_mgr derr;
  d.err = jpeg_std_error(&derr);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), stream.size());
  jpeg_read_header(&d, TRUE);
  // jpeg_read_header chooses a default output format, so the override has to come after it and
  // before jpeg_start_decompress.
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  std::vector<uint8_t> decoded(picture.size());
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &decoded[size_t(d.output_scanline) * kW * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  state.counters["dB"] = Psnr(decoded.data(), 3, picture.data(), 3, kPixels);
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
  state.counters["bpp"] = double(coded) * 8 / (double(kW) * kH);
}
BENCHMARK(BM_EncodeJpegTurbo)->Unit(benchmark::kMillisecond);

// ---- movie ----

// Decodes one stream into frame (difference frames onto the forward
// reference); 0 on success.
int32_t DecodeFrame(MGLImageDecoder& decoder, const std::vector<uint8_t>& stream, std::vector<uint8_t>* frame,
                    const std::vector<uint8_t>* reference) {
  SpanInput in(stream.data(), stream.size());
  MGLDecodeBitStream bits(1 << 16);
  bits.AttachInputStream(&in);
  uint32_t flags = 0;
  const MirelGL::MGLImageInfo info = Info(32);
  // A null reference means a key frame. Otherwise the earlier picture is handed over first and the
  // flag tells the decoder to apply the stream to it; frame must be a different buffer, as the
  // reference is read meanwhile.
  if (reference != nullptr) {
    decoder.SetReferenceImages(&info, reference->data(), nullptr, nullptr);
    flags = kZRIDecodeDifference;
  }
  return decoder.DecodeImage(info, frame->data(), &bits, flags);
}

// Runs a closed loop: each frame is analysed against the decoded previous one, coded as key or
// difference, then decoded to become the next reference. Decoding and the frame copies are
// therefore part of the measured time, the PSNR is not.
void BM_MovieZRILossy(benchmark::State& state) {
  EnsureSystem();
  const auto& movie = Movie32();
  size_t coded = 0;
  double psnr = 0;
  for (auto _ : state) {
    // Encoder and decoder are new in each pass, so no state carries over from the end of the
    // previous one.
    MGLImageEncoder encoder;
    MGLImageDecoder decoder;
    decoder.SetProcessorCount(1);
    if (encoder.Initialize(Header(32)) != 0 || decoder.Initialize(Header(32)) != 0)
      return state.SkipWithError("initialise");
    IMAGE_ENCODE_PARAMETER p;
    ZRIImageInfo unused = Header(32);
    p.LoadPreset(kMoviePreset, &unused);
    encoder.SetEncodeParameter(p);
    // reconstruction holds the last decoded frame and next receives the new one; work is the copy
    // given to the encoder.
    std::vector<uint8_t> reconstruction(movie[0].size()), next(movie[0].size()), work;
    // Reset here so that size and quality describe one pass and do not add up over several.
    coded = 0;
    psnr = 0;
    int keys = 0;
    for (int t = 0; t < kFrames; ++t) {
      VectorOutput out;
      MGLEncodeBitStream bits(1 << 16);
      bits.AttachOutputStream(&out);
      uint32_t flags = 0;
      // The analysis takes a writable picture, so it works on a copy and the cached movie stays
      // unchanged for the PSNR and for other passes.
      work = movie[t];
      // Frame 0 has no predecessor; it keeps flags at 0 and is always a key frame.
      if (t > 0) {
        MirelGL::MGLImageBuffer current = Record(work.data());
        MirelGL::MGLImageBuffer previous = Record(reconstruction.data());
        int32_t change = 0;
        if (encoder.AnalyzeDifferentialFrame(&current, &previous, &change) != 0) return state.SkipWithError("analyse");
        // A change measure below the preset's threshold selects difference coding; one equal to it
        // or above selects a key frame.
        if (change < p.keyFrameThreshold) {
          flags = kZRIEncodeDifference;
        } else {
          // A key frame needs the plain picture, so the copy handed to the analysis is replaced by
          // the source frame.
          work = movie[t];
          // Counts only key frames forced by the threshold; the opening one is not included, so 0
          // means the movie has a single key frame.
          ++keys;
        }
      }
      if (encoder.EncodeImage(Info(32), work.data(), &bits, flags) != 0) return state.SkipWithError("encode");
      coded += out.bytes_.size();
      // The decoder must follow the encoder's choice: the reference is passed exactly when the
      // frame was coded as a difference.
      if (DecodeFrame(decoder, out.bytes_, &next, flags ? &reconstruction : nullptr) != 0)
        return state.SkipWithError("decode");
      // The decoded frame, not the source, becomes the next reference. That is what a player would
      // have, so coding errors do not build up unseen from frame to frame.
      std::swap(next, reconstruction);
      state.PauseTiming();
      psnr += Psnr(reconstruction.data(), 4, movie[t].data(), 4, kPixels);
      state.ResumeTiming();
    }
    state.counters["keys"] = keys;
  }
  // One pass counts 1280 * 720 * 60 = 55,296,000 pixels.
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH * kFrames);
  state.counters["bpp"] = double(coded) * 8 / (double(kW) * kH * kFrames);
  // The mean of the frames' dB values, which is not the same as the PSNR of the mean error.
  state.counters["dB"] = psnr / kFrames;
}
BENCHMARK(BM_MovieZRILossy)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MovieMPEG4(benchmark::State& state) {
  const auto& movie = Movie();
  size_t coded = 0;
  bench_peer::Frames packets;
  for (auto _ : state) {
    // A null return means success; otherwise the text returned is shown as the reason for
    // skipping.
    if (const char* error = bench_peer::Mpeg4Encode(movie, kW, kH, kMpegQuantiser, &coded, &packets))
      return state.SkipWithError(error);
  }
  // Computed after the loop from the packets of the last pass, so decoding them is not timed.
  const double psnr = bench_peer::Mpeg4MeanPsnr(movie, kW, kH, packets);
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH * kFrames);
  state.counters["bpp"] = double(coded) * 8 / (double(kW) * kH * kFrames);
  state.counters["dB"] = psnr;
}
BENCHMARK(BM_MovieMPEG4)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- decoding ----

constexpr int32_t kDW = 1920, kDH = 1080;
// The cast makes the product a size_t, so the buffer sizes derived from it are computed in that
// type too.
constexpr size_t kDPixels = size_t(kDW) * kDH;

// The lossless benchmark's pictures, packed BGR.
double GridNoise(int32_t x, int32_t y, int32_t cell, uint32_t salt) {
  // Cell and fraction along each axis: y = 50 with cell 17 gives gy = 2 and fy = 16 / 17, about
  // 0.94.
  const int32_t gx = x / cell, gy = y / cell;
  const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
  // The hash formula has to stay equal to ValueNoise in the lossless benchmark, or the two
  // programs would no longer measure the same picture.
  auto at = [&](int32_t i, int32_t j) { return double(Hash(uint32_t(i * 7919 + j * 104729) ^ salt) & 255); };
  const double a = at(gx, gy) + (at(gx + 1, gy) - at(gx, gy)) * fx;
  const double b = at(gx, gy + 1) + (at(gx + 1, gy + 1) - at(gx, gy + 1)) * fx;
  return a + (b - a) * fy;
}

// The grain generator advances once per channel in row order, so reordering these loops or the
// channels would change the picture even with the same seed.
std::vector<uint8_t> PhotoPicture() {
  std::vector<uint8_t> p(kDPixels * 3);
  uint32_t seed = 7;
  for (int32_t y = 0; y < kDH; ++y)
    for (int32_t x = 0; x < kDW; ++x) {
      const double t = GridNoise(x, y, 96, 1) * 0.6 + GridNoise(x, y, 17, 2) * 0.25;
      const double light = 0.5 + 0.5 * std::sin(x * 0.002 + y * 0.003);
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double grain = double((seed >> 24) & 7) - 3.5;
        const double v = t * (0.6 + 0.15 * c) + light * (60 + 30 * c) + grain;
        // The clamp is needed because the brightest channel can reach about 318.6 before it; the
        // conversion then drops the fraction.
        p[(size_t(y) * kDW + x) * 3 + c] = uint8_t(std::fmin(255.0, std::fmax(0.0, v)));
      }
    }
  return p;
}

std::vector<uint8_t> FlatPicture() {
  std::vector<uint8_t> pixels(kDPixels * 3);
  for (int32_t y = 0; y < kDH; ++y)
    for (int32_t x = 0; x < kDW; ++x) {
      // Pixel (500, 200) lies in panel column 3 and row 2, so its key is 3 * 31 + 2 = 95.
      const uint32_t panel = Hash(uint32_t((x / 160) * 31 + (y / 90)));
      const bool border = x % 160 < 3 || y % 90 < 3;
      // A sum of 170 gives 170 / 24 = 7, a multiple of 7 and so in a band; a sum of 30 gives 1 and
      // is not.
      const bool band = ((x + y) / 24) % 7 == 0;
      uint8_t* p = &pixels[(size_t(y) * kDW + x) * 3];
      if (border) {
        p[0] = 40, p[1] = 40, p[2] = 48;
      } else if (band && (panel & 1)) {
        p[0] = uint8_t(panel >> 8), p[1] = 230, p[2] = uint8_t(y / 5);
      } else if (panel & 2) {
        p[0] = uint8_t(panel >> 16), p[1] = uint8_t(panel >> 24), p[2] = uint8_t(x % 160 + 60);
      } else {
        p[0] = uint8_t(panel >> 16), p[1] = uint8_t(panel >> 24), p[2] = uint8_t(panel >> 4);
      }
    }
  return pixels;
}

// Used both to encode in Case() and to decode in the benchmark. The sampling passed in the two
// places must match, or the decoder would be set up for another stream layout.
ZRIImageInfo DecodeHeader(uint32_t sampling) {
  ZRIImageInfo h = Header();
  h.width = kDW;
  h.height = kDH;
  h.samplingFlags = sampling;
  return h;
}

MirelGL::MGLImageInfo DecodeInfo(uint32_t depth) {
  MirelGL::MGLImageInfo i = Info(depth);
  i.width = kDW;
  i.height = kDH;
  // Has to be recomputed, because Info() derived it from the movie's width: at 32 bits a row is
  // 7680 bytes here, not 5120.
  i.pitchLine = kDW * i.pitchPixel;
  return i;
}

std::vector<uint8_t> JpegEncode(const std::vector<uint8_t>& picture, int quality, bool full) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = kDW;
  c.image_height = kDH;
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // The defaults give luma 2 x 2 and chroma 1 x 1. Lowering luma to 1 x 1 makes all three
  // components equal, which is 4:4:4. It must follow jpeg_set_defaults, which would undo it, and
  // precede jpeg_start_compress.
  if (full) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&picture[size_t(c.next_scanline) * kDW * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copied before the free, because the memory belongs to the caller once compression has
  // finished.
  std::vector<uint8_t> out(buffer, buffer + size);
  free(buffer);
  return out;
}

// The target must hold 1920 * 1080 * 4 = 8,294,400 bytes; rows are written packed, one scanline
// per call.
bool JpegDecode(const std::vector<uint8_t>& stream, uint8_t* bgra) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), stream.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&d);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = bgra + size_t(d.output_scanline) * kDW * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// One picture coded both ways at about the same size.
struct DecodeCase {
  // An empty zri marks a case that has not been built or could not be coded; jpeg is then empty as
  // well, since it is made last.
  std::vector<uint8_t> picture, zri, jpeg;
  int quality = 0;
};

// Builds each of the four combinations on first request and returns the stored one afterwards, so
// the ZRI and JPEG benchmarks share the same streams. Both indexes must be 0 or 1. After a failure
// zri stays empty, so the next call tries again.
const DecodeCase& Case(int64_t picture, int64_t full) {
  static DecodeCase cases[2][2];
  DecodeCase& c = cases[picture][full];
  if (!c.zri.empty()) return c;
  EnsureSystem();
  c.picture = picture == 0 ? PhotoPicture() : FlatPicture();
  MGLImageEncoder encoder;
  if (encoder.Initialize(DecodeHeader(full ? kZRISamplingFull : kZRISamplingHalfChroma)) != 0) return c;
  // Rate control toward about 1 bit per pixel, as the still-picture case.
  IMAGE_ENCODE_PARAMETER p = Parameters(int32_t(kDPixels / 8));
  encoder.SetEncodeParameter(p);
  VectorOutput out;
  MGLEncodeBitStream bits(1 << 16);
  bits.AttachOutputStream(&out);
  if (encoder.EncodeImage(DecodeInfo(24), c.picture.data(), &bits, 0) != 0) return c;
  c.zri = std::move(out.bytes_);
  // The JPEG quality whose size is nearest the ZRI stream's (sizes grow
  // with the quality, so a bisection finds it).
  int lo = 1, hi = 100;
  // Narrows to the lowest quality whose JPEG is at least as large as the ZRI stream. From 1 to 100
  // the first try is 50; if that is too small the range becomes 51 to 100, otherwise 1 to 50. At
  // most seven encodes are needed, and if even 100 is too small the search ends there.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (JpegEncode(c.picture, mid, full != 0).size() < c.zri.size()) lo = mid + 1; else hi = mid;
  }
  std::vector<uint8_t> best = JpegEncode(c.picture, lo, full != 0);
  c.quality = lo;
  // The search stops at or above the target, but one step lower may be nearer. With a ZRI stream
  // of 259,200 bytes, 258,000 at the lower quality beats 262,000 at the higher one. A tie keeps
  // the higher quality.
  if (lo > 1) {
    std::vector<uint8_t> below = JpegEncode(c.picture, lo - 1, full != 0);
    if (std::abs(double(below.size()) - double(c.zri.size())) < std::abs(double(best.size()) - double(c.zri.size())))
      best = std::move(below), c.quality = lo - 1;
  }
  c.jpeg = std::move(best);
  return c;
}

double PsnrBgra(const std::vector<uint8_t>& bgra, const std::vector<uint8_t>& bgr) {
  // The 4 and 3 are the bytes per pixel of the decoded and the source picture.
  return Psnr(bgra.data(), 4, bgr.data(), 3, kDPixels);
}

// Arguments: picture (0 photo, 1 flat), sampling (0 4:1:1, 1 4:4:4),
// processors (0: every one).
void BM_DecodeZRILossy(benchmark::State& state) {
  // Fetching the case before the loop keeps picture generation, encoding and the JPEG quality
  // search out of the timing.
  const DecodeCase& c = Case(state.range(0), state.range(1));
  if (c.zri.empty()) return state.SkipWithError("encode");
  // A 0 is replaced by the machine's thread count here, so that the threads counter shows the real
  // number. hardware_concurrency() may return 0 when it cannot tell, hence the lower bound of 1.
  const uint32_t processors =
      state.range(2) != 0 ? uint32_t(state.range(2)) : std::max(1u, std::thread::hardware_concurrency());
  MGLImageDecoder decoder;
  decoder.SetProcessorCount(processors);
  if (decoder.Initialize(DecodeHeader(state.range(1) ? kZRISamplingFull : kZRISamplingHalfChroma)) != 0)
    return state.SkipWithError("initialise");
  std::vector<uint8_t> bgra(kDPixels * 4);
  for (auto _ : state) {
    // Decoding consumes the input, so each iteration starts a new reader at the beginning of the
    // stream.
    SpanInput in(c.zri.data(), c.zri.size());
    MGLDecodeBitStream bits(1 << 16);
    bits.AttachInputStream(&in);
    // The stream was coded from 24-bit pixels and is written out at 32 bits, matching the JPEG
    // side's BGRA output.
    if (decoder.DecodeImage(DecodeInfo(32), bgra.data(), &bits, 0) != 0) return state.SkipWithError("decode");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kDPixels));
  state.counters["bpp"] = double(c.zri.size()) * 8 / double(kDPixels);
  // Taken from what the last iteration left in the buffer, outside the timing.
  state.counters["dB"] = PsnrBgra(bgra, c.picture);
  state.counters["threads"] = double(processors);
}
// The product gives eight runs: two pictures, two samplings, and one thread or every processor.
BENCHMARK(BM_DecodeZRILossy)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DecodeJpegTurbo(benchmark::State& state) {
  const DecodeCase& c = Case(state.range(0), state.range(1));
  if (c.jpeg.empty()) return state.SkipWithError("encode");
  std::vector<uint8_t> bgra(kDPixels * 4);
  for (auto _ : state) JpegDecode(c.jpeg, bgra.data());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kDPixels));
  state.counters["bpp"] = double(c.jpeg.size()) * 8 / double(kDPixels);
  state.counters["dB"] = PsnrBgra(bgra, c.picture);
  state.counters["quality"] = c.quality;
  // 100 means equal sizes, and 250,000 against 259,200 bytes shows about 96.5. The division is
  // sound because a JPEG exists only once the ZRI stream does.
  state.counters["size%"] = 100.0 * double(c.jpeg.size()) / double(c.zri.size());
}
BENCHMARK(BM_DecodeJpegTurbo)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Lossy movies through the media-file writer against libavcodec's MPEG-4
// Visual encoder, in memory: 60 frames of 1280 x 720 with synthetic motion
// (a panning textured background and a moving disc). The writer's frame
// coder and reconstruction run on every processor the process may use
// (taskset limits them), the peer on one thread.
//  - the writer: key frame 0 only, reference distance 3 (two deferred
//    bidirectional frames between reference frames), the coder parameters
//    of a preset (argument), every frame coded both ways as the writer
//    does, references reconstructed by decoding;
//  - MPEG-4: one key frame, then P frames, at a fixed quantiser (argument),
//    fed through libswscale's BGR to 4:2:0 conversion.
// Counters: frames per second (items), coded bits per frame (bits) and the
// mean PSNR of the decoded frames against the source (dB), measured once
// outside the timing; the ZRI file is read back by the registry decoder.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_memory_streams.h"
#include "bench/bench_system_up.h"
#include "bench/movie_scene.h"
#include "bench/mpeg4_peer.h"
#include "common/mirelgl/mgl_image.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_media_file_writer.h"
#include "kolmo/mgl_zr_image_decoder.h"
#include "kolmo/zri_image_layout.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"

namespace {

using bench_peer::Psnr;

using bench_scene::kFrames;
using bench_scene::kH;
using bench_scene::kPixels;
using bench_scene::kW;

using bench_scene::Movie;

using bench_support::EnsureSystem;

// Copies a BGR frame into a 32-bit image.
void Fill(MirelGL::MGLImage& image, const std::vector<uint8_t>& bgr) {
  MirelGL::MGLImageBuffer b;
  MirelGL::MGLImageBufferLock lock(&image, b, MirelGL::MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < kH; ++y) {
    uint8_t* line = b.pixels + ptrdiff_t(y) * b.info.pitchLine;
    for (int32_t x = 0; x < kW; ++x) std::memcpy(line + 4 * x, &bgr[(size_t(y) * kW + x) * 3], 3);
  }
}

void BM_MovieWriterZRI(benchmark::State& state) {
  EnsureSystem();
  const auto& movie = Movie();
  const uint32_t preset = uint32_t(state.range(0));
  MirelGL::MGLImage frame;
  if (frame.CreateImage(kW, kH, MirelGL::formatRGB, 32, 0) != 0) return state.SkipWithError("image");
  MSystem::SSmartBuffer file;
  for (auto _ : state) {
    file.Seek(0, 0);
    file.SetEndOfFile();
    Kolmo::MGLMediaFileWriter writer;
    ZRIImageInfo header = {};
    header.formatType = MirelGL::formatRGB;
    header.width = kW;
    header.height = -kH;
    header.bitsPerPixel = 32;
    Kolmo::IMAGE_ENCODE_PARAMETER parameter;
    parameter.LoadPreset(preset, &header);
    if (writer.Open(&file, zriKindMovie, false) != 0 || writer.BeginFileHeader(0, 0, 3) != 0 ||
        writer.WriteImageInfo(header) != 0 || writer.EndFileHeader() != 0)
      return state.SkipWithError("header");
    writer.SetEncodeParameters(parameter);
    if (writer.BeginStream() != 0) return state.SkipWithError("stream");
    for (int t = 0; t < kFrames; ++t) {
      state.PauseTiming();
      Fill(frame, movie[t]);
      state.ResumeTiming();
      if (writer.WriteImageFrame(&frame) != 0) return state.SkipWithError("frame");
    }
    if (writer.EndStream(kFrames * 33) != 0) return state.SkipWithError("end");
    writer.Close();
  }
  const double bytes = double(file.GetLength());
  file.Seek(0, 0);
  MirelGL::MGLImage decoded;
  MirelGL::MGLZRImageDecoder decoder;
  if (decoder.DecodeImage(&decoded, &file, 0) != 0 || decoded.GetFrameCount() != kFrames)
    return state.SkipWithError("decode");
  double psnr = 0;
  for (int t = 0; t < kFrames; ++t) {
    decoded.SelectFrame(uint32_t(t), -1);
    MirelGL::MGLImageBuffer b;
    MirelGL::MGLImageBufferLock lock(&decoded, b, MirelGL::MGLImageObject::lockRead);
    std::vector<uint8_t> packed(kPixels * 4);
    for (int32_t y = 0; y < kH; ++y)
      std::memcpy(&packed[size_t(y) * kW * 4], b.pixels + ptrdiff_t(y) * b.info.pitchLine, size_t(kW) * 4);
    psnr += Psnr(packed.data(), 4, movie[t].data(), 3, kPixels);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  state.counters["bits"] = bytes * 8 / kFrames;
  state.counters["dB"] = psnr / kFrames;
}
BENCHMARK(BM_MovieWriterZRI)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MovieMPEG4(benchmark::State& state) {
  const auto& movie = Movie();
  size_t coded = 0;
  bench_peer::Frames packets;
  for (auto _ : state) {
    if (const char* error = bench_peer::Mpeg4Encode(movie, kW, kH, int(state.range(0)), &coded, &packets))
      return state.SkipWithError(error);
  }
  const double psnr = bench_peer::Mpeg4MeanPsnr(movie, kW, kH, packets);
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  state.counters["bits"] = double(coded) * 8 / kFrames;
  state.counters["dB"] = psnr;
}
BENCHMARK(BM_MovieMPEG4)->DenseRange(2, 10, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

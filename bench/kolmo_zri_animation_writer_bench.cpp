// The old layer's movie writer against libavcodec's MPEG-4 Visual encoder:
// the 60 frames of 1280 x 720 of the movie-writer benchmarks (bench/
// movie_scene.h) with 2 seconds of stereo sound, written into memory.
//  - the writer: lossy DCT at a preset (argument 0), key frame 0 only, two
//    deferred frames between reference frames, QMA sound; argument 1 turns
//    the encoder thread on (the difference coding of a frame runs beside
//    its key coding);
//  - MPEG-4: one key frame then P frames at a fixed quantiser, one thread.
// Counters: frames per second (items) and coded bits per frame (bits).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/movie_scene.h"
#include "bench/mpeg4_peer.h"
#include "kolmo/image_encode_parameter.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/qma_sound_layout.h"
#include "kolmo/zri_animation_writer.h"
#include "kolmo/zri_image_layout.h"
#include "system/s_system.h"

namespace {

using bench_scene::kFrames;
using bench_scene::kH;
using bench_scene::kW;
using bench_scene::Movie;

constexpr uint32_t kRate = 22050;
constexpr uint32_t kSamplesPerFrame = kRate / 30;

void BM_AnimationWriter(benchmark::State& state) {
  // The system layer detects the processor's SIMD forms.
  static const bool ready = (MSystem::Initialize(), kolmoInitializeTransformTables(), true);
  (void)ready;
  const auto& movie = Movie();
  const bool thread = state.range(1) != 0;
  std::vector<int16_t> pcm(2 * kSamplesPerFrame);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(4000 * std::sin(i * 0.031));
  double bytes = 0;
  for (auto _ : state) {
    EMemoryFile file;
    file.Create(0);
    ZRIAnimationWriter writer;
    ZRIImageInfo header{};
    header.formatType = 1;
    header.width = kW;
    header.height = kH;
    header.bitsPerPixel = 24;
    Kolmo::IMAGE_ENCODE_PARAMETER parameter;
    parameter.LoadPreset(uint32_t(state.range(0)), &header);
    QMASoundInfo sound{};
    sound.version = Kolmo::kQMAVersion;
    sound.transformation = Kolmo::kQMATransformLapped;
    sound.architecture = Kolmo::kQMACoderHuffman;
    sound.channelCount = 2;
    sound.samplesPerSecond = kRate;
    sound.blockDegree = 10;
    sound.overlapDegree = 1;
    sound.bitsPerSample = 16;
    if (writer.Open(&file) != 0 || writer.BeginFileHeader(0) != 0 || writer.WriteImageInfo(header) != 0 ||
        writer.WriteSoundInfo(sound) != 0 || writer.EndFileHeader() != 0)
      return state.SkipWithError("header");
    writer.SetImageEncodeParameter(parameter);
    writer.EnableMultiThread(thread);
    if (writer.BeginStream() != 0) return state.SkipWithError("stream");
    for (int t = 0; t < kFrames; ++t) {
      ZGL_IMAGE_INFO image{};
      image.formatFlags = 1;
      image.pixels = const_cast<uint8_t*>(movie[t].data());
      image.width = kW;
      image.height = kH;
      image.bitsPerPixel = 24;
      image.pitch = kW * 3;
      image.imageBytes = image.pitch * kH;
      if (writer.WriteSound(pcm.data(), kSamplesPerFrame) != 0 || writer.WriteImageFrame(image) != 0)
        return state.SkipWithError("frame");
    }
    if (writer.EndStream(kFrames * 33) != 0) return state.SkipWithError("end");
    bytes = file.GetLength();
    writer.Close();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  state.counters["bits"] = bytes * 8 / kFrames;
}
BENCHMARK(BM_AnimationWriter)->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_MovieMPEG4(benchmark::State& state) {
  const auto& movie = Movie();
  size_t coded = 0;
  bench_peer::Frames packets;
  for (auto _ : state) {
    if (const char* error = bench_peer::Mpeg4Encode(movie, kW, kH, int(state.range(0)), &coded, &packets))
      return state.SkipWithError(error);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  state.counters["bits"] = double(coded) * 8 / kFrames;
}
BENCHMARK(BM_MovieMPEG4)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

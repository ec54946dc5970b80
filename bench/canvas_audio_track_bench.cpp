// The canvas audio track's speed change: WriteQueued resampling 60 s of
// 44.1 kHz stereo 16-bit PCM at pitch 0.75 and 1.5 (into an output that
// takes everything), beside libsamplerate's SRC_LINEAR converter on the
// same input with its short/float conversions. Counters: audio seconds per
// CPU second.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_system_up.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_tracks.h"

namespace {

using namespace MirelGL;

// Measures how fast a canvas audio track drains its queue while changing speed, and gives
// libsamplerate the same job. Both benchmarks take their PCM from Input, which is built once,
// outside the timed loops. BenchTrack copies it straight into the queue it inherits, and Sink,
// installed through the player creator, swallows the output, so no sound device sets the pace.
constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 60;
// 2,646,000 stereo frames, that is 5,292,000 samples or 10,584,000 bytes, which fits the 32-bit
// byte counts used below.
constexpr uint32_t kFrames = kRate * kSeconds;

const std::vector<int16_t>& Input() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> v(size_t{kFrames} * 2);
    for (uint32_t i = 0; i < kFrames; ++i) {
      // Peaks of 9000 and 7000 stay inside the 16-bit range, so neither cast can overflow.
      v[i * 2] = static_cast<int16_t>(std::lround(9000.0 * std::sin(i * 0.0627)));
      v[i * 2 + 1] = static_cast<int16_t>(std::lround(7000.0 * std::sin(i * 0.0311 + 0.7)));
    }
    return v;
  }();
  return pcm;
}

// An output that takes every byte and keeps none.
class Sink : public MGLSoundPlayerInterface {
 public:
  int32_t Open(const MGLSoundFormat*) override { return 0; }
  int32_t Close() override { return 0; }
  int32_t WriteStatic(const void*, uint32_t) override { return 1; }
  int32_t PrepareStream(uint32_t) override { return 0; }
  // Claims the full count, so the writer never has to hold bytes back and the drain loop below can
  // run without waiting for playback.
  uint32_t Write(const void*, uint32_t bytes) override { return bytes; }
  int32_t Play(int64_t) override { return 0; }
  int32_t Stop() override { return 0; }
  int32_t Pause() override { return 0; }
  int32_t Restart() override { return 0; }
  int32_t GetVolume(float*, uint32_t) override { return 1; }
  int32_t SetVolume(const float*, uint32_t) override { return 0; }
  bool IsPlaying() override { return true; }
  bool IsPaused() override { return false; }
  int64_t GetPlayingPosition() override { return 0; }
  int32_t SeekPosition(int64_t) override { return 0; }
};

MGLSoundPlayerInterface* MakeSink(void*) { return new Sink; }

// The track with its queue filled directly and its output open.
class BenchTrack : public S3DCanvasAudioTrackController {
 public:
  // The format has to match Input: 44.1 kHz, two channels, 16 bits. The output is opened here, so
  // the player creator must be installed before a track is constructed.
  explicit BenchTrack(double pitch) {
    m_format = MGLSoundFormat{0, kRate, 2, 16};
    m_bOutputOpen = m_output.Open(&m_format) == 0;
    m_fpSpeed = pitch;
  }
  // PutBuffer hands out the room and CommitBuffer counts it as queued, so the copy has to sit
  // between the two.
  void Queue(const std::vector<int16_t>& pcm) {
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    std::memcpy(m_samples.PutBuffer(bytes), pcm.data(), bytes);
    m_samples.CommitBuffer(bytes);
  }
};

void BM_TrackWriteQueued(benchmark::State& state) {
  bench_support::EnsureSystem();
  MGLSoundPlayer::SetPlayerCreator(&MakeSink, nullptr);
  const double pitch = state.range(0) / 100.0;
  BenchTrack track(pitch);
  const std::vector<int16_t>& pcm = Input();
  for (auto _ : state) {
    // The drain loop empties the queue, so each iteration refills it; the clock stops for that
    // copy.
    state.PauseTiming();
    track.Queue(pcm);
    state.ResumeTiming();
    while (track.GetQueuedBytes()) track.WriteQueued();
    benchmark::ClobberMemory();
  }
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
  MGLSoundPlayer::SetPlayerCreator(nullptr, nullptr);
}
BENCHMARK(BM_TrackWriteQueued)->Arg(75)->Arg(150)->Unit(benchmark::kMillisecond);

void BM_SrcLinear(benchmark::State& state) {
  const double pitch = state.range(0) / 100.0;
  const std::vector<int16_t>& pcm = Input();
  // Slower playback needs more frames: 2,646,000 / 0.75 = 3,528,000, against 1,764,000 at 1.5. The
  // 16 extra frames leave room for rounding.
  const size_t outFrames = static_cast<size_t>(kFrames / pitch) + 16;
  std::vector<float> in(pcm.size()), out(outFrames * 2);
  std::vector<int16_t> shorts(outFrames * 2);
  int error = 0;
  SRC_STATE* src = src_new(SRC_LINEAR, 2, &error);
  for (auto _ : state) {
    // The previous iteration ended its stream with end_of_input, so the converter must be reset
    // before it takes new input.
    src_reset(src);
    src_short_to_float_array(pcm.data(), in.data(), static_cast<int>(pcm.size()));
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = kFrames;
    data.data_out = out.data();
    data.output_frames = static_cast<long>(outFrames);
    // The ratio is output rate over input rate, the inverse of the pitch: 0.75 becomes about
    // 1.333.
    data.src_ratio = 1.0 / pitch;
    data.end_of_input = 1;
    src_process(src, &data);
    src_float_to_short_array(out.data(), shorts.data(), static_cast<int>(data.output_frames_gen * 2));
    benchmark::DoNotOptimize(shorts.data());
  }
  src_delete(src);
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SrcLinear)->Arg(75)->Arg(150)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

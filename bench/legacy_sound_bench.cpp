// The old layer's mixing server in its stream-output mode against OpenAL
// Soft's loopback device: 8, 32 and 64 looping mono 16-bit sounds at
// 22.05 kHz mixed into 44.1 kHz stereo 16-bit, rendered into memory in
// pieces of 4096 frames. OpenAL's sources play with the default (linear)
// resampler, positioned at the listener. Counter: CPU ns per output frame
// (ns/frame, in seconds per frame as Google Benchmark prints it: x 1e9).
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "legacy/sound/e_wave_mixing_server.h"
#include "legacy/sound/e_wave_sound.h"
#include "system/s_system.h"
#include "zsl/e_stream_buffer.h"
#include "zsl/zsl_processor.h"

namespace {

constexpr uint32_t kSourceRate = 22050, kOutputRate = 44100, kPiece = 4096;
constexpr uint32_t kSourceFrames = kSourceRate * 2;  // two seconds, looped

void Start() {
  static const bool started = [] {
    MSystem::Initialize();
    qlnDetectProcessor(0);
    return true;
  }();
  (void)started;
}

// Sound k: a tone of its own frequency with a little of a second one.
std::vector<int16_t> Tone(uint32_t k) {
  std::vector<int16_t> s(kSourceFrames);
  const double f = 110.0 * (1.0 + 0.07 * k);
  for (uint32_t i = 0; i < kSourceFrames; ++i) {
    const double t = double(i) / kSourceRate;
    s[i] = static_cast<int16_t>(1500.0 * std::sin(2 * M_PI * f * t) + 300.0 * std::sin(2 * M_PI * 3.1 * f * t));
  }
  return s;
}

// CPU time per output frame, in ns.
void Counters(benchmark::State& state) {
  state.counters["ns/frame"] = benchmark::Counter(double(kPiece) * state.iterations(),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MixingServer(benchmark::State& state) {
  Start();
  const uint32_t channels = static_cast<uint32_t>(state.range(0));
  EStreamBuffer output;
  EWaveMixingServer server;
  if (server.OpenStreamOutput(&output, 100, 33, kOutputRate, 2, 16) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kSourceRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = kSourceRate * 2;
  std::vector<std::vector<int16_t>> tones;
  std::vector<EWaveSound*> sounds;
  for (uint32_t k = 0; k < channels; ++k) {
    tones.push_back(Tone(k));
    auto* sound = new EWaveSound(&server);
    sound->SetWaveData(&format, tones.back().data(), kSourceFrames * 2);
    sound->Play(true, platform::kNoHandle);
    sounds.push_back(sound);
  }
  std::vector<uint8_t> sink(kPiece * 4 * 2);
  for (auto _ : state) {
    server.RenderFrames(kPiece);
    while (output.GetLength()) output.Read(sink.data(), static_cast<uint32_t>(sink.size()));
  }
  for (EWaveSound* s : sounds) delete s;
  server.Close();
  Counters(state);
}

void BM_OpenALLoopback(benchmark::State& state) {
  const uint32_t channels = static_cast<uint32_t>(state.range(0));
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (!device) {
    state.SkipWithError("no loopback device");
    return;
  }
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                               ALC_FREQUENCY, static_cast<ALCint>(kOutputRate), ALC_MONO_SOURCES, 128,
                               0};
  ALCcontext* context = alcCreateContext(device, attributes);
  alcMakeContextCurrent(context);
  std::vector<ALuint> buffers(channels), sources(channels);
  alGenBuffers(static_cast<ALsizei>(channels), buffers.data());
  alGenSources(static_cast<ALsizei>(channels), sources.data());
  for (uint32_t k = 0; k < channels; ++k) {
    const std::vector<int16_t> tone = Tone(k);
    alBufferData(buffers[k], AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2), kSourceRate);
    alSourcei(sources[k], AL_BUFFER, static_cast<ALint>(buffers[k]));
    alSourcei(sources[k], AL_LOOPING, AL_TRUE);
    alSourcei(sources[k], AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(sources[k], AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcePlay(sources[k]);
  }
  std::vector<int16_t> out(kPiece * 2);
  for (auto _ : state) alcRenderSamplesSOFT(device, out.data(), kPiece);
  alDeleteSources(static_cast<ALsizei>(channels), sources.data());
  alDeleteBuffers(static_cast<ALsizei>(channels), buffers.data());
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
  Counters(state);
}

}  // namespace

BENCHMARK(BM_MixingServer)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenALLoopback)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// The software mixer: 16 lines at 44.1 kHz into a 48 kHz stereo 16-bit
// block of 10 ms, against SDL_AudioStream + SDL_MixAudioFormat and
// libsamplerate's SRC_LINEAR + a saturating add. The equaliser (N 2048,
// overlap 4, stereo) against an FFTW cosine-transform overlap-add.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <samplerate.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/mirelgl/media/mgl_sound_equalizer_filter.h"
#include "common/mirelgl/media/mgl_sound_pcm.h"
#include "common/mirelgl/media/mgl_sound_software_mixer.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "zsl/zsl_processor.h"

namespace {

using MirelGL::MGLSoundFormat;

// The line count enters the item count too, so changing it keeps items per second comparable
// between the three mixers.
constexpr int kLines = 16;
// Both numbers are the same 10 ms: 44100 * 0.010 = 441 frames in and 48000 * 0.010 = 480 out. They
// must change together, or a line would supply more or less input than one output block uses up.
constexpr uint32_t kInFrames = 441, kOutFrames = 480;
// Two channels of 16 bits make a frame of 4 bytes, which is where the frame counts times 4 below
// come from.
constexpr MGLSoundFormat kLineFormat = {0, 44100, 2, 16};
constexpr MGLSoundFormat kMixFormat = {0, 48000, 2, 16};

// The generator is seeded by the caller, so the same seed gives each mixer the same samples. Both
// ends of the range can be drawn; at amplitude 32768 a draw of 32768 turns into -32768 in the
// cast.
std::vector<int16_t> Noise(size_t samples, unsigned seed, int amplitude) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> s(-amplitude, amplitude);
  std::vector<int16_t> v(samples);
  for (auto& x : v) x = static_cast<int16_t>(s(random));
  return v;
}

// Our saturating add must agree with SDL's at full volume.
void CheckAddAgainstSdl() {
  // Full-range noise makes many sums leave the 16-bit range on both sides, so the clamping is
  // tested and not just the addition: 30000 + 10000 has to give 32767.
  std::vector<int16_t> a = Noise(4096, 1, 32768), b = Noise(4096, 2, 32768);
  std::vector<int16_t> ours = a, sdl = a;
  MirelGL::AddSaturateInt16(ours.data(), b.data(), 4096);
  // SDL takes the length in bytes, hence 4096 samples times 2.
  SDL_MixAudioFormat(reinterpret_cast<Uint8*>(sdl.data()), reinterpret_cast<const Uint8*>(b.data()), AUDIO_S16SYS,
                     4096 * 2, SDL_MIX_MAXVOLUME);
  if (ours != sdl) {
    std::fprintf(stderr, "the saturating add differs from SDL_MixAudioFormat\n");
    // Ending the process here keeps timings of two adds that do different work from being printed.
    std::abort();
  }
}

// A source without a read position: each Read starts again at the first sample, so the line never
// runs dry however many iterations are run.
class Line : public MirelGL::MGLSoundMixerInputInterface {
 public:
  explicit Line(unsigned seed) : m_data(Noise(kInFrames * 2, seed, 2000)) {}
  const MGLSoundFormat* GetFormat() override { return &kLineFormat; }
  // At most one block of 441 * 4 = 1764 bytes is handed out. A larger request gets a short count
  // and leaves the rest of the buffer untouched.
  uint32_t Read(void* buffer, uint32_t bytes) override {
    uint32_t n = std::min<uint32_t>(bytes, kInFrames * 4);
    std::memcpy(buffer, m_data.data(), n);
    return n;
  }
  // Gives the SDL and libsamplerate runs the same samples directly, without the mixer interface.
  const std::vector<int16_t>& Data() const { return m_data; }

 private:
  std::vector<int16_t> m_data;
};

void BM_MixOurs(benchmark::State& state) {
  // Runs ahead of the timing loop, so the check costs nothing in the result.
  CheckAddAgainstSdl();
  MirelGL::MGLSoundSoftwareMixer mixer;
  mixer.SetFormat(kMixFormat);
  std::vector<Line> lines;
  for (int i = 0; i < kLines; ++i) lines.emplace_back(i + 10);
  // The addresses are taken in a second loop because emplace_back may move the lines while the
  // vector grows, which would leave earlier pointers dangling.
  for (Line& line : lines) mixer.AddInput(&line);
  std::vector<int16_t> out(kOutFrames * 2);
  for (auto _ : state) {
    mixer.Mix(10);
    mixer.ReadOutput(out.data(), kOutFrames * 4);
    benchmark::DoNotOptimize(out.data());
  }
  // An item is one output frame of one line, so an iteration counts 16 * 480 = 7680 in all three
  // mixers.
  state.SetItemsProcessed(state.iterations() * kLines * kOutFrames);
}

void BM_MixSdl(benchmark::State& state) {
  std::vector<Line> lines;
  std::vector<SDL_AudioStream*> streams;
  for (int i = 0; i < kLines; ++i) {
    lines.emplace_back(i + 10);
    // Each line needs its own stream, since a stream carries resampling state and unread samples
    // from one block to the next.
    streams.push_back(SDL_NewAudioStream(AUDIO_S16SYS, 2, 44100, AUDIO_S16SYS, 2, 48000));
  }
  std::vector<int16_t> out(kOutFrames * 2), converted(kOutFrames * 2 + 64);
  for (auto _ : state) {
    // The mix adds into this buffer, so it has to start from silence in each block.
    std::memset(out.data(), 0, out.size() * 2);
    for (int i = 0; i < kLines; ++i) {
      SDL_AudioStreamPut(streams[i], lines[i].Data().data(), kInFrames * 4);
      int got = SDL_AudioStreamGet(streams[i], converted.data(), kOutFrames * 4);
      // The stream may hold samples back and return fewer bytes than asked for, and a negative
      // result is an error. Only the bytes received are mixed.
      if (got > 0)
        SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()), reinterpret_cast<const Uint8*>(converted.data()),
                           AUDIO_S16SYS, static_cast<Uint32>(got), SDL_MIX_MAXVOLUME);
    }
    benchmark::DoNotOptimize(out.data());
  }
  for (SDL_AudioStream* s : streams) SDL_FreeAudioStream(s);
  state.SetItemsProcessed(state.iterations() * kLines * kOutFrames);
}

void BM_MixSamplerate(benchmark::State& state) {
  std::vector<Line> lines;
  std::vector<SRC_STATE*> states;
  for (int i = 0; i < kLines; ++i) {
    lines.emplace_back(i + 10);
    int error = 0;
    states.push_back(src_new(SRC_LINEAR, 2, &error));
  }
  std::vector<float> in(kInFrames * 2), converted(kOutFrames * 2 + 64);
  std::vector<int16_t> out(kOutFrames * 2), shorts(kOutFrames * 2 + 64);
  for (auto _ : state) {
    std::memset(out.data(), 0, out.size() * 2);
    for (int i = 0; i < kLines; ++i) {
      src_short_to_float_array(lines[i].Data().data(), in.data(), kInFrames * 2);
      // The zeroed structure leaves end_of_input at 0, so the converter treats the blocks as one
      // continuing signal.
      SRC_DATA data = {};
      data.data_in = in.data();
      data.input_frames = kInFrames;
      data.data_out = converted.data();
      data.output_frames = kOutFrames;
      data.src_ratio = 48000.0 / 44100.0;
      src_process(states[i], &data);
      // The converter reports how many frames it really made, at most the 480 allowed, so the loop
      // below stays inside the output block.
      const long samples = data.output_frames_gen * 2;
      src_float_to_short_array(converted.data(), shorts.data(), static_cast<int>(samples));
      for (long k = 0; k < samples; ++k) {
        // The sum is formed in int, where two 16-bit values can't overflow, and is clamped only
        // afterwards.
        int sum = out[k] + shorts[k];
        out[k] = static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  for (SRC_STATE* s : states) src_delete(s);
  state.SetItemsProcessed(state.iterations() * kLines * kOutFrames);
}

constexpr uint32_t kEqFrames = 44100;  // one second per iteration, in 10 ms pieces

void BM_EqualizerOurs(benchmark::State& state) {
  qlnDetectProcessor(0);  // as the library's start-up does: the SSE transforms
  kolmoInitializeTransformTables();
  const std::vector<int16_t> in = Noise(kEqFrames * 2, 5, 20000);
  MirelGL::MGLSoundEqualizerFilter filter;
  filter.SetTransform(11, 4);
  filter.SetFormat(&kLineFormat);
  std::vector<uint8_t> out(kEqFrames * 4 + 65536);
  for (auto _ : state) {
    for (uint32_t f = 0; f < kEqFrames; f += 441) {
      // The offset counts samples, two per frame, while the length counts bytes: 441 * 4 = 1764. A
      // second takes 100 such pieces.
      filter.Input(in.data() + 2 * f, 441 * 4);
      filter.Output(out.data(), static_cast<uint32_t>(out.size()));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kEqFrames);
}

// The same block scheme on FFTW's DCT-II / DCT-III pair, with a sine
// window on both sides (hop N/4, scaled to unity).
void BM_EqualizerFftw(benchmark::State& state) {
  constexpr int N = 2048, hop = 512;
  const std::vector<int16_t> in = Noise(kEqFrames * 2, 5, 20000);
  float* block = fftwf_alloc_real(N);
  float* spectrum = fftwf_alloc_real(N);
  float* back = fftwf_alloc_real(N);
  // Planning with FFTW_MEASURE overwrites the arrays, so the plans are made before any real data
  // is put in them.
  fftwf_plan forward = fftwf_plan_r2r_1d(N, block, spectrum, FFTW_REDFT10, FFTW_MEASURE);
  fftwf_plan inverse = fftwf_plan_r2r_1d(N, spectrum, back, FFTW_REDFT01, FFTW_MEASURE);
  // Each channel has N floats of its own in both buffers, starting at c * N.
  std::vector<float> window(N), history(2 * N, 0.0f), accumulator(2 * N, 0.0f);
  for (int k = 0; k < N; ++k) window[k] = static_cast<float>(std::sin(M_PI * (k + 0.5) / N));
  // With a hop of N/4, the squared sine window sums to 2 over the four blocks covering a sample,
  // so the factor is 1 / 4096 / 2 = 1 / 8192.
  const float scale = 1.0f / (2 * N) / 2.0f;  // the pair's 2N gain, the windows' overlap of 2
  std::vector<int16_t> out(kEqFrames * 2 + 2 * N);
  for (auto _ : state) {
    size_t written = 0;
    for (uint32_t f = 0; f + hop <= kEqFrames; f += hop) {
      for (int c = 0; c < 2; ++c) {
        float* h = history.data() + c * N;
        // The newest N - hop samples move to the front and the next 512 go in behind them. The
        // ranges overlap, which memmove allows and memcpy doesn't.
        std::memmove(h, h + hop, sizeof(float) * (N - hop));
        for (int k = 0; k < hop; ++k) h[N - hop + k] = in[2 * (f + k) + c] / 32768.0f;
        for (int k = 0; k < N; ++k) block[k] = h[k] * window[k];
        fftwf_execute(forward);
        fftwf_execute(inverse);
        float* a = accumulator.data() + c * N;
        // The hop already written out is dropped and the freed tail cleared before the new block
        // is added.
        std::memmove(a, a + hop, sizeof(float) * (N - hop));
        std::memset(a + N - hop, 0, sizeof(float) * hop);
        for (int k = 0; k < N; ++k) a[k] += back[k] * window[k] * scale;
        // The first hop samples have now received the last of their four contributions and are
        // final; the later ones still wait for more blocks.
        for (int k = 0; k < hop; ++k) {
          float v = std::nearbyint(a[k] * 32768.0f);
          out[written + 2 * k + c] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
      }
      // Advances by 1024 samples only after both channels, because each of them fills every second
      // slot of the same stretch.
      written += 2 * hop;
    }
    benchmark::DoNotOptimize(out.data());
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(inverse);
  fftwf_free(block);
  fftwf_free(spectrum);
  fftwf_free(back);
  state.SetItemsProcessed(state.iterations() * kEqFrames);
}

BENCHMARK(BM_MixOurs);
BENCHMARK(BM_MixSdl);
BENCHMARK(BM_MixSamplerate);
BENCHMARK(BM_EqualizerOurs);
BENCHMARK(BM_EqualizerFftw);

}  // namespace

BENCHMARK_MAIN();

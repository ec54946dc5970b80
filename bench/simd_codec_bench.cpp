// Float butterfly transforms against FFTW's REDFT10 / REDFT01, and PCM rate
// conversion against libsamplerate's SRC_LINEAR (its short/float conversions
// counted).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <samplerate.h>

#include <vector>

#include "simd/zsl_float_transforms.h"
#include "simd/zsl_pcm.h"
#include "zsl/qln_library.h"

namespace {

// Constructing the one static object initialises the library before any benchmark in this unit
// runs, so the transform and conversion benchmarks below need no set-up of their own.
struct Library {
  Library() { qlnInitializeLibrary(); }
};
const Library kLibrary;

void ButterflyForward(benchmark::State& state) {
  // The argument is the base-2 logarithm of the length: 3 gives 8 points and 11 gives 2,048.
  const int degree = int(state.range(0)), n = 1 << degree;
  std::vector<float> x(n), src(n), y(n), w(n);
  // A sawtooth from -8 to 8 with a period of 17 samples, so it does not line up with the
  // power-of-two length.
  for (int i = 0; i < n; ++i) x[i] = float(i % 17) - 8.0f;
  for (auto _ : state) {
    // Each pass starts from a fresh copy, so the input is the same whatever the transform does to
    // its source array. The copy is inside the timed loop and counts towards the result.
    src = x;
    zslFloatButterflyTransform(y.data(), 1, src.data(), w.data(), degree);
    benchmark::DoNotOptimize(y.data());
  }
}

void ButterflyInverse(benchmark::State& state) {
  const int degree = int(state.range(0)), n = 1 << degree;
  std::vector<float> x(n), y(n), w(n);
  for (int i = 0; i < n; ++i) x[i] = float(i % 17) - 8.0f;
  for (auto _ : state) {
    // The 1 follows the input pointer here, where the forward call has it after the output
    // pointer. The arguments cannot be swapped over by analogy.
    zslFloatInverseButterflyTransform(y.data(), x.data(), 1, w.data(), degree);
    benchmark::DoNotOptimize(y.data());
  }
}

// A forward and an inverse transform of two channels, one after the other
// or as pairs (the equaliser's pattern).
void ButterflyTwoChannels(benchmark::State& state, bool pair) {
  const int degree = int(state.range(0)), n = 1 << degree;
  std::vector<float> x(n), src(2 * n), y(2 * n), back(2 * n), w(2 * n);
  for (int i = 0; i < n; ++i) x[i] = float(i % 17) - 8.0f;
  // Each buffer holds both channels end to end. With degree 8, channel 0 takes floats 0 to 255 and
  // channel 1 floats 256 to 511.
  float* const s[2] = {src.data(), src.data() + n};
  float* const d[2] = {y.data(), y.data() + n};
  float* const b[2] = {back.data(), back.data() + n};
  float* const wk[2] = {w.data(), w.data() + n};
  // These are the forward outputs again, so the inverse transform reads what the forward one has
  // just written.
  const float* const c[2] = {d[0], d[1]};
  for (auto _ : state) {
    // The refill is timed, but it is identical for both variants and does not favour either.
    for (int t = 0; t < 2; ++t)
      for (int i = 0; i < n; ++i) s[t][i] = x[i];
    if (pair) {
      zslFloatButterflyTransformPair(d, s, wk, degree);
      zslFloatInverseButterflyTransformPair(b, c, wk, degree);
    } else {
      for (int t = 0; t < 2; ++t) {
        zslFloatButterflyTransform(d[t], 1, s[t], wk[t], degree);
        zslFloatInverseButterflyTransform(b[t], c[t], 1, wk[t], degree);
      }
    }
    benchmark::DoNotOptimize(back.data());
  }
}
void ButterflyTwoSingles(benchmark::State& state) { ButterflyTwoChannels(state, false); }
void ButterflyPairs(benchmark::State& state) { ButterflyTwoChannels(state, true); }

void Fftw(benchmark::State& state, fftw_r2r_kind kind) {
  const int n = 1 << state.range(0);
  float* in = fftwf_alloc_real(n);
  float* out = fftwf_alloc_real(n);
  // FFTW_MEASURE runs trial transforms that overwrite both arrays, so the plan has to be made
  // before the input is written.
  fftwf_plan plan = fftwf_plan_r2r_1d(n, in, out, kind, FFTW_MEASURE);
  for (int i = 0; i < n; ++i) in[i] = float(i % 17) - 8.0f;
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  // FFTW objects need FFTW's own release calls: the plan is destroyed first, then the arrays from
  // fftwf_alloc_real go back through fftwf_free.
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
void FftwRedft10(benchmark::State& state) { Fftw(state, FFTW_REDFT10); }
void FftwRedft01(benchmark::State& state) { Fftw(state, FFTW_REDFT01); }

BENCHMARK(ButterflyForward)->DenseRange(3, 11);
BENCHMARK(FftwRedft10)->DenseRange(3, 11);
BENCHMARK(ButterflyInverse)->DenseRange(3, 11);
BENCHMARK(FftwRedft01)->DenseRange(3, 11);
BENCHMARK(ButterflyTwoSingles)->DenseRange(8, 11);
BENCHMARK(ButterflyPairs)->DenseRange(8, 11);

constexpr uint32_t kSourceFrames = 22050;

WAVEFORMATEX Stereo16(uint32_t rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = 2;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  // Two channels of 16 bits make 4 bytes a frame, so 44,100 frames a second come to 176,400 bytes
  // a second.
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = rate * 4;
  return f;
}

void QuillonConvert(benchmark::State& state) {
  const WAVEFORMATEX src = Stereo16(uint32_t(state.range(0))), dst = Stereo16(uint32_t(state.range(1)));
  const uint32_t n = zslConvertPCMFrameCount(&src, &dst, kSourceFrames, 0);
  // The input has one frame more than kSourceFrames, and the output is sized from the full count,
  // while the conversion below uses a count worked out from one source frame fewer.
  std::vector<int16_t> in(2 * (kSourceFrames + 1)), out(2 * size_t(n));
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t((i * 7919) % 30000);
  // Keeps the source frames used within the buffer.
  const uint32_t frames = zslConvertPCMFrameCount(&src, &dst, kSourceFrames - 1, 0);
  for (auto _ : state) {
    zslConvertPCM(&dst, out.data(), &src, in.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
}

void SamplerateLinear(benchmark::State& state) {
  const double ratio = double(state.range(1)) / double(state.range(0));
  // Doubling the rate gives 44,100 output frames, plus 16 spare, so 44,116 are offered to the
  // converter.
  const long outFrames = long(kSourceFrames * ratio) + 16;
  std::vector<int16_t> in(2 * kSourceFrames), out(2 * size_t(outFrames));
  std::vector<float> fin(in.size()), fout(out.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t((i * 7919) % 30000);
  for (auto _ : state) {
    // The array helpers count samples, not frames: 22,050 stereo frames are 44,100 samples.
    src_short_to_float_array(in.data(), fin.data(), int(in.size()));
    SRC_DATA data{};
    data.data_in = fin.data();
    data.data_out = fout.data();
    data.input_frames = kSourceFrames;
    data.output_frames = outFrames;
    data.src_ratio = ratio;
    src_simple(&data, SRC_LINEAR, 2);
    // Only the frames actually produced are converted back, times 2 for the channels.
    src_float_to_short_array(fout.data(), out.data(), int(data.output_frames_gen * 2));
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(QuillonConvert)->Args({22050, 44100})->Args({44100, 48000});
BENCHMARK(SamplerateLinear)->Args({22050, 44100})->Args({44100, 48000});

}  // namespace

BENCHMARK_MAIN();

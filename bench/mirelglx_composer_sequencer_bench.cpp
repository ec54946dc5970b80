// Scalar sequencer over 1,000 spline keys against GSL's natural cubic
// spline (gsl_interp_cspline) on the same keys and sample points: table
// build per key and lookup per sample.
#include <benchmark/benchmark.h>
#include <gsl/gsl_spline.h>

#include <cmath>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"

using namespace MirelGL;

namespace {

constexpr int kKeys = 1000;
constexpr int kStep = 3;  // frames between keys

struct Keys {
  std::vector<double> x, y;
  Keys() {
    for (int k = 0; k < kKeys; ++k) {
      x.push_back(k * kStep);
      y.push_back(std::sin(k * 0.37) * 10.0 + k * 0.01);
    }
  }
};

const Keys& TheKeys() {
  static const Keys keys;
  return keys;
}

void Fill(S3DSceneComposer::ScalarSequencer& s) {
  s.SetInterpolateMethod(interpolateSpline);
  const Keys& k = TheKeys();
  for (int i = 0; i < kKeys; ++i) {
    s.InsertKeyFrame(static_cast<uint32_t>(i), S3DKeyFrame{static_cast<int32_t>(k.x[i]), 0, 1, 1});
    s.SetScalar(static_cast<uint32_t>(i), k.y[i]);
  }
}

void BM_SequencerSplineBuild(benchmark::State& state) {
  S3DSceneComposer::ScalarSequencer s;
  Fill(s);
  for (auto _ : state) {
    s.SetScalar(0, TheKeys().y[0]);  // invalidates
    s.UpdateAllFrameValues();
    benchmark::DoNotOptimize(s.GetFrameScalar(1.0));
  }
  state.counters["ns_per_key"] = benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_SequencerSplineBuild);

void BM_GslSplineBuild(benchmark::State& state) {
  const Keys& k = TheKeys();
  gsl_spline* spline = gsl_spline_alloc(gsl_interp_cspline, kKeys);
  for (auto _ : state) {
    gsl_spline_init(spline, k.x.data(), k.y.data(), kKeys);
    benchmark::ClobberMemory();
  }
  gsl_spline_free(spline);
  state.counters["ns_per_key"] = benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_GslSplineBuild);

// Sample points spread over the whole track, between frames.
std::vector<double> Samples() {
  std::vector<double> t;
  for (int i = 0; i < 4096; ++i) t.push_back(std::fmod(i * 7.31, (kKeys - 1) * kStep));
  return t;
}

void BM_SequencerSplineLookup(benchmark::State& state) {
  S3DSceneComposer::ScalarSequencer s;
  Fill(s);
  s.UpdateAllFrameValues();
  const std::vector<double> t = Samples();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.GetFrameScalar(t[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_SequencerSplineLookup);

void BM_GslSplineLookup(benchmark::State& state) {
  const Keys& k = TheKeys();
  gsl_spline* spline = gsl_spline_alloc(gsl_interp_cspline, kKeys);
  gsl_interp_accel* accel = gsl_interp_accel_alloc();
  gsl_spline_init(spline, k.x.data(), k.y.data(), kKeys);
  const std::vector<double> t = Samples();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gsl_spline_eval(spline, t[i], accel));
    i = (i + 1) & 4095;
  }
  gsl_interp_accel_free(accel);
  gsl_spline_free(spline);
}
BENCHMARK(BM_GslSplineLookup);

}  // namespace

BENCHMARK_MAIN();

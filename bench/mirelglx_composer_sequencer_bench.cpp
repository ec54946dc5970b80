// Sequencers against their peers on the same keys and sample points:
// 1,000 scalar spline keys and 1,000 vector spline keys against GSL's cubic
// spline (gsl_interp_cspline, per component), a 1,000-key rotation track
// against Eigen's Quaternion::slerp. Build per key, lookup per sample.
#include <benchmark/benchmark.h>
#include <gsl/gsl_spline.h>

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_matrix_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_vector_sequencer.h"

using namespace MirelGL;

namespace {

constexpr int kKeys = 1000;
// The keys lie on frames 0, 3, 6 and so on up to 999 * 3 = 2997, the end of the track.
constexpr int kStep = 3;  // frames between keys

// The key frames and values used by the sequencers and GSL alike. x must rise strictly, which GSL
// requires; y is a sine of amplitude 10 with a slow upward drift.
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

// Inserts the keys in rising frame order, each at its own index, and then sets the value at that
// index, which has to exist by then. The cast to int32_t loses nothing because each x is a whole
// multiple of kStep.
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
    // The value written is the one already there, so each pass repeats the same build with the
    // same result.
    s.SetScalar(0, TheKeys().y[0]);  // invalidates
    s.UpdateAllFrameValues();
    benchmark::DoNotOptimize(s.GetFrameScalar(1.0));
  }
  // The inverted rate is time divided by keys and iterations, in seconds with an SI prefix: a pass
  // of 20 us over 1,000 keys reads as 20n.
  state.counters["ns_per_key"] = benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_SequencerSplineBuild);

// The spline is allocated once and only gsl_spline_init is timed, which copies the points and
// solves for the coefficients anew on each pass.
void BM_GslSplineBuild(benchmark::State& state) {
  const Keys& k = TheKeys();
  gsl_spline* spline = gsl_spline_alloc(gsl_interp_cspline, kKeys);
  for (auto _ : state) {
    gsl_spline_init(spline, k.x.data(), k.y.data(), kKeys);
    // Makes the compiler treat the spline's memory as read, so the repeated builds are not
    // dropped.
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
  // fmod keeps each sample below frame 2997: i = 410 gives 2997.1, which wraps to 0.1. A sample
  // therefore always has a key on both sides, which BM_EigenSlerpLookup relies on.
  for (int i = 0; i < 4096; ++i) t.push_back(std::fmod(i * 7.31, (kKeys - 1) * kStep));
  return t;
}

void BM_SequencerSplineLookup(benchmark::State& state) {
  S3DSceneComposer::ScalarSequencer s;
  Fill(s);
  // Done before the loop so that the lookups do not include the build.
  s.UpdateAllFrameValues();
  const std::vector<double> t = Samples();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.GetFrameScalar(t[i]));
    // The mask works as a wrap because Samples returns 4096 values, a power of two. A different
    // count there needs a change in each lookup loop.
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_SequencerSplineLookup);

void BM_GslSplineLookup(benchmark::State& state) {
  const Keys& k = TheKeys();
  gsl_spline* spline = gsl_spline_alloc(gsl_interp_cspline, kKeys);
  // The accelerator remembers the last interval found. Successive samples lie 7.31 frames apart,
  // more than two 3-frame segments, so it mostly narrows the binary search instead of answering at
  // once.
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

// The components are y, -y and 0.5 * y, the same three curves the GSL vector benchmarks build, so
// both sides solve the same data.
void FillVector(S3DSceneComposer::VectorSequencer& s) {
  s.SetInterpolateMethod(interpolateSpline);
  const Keys& k = TheKeys();
  for (int i = 0; i < kKeys; ++i) {
    s.InsertKeyFrame(static_cast<uint32_t>(i), S3DKeyFrame{static_cast<int32_t>(k.x[i]), 0, 1, 1});
    s.SetVector(static_cast<uint32_t>(i), S3DVector{k.y[i], -k.y[i], 0.5 * k.y[i]});
  }
}

void BM_VectorSplineBuild(benchmark::State& state) {
  S3DSceneComposer::VectorSequencer s;
  FillVector(s);
  for (auto _ : state) {
    // Writes key 0 back unchanged, for the same reason as in BM_SequencerSplineBuild: the update
    // then has a build to do.
    s.SetVector(0, S3DVector{TheKeys().y[0], -TheKeys().y[0], 0.5 * TheKeys().y[0]});
    s.UpdateAllFrameValues();
    S3DVector v;
    benchmark::DoNotOptimize(s.GetFrameVector(v, 1.0));
  }
  state.counters["ns_per_key"] = benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_VectorSplineBuild);

// Three component splines, as the vector sequencer builds them.
void BM_GslVectorSplineBuild(benchmark::State& state) {
  const Keys& k = TheKeys();
  std::vector<double> y[3];
  // The comma operators make this one loop body that appends to all three component arrays,
  // keeping them as long as x.
  for (int i = 0; i < kKeys; ++i) y[0].push_back(k.y[i]), y[1].push_back(-k.y[i]), y[2].push_back(0.5 * k.y[i]);
  gsl_spline* spline[3];
  for (auto& sp : spline) sp = gsl_spline_alloc(gsl_interp_cspline, kKeys);
  for (auto _ : state) {
    // Each component has its own solve over the same x, so one pass is three full builds, while
    // the counter below still divides by 1,000 keys.
    for (int c = 0; c < 3; ++c) gsl_spline_init(spline[c], k.x.data(), y[c].data(), kKeys);
    benchmark::ClobberMemory();
  }
  for (auto& sp : spline) gsl_spline_free(sp);
  state.counters["ns_per_key"] = benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_GslVectorSplineBuild);

void BM_VectorSplineLookup(benchmark::State& state) {
  S3DSceneComposer::VectorSequencer s;
  FillVector(s);
  s.UpdateAllFrameValues();
  const std::vector<double> t = Samples();
  size_t i = 0;
  S3DVector v;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.GetFrameVector(v, t[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_VectorSplineLookup);

void BM_GslVectorSplineLookup(benchmark::State& state) {
  const Keys& k = TheKeys();
  std::vector<double> y[3];
  for (int i = 0; i < kKeys; ++i) y[0].push_back(k.y[i]), y[1].push_back(-k.y[i]), y[2].push_back(0.5 * k.y[i]);
  gsl_spline* spline[3];
  // One accelerator can serve all three splines because their x arrays are equal. The first
  // evaluation finds the interval for a sample and the other two hit it straight away.
  gsl_interp_accel* accel = gsl_interp_accel_alloc();
  for (int c = 0; c < 3; ++c) {
    spline[c] = gsl_spline_alloc(gsl_interp_cspline, kKeys);
    gsl_spline_init(spline[c], k.x.data(), y[c].data(), kKeys);
  }
  const std::vector<double> t = Samples();
  size_t i = 0;
  for (auto _ : state) {
    for (auto* sp : spline) benchmark::DoNotOptimize(gsl_spline_eval(sp, t[i], accel));
    i = (i + 1) & 4095;
  }
  gsl_interp_accel_free(accel);
  for (auto* sp : spline) gsl_spline_free(sp);
}
BENCHMARK(BM_GslVectorSplineLookup);

// Rotation keys: unit quaternions turning about a wandering axis.
std::vector<S3DQuaternion> RotationKeys() {
  std::vector<S3DQuaternion> q;
  for (int k = 0; k < kKeys; ++k) {
    const double a = k * 0.21, h = 0.5 * std::sin(k * 0.13);
    // Before normalising, the squared length is 1 + 0.3 * 0.3 = 1.09, so Normalize is needed to
    // get a unit quaternion.
    q.push_back(S3DQuaternion(std::cos(a), std::sin(a) * std::cos(h), std::sin(a) * std::sin(h), 0.3).Normalize());
  }
  return q;
}

// Sets no interpolation method, unlike Fill and FillVector, so the rotation track runs with the
// sequencer's default.
void FillRotation(S3DSceneComposer::RotationSequencer& s) {
  const std::vector<S3DQuaternion> q = RotationKeys();
  for (int i = 0; i < kKeys; ++i) {
    s.InsertKeyFrame(static_cast<uint32_t>(i), S3DKeyFrame{i * kStep, 0, 1, 1});
    s.SetKeyQuaternion(static_cast<uint32_t>(i), q[i]);
  }
}

void BM_RotationTrackBuild(benchmark::State& state) {
  S3DSceneComposer::RotationSequencer s;
  FillRotation(s);
  // Taken before the loop because RotationKeys computes all 1,000 keys on each call, which must
  // not be timed.
  const S3DQuaternion first = RotationKeys()[0];
  for (auto _ : state) {
    s.SetKeyQuaternion(0, first);
    s.UpdateAllFrameValues();
    S3DMatrix m;
    benchmark::DoNotOptimize(s.GetFrameMatrix(m, 1.0));
  }
  state.counters["ns_per_key"] = benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_RotationTrackBuild);

// Eigen slerps the same frames the table holds (kStep + 1 per segment is
// close: kStep per segment plus the first).
void BM_EigenSlerpTrack(benchmark::State& state) {
  std::vector<Eigen::Quaterniond> q;
  // Eigen's constructor takes the scalar part first, so q0 is passed as w and q1 to q3 as x, y and
  // z.
  for (const S3DQuaternion& k : RotationKeys()) q.emplace_back(k.q0, k.q1, k.q2, k.q3);
  // 999 segments of 3 frames plus the first key make 2998 entries, one for each frame from 0 to
  // 2997.
  std::vector<Eigen::Quaterniond> table((kKeys - 1) * kStep + 1);
  for (auto _ : state) {
    table[0] = q[0];
    size_t p = 1;
    // f runs from 1 to kStep, so each segment writes its end key (f = 3 gives a blend of 1) but
    // not its start, which the segment before has written. p thus ends exactly at the table's
    // size.
    for (int i = 1; i < kKeys; ++i)
      for (int f = 1; f <= kStep; ++f) table[p++] = q[i - 1].slerp(static_cast<double>(f) / kStep, q[i]);
    benchmark::ClobberMemory();
  }
  // Counted per key, not per frame: each key stands for about three slerps.
  state.counters["ns_per_key"] = benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_EigenSlerpTrack);

void BM_RotationTrackLookup(benchmark::State& state) {
  S3DSceneComposer::RotationSequencer s;
  FillRotation(s);
  // The track is brought up to date first, so the loop times only GetFrameMatrix, against a peer
  // that slerps on each lookup.
  s.UpdateAllFrameValues();
  const std::vector<double> t = Samples();
  size_t i = 0;
  S3DMatrix m;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.GetFrameMatrix(m, t[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_RotationTrackLookup);

// A lookup by Eigen: find the segment, slerp, make the matrix.
void BM_EigenSlerpLookup(benchmark::State& state) {
  std::vector<Eigen::Quaterniond> q;
  for (const S3DQuaternion& k : RotationKeys()) q.emplace_back(k.q0, k.q1, k.q2, k.q3);
  const std::vector<double> t = Samples();
  size_t i = 0;
  for (auto _ : state) {
    const double u = t[i] / kStep;
    // Sample 7.31 gives u = 2.437, so segment 2 and a blend of 0.437 between keys 2 and 3. Since
    // samples stay below 2997, seg is at most 998 and seg + 1 is still a valid key.
    const int seg = static_cast<int>(u);
    Eigen::Matrix3d m = q[seg].slerp(u - seg, q[seg + 1]).toRotationMatrix();
    benchmark::DoNotOptimize(m);
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_EigenSlerpLookup);

}  // namespace

BENCHMARK_MAIN();

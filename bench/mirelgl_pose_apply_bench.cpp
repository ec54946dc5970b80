// Applying an animated 200-bone pose to a model at rate 0.5 (blending each
// bone's current matrix toward the pose) against a glm loop doing the same
// per-bone work: frame position, quaternion lerp and normalise, the current
// matrix split into rotation and scale, slerp and scale blend, mat3_cast,
// offset blend. The items-per-second counters (bones) compare the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "bench_system_up.h"
#include "common/mirelgl/model/s3d_model_buffer.h"

namespace {

using namespace MirelGL;

// Generates one set of random bone keys and times two loops over it: one calls ApplyPoseTo on a
// model and a pose filled under the same strings, the other evaluates the keys with glm. Both
// start at time 0 and advance by the same step, so they sample the same sequence of moments. Bone
// state feeds back: each iteration blends from the matrices the previous one left.
constexpr int kBones = 200;
constexpr int kFrames = 30;
constexpr double kRate = 0.5;

struct Track {
  std::vector<glm::dquat> rotations;
  std::vector<glm::dvec3> offsets, scales;
};

std::vector<Track> MakeTracks() {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> any(-1.0, 1.0), scale(0.8, 1.2);
  std::vector<Track> tracks(kBones);
  for (Track& t : tracks) {
    for (int f = 0; f < kFrames; ++f) {
      // Argument evaluation order is unspecified, so which draw lands in which component can
      // differ between compilers. Both loops read the stored result, so they still work on equal
      // keys.
      t.rotations.push_back(glm::normalize(glm::dquat(any(random), any(random), any(random), any(random))));
      t.offsets.emplace_back(any(random), any(random), any(random));
      t.scales.emplace_back(scale(random), scale(random), scale(random));
    }
  }
  return tracks;
}

// The static is filled on the first call, during the setup of whichever benchmark runs first and
// outside its timing loop.
const std::vector<Track>& Tracks() {
  static const std::vector<Track> tracks = MakeTracks();
  return tracks;
}

std::u16string Name(int i) {
  std::u16string s = u"bone";
  for (char c : std::to_string(i)) s += char16_t(c);
  return s;
}

void BM_ApplyPoseTo(benchmark::State& state) {
  bench_support::EnsureSystem();
  S3DModelBuffer* model = new S3DModelBuffer;
  S3DModelPose* pose = new S3DModelPose;
  pose->SetMetaInfo({0, 1000, kFrames * 65536});
  for (int i = 0; i < kBones; ++i) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    model->AddBoneAs(Name(i).c_str(), bone);
    model->GetRootBone().AddSpace(bone);
    auto* j = new JointPose;
    for (int f = 0; f < kFrames; ++f) {
      const Track& t = Tracks()[size_t(i)];
      const glm::dquat& q = t.rotations[size_t(f)];
      j->rotation_frames.Add(S3DQuaternion(q.w, q.x, q.y, q.z));
      j->offset_frames.Add({t.offsets[size_t(f)].x, t.offsets[size_t(f)].y, t.offsets[size_t(f)].z});
      j->scale_frames.Add({t.scales[size_t(f)].x, t.scales[size_t(f)].y, t.scales[size_t(f)].z});
    }
    pose->SetJointPoseAs(Name(i).c_str(), j);
  }
  double time = 0.0;
  for (auto _ : state) {
    pose->ApplyPoseTo(model, kRate, time);
    time += 0.013;
    // Subtracting 1.0 instead of resetting keeps the overshoot, so successive cycles of about 77
    // steps sample slightly different times.
    if (time > 1.0) time -= 1.0;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(model->GetBoneAt(0)->GetLocalMatrix().m[0][0]);
  state.SetItemsProcessed(int64_t(state.iterations()) * kBones);
  delete pose;
  delete model;
}

void BM_GlmPoseLoop(benchmark::State& state) {
  struct Bone {
    glm::dmat3 local{1.0};
    glm::dvec3 position{0.0};
  };
  std::vector<Bone> bones(kBones);
  const std::vector<Track>& tracks = Tracks();
  double time = 0.0;
  for (auto _ : state) {
    const double x = std::clamp(time * (kFrames - 1), 0.0, double(kFrames - 1));
    // The upper bound keeps d + 1 inside the track. Time 0.5 gives x = 14.5, d = 14, f = 0.5; time
    // 1.0 gives x = 29, d = 28, f = 1, which is exactly the last frame.
    const int d = std::min(int(std::floor(x)), kFrames - 2);
    const double f = x - d;
    for (int i = 0; i < kBones; ++i) {
      const Track& t = tracks[size_t(i)];
      Bone& b = bones[size_t(i)];
      glm::dquat q = t.rotations[size_t(d)] + (t.rotations[size_t(d + 1)] - t.rotations[size_t(d)]) * f;
      // A component-wise lerp between two unit quaternions generally comes out shorter than 1, and
      // slerp expects unit input.
      q = glm::normalize(q);
      const glm::dvec3 s = glm::mix(t.scales[size_t(d)], t.scales[size_t(d + 1)], f);
      const glm::dvec3 o = glm::mix(t.offsets[size_t(d)], t.offsets[size_t(d + 1)], f);
      // The current matrix split into rotation and per-column scale.
      glm::dvec3 cs(glm::length(b.local[0]), glm::length(b.local[1]), glm::length(b.local[2]));
      glm::dmat3 n = b.local;
      // quat_cast needs unit columns, so the scale is divided out first. A column of almost zero
      // length is divided by 1 to avoid a division by zero.
      for (int c = 0; c < 3; ++c) n[c] /= (std::fabs(cs[c]) < 1e-8 ? 1.0 : cs[c]);
      const glm::dquat cq = glm::quat_cast(n);
      const glm::dquat r = glm::slerp(cq, q, kRate);
      const glm::dvec3 rs = glm::mix(cs, s, kRate);
      glm::dmat3 m = glm::mat3_cast(r);
      // Multiplying whole columns puts the scale back where the next iteration measures it, as
      // column lengths.
      for (int c = 0; c < 3; ++c) m[c] *= rs[c];
      b.local = m;
      b.position = glm::mix(b.position, o, kRate);
    }
    time += 0.013;
    if (time > 1.0) time -= 1.0;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(bones[0].local[0][0]);
  state.SetItemsProcessed(int64_t(state.iterations()) * kBones);
}

}  // namespace

BENCHMARK(BM_ApplyPoseTo)->UseRealTime();
BENCHMARK(BM_GlmPoseLoop)->UseRealTime();

BENCHMARK_MAIN();

// Skinning and morphing of a render buffer mesh against plain Eigen loops
// doing the same weighted sums, one thread each, in vertices per second:
// skinning 1 M vertices with 4 weight maps and joint rows over 64 bones
// (Matrix<float, 3, 4> per bone on the Eigen side), morphing 1 M vertices
// with 8 targets and per-vertex weights (positions and normals).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdint>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Fills one large set of random vertices, weights, bones and targets, loads it into two render
// buffers, and times their deformation against Eigen loops reading the same arrays. Shared builds
// everything on first use, outside the timing loops. The engine benchmarks re-mark their entry as
// changed before each call, and the Eigen ones recompute all vertices on each pass.
constexpr uint32_t kVertices = 1u << 20;
constexpr uint32_t kMaps = 4, kBones = 64, kTargets = 8;

// Weights are indexed [map][vertex] and target data [target][vertex]. Joints form one flat array
// with a full row of vertices per map, so the joint of vertex v in map r is at r * kVertices + v.
struct Data {
  std::vector<S4DFloatVector> positions, normals;
  std::vector<std::vector<float>> weights;
  std::vector<uint32_t> joints;
  std::vector<S3DFloatMatrix> bones;
  std::vector<S3DFloatVector> offsets;
  std::vector<std::vector<S4DFloatVector>> targetPositions, targetNormals;
  std::vector<std::vector<float>> targetWeights;
  int32_t applied[kTargets];
  float applicationWeights[kTargets];
  S3DRenderBuffer* skin = nullptr;
  S3DRenderBuffer* morph = nullptr;
};

// The data is never freed, so references and entry pointers taken by the benchmarks stay valid
// until exit.
Data& Shared() {
  static Data* data = [] {
    MSystem::Initialize();
    auto* d = new Data;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), w(0.0f, 1.0f);
    std::uniform_int_distribution<uint32_t> bone(0, kBones - 1);
    for (uint32_t v = 0; v < kVertices; ++v) {
      d->positions.push_back({u(rng), u(rng), u(rng), 1});
      d->normals.push_back({u(rng), u(rng), u(rng), 0});
    }
    d->weights.assign(kMaps, std::vector<float>(kVertices));
    for (uint32_t r = 0; r < kMaps; ++r)
      for (uint32_t v = 0; v < kVertices; ++v) {
        // Each weight is at most 0.25, so the four of a vertex add up to no more than 1, and
        // usually to less: they are not normalised.
        d->weights[r][v] = w(rng) * 0.25f;
        // The push order has to follow the map-then-vertex loops, because both the render buffer
        // and BM_SkinEigen get the rows in this layout.
        d->joints.push_back(bone(rng));
      }
    for (uint32_t b = 0; b < kBones; ++b) {
      // Nine independent random values, so the bones are not rotations and skinned normals do not
      // keep unit length.
      d->bones.push_back(S3DFloatMatrix(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)));
      d->offsets.push_back({u(rng), u(rng), u(rng)});
    }
    d->targetPositions.resize(kTargets);
    d->targetNormals.resize(kTargets);
    d->targetWeights.resize(kTargets);
    for (uint32_t t = 0; t < kTargets; ++t) {
      for (uint32_t v = 0; v < kVertices; ++v) {
        d->targetPositions[t].push_back({u(rng), u(rng), u(rng), 1});
        d->targetNormals[t].push_back({u(rng), u(rng), u(rng), 0});
        // Every third vertex has full weight in all targets; the others get a random weight per
        // target.
        d->targetWeights[t].push_back(v % 3 == 0 ? 1.0f : w(rng));
      }
      d->applied[t] = static_cast<int32_t>(t);
      d->applicationWeights[t] = 0.1f;
    }

    d->skin = new S3DRenderBuffer;
    d->skin->SetBufferUnitSize(64u << 20);
    d->skin->AddIndexedPrimitive(nullptr, 0, 0, kVertices, kVertices, d->positions.data(), d->normals.data(), nullptr,
                                 nullptr, nullptr);
    d->skin->SetBoneJointMap(0, kBones, kMaps, d->joints.data());
    // The list names four rows, so it has to change together with kMaps: a larger kMaps would
    // leave null pointers at the end.
    const float* rows[kMaps] = {d->weights[0].data(), d->weights[1].data(), d->weights[2].data(),
                                d->weights[3].data()};
    d->skin->SetBoneWeightMap(0, kMaps, rows);
    d->skin->SetBoneMatrix(0, kBones, d->bones.data(), d->offsets.data());

    d->morph = new S3DRenderBuffer;
    d->morph->SetBufferUnitSize(64u << 20);
    d->morph->AddIndexedPrimitive(nullptr, 0, 0, kVertices, kVertices, d->positions.data(), d->normals.data(),
                                  nullptr, nullptr, nullptr);
    // Room for the targets is made before the loop fills each one by its index.
    d->morph->AllocateMorphing(0, kTargets);
    for (uint32_t t = 0; t < kTargets; ++t) {
      d->morph->SetMorphingTargetMesh(0, static_cast<int32_t>(t), kVertices, d->targetPositions[t].data(),
                                      d->targetNormals[t].data(), nullptr, nullptr);
      d->morph->SetMorphingTargetWeight(0, static_cast<int32_t>(t), kVertices, d->targetWeights[t].data());
    }
    d->morph->SetMorphingApplication(0, d->applied, d->applicationWeights, kTargets);
    return d;
  }();
  return *data;
}

void BM_SkinRenderBuffer(benchmark::State& state) {
  Data& d = Shared();
  S3DRenderBuffer::RenderEntry* e = d.skin->GetEntryAt(0);
  for (auto _ : state) {
    // The bones do not change between iterations, so the entry is marked as changed again before
    // each call.
    e->fDeformChanged = 1;
    d.skin->ApplySkinning(e);
    benchmark::DoNotOptimize(e->pvSkinnedVertex[kVertices / 2].x);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

void BM_SkinEigen(benchmark::State& state) {
  Data& d = Shared();
  std::vector<Eigen::Matrix<float, 3, 4>> bones(kBones);
  for (uint32_t b = 0; b < kBones; ++b) {
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) bones[b](i, k) = d.bones[b].m[i][k];
    // The offset becomes the fourth column, so one product with (x, y, z, 1) applies the bone's
    // matrix and translation together.
    bones[b](0, 3) = d.offsets[b].x;
    bones[b](1, 3) = d.offsets[b].y;
    bones[b](2, 3) = d.offsets[b].z;
  }
  // Allocated before the loop, so the timing covers the sums and not the allocation.
  std::vector<Eigen::Vector4f> out(kVertices), outN(kVertices);
  for (auto _ : state) {
    for (uint32_t v = 0; v < kVertices; ++v) {
      const Eigen::Vector4f p(d.positions[v].x, d.positions[v].y, d.positions[v].z, 1.0f);
      const Eigen::Vector3f n(d.normals[v].x, d.normals[v].y, d.normals[v].z);
      Eigen::Vector3f sp = Eigen::Vector3f::Zero(), sn = Eigen::Vector3f::Zero();
      for (uint32_t r = 0; r < kMaps; ++r) {
        const float w = d.weights[r][v];
        // A zero weight adds nothing to either sum, so its two matrix products are skipped.
        if (w == 0.0f) continue;
        const Eigen::Matrix<float, 3, 4>& m = bones[d.joints[r * kVertices + v]];
        sp += w * (m * p);
        // Normals are directions: leaving out the fourth column keeps the translation away from
        // them.
        sn += w * (m.leftCols<3>() * n);
      }
      out[v] << sp, 1.0f;
      outN[v] << sn, 0.0f;
    }
    benchmark::DoNotOptimize(out[kVertices / 2].x());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

void BM_MorphRenderBuffer(benchmark::State& state) {
  Data& d = Shared();
  S3DRenderBuffer::RenderEntry* e = d.morph->GetEntryAt(0);
  for (auto _ : state) {
    e->fApplicationChanged = 1;
    d.morph->ApplyMorphing(e);
    benchmark::DoNotOptimize(e->pvMorphedVertex[kVertices / 2].x);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

void BM_MorphEigen(benchmark::State& state) {
  Data& d = Shared();
  using Map = Eigen::Map<const Eigen::Matrix<float, 4, Eigen::Dynamic>>;
  // Views each vertex as a column of four floats without copying. This relies on S4DFloatVector
  // being x, y, z, w in a row with no padding.
  const Map own(&d.positions[0].x, 4, kVertices), ownN(&d.normals[0].x, 4, kVertices);
  Eigen::Matrix<float, 4, Eigen::Dynamic> out(4, kVertices), outN(4, kVertices);
  Eigen::ArrayXf s(kVertices);
  for (auto _ : state) {
    s.setZero();
    for (uint32_t t = 0; t < kTargets; ++t)
      s += d.applicationWeights[t] * Eigen::Map<const Eigen::ArrayXf>(d.targetWeights[t].data(), kVertices);
    // The mesh's own share is whatever the targets leave. A vertex with full weights has s = 8 *
    // 0.1 = 0.8 and keeps 0.2 of itself.
    const Eigen::RowVectorXf base = (1.0f - s).matrix().transpose();
    // A diagonal matrix on the right scales columns, so each vertex is multiplied by its own
    // factor.
    out = own * base.asDiagonal();
    outN = ownN * base.asDiagonal();
    for (uint32_t t = 0; t < kTargets; ++t) {
      const Eigen::RowVectorXf f =
          d.applicationWeights[t] * Eigen::Map<const Eigen::RowVectorXf>(d.targetWeights[t].data(), kVertices);
      // The shares add up to 1 and all inputs have w = 1, so the morphed positions keep w at 1 up
      // to rounding; for normals it stays 0.
      out += Map(&d.targetPositions[t][0].x, 4, kVertices) * f.asDiagonal();
      outN += Map(&d.targetNormals[t][0].x, 4, kVertices) * f.asDiagonal();
    }
    benchmark::DoNotOptimize(out(0, kVertices / 2));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

}  // namespace

BENCHMARK(BM_SkinRenderBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkinEigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MorphRenderBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MorphEigen)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Vertex batch kernels, plain and SSE forms, beside the same expressions in
// Eigen over Map<Matrix<float, 4, Dynamic>>. Items are vertices.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/mgl_vector_kernels.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;
using Vertices = Eigen::Map<Eigen::Matrix<float, 4, Eigen::Dynamic>>;
using ConstVertices = Eigen::Map<const Eigen::Matrix<float, 4, Eigen::Dynamic>>;

// Buffers for n vertices: four floats each in dst and src, one mask weight, and one entry in each
// colour array. The fixed seed gives each form of a kernel the same starting values.
struct Data {
  explicit Data(size_t n) : dst(n * 4), src(n * 4), mask(n), pairs(n), srcPairs(n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    for (float& f : dst) f = d(rng);
    for (float& f : src) f = d(rng);
    // One vertex in four masked out, as a sparse morph target leaves them.
    for (size_t i = 0; i < n; ++i) mask[i] = (i % 4 == 0) ? 0.0f : 0.5f;
    for (auto& c : pairs) c = {uint32_t(rng()), uint32_t(rng())};
    for (auto& c : srcPairs) c = {uint32_t(rng()), uint32_t(rng())};
  }
  std::vector<float> dst, src, mask;
  std::vector<S3DColor> pairs, srcPairs;
};

// Changes a process-wide flag that remains as set after the benchmark ends, so each benchmark with
// two forms sets it again before its loop. The SSE form needs a processor that has these
// instructions.
void SetSse(bool sse) {
  if (sse)
    MSystem::g_cpuFeatures |= MSystem::CPU_FEATURE_SSE;
  else
    MSystem::g_cpuFeatures &= ~MSystem::CPU_FEATURE_SSE;
}

// Views the floats as vertices of four, so the vector's size must be a multiple of 4, which Data
// ensures with n * 4.
S4DFloatVector* V4(std::vector<float>& v) { return reinterpret_cast<S4DFloatVector*>(v.data()); }

void BM_Weighted4(benchmark::State& state, bool sse) {
  const size_t n = size_t(state.range(0));
  Data data(n);
  SetSse(sse);
  for (auto _ : state) {
    // The target isn't reset between iterations, so each pass works on the result of the one
    // before.
    mglAddWeightedVectors4(V4(data.dst), V4(data.src), 0.25f, uint32_t(n));
    benchmark::ClobberMemory();
  }
  // Counts vertices, not floats, so one item stands for four components.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Weighted4Eigen(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Data data(n);
  // Eigen stores columns one after the other, so each column of four is one vertex and the map
  // needs no copy.
  Vertices dst(data.dst.data(), 4, Eigen::Index(n));
  ConstVertices src(data.src.data(), 4, Eigen::Index(n));
  for (auto _ : state) {
    // Evaluated element by element without a temporary. Eigen picks its instructions when it is
    // compiled, so the flag set by SetSse has no effect here.
    dst += 0.25f * src;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Masked4(benchmark::State& state, bool sse) {
  const size_t n = size_t(state.range(0));
  Data data(n);
  SetSse(sse);
  for (auto _ : state) {
    mglAddMaskedVectors4(V4(data.dst), V4(data.src), 0.25f, data.mask.data(), uint32_t(n));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Masked4Eigen(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Data data(n);
  Vertices dst(data.dst.data(), 4, Eigen::Index(n));
  ConstVertices src(data.src.data(), 4, Eigen::Index(n));
  Eigen::Map<const Eigen::RowVectorXf> mask(data.mask.data(), Eigen::Index(n));
  for (auto _ : state) {
    // A diagonal matrix on the right scales whole columns, which gives each vertex its own weight:
    // 0 for vertices 0, 4 and 8, and 0.5 * 0.25 = 0.125 for those between them.
    dst += src * (mask * 0.25f).asDiagonal();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_ColorPairs(benchmark::State& state, bool sse) {
  const size_t n = size_t(state.range(0));
  Data data(n);
  SetSse(sse);
  for (auto _ : state) {
    // This kernel has no Eigen counterpart; its plain and SSE forms are compared with each other.
    mglAddWeightedColorPairs(data.pairs.data(), data.srcPairs.data(), 0.004f, uint32_t(n));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Transform(benchmark::State& state, bool sse) {
  const size_t n = size_t(state.range(0));
  Data data(n);
  // The same nine coefficients, row by row, stand in the Eigen version; change both together.
  const S3DFloatMatrix m(0.5f, -1.0f, 0.25f, 1.0f, 0.5f, 0.0f, 0.0f, 0.75f, 1.5f);
  SetSse(sse);
  for (auto _ : state) {
    m.TransformVectors(V4(data.dst), V4(data.src), uint32_t(n), {1.0f, 2.0f, 3.0f});
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_TransformEigen(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Data data(n);
  Eigen::Matrix4f m;
  // The offset (1, 2, 3) forms the fourth column, and the zero row sets w of the result to 0. A
  // source of (1, 1, 1, 1) gives x = 0.5 - 1 + 0.25 + 1 = 0.75, y = 3.5 and z = 5.25.
  m << 0.5f, -1.0f, 0.25f, 1.0f, 1.0f, 0.5f, 0.0f, 2.0f, 0.0f, 0.75f, 1.5f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f;
  Vertices dst(data.dst.data(), 4, Eigen::Index(n));
  // Mapped as writable, unlike in the other Eigen benchmarks, because the w row is overwritten
  // next.
  Eigen::Map<Eigen::Matrix<float, 4, Eigen::Dynamic>> src(data.src.data(), 4, Eigen::Index(n));
  // w of the sources is 1 so that the fourth column adds the offset.
  src.row(3).setOnes();
  for (auto _ : state) {
    // Writes the product directly into dst instead of through a temporary. This is valid because
    // source and target are separate arrays.
    dst.noalias() = m * src;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// At 16 bytes a vertex, the two sizes are 160 kB and 16 MB per array, so the second depends far
// more on memory speed.
BENCHMARK_CAPTURE(BM_Weighted4, plain, false)->Arg(10000)->Arg(1000000);
BENCHMARK_CAPTURE(BM_Weighted4, sse, true)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_Weighted4Eigen)->Arg(10000)->Arg(1000000);
BENCHMARK_CAPTURE(BM_Masked4, plain, false)->Arg(10000)->Arg(1000000);
BENCHMARK_CAPTURE(BM_Masked4, sse, true)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_Masked4Eigen)->Arg(10000)->Arg(1000000);
BENCHMARK_CAPTURE(BM_ColorPairs, plain, false)->Arg(10000)->Arg(1000000);
BENCHMARK_CAPTURE(BM_ColorPairs, sse, true)->Arg(10000)->Arg(1000000);
BENCHMARK_CAPTURE(BM_Transform, plain, false)->Arg(10000)->Arg(1000000);
BENCHMARK_CAPTURE(BM_Transform, sse, true)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_TransformEigen)->Arg(10000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();

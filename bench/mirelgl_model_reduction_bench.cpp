// Mesh reduction and clustering beside meshoptimizer:
//  - eight reduction passes at strength 0.5 (Recompute between them) on a
//    200 000-triangle scanned-like height field, against meshopt_simplify
//    to the triangle count the passes reach (time and both counts; a
//    digest of the final index list shows a faster reduction still gives
//    the same mesh);
//  - a model mesh of 100 000 triangles split into clusters of 256 against
//    meshopt_buildMeshlets (255 vertices, 256 triangles), with the
//    process's peak resident size after each (the peer runs first).
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench_system_up.h"
#include "platform/process.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_simple_mesh_reduction.h"

namespace {

using namespace MirelGL;

struct Mesh {
  std::vector<S4DFloatVector> positions;
  std::vector<uint32_t> indices;
};

// A height field of about `triangles` triangles: gentle hills with a fine
// noise, as a scan of a surface gives.
Mesh HeightField(uint32_t triangles) {
  Mesh m;
  uint32_t cells = 1;
  while (2 * (cells + 1) * (cells + 1) <= triangles) ++cells;
  const uint32_t side = cells + 1;
  uint32_t state = 2024;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      state = state * 1664525u + 1013904223u;
      const float noise = float(state >> 8) / float(1u << 24) * 0.02f;
      const float z = 3.0f * std::sin(x * 0.05f) * std::cos(y * 0.04f) + noise;
      m.positions.push_back(S4DFloatVector{float(x), float(y), z, 1.0f});
    }
  for (uint32_t y = 0; y < cells; ++y)
    for (uint32_t x = 0; x < cells; ++x) {
      const uint32_t a = y * side + x;
      m.indices.insert(m.indices.end(), {a, a + 1, a + side, a + 1, a + side + 1, a + side});
    }
  return m;
}

double PeakResidentMiB() { return double(platform::PeakResidentBytes()) / (1024.0 * 1024.0); }

uint32_t g_reachedTriangles = 0;

void BM_ReducePasses(benchmark::State& state) {
  bench_support::EnsureSystem();
  Mesh mesh = HeightField(200000);
  S3DRenderBuffer::RenderEntry entry{};
  entry.typePrimitive = primitiveTriangle;
  entry.countVertex = uint32_t(mesh.positions.size());
  entry.countIndex = uint32_t(mesh.indices.size());
  entry.pvVertex = mesh.positions.data();
  entry.pIndex = mesh.indices.data();
  uint32_t triangles = 0, digest = 0;
  for (auto _ : state) {
    S3DSimpleMeshReduction reduction;
    reduction.Initialize(&entry);
    for (int pass = 0; pass < 8; ++pass) {
      if (pass) reduction.Recompute();
      reduction.ReducePass(0.5);
    }
    triangles = reduction.GetResult().GetLength() / 3;
    benchmark::DoNotOptimize(triangles);
    state.PauseTiming();
    digest = 2166136261u;  // FNV-1a over the index bytes
    for (uint32_t i = 0; i < reduction.GetResult().GetLength(); ++i)
      for (int s = 0; s < 32; s += 8) digest = (digest ^ ((reduction.GetResult()[i] >> s) & 255)) * 16777619u;
    state.ResumeTiming();
  }
  g_reachedTriangles = triangles;
  state.counters["input_triangles"] = double(mesh.indices.size() / 3);
  state.counters["result_triangles"] = triangles;
  state.counters["result_digest"] = digest;
}

void BM_MeshoptSimplify(benchmark::State& state) {
  Mesh mesh = HeightField(200000);
  const size_t target = size_t{g_reachedTriangles ? g_reachedTriangles : 100000} * 3;
  std::vector<uint32_t> out(mesh.indices.size());
  size_t count = 0;
  for (auto _ : state) {
    float error = 0.0f;
    const size_t got = meshopt_simplify(out.data(), mesh.indices.data(), mesh.indices.size(), &mesh.positions[0].x,
                                        mesh.positions.size(), sizeof(S4DFloatVector), target, 1.0f, 0, &error);
    benchmark::DoNotOptimize(got);
    count = got;
  }
  state.counters["target_triangles"] = double(target / 3);
  state.counters["result_triangles"] = double(count / 3);
}

void BM_MeshoptBuildMeshlets(benchmark::State& state) {
  Mesh mesh = HeightField(100000);
  const size_t maxMeshlets = meshopt_buildMeshletsBound(mesh.indices.size(), 255, 256);
  size_t built = 0;
  for (auto _ : state) {
    std::vector<meshopt_Meshlet> meshlets(maxMeshlets);
    std::vector<unsigned int> vertices(maxMeshlets * 255);
    std::vector<unsigned char> triangles(maxMeshlets * 256 * 3);
    const size_t got = meshopt_buildMeshlets(meshlets.data(), vertices.data(), triangles.data(), mesh.indices.data(),
                                             mesh.indices.size(), &mesh.positions[0].x, mesh.positions.size(),
                                             sizeof(S4DFloatVector), 255, 256, 0.0f);
    // (DoNotOptimize on the variable itself read back 0 in the debug build.)
    benchmark::DoNotOptimize(got);
    built = got;
  }
  state.counters["parts"] = double(built);
  state.counters["peak_MiB"] = PeakResidentMiB();
}

void BM_SplitMeshIntoClusters(benchmark::State& state) {
  bench_support::EnsureSystem();
  Mesh mesh = HeightField(100000);
  std::vector<S4DFloatVector> normals(mesh.positions.size(), S4DFloatVector{0, 0, 1, 0});
  size_t parts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<S3DModelBuffer> model(new S3DModelBuffer);
    model->AddIndexedTriangleList(nullptr, 0, uint32_t(mesh.indices.size() / 3), uint32_t(mesh.positions.size()),
                                  mesh.positions.data(), normals.data(), nullptr, nullptr, mesh.indices.data());
    S3DModelBuffer::NameList names;
    state.ResumeTiming();
    model->SplitMeshIntoClusters(names, 0, 256);
    parts = names.GetLength();
    state.PauseTiming();
    names.RemoveAll();
    model.reset();
    state.ResumeTiming();
  }
  state.counters["parts"] = double(parts);
  state.counters["peak_MiB"] = PeakResidentMiB();
}

BENCHMARK(BM_ReducePasses)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MeshoptSimplify)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MeshoptBuildMeshlets)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SplitMeshIntoClusters)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// Dropping unused vertices of a 1 M-vertex model (16 meshes, every tenth
// vertex unused; positions, normals, UVs, colours and one bone's weights)
// beside meshoptimizer's vertex fetch remap with the remapped vertex and
// index buffers of the same arrays, in vertices per second.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench_system_up.h"
#include "common/mirelgl/model/s3d_model_buffer.h"

namespace {

using namespace MirelGL;

// Times the removal of unreferenced vertices from a model and the same job done by meshoptimizer
// on plain arrays. MakeArrays produces the shared vertex data once; MakeModel slices it into
// meshes with local indices, while the peer works on one index list over all vertices. Both
// operations change their input in place, so each iteration starts from an untimed copy. Both
// rates count the vertices put in, not those that survive.
constexpr uint32_t kMeshes = 16;
constexpr uint32_t kPerMesh = 65536;
constexpr uint32_t kVertices = kMeshes * kPerMesh;

// Triangles (k, k + 1, k + 2) over the used vertices of a mesh: every
// vertex whose number is 9 mod 10 is left out.
std::vector<uint32_t> MeshIndices() {
  // 6553 of the 65536 numbers end in 9, which leaves 58983 used vertices and 58981 triangles.
  std::vector<uint32_t> used;
  for (uint32_t k = 0; k < kPerMesh; ++k)
    if (k % 10 != 9) used.push_back(k);
  std::vector<uint32_t> indices;
  // Written as i + 2 so that a list shorter than three cannot wrap the unsigned size. Triangles
  // step over the gaps: i = 7 gives (7, 8, 10).
  for (size_t i = 0; i + 2 < used.size(); ++i) {
    indices.push_back(used[i]);
    indices.push_back(used[i + 1]);
    indices.push_back(used[i + 2]);
  }
  return indices;
}

struct Arrays {
  std::vector<S4DFloatVector> positions, normals;
  std::vector<S2DFloatVector> uvs;
  std::vector<S3DColor> colors;
  std::vector<float> weights;
  std::vector<uint32_t> indices;  // absolute, all meshes
};

Arrays MakeArrays() {
  Arrays a;
  a.positions.resize(kVertices);
  a.normals.resize(kVertices);
  a.uvs.resize(kVertices);
  a.colors.resize(kVertices);
  a.weights.resize(kVertices);
  for (uint32_t k = 0; k < kVertices; ++k) {
    // Gives each vertex its own position: k = 123456 lies at (456, 123).
    a.positions[k] = S4DFloatVector{float(k % 1000), float(k / 1000), 0.0f, 1.0f};
    a.normals[k] = S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f};
    a.uvs[k] = S2DFloatVector{float(k), 0.5f};
    a.colors[k] = S3DColor{0xFFFFFFFFu, k};
    a.weights[k] = 0.5f;
  }
  const std::vector<uint32_t> mesh = MeshIndices();
  // Shifts the local numbers into the common array: vertex 10 of mesh 3 becomes 3 * 65536 + 10 =
  // 196618.
  for (uint32_t m = 0; m < kMeshes; ++m)
    for (uint32_t i : mesh) a.indices.push_back(m * kPerMesh + i);
  return a;
}

const Arrays& SharedArrays() {
  static const Arrays arrays = MakeArrays();
  return arrays;
}

// The caller owns the returned model.
S3DModelBuffer* MakeModel() {
  bench_support::EnsureSystem();
  const Arrays& a = SharedArrays();
  const std::vector<uint32_t> mesh = MeshIndices();
  auto* model = new S3DModelBuffer;
  for (uint32_t m = 0; m < kMeshes; ++m) {
    // The pointers start at this mesh's slice, so the indices passed along stay local, from 0 to
    // below kPerMesh.
    const size_t at = size_t{m} * kPerMesh;
    model->AddIndexedTriangleList(nullptr, 0, uint32_t(mesh.size() / 3), kPerMesh, &a.positions[at],
                                  &a.normals[at], &a.uvs[at], &a.colors[at], mesh.data());
  }
  auto* bone = new S3DModelBoneSpace;
  model->AddBoneAs(u"bone", bone);
  model->GetRootBone().AddSpace(bone);
  // One call covers the vertices of all meshes, with the weight array in the same order as the
  // positions added above.
  bone->SetWeightMap(model, 0, 0, kVertices, a.weights.data());
  return model;
}

void BM_RemoveUnusedVertices(benchmark::State& state) {
  std::unique_ptr<S3DModelBuffer> source(MakeModel());
  for (auto _ : state) {
    state.PauseTiming();
    // A model already compacted would have nothing left to drop, so the source stays untouched and
    // a copy is consumed.
    std::unique_ptr<S3DModelBuffer> model(new S3DModelBuffer(*source));
    state.ResumeTiming();
    model->RemoveUnusedVertices();
    benchmark::DoNotOptimize(model->GetPositionCount());
    state.PauseTiming();
    // Guards against timing a call that does nothing: 16 x 58983 = 943,728 vertices are referenced
    // out of 1,048,576.
    if (model->GetPositionCount() >= kVertices) state.SkipWithError("nothing dropped");
    model.reset();
    // The timer has to be running again when the loop ends an iteration.
    state.ResumeTiming();
  }
  state.counters["Mvertices/s"] =
      benchmark::Counter(double(kVertices) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_MeshoptimizerRemap(benchmark::State& state) {
  const Arrays& source = SharedArrays();
  for (auto _ : state) {
    state.PauseTiming();
    Arrays a = source;
    std::vector<uint32_t> remap(kVertices);
    state.ResumeTiming();
    // Fills the old-to-new table from the indices in order of first use and returns the number of
    // vertices used. It must run before the index buffer is rewritten below, since the table is
    // keyed by the old numbers.
    const size_t unique =
        meshopt_optimizeVertexFetchRemap(remap.data(), a.indices.data(), a.indices.size(), kVertices);
    // Source and destination may be the same array here. Each attribute goes through the same
    // table, which keeps a vertex's values together under its new number.
    meshopt_remapVertexBuffer(a.positions.data(), a.positions.data(), kVertices, sizeof(S4DFloatVector),
                              remap.data());
    meshopt_remapVertexBuffer(a.normals.data(), a.normals.data(), kVertices, sizeof(S4DFloatVector), remap.data());
    meshopt_remapVertexBuffer(a.uvs.data(), a.uvs.data(), kVertices, sizeof(S2DFloatVector), remap.data());
    meshopt_remapVertexBuffer(a.colors.data(), a.colors.data(), kVertices, sizeof(S3DColor), remap.data());
    meshopt_remapVertexBuffer(a.weights.data(), a.weights.data(), kVertices, sizeof(float), remap.data());
    meshopt_remapIndexBuffer(a.indices.data(), a.indices.data(), a.indices.size(), remap.data());
    a.positions.resize(unique);
    benchmark::DoNotOptimize(a.positions.data());
  }
  state.counters["Mvertices/s"] =
      benchmark::Counter(double(kVertices) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RemoveUnusedVertices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshoptimizerRemap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

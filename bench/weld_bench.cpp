// Welding a triangle soup: LoadPlainMesh of a 200k-vertex soup of a sphere
// (every triangle with its own three vertices, smooth normals, so about six
// vertices meet at each place) against meshoptimizer's
// meshopt_generateVertexRemap on the same vertices (position and normal,
// exact matches). Ours also tests distances below (float)1.0e-5 and normal
// angles, and builds the degenerate groups; the remap only finds exact
// duplicates. Report the ratio of the two times.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cmath>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "system/s_system.h"

namespace {

using Mesh = MirelGL::S3DMeshData::Mesh;
using Patch = MirelGL::S3DMeshEditorTypes::Patch;

struct Vertex {
  float position[3];
  float normal[3];
};

// A UV sphere of rings x segments quads, two triangles each, as a soup.
const std::vector<Vertex>& Soup() {
  static const std::vector<Vertex> soup = [] {
    std::vector<Vertex> out;
    const int rings = 130, segments = 257;  // 2 x 130 x 257 x 3 = 200,460 vertices
    auto at = [&](int r, int s) {
      const double theta = M_PI * r / rings, phi = 2 * M_PI * (s % segments) / segments;
      const float x = float(std::sin(theta) * std::cos(phi)), y = float(std::cos(theta));
      const float z = float(std::sin(theta) * std::sin(phi));
      return Vertex{{x, y, z}, {x, y, z}};
    };
    for (int r = 0; r < rings; ++r)
      for (int s = 0; s < segments; ++s) {
        const Vertex a = at(r, s), b = at(r + 1, s), c = at(r + 1, s + 1), d = at(r, s + 1);
        for (const Vertex& v : {a, b, c, a, c, d}) out.push_back(v);
      }
    return out;
  }();
  return soup;
}

void EnsureSystem() {
  static const bool up = (MSystem::Initialize(), true);
  (void)up;
}

void BM_LoadPlainMesh(benchmark::State& state) {
  EnsureSystem();
  const std::vector<Vertex>& soup = Soup();
  Mesh* mesh = new Mesh;
  mesh->m_primitiveType = 4;
  mesh->m_vertexCount = uint32_t(soup.size());
  mesh->m_indexCount = uint32_t(soup.size());
  mesh->m_primitiveCount = int32_t(soup.size() / 3);
  for (uint32_t i = 0; i < soup.size(); ++i) {
    const Vertex& v = soup[i];
    mesh->m_positions.Add(MirelGL::S4DFloatVector{v.position[0], v.position[1], v.position[2], 0});
    mesh->m_normals.Add(MirelGL::S4DFloatVector{v.normal[0], v.normal[1], v.normal[2], 0});
    mesh->m_indices.Add(i);
  }
  uint32_t groups = 0;
  // The patch is made and deleted outside the timing: the remap writes
  // into storage the caller holds too.
  for (auto _ : state) {
    state.PauseTiming();
    Patch* patch = new Patch(nullptr);
    state.ResumeTiming();
    patch->LoadPlainMesh(*mesh);
    state.PauseTiming();
    groups = patch->GetDegenerateSet().GetGroupCount();
    delete patch;
    state.ResumeTiming();
  }
  state.counters["groups"] = groups;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(soup.size()));
  delete mesh;
}
BENCHMARK(BM_LoadPlainMesh)->Unit(benchmark::kMillisecond);

void BM_MeshoptGenerateVertexRemap(benchmark::State& state) {
  const std::vector<Vertex>& soup = Soup();
  std::vector<unsigned int> remap(soup.size());
  size_t unique = 0;
  for (auto _ : state) {
    unique = meshopt_generateVertexRemap(remap.data(), nullptr, soup.size(), soup.data(), soup.size(), sizeof(Vertex));
    benchmark::DoNotOptimize(remap.data());
  }
  state.counters["unique"] = double(unique);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(soup.size()));
}
BENCHMARK(BM_MeshoptGenerateVertexRemap)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

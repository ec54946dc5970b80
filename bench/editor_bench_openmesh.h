// The OpenMesh peer the editor benchmarks share: the bench scene's quads as
// an OpenMesh polygon mesh, and one frame of it (update_normals() and the
// extraction of a vertex array and a triangulated index array), timed.
#pragma once
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <cstdint>
#include <vector>

#include "bench/editor_bench_scene.h"

namespace editor_bench {

struct OpenMeshTraits : public OpenMesh::DefaultTraits {
  VertexAttributes(OpenMesh::Attributes::Normal);
  FaceAttributes(OpenMesh::Attributes::Normal);
};
using OpenMeshQuads = OpenMesh::PolyMesh_ArrayKernelT<OpenMeshTraits>;

// The scene's vertices and quads added to mesh.
inline void FillOpenMesh(const Scene& scene, OpenMeshQuads& mesh) {
  std::vector<OpenMeshQuads::VertexHandle> handles;
  for (uint32_t v = 0; v < scene.VertexCount(); ++v)
    handles.push_back(mesh.add_vertex(
        OpenMeshQuads::Point(scene.positions[3 * v], scene.positions[3 * v + 1], scene.positions[3 * v + 2])));
  for (uint32_t f = 0; f < scene.FaceCount(); ++f) {
    const int* q = &scene.quads[4 * f];
    mesh.add_face(handles[q[0]], handles[q[1]], handles[q[2]], handles[q[3]]);
  }
}

// One frame: the normals updated, then per vertex {x, y, z, 0, nx, ny, nz,
// 0} into out and two triangles per quad into indices (both cleared first).
inline void UpdateNormalsAndExtract(OpenMeshQuads& mesh, std::vector<float>& out, std::vector<uint32_t>& indices) {
  mesh.update_normals();
  out.clear();
  indices.clear();
  for (auto v : mesh.vertices()) {
    const auto& p = mesh.point(v);
    const auto& n = mesh.normal(v);
    out.insert(out.end(), {p[0], p[1], p[2], 0, n[0], n[1], n[2], 0});
  }
  for (auto f : mesh.faces()) {
    uint32_t k[4], i = 0;
    for (auto v : mesh.fv_range(f)) k[i++] = uint32_t(v.idx());
    indices.insert(indices.end(), {k[0], k[1], k[2], k[0], k[2], k[3]});
  }
}

// The benchmark's loop: frames of the scene's quads.
inline void TimeOpenMeshFrames(benchmark::State& state, const Scene& scene) {
  OpenMeshQuads mesh;
  FillOpenMesh(scene, mesh);
  std::vector<float> out;
  std::vector<uint32_t> indices;
  for (auto _ : state) {
    UpdateNormalsAndExtract(mesh, out, indices);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(indices.data());
  }
}

}  // namespace editor_bench

// One frame of an edited mesh: the editor's Update (normals, border lists,
// seam welding) and BuildMeshBuffers into four vertex buffers, for 16
// patches of 64 x 64 points with seams, against OpenMesh's update_normals()
// and the extraction of a triangulated vertex and index array of the same
// quads. Report ms per frame and the ratio.
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <vector>

#include "bench/editor_bench_scene.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"

namespace {

void BM_EditorUpdateAndBuildMeshBuffers(benchmark::State& state) {
  editor_bench::Scene scene;
  MirelGL::S3DVertexBuffer vb[4];
  MirelGL::S3DVertexBufferInterface* buffers[4] = {&vb[0], &vb[1], &vb[2], &vb[3]};
  MirelGL::S3DMaterial* materials[4] = {};
  uint32_t counts[4];
  MirelGL::S3DMeshEditor::BuildOptions options;  // all smooth, edge by angle
  for (auto _ : state) {
    for (auto& b : vb) b.ClearBuffer();
    // Every patch's geometry changed, as after a bone deformation.
    for (uint32_t i = 0; i < scene.editor.GetPatchCount(); ++i) scene.editor.GetPatchAt(i)->SetFaceNormalsStale();
    scene.editor.SetModified();
    scene.editor.BuildMeshBuffers(buffers, materials, counts, nullptr, options, 0);
    benchmark::DoNotOptimize(counts);
  }
  state.counters["meshes"] = vb[0].GetMeshCount();
}
BENCHMARK(BM_EditorUpdateAndBuildMeshBuffers)->Unit(benchmark::kMillisecond);

struct Traits : public OpenMesh::DefaultTraits {
  VertexAttributes(OpenMesh::Attributes::Normal);
  FaceAttributes(OpenMesh::Attributes::Normal);
};
using Mesh = OpenMesh::PolyMesh_ArrayKernelT<Traits>;

void BM_OpenMeshUpdateNormalsAndExtract(benchmark::State& state) {
  editor_bench::Scene scene;
  Mesh mesh;
  std::vector<Mesh::VertexHandle> handles;
  for (uint32_t v = 0; v < scene.VertexCount(); ++v)
    handles.push_back(mesh.add_vertex(Mesh::Point(scene.positions[3 * v], scene.positions[3 * v + 1],
                                                  scene.positions[3 * v + 2])));
  for (uint32_t f = 0; f < scene.FaceCount(); ++f) {
    const int* q = &scene.quads[4 * f];
    mesh.add_face(handles[q[0]], handles[q[1]], handles[q[2]], handles[q[3]]);
  }
  std::vector<float> out;
  std::vector<uint32_t> indices;
  for (auto _ : state) {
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
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(indices.data());
  }
}
BENCHMARK(BM_OpenMeshUpdateNormalsAndExtract)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// One frame of an edited mesh: the editor's Update (normals, border lists,
// seam welding) and BuildMeshBuffers into four vertex buffers, for 16
// patches of 64 x 64 points with seams, against OpenMesh's update_normals()
// and the extraction of a triangulated vertex and index array of the same
// quads. Report ms per frame and the ratio.
#include <benchmark/benchmark.h>

#include "bench/editor_bench_openmesh.h"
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

void BM_OpenMeshUpdateNormalsAndExtract(benchmark::State& state) {
  editor_bench::Scene scene;
  editor_bench::TimeOpenMeshFrames(state, scene);
}
BENCHMARK(BM_OpenMeshUpdateNormalsAndExtract)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Subdivision of the 16-patch editor (64 x 64 points each, seams) by 2 in
// both directions, linear and Bezier, against OpenSubdiv's
// Far::TopologyRefiner (bilinear, uniform level 1) with a PrimvarRefiner
// interpolating positions and texture coordinates of the same quads. Both
// build their result from the source each iteration. Report refined points
// per second and the ratio.
#include <benchmark/benchmark.h>

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <vector>

#include "bench/editor_bench_scene.h"

namespace {

// Method 0 selects linear and 1 Bezier, as the two wrappers below pass them. The scene is built
// once outside the loop, while the output editor lives inside it, so its construction and
// destruction are part of the measured time.
void Subdivide(benchmark::State& state, uint32_t method) {
  editor_bench::Scene scene;
  MirelGL::S3DMeshEditor::BuildOptions options;
  options.m_divColumns = options.m_divLines = 2;
  options.m_divMethod = method;
  uint64_t points = 0;
  for (auto _ : state) {
    MirelGL::S3DMeshEditor out;
    out.Subdivide(scene.editor, options);
    // Reset per iteration so that points ends as the count of one result; SetItemsProcessed
    // multiplies it by the iterations.
    points = 0;
    for (uint32_t i = 0; i < out.GetPatchCount(); ++i) points += out.GetPatchAt(i)->GetPointCount();
  }
  state.counters["points"] = double(points);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points));
}
void BM_EditorSubdivideLinear(benchmark::State& state) { Subdivide(state, 0); }
void BM_EditorSubdivideBezier(benchmark::State& state) { Subdivide(state, 1); }
BENCHMARK(BM_EditorSubdivideLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorSubdivideBezier)->Unit(benchmark::kMillisecond);

// The two methods are what PrimvarRefiner requires of a value type: it clears a destination, then
// adds weighted sources to it. It must stay an aggregate, since the source array is filled by
// brace initialization.
struct Primvar {
  float v[5];  // x, y, z, u, v
  void Clear(void* = nullptr) {
    for (float& x : v) x = 0;
  }
  void AddWithWeight(const Primvar& s, float w) {
    for (int k = 0; k < 5; ++k) v[k] += w * s.v[k];
  }
};

void BM_OpenSubdivBilinearLevel1(benchmark::State& state) {
  using namespace OpenSubdiv;
  editor_bench::Scene scene;
  const uint32_t V = scene.VertexCount(), F = scene.FaceCount();
  std::vector<int> perFace(F, 4);
  std::vector<Primvar> source(V);
  for (uint32_t i = 0; i < V; ++i)
    source[i] = Primvar{{scene.positions[3 * i], scene.positions[3 * i + 1], scene.positions[3 * i + 2],
                         scene.uvs[2 * i], scene.uvs[2 * i + 1]}};
  std::vector<Primvar> refined;
  uint64_t points = 0;
  for (auto _ : state) {
    // The descriptor only points at perFace and scene.quads, so both must stay alive and unchanged
    // until Create returns.
    Far::TopologyDescriptor desc;
    desc.numVertices = int(V);
    desc.numFaces = int(F);
    desc.numVertsPerFace = perFace.data();
    desc.vertIndicesPerFace = scene.quads.data();
    Sdc::Options sdc;
    sdc.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    Far::TopologyRefiner* refiner = Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Create(
        desc, Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Options(Sdc::SCHEME_BILINEAR, sdc));
    // One uniform level cuts a quad into 2 x 2, matching the division by 2 above. A lone quad's 4
    // vertices become 9 at level 1: 4 corners, 4 edge midpoints and 1 centre.
    refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(1));
    const int n = refiner->GetLevel(1).GetNumVertices();
    // Must come before data() is taken below. The size is the same in later iterations, so the
    // buffer is allocated once.
    refined.resize(size_t(n));
    const Primvar* from = source.data();
    Primvar* to = refined.data();
    Far::PrimvarRefiner(*refiner).Interpolate(1, from, to);
    points = uint64_t(n);
    benchmark::DoNotOptimize(refined.data());
    // Create hands ownership to the caller. Deleting here keeps the teardown in the measured time,
    // as with the editor's output.
    delete refiner;
  }
  state.counters["points"] = double(points);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points));
}
BENCHMARK(BM_OpenSubdivBilinearLevel1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

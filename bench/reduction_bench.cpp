// The simple reduction modifier: one ApplyToMesh of a 200,000-triangle
// patch (a gently rolling 317 x 317 sheet) in a mesh-editor item, two
// passes, against
// meshoptimizer's meshopt_simplify (libmeshoptimizer-dev) of the same
// triangles to the index count the modifier reached. Both keep vertex
// positions; printed beside the times, for each, the largest distance from
// an original vertex to the nearest vertex the result still uses (a k-d
// tree of nanoflann finds it). Report the ratio of the two times.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <nanoflann.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/modifier/s3d_simple_mesh_reduction_controller.h"
#include "system/s_system.h"

namespace {

using Editor = MirelGL::S3DMeshEditor;
using Patch = Editor::Patch;

constexpr uint32_t kSide = 317;  // 2 x 316 x 316 = 199,712 triangles

void EnsureSystem() {
  static const bool up = (MSystem::Initialize(), true);
  (void)up;
}

float Height(uint32_t c, uint32_t l) { return 0.5f * std::sin(0.05f * c) * std::cos(0.04f * l); }

void FillSheet(Editor& editor) {
  Patch* patch = editor.CreatePatch();
  patch->SetSize(kSide, kSide);
  for (uint32_t l = 0; l < kSide; ++l)
    for (uint32_t c = 0; c < kSide; ++c) {
      const float xyz[3] = {0.1f * c, Height(c, l), 0.1f * l};
      patch->SetPosition(patch->IndexOf(c, l), xyz);
    }
  editor.AddPatch(patch);
}

struct Cloud {
  std::vector<float> points;
  size_t kdtree_get_point_count() const { return points.size() / 3; }
  float kdtree_get_pt(size_t i, size_t d) const { return points[3 * i + d]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3>;

// The largest distance from an original vertex to the nearest kept one.
double MaxDistance(const std::vector<float>& original, const Cloud& kept) {
  if (kept.points.empty()) return INFINITY;
  Tree tree(3, kept, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  double worst = 0;
  for (size_t i = 0; i < original.size() / 3; ++i) {
    size_t index = 0;
    float d2 = 0;
    nanoflann::KNNResultSet<float> result(1);
    result.init(&index, &d2);
    tree.findNeighbors(result, &original[3 * i], nanoflann::SearchParams());
    worst = std::max(worst, std::sqrt(double(d2)));
  }
  return worst;
}

std::vector<float> OriginalPositions() {
  std::vector<float> out;
  for (uint32_t l = 0; l < kSide; ++l)
    for (uint32_t c = 0; c < kSide; ++c) out.insert(out.end(), {0.1f * c, Height(c, l), 0.1f * l});
  return out;
}

uint32_t g_reachedIndices = 0;

void BM_ReductionModifier(benchmark::State& state) {
  EnsureSystem();
  auto* item = new MirelGL::S3DMeshEditorSerializer;
  auto* reduction = new MirelGL::S3DSimpleMeshReductionController;
  reduction->SetInteger(1, int32_t(state.range(0)));  // repetitions
  item->AddController(reduction);
  item->ProcessPendingControllers();
  Editor source;
  FillSheet(source);
  source.Update(Editor::BuildOptions{});
  Cloud kept;
  for (auto _ : state) {
    state.PauseTiming();
    auto* work = new Editor;
    work->CopyFrom(source);
    state.ResumeTiming();
    reduction->ApplyToMesh(work, &source);
    state.PauseTiming();
    const Patch* p = work->GetPatchCount() ? work->GetPatchAt(0) : nullptr;
    g_reachedIndices = p ? 3 * p->GetTriangleCount() : 0;
    kept.points.clear();
    if (p) {
      std::vector<bool> used(p->GetPointCount(), false);
      for (uint32_t i = 0; i < p->Triangles().GetLength(); ++i) used[p->Triangles()[i]] = true;
      for (uint32_t v = 0; v < used.size(); ++v)
        if (used[v]) kept.points.insert(kept.points.end(), p->GetPosition(v), p->GetPosition(v) + 3);
    }
    delete work;
    state.ResumeTiming();
  }
  state.counters["indices"] = g_reachedIndices;
  state.counters["max_distance"] = MaxDistance(OriginalPositions(), kept);
  delete static_cast<MirelGL::S3DScene::Item*>(item);
}
// One pass takes about 40 % of the triangles, two about half.
BENCHMARK(BM_ReductionModifier)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_MeshoptSimplify(benchmark::State& state) {
  const std::vector<float> positions = OriginalPositions();
  std::vector<uint32_t> indices;
  for (uint32_t l = 0; l + 1 < kSide; ++l)
    for (uint32_t c = 0; c + 1 < kSide; ++c) {
      const uint32_t a = l * kSide + c, b = a + 1, d = a + kSide, e = d + 1;
      indices.insert(indices.end(), {a, d, e, a, e, b});
    }
  const size_t target = g_reachedIndices ? g_reachedIndices : indices.size() / 2;
  std::vector<uint32_t> out(indices.size());
  size_t written = 0;
  for (auto _ : state) {
    written = meshopt_simplify(out.data(), indices.data(), indices.size(), positions.data(), positions.size() / 3,
                               3 * sizeof(float), target, 1.0f);
    benchmark::DoNotOptimize(written);
  }
  Cloud kept;
  std::vector<bool> used(positions.size() / 3, false);
  for (size_t i = 0; i < written; ++i) used[out[i]] = true;
  for (size_t v = 0; v < used.size(); ++v)
    if (used[v]) kept.points.insert(kept.points.end(), &positions[3 * v], &positions[3 * v] + 3);
  state.counters["indices"] = double(written);
  state.counters["target"] = double(target);
  state.counters["max_distance"] = MaxDistance(positions, kept);
}
BENCHMARK(BM_MeshoptSimplify)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

// The array modifier: one ApplyToMesh of 8 copies of a 20,000-point patch
// (a 45-degree band of a cylinder, so consecutive copies meet along a
// column and the last closes onto the first) with "seam_flag" on, against
// nanoflann (libnanoflann-dev): a k-d tree built over the same 20,000
// anchor positions and one nearest-neighbour query per target position,
// which is what the modifier's anchor search finds. Ours also makes the
// copies, repeats the seams and welds. Report the ratio of the two times.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cmath>
#include <vector>

#include "common/mirelglx/render/modifier/s3d_array_mesh_controller.h"
#include "system/s_system.h"

namespace {

using Editor = MirelGL::S3DMeshEditor;
using Patch = Editor::Patch;

constexpr uint32_t kColumns = 200, kLines = 100;  // 20,000 points
constexpr double kStep = 45.0;

void EnsureSystem() {
  static const bool up = (MSystem::Initialize(), true);
  (void)up;
}

float Coordinate(uint32_t c, bool cosine) {
  const double t = kStep * c / (kColumns - 1) * M_PI / 180.0;
  return static_cast<float>(3.0 * (cosine ? std::cos(t) : std::sin(t)));
}

void FillSource(Editor& editor) {
  Patch* patch = editor.CreatePatch();
  patch->SetSize(kColumns, kLines);
  for (uint32_t l = 0; l < kLines; ++l)
    for (uint32_t c = 0; c < kColumns; ++c) {
      const float xyz[3] = {Coordinate(c, true), 0.05f * l, Coordinate(c, false)};
      patch->SetPosition(patch->IndexOf(c, l), xyz);
    }
  editor.AddPatch(patch);
}

void Configure(MirelGL::S3DArrayMeshController& array) {
  array.SetInteger(3, 8);
  array.SetBoolean(4, false);
  array.SetString(8, u"y");
  array.SetScalar(9, kStep);
  array.SetScalar(12, 1e-3);
}

void BM_ArrayModifierApply(benchmark::State& state) {
  EnsureSystem();
  Editor source;
  FillSource(source);
  MirelGL::S3DArrayMeshController array;
  Configure(array);
  uint32_t seams = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* work = new Editor;
    work->CopyFrom(source);
    state.ResumeTiming();
    array.ApplyToMesh(work, &source);
    benchmark::DoNotOptimize(work->GetPatchCount());
    state.PauseTiming();
    seams = work->GetSeams().GetLength();
    delete work;
    state.ResumeTiming();
  }
  state.counters["seams"] = seams;
}
BENCHMARK(BM_ArrayModifierApply)->Unit(benchmark::kMillisecond);

// The anchor search alone (the grid), for the share of ApplyToMesh it takes.
std::vector<float> Points(double turn) {
  std::vector<float> out;
  const double a = turn * M_PI / 180.0;
  const float co = static_cast<float>(std::cos(a)), si = static_cast<float>(std::sin(a));
  for (uint32_t l = 0; l < kLines; ++l)
    for (uint32_t c = 0; c < kColumns; ++c) {
      const float x = Coordinate(c, true), y = 0.05f * l, z = Coordinate(c, false);
      out.insert(out.end(), {co * x + si * z, y, -si * x + co * z});
    }
  return out;
}

void BM_ArrayAnchorSearch(benchmark::State& state) {
  const std::vector<float> anchors = Points(0.0), targets = Points(kStep);
  std::vector<int32_t> found;
  for (auto _ : state) {
    MirelGL::S3DArrayMesh::FindAnchors(anchors, targets, 1e-6f, found);
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_ArrayAnchorSearch)->Unit(benchmark::kMillisecond);

struct Cloud {
  const std::vector<float>* points;
  size_t kdtree_get_point_count() const { return points->size() / 3; }
  float kdtree_get_pt(size_t i, size_t d) const { return (*points)[3 * i + d]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3>;

void BM_NanoflannBuildAndNearest(benchmark::State& state) {
  const std::vector<float> anchors = Points(0.0), targets = Points(kStep);
  const Cloud cloud{&anchors};
  size_t welded = 0;
  for (auto _ : state) {
    Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    welded = 0;
    for (size_t t = 0; t < targets.size() / 3; ++t) {
      size_t index = 0;
      float d2 = 0;
      nanoflann::KNNResultSet<float> result(1);
      result.init(&index, &d2);
      tree.findNeighbors(result, &targets[3 * t], nanoflann::SearchParams());
      welded += d2 <= 1e-6f;
    }
    benchmark::DoNotOptimize(welded);
  }
  state.counters["welded"] = double(welded);
}
BENCHMARK(BM_NanoflannBuildAndNearest)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

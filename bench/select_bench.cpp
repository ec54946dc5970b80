// The editor object's selection update: every point of 100k selected
// (SelectAllPoints) and UpdateSelectByPoints run (sort, linked points,
// faces, edges and lines, patches, weight maps, bounds), against
// std::stable_sort of the same records (the floor: the sort alone).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

namespace {

using MirelGL::S3DMeshEditor;
using MirelGL::S3DMeshEditorObject;
using Patch = S3DMeshEditor::Patch;
using SelectPoint = S3DMeshEditor::SelectPoint;

// 10 patches of 100 x 100 points, the first two welded along a column.
struct Scene {
  S3DMeshEditorObject object;
  S3DMeshEditor::PatchPointers patches;
  Scene() {
    for (uint32_t n = 0; n < 10; ++n) {
      Patch* patch = object.CreatePatch();
      patch->SetSize(100, 100);
      for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
        const float xyz[3] = {float(p % 100), float(p / 100), float(n)};
        patch->SetPosition(p, xyz);
      }
      object.AddPatch(patch);
      patches.Add(patch);
    }
    for (uint32_t l = 0; l < 100; ++l) {
      S3DMeshEditor::PointSet weld;
      weld.Add(S3DMeshEditor::PatchPoint(patches[0], l * 100 + 99));
      weld.Add(S3DMeshEditor::PatchPoint(patches[1], l * 100));
      weld.Sort();
      object.S3DMeshEditor::ShrinkPoints(weld, 0);
    }
  }
};

Scene& TheScene() {
  static Scene* scene = new Scene;
  return *scene;
}

void BM_SelectAllAndUpdate(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) {
    S3DMeshEditor::SelectAllPoints(scene.object.m_selPoints, scene.patches);
    scene.object.UpdateSelectByPoints();
    benchmark::DoNotOptimize(scene.object.m_selFaces.GetData());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * scene.object.m_selPoints.GetLength());
}
BENCHMARK(BM_SelectAllAndUpdate)->Unit(benchmark::kMillisecond);

void BM_StdStableSortOfTheRecords(benchmark::State& state) {
  Scene& scene = TheScene();
  std::vector<SelectPoint> records;
  for (uint32_t i = 0; i < scene.patches.GetLength(); ++i)
    for (uint32_t p = 0; p < scene.patches[i]->GetPointCount(); ++p) records.emplace_back(scene.patches[i], p, 1.0f);
  std::vector<SelectPoint> v;
  for (auto _ : state) {
    v = records;
    std::stable_sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * records.size());
}
BENCHMARK(BM_StdStableSortOfTheRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

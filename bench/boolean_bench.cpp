// The boolean modifier: union and difference of two level-5 icospheres
// (20,480 triangles each, radius 1, the second offset by half a radius)
// through one ApplyToMesh in a mesh-editor item, against CGAL's
// PMP::corefine_and_compute_union / _difference with the Epick kernel
// (libcgal-dev) on the same corners. Printed beside the times: the output
// triangle counts and enclosed volumes. Report the ratio of the times.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/mirelglx/render/modifier/s3d_boolean_mesh_controller.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "system/s_system.h"
#include "tests/mirelglx/render/modifier/boolean_fixtures.h"

namespace boolean_bench {
bool CgalBoolean(const std::vector<double>& pa, const std::vector<uint32_t>& ta, const std::vector<double>& pb,
                 const std::vector<uint32_t>& tb, bool unite, size_t& triangles, double& volume);
}

namespace {

using namespace MirelGL;
using Editor = S3DMeshEditor;

struct Soup {
  std::vector<double> points;
  std::vector<uint32_t> triangles;
};

Soup Icosphere(double dx) {
  std::vector<std::array<double, 3>> v;
  std::vector<std::array<uint32_t, 3>> f;
  boolean_fixture::UnitIcosphere(5, v, f);
  Soup s;
  // A slight turn of the second sphere keeps the two from sharing planes.
  for (const auto& p : v) s.points.insert(s.points.end(), {double(float(p[0] + dx)), double(float(p[1] + 0.3 * dx * p[2])), double(float(p[2]))});
  for (const auto& tri : f) s.triangles.insert(s.triangles.end(), tri.begin(), tri.end());
  return s;
}

void AddSoup(Editor& e, const Soup& soup) { boolean_fixture::AddSoup(e, soup.points, soup.triangles, nullptr); }

// Visible triangles and their enclosed volume.
void Measure(Editor& e, size_t& triangles, double& volume) {
  const boolean_fixture::Triangles visible = boolean_fixture::Collect(e);
  triangles = visible.list.size();
  volume = boolean_fixture::Volume(visible);
}

void EnsureSystem() {
  static const bool up = (MSystem::Initialize(), true);
  (void)up;
}

void BM_BooleanModifier(benchmark::State& state) {
  EnsureSystem();
  const bool unite = state.range(0) != 0;
  const Soup a = Icosphere(0.0), b = Icosphere(0.5);
  auto* item = new S3DMeshEditorSerializer;
  auto* boolean = new S3DBooleanMeshController;
  item->AddController(boolean);
  item->ProcessPendingControllers();
  AddSoup(boolean->GetOperand(), b);
  boolean->SetString(1, unite ? u"or" : u"gouge_out");
  Editor source;
  AddSoup(source, a);
  size_t triangles = 0;
  double volume = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* work = new Editor;
    work->CopyFrom(source);
    state.ResumeTiming();
    boolean->ApplyToMesh(work, &source);
    state.PauseTiming();
    Measure(*work, triangles, volume);
    delete work;
    state.ResumeTiming();
  }
  state.counters["triangles"] = double(triangles);
  state.counters["volume"] = volume;
  delete static_cast<S3DScene::Item*>(item);
}
BENCHMARK(BM_BooleanModifier)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CgalCorefine(benchmark::State& state) {
  const bool unite = state.range(0) != 0;
  const Soup a = Icosphere(0.0), b = Icosphere(0.5);
  size_t triangles = 0;
  double volume = 0;
  for (auto _ : state) benchmark::DoNotOptimize(boolean_bench::CgalBoolean(a.points, a.triangles, b.points, b.triangles, unite, triangles, volume));
  state.counters["triangles"] = double(triangles);
  state.counters["volume"] = volume;
}
BENCHMARK(BM_CgalCorefine)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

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
#include <map>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_primitive_data.h"
#include "common/mirelglx/render/modifier/s3d_boolean_mesh_controller.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "system/s_system.h"

namespace boolean_bench {
bool CgalBoolean(const std::vector<double>& pa, const std::vector<uint32_t>& ta, const std::vector<double>& pb,
                 const std::vector<uint32_t>& tb, bool unite, size_t& triangles, double& volume);
}

namespace {

using namespace MirelGL;
using Editor = S3DMeshEditor;
using Patch = Editor::Patch;

struct Soup {
  std::vector<double> points;
  std::vector<uint32_t> triangles;
};

Soup Icosphere(double dx) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<uint32_t, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                                            {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                                            {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (auto& p : v) {
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (double& x : p) x /= l;
  }
  for (int level = 0; level < 5; ++level) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
    auto middle = [&](uint32_t a, uint32_t b) {
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      std::array<double, 3> m = {v[a][0] + v[b][0], v[a][1] + v[b][1], v[a][2] + v[b][2]};
      const double l = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      for (double& x : m) x /= l;
      v.push_back(m);
      return mid[key] = uint32_t(v.size() - 1);
    };
    std::vector<std::array<uint32_t, 3>> g;
    for (const auto& tri : f) {
      const uint32_t a = middle(tri[0], tri[1]), b = middle(tri[1], tri[2]), c = middle(tri[2], tri[0]);
      g.push_back({tri[0], a, c});
      g.push_back({tri[1], b, a});
      g.push_back({tri[2], c, b});
      g.push_back({a, b, c});
    }
    f = g;
  }
  Soup s;
  // A slight turn of the second sphere keeps the two from sharing planes.
  for (const auto& p : v) s.points.insert(s.points.end(), {double(float(p[0] + dx)), double(float(p[1] + 0.3 * dx * p[2])), double(float(p[2]))});
  for (const auto& tri : f) s.triangles.insert(s.triangles.end(), tri.begin(), tri.end());
  return s;
}

void AddSoup(Editor& e, const Soup& soup) {
  S3DPrimitiveData d;
  d.m_vertexCount = uint32_t(soup.points.size() / 3);
  for (uint32_t i = 0; i < d.m_vertexCount; ++i) {
    d.m_positions.Add(S4DFloatVector{float(soup.points[3 * i]), float(soup.points[3 * i + 1]), float(soup.points[3 * i + 2]), 0});
    d.m_normals.Add(S4DFloatVector{0, 0, 0, 0});
    d.m_texCoords.Add(S2DFloatVector{0, 0});
    d.m_colors.Add(S3DColor{0xFFFFFFFFu, 0});
  }
  for (uint32_t k : soup.triangles) d.m_indices.Add(k);
  d.m_indexCount = uint32_t(soup.triangles.size());
  Patch* p = new Patch(&e.GetSeams());
  p->SetFlags(Patch::PATCH_TRIANGLE_MESH);
  p->LoadTriangleMesh(d);
  e.AddPatch(p);
}

// Visible triangles and their enclosed volume.
void Measure(Editor& e, size_t& triangles, double& volume) {
  S3DVertexBuffer vbs[4];
  S3DVertexBufferInterface* list[4] = {&vbs[0], &vbs[1], &vbs[2], &vbs[3]};
  S3DMaterial* materials[4] = {};
  uint32_t counts[4] = {};
  e.BuildMeshBuffers(list, materials, counts, nullptr, Editor::BuildOptions{}, 0);
  triangles = 0;
  volume = 0;
  for (auto& vb : vbs) {
    S3DPrimitiveData d;
    if (!d.FromVertexBuffer(&vb)) continue;
    for (uint32_t i = 0; i + 2 < d.m_indexCount; i += 3) {
      const S4DFloatVector &a = d.m_positions[d.m_indices[i]], &b = d.m_positions[d.m_indices[i + 1]],
                           &c = d.m_positions[d.m_indices[i + 2]];
      volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                 double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
                6.0;
      ++triangles;
    }
  }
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

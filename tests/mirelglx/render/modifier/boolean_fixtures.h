// The solids the boolean modifier's tests and benchmark share: a unit
// icosphere subdivided level times, a triangle soup as one patch of an
// editor, and the visible triangles an editor builds with their enclosed
// volume.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/meshedit/s3d_primitive_data.h"

namespace boolean_fixture {

// The corners (on the unit sphere) and the outward triangles of an
// icosahedron whose every triangle was split in four, levels times.
inline void UnitIcosphere(int levels, std::vector<std::array<double, 3>>& v,
                          std::vector<std::array<uint32_t, 3>>& f) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
       {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
       {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
       {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (auto& p : v) {
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (double& x : p) x /= l;
  }
  for (int level = 0; level < levels; ++level) {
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
}

// One triangle patch of a soup (x, y, z per point, three corners per
// triangle, corners shared), named when name is given.
inline void AddSoup(MirelGL::S3DMeshEditor& e, const std::vector<double>& points,
                    const std::vector<uint32_t>& triangles, const char16_t* name) {
  using Patch = MirelGL::S3DMeshEditor::Patch;
  MirelGL::S3DPrimitiveData d;
  d.m_vertexCount = uint32_t(points.size() / 3);
  for (uint32_t i = 0; i < d.m_vertexCount; ++i) {
    d.m_positions.Add(MirelGL::S4DFloatVector{float(points[3 * i]), float(points[3 * i + 1]), float(points[3 * i + 2]), 0});
    d.m_normals.Add(MirelGL::S4DFloatVector{0, 0, 0, 0});
    d.m_texCoords.Add(MirelGL::S2DFloatVector{0, 0});
    d.m_colors.Add(MirelGL::S3DColor{0xFFFFFFFFu, 0});
  }
  for (uint32_t k : triangles) d.m_indices.Add(k);
  d.m_indexCount = uint32_t(triangles.size());
  Patch* p = new Patch(&e.GetSeams());
  if (name) p->SetName(MSystem::SString(name));
  p->SetFlags(Patch::PATCH_TRIANGLE_MESH);
  p->LoadTriangleMesh(d);
  e.AddPatch(p);
}

struct Triangles {
  std::vector<std::array<float, 9>> list;
};

// Every visible triangle of the editor as the output writes it.
inline Triangles Collect(MirelGL::S3DMeshEditor& e) {
  MirelGL::S3DVertexBuffer vbs[4];
  MirelGL::S3DVertexBufferInterface* list[4] = {&vbs[0], &vbs[1], &vbs[2], &vbs[3]};
  MirelGL::S3DMaterial* materials[4] = {};
  uint32_t counts[4] = {};
  e.BuildMeshBuffers(list, materials, counts, nullptr, MirelGL::S3DMeshEditor::BuildOptions{}, 0);
  Triangles out;
  for (auto& vb : vbs) {
    MirelGL::S3DPrimitiveData d;
    if (!d.FromVertexBuffer(&vb)) continue;
    for (uint32_t i = 0; i + 2 < d.m_indexCount; i += 3) {
      std::array<float, 9> t;
      for (int k = 0; k < 3; ++k) {
        const MirelGL::S4DFloatVector& p = d.m_positions[d.m_indices[i + k]];
        t[3 * k] = p.x, t[3 * k + 1] = p.y, t[3 * k + 2] = p.z;
      }
      out.list.push_back(t);
    }
  }
  return out;
}

// The enclosed volume (the signed tetrahedra against the origin).
inline double Volume(const Triangles& t) {
  double v = 0;
  for (const auto& a : t.list)
    v += (double(a[0]) * (double(a[4]) * a[8] - double(a[5]) * a[7]) - double(a[1]) * (double(a[3]) * a[8] - double(a[5]) * a[6]) +
          double(a[2]) * (double(a[3]) * a[7] - double(a[4]) * a[6])) /
         6.0;
  return v;
}

// Unmatched directed edges once corners that round to one point of a grid
// of perUnit points a unit are welded: 0 for a closed surface.
inline size_t OpenEdgesOnGrid(const Triangles& t, double perUnit) {
  std::map<std::tuple<long, long, long>, int> ids;
  auto id = [&](const float* p) {
    const auto key = std::make_tuple(std::lround(p[0] * perUnit), std::lround(p[1] * perUnit), std::lround(p[2] * perUnit));
    auto it = ids.find(key);
    if (it != ids.end()) return it->second;
    const int n = int(ids.size());
    ids[key] = n;
    return n;
  };
  std::map<std::pair<int, int>, int> edges;
  for (const auto& a : t.list) {
    const int v[3] = {id(&a[0]), id(&a[3]), id(&a[6])};
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
    for (int k = 0; k < 3; ++k) {
      const int x = v[k], y = v[(k + 1) % 3];
      auto back = edges.find({y, x});
      if (back != edges.end() && back->second > 0) {
        if (--back->second == 0) edges.erase(back);
      } else {
        ++edges[{x, y}];
      }
    }
  }
  size_t open = 0;
  for (const auto& e : edges) open += size_t(e.second);
  return open;
}

}  // namespace boolean_fixture

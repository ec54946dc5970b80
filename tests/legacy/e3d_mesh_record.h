// An indexed mesh record over its own vertex and normal tables (normals all
// up), for the cloth tests and the cloth benchmark.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "simd/e3d_records.h"

namespace e3d_test {

struct MeshRecord {
  std::vector<E3D_FLOAT_VECTOR> v, n;
  std::vector<uint8_t> bytes;

  // Polygons of any vertex count.
  MeshRecord(std::vector<E3D_FLOAT_VECTOR> vertices, const std::vector<std::vector<uint32_t>>& faces)
      : v(std::move(vertices)) {
    std::vector<uint32_t> block = {0, uint32_t(faces.size())};
    for (const auto& f : faces) {
      block.push_back(uint32_t(f.size()));
      block.insert(block.end(), f.begin(), f.end());
    }
    Build(std::move(block));
  }
  // A triangle list, three indices a triangle.
  MeshRecord(std::vector<E3D_FLOAT_VECTOR> vertices, const std::vector<uint32_t>& triangles)
      : v(std::move(vertices)) {
    std::vector<uint32_t> block = {0, uint32_t(triangles.size() / 3)};
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
      block.insert(block.end(), {3, triangles[t], triangles[t + 1], triangles[t + 2]});
    Build(std::move(block));
  }
  E3D_PRIMITIVE_MESH_POLY* Mesh() { return reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(bytes.data()); }

 private:
  // block: its byte size (set here), the polygon count, then per polygon
  // its vertex count and indices.
  void Build(std::vector<uint32_t> block) {
    n.assign(v.size(), E3D_FLOAT_VECTOR{0, 1, 0, 0});
    block[0] = uint32_t(block.size() * 4);
    bytes.assign(e3dMemoryPrimitiveSize(E3D_PRIM_MESH | E3D_PRIM_NORMALS, uint32_t(v.size()), block[0]), 0);
    auto* m = Mesh();
    m->header.kind = E3D_PRIM_MESH | E3D_PRIM_NORMALS;
    m->header.count = uint32_t(v.size());
    m->positions = v.data();
    m->normals = n.data();
    memcpy(e3dMeshIndexBlock(m), block.data(), block.size() * 4);
  }
};

}  // namespace e3d_test

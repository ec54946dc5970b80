// A mesh primitive description built in one block (header, per-vertex
// arrays, items, face list), for the tests that draw meshes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "simd/e3d_records.h"

namespace mesh_test {

// A mesh description in one block: header, arrays, items, face list.
struct Mesh {
  std::vector<E3D_FLOAT_VECTOR> positions, normals;
  std::vector<uint64_t> store;
  E3D_PRIMITIVE_MESH_POLY* d = nullptr;

  Mesh(uint32_t kind, const E3D_SURFACE_ATTRIBUTE* s, std::vector<E3D_FLOAT_VECTOR> p,
       std::vector<E3D_VERTEX_DATA> items, const std::vector<std::vector<uint32_t>>& faces,
       std::vector<E3D_FLOAT_VECTOR> n = {})
      : positions(std::move(p)), normals(std::move(n)) {
    std::vector<uint32_t> block = {0, uint32_t(faces.size())};
    for (const auto& f : faces) {
      block.push_back(uint32_t(f.size()));
      block.insert(block.end(), f.begin(), f.end());
    }
    block[0] = uint32_t(block.size() * 4);
    const size_t bytes = offsetof(E3D_PRIMITIVE_MESH_POLY, items) + positions.size() * 8 + block.size() * 4;
    store.assign(bytes / 8 + 2, 0);
    d = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(store.data());
    d->header = {kind, s, uint32_t(positions.size()), 0};
    d->positions = positions.data();
    d->normals = normals.empty() ? nullptr : normals.data();
    for (size_t i = 0; i < positions.size(); ++i) d->items[i] = i < items.size() ? items[i] : E3D_VERTEX_DATA{};
    std::memcpy(e3dMeshIndexBlock(d), block.data(), block.size() * 4);
  }
};

inline E3D_VERTEX_DATA Colour(uint32_t a, uint32_t b) {
  E3D_VERTEX_DATA d;
  d.color = {a, b};
  return d;
}
inline E3D_VERTEX_DATA Uv(float u, float v) {
  E3D_VERTEX_DATA d;
  d.uv = {u, v};
  return d;
}

}  // namespace mesh_test

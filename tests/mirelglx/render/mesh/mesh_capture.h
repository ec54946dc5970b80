// Reading generated meshes back out of a vertex buffer for the generator
// tests, and a hash of their bytes for golden comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"

namespace MirelGL::mesh_test {

struct CapturedMesh {
  int32_t type = -1;
  std::vector<S4DFloatVector> positions, normals;
  std::vector<S2DFloatVector> uvs;
  std::vector<S3DColor> colors;
  std::vector<uint32_t> indices;
  size_t VertexCount() const { return positions.size(); }
};

// Mesh i of vb with every array; an empty record when it is missing.
inline CapturedMesh Capture(S3DVertexBufferInterface* vb, uint32_t i) {
  CapturedMesh m;
  S3DVertexBufferInterface::MeshInfo counts{};
  if (vb->GetMeshInfoAt(counts, static_cast<int32_t>(i), 0) != 0) return m;
  const uint32_t n = counts.countVertex;
  const uint32_t per = static_cast<uint32_t>(GetPrimitiveVertexCount(counts.typeMesh));
  m.type = counts.typeMesh;
  m.positions.resize(n), m.normals.resize(n), m.uvs.resize(n), m.colors.resize(n);
  m.indices.resize(size_t{counts.countPrimitive} * per);
  S3DVertexBufferInterface::MeshInfo info{};
  info.pvVertex = m.positions.data();
  info.pvNormal = m.normals.data();
  info.pvUVMap = m.uvs.data();
  info.pColor = m.colors.data();
  info.pIndexedList = m.indices.empty() ? nullptr : m.indices.data();
  EXPECT_EQ(vb->GetMeshInfoAt(info, static_cast<int32_t>(i), n), 0);
  return m;
}

inline std::vector<CapturedMesh> CaptureAll(S3DVertexBufferInterface* vb) {
  std::vector<CapturedMesh> all;
  for (uint32_t i = 0; i < vb->GetMeshCount(); ++i) all.push_back(Capture(vb, i));
  return all;
}

// FNV-1a over the bytes of every array of every mesh, in order.
inline uint64_t HashMeshes(const std::vector<CapturedMesh>& meshes) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  for (const CapturedMesh& m : meshes) {
    add(m.positions.data(), m.positions.size() * sizeof(S4DFloatVector));
    add(m.normals.data(), m.normals.size() * sizeof(S4DFloatVector));
    add(m.uvs.data(), m.uvs.size() * sizeof(S2DFloatVector));
    add(m.colors.data(), m.colors.size() * sizeof(S3DColor));
    add(m.indices.data(), m.indices.size() * sizeof(uint32_t));
  }
  return h;
}

// Runs GenerateMesh of a controller into fresh buffers and captures them.
template <class Controller>
std::vector<std::vector<CapturedMesh>> Generate(Controller& c, uint32_t bufferCount = 1) {
  std::vector<S3DVertexBuffer*> owned;
  std::vector<S3DVertexBufferInterface*> list;
  for (uint32_t i = 0; i < bufferCount; ++i) {
    owned.push_back(new S3DVertexBuffer);
    list.push_back(owned.back());
  }
  c.GenerateMesh(nullptr, nullptr, list.data(), bufferCount);
  std::vector<std::vector<CapturedMesh>> out;
  for (S3DVertexBuffer* vb : owned) {
    out.push_back(CaptureAll(vb));
    delete vb;
  }
  return out;
}

}  // namespace MirelGL::mesh_test

// Shared by the mesh shaper tests: a render buffer that keeps a copy of the
// triangle lists it is given, reading a vertex buffer's mesh back, and
// small vector checks.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "support/heap_balance.h"

namespace shaper_test {

using namespace MirelGL;

// One recorded triangle list (a null array stays empty).
struct Mesh {
  S3DMaterial* material = nullptr;
  uint32_t nFlags = 0;
  uint32_t countTriangle = 0;
  uint32_t countVertex = 0;
  std::vector<S4DFloatVector> vertices, normals;
  std::vector<S2DFloatVector> uvs;
  std::vector<S3DColor> colors;
  std::vector<uint32_t> indices;
  bool hasUV = false, hasColor = false;
};

// Records AddIndexedTriangleList into last (reused, so repeated calls of
// the same size allocate nothing) and counts the calls.
class CapturingBuffer : public S3DRenderBuffer {
 public:
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override {
    ++calls;
    last.material = material;
    last.nFlags = nFlags;
    last.countTriangle = countTriangle;
    last.countVertex = countVertex;
    last.vertices.assign(vVertex, vVertex + countVertex);
    if (vNormal)
      last.normals.assign(vNormal, vNormal + countVertex);
    else
      last.normals.clear();
    last.hasUV = vUV != nullptr;
    last.hasColor = color != nullptr;
    if (vUV) last.uvs.assign(vUV, vUV + countVertex);
    if (color) last.colors.assign(color, color + countVertex);
    last.indices.assign(pIndex, pIndex + size_t{3} * countTriangle);
    return result;
  }
  int calls = 0;
  int32_t result = 0;
  Mesh last;
};

// Mesh iMesh of a vertex buffer, copied out whole.
inline Mesh ReadBack(S3DVertexBufferInterface* vb, int32_t iMesh = 0) {
  Mesh m;
  S3DVertexBufferInterface::MeshInfo info{};
  if (vb->GetMeshInfoAt(info, iMesh, 0) != 0) return m;
  m.countVertex = info.countVertex;
  m.countTriangle = info.countPrimitive;
  m.vertices.resize(info.countVertex);
  m.normals.resize(info.countVertex);
  m.uvs.resize(info.countVertex);
  m.colors.resize(info.countVertex);
  m.indices.resize(size_t{3} * info.countPrimitive);
  S3DVertexBufferInterface::MeshInfo copy{};
  copy.pvVertex = m.vertices.data();
  copy.pvNormal = m.normals.data();
  copy.pvUVMap = m.uvs.data();
  copy.pColor = m.colors.data();
  copy.pIndexedList = m.indices.data();
  EXPECT_EQ(vb->GetMeshInfoAt(copy, iMesh, info.countVertex), 0);
  m.hasUV = copy.pvUVMap != nullptr;
  m.hasColor = copy.pColor != nullptr;
  return m;
}

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

inline S3DFloatVector XYZ(const S4DFloatVector& v) { return {v.x, v.y, v.z}; }
inline S3DFloatVector Minus(const S3DFloatVector& a, const S3DFloatVector& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double Distance(const S3DFloatVector& a, const S3DFloatVector& b) { return Minus(a, b).Length(); }

inline void ExpectNear3(const S3DFloatVector& got, const S3DFloatVector& want, double tolerance = 1e-5) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// A shaper drawing into a capturing render buffer, with the engine heaps
// balanced over each test.
class ShaperFixture : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    shaper = new MirelGL::S3DMeshShaper;
    rb = new CapturingBuffer;
  }
  void TearDown() override {
    delete rb;
    delete shaper;
    HeapBalancedTest::TearDown();
  }
  MirelGL::S3DMeshShaper* shaper = nullptr;
  CapturingBuffer* rb = nullptr;
};

}  // namespace shaper_test

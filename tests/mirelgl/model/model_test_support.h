// Helpers of the model buffer and bone tests: a render buffer that logs the
// transformation calls and vertex buffers it is handed, a context whose
// sphere test records its question, a device that records commits, and the
// device's view of a mesh as plain vectors.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"

namespace MirelGL {
namespace ModelTest {

class LoggingTarget : public S3DRenderBuffer {
 public:
  struct Handed {
    S3DVertexBufferInterface* vb;
    int32_t first;
    int32_t end;
  };
  int32_t PushTransformation() override {
    log.push_back("push");
    return S3DRenderBuffer::PushTransformation();
  }
  int32_t PopTransformation() override {
    log.push_back("pop");
    return S3DRenderBuffer::PopTransformation();
  }
  void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                  int32_t transparency = 0) override {
    log.push_back("append");
    appendedMatrix = mat;
    appendedPosition = pos;
    S3DRenderBuffer::AppendMatrixTransformation(mat, pos, color, transparency);
  }
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst = 0,
                          int32_t iEnd = -1, int32_t nInstancing = 0, const S4DFloatMatrix* pMatrixInstance = nullptr,
                          const S3DColor* pColorInstance = nullptr) override {
    log.push_back("draw");
    // The buffer is only borrowed: it must still be alive when MeshesDrawn asks it for its mesh
    // count.
    handed.push_back(Handed{vb, iFirst, iEnd});
    (void)material;
    (void)nFlags;
    (void)nInstancing;
    (void)pMatrixInstance;
    (void)pColorInstance;
    return 0;
  }
  // Meshes covered by the vertex buffers handed over (an end of -1 runs to
  // the buffer's last mesh).
  uint32_t MeshesDrawn() const {
    uint32_t n = 0;
    for (const Handed& h : handed) {
      // A draw from mesh 1 with end -1 over a buffer of 3 meshes counts 3 - 1 = 2. An explicit end
      // is exclusive and must not lie below first, since the difference is added as unsigned.
      const int32_t end = h.end < 0 ? static_cast<int32_t>(h.vb->GetMeshCount()) : h.end;
      n += static_cast<uint32_t>(end - h.first);
    }
    return n;
  }
  std::vector<std::string> log;
  std::vector<Handed> handed;
  S3DMatrix appendedMatrix;
  S3DVector appendedPosition;
};

class SphereContext : public S3DRenderContext {
 public:
  bool IsSphereIntoView(const S3DVector& centre, double radius) override {
    asked = true;
    askedCentre = centre;
    askedRadius = radius;
    return answer;
  }
  bool answer = true;
  bool asked = false;
  S3DVector askedCentre;
  double askedRadius = 0.0;
};

class CommitDevice : public S3DRenderDevice {
 public:
  int32_t CommitVertexBuffer(S3DRenderBuffer* buffer, int64_t timeoutMs) override {
    committed = buffer;
    commitTimeout = timeoutMs;
    return 0;
  }
  int32_t ReleaseVertexBuffer(S3DRenderBuffer* buffer, int64_t timeoutMs) override {
    released = buffer;
    releaseTimeout = timeoutMs;
    return 0;
  }
  S3DRenderBuffer* committed = nullptr;
  S3DRenderBuffer* released = nullptr;
  int64_t commitTimeout = 0;
  int64_t releaseTimeout = 0;
};

// One mesh as the device holds it.
struct DeviceMesh {
  int32_t type = -1;
  uint32_t primitives = 0;
  uint32_t vertices = 0;
  std::vector<S4DFloatVector> positions;
  std::vector<S4DFloatVector> normals;
  std::vector<uint32_t> indices;
  // Floats are compared exactly. Two meshes that both failed to read are equal too, so a test also
  // needs a check of the type or a count.
  bool operator==(const DeviceMesh&) const = default;
};

inline DeviceMesh ReadMesh(S3DVertexBufferInterface* vb, int32_t iMesh) {
  DeviceMesh mesh;
  S3DVertexBufferInterface::MeshInfo probe{};
  // This first call passes no arrays and a vertex count of 0; its answers size the vectors for the
  // second call. On failure the default mesh goes back, with type -1 and empty vectors.
  if (vb->GetMeshInfoAt(probe, iMesh, 0) != 0) return mesh;
  mesh.type = probe.typeMesh;
  mesh.primitives = probe.countPrimitive;
  mesh.vertices = probe.countVertex;
  mesh.positions.resize(mesh.vertices);
  mesh.normals.resize(mesh.vertices);
  const uint32_t per = static_cast<uint32_t>(GetPrimitiveVertexCount(mesh.type));
  // Widened to size_t before the product, so large counts do not wrap. Two triangles get 2 * 3 + 4
  // = 10 entries; the 4 spare ones are cut off again below, leaving 6.
  mesh.indices.resize(size_t{mesh.primitives} * per + 4);
  S3DVertexBufferInterface::MeshInfo info{};
  info.pvVertex = mesh.positions.data();
  info.pvNormal = mesh.normals.data();
  info.pIndexedList = mesh.indices.data();
  vb->GetMeshInfoAt(info, iMesh, mesh.vertices);
  // A pointer that comes back null is taken as an array the mesh lacks, so the zero-filled vector
  // is emptied and cannot pass for data.
  if (!info.pvNormal) mesh.normals.clear();
  if (!info.pIndexedList)
    mesh.indices.clear();
  else
    mesh.indices.resize(size_t{mesh.primitives} * per);
  return mesh;
}

// Five points to a row, one unit apart: point 7 is (2, 1, z).
inline std::vector<S4DFloatVector> Grid(uint32_t n, float z = 0.0f) {
  std::vector<S4DFloatVector> p(n);
  for (uint32_t i = 0; i < n; ++i) p[i] = S4DFloatVector{float(i % 5), float(i / 5), z, 1.0f};
  return p;
}

inline void ExpectNear(const S3DVector& a, const S3DVector& b, double eps = 1e-12) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

inline void ExpectNear(const S3DMatrix& a, const S3DMatrix& b, double eps = 1e-12) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], eps) << i << "," << j;
}

}  // namespace ModelTest
}  // namespace MirelGL

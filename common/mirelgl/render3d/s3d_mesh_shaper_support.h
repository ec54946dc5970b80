// Vector helpers and the vertex-buffer output path shared by the mesh
// shaper's shape families (included by the shaper's files only).
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/s3d_float_matrix.h"

namespace MirelGL::shaper {

constexpr double kPi = 3.14159265358979323846;
constexpr S3DColor kWhite{0xFFFFFFFFu, 0u};

inline S3DFloatVector Sub(const S3DFloatVector& a, const S3DFloatVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline S3DFloatVector Scaled(const S3DFloatVector& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline S3DFloatVector Cross(const S3DFloatVector& a, const S3DFloatVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The unit vector, or v as it is when its length is 0.
inline S3DFloatVector Unit(S3DFloatVector v) { return v.Normalize(); }
inline S3DFloatVector XYZ(const S4DFloatVector& p) { return {p.x, p.y, p.z}; }
inline S4DFloatVector Point(const S3DFloatVector& v, float w) { return {v.x, v.y, v.z, w}; }

// Vertex-buffer path: allocates a kind-4 primitive buffer for the layout
// from vb; 0 with every array there, else the allocation's result (1 when
// an array is missing) with the buffer given back.
int32_t AllocateGridBuffer(S3DVertexBufferInterface* vb, const S3DMeshShaper::GridLayout& layout,
                           S3DMeshShaper::PrimitiveBuffer& prmbuf);

}  // namespace MirelGL::shaper

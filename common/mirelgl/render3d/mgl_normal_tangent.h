// Geometry helpers of triangle meshes: the triangle index list of a strip,
// per-vertex normals of triangle lists and strips, and per-vertex tangents
// and bitangents from texture coordinates.
//
// Positions and results are four floats per vertex (w is neither read nor
// written except by clearing), texture coordinates two. Primitive kinds are
// 4 (triangle list) and 5 (triangle strip). Result arrays only grow, so they
// can be reused from call to call.
//
// Index lists come from files and scripts: a triangle with an index at or
// above the vertex count is skipped, so no helper reads or writes outside
// the arrays.
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "system/s_array.h"

namespace MirelGL {

// Grows the array to 3 count elements when shorter and writes triangle i as
// (i, i+1, i+2) for even i, (i, i+2, i+1) for odd i. The indices.
uint32_t* mglMakeStripTriangleIndices(MSystem::SArray<uint32_t>& indices, uint32_t countTriangle);

// With indices (kind 4 only): smooth normals of n vertices. Without: kind 5
// smooth strip normals (count + 2 entries), kind 4 flat normals. Any other
// combination: false, nothing changed.
bool mglMakeNormals(MSystem::SArray<S4DFloatVector>& normals, int32_t kind, uint32_t countTriangle,
                    uint32_t countVertex, const S4DFloatVector* positions, const uint32_t* indices);
// Triangle i is vertices 3i, 3i+1, 3i+2; its face normal goes to all three.
void mglMakeFlatNormals(MSystem::SArray<S4DFloatVector>& normals, uint32_t countTriangle, uint32_t countVertex,
                        const S4DFloatVector* positions);

// Tangent and bitangent of one triangle from two edges and the matching
// texture deltas; zero vectors when the mapping is degenerate.
void mglCalcTriangleTangent(S3DFloatVector& tangent, S3DFloatVector& bitangent, const float* edge1,
                            const float* edge2, const float* delta1, const float* delta2);

// Averaged (not normalised) tangents and bitangents per vertex. A vertex no
// triangle uses gets zero vectors.
class S3DTangentSpaceBuilder {
 public:
  // Kind 4 with indices or kind 5 without; else false.
  bool Build(int32_t kind, uint32_t countTriangle, uint32_t countVertex, const S4DFloatVector* positions,
             const S2DFloatVector* uvs, const uint32_t* indices);

  MSystem::SArray<S4DFloatVector> m_tangents;
  MSystem::SArray<S4DFloatVector> m_bitangents;
  MSystem::SArray<uint32_t> m_counts;
};

}  // namespace MirelGL

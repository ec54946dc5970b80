// S3DMeshEditor::PatchRenderBuffer: a patch made drawable, vertices and
// quads of four vertex indices (or triangles from the triangle builder).
//
// Quad layout of the grid face at (c, l), corners C0 = (c, l), C1 = (c1, l),
// C2 = (c, l1), C3 = (c1, l1) (c1, l1 the next column and line, wrapping):
// forward faces [C0, C1, C2, C3], any other present face [C1, C0, C3, C2];
// then the face shifter s = byte & 3 turns the corners along the cycle
// q0, q1, q3, q2: with v = [q0, q1, q3, q2], q0 = v[s], q1 = v[s + 1],
// q2 = v[s - 1], q3 = v[s - 2] (indices & 3). A quad [a, b, c, d] is drawn as
// (a, c, d) and (a, d, b): its diagonal runs a-d.
//
// Sizes after any builder: every per-vertex array has m_nVertexCount
// entries, the weights m_nVertexCount x m_nWeightsPerVertex (vertex v's
// value for selected layer j at v x per + j), the indices m_nIndexCount.
// m_setEdgePairs is emptied by the builder dispatch and kept sorted by the
// line output.
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_types.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DMeshEditorTypes::PatchRenderBuffer {
 public:
  uint32_t m_nVertexCount = 0;
  uint32_t m_nIndexCount = 0;
  uint32_t m_nWeightsPerVertex = 0;
  MSystem::SArray<uint32_t> m_arraySelectedLayers;
  MSystem::SArray<S4DFloatVector> m_arrayPosition;
  MSystem::SArray<S4DFloatVector> m_arrayNormal;
  MSystem::SArray<S2DFloatVector> m_arrayUV;
  MSystem::SArray<S3DColor> m_arrayColor;
  MSystem::SArray<float> m_arrayWeight;
  MSystem::SArray<uint32_t> m_arraySource;
  MSystem::SArray<uint32_t> m_arrayIndex;
  PointPairSet m_setEdgePairs;

  // Every array empty, the selected layers kept.
  void Reset();
  // Sizes every per-vertex array to n.
  void SetVertexCount(uint32_t n);
  // The box of the positions; false (and zero corners) without vertices.
  bool GetBounds(S3DFloatVector& min, S3DFloatVector& max) const;
};

}  // namespace MirelGL

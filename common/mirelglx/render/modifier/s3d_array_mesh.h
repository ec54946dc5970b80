// The copy step of the "mesh_array" modifier, apart from its controller:
// "array_count" transformed copies of a source mesh are appended to the
// working editor; copy 0 sits at a base transform and every further copy is
// the previous one stepped by a rotation about a centre, a move and a zoom.
// Seams of the source are repeated on every copy; with "seam_flag" points
// where consecutive copies meet are welded, and the last copy is welded to
// the first where they meet within "seam_gap".
//
// Rules that hold throughout:
// - Geometry in single precision from the double-precision settings.
// - The count is held to MeshLimits::kMaxArrayCount, and further so that the
//   copies hold at most MeshLimits::kMaxPrimitiveVertices points together.
// - A reach as large as the mesh or crowded cells are searched through a
//   k-d tree: n log n work for every input.
// - Anchors are what the literal search over every point pair gives (the
//   smallest squared distance at most g = (float)(gap^2), the first such in
//   (patch, point) order), found through a grid of cells no smaller than the
//   gap; FindAnchors is that search, kept public for its test.
// - Seam references to a PATCH_NO_COLLIDER source, whose copies are empty,
//   are removed rather than redirected.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace MirelGL {

struct S3DArrayMesh {
  double position[3] = {0.0, 0.0, 0.0};
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // rows
  double zoom[3] = {1.0, 1.0, 1.0};
  int32_t count = 0;
  bool keepOriginal = true;
  bool copyOriginal = false;
  double moveDelta[3] = {0.0, 0.0, 0.0};
  double rotCenter[3] = {0.0, 0.0, 0.0};
  int32_t rotAxis = 1;
  double rotAngle = 0.0;  // degrees
  double zoomDelta[3] = {1.0, 1.0, 1.0};
  bool seamFlag = true;
  double seamGap = 0.0;

  void Apply(S3DMeshEditor& work, const S3DMeshEditor& source) const;
  // The points work holds after Apply, counted without making anything.
  uint64_t CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor& source) const;

  // The copies made of a source of this many points (patches with
  // collision): count held to 0..kMaxArrayCount, and at least one but no
  // more than kMaxPrimitiveVertices points in all.
  static uint32_t CopyCount(int32_t count, uint64_t points);

  // For every target (x, y, z triples) the index of its anchor among the
  // anchors, or -1: the smallest squared distance, formed as
  // dx*dx + dy*dy + dz*dz in single precision, starting from g + 1 and
  // replaced only on a strictly smaller value; taken when it is at most g.
  static void FindAnchors(const std::vector<float>& anchors, const std::vector<float>& targets, float g,
                          std::vector<int32_t>& out);
};

}  // namespace MirelGL

// The mirror step of the "mesh_mirror" modifier, apart from its controller:
// every patch gains a copy reflected through the plane perpendicular to one
// axis through a base position; points on the plane are welded to their
// images, seams are repeated on the copies and weight layers named for one
// side get their counterpart for the other.
//
// Rules that hold throughout:
// - Geometry in single precision from the double-precision settings.
// - Patches flagged PATCH_NO_COLLIDER get no mirror, and the mirrored seams
//   never name them.
// - The source editor is never read; only the working editor changes.
#pragma once
#include <cstdint>
#include <string>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace MirelGL {

struct S3DMirrorMesh {
  enum NameRule : int32_t { kInclusive = 0, kMatchLead = 1, kMatchEnd = 2 };

  double basePosition[3] = {0.0, 0.0, 0.0};
  int32_t axis = 0;  // 1 y, 2 z, anything else x
  bool seamFlag = true;
  double seamGap = 0.0;
  bool mirrorWeight = true;
  int32_t nameRule = kInclusive;
  std::u16string rightName = u"\u53f3";  // 右
  std::u16string leftName = u"\u5de6";   // 左

  // The counterpart of a weight-layer name under the current rule.
  std::u16string MirroredWeightName(const std::u16string& name) const;

  // Mirrors the editor in place. itemTransform is the owner item's global
  // transform as 16 floats (rows of four, position in the last column), or
  // null without an item: then no weight layer is paired or created.
  void Apply(S3DMeshEditor& work, const float* itemTransform) const;
  // The points work holds after Apply: each patch that collides is copied.
  static uint64_t CountOutputPoints(const S3DMeshEditor& work);
};

}  // namespace MirelGL

// The steps of the "mesh_normal" and "mesh_displacement" modifiers, apart
// from their controllers: both read one weight layer of the source editor
// per point and change the matching patches of the working editor.
//
// Rules that hold throughout:
// - The layer is the first of the source whose name equals the text exactly,
//   layer 0 when none does; a source without layers changes nothing.
// - Only patch indices below both patch counts are visited; a source patch
//   flagged PATCH_NO_COLLIDER, or a pair whose point counts differ, is left.
#pragma once
#include <cstdint>
#include <string>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace MirelGL {

// -1 when the source has no layer, else the layer the text chooses.
int32_t S3DChooseWeightLayer(const S3DMeshEditor& source, const std::u16string& name);

struct S3DNormalMesh {
  std::u16string layerName;
  double normal[3] = {0.0, 0.0, -1.0};
  double coverage = 1.0;
  // Bends the point normals toward "normal" by clamp(coverage x weight, 0, 1)
  // and marks each patch a triangle mesh so that later updates keep them.
  // False when nothing was changed.
  bool Apply(S3DMeshEditor& work, const S3DMeshEditor& source) const;
};

struct S3DDisplacementMesh {
  std::u16string layerName;
  double scale = 1.0;
  double baseWeight = 0.0;
  // Moves every point along its normal by (weight - base) x scale.
  bool Apply(S3DMeshEditor& work, const S3DMeshEditor& source) const;
};

}  // namespace MirelGL

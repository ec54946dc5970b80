// S3DScreenProjection: the scene's screen projection, seven floats in this
// order (the same in memory and wherever it is copied whole): centre x,
// centre y, focal distance, scale factor, aspect factor, near, far.
//
// A view point p (camera at the origin, z forward) lands at
//   s = scale                      when the focal distance is 0,
//   s = focal * scale / p.z        otherwise;
//   screen = (s / aspect * p.x + centre x, s * p.y + centre y).
#pragma once

#include "common/mirelgl/s3d_vector.h"

namespace MirelGL {

struct S3DScreenProjection {
  float x = 320.0f;
  float y = 240.0f;
  float focal = 1000.0f;
  float scale = 1.0f;
  float aspect = 1.0f;
  float zNear = 10.0f;
  float zFar = 10000.0f;

  // The screen point of a view point.
  S2DVector Project(const S3DVector& p) const {
    S2DVector scales;
    return ProjectScaled(p, scales);
  }
  // The same, with the two scales {s / aspect, s} it used.
  S2DVector ProjectScaled(const S3DVector& p, S2DVector& scales) const {
    const double s = focal == 0.0f ? double(scale) : double(focal) * double(scale) / p.z;
    scales.x = s / double(aspect);
    scales.y = s;
    return S2DVector{scales.x * p.x + double(x), s * p.y + double(y)};
  }
};
static_assert(sizeof(S3DScreenProjection) == 7 * 4, "seven floats");

}  // namespace MirelGL

// The spring parameters and the simulated state of a physics bone.
//
// S3DBonePhysicsParameters: ten reals and two 32-bit words, in the order
// the model files and the palette keep them; the defaults are those of a
// new bone and of a palette entry read from a file.
// S3DBonePhysicsState: the simulated tip (relative to the bone's origin,
// in the frame of the bone's model matrix), its velocity and history, and
// the last contact.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_bone_weight_map.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"

namespace MirelGL {

struct S3DBonePhysicsParameters : S3DModelRecord {
  double attenuation = 0.995;
  double shrinkable = 0.9;
  double elasticity = 0.9;
  double min_stretch = 0.95;
  double max_stretch = 1.05;
  double hardness = 0.1;
  double effect = 0.5;
  double limited_angle = 120.0;  // degrees; 0 or less: no cone limit
  double collision_radius = 0.0;
  double frictional_resistance = 0.001;
  uint32_t ex_flags1 = 0;
  uint32_t ex_flags2 = 0;
};

struct S3DBonePhysicsState : S3DModelRecord {
  S3DVector tip;
  S3DVector velocity;
  S3DVector previousSmoothedMotion;
  S3DVector smoothedMotion;
  S3DMatrix parentMatrix;
  S3DVector parentOrigin;
  int32_t contactCountdown = 0;
  S3DVector contactNormal;
  S3DVector pushVelocity;

  // Everything zero, both matrices included.
  void SetZero();
};

}  // namespace MirelGL

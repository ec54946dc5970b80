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

namespace MSystem {
class SXMLDocument;
}

namespace MirelGL {

class S3DCollider;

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

  // ex_flags1 bit: its low 16 bits, shifted left by 16, become the classes
  // the tip's collision query ignores.
  static constexpr uint32_t exFlagClassMask = 0x10000;

  // Each real from the attribute of its key (the parsed value is cached in
  // the attribute); a missing or unparsable attribute keeps the current
  // value. The two words are read as hexadecimal.
  void Read(MSystem::SXMLDocument& element);
  // The ten reals, then the two words in hexadecimal, in member order.
  void Write(MSystem::SXMLDocument& element) const;
};

// What the caller tells the physics step about the whole model: its world
// pair now and at the previous step, gravity and wind (model frame).
struct S3DBonePhysicsEnvironment {
  S3DMatrix matrix;
  S3DVector offset;
  S3DMatrix previousMatrix;
  S3DVector previousOffset;
  S3DVector gravity;
  S3DVector wind;
};

// The collider the tips are pushed out of: the class mask the query hits,
// and the mapping p' = A p + t from model space to collider space (B is
// the inverse of A).
struct S3DBoneCollisionContext {
  S3DCollider* collider = nullptr;
  uint32_t classMask = 0;
  S3DMatrix A;
  S3DMatrix B;
  S3DVector t;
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

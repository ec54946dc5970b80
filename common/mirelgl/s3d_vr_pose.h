// S3DVRPose: a tracked pose of a VR device, as the VR view producer and the
// VR items of the 3D scene share it.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_float_matrix.h"

namespace MirelGL {

struct S3DVRPose {
  enum : uint32_t {
    validOrientation = 0x1,
    validPosition = 0x2,
  };

  uint32_t flags;
  S3DFloatMatrix orientation;
  float position[3];

  S3DVRPose() { Initialize(); }
  // Flags 0, identity orientation, position 0.
  void Initialize() {
    flags = 0;
    orientation.SetIdentity();
    position[0] = position[1] = position[2] = 0.0f;
  }
};

}  // namespace MirelGL

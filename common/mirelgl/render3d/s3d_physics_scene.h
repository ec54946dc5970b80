// S3DPhysicsScene: the physics scene. This header holds the environment
// the scene hands, with the time step, to every actor's motion step; the
// scene itself builds on it.
#pragma once

namespace MirelGL {

class S3DPhysicsScene {
 public:
  // Eight floats in this order. Acceleration is added, times the time
  // step, to every velocity (+y is down); the velocity relative to the
  // medium is damped by the resistance; the last coefficient is carried
  // along and read by nothing.
  struct Environment {
    float fpAccelerationX = 0.0f;
    float fpAccelerationY = 9.8f;
    float fpAccelerationZ = 0.0f;
    float fpMediumVelocityX = 0.0f;
    float fpMediumVelocityY = 0.0f;
    float fpMediumVelocityZ = 0.0f;
    float fpResistance = 0.01f;
    float fpLastCoefficient = 0.5f;
  };
};

}  // namespace MirelGL

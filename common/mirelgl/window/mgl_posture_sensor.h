// MirelGL::UI::MGLPostureSensor: the posture of a handheld device from its
// motion sensors (platform/motion_sensor.h).
//
// The rotation is turned by the gyrometer's rates and slowly drawn by the
// accelerometer's gravity direction toward (0, -1, 0); posture = rotation
// x base. gravity is a low-pass estimate in world coordinates (m/s^2);
// what remains of the acceleration is integrated into velocity (halved
// every second) and position. Every 1000 updates the rotation is rebuilt
// from its normalised quaternion, so rounding does not skew it.
//
// Threads: only the thread that opened the sensors (ownerThread) reads
// them and updates the posture; reads on other threads return the last
// readings, kept under their own lock. No lock guards the matrices.
#pragma once
#include <cstdint>
#include <mutex>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/s3d_matrix.h"
#include "platform/motion_sensor.h"
#include "system/s_date_time.h"

namespace MirelGL {
namespace UI {

class MGLPostureSensor : public MGLObject {
  ZSL_DECLARE_CLASS(MGLPostureSensor, MGLObject)
 public:
  enum : uint32_t {
    useAccelerometer = 0x1,
    useGyrometer = 0x2,
    useCompass = 0x4,
    useAllSensors = 0x7,
    swappedAxes = 0x100,
    defaultRequest = 0x107,
  };
  static constexpr double kStandardGravity = 9.80665;  // m/s^2 in 1 G
  static constexpr double kGravityMin = 9.5, kGravityMax = 10.1;
  static constexpr double kGravityHalfLife = 0.5;  // per second: gravity and velocity filters
  static constexpr double kTiltKeep = 0.1;         // per second: the tilt correction
  static constexpr double kNoRate = 1e-8;
  static constexpr double kNoAcceleration = 1e-6;
  static constexpr int32_t kUpdatesPerRebuild = 999;

  MGLPostureSensor();
  ~MGLPostureSensor() override;
  MGLPostureSensor(const MGLPostureSensor&) = delete;
  MGLPostureSensor& operator=(const MGLPostureSensor&) = delete;

  // Opens the sensors asked for (0: all three, swapped axes), resets and
  // updates once; 0 when the accelerometer or the gyrometer is there.
  int32_t OpenSensors(uint32_t request);
  void CloseSensors();
  uint32_t GetAvailableSensors() const;
  // 0 with the mapped reading, or 1 when the sensor is not held or has no
  // report. Another thread than the opener gets the last reading.
  int32_t ReadAccelerometer(float out[3]);  // G
  int32_t ReadGyrometer(float out[3]);      // rad/s
  int32_t ReadCompass(float out[3]);        // unit direction
  // 0, or 1 when the accelerometer cannot be read or reads nothing.
  int32_t ResetPosture();
  // 0, or 1 (posture kept) when a sensor in use cannot be read or the
  // accelerometer reads nothing.
  int32_t UpdatePosture();
  void ResetClock();
  const S3DMatrix& GetPostureMatrix() const { return m_posture; }
  const S3DVector& GetPositionVector() const { return m_position; }

 protected:
  // The accelerometer reading in m/s^2 in world coordinates, or false.
  bool ReadWorldAcceleration(S3DVector* w);
  void CloseHeldSensors();

  S3DMatrix m_posture;
  S3DMatrix m_rotation;
  S3DMatrix m_base;
  S3DVector m_position;
  S3DVector m_velocity;
  float m_gravity[3] = {};
  MSystem::SStopWatch m_clock;
  int32_t m_updateCount = 0;
  uint32_t m_flags = 0;
  double m_standardGravity = kStandardGravity;
  float m_lastAcceleration[3] = {};
  float m_lastRate[3] = {};
  float m_lastCompass[3] = {};
  uint32_t m_ownerThread = 0;
  platform::MotionSensor* m_sensors[platform::kMotionSensorKinds] = {};
  std::mutex m_cacheLock;  // the three last readings
};

}  // namespace UI
}  // namespace MirelGL

/*
 * Turns accelerometer, gyrometer and compass readings into a rotation, a gravity estimate and an
 * integrated position. OpenSensors fills the sensor slots, notes the calling thread and runs
 * ResetPosture and then UpdatePosture; after that each UpdatePosture covers the time since the
 * stopwatch was last set to zero. The read methods remap the device's axes and, on the opening
 * thread, refresh the cached readings that other threads copy under m_cacheLock. Everything else
 * is changed without a lock, so resets and updates belong on the opening thread.
 */
#include "common/mirelgl/window/mgl_posture_sensor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/s3d_quaternion.h"
#include "platform/thread.h"

namespace MirelGL {
namespace UI {

ZSL_IMPLEMENT_NAMED_CLASS(MGLPostureSensor, "MirelGL::UI::MGLPostureSensor")

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
const S3DVector kDown{0.0, -1.0, 0.0};

S3DVector FromFloats(const float v[3]) { return {v[0], v[1], v[2]}; }

// A component the report lacks reads 0.
void Components(const platform::MotionReading& r, double out[3]) {
  // Bit i of present stands for component i: with present = 5 the first and third values are taken
  // and the second is 0.
  for (int i = 0; i < 3; ++i) out[i] = (r.present >> i) & 1 ? r.value[i] : 0.0;
}

}  // namespace

MGLPostureSensor::MGLPostureSensor() = default;

MGLPostureSensor::~MGLPostureSensor() { CloseSensors(); }

void MGLPostureSensor::CloseHeldSensors() {
  // The loop variable is a reference to the slot, so the null is stored in the array that the read
  // methods and GetAvailableSensors test.
  for (platform::MotionSensor*& sensor : m_sensors) {
    platform::CloseMotionSensor(sensor);
    sensor = nullptr;
  }
}

int32_t MGLPostureSensor::OpenSensors(uint32_t request) {
  if (request == 0) request = defaultRequest;
  CloseHeldSensors();
  uint32_t got = 0;
  for (int32_t k = 0; k < platform::kMotionSensorKinds; ++k) {
    if (!(request & (1u << k))) continue;
    m_sensors[k] = platform::OpenMotionSensor(static_cast<platform::MotionSensorKind>(k));
    if (m_sensors[k]) got |= 1u << k;
  }
  // Sensor bits stay only for the kinds that opened, so an update does not fail over one the
  // device lacks: 0x107 without a compass becomes 0x103.
  m_flags = got | (request & swappedAxes);
  // Must be set before ResetPosture, because the read methods compare against it and would
  // otherwise return the cached values.
  m_ownerThread = platform::CurrentThreadId32();
  ResetPosture();
  UpdatePosture();
  // A compass alone still yields 1, though it stays open in its slot.
  return (got & (useAccelerometer | useGyrometer)) ? 0 : 1;
}

void MGLPostureSensor::CloseSensors() { CloseHeldSensors(); }

uint32_t MGLPostureSensor::GetAvailableSensors() const {
  uint32_t bits = 0;
  for (int32_t k = 0; k < platform::kMotionSensorKinds; ++k)
    if (m_sensors[k]) bits |= 1u << k;
  return bits;
}

int32_t MGLPostureSensor::ReadAccelerometer(float out[3]) {
  platform::MotionSensor* sensor = m_sensors[platform::kAccelerometer];
  if (!sensor) return 1;
  // The lock is deferred so that it covers only the copying of the cache and is not held while the
  // sensor is read.
  std::unique_lock<std::mutex> lock(m_cacheLock, std::defer_lock);
  if (platform::CurrentThreadId32() != m_ownerThread) {
    lock.lock();
    std::memcpy(out, m_lastAcceleration, sizeof m_lastAcceleration);
    return 0;
  }
  platform::MotionReading r;
  if (!platform::ReadMotionSensor(sensor, &r)) return 1;
  double v[3];
  Components(r, v);
  const bool swapped = m_flags & swappedAxes;
  // (x, y, z) becomes (-y, -z, x) with swapped axes and (x, -z, y) without; a reading of (0, 0,
  // -1) maps to (0, 1, 0) either way.
  const double mapped[3] = {swapped ? -v[1] : v[0], -v[2], swapped ? v[0] : v[1]};
  lock.lock();
  for (int i = 0; i < 3; ++i) out[i] = m_lastAcceleration[i] = static_cast<float>(mapped[i]);
  return 0;
}

int32_t MGLPostureSensor::ReadGyrometer(float out[3]) {
  platform::MotionSensor* sensor = m_sensors[platform::kGyrometer];
  if (!sensor) return 1;
  std::unique_lock<std::mutex> lock(m_cacheLock, std::defer_lock);
  if (platform::CurrentThreadId32() != m_ownerThread) {
    lock.lock();
    std::memcpy(out, m_lastRate, sizeof m_lastRate);
    return 0;
  }
  platform::MotionReading r;
  if (!platform::ReadMotionSensor(sensor, &r)) return 1;
  double v[3];
  Components(r, v);
  // The sensor reports degrees per second; 180 becomes pi.
  for (double& c : v) c *= kRadiansPerDegree;
  const bool swapped = m_flags & swappedAxes;
  const double mapped[3] = {swapped ? v[1] : -v[0], v[2], swapped ? -v[0] : -v[1]};
  lock.lock();
  for (int i = 0; i < 3; ++i) out[i] = m_lastRate[i] = static_cast<float>(mapped[i]);
  return 0;
}

int32_t MGLPostureSensor::ReadCompass(float out[3]) {
  platform::MotionSensor* sensor = m_sensors[platform::kCompass];
  if (!sensor) return 1;
  std::unique_lock<std::mutex> lock(m_cacheLock, std::defer_lock);
  if (platform::CurrentThreadId32() != m_ownerThread) {
    lock.lock();
    std::memcpy(out, m_lastCompass, sizeof m_lastCompass);
    return 0;
  }
  platform::MotionReading r;
  if (!platform::ReadMotionSensor(sensor, &r)) return 1;
  double h[3];
  Components(r, h);
  // The direction of the negated Y heading and the Z heading; the X
  // heading takes no part.
  S3DVector d{-h[1], h[2], 0.0};
  d.Normalize();
  lock.lock();
  out[0] = m_lastCompass[0] = static_cast<float>(d.x);
  out[1] = m_lastCompass[1] = static_cast<float>(d.y);
  out[2] = m_lastCompass[2] = static_cast<float>(d.z);
  return 0;
}

// A true result promises a length of at least kNoAcceleration, which UpdatePosture needs when it
// divides by that length. w is also written when a reading is too small, so callers must test the
// result.
bool MGLPostureSensor::ReadWorldAcceleration(S3DVector* w) {
  float a[3];
  if (ReadAccelerometer(a) != 0) return false;
  // The reports are in G, the gravity filter works in m/s^2.
  *w = m_rotation * (FromFloats(a) * m_standardGravity);
  // No acceleration at all has no direction to follow.
  return w->Length() >= kNoAcceleration;
}

int32_t MGLPostureSensor::ResetPosture() {
  m_posture.SetIdentity();
  m_rotation.SetIdentity();
  m_base.SetIdentity();
  m_position = {};
  m_velocity = {};
  m_clock.SetTime(0);
  S3DVector a;
  if (!ReadWorldAcceleration(&a)) return 1;  // the rotation is the identity: a as read
  // Seeds the rotation from the measured direction alone; m_posture stays the identity until an
  // update with the gyrometer sets it.
  m_rotation.SetVectorRotation(a, kDown);
  const S3DVector w = m_rotation * a;
  S3DVector g;
  w.GetNormalized(g);
  // The clamp keeps shaking out of the estimate: a reading of 12 m/s^2 counts as 10.1, one of 9 as
  // 9.5.
  g *= std::clamp(w.Length(), kGravityMin, kGravityMax);
  m_gravity[0] = static_cast<float>(g.x);
  m_gravity[1] = static_cast<float>(g.y);
  m_gravity[2] = static_cast<float>(g.z);
  return 0;
}

int32_t MGLPostureSensor::UpdatePosture() {
  const double dt = m_clock.GetRealTime() * 0.001;
  // Restarted before any sensor is read, so the interval of a failed update is dropped and not
  // added to the next one.
  m_clock.SetTime(0);

  S3DVector linear;
  S3DVector gravity = FromFloats(m_gravity);
  if (m_flags & useAccelerometer) {
    S3DVector w;
    if (!ReadWorldAcceleration(&w)) return 1;
    const double length = w.Length();
    const double g = std::clamp(length, kGravityMin, kGravityMax);
    // Raising to the power dt makes the filter independent of the update rate: one second keeps
    // 0.5 of the old estimate, and two half seconds keep 0.707 x 0.707, the same.
    const double k = std::pow(kGravityHalfLife, dt);
    gravity = w * (g / length) * (1.0 - k) + gravity * k;
    m_gravity[0] = static_cast<float>(gravity.x);
    m_gravity[1] = static_cast<float>(gravity.y);
    m_gravity[2] = static_cast<float>(gravity.z);
    linear = w - FromFloats(m_gravity);
  }
  float rate[3] = {};
  if ((m_flags & useGyrometer) && ReadGyrometer(rate) != 0) return 1;
  float compass[3];
  if ((m_flags & useCompass) && ReadCompass(compass) != 0) return 1;

  if (m_flags & useGyrometer) {
    const S3DVector rv = FromFloats(rate);
    const double r = rv.Length();
    // Below kNoRate the axis is left at zero instead of dividing by almost nothing; the quaternion
    // is then practically the identity.
    const S3DVector axis = r > kNoRate ? rv * (1.0 / r) : S3DVector{};
    // A quaternion holds half the turning angle: pi rad/s over 0.5 s turns by pi/2, so half is
    // pi/4.
    const double half = r * dt / 2.0;
    const double s = std::sin(half);
    S3DMatrix q;
    S3DQuaternion(std::cos(half), -axis.x * s, axis.y * s, axis.z * s).GetMatrix(q);
    // Multiplied on the right because the rates are measured in device axes; the tilt below works
    // in world axes and goes on the left.
    m_rotation = m_rotation * q;
    m_posture = m_rotation * m_base;
    if (m_flags & useAccelerometer) {
      // Tilt correction: gravity is drawn toward straight down.
      const double p = std::pow(kTiltKeep, dt);
      S3DVector n = FromFloats(m_gravity);
      n.Normalize();
      // After one second p is 0.1, so the target is one tenth measured direction and nine tenths
      // straight down; at dt = 0 it equals n and nothing is corrected.
      const S3DVector target = n * p + kDown * (1.0 - p);
      S3DMatrix tilt;
      tilt.SetVectorRotation(n, target);
      m_rotation = tilt * m_rotation;
      m_posture = m_rotation * m_base;
    }
  }

  m_velocity += linear * dt;
  m_position += m_velocity * dt;
  // Without this damping a small constant error in the acceleration would make the velocity grow
  // without bound.
  m_velocity *= std::pow(kGravityHalfLife, dt);

  if (++m_updateCount > kUpdatesPerRebuild) {
    S3DQuaternion q;
    q.SetMatrix(m_rotation);
    q.Normalize();
    q.GetMatrix(m_rotation);
    m_updateCount = 0;
  }
  return 0;
}

// Keeps the rotation and the gravity estimate. Calling it after a pause stops the next update from
// integrating the whole pause as one step.
void MGLPostureSensor::ResetClock() {
  m_position = {};
  m_velocity = {};
  m_clock.SetTime(0);
}

}  // namespace UI
}  // namespace MirelGL

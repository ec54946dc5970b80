// Motion sensors of a handheld device: the accelerometer, the gyrometer
// and the compass, in the units of the engine's sensor reports.
//
//   accelerometer  G along x, y, z; the pull of gravity is read as it acts
//                  (a device lying face up reads z = -1)
//   gyrometer      degrees per second about x, y, z, right-handed
//   compass        headings about x, y, z in degrees
//
// The sensors come from SDL (which reports m/s^2 and rad/s, converted
// here, and has no compass); its calls run on the UI thread, started as
// joysticks start it. A sensor opened here stays usable until it is
// closed; once the UI thread stops its reads fail.
//
// For tests a scripted source replaces SDL while it is on: kinds are
// attached, readings queued, and what was asked of it is counted.
#pragma once
#include <cstdint>

namespace platform {

enum MotionSensorKind : int32_t {
  kAccelerometer = 0,
  kGyrometer = 1,
  kCompass = 2,
};
constexpr int32_t kMotionSensorKinds = 3;

struct MotionReading {
  float value[3] = {0.0f, 0.0f, 0.0f};
  uint32_t present = 0x7;  // bit i: value[i] is in the report
};

// A handle (a number, never an address): once closed it is never valid
// again, so its reads fail and closing it again does nothing.
struct MotionSensor;

// The first sensor of the kind; null when there is none.
MotionSensor* OpenMotionSensor(MotionSensorKind kind);
// The sensor's latest report; false when none can be had.
bool ReadMotionSensor(MotionSensor* sensor, MotionReading* reading);
// Null is ignored.
void CloseMotionSensor(MotionSensor* sensor);

// ---- The scripted source ----
// On: every kind detached, queues and counts cleared, SDL unused. Off:
// back to SDL (scripted sensors still open read nothing).
void UseScriptedMotionSensors(bool on);
void AttachScriptedMotionSensor(MotionSensorKind kind, bool attached);
// A read takes the front of the kind's queue; the last reading stays there
// (the device holds still) until another is queued behind it. A read with
// nothing queued, or at a queued failure, fails.
void QueueScriptedMotionReading(MotionSensorKind kind, const MotionReading& reading);
void QueueScriptedMotionFailure(MotionSensorKind kind);
struct MotionSensorRequests {
  int32_t opens[kMotionSensorKinds];  // OpenMotionSensor calls per kind, found or not
  int32_t reads[kMotionSensorKinds];  // ReadMotionSensor calls per kind
};
MotionSensorRequests ScriptedMotionSensorRequests();

}  // namespace platform

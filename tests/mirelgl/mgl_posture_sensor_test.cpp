// The posture sensor over the scripted motion sensors, stepped by the
// global clock in 10 ms steps: axis mappings, a device lying still, a
// steady turn, the periodic rebuild of the rotation and bad readings.
#include "common/mirelgl/window/mgl_posture_sensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "common/mirelgl/s3d_quaternion.h"
#include "platform/motion_sensor.h"
#include "system/s_date_time.h"

namespace MirelGL {
namespace mgl_posture_sensor_test {

using UI::MGLPostureSensor;
using platform::MotionReading;

constexpr double kPi = 3.14159265358979323846;

class Probe : public MGLPostureSensor {
 public:
  using MGLPostureSensor::m_gravity;
  using MGLPostureSensor::m_rotation;
  using MGLPostureSensor::m_updateCount;
  using MGLPostureSensor::m_velocity;
};

MotionReading Reading(float x, float y, float z, uint32_t present = 0x7) {
  MotionReading r;
  r.value[0] = x;
  r.value[1] = y;
  r.value[2] = z;
  r.present = present;
  return r;
}

void ExpectNear(const S3DMatrix& a, const S3DMatrix& b, double eps) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], eps) << "element " << i << j;
}

bool HasNaN(const S3DMatrix& m) {
  for (const auto& row : m.m)
    for (double e : row)
      if (std::isnan(e)) return true;
  return false;
}

class PostureSensorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UseScriptedMotionSensors(true);
    MSystem::SStopWatch::SetGlobalClockMode(true);
  }
  void TearDown() override {
    MSystem::SStopWatch::SetGlobalClockMode(false);
    platform::UseScriptedMotionSensors(false);
  }
  static void Attach(std::initializer_list<platform::MotionSensorKind> kinds) {
    for (auto k : kinds) platform::AttachScriptedMotionSensor(k, true);
  }
  static void Queue(platform::MotionSensorKind kind, const MotionReading& r) {
    platform::QueueScriptedMotionReading(kind, r);
  }
  // One 10 ms step.
  static int32_t Step(MGLPostureSensor& s) {
    MSystem::SStopWatch::AddGlobalClock(10);
    return s.UpdatePosture();
  }
};

TEST_F(PostureSensorTest, OpenRequestsAndAxisMappings) {
  Attach({platform::kAccelerometer, platform::kGyrometer, platform::kCompass});
  Queue(platform::kAccelerometer, Reading(1, 2, 3));
  Queue(platform::kGyrometer, Reading(1, 2, 3));
  Queue(platform::kCompass, Reading(10, 3, 4));
  MGLPostureSensor s;
  float v[3];
  EXPECT_EQ(s.ReadAccelerometer(v), 1);  // nothing held yet
  ASSERT_EQ(s.OpenSensors(0), 0);        // all three, swapped axes
  platform::MotionSensorRequests asked = platform::ScriptedMotionSensorRequests();
  for (int k = 0; k < platform::kMotionSensorKinds; ++k) EXPECT_EQ(asked.opens[k], 1) << k;
  EXPECT_EQ(s.GetAvailableSensors(), 7u);

  const double d = kPi / 180;
  const struct {
    uint32_t request;
    float accel[3];
    double rate[3];
  } mappings[] = {
      {0, {-2, -3, 1}, {2 * d, 3 * d, -1 * d}},        // (-Y, -Z, X) and (Y, Z, -X)
      {0x3, {1, -3, 2}, {-1 * d, 3 * d, -2 * d}},      // (X, -Z, Y) and (-X, Z, -Y)
  };
  for (const auto& m : mappings) {
    ASSERT_EQ(s.OpenSensors(m.request), 0);
    ASSERT_EQ(s.ReadAccelerometer(v), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], m.accel[i]) << i;
    ASSERT_EQ(s.ReadGyrometer(v), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], m.rate[i], 1e-6) << i;
  }
  EXPECT_EQ(s.GetAvailableSensors(), 3u);
  EXPECT_EQ(s.ReadCompass(v), 1);

  // A rate the report lacks reads 0.
  Queue(platform::kGyrometer, Reading(1, 2, 3, 0x5));
  s.ReadGyrometer(v);  // the earlier reading, taken from the queue
  ASSERT_EQ(s.ReadGyrometer(v), 0);
  EXPECT_NEAR(v[0], -d, 1e-6);
  EXPECT_EQ(v[2], 0.0f);

  // The compass: a unit direction of the negated Y and the Z heading.
  ASSERT_EQ(s.OpenSensors(0x4 | 0x1), 0);
  ASSERT_EQ(s.ReadCompass(v), 0);
  EXPECT_FLOAT_EQ(v[0], -0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
  EXPECT_EQ(v[2], 0.0f);
  s.CloseSensors();
  EXPECT_EQ(s.GetAvailableSensors(), 0u);
}

TEST_F(PostureSensorTest, CompassOnlyOrNothingIsNotEnough) {
  MGLPostureSensor s;
  EXPECT_EQ(s.OpenSensors(0), 1);
  EXPECT_EQ(s.GetAvailableSensors(), 0u);
  Attach({platform::kCompass});
  Queue(platform::kCompass, Reading(0, 1, 0));
  EXPECT_EQ(s.OpenSensors(0), 1);
  EXPECT_EQ(s.GetAvailableSensors(), 4u);
}

TEST_F(PostureSensorTest, StillDeviceGravityDownAndVelocityHalvesEachSecond) {
  Attach({platform::kAccelerometer, platform::kGyrometer});
  Queue(platform::kAccelerometer, Reading(0, 0, 1));  // 1 G
  Queue(platform::kGyrometer, Reading(0, 0, 0));
  Probe s;
  ASSERT_EQ(s.OpenSensors(0x3), 0);
  EXPECT_NEAR(s.m_gravity[0], 0.0, 1e-3);
  EXPECT_NEAR(s.m_gravity[1], -9.80665, 1e-3);
  EXPECT_NEAR(s.m_gravity[2], 0.0, 1e-3);

  s.m_velocity = {1.0, 0.0, -2.0};
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Step(s), 0);
  EXPECT_NEAR(s.m_velocity.x, 0.5, 1e-6);
  EXPECT_NEAR(s.m_velocity.z, -1.0, 1e-6);
  EXPECT_NEAR(s.m_velocity.y, 0.0, 1e-6);  // no linear acceleration is left
  EXPECT_NEAR(s.m_gravity[1], -9.80665, 1e-3);
  ExpectNear(s.GetPostureMatrix(), S3DMatrix(), 1e-9);
  EXPECT_GT(s.GetPositionVector().x, 0.5);  // travelled while slowing down
  s.ResetClock();
  EXPECT_EQ(s.GetPositionVector().x, 0.0);

  // A device held tilted: the gravity estimate follows the new reading
  // (half the way each second) and the tilt correction turns it down.
  Queue(platform::kAccelerometer, Reading(0, 1, 1));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Step(s), 0);
  S3DVector g{s.m_gravity[0], s.m_gravity[1], s.m_gravity[2]};
  EXPECT_NEAR(g.Length(), 10.1, 0.05);  // sqrt(2) G, clamped
  g.Normalize();
  EXPECT_NEAR(g.y, -1.0, 1e-2);
}

TEST_F(PostureSensorTest, SteadyTurnMakesTheQuaternionsQuarterTurn) {
  Attach({platform::kGyrometer});
  const double h = std::sqrt(0.5);
  const struct {
    MotionReading rate;  // 90 degrees a second about one device axis
    S3DQuaternion q;     // after one second
  } cases[] = {
      {Reading(0, 0, 90), {h, 0, h, 0}},   // world y = device Z
      {Reading(0, 90, 0), {h, 0, 0, -h}},  // world z = -device Y
      {Reading(-90, 0, 0), {h, -h, 0, 0}}, // world x = -device X, its sine negated
  };
  for (const auto& c : cases) {
    platform::UseScriptedMotionSensors(true);
    Attach({platform::kGyrometer});
    Queue(platform::kGyrometer, c.rate);
    MGLPostureSensor s;
    ASSERT_EQ(s.OpenSensors(0x2), 0);  // no accelerometer: the reset fails, the turn does not
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Step(s), 0);
    S3DMatrix expected;
    c.q.GetMatrix(expected);
    ExpectNear(s.GetPostureMatrix(), expected, 1e-3);
  }
}

TEST_F(PostureSensorTest, RotationIsRebuiltOnTheThousandthUpdate) {
  Attach({platform::kAccelerometer, platform::kGyrometer});
  Queue(platform::kAccelerometer, Reading(0.3f, -0.2f, 0.9f));
  Queue(platform::kGyrometer, Reading(40, -25, 70));
  Probe s;
  ASSERT_EQ(s.OpenSensors(0x3), 0);  // update 1
  for (int i = 2; i < 1000; ++i) ASSERT_EQ(Step(s), 0);
  EXPECT_EQ(s.m_updateCount, 999);
  // Skew it, as long drift would.
  s.m_rotation *= S3DMatrix(1.01, 0.02, 0.0, 0.0, 0.99, 0.01, 0.0, 0.0, 1.0);
  ASSERT_EQ(Step(s), 0);  // update 1000
  EXPECT_EQ(s.m_updateCount, 0);
  ExpectNear(s.m_rotation * s.m_rotation.Transposed(), S3DMatrix(), 1e-9);
  EXPECT_NEAR(s.m_rotation.Determinant(), 1.0, 1e-9);
}

TEST_F(PostureSensorTest, ZeroAccelerationAndFailedReportsKeepThePosture) {
  Attach({platform::kAccelerometer, platform::kGyrometer});
  Queue(platform::kAccelerometer, Reading(0, 0, 0));
  Queue(platform::kGyrometer, Reading(10, 0, 0));
  MGLPostureSensor s;
  EXPECT_EQ(s.OpenSensors(0x3), 0);  // the sensors are there
  EXPECT_EQ(s.ResetPosture(), 1);
  EXPECT_EQ(Step(s), 1);
  EXPECT_FALSE(HasNaN(s.GetPostureMatrix()));

  Queue(platform::kAccelerometer, Reading(0, 0, 1));
  s.UpdatePosture();  // takes the zero reading off the queue
  EXPECT_EQ(s.ResetPosture(), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Step(s), 0);
  Queue(platform::kAccelerometer, Reading(0, 0, 0));
  Queue(platform::kAccelerometer, Reading(0, 0, 1));
  EXPECT_EQ(Step(s), 0);  // the last 1 G reading
  const S3DMatrix before = s.GetPostureMatrix();
  const S3DVector where = s.GetPositionVector();
  EXPECT_EQ(Step(s), 1);  // the zero reading: nothing moves
  ExpectNear(s.GetPostureMatrix(), before, 0);
  EXPECT_EQ(s.GetPositionVector().x, where.x);
  EXPECT_EQ(s.GetPositionVector().y, where.y);
  EXPECT_EQ(Step(s), 0);
  EXPECT_FALSE(HasNaN(s.GetPostureMatrix()));

  platform::QueueScriptedMotionFailure(platform::kGyrometer);
  EXPECT_EQ(Step(s), 0);  // the rate queued before the failure
  EXPECT_EQ(Step(s), 1);
}

TEST_F(PostureSensorTest, AnotherThreadReadsTheCache) {
  Attach({platform::kAccelerometer, platform::kGyrometer});
  Queue(platform::kAccelerometer, Reading(0.5f, 0, 1));
  Queue(platform::kGyrometer, Reading(0, 0, 0));
  MGLPostureSensor s;
  ASSERT_EQ(s.OpenSensors(0x3), 0);
  const int32_t reads = platform::ScriptedMotionSensorRequests().reads[platform::kAccelerometer];
  float v[3] = {}, rate[3] = {1, 1, 1};
  int32_t result = -1, rateResult = -1;
  std::thread([&] {
    result = s.ReadAccelerometer(v);
    rateResult = s.ReadGyrometer(rate);
  }).join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rateResult, 0);
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_EQ(v[1], -1.0f);
  EXPECT_EQ(rate[0], 0.0f);
  EXPECT_EQ(platform::ScriptedMotionSensorRequests().reads[platform::kAccelerometer], reads);
}

TEST_F(PostureSensorTest, MadeByName) {
  std::unique_ptr<ZSLObject> made(MGLObject::CreateObjectByName(u"MirelGL::UI::MGLPostureSensor"));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetClassName(), "MirelGL::UI::MGLPostureSensor");
}

}  // namespace
}  // namespace MirelGL

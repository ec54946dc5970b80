// The motion-sensor service: SDL has no compass, and the scripted source
// answers only while it is on.
#include "platform/motion_sensor.h"

#include <gtest/gtest.h>

#include "platform/ui_thread.h"

namespace platform_motion_sensor_test {

TEST(PlatformMotionSensor, SdlHasNoCompassAndNullIsRefused) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  // No sensor is reported as a null handle, and a kind outside the known ones gets the same
  // answer.
  EXPECT_EQ(platform::OpenMotionSensor(platform::kCompass), nullptr);
  EXPECT_EQ(platform::OpenMotionSensor(static_cast<platform::MotionSensorKind>(7)), nullptr);
  platform::MotionReading r;
  EXPECT_FALSE(platform::ReadMotionSensor(nullptr, &r));
  platform::CloseMotionSensor(nullptr);
  // Whatever SDL finds here reads (or fails) without harm, also after the
  // UI thread has gone.
  platform::MotionSensor* accel = platform::OpenMotionSensor(platform::kAccelerometer);
  // The sensor is still open here: its handle outlives the UI thread, reads through it must fail,
  // and closing it must still work.
  platform::StopUiThread();
  // Null on a machine without an accelerometer, where there is nothing to read.
  if (accel) {
    EXPECT_FALSE(platform::ReadMotionSensor(accel, &r));
  }
  EXPECT_FALSE(platform::IsUiThreadRunning());
  platform::CloseMotionSensor(accel);
}

TEST(PlatformMotionSensor, ScriptedQueuesFailuresAndCounts) {
  // The switch holds for the whole process, so the test turns it off again before it ends.
  platform::UseScriptedMotionSensors(true);
  EXPECT_EQ(platform::OpenMotionSensor(platform::kGyrometer), nullptr);  // not attached
  platform::AttachScriptedMotionSensor(platform::kGyrometer, true);
  platform::MotionSensor* gyro = platform::OpenMotionSensor(platform::kGyrometer);
  ASSERT_NE(gyro, nullptr);
  platform::MotionReading r;
  EXPECT_FALSE(platform::ReadMotionSensor(gyro, &r));  // nothing queued
  platform::MotionReading a;
  a.value[0] = 1;
  platform::MotionReading b;
  b.value[0] = 2;
  b.present = 0x1;
  // Queued results come out in this order: 1, a failure, then 2. Once the queue has run down to
  // its last reading, that one is repeated.
  platform::QueueScriptedMotionReading(platform::kGyrometer, a);
  platform::QueueScriptedMotionFailure(platform::kGyrometer);
  platform::QueueScriptedMotionReading(platform::kGyrometer, b);
  ASSERT_TRUE(platform::ReadMotionSensor(gyro, &r));
  EXPECT_EQ(r.value[0], 1.0f);
  EXPECT_FALSE(platform::ReadMotionSensor(gyro, &r));
  for (int i = 0; i < 3; ++i) {  // the last reading stays
    ASSERT_TRUE(platform::ReadMotionSensor(gyro, &r));
    EXPECT_EQ(r.value[0], 2.0f);
    EXPECT_EQ(r.present, 0x1u);
  }
  platform::MotionSensorRequests asked = platform::ScriptedMotionSensorRequests();
  // Refused requests count as well: one open before the sensor was attached and one after it.
  EXPECT_EQ(asked.opens[platform::kGyrometer], 2);
  // One read of the empty queue, one that gave 1, one failure and three that gave 2 make 6.
  EXPECT_EQ(asked.reads[platform::kGyrometer], 6);
  EXPECT_EQ(asked.opens[platform::kAccelerometer], 0);
  platform::UseScriptedMotionSensors(false);
  // The handle is still held, but the scripted source no longer answers; it has to be closed all
  // the same.
  EXPECT_FALSE(platform::ReadMotionSensor(gyro, &r));
  platform::CloseMotionSensor(gyro);
}

}  // namespace

// The game-controller device over the platform's software joysticks: the
// capture on the window's UI thread, and the conversions of sticks, hats,
// pads and triggers.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelglx/sprite/mgl_joystick.h"
#include "platform/joystick.h"
#include "platform/ui_thread.h"
#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"

namespace MirelGL {
namespace {

using UI::MGLJoyStick;

// Runs posted procedures at once, or keeps them for later.
class PostingWindow : public MGLAbstractWindow {
 public:
  bool defer = false;
  std::vector<MSystem::SProcedure*> held;
  void* GetWindowHandle() override { return nullptr; }
  int32_t PostUIThread(MSystem::SProcedure* procedure) override {
    if (defer) {
      held.push_back(procedure);
      return 0;
    }
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
};

void RunHeld(PostingWindow& window, size_t i) {
  MSystem::SProcedure* p = window.held[i];
  p->BeginProcedure();
  p->Run();
  p->EndProcedure();  // deletes it
}

TEST(JoyStickCapture, ResultsOfBeginWaitAndRelease) {
  MGLJoyStick joy;
  PostingWindow window;
  MGLJoyStick::JOYSTICK_STATE state;
  EXPECT_EQ(joy.GetState(&state, 0), 3);  // nothing captured: no bit in the mask
  EXPECT_EQ(joy.BeginCapture(nullptr, 0x3F), 1);
  EXPECT_EQ(joy.ReleaseCapture(nullptr), 1);
  EXPECT_EQ(joy.BeginCapture(&window, 0x3C), 0);
  EXPECT_EQ(joy.BeginCapture(&window, 0x3C), 1);  // already held
  EXPECT_EQ(joy.WaitReadyCapture(0), 0);
  EXPECT_EQ(joy.GetState(&state, 0), 3);   // joysticks 0-1 not in the mask
  EXPECT_EQ(joy.GetState(&state, 6), -1);  // no such number
  EXPECT_EQ(joy.GetState(&state, -1), -1);
  EXPECT_EQ(joy.ReleaseCapture(&window), 0);
  EXPECT_FALSE(joy.IsCaptured());
  EXPECT_EQ(joy.GetState(&state, 2), 3);  // released: no mask

  // A UI thread that has not run the capture within 100 ms: 5, confirmed later.
  window.defer = true;
  EXPECT_EQ(joy.BeginCapture(&window, 0x3), 5);
  EXPECT_EQ(joy.WaitReadyCapture(0), 4);
  ASSERT_EQ(window.held.size(), 1u);
  RunHeld(window, 0);
  EXPECT_EQ(joy.WaitReadyCapture(0), 0);
  EXPECT_EQ(joy.ReleaseCapture(&window), 0);
  EXPECT_EQ(joy.WaitReadyCapture(0), 1);  // nothing held

  // A device that goes before its capture ran leaves a procedure that
  // still runs safely later.
  {
    MGLJoyStick gone;
    EXPECT_EQ(gone.BeginCapture(&window, 0x3), 5);
  }
  ASSERT_EQ(window.held.size(), 2u);
  RunHeld(window, 1);
}

class JoyStickDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    if (platform::JoystickSlotCount() == 0) GTEST_SKIP() << "SDL has no joystick support here";
    platform::JoystickState st;
    if (platform::ReadJoystick(0, &st)) GTEST_SKIP() << "a joystick is plugged in";
  }
  void TearDown() override {
    for (int device : m_devices) platform::DetachTestJoystick(device);
    platform::StopUiThread();
  }
  int Add(bool pad) {
    int device = platform::AttachTestJoystick(4, 8, 1, pad);
    EXPECT_GE(device, 0);
    if (device >= 0) m_devices.push_back(device);
    return device;
  }
  std::vector<int> m_devices;
};

TEST_F(JoyStickDevices, MultimediaJoystickAxesHatAndButtons) {
  int device = Add(false);
  ASSERT_GE(device, 0);
  ASSERT_TRUE(platform::SetTestJoystickAxis(device, 0, -32768));
  ASSERT_TRUE(platform::SetTestJoystickAxis(device, 1, 32767));
  ASSERT_TRUE(platform::SetTestJoystickButton(device, 2, true));
  ASSERT_TRUE(platform::SetTestJoystickPov(device, 9000));
  MGLJoyStick joy;
  PostingWindow window;
  ASSERT_EQ(joy.BeginCapture(&window, 0x3F), 0);
  MGLJoyStick::JOYSTICK_STATE state;
  ASSERT_EQ(joy.GetState(&state, 0), 0);
  EXPECT_FLOAT_EQ(state.x, -1.0f);
  EXPECT_FLOAT_EQ(state.y, 1.0f);
  EXPECT_EQ(state.buttons, MGLJoyStick::buttonRight | (1ull << (MGLJoyStick::buttonFirst + 2)));
  EXPECT_EQ(state.leftTrigger, 0.0f);
  EXPECT_EQ(joy.GetState(&state, 1), -1);  // not there
  joy.ReleaseCapture(&window);
}

TEST_F(JoyStickDevices, GamePadDeadZonesNegatedYAndTriggers) {
  ASSERT_GE(Add(false), 0);  // joystick 0, so the pad is joystick 1 and pad 0
  int pad = Add(true);
  ASSERT_GE(pad, 0);
  platform::GamePadState g{};
  g.buttons = platform::kPadA | platform::kPadUp;
  g.thumbLX = 7848;   // inside the left dead zone
  g.thumbLY = 16384;  // up: y negated
  g.thumbRX = 8688;   // inside the right dead zone
  g.thumbRY = -8689;  // just outside
  g.leftTrigger = 40;  // SDL's trigger axis may round a unit away
  g.rightTrigger = 20;
  ASSERT_TRUE(platform::SetTestGamePad(pad, g));
  MGLJoyStick joy;
  PostingWindow window;
  ASSERT_EQ(joy.BeginCapture(&window, 0x3F), 0);
  MGLJoyStick::JOYSTICK_STATE state;
  ASSERT_EQ(joy.GetState(&state, 2), 0);
  EXPECT_EQ(state.x, 0.0f);
  EXPECT_FLOAT_EQ(state.y, -0.5f);
  EXPECT_EQ(state.z, 0.0f);
  EXPECT_FLOAT_EQ(state.r, 8689.0f / 32768.0f);
  EXPECT_EQ(state.buttons, uint64_t{platform::kPadA | platform::kPadUp} | MGLJoyStick::buttonLeftTrigger);
  EXPECT_NEAR(state.leftTrigger, 40.0f / 255.0f, 1.5f / 255.0f);
  EXPECT_NEAR(state.rightTrigger, 20.0f / 255.0f, 1.5f / 255.0f);
  for (uint32_t w : state.reserved) EXPECT_EQ(w, 0u);
  EXPECT_EQ(joy.GetState(&state, 3), -1);  // no second pad
  joy.ReleaseCapture(&window);
}

}  // namespace
}  // namespace MirelGL

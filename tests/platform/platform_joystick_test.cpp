// Joysticks and game pads from SDL virtual joysticks: numbering, state
// copies, the pad layout and the joystick messages of a capture.
#include <gtest/gtest.h>

#include <vector>

#include "platform/joystick.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "support/window_pump.h"


namespace platform_joystick_test {
using namespace platform;
using test_support::DrainMessages;

// Filled by Recorder in the order of delivery. The tests clear it before each step they check,
// since it is shared by the windows of the class and is never reset by the fixture.
std::vector<uint32_t> g_messages;
// Notes just the number of a joystick message, not its parameters or window, and passes each
// message on, so the windows still get their default handling.
intptr_t Recorder(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message >= MM_JOY1MOVE && message <= MM_JOY2BUTTONUP) g_messages.push_back(message);
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

// m_devices lists what is still attached. A test that detaches a joystick itself must also take it
// off the list, or TearDown detaches it a second time.
class PlatformJoystickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartUiThread("offscreen"));
    // A skip here leaves out the test body, but TearDown still runs, with an empty device list.
    if (JoystickSlotCount() == 0) GTEST_SKIP() << "SDL has no joystick support here";
    ASSERT_EQ(JoystickSlotCount(), kMaxJoysticks);
    JoystickState state;
    // The tests count on number 0 being free for the first virtual joystick; a real one would
    // shift the numbers.
    if (ReadJoystick(0, &state)) GTEST_SKIP() << "a joystick is plugged in";
  }
  void TearDown() override {
    // Runs after a failed assertion too. A device left attached could hold number 0 and make the
    // next SetUp skip.
    for (int device : m_devices) DetachTestJoystick(device);
    StopUiThread();
  }
  int Add(bool gamePad) {
    int device = AttachTestJoystick(3, 4, 1, gamePad);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns int.
    EXPECT_GE(device, 0);
    m_devices.push_back(device);
    return device;
  }
  std::vector<int> m_devices;
};


TEST_F(PlatformJoystickTest, JoysticksTakeTheLowestFreeNumberAndReportTheirState) {
  int first = Add(false);
  int second = Add(false);
  JoystickCaps caps;
  ASSERT_TRUE(GetJoystickCaps(1, &caps));
  EXPECT_EQ(caps.axes, 3u);
  EXPECT_EQ(caps.buttons, 4u);
  EXPECT_TRUE(caps.hasZ);
  EXPECT_FALSE(caps.hasR);
  EXPECT_TRUE(caps.hasPov);
  EXPECT_EQ(caps.xMax, 65535u);

  // Axes are set signed and read unsigned, shifted by 32768: -32768 on axis 1 reads as y = 0, and
  // the untouched x reads as 32768. Button 2 is bit 2, so the mask is 4.
  ASSERT_TRUE(SetTestJoystickAxis(second, 1, -32768));
  ASSERT_TRUE(SetTestJoystickButton(second, 2, true));
  ASSERT_TRUE(SetTestJoystickPov(second, 13500));
  JoystickState state;
  ASSERT_TRUE(ReadJoystick(1, &state));
  EXPECT_EQ(state.y, 0u);
  EXPECT_EQ(state.x, 32768u);
  EXPECT_EQ(state.buttons, 4u);
  EXPECT_EQ(state.pov, 13500u);
  EXPECT_FALSE(SetTestJoystickPov(second, 1000)) << "a hat has eight directions";
  ASSERT_TRUE(ReadJoystick(0, &state));
  EXPECT_EQ(state.buttons, 0u);
  EXPECT_EQ(state.pov, kPovCentred);

  // A number is free again once its joystick goes, and taken by the next.
  ASSERT_TRUE(DetachTestJoystick(first));
  // Add appends, so the first entry is the joystick just detached. The other one keeps number 1;
  // it does not move down to 0.
  m_devices.erase(m_devices.begin());
  EXPECT_FALSE(ReadJoystick(0, &state));
  EXPECT_TRUE(ReadJoystick(1, &state));
  Add(false);
  EXPECT_TRUE(ReadJoystick(0, &state));
  GamePadState pad;
  EXPECT_FALSE(ReadGamePad(0, &pad)) << "a plain joystick is no pad";
}

TEST_F(PlatformJoystickTest, AGamePadIsAlsoAJoystickAndKeepsThePadLayout) {
  int device = Add(true);
  GamePadState pad;
  ASSERT_TRUE(ReadGamePad(0, &pad));
  // Taken before the change, to show below that a new state comes with a new packet number.
  uint32_t packet = pad.packet;
  GamePadState set{};
  set.buttons = kPadA | kPadY | kPadLeftShoulder | kPadRight | kPadBack;
  set.thumbLX = 1000;
  set.thumbLY = 20000;  // up
  set.thumbRY = -32768;
  set.leftTrigger = 255;
  ASSERT_TRUE(SetTestGamePad(device, set));
  ASSERT_TRUE(ReadGamePad(0, &pad));
  EXPECT_EQ(pad.buttons, set.buttons);
  EXPECT_EQ(pad.thumbLX, 1000);
  EXPECT_EQ(pad.thumbLY, 20000);
  // SDL's stick axes grow downwards and the pad's upwards, so the value is negated on the way. The
  // negative of -32768 is 32768, one more than 16 bits hold, so -32767 is accepted as well.
  EXPECT_LE(pad.thumbRY, -32767);
  EXPECT_EQ(pad.leftTrigger, 255);
  EXPECT_EQ(pad.rightTrigger, 0);
  EXPECT_NE(pad.packet, packet);
  JoystickState state;
  ASSERT_TRUE(ReadJoystick(0, &state));
  EXPECT_LT(state.y, 32768u) << "the joystick side grows downwards";
}

TEST_F(PlatformJoystickTest, ACapturedJoystickPostsItsChangesToTheWindow) {
  WindowClass c;
  c.procedure = &Recorder;
  c.className = "JoystickWindow";
  ASSERT_NE(RegisterWindowClass(c), 0);
  WindowHandle w = CreateWindow(0, "JoystickWindow", "joy", WS_POPUP, 0, 0, 50, 50, nullptr, 0, nullptr, nullptr);
  WindowHandle other = CreateWindow(0, "JoystickWindow", "joy", WS_POPUP, 0, 0, 50, 50, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(CaptureJoystick(w, 0, 15)) << "no joystick yet";
  int device = Add(false);
  ASSERT_TRUE(CaptureJoystick(w, 0, 15));
  EXPECT_FALSE(CaptureJoystick(other, 0, 15)) << "held by another window";
  ASSERT_TRUE(SetJoystickThreshold(0, 1000));

  g_messages.clear();
  // Both button changes arrive, in order, though the queue is drained only afterwards; the axis
  // step from 0 to 500 stays below the threshold of 1000.
  SetTestJoystickButton(device, 0, true);
  SetTestJoystickButton(device, 0, false);
  SetTestJoystickAxis(device, 0, 500);  // within the threshold
  DrainMessages();
  EXPECT_EQ(g_messages, (std::vector<uint32_t>{MM_JOY1BUTTONDOWN, MM_JOY1BUTTONUP}));
  g_messages.clear();
  SetTestJoystickAxis(device, 0, 5000);
  // This step of 4000 is over the threshold too, so the single message comes from the move already
  // waiting.
  SetTestJoystickAxis(device, 0, 9000);  // one move waits in the queue at a time
  DrainMessages();
  EXPECT_EQ(g_messages, std::vector<uint32_t>{MM_JOY1MOVE});

  ASSERT_TRUE(ReleaseJoystickCapture(0));
  g_messages.clear();
  SetTestJoystickButton(device, 1, true);
  DrainMessages();
  EXPECT_TRUE(g_messages.empty());
  EXPECT_TRUE(CaptureJoystick(other, 0, 15));
  DestroyWindow(w);
  DestroyWindow(other);
  UnregisterWindowClass("JoystickWindow", nullptr);
}

}  // namespace platform_joystick_test

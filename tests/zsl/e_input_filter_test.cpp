// EInputFilter on a real window under SDL's offscreen driver, with
// joysticks and game pads made in software (SDL virtual joysticks): key
// texts, context keys, chains, the queue, axes, point of view and pads,
// mouse stepping, the description format and the sprite interface.
#include "zsl/e_input_filter.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/joystick.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/virtual_keys.h"
#include "support/window_pump.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"


namespace e_input_filter_test {
using namespace platform;
using test_support::DeliverInput;
using test_support::DrainMessages;
using Event = EInputFilter::INPUT_EVENT;

const char kClass[] = "InputFilterTest";
// Its address alone is used, as the module handle that ties together registering the class,
// creating the window and unregistering the class.
int g_module;

constexpr int32_t kKeyboard = EInputFilter::deviceKeyboard;
constexpr int32_t kMouse = EInputFilter::deviceMouse;
constexpr int32_t kJoystick = EInputFilter::deviceJoystick;
constexpr int32_t kCommand = EInputFilter::deviceCommand;
constexpr int32_t kSignal = EInputFilter::deviceSignal;
constexpr int32_t kButton0 = EInputFilter::codeButton0;

// Builds the output side of an assignment for both commands and signals. Such events are told
// apart by their text, so code and joystick number stay 0.
Event Command(int32_t device, const char16_t* text, int32_t priority) {
  Event e(device, 0, 0);
  e.command = text;
  e.priority = priority;
  return e;
}

// Records the key presses that get as far as the default procedure, which are those the filter let
// through or posted back. Each message still goes on to the base class.
class CountingWindow : public EWindow {
 public:
  intptr_t DefaultWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == WM_KEYDOWN) keysDown.push_back(wParam);
    return EWindow::DefaultWindowProc(message, wParam, lParam);
  }
  std::vector<uintptr_t> keysDown;
};

// Gives each test a visible, focused window and a filter that is not yet attached, so that a test
// can set flags, assignments and the mouse base first and then call Attach. Tests that need no
// window messages drive the filter through ProcessEvent and never attach it.
class InputFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartUiThread("offscreen"));
    ASSERT_NE(EWindow::RegisterClass(0, kClass, &g_module, 0, 0, 0), 0);
    ASSERT_EQ(m_window.CreateWindow(kClass, "filter", WS_POPUP, 0, 50, 60, 400, 300, nullptr, 0, &g_module),
              ZSL_SUCCESS);
    m_window.ShowWindow(SW_SHOW);  // the focus: joysticks are read only then
    m_filter.SetJoystickCount(6);
  }
  // Goes from the users to what they use: the filter ends while its window exists, the window goes
  // before its class, and the UI thread stops last. Software joysticks are detached here because
  // they would otherwise still be plugged in for the next test.
  void TearDown() override {
    for (int device : m_devices) DetachTestJoystick(device);
    m_filter.EndFilter();
    m_window.DestroyWindow();
    EWindow::UnregisterClass(kClass, &g_module);
    StopUiThread();
  }

  // Draining takes in the messages that attaching causes, so they do not mix with the input of the
  // test.
  void Attach() {
    ASSERT_EQ(m_filter.AttachWindow(&m_window), ZSL_SUCCESS);
    DrainMessages();
  }
  // Hands a message straight to the filter, past the queue and the window procedure. The result
  // tells whether the filter consumed it.
  bool Filter(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
    EWINDOW_MESSAGE m{m_window.GetHandle(), message, wParam, lParam, 0, 0, 0};
    return m_filter.FilterMessage(&m);
  }
  // The filter's poll on the window's timer tick.
  void Tick() { Filter(WM_TIMER, 1); }
  bool Down(int32_t code, int32_t joystick = 0) { return m_filter.IsButtonDown(code, joystick) != 0; }

  // A software joystick that the platform numbers first (no other joystick
  // is plugged in on a test machine; the test is skipped otherwise).
  int AddJoystick(bool gamePad) {
    // Four axes and eight buttons; the joystick test looks for these numbers to make sure that
    // joystick 0 is this one.
    int device = AttachTestJoystick(4, 8, 1, gamePad);
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the negative number is kept out of the list that TearDown detaches.
    EXPECT_GE(device, 0);
    if (device >= 0) m_devices.push_back(device);
    return device;
  }

  CountingWindow m_window;
  EInputFilter m_filter;
  std::vector<int> m_devices;
};


TEST(InputFilterKeyTexts, AreReadAndWrittenBothWays) {
  struct ReadCase {
    const char16_t* device;
    const char16_t* key;
    int32_t code;
    ZSLResult result;
  };
  // Joystick codes 0 to 3 are the directions and buttons follow from 4, so "button:3" is 4 + 3 =
  // 7. A colon or a space may separate the number. "code:" reads decimal digits, or hexadecimal
  // ones with a closing H: 0DH is 13. The same word depends on the device: "up" is 38 on a
  // keyboard and 0 on a joystick.
  const ReadCase reads[] = {
      {u"joystick", u"button:3", 7, ZSL_SUCCESS}, {u"joystick", u"button 2", 6, ZSL_SUCCESS},
      {u"keyboard", u"ascii:A", 65, ZSL_SUCCESS}, {u"keyboard", u"code:13", 13, ZSL_SUCCESS},
      {u"keyboard", u"code:0DH", 13, ZSL_SUCCESS}, {u"keyboard", u"up", 38, ZSL_SUCCESS},
      {u"joystick", u"up", 0, ZSL_SUCCESS},       {u"joystick", u"right", 3, ZSL_SUCCESS},
      {u"mouse", u"down", 40, ZSL_SUCCESS},       {u"keyboard", u"shift", 0, ZSL_FAILURE},
      {u"command", u"", 0, ZSL_SUCCESS},
  };
  for (const ReadCase& c : reads) {
    EDescription node;
    node.SetString(u"device", c.device);
    node.SetString(u"key", c.key);
    Event e;
    EXPECT_EQ(EInputFilter::ReadEvent(&e, &node), c.result) << EString(c.key).GetString();
    // Checked for the failing text as well: an unknown key name leaves the code at 0.
    EXPECT_EQ(e.code, c.code) << EString(c.key).GetString();
  }
  EDescription signal;
  signal.SetString(u"device", u"signal");
  signal.SetString(u"command", u"jump");
  Event s;
  ASSERT_EQ(EInputFilter::ReadEvent(&s, &signal), ZSL_SUCCESS);
  EXPECT_EQ(s.device, kSignal);
  EXPECT_EQ(s.priority, 1) << "a signal's priority is 1 by default";
  EXPECT_EQ(s.command, u"jump");

  struct WriteCase {
    Event event;
    const char16_t* key;
  };
  // 65 is written as a letter but 97 as a number, since as a virtual key 97 is a numeric pad key
  // and not "a". Joystick code 9 gives 9 - 4 = button 5.
  const WriteCase writes[] = {
      {Event(kKeyboard, 0, 65), u"ascii:A"}, {Event(kKeyboard, 0, 97), u"code:97"},
      {Event(kKeyboard, 0, 38), u"up"},      {Event(kMouse, 0, 40), u"down"},
      {Event(kJoystick, 1, 2), u"left"},     {Event(kJoystick, 0, 9), u"button:5"},
  };
  for (const WriteCase& c : writes) {
    EDescription node;
    EInputFilter::WriteEvent(&node, &c.event);
    EXPECT_EQ(node.GetString(u"key"), c.key) << EString(c.key).GetString();
    EXPECT_LT(node.FindAttribute(u"cmd_priority"), 0) << "only commands and signals carry a priority";
    // Reading the node back must give an equal event, joystick number included, so the text loses
    // nothing.
    Event back;
    ASSERT_EQ(EInputFilter::ReadEvent(&back, &node), ZSL_SUCCESS);
    EXPECT_TRUE(back == c.event);
  }
  EDescription command;
  Event c = Command(kCommand, u"menu\\open", 3);
  EInputFilter::WriteEvent(&command, &c);
  EXPECT_EQ(command.GetString(u"command"), u"menu\\open");
  EXPECT_EQ(command.GetInteger(u"cmd_priority", 0), 3);
}

// With context keys on, a key code also carries the modifiers held: 0x41 for A plus 0x1000 for
// Shift is 0x1041. Each input leads to a button of its own, so the press counts show which
// assignment was taken.
TEST_F(InputFilterTest, ContextKeysCarryTheModifiersOfTheirTime) {
  m_filter.SetFlags(EInputFilter::flagContextKey);
  m_filter.AddAssignment(Event(kKeyboard, 0, 0x1041), Event(kJoystick, 0, kButton0));
  // Shift pressed alone stays at its plain code 0x10; it does not count as its own modifier.
  m_filter.AddAssignment(Event(kKeyboard, 0, 0x10), Event(kJoystick, 0, kButton0 + 1));
  m_filter.AddAssignment(Event(kKeyboard, 0, 'A'), Event(kJoystick, 0, kButton0 + 2));
  Attach();
  WindowHandle h = m_window.GetHandle();
  // All typed before any of it is taken: each key sees the modifiers as
  // they were when it came.
  PushWindowKey(h, VK_SHIFT, true);
  PushWindowKey(h, 'A', true);
  PushWindowKey(h, 'A', false);
  PushWindowKey(h, VK_SHIFT, false);
  PushWindowKey(h, 'A', true);
  PushWindowKey(h, 'A', false);
  // Shift is already up when the keys are taken. If the modifiers were read only now, the first A
  // would count as plain too, and the counts for buttons 0 and 2 would be 0 and 2 instead of 1 and
  // 1.
  DeliverInput();
  EXPECT_EQ(m_filter.GetPressCount(kButton0, 0), 1u) << "Shift+A gives 0x1041";
  EXPECT_EQ(m_filter.GetPressCount(kButton0 + 1, 0), 1u) << "Shift alone gives 0x10";
  EXPECT_EQ(m_filter.GetPressCount(kButton0 + 2, 0), 1u) << "A without Shift";
  EXPECT_TRUE(m_window.keysDown.empty()) << "every key was assigned";
}

TEST_F(InputFilterTest, ChainsAreFollowedSixteenStepsAtMost) {
  // The queue is how this test sees where a chain ends, and by default there is none, so a limit
  // has to be set first.
  m_filter.SetQueueLimit(8);
  // a -> b -> c
  m_filter.AddAssignment(Event(kKeyboard, 0, 1), Event(kKeyboard, 0, 2));
  m_filter.AddAssignment(Event(kKeyboard, 0, 2), Event(kKeyboard, 0, 3));
  EXPECT_TRUE(m_filter.ProcessEvent(Event(kKeyboard, 0, 1), true));
  Event out;
  ASSERT_EQ(m_filter.WaitEvent(&out, 0, false), ZSL_SUCCESS);
  EXPECT_EQ(out.code, 3);
  EXPECT_FALSE(m_filter.ProcessEvent(Event(kKeyboard, 0, 3), true)) << "c itself has no assignment";
  // An event without an assignment is queued as itself, so this 3 must be taken out before the
  // next chain is read.
  m_filter.WaitEvent(&out, 0, false);

  // A chain of 20 links stops 16 steps after the first output.
  for (int32_t i = 100; i < 120; ++i) m_filter.AddAssignment(Event(kKeyboard, 0, i), Event(kKeyboard, 0, i + 1));
  // The first output is 101 and 16 further steps lead to 117, though the links go on to 120.
  m_filter.ProcessEvent(Event(kKeyboard, 0, 100), true);
  ASSERT_EQ(m_filter.WaitEvent(&out, 0, false), ZSL_SUCCESS);
  EXPECT_EQ(out.code, 117);
  // A cycle ends too.
  m_filter.AddAssignment(Event(kKeyboard, 0, 3), Event(kKeyboard, 0, 1));
  // The chain is now 1, 2, 3 and back to 1. Without the limit on steps this call would not return.
  EXPECT_TRUE(m_filter.ProcessEvent(Event(kKeyboard, 0, 1), true));

  EObjArray<Event> inputs;
  m_filter.GetInputsOf(&inputs, Event(kKeyboard, 0, 3));
  // Only direct inputs are listed: 2 leads to 3, while 1 gets there by way of 2 and is left out.
  ASSERT_EQ(inputs.GetCount(), 1u);
  EXPECT_EQ(inputs[0]->code, 2);
  m_filter.RemoveAssignment(Event(kKeyboard, 0, 2));
  EXPECT_EQ(m_filter.FindAssignment(Event(kKeyboard, 0, 2)), nullptr);
}

TEST_F(InputFilterTest, TheQueueKeepsTheNewestEventsUpToItsLimit) {
  Event out;
  EXPECT_EQ(m_filter.WaitEvent(&out, 0, false), ZSL_TIMEOUT) << "no queue by default";
  // With no queue the press is dropped, and a limit set later does not bring it back.
  m_filter.ProcessEvent(Event(kKeyboard, 0, 1), true);
  EXPECT_EQ(m_filter.WaitEvent(&out, 0, false), ZSL_TIMEOUT);

  m_filter.SetQueueLimit(2);
  for (int32_t code = 1; code <= 3; ++code) {
    m_filter.ProcessEvent(Event(kKeyboard, 0, code), true);
    m_filter.ProcessEvent(Event(kKeyboard, 0, code), false);  // releases are not queued
  }
  // Three presses went into a queue of two, so the oldest, code 1, was pushed out. The rest come
  // in the order of their arrival.
  ASSERT_EQ(m_filter.WaitEvent(&out, 0, false), ZSL_SUCCESS);
  EXPECT_EQ(out.code, 2);
  ASSERT_EQ(m_filter.WaitEvent(&out, 0, false), ZSL_SUCCESS);
  EXPECT_EQ(out.code, 3);
  EXPECT_EQ(m_filter.WaitEvent(&out, 10, false), ZSL_TIMEOUT);

  // A game thread waits while the window thread posts.
  std::thread poster([&] {
    // The delay lets the other thread reach its wait first, so that the post has to wake it. The
    // 5000 ms below are an upper bound and not the expected time.
    Sleep(20);
    m_filter.PostEvent(Event(kMouse, 0, 1));
  });
  EXPECT_EQ(m_filter.WaitEvent(&out, 5000, false), ZSL_SUCCESS);
  EXPECT_EQ(out.device, kMouse);
  poster.join();
  // Waiting with pumping ends on a message for the waiting thread.
  PostThreadMessage(CurrentThreadId32(), WM_USER, 0, 0);
  // The result is the same as for time running out, so a caller that pumps has to look at its
  // messages after ZSL_TIMEOUT and not take it as proof that the time has passed.
  EXPECT_EQ(m_filter.WaitEvent(&out, 5000, true), ZSL_TIMEOUT);
  DrainMessages();
}

TEST_F(InputFilterTest, JoystickAxesButtonsAndPointOfView) {
  if (JoystickSlotCount() == 0) GTEST_SKIP() << "SDL has no joystick support here";
  int device = AddJoystick(false);
  JoystickCaps caps;
  // Another joystick may hold number 0 on this machine. The test then has no control over what the
  // filter reads, so it is skipped.
  if (!GetJoystickCaps(0, &caps) || caps.axes != 4 || caps.buttons != 8) GTEST_SKIP() << "joystick 0 is another";
  Attach();
  float stick[4];
  struct AxisCase {
    int16_t x, y;
    float fx, fy;
    // The directions expected to be down; -1 fills the place when there is just one.
    int32_t pressed[2];
  };
  // Positive y is down. The tolerance of 1e-4 covers 32767 / 32768, which falls short of 1 by
  // about 3e-5.
  const AxisCase axes[] = {
      {-32768, 0, -1.0f, 0.0f, {EInputFilter::joyLeft, -1}},
      {32767, 32767, 1.0f, 1.0f, {EInputFilter::joyRight, EInputFilter::joyDown}},
      {0, -32768, 0.0f, -1.0f, {EInputFilter::joyUp, -1}},
  };
  for (const AxisCase& c : axes) {
    SetTestJoystickAxis(device, 0, c.x);
    SetTestJoystickAxis(device, 1, c.y);
    Tick();
    m_filter.GetStickPosition(stick, 0);
    EXPECT_NEAR(stick[0], c.fx, 1e-4) << c.x;
    EXPECT_NEAR(stick[1], c.fy, 1e-4) << c.y;
    // All four directions are checked in each case, so one left down from the case before would
    // fail as well.
    for (int32_t code = 0; code < 4; ++code)
      EXPECT_EQ(Down(code), code == c.pressed[0] || code == c.pressed[1]) << c.x << "," << c.y << " code " << code;
  }
  // The stick and the point of view press the same direction codes, so the stick is centred before
  // the point of view is tested by itself.
  SetTestJoystickAxis(device, 0, 0);
  SetTestJoystickAxis(device, 1, 0);

  // The point of view: each direction takes the open half circle around it.
  struct PovCase {
    uint32_t pov;
    bool up, down, left, right;
  };
  // Angles are in hundredths of a degree, clockwise from up. 4500 lies less than 90 degrees from
  // both up and right and presses both. At 0, left and right are exactly 90 degrees away, which
  // the open half circle leaves out, so only up is pressed.
  const PovCase povs[] = {
      {4500, true, false, false, true},   {0, true, false, false, false},  {9000, false, false, false, true},
      {18000, false, true, false, false}, {27000, false, false, true, false}, {22500, false, true, true, false},
      {kPovCentred, false, false, false, false},
  };
  for (const PovCase& c : povs) {
    SetTestJoystickPov(device, c.pov);
    Tick();
    EXPECT_EQ(Down(EInputFilter::joyUp), c.up) << c.pov;
    EXPECT_EQ(Down(EInputFilter::joyDown), c.down) << c.pov;
    EXPECT_EQ(Down(EInputFilter::joyLeft), c.left) << c.pov;
    EXPECT_EQ(Down(EInputFilter::joyRight), c.right) << c.pov;
  }

  // A button press reaches the window as a joystick message, and the
  // filter reads the joystick on it.
  SetTestJoystickButton(device, 3, true);
  DrainMessages();
  EXPECT_TRUE(Down(kButton0 + 3));
  EXPECT_EQ(m_filter.GetPressCount(kButton0 + 3, 0), 1u);
  SetTestJoystickButton(device, 3, false);
  DrainMessages();
  EXPECT_FALSE(Down(kButton0 + 3));

  // Without the keyboard focus the joystick's buttons are let go; a button
  // still held counts again once the focus is back.
  SetTestJoystickButton(device, 1, true);
  Tick();
  EXPECT_EQ(m_filter.GetPressCount(kButton0 + 1, 0), 1u);
  SetFocusWindow(nullptr);
  Tick();
  EXPECT_FALSE(Down(kButton0 + 1));
  SetFocusWindow(m_window.GetHandle());
  Tick();
  EXPECT_TRUE(Down(kButton0 + 1));
  // One long hold counts twice, because losing the focus released the button for the filter while
  // it stayed down on the device.
  EXPECT_EQ(m_filter.GetPressCount(kButton0 + 1, 0), 2u);
}

TEST_F(InputFilterTest, GamePadsHaveDeadZonesAndTheirButtonCodes) {
  if (JoystickSlotCount() == 0) GTEST_SKIP() << "SDL has no joystick support here";
  int device = AddJoystick(true);
  Attach();
  GamePadState state{};
  // The platform's pad 0 appears in the filter as virtual joystick 2, which is the number used in
  // the checks below.
  ASSERT_TRUE(ReadGamePad(0, &state));
  // Held before filtering began: the starting state, not a press.
  state.buttons = kPadB;
  SetTestGamePad(device, state);
  // Begins again now that B is held, so the filter takes that state as its starting point. B
  // therefore shows no press later, although it is down in the next state too.
  m_filter.BeginFilter();
  state.buttons = kPadB | kPadA | kPadStart | kPadUp;
  state.thumbLX = -32768;
  state.thumbLY = 32767;
  state.thumbRX = 8000;  // inside the right stick's dead zone
  state.thumbRY = -20000;
  SetTestGamePad(device, state);
  Tick();
  float stick[4];
  m_filter.GetStickPosition(stick, 2);
  EXPECT_NEAR(stick[0], -1.0f, 1e-4);
  EXPECT_NEAR(stick[1], -1.0f, 1e-4) << "pushed up is negative";
  EXPECT_FLOAT_EQ(stick[2], 0.0f);
  // The pad's y axis is positive upwards and the filter's is positive downwards, so -20000 turns
  // into about +0.61. Outside the dead zone the value is taken over the full range and not
  // measured from the zone's edge.
  EXPECT_NEAR(stick[3], 20000.0f / 32768.0f, 2e-4);
  // Pad buttons use the same numbering from 4: A is 4 + 8 = 12, Start is 4 + 0 and B is 4 + 9 =
  // 13.
  EXPECT_EQ(m_filter.GetPressCount(12, 2), 1u) << "A is button 8";
  EXPECT_EQ(m_filter.GetPressCount(4, 2), 1u) << "Start is button 0";
  // The d-pad and the left stick both point up in this state, yet the direction is pressed once.
  EXPECT_EQ(m_filter.GetPressCount(EInputFilter::joyUp, 2), 1u);
  EXPECT_EQ(m_filter.GetPressCount(13, 2), 0u) << "B was held from the start";
  // One below XInput's left dead zone of 7849, so the axis must read exactly 0.
  state.thumbLX = 7848;  // inside the left dead zone
  SetTestGamePad(device, state);
  Tick();
  m_filter.GetStickPosition(stick, 2);
  EXPECT_FLOAT_EQ(stick[0], 0.0f);
}

TEST_F(InputFilterTest, MouseMotionStepsJoystickDirections) {
  // The base point is in the window's coordinates. With the window at 50, 60 it lies at 150, 140
  // on the screen, where attaching puts the cursor.
  m_filter.SetMouseBase(100, 80, 16);
  Attach();
  WindowPoint cursor;
  GetCursorPosition(&cursor);
  EXPECT_EQ(cursor.x, 150);
  EXPECT_EQ(cursor.y, 140) << "the cursor starts at the base point";
  // Takes in the move that placing the cursor caused, so the next move is measured by itself.
  DeliverInput();
  PushWindowMouseMove(m_window.GetHandle(), 140, 80);
  DeliverInput();
  DeliverInput();  // the move that putting the cursor back causes
  // 40 pixels to the right hold two whole steps of 16. The 8 left over are not lost: the cursor is
  // put back 8 pixels off the base point, so slow movements add up to a step in the end.
  EXPECT_EQ(m_filter.GetPressCount(EInputFilter::joyRight, 0), 2u);
  EXPECT_FALSE(Down(EInputFilter::joyRight)) << "each step is pressed and released";
  GetCursorPosition(&cursor);
  EXPECT_EQ(cursor.x, 50 + 108) << "8 pixels right of the base point";
  EXPECT_EQ(cursor.y, 60 + 80);
  // Up and to the left, past two thresholds up.
  EXPECT_TRUE(Filter(WM_MOUSEMOVE, 0, PackPoint(90, 40)));
  EXPECT_EQ(m_filter.GetPressCount(EInputFilter::joyUp, 0), 2u);
  EXPECT_EQ(m_filter.GetPressCount(EInputFilter::joyLeft, 0), 0u) << "10 pixels are less than a step";

  // Held directions move the cursor 2 pixels a tick without "joy_mouse".
  m_filter.SetFlags(EInputFilter::flagStickMouse);
  SetCursorPosition(300, 300);
  m_filter.ProcessEvent(Event(kJoystick, 0, EInputFilter::joyRight), true);
  // Directions of different virtual joysticks act together: right from joystick 0 and up from
  // joystick 1 move the cursor diagonally.
  m_filter.ProcessEvent(Event(kJoystick, 1, EInputFilter::joyUp), true);
  Tick();
  GetCursorPosition(&cursor);
  EXPECT_EQ(cursor.x, 302);
  EXPECT_EQ(cursor.y, 298);
}

TEST_F(InputFilterTest, TransparentFocusLossAndKeysPostedBack) {
  m_filter.AddAssignment(Event(kMouse, 0, EInputFilter::mouseLeft), Event(kJoystick, 0, kButton0));
  // The wheel goes to joystick 1, so its press does not add to the count that the left button
  // makes on joystick 0.
  m_filter.AddAssignment(Event(kMouse, 0, EInputFilter::mouseWheelAway), Event(kJoystick, 1, kButton0));
  Attach();
  EXPECT_TRUE(Filter(WM_LBUTTONDOWN));
  EXPECT_TRUE(Down(kButton0));
  // The wheel distance is in the upper half of wParam; a positive one is a turn away from the
  // user.
  EXPECT_TRUE(Filter(WM_MOUSEWHEEL, static_cast<uintptr_t>(WHEEL_DELTA << 16)));
  EXPECT_EQ(m_filter.GetPressCount(kButton0, 1), 1u);
  EXPECT_FALSE(Down(kButton0, 1)) << "the wheel presses and releases";
  EXPECT_FALSE(Filter(WM_RBUTTONDOWN)) << "unassigned";

  // Losing the focus lets go of every button but keeps the counts.
  EXPECT_FALSE(Filter(WM_KILLFOCUS));
  EXPECT_FALSE(Down(kButton0));
  EXPECT_EQ(m_filter.GetPressCount(kButton0, 0), 1u);
  // Pressed again, so that losing activation has a button to release. The press adds to the count,
  // which the reset then has to clear.
  m_filter.ProcessEvent(Event(kJoystick, 0, kButton0), true);
  EXPECT_FALSE(Filter(WM_ACTIVATE, WA_INACTIVE));
  EXPECT_FALSE(Down(kButton0));
  // 99 is not the code of button 0, yet its count is cleared by this call.
  EXPECT_EQ(m_filter.ResetPressCount(0, 99), ZSL_SUCCESS);
  EXPECT_EQ(m_filter.GetPressCount(kButton0, 0), 0u);
  EXPECT_EQ(m_filter.ResetPressCount(6, 0), ZSL_FAILURE) << "six virtual joysticks";

  // Transparent: nothing is consumed, assignments still act.
  m_filter.SetFlags(EInputFilter::flagTransparent);
  EXPECT_FALSE(Filter(WM_LBUTTONDOWN));
  EXPECT_EQ(m_filter.GetPressCount(kButton0, 0), 1u);

  // With "stick_key" a chain that ends in a key re-posts that key.
  m_filter.SetFlags(EInputFilter::flagStickKey);
  m_filter.AddAssignment(Event(kJoystick, 0, kButton0 + 5), Event(kKeyboard, 0, VK_SPACE));
  m_filter.ProcessEvent(Event(kJoystick, 0, kButton0 + 5), true);
  // The key is posted and not sent, so it reaches the window when the messages are drained. Space
  // has no assignment of its own, so the filter lets it through to the default procedure.
  DrainMessages();
  EXPECT_EQ(m_window.keysDown, std::vector<uintptr_t>{VK_SPACE});
}

// Saves a filter, loads it into a second one and saves that again. Comparing the two texts also
// catches a setting that has no check of its own here.
TEST_F(InputFilterTest, SavedAndLoadedFiltersAreTheSame) {
  m_filter.SetFlags(EInputFilter::flagStickKey | EInputFilter::flagContextKey);
  // Called after SetFlags on purpose: setting the base point adds joy_mouse to the flags, which is
  // why the saved list has a word that SetFlags was not given. In the other order it would be
  // lost.
  m_filter.SetMouseBase(100, 50, 8);
  m_filter.SetJoystickThreshold(0.25f);
  m_filter.SetJoystickCount(3);
  // Between them the four assignments cover a keyboard, mouse and joystick as input, and a
  // joystick, key, command and signal as output.
  m_filter.AddAssignment(Event(kKeyboard, 0, 'Z'), Event(kJoystick, 0, kButton0 + 2));
  m_filter.AddAssignment(Event(kMouse, 0, EInputFilter::mouseRight), Event(kKeyboard, 0, 13));
  m_filter.AddAssignment(Event(kJoystick, 2, kButton0 + 8), Command(kCommand, u"menu\\open", 2));
  m_filter.AddAssignment(Event(kJoystick, 1, EInputFilter::joyUp), Command(kSignal, u"jump", 1));
  EDescription saved;
  ASSERT_EQ(m_filter.SaveFilter(&saved), ZSL_SUCCESS);
  EDescription* node = saved.GetChild(0, u"filter");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetString(u"flags"), u"joy_mouse stick_key context_key");

  EInputFilter loaded;
  ASSERT_EQ(loaded.LoadFilter(&saved), ZSL_SUCCESS);
  EXPECT_EQ(loaded.GetFlags(), m_filter.GetFlags());
  EXPECT_EQ(loaded.GetMouseBaseX(), 100);
  EXPECT_EQ(loaded.GetMouseThreshold(), 8);
  EXPECT_FLOAT_EQ(loaded.GetJoystickThreshold(), 0.25f);
  EXPECT_EQ(loaded.GetJoystickCount(), 3);
  ASSERT_EQ(loaded.GetAssignmentCount(), 4u);
  const Event* out = loaded.FindAssignment(Event(kJoystick, 2, kButton0 + 8));
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(*out == Command(kCommand, u"menu\\open", 2));
  EXPECT_EQ(out->priority, 2);
  EDescription again;
  loaded.SaveFilter(&again);
  EStreamBuffer first, second;
  saved.WriteDescription(&first, 0, EDescription::modeEntities, 1);
  again.WriteDescription(&second, 0, EDescription::modeEntities, 1);
  ASSERT_EQ(first.GetLength(), second.GetLength());
  EString a, b;
  first.Read(a.GetBuffer(first.GetLength()), first.GetLength());
  second.Read(b.GetBuffer(second.GetLength()), second.GetLength());
  // The bytes were read straight into the string's buffer, so the string is told its length here;
  // the stream does not hold an ending zero.
  a.ReleaseBuffer(static_cast<int32_t>(first.GetLength()));
  b.ReleaseBuffer(static_cast<int32_t>(second.GetLength()));
  EXPECT_STREQ(a.GetString(), b.GetString());

  // Words that name no flag are passed over; without "filter" the load
  // fails after clearing.
  node->SetString(u"flags", u"transparent  bogus\tjoy_mouse");
  node->SetString(u"mouse_threshold", u"0");
  node->SetString(u"joystick_count", u"-3");
  ASSERT_EQ(loaded.LoadFilter(&saved), ZSL_SUCCESS);
  // The loaded flags replace the earlier ones: stick_key and context_key are gone. Runs of spaces
  // and tabs between the words do not matter.
  EXPECT_EQ(loaded.GetFlags(), EInputFilter::flagTransparent | EInputFilter::flagJoyMouse);
  EXPECT_EQ(loaded.GetMouseThreshold(), 1) << "a threshold below 1 would never end the stepping";
  EXPECT_EQ(loaded.GetJoystickCount(), 0);
  EDescription empty;
  EXPECT_EQ(loaded.LoadFilter(&empty), ZSL_FAILURE);
  EXPECT_EQ(loaded.GetAssignmentCount(), 0u);
}

TEST_F(InputFilterTest, AThresholdOfZeroFromAFileStillEndsTheStepping) {
  EDescription settings;
  EDescription* node = settings.GetOrCreateChild(u"filter");
  node->SetString(u"flags", u"joy_mouse");
  node->SetInteger(u"mouse_base_x", 10);
  node->SetInteger(u"mouse_base_y", 10);
  node->SetInteger(u"mouse_threshold", -5);
  ASSERT_EQ(m_filter.LoadFilter(&settings), ZSL_SUCCESS);
  Attach();
  EXPECT_TRUE(Filter(WM_MOUSEMOVE, 0, PackPoint(15, 10)));
  // The threshold of -5 is raised to 1, so the 5 pixels from 10 to 15 make five presses.
  EXPECT_EQ(m_filter.GetPressCount(EInputFilter::joyRight, 0), 5u);
}

TEST_F(InputFilterTest, WithoutTheOldLayerNoSpriteInterfaceIsTaken) {
  // A program without window sprites: the call table is empty and the
  // filter takes none (the stand-in is never read). The old layer's table,
  // registered when the executable links it (as it does through the
  // sanitized build's shared engine), is taken away for this case.
  struct TableAway {
    const EWindowSpriteInterfaceCalls* linked = zslGetWindowSpriteInterfaceCalls();
    TableAway() { zslRegisterWindowSpriteInterfaceCalls(nullptr); }
    ~TableAway() { zslRegisterWindowSpriteInterfaceCalls(linked); }
  } away;
  alignas(16) char standIn[64] = {};
  EXPECT_EQ(m_filter.AttachSpriteInterface(reinterpret_cast<EWindowSpriteInterface*>(standIn)), ZSL_FAILURE);
  EXPECT_EQ(m_filter.GetSpriteInterface(), nullptr);
  m_filter.AddAssignment(Event(kKeyboard, 0, 'C'), Command(kCommand, u"menu", 2));
  Attach();
  // The command has no sprite interface to take it, so processing it must simply come to an end
  // and leave the filter attached to its window.
  m_filter.ProcessEvent(Event(kKeyboard, 0, 'C'), true);  // a command with nowhere to go
  EXPECT_EQ(m_filter.GetWindow(), &m_window);
}

}  // namespace e_input_filter_test

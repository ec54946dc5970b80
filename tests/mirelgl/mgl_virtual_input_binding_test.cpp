// Virtual input bound to a window sprite and fed by the platform's test
// joysticks: the poll and its events, capture states, the filter as post
// listener, the software and VR joysticks, button listeners, and map
// rewrites racing input and polls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/mirelgl/vr_test_producer.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_sprite_button.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/joystick.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"

namespace mgl_virtual_input_binding_test {

using MirelGL::MGLVirtualInput;
using Event = MGLVirtualInput::InputEvent;
using State = MirelGL::UI::MGLJoyStick::JOYSTICK_STATE;

Event Key(int64_t code) { return Event(MGLVirtualInput::deviceKeyboard, 0, code); }
Event Joy(int64_t number, int64_t code) { return Event(MGLVirtualInput::deviceJoyStick, number, code); }

// A window whose UI thread runs posted procedures at once, or keeps them
// until the test runs them (a capture that does not finish in time). The
// joysticks are captured to its platform window.
class TestWindow : public MirelGL::MGLAbstractWindow {
 public:
  void* GetWindowHandle() override { return handle; }
  int32_t PostUIThread(MSystem::SProcedure* procedure) override {
    if (deferred) {
      held = procedure;
      return 0;
    }
    Execute(procedure);
    return 0;
  }
  void RunHeld() {
    if (held) Execute(held);
    held = nullptr;
  }
  // As the UI thread runs a posted procedure (which may delete itself at
  // its end).
  static void Execute(MSystem::SProcedure* procedure) {
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
  }
  bool deferred = false;
  MSystem::SProcedure* held = nullptr;
  platform::WindowHandle handle = nullptr;
};

std::vector<Event> Drain(MGLVirtualInput& input) {
  std::vector<Event> events;
  Event e;
  while (input.GetInputEvent(e) == 0) events.push_back(e);
  return events;
}

class VirtualInputBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    if (platform::JoystickSlotCount() == 0) GTEST_SKIP() << "SDL has no joystick support here";
    platform::JoystickState state;
    if (platform::ReadJoystick(0, &state)) GTEST_SKIP() << "a joystick is plugged in";
    m_device = platform::AttachTestJoystick(4, 8, 1, false);
    ASSERT_GE(m_device, 0);
    platform::WindowClass c;
    c.procedure = &platform::DefaultWindowProcedure;
    c.className = "VirtualInputTestWindow";
    platform::RegisterWindowClass(c);
    window.handle = platform::CreateWindow(0, "VirtualInputTestWindow", "input", platform::WS_POPUP, 0, 0, 40, 40,
                                           nullptr, 0, nullptr, nullptr);
    ASSERT_NE(window.handle, nullptr);
    sprite.AttachHostWindow(&window);
  }
  void TearDown() override {
    if (m_bound) input.DetachPostListenerToWindow(&sprite);
    window.RunHeld();
    if (m_device >= 0) platform::DetachTestJoystick(m_device);
    if (window.handle) platform::DestroyWindow(window.handle);
    platform::StopUiThread();
  }
  void Bind() {
    input.AttachPostListenerToWindow(&sprite, 0xFFFFFFFFu);
    m_bound = true;
  }
  void Axis(int axis, int16_t value) { ASSERT_TRUE(platform::SetTestJoystickAxis(m_device, axis, value)); }
  void Button(int button, bool down) { ASSERT_TRUE(platform::SetTestJoystickButton(m_device, button, down)); }

  TestWindow window;
  MirelGL::MGLWindowSprite sprite;
  MGLVirtualInput input;
  int m_device = -1;
  bool m_bound = false;
};

TEST_F(VirtualInputBindingTest, AttachCapturesInstallsListenersAndTimer) {
  Bind();
  EXPECT_TRUE(input.IsCaptured());
  EXPECT_EQ(input.GetJoyStickDeviceMask(), 1u);  // only joystick 0 answered
  EXPECT_EQ(sprite.GetMouseAdapter().GetWindowMouseListener(), static_cast<MirelGL::MGLSpriteMouseListener*>(&input.GetInputFilter()));
  EXPECT_EQ(sprite.GetKeyAdapter().GetWindowKeyListener(), static_cast<MirelGL::MGLSpriteKeyListener*>(&input.GetInputFilter()));
  ASSERT_NE(input.GetPollingTimer(), nullptr);
  EXPECT_TRUE(sprite.HasTimer(input.GetPollingTimer()));

  // The timer polls on every update of the window sprite.
  Button(2, true);
  sprite.UpdateFrame(16);
  EXPECT_TRUE(input.IsJoyButtonPushing(6, 0));

  input.DetachPostListenerToWindow(&sprite);
  m_bound = false;
  EXPECT_EQ(sprite.GetMouseAdapter().GetWindowMouseListener(), nullptr);
  EXPECT_EQ(sprite.GetKeyAdapter().GetWindowKeyListener(), nullptr);
  EXPECT_EQ(sprite.GetTimerCount(), 0u);
  EXPECT_FALSE(input.IsCaptured());
  EXPECT_EQ(input.PollJoyStick(), 1);
}

// Attached again (to the same window or another), the input leaves the
// window it was on first: one polling timer in one window's list, and a
// detach leaves none. Before, every attach added a timer and kept only the
// last, so the others polled on for good.
TEST(VirtualInputAttach, OneWindowAndOneTimerAtATime) {
  MirelGL::MGLWindowSprite first, second;
  MGLVirtualInput input;
  input.AttachPostListenerToWindow(&first, 0xFFFFFFFFu);
  input.AttachPostListenerToWindow(&first, 0xFFFFFFFFu);
  EXPECT_EQ(first.GetTimerCount(), 1u);
  ASSERT_NE(input.GetPollingTimer(), nullptr);
  EXPECT_TRUE(first.HasTimer(input.GetPollingTimer()));
  input.AttachPostListenerToWindow(&second, 0xFFFFFFFFu);
  EXPECT_EQ(first.GetTimerCount(), 0u);
  EXPECT_EQ(second.GetTimerCount(), 1u);
  EXPECT_EQ(first.GetKeyAdapter().GetWindowKeyListener(), nullptr);
  EXPECT_EQ(second.GetKeyAdapter().GetWindowKeyListener(),
            static_cast<MirelGL::MGLSpriteKeyListener*>(&input.GetInputFilter()));
  // A detach from a window it is not on keeps the attached one's timer.
  input.DetachPostListenerToWindow(&first);
  EXPECT_EQ(second.GetTimerCount(), 1u);
  input.DetachPostListenerToWindow(&second);
  EXPECT_EQ(second.GetTimerCount(), 0u);
  EXPECT_EQ(input.GetPollingTimer(), nullptr);
  // A window that went takes its timer with it; the next attach starts anew.
  {
    MirelGL::MGLWindowSprite gone;
    input.AttachPostListenerToWindow(&gone, 0xFFFFFFFFu);
  }
  input.AttachPostListenerToWindow(&first, 0xFFFFFFFFu);
  EXPECT_EQ(first.GetTimerCount(), 1u);
  input.DetachPostListenerToWindow(&first);
  EXPECT_EQ(first.GetTimerCount(), 0u);
}

TEST_F(VirtualInputBindingTest, StickMakesDirectionsOnlyUnderBehaviourBit0) {
  Bind();
  Axis(0, -32768);
  EXPECT_EQ(input.PollJoyStick(), 0);
  EXPECT_TRUE(Drain(input).empty());
  float x = 0, y = 1, z = 1, r = 1;
  EXPECT_TRUE(input.GetAnalogJoyPosition(&x, &y, &z, &r, 0));
  EXPECT_FLOAT_EQ(x, -1.0f);
  Axis(0, 0);
  input.PollJoyStick();

  input.SetBehaviorFlags(MGLVirtualInput::behaviorAnalogToDirection);
  Axis(0, -32768);
  input.PollJoyStick();
  input.PollJoyStick();
  std::vector<Event> events = Drain(input);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Joy(0, MGLVirtualInput::joyLeft));
  EXPECT_TRUE(input.IsJoyButtonPushing(MGLVirtualInput::joyLeft, 0));
  EXPECT_EQ(input.GetJoyButtonPushed(MGLVirtualInput::joyLeft, 0), 1u);
  Axis(0, 0);
  input.PollJoyStick();
  EXPECT_FALSE(input.IsJoyButtonPushing(MGLVirtualInput::joyLeft, 0));
  EXPECT_TRUE(Drain(input).empty());
  // Down on y.
  Axis(1, 32767);
  input.PollJoyStick();
  EXPECT_TRUE(input.IsJoyButtonPushing(MGLVirtualInput::joyDown, 0));
}

TEST_F(VirtualInputBindingTest, ButtonHeldAtPlugInMakesNoPress) {
  Button(0, true);
  Bind();  // the first poll only stores the state
  input.PollJoyStick();
  EXPECT_TRUE(Drain(input).empty());
  EXPECT_FALSE(input.IsJoyButtonPushing(4, 0));
  Button(0, false);
  input.PollJoyStick();
  EXPECT_EQ(input.GetJoyButtonPushed(4, 0), 0u);
  Button(0, true);
  Button(3, true);
  input.PollJoyStick();
  std::vector<Event> events = Drain(input);
  ASSERT_EQ(events.size(), 2u);  // rising bit order
  EXPECT_EQ(events[0], Joy(0, 4));
  EXPECT_EQ(events[1], Joy(0, 7));
  input.PollJoyStick();
  EXPECT_EQ(input.GetJoyButtonPushed(4, 0), 1u);
  EXPECT_TRUE(Drain(input).empty());

  // A joystick that stops answering disconnects, its buttons stay pressed.
  ASSERT_TRUE(platform::DetachTestJoystick(m_device));
  m_device = -1;
  input.PollJoyStick();
  State state;
  EXPECT_FALSE(input.GetJoyStickState(&state, 0));
  EXPECT_TRUE(input.IsJoyButtonPushing(4, 0));
}

TEST_F(VirtualInputBindingTest, SoftwareJoysticksAndUnseenNumbers) {
  input.SetSoftwareAnalogPosition(-1, 0, 0.25f, 0.5f, 6);
  EXPECT_TRUE(input.IsJoyButtonPushing(MGLVirtualInput::joyLeft, 6));
  input.SetSoftwareAnalogPosition(0, 0, 0, 0, 6);
  EXPECT_FALSE(input.IsJoyButtonPushing(MGLVirtualInput::joyLeft, 6));
  EXPECT_EQ(input.GetJoyButtonPushed(MGLVirtualInput::joyLeft, 6), 1u);
  input.SetSoftwareAnalogPosition(-1, 0, 0, 0, 2);
  input.SetSoftwareAnalogPosition(-1, 0, 0, 0, -1);
  input.SetSoftwareAnalogPosition(-1, 0, 0, 0, 10);
  EXPECT_FALSE(input.IsJoyButtonPushing(MGLVirtualInput::joyLeft, 2));
  input.SetSoftwareAnalogPosition(0.75f, 0, 0.25f, -0.5f, 9);
  float x, y, z, r;
  EXPECT_TRUE(input.GetAnalogJoyPosition(&x, &y, &z, &r, 9));
  EXPECT_EQ(x, 0.75f);
  EXPECT_EQ(z, 0.25f);
  EXPECT_EQ(r, -0.5f);

  Bind();
  for (int64_t n : {int64_t{2}, int64_t{3}, int64_t{-1}, int64_t{10}}) {
    State state;
    std::memset(&state, 0xAB, sizeof state);
    EXPECT_FALSE(input.GetJoyStickState(&state, n));
    State zero = {};
    EXPECT_EQ(std::memcmp(&state, &zero, sizeof state), 0);
    x = y = z = r = 3;
    EXPECT_FALSE(input.GetAnalogJoyPosition(&x, &y, &z, &r, n));
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(r, 0.0f);
  }
}

TEST_F(VirtualInputBindingTest, PendingCaptureIsConfirmedByALaterPoll) {
  window.deferred = true;
  Bind();
  EXPECT_TRUE(input.IsCapturePending());
  EXPECT_FALSE(input.IsCaptured());
  EXPECT_EQ(input.PollJoyStick(), 1);
  window.RunHeld();
  EXPECT_EQ(input.PollJoyStick(), 0);
  EXPECT_TRUE(input.IsCaptured());
  EXPECT_FALSE(input.IsCapturePending());
}

TEST_F(VirtualInputBindingTest, FilterDeliversWheelKeysAndCommands) {
  Bind();
  // A wheel turn: one queued event, no state.
  EXPECT_FALSE(sprite.GetMouseAdapter().OnMouseWheel(&window, -120, 0, 0, 0));
  EXPECT_FALSE(sprite.GetMouseAdapter().OnMouseWheel(&window, 0, 0, 0, 0));
  std::vector<Event> events = Drain(input);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Event(MGLVirtualInput::deviceMouse, 0, MGLVirtualInput::mouseWheelNegative));
  sprite.GetMouseAdapter().OnMouseWheel(&window, 120, 0, 0, 0);
  EXPECT_EQ(Drain(input)[0].codeKey, MGLVirtualInput::mouseWheelPositive);

  // A key the filter makes joystick 0 button 1: the mapped press, then the
  // key itself.
  input.AddFilter(Key(0x0D), Joy(0, 4));
  EXPECT_FALSE(sprite.GetKeyAdapter().OnKeyDown(&window, 0x0D, 0));
  events = Drain(input);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], Joy(0, 4));
  EXPECT_EQ(events[1], Key(0x0D));
  EXPECT_TRUE(input.IsJoyButtonPushing(4, 0));
  sprite.GetKeyAdapter().OnKeyUp(&window, 0x0D, 0);
  EXPECT_FALSE(input.IsJoyButtonPushing(4, 0));
  // Context bits reach the event; Shift+Return falls back to Return.
  sprite.GetKeyAdapter().OnKeyDown(&window, 0x0D, MGLVirtualInput::vkeyContextShift);
  events = Drain(input);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], Key(0x10000D));

  // Mouse buttons.
  MGLVirtualInput::InputFilter& filter = input.GetInputFilter();
  filter.OnLButtonDown(&sprite, 0, 0, 0);
  filter.OnRButtonDown(&sprite, 0, 0, 0);
  events = Drain(input);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].codeKey, MGLVirtualInput::mouseLeft);
  EXPECT_EQ(events[1].codeKey, MGLVirtualInput::mouseRight);

  // The poll command polls and queues nothing; other commands are queued as
  // commands, not as events.
  Button(1, true);
  EXPECT_TRUE(filter.OnCommand(&sprite, u"ID_WINDOW_POLL_JOY_STICK", 0, 0, 0, false));
  EXPECT_TRUE(input.IsJoyButtonPushing(5, 0));
  MGLVirtualInput::Command command;
  EXPECT_EQ(input.GetCommand(command), 1);
  events = Drain(input);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Joy(0, 5));
  EXPECT_TRUE(filter.OnCommand(&sprite, u"menu\\open", 3, 4, 1, true));
  ASSERT_EQ(input.GetCommand(command), 0);
  EXPECT_EQ(command.nParam, 3);
  EXPECT_EQ(command.nPriority, 1);
  EXPECT_TRUE(Drain(input).empty());
}

// Records the commands that reach a sprite.
struct CommandRecorder : MirelGL::MGLSpriteKeyListener {
  std::vector<std::pair<std::u16string, int32_t>> commands;
  bool OnCommand(MirelGL::MGLSprite*, const char16_t* command, uint64_t, uint64_t, int32_t priority,
                 bool) override {
    commands.emplace_back(command, priority);
    return true;
  }
};

// A filter with a target sprite and no owner hands keys and commands to it.
TEST(VirtualInputFilter, TargetSpriteReceivesMappedEvents) {
  MirelGL::MGLSprite target;
  CommandRecorder recorder;
  target.AttachKeyListener(&recorder);
  MGLVirtualInput::InputFilter filter;
  filter.SetTargetSprite(&target);
  filter.GetFilterMap().SetEntry(Key(0x41), Event(MGLVirtualInput::deviceCommand, u"fire"));
  filter.GetFilterMap().SetEntry(Key(0x42), Event(MGLVirtualInput::deviceSignal, u"sig"));
  filter.GetFilterMap().SetEntry(Key(0x43), Joy(0, MGLVirtualInput::joyRight));
  filter.GetFilterMap().SetEntry(Key(0x44), Joy(0, 9));
  EXPECT_TRUE(filter.OnKeyDown(nullptr, 0x41, 0));
  EXPECT_TRUE(filter.OnKeyDown(nullptr, 0x42, 0));
  EXPECT_TRUE(filter.OnKeyUp(nullptr, 0x41, 0));  // nothing on release
  EXPECT_TRUE(filter.OnKeyDown(nullptr, 0x43, 0));
  EXPECT_FALSE(filter.OnKeyDown(nullptr, 0x44, 0));
  EXPECT_FALSE(filter.OnKeyDown(nullptr, 0x45, 0));
  EXPECT_FALSE(filter.OnCommand(nullptr, u"other", 0, 0, 0, false));
  // Commands go out with priority 0, signals with priority 1.
  EXPECT_EQ(recorder.commands,
            (std::vector<std::pair<std::u16string, int32_t>>{{u"fire", 0}, {u"sig", 1}}));
}

TEST_F(VirtualInputBindingTest, VRControllersFeedTheirJoystickNumber) {
  using Record = MirelGL::MGLVRViewProducer::CONTROLLER_STATE;
  MirelGL::TestVRProducer producer;
  input.SetVRViewProducer(&producer, 7);
  Bind();
  EXPECT_EQ(input.GetJoyStickDeviceMask(), 1u);  // VR numbers are not in the mask
  State state;
  EXPECT_TRUE(input.GetJoyStickState(&state, 7));

  Record primary = {};
  primary.flags = 1;
  primary.SetButtonWords(1u << 3, 0);
  producer.SetController(MirelGL::MGLVRViewProducer::controllerPrimary, primary);
  input.PollJoyStick();
  EXPECT_TRUE(input.IsJoyButtonPushing(3, 7));
  Record secondary = {};
  secondary.flags = 1;
  secondary.SetButtonWords(1u << 3, 0);
  secondary.axisFlags = 1;
  secondary.axes[0].x = 0.9f;
  producer.SetController(MirelGL::MGLVRViewProducer::controllerSecondary, secondary);
  input.PollJoyStick();
  EXPECT_TRUE(input.IsJoyButtonPushing(23, 7));
  EXPECT_TRUE(input.IsJoyButtonPushing(MGLVirtualInput::joyRightStickRight, 7));
  // Bits outside the state range (word 2 bits 16-20 -> 48-52) still queue.
  Drain(input);
  primary.SetButtonWords(0, 1u << 16);
  producer.SetController(MirelGL::MGLVRViewProducer::controllerPrimary, primary);
  input.PollJoyStick();
  std::vector<Event> events = Drain(input);
  ASSERT_EQ(events.size(), 1u);  // the release of code 3 is not queued
  EXPECT_EQ(events[0], Joy(7, 48));
  EXPECT_FALSE(input.IsJoyButtonPushing(3, 7));

  // An invalid record contributes nothing: its buttons are released.
  secondary.flags = 0;
  producer.SetController(MirelGL::MGLVRViewProducer::controllerSecondary, secondary);
  input.PollJoyStick();
  EXPECT_FALSE(input.IsJoyButtonPushing(23, 7));
  // Number 10 and more is ignored.
  input.SetVRViewProducer(&producer, 10);
  input.PollJoyStick();
  input.SetVRViewProducer(nullptr, 7);
}

TEST(VirtualInputButtons, ButtonListenersActAsJoystickButtons) {
  MGLVirtualInput input;
  MGLVirtualInput::JoyButtonListener listener(&input, 8, 1);
  MirelGL::MGLSpriteButton button;
  button.SetButtonListener(&listener);
  EXPECT_TRUE(listener.OnButtonPushed(&button, false));
  button.SetButtonPushed(true);
  EXPECT_TRUE(input.IsJoyButtonPushing(8, 1));
  button.SetButtonPushed(false);
  EXPECT_FALSE(input.IsJoyButtonPushing(8, 1));
  EXPECT_EQ(input.GetJoyButtonPushed(8, 1), 1u);

  MirelGL::MGLBasicForm::Button formButton;
  formButton.m_bPushed = true;
  EXPECT_TRUE(listener.OnChangedFormButtonStatus(&formButton, 0, 0));
  EXPECT_TRUE(input.IsJoyButtonPushing(8, 1));
  MirelGL::MGLBasicForm::Item other;
  EXPECT_TRUE(listener.OnChangedFormButtonStatus(&other, 0, 0));  // ignored
  EXPECT_TRUE(input.IsJoyButtonPushing(8, 1));
  formButton.m_bPushed = false;
  listener.OnChangedFormButtonStatus(&formButton, 0, 0);
  EXPECT_EQ(input.GetJoyButtonPushed(8, 1), 2u);

  // A listener whose input has gone only tracks its flag.
  auto* gone = new MGLVirtualInput;
  MGLVirtualInput::JoyButtonListener orphan(gone, 4, 0);
  delete gone;
  MirelGL::MGLSpriteButton other2;
  other2.SetButtonListener(&orphan);
  other2.SetButtonPushed(true);
  EXPECT_TRUE(orphan.IsPressed());
}

// Scripts rewriting the maps while the UI thread delivers keys and the
// update path polls: every mapped event is copied under the lock, so no
// reader keeps an entry that a rewrite frees.
TEST_F(VirtualInputBindingTest, MapRewritesRacingInputAndPolls) {
  Bind();
  input.SetBehaviorFlags(MGLVirtualInput::behaviorAnalogToDirection);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      for (int64_t c = 0; c < 8; ++c) {
        input.AddInputMap(Key(0x41 + c), Joy(c % 10, c + i % 20));
        input.AddFilter(Key(0x41 + c), Event(MGLVirtualInput::deviceCommand, u"cmd\\x"));
      }
      input.RemoveAllInputMap();
      input.RemoveInputMap(Key(0x41));
      input.RemoveAllFilter();
    }
  });
  threads.emplace_back([&] {
    MGLVirtualInput::InputFilter& filter = input.GetInputFilter();
    for (int i = 0; !stop; ++i) {
      filter.OnKeyDown(&sprite, 0x41 + i % 8, 0);
      filter.OnKeyUp(&sprite, 0x41 + i % 8, 0);
      filter.OnCommand(&sprite, u"a/b", 0, 0, 0, true);
      Event e;
      input.GetInputEvent(e);
      MGLVirtualInput::Command c;
      input.GetCommand(c);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      input.PollJoyStick();
      State state;
      input.GetJoyStickState(&state, i % 10);
      sprite.UpdateFrame(1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    Axis(0, static_cast<int16_t>(i % 2 ? -32768 : 32767));
    Button(i % 8, i % 3 == 0);
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_LE(input.GetInputQueueLength(), input.GetInputQueueLimit());
}

}  // namespace

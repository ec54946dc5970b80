// The game-controller device: its conversions as tables, and the capture
// and polls over the platform's software joysticks, with a window whose UI
// thread runs the capture at once, later, or after a 200 ms stall.
#include "common/mirelglx/sprite/mgl_joystick.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/mirelgl/window/mgl_generic_window.h"
#include "platform/clock.h"
#include "platform/joystick.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"

namespace MirelGL {
namespace mgl_joystick_test {

using UI::MGLJoyStick;
using State = MGLJoyStick::JOYSTICK_STATE;

// The four axis ranges run from 0 to 65535, so raw 0 converts to -1 and raw 65535 to 1. The tests
// copy this and alter single fields to take an axis away or empty its range.
constexpr platform::JoystickCaps kFullCaps = {0, 65535, 0, 65535, 0, 65535, 0, 65535, 4, 32, true, true, true};

// A state at rest: axes at mid-range, no button down, hat centred. Tests change one input of it,
// so an unexpected bit or value can come from that input alone. 32768 lies half a step above the
// true middle, 32767.5, so no test here expects exactly 0 from it.
platform::JoystickState Centred() {
  return platform::JoystickState{32768, 32768, 32768, 32768, 32768, 32768, 0, platform::kPovCentred};
}

// The conversions are static and take plain structs, so these two tests need no device, window or
// UI thread.
TEST(JoyStickConversion, HatButtonsAndAxes) {
  const struct {
    uint32_t pov;
    uint64_t bits;
  } povs[] = {
      {0, MGLJoyStick::buttonUp},
      {4500, MGLJoyStick::buttonUp | MGLJoyStick::buttonRight},
      {9000, MGLJoyStick::buttonRight},
      {13500, MGLJoyStick::buttonDown | MGLJoyStick::buttonRight},
      {18000, MGLJoyStick::buttonDown},
      {22500, MGLJoyStick::buttonDown | MGLJoyStick::buttonLeft},
      {27000, MGLJoyStick::buttonLeft},
      {31500, MGLJoyStick::buttonUp | MGLJoyStick::buttonLeft},
      {platform::kPovCentred, 0},
  };
  // Angles are hundredths of a degree, clockwise from up. A diagonal sets both neighbours: 13500
  // gives down and right together.
  for (const auto& c : povs) {
    platform::JoystickState raw = Centred();
    raw.pov = c.pov;
    State s;
    MGLJoyStick::ConvertJoystick(kFullCaps, raw, &s);
    EXPECT_EQ(s.buttons, c.bits) << "pov " << c.pov;
  }

  // Button n (bit n - 1 of the raw word) on bit n + 3; 29-32 fold onto 0-3.
  const struct {
    int button;
    int bit;
  } buttons[] = {{1, 4}, {8, 11}, {28, 31}, {29, 0}, {32, 3}};
  // Buttons 29 to 32 land on the same low bits the hat uses, so the hat has to stay centred here
  // for the word to hold exactly one bit. Button 28 is raw bit 27 and comes out on bit 31; button
  // 29 is raw bit 28 and comes out on bit 0.
  for (const auto& c : buttons) {
    platform::JoystickState raw = Centred();
    raw.buttons = 1u << (c.button - 1);
    State s;
    MGLJoyStick::ConvertJoystick(kFullCaps, raw, &s);
    EXPECT_EQ(s.buttons, uint64_t{1} << c.bit) << "button " << c.button;
  }

  platform::JoystickState raw = Centred();
  raw.x = 0;
  raw.y = 65535;
  raw.z = 0;
  raw.r = 65535;
  State s;
  MGLJoyStick::ConvertJoystick(kFullCaps, raw, &s);
  EXPECT_EQ(s.x, -1.0f);
  EXPECT_EQ(s.y, 1.0f);
  EXPECT_EQ(s.z, -1.0f);
  EXPECT_EQ(s.r, 1.0f);
  // This kind of device has no trigger reading, so the conversion has to leave 0 there.
  EXPECT_EQ(s.leftTrigger, 0.0f);
  // No Z or rudder in the caps: 0. An empty range: 0, not a division by 0.
  platform::JoystickCaps caps = kFullCaps;
  // The raw z and r still hold their extremes, 0 and 65535, so a result of 0 shows that the caps
  // decide and the raw value is ignored. The same goes for y, whose raw value is still 65535 when
  // its range becomes empty.
  caps.hasZ = caps.hasR = false;
  caps.yMin = caps.yMax = 500;
  MGLJoyStick::ConvertJoystick(caps, raw, &s);
  EXPECT_EQ(s.x, -1.0f);
  EXPECT_EQ(s.y, 0.0f);
  EXPECT_EQ(s.z, 0.0f);
  EXPECT_EQ(s.r, 0.0f);
  // A range that does not start at 0.
  caps.xMin = 1000;
  caps.xMax = 3000;
  // (2500 - 1000) / (3000 - 1000) = 0.75 of the way, and 2 x 0.75 - 1 = 0.5.
  raw.x = 2500;
  MGLJoyStick::ConvertJoystick(caps, raw, &s);
  EXPECT_FLOAT_EQ(s.x, 0.5f);
}

TEST(JoyStickConversion, GamePadTriggersDeadZonesAndSigns) {
  const struct {
    uint8_t value;
    float out;
    bool bit;
  } triggers[] = {{0, 0, false}, {29, 0, false}, {30, 30.0f / 255, true}, {255, 1.0f, true}};
  // The threshold is 30: 29 reads as released, with value 0 and no bit. From 30 on the value is
  // simply divided by 255, not stretched to start at 0, so it jumps from 0 to about 0.118.
  for (const auto& t : triggers) {
    platform::GamePadState raw{};
    raw.leftTrigger = t.value;
    raw.rightTrigger = t.value;
    State s;
    MGLJoyStick::ConvertGamePad(raw, &s);
    EXPECT_EQ(s.leftTrigger, t.out);
    EXPECT_EQ(s.rightTrigger, t.out);
    EXPECT_EQ(s.buttons, t.bit ? MGLJoyStick::buttonLeftTrigger | MGLJoyStick::buttonRightTrigger : 0u);
  }

  // The dead zones end at 7849 on the left stick and 8689 on the right, per axis. Outside them the
  // value is divided by 32768 without rescaling, so x jumps from 0 to about 0.24. Vertical axes
  // change sign, since the pad counts up as positive: -32768 becomes exactly 1, but 32767 stops
  // just short of -1.
  const struct {
    int16_t lx, ly, rx, ry;
    float x, y, z, r;
  } sticks[] = {
      {7848, -7848, 8688, -8688, 0, 0, 0, 0},
      {7849, 7849, 8689, 8689, 7849.0f / 32768, -7849.0f / 32768, 8689.0f / 32768, -8689.0f / 32768},
      {-7849, -32768, -8689, 32767, -7849.0f / 32768, 1.0f, -8689.0f / 32768, -32767.0f / 32768},
      {8000, 0, 8000, 0, 8000.0f / 32768, 0, 0, 0},  // 8000 is inside the right dead zone only
  };
  for (const auto& c : sticks) {
    platform::GamePadState raw{};
    raw.buttons = platform::kPadA;
    raw.thumbLX = c.lx;
    raw.thumbLY = c.ly;
    raw.thumbRX = c.rx;
    raw.thumbRY = c.ry;
    State s;
    MGLJoyStick::ConvertGamePad(raw, &s);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
    EXPECT_EQ(s.z, c.z);
    EXPECT_EQ(s.r, c.r);
    // Button A sits on bit 12, whatever the sticks do, even inside their dead zones.
    EXPECT_EQ(s.buttons, uint64_t{1} << 12);
  }
}

// A window over a real platform window whose posted procedures run at once,
// or are kept until the test runs them.
class PostingWindow : public MGLAbstractWindow {
 public:
  bool defer = false;
  // Procedures are not taken out after they run, so an index stays valid for the whole test. Each
  // index may be run once only, because a procedure can delete itself at its end.
  std::vector<MSystem::SProcedure*> held;
  platform::WindowHandle handle = nullptr;

  void* GetWindowHandle() override { return handle; }
  // The answer is 0 in both modes: the caller learns that the post was accepted, not that the
  // procedure has run. With defer set, that is what makes a capture look late.
  int32_t PostUIThread(MSystem::SProcedure* procedure) override {
    if (defer) {
      held.push_back(procedure);
      return 0;
    }
    Run(procedure);
    return 0;
  }
  void RunHeld(size_t i) { Run(held[i]); }
  // The three calls keep this order, and p must not be touched after the last one. They run on the
  // calling thread, which lets a test choose the thread of a held job.
  static void Run(MSystem::SProcedure* p) {
    p->BeginProcedure();
    p->Run();
    p->EndProcedure();  // a sync wrapper deletes itself once released
  }
};

class JoyStickDevices : public ::testing::Test {
 protected:
  // The masks below expect the first attached test joystick in slot 0, so a real joystick there
  // makes the test skip. A skip leaves before the windows exist.
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    if (platform::JoystickSlotCount() == 0) GTEST_SKIP() << "SDL has no joystick support here";
    platform::JoystickState st;
    if (platform::ReadJoystick(0, &st)) GTEST_SKIP() << "a joystick is plugged in";
    platform::WindowClass c;
    c.procedure = &platform::DefaultWindowProcedure;
    c.className = "JoyStickTestWindow";
    platform::RegisterWindowClass(c);
    // Two windows, so that one can ask for a device the other already holds.
    for (PostingWindow* w : {&m_window, &m_other}) {
      w->handle = platform::CreateWindow(0, "JoyStickTestWindow", "joystick", platform::WS_POPUP, 0, 0, 40, 40,
                                         nullptr, 0, nullptr, nullptr);
      ASSERT_NE(w->handle, nullptr);
    }
  }
  // Runs after a skipped or failed SetUp too, so a handle may still be null. Devices and windows
  // go before the UI thread stops.
  void TearDown() override {
    for (int device : m_devices) platform::DetachTestJoystick(device);
    for (PostingWindow* w : {&m_window, &m_other})
      if (w->handle) platform::DestroyWindow(w->handle);
    platform::StopUiThread();
  }
  // EXPECT is used because a function that returns a value cannot hold ASSERT; callers check the
  // result themselves. Just the valid ids are remembered for TearDown.
  int Add(int axes, int buttons, int hats, bool pad) {
    int device = platform::AttachTestJoystick(axes, buttons, hats, pad);
    EXPECT_GE(device, 0);
    if (device >= 0) m_devices.push_back(device);
    return device;
  }
  std::vector<int> m_devices;
  PostingWindow m_window, m_other;
};

// Bits 0 and 1 of a mask ask for joysticks, bits 2 to 5 for pads, and a poll takes the bit's
// index. A poll answers 0 with a state, -1 when the device was requested but cannot be read, and 3
// when the index was not requested or is out of range.
TEST_F(JoyStickDevices, CaptureResultsMasksAndIndices) {
  ASSERT_GE(Add(4, 8, 1, false), 0);
  MGLJoyStick joy;
  State state;
  EXPECT_EQ(joy.WaitReadyCapture(0), 4);
  EXPECT_EQ(joy.PollJoyStick(&state, 0), 3);  // nothing requested
  EXPECT_EQ(joy.BeginCapture(nullptr, 0x3F), 1);
  EXPECT_EQ(joy.ReleaseCapture(nullptr), 1);

  // Pads only: nothing captured, and the capture may begin again.
  EXPECT_EQ(joy.BeginCapture(&m_window, 0x3C), 0);
  EXPECT_EQ(joy.GetCapturedMask(), 0u);
  // Beginning twice works because nothing was captured the first time. Once a joystick is held,
  // the same call answers 1.
  EXPECT_EQ(joy.BeginCapture(&m_window, 0x3C), 0);
  EXPECT_EQ(joy.WaitReadyCapture(0), 0);
  EXPECT_EQ(joy.PollJoyStick(&state, 0), 3);
  EXPECT_EQ(joy.PollJoyStick(&state, 2), -1);  // no pad there
  EXPECT_EQ(joy.ReleaseCapture(&m_window), 0);

  // Joystick 0 taken: a second capture is refused; another window cannot
  // take it until it is released.
  EXPECT_EQ(joy.BeginCapture(&m_window, 0x3), 0);
  EXPECT_EQ(joy.GetCapturedMask(), 1u);  // joystick 1 is not there
  EXPECT_EQ(joy.BeginCapture(&m_window, 0x3), 1);
  EXPECT_EQ(joy.PollJoyStick(&state, 0), 0);
  EXPECT_EQ(joy.PollJoyStick(&state, 1), -1);
  MGLJoyStick other;
  // The call succeeds although the joystick is taken, so a caller has to read the captured mask to
  // learn what it got.
  EXPECT_EQ(other.BeginCapture(&m_other, 0x1), 0);
  EXPECT_EQ(other.GetCapturedMask(), 0u);
  EXPECT_EQ(other.PollJoyStick(&state, 0), -1);  // requested, not captured
  EXPECT_EQ(joy.ReleaseCapture(&m_window), 0);
  EXPECT_EQ(joy.GetCapturedMask(), 0u);
  EXPECT_EQ(joy.WaitReadyCapture(0), 4);
  // The release clears the captured mask but not the request: the answer is -1, not 3.
  EXPECT_EQ(joy.PollJoyStick(&state, 0), -1);
  EXPECT_EQ(other.BeginCapture(&m_other, 0x1), 0);
  EXPECT_EQ(other.GetCapturedMask(), 1u);
  EXPECT_EQ(other.ReleaseCapture(&m_other), 0);

  // Device 6 is never served; indices outside 0-31 are not shifted.
  EXPECT_EQ(joy.BeginCapture(&m_window, 0x3C), 0);
  EXPECT_EQ(joy.PollJoyStick(&state, 6), 3);
  for (int32_t index : {-1, 32, 40, INT32_MIN, INT32_MAX}) EXPECT_EQ(joy.PollJoyStick(&state, index), 3);
  EXPECT_EQ(joy.ReleaseCapture(&m_window), 0);
  EXPECT_EQ(joy.BeginCapture(&m_window, 0xFFFFFFFFu), 0);
  EXPECT_EQ(joy.PollJoyStick(&state, 6), -1);
  EXPECT_EQ(joy.PollJoyStick(&state, 31), -1);
  // With every mask bit set, a shift by 40 that wrapped to bit 8 would find a requested device and
  // answer -1. The 3 shows that the range is tested before the shift.
  EXPECT_EQ(joy.PollJoyStick(&state, 40), 3);
  EXPECT_EQ(joy.ReleaseCapture(&m_window), 0);
}

TEST_F(JoyStickDevices, LateCaptureJobsAndAJoystickGoneFirst) {
  ASSERT_GE(Add(4, 8, 1, false), 0);
  m_window.defer = true;
  MGLJoyStick joy;
  // 5 means that the job was posted but has not finished. WaitReadyCapture answers 4 until it has,
  // then 0.
  EXPECT_EQ(joy.BeginCapture(&m_window, 0x3), 5);
  EXPECT_EQ(joy.WaitReadyCapture(0), 4);
  ASSERT_EQ(m_window.held.size(), 1u);
  m_window.RunHeld(0);
  EXPECT_EQ(joy.WaitReadyCapture(0), 0);
  EXPECT_EQ(joy.GetCapturedMask(), 1u);
  // Posting at once again, so that anything the release hands to the window can run.
  m_window.defer = false;
  EXPECT_EQ(joy.ReleaseCapture(&m_window), 0);

  // A joystick that goes before its job ran: the job runs later and
  // captures nothing.
  m_window.defer = true;
  {
    MGLJoyStick gone;
    EXPECT_EQ(gone.BeginCapture(&m_window, 0x1), 5);
  }
  // Job 0 stays in the list after its run, so this one is job 1. Its MGLJoyStick is already
  // destroyed, and running it must not reach that object.
  ASSERT_EQ(m_window.held.size(), 2u);
  m_window.RunHeld(1);
  // A release after 1000 ms without the job: the job, run later, captures
  // nothing either; joystick 0 is free for another window.
  EXPECT_EQ(joy.BeginCapture(&m_window, 0x1), 5);
  EXPECT_EQ(joy.ReleaseCapture(&m_window), 0);
  // Still three: the release that gave up waiting posted nothing of its own.
  ASSERT_EQ(m_window.held.size(), 3u);
  m_window.RunHeld(2);
  EXPECT_EQ(joy.GetCapturedMask(), 0u);
  MGLJoyStick other;
  EXPECT_EQ(other.BeginCapture(&m_other, 0x1), 0);
  EXPECT_EQ(other.GetCapturedMask(), 1u);
  other.ReleaseCapture(&m_other);
}

// A capture job that runs late, on another thread, while the caller polls:
// each poll sees the device not captured yet, or captured with its whole
// caps (the axis reads the value set); the pad's connection bit, written by
// both, ends set.
TEST_F(JoyStickDevices, PollsMeetALateCaptureJobOnAnotherThread) {
  // The mask 0x5 asks for both devices: bit 0 is the joystick, bit 2 the pad.
  const int stick = Add(4, 8, 1, false);
  const int pad = Add(0, 0, 0, true);
  ASSERT_GE(stick, 0);
  ASSERT_GE(pad, 0);
  // A full deflection reads as exactly 1 only with the right range, so a poll that saw
  // half-written caps would show in state.x.
  ASSERT_TRUE(platform::SetTestJoystickAxis(stick, 0, 32767));
  platform::GamePadState g{};
  g.buttons = platform::kPadA;
  ASSERT_TRUE(platform::SetTestGamePad(pad, g));
  // Several rounds, because how the two threads interleave differs from run to run.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    m_window.defer = true;
    MGLJoyStick joy;
    ASSERT_EQ(joy.BeginCapture(&m_window, 0x5), 5);
    const size_t job = m_window.held.size() - 1;
    std::thread ui([&] { m_window.RunHeld(job); });
    int polls = 0, seen = 0;
    // Goes on until the capture is ready and at least one poll has read the joystick, so a round
    // cannot pass without checking the axis.
    for (; joy.WaitReadyCapture(0) != 0 || seen == 0; ++polls) {
      State state;
      const int32_t r = joy.PollJoyStick(&state, 0);
      ASSERT_TRUE(r == 0 || r == -1) << r;
      if (r == 0) {
        EXPECT_EQ(state.x, 1.0f);
        ++seen;
      }
      // The pad answers from the first poll on; it does not wait for the job on the other thread.
      ASSERT_EQ(joy.PollJoyStick(&state, 2), 0);
      EXPECT_EQ(state.buttons, uint64_t{1} << 12);
      ASSERT_LT(polls, 1000000);
    }
    ui.join();
    EXPECT_EQ(joy.GetCapturedMask(), 1u);
    // This mask counts pads from bit 0, so the pad polled at index 2 is bit 0 here.
    EXPECT_EQ(joy.GetXInputConnected(), 1u);
    m_window.defer = false;
    EXPECT_EQ(joy.ReleaseCapture(&m_window), 0);
  }
}

TEST_F(JoyStickDevices, MultimediaJoystickAxesHatAndButtons) {
  int device = Add(4, 32, 1, false);
  ASSERT_GE(device, 0);
  MGLJoyStick joy;
  ASSERT_EQ(joy.BeginCapture(&m_window, 0x3F), 0);
  ASSERT_EQ(joy.GetCapturedMask(), 1u);
  State state;

  // The test axes are signed, and both ends have to arrive as exactly -1 and 1 after the
  // conversion.
  ASSERT_TRUE(platform::SetTestJoystickAxis(device, 0, -32768));
  ASSERT_TRUE(platform::SetTestJoystickAxis(device, 1, 32767));
  ASSERT_TRUE(platform::SetTestJoystickAxis(device, 2, 32767));
  ASSERT_TRUE(platform::SetTestJoystickAxis(device, 3, -32768));
  ASSERT_EQ(joy.PollJoyStick(&state, 0), 0);
  EXPECT_EQ(state.x, -1.0f);
  EXPECT_EQ(state.y, 1.0f);
  EXPECT_EQ(state.z, 1.0f);
  EXPECT_EQ(state.r, -1.0f);
  EXPECT_EQ(state.leftTrigger, 0.0f);
  for (uint32_t w : state.reserved) EXPECT_EQ(w, 0u);

  // Plain numbers instead of the named bits: up 1, down 2, left 4, right 8. So 4500 is 1 + 8 =
  // 0x9. The last row centres the hat, which the button table needs: button 32 shares bit 3 with
  // hat right.
  const struct {
    uint32_t pov;
    uint64_t bits;
  } povs[] = {{0, 0x1}, {4500, 0x9}, {13500, 0xA}, {9000, 0x8}, {27000, 0x4}, {platform::kPovCentred, 0}};
  for (const auto& c : povs) {
    ASSERT_TRUE(platform::SetTestJoystickPov(device, c.pov));
    ASSERT_EQ(joy.PollJoyStick(&state, 0), 0);
    EXPECT_EQ(state.buttons, c.bits) << "pov " << c.pov;
  }
  const struct {
    int button;  // 1-based
    uint64_t bits;
  } buttons[] = {{1, 1u << 4}, {28, 1u << 31}, {32, 1u << 3}};
  for (const auto& c : buttons) {
    ASSERT_TRUE(platform::SetTestJoystickButton(device, c.button - 1, true));
    ASSERT_EQ(joy.PollJoyStick(&state, 0), 0);
    EXPECT_EQ(state.buttons, c.bits) << "button " << c.button;
    // Let go before the next row, since the device keeps its state between polls.
    ASSERT_TRUE(platform::SetTestJoystickButton(device, c.button - 1, false));
  }
  EXPECT_EQ(joy.ReleaseCapture(&m_window), 0);
}

TEST_F(JoyStickDevices, GamePadButtonsTriggersSticksAndDetach) {
  int pad = Add(0, 0, 0, true);
  ASSERT_GE(pad, 0);
  MGLJoyStick joy;
  ASSERT_EQ(joy.BeginCapture(&m_window, 0x3C), 0);
  EXPECT_EQ(joy.GetXInputConnected(), 1u);  // read once by the capture
  platform::GamePadState g{};
  g.buttons = platform::kPadA;
  g.leftTrigger = 29;
  g.rightTrigger = 255;
  g.thumbLX = 7848;
  g.thumbLY = 7849;  // up
  g.thumbRX = -32768;
  ASSERT_TRUE(platform::SetTestGamePad(pad, g));
  State state;
  ASSERT_EQ(joy.PollJoyStick(&state, 2), 0);
  // The left trigger at 29 is one below the threshold and sets no bit; the right one at 255 does.
  EXPECT_EQ(state.buttons, (uint64_t{1} << 12) | MGLJoyStick::buttonRightTrigger);
  EXPECT_EQ(state.leftTrigger, 0.0f);
  EXPECT_EQ(state.rightTrigger, 1.0f);
  EXPECT_EQ(state.x, 0.0f);
  EXPECT_EQ(state.y, -7849.0f / 32768);
  EXPECT_EQ(state.z, -1.0f);
  EXPECT_EQ(joy.PollJoyStick(&state, 3), -1);  // no second pad

  ASSERT_TRUE(platform::DetachTestJoystick(pad));
  // The pad was the one entry, and TearDown must not detach it again.
  m_devices.clear();
  EXPECT_EQ(joy.PollJoyStick(&state, 2), -1);
  // The failed poll before this cleared the connection bit.
  EXPECT_EQ(joy.GetXInputConnected(), 0u);
  EXPECT_EQ(joy.ReleaseCapture(&m_window), 0);
}

// Stalls the window's UI thread.
class Stall : public MSystem::SProcedure {
 public:
  int32_t Run() override {
    platform::Sleep(200);
    return 0;
  }
  // It frees itself, so it has to be created with new and not used after posting.
  void EndProcedure() override { delete this; }
};

TEST_F(JoyStickDevices, CaptureOnAStalledUIThreadFinishesLater) {
  ASSERT_GE(Add(4, 8, 1, false), 0);
  MGLGenericWindow window;
  ASSERT_EQ(window.CreateWindow(u"joystick", 160, 120, 0, nullptr), 0);
  // Posted before the capture, so the capture job waits behind the 200 ms sleep and BeginCapture
  // gives up first, with 5.
  ASSERT_EQ(window.PostUIThread(new Stall), 0);
  MGLJoyStick joy;
  EXPECT_EQ(joy.BeginCapture(&window, 0x1), 5);
  EXPECT_EQ(joy.WaitReadyCapture(10000), 0);
  EXPECT_EQ(joy.GetCapturedMask(), 1u);
  State state;
  EXPECT_EQ(joy.PollJoyStick(&state, 0), 0);
  EXPECT_EQ(joy.ReleaseCapture(&window), 0);
  window.CloseWindow();
}

}  // namespace
}  // namespace MirelGL

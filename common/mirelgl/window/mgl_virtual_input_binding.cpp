// Binding a virtual input to a window and feeding it from the devices: the
// input filter (the window sprite's post listener), the polling timer, the
// on-screen joystick button listener, and the poll of joysticks, game pads
// and VR controllers that turns every change into presses and releases.
//
// A joystick slot makes no events on the poll that first sees it: its
// state is only stored, so buttons held at plug-in press nothing until they
// change.
#include "common/mirelgl/mgl_vr_view_producer.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_button.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "system/s_critical_section.h"
#include "system/s_system.h"
#include "zsl/zsl_scoped_locks.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLVirtualInput::PollingTimer, "MirelGL::MGLVirtualInput::PollingTimer")

namespace {

using InputEvent = MGLVirtualInput::InputEvent;

// Arrow keys for the joystick directions 0-3 (up, down, left, right).
constexpr uint64_t kDirectionKeys[] = {0x26, 0x28, 0x25, 0x27};

// A command of this name that no filter entry takes is not queued: OnCommand polls the devices at
// once instead.
const char16_t kPollCommand[] = u"ID_WINDOW_POLL_JOY_STICK";

// The VR mask: where each controller's button words go.
constexpr uint32_t kVRWord1Bits = 0xFFFFF;    // bits 0-19 of button word 1
constexpr int kVRSecondaryWord1Shift = 20;    // secondary word 1 -> bits 20-39
// Both controllers feed bits 40-42, so while both hold the same one of these buttons, letting go
// of one changes nothing in the mask and sends no release.
constexpr uint32_t kVRWord2LowBits = 0x7;     // bits 0-2 of word 2 -> bits 40-42
constexpr int kVRWord2LowShift = 40;
constexpr int kVRWord2HighFrom = 16;          // bits 16-20 of word 2 ...
constexpr uint32_t kVRWord2HighBits = 0x1F;
constexpr int kVRPrimaryHighShift = 48;       // ... -> bits 48-52 (primary)
// Apart from bits 40-42 the groups do not overlap, and bits 43-47, 53-55 and 61-63 stay clear. A
// primary word 2 of 0x50000 gives (0x50000 >> 16) & 0x1F = 5, which lands as bits 48 and 50.
constexpr int kVRSecondaryHighShift = 56;     // ... -> bits 56-60 (secondary)

}  // namespace

// --- input filter -------------------------------------------------------------

MGLVirtualInput::InputFilter::~InputFilter() = default;

void MGLVirtualInput::InputFilter::SetTargetSprite(MGLSprite* sprite) { m_refTarget = sprite; }

MGLSprite* MGLVirtualInput::InputFilter::GetTargetSprite() const { return m_refTarget.Get(); }

// With an owner its GetFilterAs decides and m_map is not asked here; without one m_map alone is
// used. An empty result makes Dispatch report the event as not handled.
std::optional<InputEvent> MGLVirtualInput::InputFilter::MapThroughFilter(const InputEvent& event) {
  if (m_pOwner) return m_pOwner->GetFilterAs(event);
  return m_map.MapEvent(event);
}

// Carries out the mapped event on the target sprite or the owner. True means the event is used up;
// on false Deliver passes it on in its unmapped form.
bool MGLVirtualInput::InputFilter::Dispatch(const InputEvent& event, bool down) {
  std::optional<InputEvent> result = MapThroughFilter(event);
  if (!result) return false;
  MGLSprite* sprite = m_refTarget.Get();
  switch (result->typeDevice) {
    case deviceKeyboard:
      if (!sprite) return false;
      // Context bits travel packed inside codeKey, so the flags argument is 0.
      if (down)
        sprite->OnKeyDown(static_cast<uint64_t>(result->codeKey), 0);
      else
        sprite->OnKeyUp(static_cast<uint64_t>(result->codeKey), 0);
      return true;
    case deviceCommand:
    case deviceSignal:
      if (!sprite) return false;
      // The target gets the command on the press only. The release still returns true, or Deliver
      // would hand the owner a release whose press it was not given.
      if (down) {
        // The two devices differ only here: a command goes out at commandNormal and not
        // overwritable, a signal at commandAbove and overwritable.
        bool command = result->typeDevice == deviceCommand;
        sprite->OnCommand(result->strCommand.GetString(), 0, 0, command ? commandNormal : commandAbove, !command);
      }
      return true;
    case deviceJoyStick:
      if (m_pOwner) {
        if (down)
          m_pOwner->OnInputDown(*result);
        else
          m_pOwner->OnInputUp(*result);
        // False although the mapped event was sent: Deliver then gives the owner the unmapped
        // event as well.
        return false;
      }
      // Without an owner the four directions act as arrow keys on the target: code 2 (left) sends
      // key 0x25. The range test also keeps the index inside kDirectionKeys, so buttons end in the
      // false below.
      if (sprite && result->codeKey >= joyUp && result->codeKey <= joyRight) {
        uint64_t vkey = kDirectionKeys[result->codeKey];
        if (down)
          sprite->OnKeyDown(vkey, 0);
        else
          sprite->OnKeyUp(vkey, 0);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The filter has the first say. Only an event it did not use up reaches the owner, and the owner's
// receipt does not count as handled: the result is false either way.
bool MGLVirtualInput::InputFilter::Deliver(const InputEvent& event, bool down) {
  if (Dispatch(event, down)) return true;
  if (m_pOwner) {
    if (down)
      m_pOwner->OnInputDown(event);
    else
      m_pOwner->OnInputUp(event);
  }
  return false;
}

// The event code joins the context bits of flags with the code bits of vkey, so one key under two
// contexts makes two different events for the filter map.
bool MGLVirtualInput::InputFilter::OnKeyDown(MGLSprite*, uint64_t vkey, uint64_t flags) {
  return Deliver(InputEvent(deviceKeyboard, 0, static_cast<int64_t>((flags & vkeyContextMask) | (vkey & vkeyCodeMask))),
                 true);
}

bool MGLVirtualInput::InputFilter::OnKeyUp(MGLSprite*, uint64_t vkey, uint64_t flags) {
  return Deliver(InputEvent(deviceKeyboard, 0, static_cast<int64_t>((flags & vkeyContextMask) | (vkey & vkeyCodeMask))),
                 false);
}

bool MGLVirtualInput::InputFilter::OnLButtonDown(MGLSprite*, double, double, uint64_t) {
  return Deliver(InputEvent(deviceMouse, 0, mouseLeft), true);
}

bool MGLVirtualInput::InputFilter::OnLButtonUp(MGLSprite*, double, double, uint64_t) {
  return Deliver(InputEvent(deviceMouse, 0, mouseLeft), false);
}

bool MGLVirtualInput::InputFilter::OnRButtonDown(MGLSprite*, double, double, uint64_t) {
  return Deliver(InputEvent(deviceMouse, 0, mouseRight), true);
}

bool MGLVirtualInput::InputFilter::OnRButtonUp(MGLSprite*, double, double, uint64_t) {
  return Deliver(InputEvent(deviceMouse, 0, mouseRight), false);
}

// The wheel has no release of its own: a turn is a press and a release at
// once, and it skips the filter map.
bool MGLVirtualInput::InputFilter::OnMouseWheel(MGLSprite*, int32_t delta, double, double, uint64_t) {
  if (delta == 0 || !m_pOwner) return false;
  InputEvent event(deviceMouse, 0, delta < 0 ? mouseWheelNegative : mouseWheelPositive);
  m_pOwner->OnInputDown(event);
  m_pOwner->OnInputUp(event);
  return false;
}

bool MGLVirtualInput::InputFilter::OnCommand(MGLSprite*, const char16_t* command, uint64_t param, uint64_t code,
                                             int32_t priority, bool overwritable) {
  if (!command) command = u"";
  InputEvent event(deviceCommand, command);
  // A command arrives once, with no release to follow, so a mapped one is pressed and released
  // here in one go: mapped to key 0x26 it gives the target OnKeyDown, then OnKeyUp.
  if (Dispatch(event, true)) {
    Dispatch(event, false);
    return true;
  }
  if (!m_pOwner) return false;
  if (MSystem::SString::CompareText(command, kPollCommand) == 0)
    m_pOwner->PollJoyStick();
  else
    m_pOwner->AddCommand(command, static_cast<int64_t>(param), static_cast<int64_t>(code), priority, overwritable);
  return true;
}

// --- polling timer ---------------------------------------------------------------

MGLVirtualInput::PollingTimer::PollingTimer(MGLVirtualInput* input) : m_refInput(input) {}

// The window's timer list holds this object, so the input may be gone when the timer fires; the
// reference is therefore asked on every tick. True is returned only in that case.
bool MGLVirtualInput::PollingTimer::OnTimer(MGLSprite*, uint32_t) {
  MGLVirtualInput* input = m_refInput.Get();
  if (!input) return true;
  input->PollJoyStick();
  return false;
}

// --- joystick button listener ------------------------------------------------------

MGLVirtualInput::JoyButtonListener::JoyButtonListener(MGLVirtualInput* input, int64_t code, int64_t number)
    : m_refInput(input), m_nNumber(number), m_nCode(code) {}

// Sends nothing: the events come from the status changes below, which report the release as well
// as the press.
bool MGLVirtualInput::JoyButtonListener::OnButtonPushed(MGLSpriteButton*, bool) { return true; }

bool MGLVirtualInput::JoyButtonListener::ChangeStatus(bool pushed) {
  // Only a change goes on, so a status reported twice, or through both the sprite and the form
  // callback, makes one event. The new status is stored before the input is called.
  if (pushed == m_fPressed) return true;
  m_fPressed = pushed;
  if (MGLVirtualInput* input = m_refInput.Get()) {
    InputEvent event(deviceJoyStick, m_nNumber, m_nCode);
    if (pushed)
      input->OnInputDown(event);
    else
      input->OnInputUp(event);
  }
  return true;
}

bool MGLVirtualInput::JoyButtonListener::OnChangedButtonStatus(MGLSpriteButton* button) {
  if (!button) return true;
  return ChangeStatus(button->IsButtonPushed());
}

bool MGLVirtualInput::JoyButtonListener::OnChangedFormButtonStatus(MGLBasicForm::Item* item, uint64_t, uint64_t) {
  // A null item, or one that is not a button, leaves the stored status as it was.
  auto* button = item ? zsl_cast<MGLBasicForm::Button>(item) : nullptr;
  if (!button) return true;
  return ChangeStatus(button->m_bPushed);
}

// --- binding -----------------------------------------------------------------------

void MGLVirtualInput::AttachPostListenerToWindow(MGLWindowSprite* window, uint32_t deviceMask) {
  if (!window) return;
  // Before, each attach made a new timer and kept only the last: the first
  // stayed in its window's list for good and detach removed only the last.
  if (MGLWindowSprite* former = MGLWindowSprite::FromSprite(m_refAttachedWindow.Get()))
    DetachPostListenerToWindow(former);
  m_refAttachedWindow = static_cast<MGLSprite*>(window);
  window->SetWindowMouseListener(this);
  window->SetWindowKeyListener(this);

  auto* timer = new PollingTimer(this);
  // Kept so that detach can name this timer to RemoveTimer; the window has it in its own list.
  m_pPollingTimer = timer;
  if (window->LockSync(-1) == 0) {
    if (!window->HasTimer(timer)) window->AddOwnedTimer(timer);
    window->UnlockSync();
  } else {
    window->AddOwnedTimer(timer);
  }

  if (!m_fCaptured) {
    // Capture outlives a single attach call, so it is begun only when none is held. Result 0 is
    // ready and is polled at once, which stores the first state of each slot. Result 5 leaves it
    // pending for PollJoyStick to complete. After another result neither flag is set here.
    int32_t result = m_joyStick.BeginCapture(window->GetWindow(), deviceMask);
    if (result == 0) {
      m_fCaptured = true;
      PollJoyStick();
    } else if (result == 5) {
      m_fCapturePending = true;
    }
  }
}

void MGLVirtualInput::DetachPostListenerToWindow(MGLWindowSprite* window) {
  if (!window) return;
  // The listeners are cleared on whichever window is passed, even one that is not attached. Timer,
  // capture and reference are touched further down only when it is the attached one.
  window->SetWindowMouseListener(nullptr);
  window->SetWindowKeyListener(nullptr);
  MGLSprite* attached = m_refAttachedWindow.Get();
  // A window gone took its timer with it.
  if (!attached) m_pPollingTimer = nullptr;
  if (attached != static_cast<MGLSprite*>(window)) return;
  if (m_pPollingTimer) {
    window->RemoveTimer(m_pPollingTimer);
    m_pPollingTimer = nullptr;
  }
  if (m_fCaptured) {
    // The capture is given back with the same window's handle that began it, so this comes before
    // the reference is dropped.
    m_joyStick.ReleaseCapture(window->GetWindow());
    m_fCaptured = false;
  }
  m_refAttachedWindow.ReleaseReference();
}

// --- the poll ----------------------------------------------------------------------

void MGLVirtualInput::SendJoy(int64_t number, int64_t code, bool down) {
  InputEvent event(deviceJoyStick, number, code);
  if (down)
    OnInputDown(event);
  else
    OnInputUp(event);
}

// Turns one stick's move from (px, py) to (x, y) into direction events, sent only when an axis
// crosses the threshold t. A value of exactly t counts as centred. Going from beyond -t straight
// to beyond t on x sends left up, then right down; the way back sends left down before right up.
void MGLVirtualInput::SendStick(int64_t number, float px, float py, float x, float y, int64_t codeLeft,
                                int64_t codeRight, int64_t codeUp, int64_t codeDown) {
  const float t = kStickThreshold;
  if (x < -t && !(px < -t)) SendJoy(number, codeLeft, true);
  if (!(x < -t) && px < -t) SendJoy(number, codeLeft, false);
  if (x > t && !(px > t)) SendJoy(number, codeRight, true);
  if (!(x > t) && px > t) SendJoy(number, codeRight, false);
  if (y < -t && !(py < -t)) SendJoy(number, codeUp, true);
  if (!(y < -t) && py < -t) SendJoy(number, codeUp, false);
  if (y > t && !(py > t)) SendJoy(number, codeDown, true);
  if (!(y > t) && py > t) SendJoy(number, codeDown, false);
}

void MGLVirtualInput::SendButtonChanges(int64_t number, uint64_t previous, uint64_t current) {
  // The XOR leaves just the changed bits, and the bit number is the code sent. From binary 0101 to
  // 0110 the change is 0011: code 0 goes up and code 1 goes down.
  uint64_t changed = previous ^ current;
  for (int64_t bit = 0; bit < 64; ++bit) {
    uint64_t b = uint64_t{1} << bit;
    if (changed & b) SendJoy(number, bit, (current & b) != 0);
  }
}

// Folds both controllers into one joystick slot: their buttons into one 64-bit mask, the primary's
// first axis into x and y, the secondary's into z and r. There is no first-sight test as for the
// joystick slots, so a button missing from the stored mask is sent as a press even on the first
// poll.
void MGLVirtualInput::PollVRControllers() {
  MGLVRViewProducer* producer = m_refVRProducer.Get();
  int32_t n = m_nVRJoyStick;
  // The slot number is stored unchecked by SetVRViewProducer, so this test guards the arrays
  // below. A number such as -1 turns VR polling off.
  if (!producer || n < 0 || n >= kJoyStickCount) return;
  using Record = MGLVRViewProducer::CONTROLLER_STATE;
  // Held to the end of the method, because the two records are read in place. The events below are
  // therefore sent with the producer locked.
  ZSLLockHold<MGLVRViewProducer> lock(producer);
  const Record& primary = *producer->GetControllerState(MGLVRViewProducer::controllerPrimary);
  const Record& secondary = *producer->GetControllerState(MGLVRViewProducer::controllerSecondary);
  const bool primaryValid = (primary.flags & Record::flagButtonsValid) != 0;
  const bool secondaryValid = (secondary.flags & Record::flagButtonsValid) != 0;

  // A controller whose buttons are not valid adds no bits, so what it held before is released by
  // SendButtonChanges.
  uint64_t mask = 0;
  if (primaryValid) {
    mask |= primary.ButtonWord1() & kVRWord1Bits;
    mask |= uint64_t{primary.ButtonWord2() & kVRWord2LowBits} << kVRWord2LowShift;
    mask |= uint64_t{(primary.ButtonWord2() >> kVRWord2HighFrom) & kVRWord2HighBits} << kVRPrimaryHighShift;
  }
  if (secondaryValid) {
    mask |= uint64_t{secondary.ButtonWord1() & kVRWord1Bits} << kVRSecondaryWord1Shift;
    mask |= uint64_t{secondary.ButtonWord2() & kVRWord2LowBits} << kVRWord2LowShift;
    mask |= uint64_t{(secondary.ButtonWord2() >> kVRWord2HighFrom) & kVRWord2HighBits} << kVRSecondaryHighShift;
  }

  UI::MGLJoyStick::JOYSTICK_STATE& previous = m_previous[n];
  // When the axis is not valid the stored position stays, so the next valid one is compared with
  // the last that was seen.
  if (primaryValid && (primary.axisFlags & Record::flagFirstAxisValid)) {
    SendStick(n, previous.x, previous.y, primary.axes[0].x, primary.axes[0].y, joyLeft, joyRight, joyUp, joyDown);
    previous.x = primary.axes[0].x;
    previous.y = primary.axes[0].y;
  }
  if (secondaryValid && (secondary.axisFlags & Record::flagFirstAxisValid)) {
    SendStick(n, previous.z, previous.r, secondary.axes[0].x, secondary.axes[0].y, joyRightStickLeft, joyRightStickRight,
              joyRightStickUp, joyRightStickDown);
    previous.z = secondary.axes[0].x;
    previous.r = secondary.axes[0].y;
  }
  SendButtonChanges(n, previous.buttons, mask);
  previous.buttons = mask;
  m_connected[n] = true;
}

// Returns 0 after a full poll and 1 while there is no capture. In the latter case the VR
// controllers are not polled either, and the poll time stays old.
int32_t MGLVirtualInput::PollJoyStick() {
  Hold hold(this);
  if (m_fCapturePending) {
    // Asks with a wait of 0, so a capture that is not ready yet is left pending for a later poll.
    if (m_joyStick.WaitReadyCapture(0) != 0) return 1;
    m_fCaptured = true;
    m_fCapturePending = false;
  }
  if (!m_fCaptured) return 1;

  uint32_t mask = 0;
  for (int32_t i = 0; i < kPolledJoySticks; ++i) {
    UI::MGLJoyStick::JOYSTICK_STATE state = {};
    if (m_joyStick.PollJoyStick(&state, i) != 0) {
      // Clearing the flag sends no releases. It makes the next successful poll of this slot store
      // its state without comparing.
      m_connected[i] = false;
      continue;
    }
    UI::MGLJoyStick::JOYSTICK_STATE& previous = m_previous[i];
    // Without behaviorAnalogToDirection the axes are still stored but give no direction events;
    // button changes are sent in both cases.
    if (m_connected[i]) {
      if (m_nBehaviorFlags & behaviorAnalogToDirection)
        SendStick(i, previous.x, previous.y, state.x, state.y, joyLeft, joyRight, joyUp, joyDown);
      SendButtonChanges(i, previous.buttons, state.buttons);
    }
    previous = state;
    // m_previous takes the raw device buttons for the next comparison, while m_current keeps its
    // own button mask and takes only the rest. The mask is read after the events were sent, so a
    // change made while handling them survives.
    uint64_t pressed = m_current[i].buttons;
    m_current[i] = state;
    m_current[i].buttons = pressed;
    m_connected[i] = true;
    mask |= 1u << i;
  }
  // The VR slot gets no bit in m_nDeviceMask from this call: the mask is built from the polled
  // joysticks alone.
  PollVRControllers();
  m_nLastPollTime = MSystem::GetMillisecondTicks();
  m_nDeviceMask = mask;
  return 0;
}

// --- getters and setters -------------------------------------------------------------

bool MGLVirtualInput::GetJoyStickState(UI::MGLJoyStick::JOYSTICK_STATE* state, int64_t number) {
  UI::MGLJoyStick::JOYSTICK_STATE result = {};
  bool connected = false;
  if (number >= 0 && number < kJoyStickCount) {
    Hold hold(this);
    // A state older than kRepollMs is refreshed first, so this getter can send press and release
    // events. PollJoyStick takes Hold again, so the lock must allow nesting within one thread.
    if (m_fCaptured && MSystem::GetMillisecondTicks() - m_nLastPollTime > kRepollMs) PollJoyStick();
    if (m_connected[number]) {
      result = m_current[number];
      connected = true;
    }
  }
  // Written on every path: a bad number or an unconnected slot gives all zeros and false.
  // GetAnalogJoyPosition relies on this, as it passes in a state it has not initialised.
  if (state) *state = result;
  return connected;
}

bool MGLVirtualInput::GetAnalogJoyPosition(float* x, float* y, float* z, float* r, int64_t number) {
  UI::MGLJoyStick::JOYSTICK_STATE state;
  bool connected = GetJoyStickState(&state, number);
  if (x) *x = state.x;
  if (y) *y = state.y;
  if (z) *z = state.z;
  if (r) *r = state.r;
  return connected;
}

// Only the user slots joyStickUser1 to joyStickUser4 accept a position; other numbers are ignored.
void MGLVirtualInput::SetSoftwareAnalogPosition(float x, float y, float z, float r, int64_t number) {
  if (number < joyStickUser1 || number > joyStickUser4) return;
  Hold hold(this);
  m_connected[number] = true;
  UI::MGLJoyStick::JOYSTICK_STATE& current = m_current[number];
  // Must run before the new values are stored, as m_current is the former position here. Only x
  // and y make direction events; z and r are just stored.
  SendStick(number, current.x, current.y, x, y, joyLeft, joyRight, joyUp, joyDown);
  current.x = x;
  current.y = y;
  current.z = z;
  current.r = r;
}

void MGLVirtualInput::SetVRViewProducer(MGLVRViewProducer* producer, int32_t number) {
  Hold hold(this);
  m_nVRJoyStick = number;
  m_refVRProducer = producer;
}

}  // namespace MirelGL

/*
 * Turns window messages and the polled state of two joysticks and the game pads into events of
 * device, number and code, maps them through a table of assignments and acts on the result.
 * FilterMessage takes the messages in; it and the polls hand what they find to ProcessEvent, which
 * queues presses, keeps the virtual joysticks' press counts, posts keys to the window or passes
 * commands to a sprite interface. m_lock guards the assignments and the queue, while button
 * states, axes and flags are used without it. A window or sprite is attached first; BeginFilter
 * then does the setup on the window's own thread.
 */
#include "zsl/e_input_filter.h"

#include "platform/thread.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_wide_string.h"
#include "zsl/zsl_scoped_locks.h"
#include <atomic>

ZSL_IMPLEMENT_CLASS(EInputFilter)

namespace {
// Null until a table is registered, so the filter's methods test it first: AttachSpriteInterface
// fails without one, while ProcessEvent and EndFilter pass the sprite by.
std::atomic<const EWindowSpriteInterfaceCalls*> g_spriteCalls{nullptr};
}  // namespace

void zslRegisterWindowSpriteInterfaceCalls(const EWindowSpriteInterfaceCalls* calls) { g_spriteCalls = calls; }
const EWindowSpriteInterfaceCalls* zslGetWindowSpriteInterfaceCalls() { return g_spriteCalls.load(); }

namespace {

using platform::WindowHandle;

// A status entry packs two things: bit 31 is set while the button is held, the low 31 bits count
// its presses. A button held for the third time reads 0x80000003, and 3 once let go.
constexpr uint32_t kPressed = 0x80000000u;
constexpr uint32_t kCountMask = 0x7FFFFFFFu;

// The window timer on whose ticks the filter polls.
constexpr uintptr_t kPollTimer = 1;
// Joystick messages come at most this often while captured.
constexpr uint32_t kCapturePeriod = 15;
// A stick further out than this presses its direction.
constexpr float kAxisPress = 0.125f;
constexpr int32_t kLeftDeadZone = kEInputLeftDeadZone;
constexpr int32_t kRightDeadZone = kEInputRightDeadZone;
// Cursor travel per timer tick of a held direction ("stick_mouse").
constexpr int32_t kCursorStep = 2;

// One table serves both ways: LoadFilter turns names into bits, SaveFilter bits into names.
struct FlagName {
  const char16_t* name;
  uint32_t value;
};
constexpr FlagName kFlagNames[] = {
    {u"joy_mouse", EInputFilter::flagJoyMouse},     {u"stick_mouse", EInputFilter::flagStickMouse},
    {u"stick_key", EInputFilter::flagStickKey},     {u"transparent", EInputFilter::flagTransparent},
    {u"context_key", EInputFilter::flagContextKey},
};

// The index is the device value: ReadEvent stores it and WriteEvent looks names up by it, so the
// order must match the device constants. Both also count on five entries.
constexpr const char16_t* kDeviceNames[] = {u"keyboard", u"mouse", u"joystick", u"command", u"signal"};

// Direction key texts: the joystick code, and the code for other devices
// (the arrow keys' virtual-key codes, which the wheel codes share).
struct DirectionName {
  const char16_t* name;
  int32_t joystickCode;
  int32_t otherCode;
};
// The rows must stand in the order of the joystick codes, since WriteEvent picks a joystick's row
// with kDirections[code].
constexpr DirectionName kDirections[] = {
    {u"up", EInputFilter::joyUp, 38},
    {u"down", EInputFilter::joyDown, 40},
    {u"left", EInputFilter::joyLeft, 37},
    {u"right", EInputFilter::joyRight, 39},
};

// Mouse button messages and their codes.
struct MouseButton {
  uint32_t message;
  int32_t code;
  bool pressed;
};
// Both extra buttons share one code, as the part of the message that tells them apart is not
// looked at.
constexpr MouseButton kMouseButtons[] = {
    {platform::WM_LBUTTONDOWN, EInputFilter::mouseLeft, true},
    {platform::WM_LBUTTONUP, EInputFilter::mouseLeft, false},
    {platform::WM_RBUTTONDOWN, EInputFilter::mouseRight, true},
    {platform::WM_RBUTTONUP, EInputFilter::mouseRight, false},
    {platform::WM_MBUTTONDOWN, EInputFilter::mouseMiddle, true},
    {platform::WM_MBUTTONUP, EInputFilter::mouseMiddle, false},
    {platform::WM_XBUTTONDOWN, EInputFilter::mouseExtra, true},
    {platform::WM_XBUTTONUP, EInputFilter::mouseExtra, false},
};

// Keys whose press samples the modifiers instead of carrying them.
bool IsModifierKey(uintptr_t key) {
  return key == platform::VK_SHIFT || key == platform::VK_CONTROL || key == platform::VK_MENU ||
         key == platform::VK_CAPITAL;
}

// Status entries are stored signed; the masks on bit 31 are applied to the unsigned value.
uint32_t Entry(int32_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// (position - minimum) * 2 / (maximum - minimum) - 1; 0 without a range.
float EInputAxisValue(uint32_t position, uint32_t minimum, uint32_t maximum) {
  // Also covers a joystick whose ranges were never read: its caps are zero, and the axis rests at
  // the centre instead of dividing by zero.
  if (maximum <= minimum) return 0.0f;
  // With a range of 0 to 65535, position 0 gives -1, 65535 gives 1 and 49151 about 0.5.
  return static_cast<float>(static_cast<double>(position - minimum) * 2.0 / (maximum - minimum) - 1.0);
}

// Values inside the dead zone become 0; the rest are scaled by 32768 without being stretched to
// start at 0. With a dead zone of 8000, 7999 gives 0 and 8000 about 0.244. The flip turns a pad's
// upward-positive y axis into the downward-positive one that GetStickPosition reports for held
// directions.
float EInputPadAxis(int16_t value, int32_t deadZone, bool flip) {
  if (value > -deadZone && value < deadZone) return 0.0f;
  float v = static_cast<float>(value) / 32768.0f;
  return flip ? -v : v;
}

uint32_t EInputPovBits(uint32_t pov) {
  // The centred value is no angle, so it has to leave before the comparisons below.
  if (pov == platform::kPovCentred) return 0;
  // Each direction takes the open half circle around it, so that the four
  // straight positions press one direction each.
  uint32_t bits = 0;
  // Angles are hundredths of a degree, clockwise from up. A diagonal lies in two half circles and
  // presses both: 4500 gives up and right, 31500 up and left.
  if (pov < 9000 || pov > 27000) bits |= 1u << EInputFilter::joyUp;
  if (pov > 9000 && pov < 27000) bits |= 1u << EInputFilter::joyDown;
  if (pov > 0 && pov < 18000) bits |= 1u << EInputFilter::joyRight;
  if (pov > 18000) bits |= 1u << EInputFilter::joyLeft;
  return bits;
}


// Orders by device, number, code and then command text, the first difference deciding. The
// priority is left out, so events that differ just there compare as equal.
int EInputFilter::INPUT_EVENT::Compare(const INPUT_EVENT& other) const {
  if (device != other.device) return device < other.device ? -1 : 1;
  if (number != other.number) return number < other.number ? -1 : 1;
  if (code != other.code) return code < other.code ? -1 : 1;
  return command.Compare(other.command.GetString());
}

EInputFilter::EInputFilter() {
  // BeginFilter posts this message to reach the window's thread; FilterMessage knows it by this
  // number.
  m_uBeginMessage = platform::RegisterWindowMessage("EInputFilter_BeginFilter");
  // Stands for "the queue holds something": PostEvent sets it, and whatever empties the queue
  // resets it.
  m_hQueueEvent = platform::CreateEvent(true, false);
}

// The window and the sprite are told to drop this filter first, while its members still exist.
EInputFilter::~EInputFilter() {
  EndFilter();
  platform::CloseHandle(m_hQueueEvent);
}

EWindow* EInputFilter::GetWindow() { return m_pWindow; }
EWindowSpriteInterface* EInputFilter::GetSpriteInterface() { return m_pSpriteInterface; }

// ---- Messages ----

bool EInputFilter::FilterMessage(const EWINDOW_MESSAGE* m) {
  // The result tells whether the message was used up here. Without a window there is nothing to
  // filter for.
  if (!m_pWindow || !m) return false;
  const uint32_t number = m->message;
  // The number is tested for 0 first, because a failed registration would otherwise match message
  // 0.
  if (number == platform::WM_CREATE || (m_uBeginMessage && number == m_uBeginMessage)) {
    BeginFilter();
    return false;
  }
  switch (number) {
    case platform::WM_ACTIVATE:
      // The low word is 0 when the window is being deactivated; the high word carries the
      // minimized state and must not count.
      if (m->wParam & 0xFFFF) {
        if (m_dwFlags & flagJoyMouse) {
          platform::WindowPoint p{m_nMouseBaseX, m_nMouseBaseY};
          platform::ClientToScreen(m->hWnd, &p);
          platform::SetCursorPosition(p.x, p.y);
        }
        // Modifier keys may have changed while another window had the keyboard, so they are
        // sampled afresh.
        m_dwModifierState = GetModifierState();
      } else {
        ReleaseAll();
      }
      return false;
    case platform::WM_KILLFOCUS: ReleaseAll(); return false;
    case platform::WM_KEYDOWN:
    case platform::WM_KEYUP:
    case platform::WM_SYSKEYDOWN:
    case platform::WM_SYSKEYUP: {
      INPUT_EVENT event(deviceKeyboard, 0, static_cast<int32_t>(m->wParam));
      // With this flag a key's code carries the modifiers held with it, so that an assignment can
      // tell a plain A (65) from 65 | modifierControl. The modifiers come from the last sample,
      // taken when a modifier key's own message arrives.
      if (m_dwFlags & flagContextKey) {
        if (IsModifierKey(m->wParam))
          m_dwModifierState = GetModifierState();
        else
          event.code = static_cast<int32_t>(static_cast<uint32_t>(m->wParam) | m_dwModifierState);
      }
      bool pressed = number == platform::WM_KEYDOWN || number == platform::WM_SYSKEYDOWN;
      return ProcessEvent(event, pressed) && Consumed();
    }
    case platform::WM_TIMER:
      if (m->wParam != kPollTimer) return false;
      // Left out under flagJoyMouse, which has its own use for the cursor: StepMouse keeps pulling
      // it back to the base point.
      if ((m_dwFlags & (flagJoyMouse | flagStickMouse)) == flagStickMouse) {
        platform::WindowPoint p;
        platform::GetCursorPosition(&p);
        bool moved = false;
        // The virtual joysticks add up: right held on two of them moves the cursor 4 per tick, and
        // opposite directions cancel out. The states are those before this tick's polls, which
        // follow below.
        for (uint32_t j = 0; j < m_arrJoysticks.GetCount(); ++j) {
          const int32_t* s = m_arrJoysticks[j]->m_status;
          if (Entry(s[joyUp]) & kPressed) p.y -= kCursorStep, moved = true;
          if (Entry(s[joyDown]) & kPressed) p.y += kCursorStep, moved = true;
          if (Entry(s[joyLeft]) & kPressed) p.x -= kCursorStep, moved = true;
          if (Entry(s[joyRight]) & kPressed) p.x += kCursorStep, moved = true;
        }
        if (moved) platform::SetCursorPosition(p.x, p.y);
      }
      for (int pad = 0; pad < kGamePads; ++pad) PollGamePad(pad, true);
      PollJoystick(0);
      PollJoystick(1);
      // The window gets its timer message too, whatever the polls found.
      return false;
    case platform::WM_MOUSEMOVE:
      if (!(m_dwFlags & flagJoyMouse)) return false;
      StepMouse(m);
      return Consumed();
    // Each message counts as one press, however large its delta.
    case platform::WM_MOUSEWHEEL: {
      // The delta is the signed high word: negative towards the user.
      INPUT_EVENT event(deviceMouse, 0,
                        static_cast<int32_t>(m->wParam) < 0 ? mouseWheelTowards : mouseWheelAway);
      // A wheel has no release of its own, so it follows at once; the press count grows by one and
      // the code does not stay held.
      ProcessEvent(event, true);
      ProcessEvent(event, false);
      return Consumed();
    }
    case platform::WM_CAPTURECHANGED:
      // Once another window has the capture, button releases may go there and not arrive here, so
      // everything held is let go.
      if (reinterpret_cast<WindowHandle>(m->lParam) != m_pWindow->GetHandle()) ReleaseAll();
      return false;
    case platform::WM_MOUSELEAVE: {
      if (platform::GetCaptureWindow() == m_pWindow->GetHandle()) return false;
      // Both calls run before the test below; joined by || directly, an assigned left button would
      // skip the right one's release.
      bool left = ProcessEvent(INPUT_EVENT(deviceMouse, 0, mouseLeft), false);
      bool right = ProcessEvent(INPUT_EVENT(deviceMouse, 0, mouseRight), false);
      return (left || right) && Consumed();
    }
    // The messages serve as a signal to poll; their own contents are not used.
    case platform::MM_JOY1MOVE:
    case platform::MM_JOY1BUTTONDOWN:
    case platform::MM_JOY1BUTTONUP:
      PollJoystick(0);
      PollGamePad(0, true);
      return Consumed();
    case platform::MM_JOY2MOVE:
    case platform::MM_JOY2BUTTONDOWN:
    case platform::MM_JOY2BUTTONUP:
      PollJoystick(1);
      PollGamePad(1, true);
      return Consumed();
    default:
      for (const MouseButton& b : kMouseButtons)
        if (b.message == number) return ProcessEvent(INPUT_EVENT(deviceMouse, 0, b.code), b.pressed) && Consumed();
      return false;
  }
}

void EInputFilter::StepMouse(const EWINDOW_MESSAGE* m) {
  // Kept at 1 or more, as the loops below end by subtracting it.
  const int32_t threshold = m_nMouseThreshold < 1 ? 1 : m_nMouseThreshold;
  // Distances are taken from the base point in client coordinates, not from the cursor's last
  // place.
  int32_t dx = platform::LowSigned(m->lParam) - m_nMouseBaseX;
  int32_t dy = platform::HighSigned(m->lParam) - m_nMouseBaseY;
  bool stepped = false;
  // One step is a press and a release on joystick 0, so each raises the press count by one and
  // none stays held.
  auto step = [&](int32_t code) {
    INPUT_EVENT event(deviceJoystick, 0, code);
    ProcessEvent(event, true);
    ProcessEvent(event, false);
    stepped = true;
  };
  // With a threshold of 16, a cursor 40 to the right of the base makes two right steps and leaves
  // dx at 8.
  for (; dx >= threshold; dx -= threshold) step(joyRight);
  for (; dx <= -threshold; dx += threshold) step(joyLeft);
  for (; dy >= threshold; dy -= threshold) step(joyDown);
  for (; dy <= -threshold; dy += threshold) step(joyUp);
  // Without a step the cursor stays where it is, and its distance from the base carries over by
  // itself.
  if (!stepped) return;
  // The remainder stays, so that slow motion adds up over messages.
  platform::WindowPoint p{m_nMouseBaseX + dx, m_nMouseBaseY + dy};
  // The cursor is set in screen coordinates. The move message this may cause finds distances below
  // the threshold and makes no further step.
  platform::ClientToScreen(m->hWnd, &p);
  platform::SetCursorPosition(p.x, p.y);
}

void EInputFilter::MoveCursorToBase() {
  if (!m_pWindow) return;
  platform::WindowPoint p{m_nMouseBaseX, m_nMouseBaseY};
  platform::ClientToScreen(m_pWindow->GetHandle(), &p);
  platform::SetCursorPosition(p.x, p.y);
}

void EInputFilter::ReleaseAll() {
  // Clears just the held bits: press counts stay, and no release events are made. The raw states
  // stay too, so a joystick button that is still down does not press again until a poll has seen
  // it up or the focus gone.
  for (uint32_t j = 0; j < m_arrJoysticks.GetCount(); ++j)
    for (int32_t& entry : m_arrJoysticks[j]->m_status) entry = static_cast<int32_t>(Entry(entry) & kCountMask);
  m_dwModifierState = 0;
}

// ---- Events ----

bool EInputFilter::ResolveLocked(const INPUT_EVENT& event, INPUT_EVENT* effective) {
  // The caller holds m_lock, as ProcessEvent does. The result tells whether the event itself has
  // an assignment; without one it goes on unchanged.
  const INPUT_EVENT* out = m_arrAssignments.GetAt(event);
  if (!out) {
    *effective = event;
    return false;
  }
  // Follows outputs that are inputs themselves: with A to B and B to C, event A ends as C. The
  // bound ends the walk where assignments form a circle.
  for (int i = 0; i < kMaxChain; ++i) {
    const INPUT_EVENT* next = m_arrAssignments.GetAt(*out);
    if (!next) break;
    out = next;
  }
  *effective = *out;
  return true;
}

// The one path for events of all devices. It works on what the assignments make of the event,
// while the result tells whether the event itself was assigned, which FilterMessage uses to decide
// if the window still gets the message.
bool EInputFilter::ProcessEvent(const INPUT_EVENT& event, bool pressed) {
  INPUT_EVENT effective;
  ZSLSectionHold lock(m_lock);
  bool assigned = ResolveLocked(event, &effective);
  // Still true after the walk just when it stopped at its bound, for example in a circle of A to B
  // and B to A.
  bool effectiveAssigned = m_arrAssignments.GetAt(effective) != nullptr;
  // Released before acting on the event: PostEvent takes the same lock.
  lock.Unlock();

  // Presses alone are queued, assigned or not.
  if (pressed) PostEvent(effective);
  // Events for a joystick number or code outside the tables change no status but still go through
  // the other steps.
  if (effective.device == deviceJoystick && effective.code >= 0 && effective.code < kJoystickCodes &&
      effective.number >= 0 && static_cast<uint32_t>(effective.number) < m_arrJoysticks.GetCount()) {
    int32_t& entry = m_arrJoysticks[static_cast<uint32_t>(effective.number)]->m_status[effective.code];
    uint32_t value = Entry(entry);
    // A press adds one to the count and sets the held bit, a release clears that bit and keeps the
    // count: 0, then 0x80000001, then 1, then 0x80000002. The masks let the count wrap to 0
    // without touching bit 31. Repeated presses without a release count too.
    value = pressed ? (((value & kCountMask) + 1) & kCountMask) | kPressed : value & kCountMask;
    entry = static_cast<int32_t>(value);
  }
  // The posted key comes back through FilterMessage as a keyboard event. A key that is an input
  // itself is not posted, or a circle of assignments would keep sending messages.
  if ((m_dwFlags & flagStickKey) && assigned && effective.device == deviceKeyboard && !effectiveAssigned &&
      m_pWindow)
    platform::PostToWindow(m_pWindow->GetHandle(), pressed ? platform::WM_KEYDOWN : platform::WM_KEYUP,
                           static_cast<uint32_t>(effective.code), 0);
  // Commands and signals differ in the last argument alone; they are sent on the press, not on the
  // release.
  if ((effective.device == deviceCommand || effective.device == deviceSignal) && m_pSpriteInterface && pressed)
    if (const EWindowSpriteInterfaceCalls* calls = g_spriteCalls.load())
      calls->PostCommandPath(m_pSpriteInterface, effective.command.GetString(), 0, 0, effective.priority,
                             effective.device == deviceSignal);
  return assigned;
}

ZSLResult EInputFilter::AddAssignment(const INPUT_EVENT& input, const INPUT_EVENT& output) {
  ZSLSectionHold lock(m_lock);
  // The output is copied, so the caller's object is free to change afterwards.
  m_arrAssignments.SetAt(input, new INPUT_EVENT(output));
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::RemoveAssignment(const INPUT_EVENT& input) {
  ZSLSectionHold lock(m_lock);
  m_arrAssignments.RemoveAt(input);
  return ZSL_SUCCESS;
}

const EInputFilter::INPUT_EVENT* EInputFilter::FindAssignment(const INPUT_EVENT& event) {
  ZSLSectionHold lock(m_lock);
  // Looks one step ahead, unlike ProcessEvent, which follows the whole chain.
  const INPUT_EVENT* out = m_arrAssignments.GetAt(event);
  return out;
}

ZSLResult EInputFilter::GetInputsOf(EObjArray<INPUT_EVENT>* list, const INPUT_EVENT& event) {
  ZSLSectionHold lock(m_lock);
  // The list is emptied first and then gets copies of the inputs. Only direct assignments count:
  // with A to B and B to C, asking for C lists B and not A.
  list->RemoveAll();
  for (uint32_t i = 0; i < m_arrAssignments.GetCount(); ++i) {
    const EAssignmentArray::Element* element = m_arrAssignments.GetElementAt(i);
    if (element->GetObject() && *element->GetObject() == event) list->Add(new INPUT_EVENT(element->GetTag()));
  }
  return ZSL_SUCCESS;
}

uint32_t EInputFilter::GetAssignmentCount() {
  ZSLSectionHold lock(m_lock);
  uint32_t n = m_arrAssignments.GetCount();
  return n;
}

// ---- Settings ----

void EInputFilter::SetMouseBase(int32_t x, int32_t y, int32_t threshold) {
  // Giving a base switches the mode on as well. The cursor goes there when filtering begins or the
  // window is activated, not here.
  m_dwFlags |= flagJoyMouse;
  m_nMouseBaseX = x;
  m_nMouseBaseY = y;
  m_nMouseThreshold = threshold < 1 ? 1 : threshold;
}

void EInputFilter::SetJoystickThreshold(float fraction) {
  // Kept even when no joystick is captured; BeginFilter applies it again after capturing.
  m_fJoystickThreshold = fraction;
  for (int n = 0; n < 2; ++n) {
    if (!(m_dwCaptureFlags & (1u << n))) continue;
    // The fraction is of half the x range, from the centre to one end: 0.01 of a range of 0 to
    // 65535 gives 327. A result that is not positive becomes 0, and one too large for 32 bits the
    // largest value.
    double travel = static_cast<double>(m_caps[n].xMax - m_caps[n].xMin) * fraction * 0.5;
    platform::SetJoystickThreshold(n, travel > 0 ? (travel < 4294967295.0 ? static_cast<uint32_t>(travel) : ~0u) : 0);
  }
}

ZSLResult EInputFilter::SetJoystickCount(int32_t count) {
  // The joysticks are made anew, so held buttons and press counts are lost. A negative count
  // leaves none.
  m_arrJoysticks.RemoveAll();
  for (int32_t i = 0; i < count; ++i) m_arrJoysticks.Add(new BUTTON_STATUS);
  return ZSL_SUCCESS;
}

// ---- Queue ----

ZSLResult EInputFilter::SetQueueLimit(int32_t limit) {
  ZSLSectionHold lock(m_lock);
  m_nQueueLimit = limit;
  // Events waiting under the old limit are dropped, and the event is reset with them so that no
  // waiter wakes for an empty queue.
  m_arrQueue.RemoveAll();
  platform::ResetEvent(m_hQueueEvent);
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::PostEvent(const INPUT_EVENT& event) {
  // A limit of 0 or less turns the queue off; the event is dropped and the call still succeeds.
  if (m_nQueueLimit <= 0) return ZSL_SUCCESS;
  ZSLSectionHold lock(m_lock);
  // A full queue loses its oldest events: with a limit of 3, a, b, c and a new d become b, c, d.
  while (m_arrQueue.GetCount() > 0 && m_arrQueue.GetCount() >= static_cast<uint32_t>(m_nQueueLimit))
    m_arrQueue.RemoveAt(0);
  m_arrQueue.Add(new INPUT_EVENT(event));
  platform::SetEvent(m_hQueueEvent);
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::WaitEvent(INPUT_EVENT* event, uint32_t timeoutMs, bool pump) {
  size_t index = 0;
  platform::WaitResult r = pump ? platform::WaitForAnyOrMessage(&m_hQueueEvent, 1, timeoutMs, &index)
                                : platform::WaitForOne(m_hQueueEvent, timeoutMs);
  // Anything but a signal of the queue's own handle counts as a timeout.
  if (r != platform::WAIT_SIGNALLED || index != 0) return ZSL_TIMEOUT;
  ZSLSectionHold lock(m_lock);
  // The queue may be empty in spite of the signal when another waiter was quicker; this one then
  // reports a timeout without waiting out its remaining time.
  bool taken = m_arrQueue.GetCount() > 0;
  if (taken) {
    // A null event just takes the oldest entry off the queue.
    if (event) *event = *m_arrQueue[0];
    m_arrQueue.RemoveAt(0);
  }
  // The signal stays on while entries are left, so that the next wait returns at once.
  if (m_arrQueue.GetCount() == 0) platform::ResetEvent(m_hQueueEvent);
  return taken ? ZSL_SUCCESS : ZSL_TIMEOUT;
}

// ---- Virtual joysticks ----

ZSLResult EInputFilter::GetStickPosition(float* out, int32_t number) {
  // out needs room for four values; an unknown number leaves them all 0.
  for (int i = 0; i < 4; ++i) out[i] = 0.0f;
  // Numbers 0 and 1 are real while captured, 2 and up while their pad is connected. The range
  // tests come first so that the shifts stay in bounds.
  bool physical = ((number == 0 || number == 1) && (m_dwCaptureFlags & (1u << number))) ||
                  (number >= 2 && number < kPhysicalJoysticks && (m_dwPadConnected & (1u << (number - 2))));
  if (physical) {
    for (int i = 0; i < 4; ++i) out[i] = m_fAxes[number][i];
  } else if (number >= 0 && static_cast<uint32_t>(number) < m_arrJoysticks.GetCount()) {
    const int32_t* s = m_arrJoysticks[static_cast<uint32_t>(number)]->m_status;
    auto held = [&](int code) { return (Entry(s[code]) & kPressed) != 0; };
    // Without a device the held directions give -1, 0 or 1; opposite ones held together give 0.
    // Down is positive.
    out[0] = static_cast<float>(held(joyRight) - held(joyLeft));
    out[1] = static_cast<float>(held(joyDown) - held(joyUp));
  }
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::GetStickXY(float* out, int32_t number) {
  float all[4];
  GetStickPosition(all, number);
  bool virtualOnly = !(((number == 0 || number == 1) && (m_dwCaptureFlags & (1u << number))) ||
                       (number >= 2 && number < kPhysicalJoysticks && (m_dwPadConnected & (1u << (number - 2)))));
  // Hands out three of the four axes; the fourth is dropped.
  out[0] = all[0];
  out[1] = all[1];
  out[2] = virtualOnly ? 0.0f : all[2];
  return ZSL_SUCCESS;
}

uint32_t EInputFilter::IsButtonDown(int32_t code, int32_t number) {
  // The code comes first here and in GetPressCount, while ResetPressCount and ReleaseButton take
  // the joystick number first.
  if (code < 0 || code >= kJoystickCodes || number < 0 || static_cast<uint32_t>(number) >= m_arrJoysticks.GetCount())
    return 0;
  // The result is the held bit itself, 0x80000000, and not 1.
  return Entry(m_arrJoysticks[static_cast<uint32_t>(number)]->m_status[code]) & kPressed;
}

uint32_t EInputFilter::GetPressCount(int32_t code, int32_t number) {
  if (code < 0 || code >= kJoystickCodes || number < 0 || static_cast<uint32_t>(number) >= m_arrJoysticks.GetCount())
    return 0;
  return Entry(m_arrJoysticks[static_cast<uint32_t>(number)]->m_status[code]) & kCountMask;
}

ZSLResult EInputFilter::ResetPressCount(int32_t number, int32_t code) {
  if (code < 0 || number < 0 || static_cast<uint32_t>(number) >= m_arrJoysticks.GetCount()) return ZSL_FAILURE;
  int32_t* s = m_arrJoysticks[static_cast<uint32_t>(number)]->m_status;
  // A code of kJoystickCodes or more means all codes of the joystick. Held buttons stay held:
  // 0x80000005 becomes 0x80000000.
  for (int32_t i = 0; i < kJoystickCodes; ++i)
    if (code >= kJoystickCodes || i == code) s[i] = static_cast<int32_t>(Entry(s[i]) & kPressed);
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::ReleaseButton(int32_t number, int32_t code) {
  if (code < 0 || number < 0 || static_cast<uint32_t>(number) >= m_arrJoysticks.GetCount()) return ZSL_FAILURE;
  int32_t* s = m_arrJoysticks[static_cast<uint32_t>(number)]->m_status;
  // The counterpart of ResetPressCount: it clears the held bit and keeps the count. The raw state
  // stays set, so a real button that is still down has to come up before it presses again.
  for (int32_t i = 0; i < kJoystickCodes; ++i)
    if (code >= kJoystickCodes || i == code) s[i] = static_cast<int32_t>(Entry(s[i]) & kCountMask);
  return ZSL_SUCCESS;
}

uint32_t EInputFilter::GetModifierState() {
  uint32_t state = 0;
  if (platform::IsKeyDown(platform::VK_SHIFT)) state |= modifierShift;
  if (platform::IsKeyDown(platform::VK_CONTROL)) state |= modifierControl;
  if (platform::IsKeyDown(platform::VK_MENU)) state |= modifierAlt;
  // Caps lock counts by its toggle, the others by being held down.
  if (platform::IsKeyToggled(platform::VK_CAPITAL)) state |= modifierCapsLock;
  return state;
}

// ---- Joysticks and game pads ----

void EInputFilter::PollJoystick(int number) {
  // The raw states remember what the last poll saw, so that ProcessEvent is called on changes
  // alone and a held button makes one press.
  int32_t* raw = m_nRawStates[number];
  // With no focus window on this thread, what the joystick held is released through ProcessEvent,
  // and clearing the raw states lets a button still down press again later.
  if (!platform::GetFocusWindow()) {
    for (int32_t code = 0; code < kJoystickCodes; ++code)
      if (raw[code]) {
        raw[code] = 0;
        ProcessEvent(INPUT_EVENT(deviceJoystick, number, code), false);
      }
    return;
  }
  platform::JoystickState st;
  // A failed read leaves axes and raw states as the last good poll set them.
  if (!platform::ReadJoystick(number, &st)) return;
  // A joystick that came after filtering began has its ranges read now.
  platform::JoystickCaps& caps = m_caps[number];
  if (caps.xMax <= caps.xMin) platform::GetJoystickCaps(number, &caps);
  float* axes = m_fAxes[number];
  axes[0] = EInputAxisValue(st.x, caps.xMin, caps.xMax);
  axes[1] = EInputAxisValue(st.y, caps.yMin, caps.yMax);
  axes[2] = caps.hasZ ? EInputAxisValue(st.z, caps.zMin, caps.zMax) : 0.0f;
  axes[3] = caps.hasR ? EInputAxisValue(st.r, caps.rMin, caps.rMax) : 0.0f;

  // The low four bits are for the directions, so the first button becomes code 4.
  uint32_t bits = st.buttons << 4;
  if (axes[0] < -kAxisPress) bits |= 1u << joyLeft;
  if (axes[0] > kAxisPress) bits |= 1u << joyRight;
  if (axes[1] < -kAxisPress) bits |= 1u << joyUp;
  if (axes[1] > kAxisPress) bits |= 1u << joyDown;
  // Stick and hat press the same direction codes; a direction is released when neither holds it.
  bits |= EInputPovBits(st.pov);
  for (int32_t code = 0; code < 32; ++code) {
    bool set = (bits >> code) & 1;
    if (set && !raw[code]) {
      raw[code] = static_cast<int32_t>(kPressed);
      ProcessEvent(INPUT_EVENT(deviceJoystick, number, code), true);
    } else if (!set && raw[code]) {
      raw[code] = 0;
      ProcessEvent(INPUT_EVENT(deviceJoystick, number, code), false);
    }
  }
}

void EInputFilter::PollGamePad(int pad, bool report) {
  platform::GamePadState st;
  // Without its connected bit, GetStickPosition falls back to the virtual joystick of that number.
  if (!platform::ReadGamePad(pad, &st)) {
    m_dwPadConnected &= ~(1u << pad);
    return;
  }
  m_dwPadConnected |= 1u << pad;
  m_padStates[pad] = st;
  // Pads follow the two joysticks: pad 0 is joystick number 2.
  const int number = pad + 2;
  float* axes = m_fAxes[number];
  axes[0] = EInputPadAxis(st.thumbLX, kLeftDeadZone, false);
  axes[1] = EInputPadAxis(st.thumbLY, kLeftDeadZone, true);
  axes[2] = EInputPadAxis(st.thumbRX, kRightDeadZone, false);
  axes[3] = EInputPadAxis(st.thumbRY, kRightDeadZone, true);
  int32_t* raw = m_nRawStates[number];
  // Bit n is code n, without the shift PollJoystick makes. The thumb sticks set axes and press no
  // direction.
  for (int32_t code = 0; code < 16; ++code) {
    bool set = (st.buttons >> code) & 1;
    if (set && !raw[code]) {
      raw[code] = static_cast<int32_t>(kPressed);
      // With report off the raw states are still brought up to date, so a button already down when
      // filtering begins is not taken for a new press.
      if (report) ProcessEvent(INPUT_EVENT(deviceJoystick, number, code), true);
    } else if (!set && raw[code]) {
      raw[code] = 0;
      if (report) ProcessEvent(INPUT_EVENT(deviceJoystick, number, code), false);
    }
  }
}

// ---- Attaching ----

ZSLResult EInputFilter::BeginFilter() {
  if (!m_pWindow || !platform::IsWindow(m_pWindow->GetHandle())) return ZSL_FAILURE;
  WindowHandle window = m_pWindow->GetHandle();
  // The setup has to run on the window's thread. From another one the request is posted,
  // FilterMessage calls this again there, and success means just that it was asked for.
  if (platform::GetWindowThread(window) != platform::CurrentThreadId32()) {
    platform::PostToWindow(window, m_uBeginMessage, 0, 0);
    return ZSL_SUCCESS;
  }
  ZSLSectionHold lock(m_lock);
  m_arrQueue.RemoveAll();
  platform::ResetEvent(m_hQueueEvent);
  lock.Unlock();

  // Runs again on a later call only when nothing is captured yet, so a captured joystick is not
  // captured twice.
  if (!m_dwCaptureFlags && platform::JoystickSlotCount() != 0) {
    for (int n = 0; n < 2; ++n)
      if (!platform::GetJoystickCaps(n, &m_caps[n])) m_caps[n] = platform::JoystickCaps{};
    m_dwCaptureFlags = 0;
    for (int n = 0; n < 2; ++n)
      if (platform::CaptureJoystick(window, n, kCapturePeriod)) m_dwCaptureFlags |= 1u << n;
    if (m_dwCaptureFlags) {
      for (int n = 0; n < 2; ++n) {
        m_fAxes[n][0] = m_fAxes[n][1] = m_fAxes[n][2] = 0.0f;
        for (int32_t& raw : m_nRawStates[n]) raw = 0;
      }
      // Comes after the caps and the capture flags are set, as it works from both.
      SetJoystickThreshold(m_fJoystickThreshold);
    }
  }
  for (int pad = 0; pad < kGamePads; ++pad) {
    for (int32_t& raw : m_nRawStates[pad + 2]) raw = 0;
    PollGamePad(pad, false);
  }
  if (m_dwFlags & flagJoyMouse) MoveCursorToBase();
  m_dwModifierState = GetModifierState();
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::AttachWindow(EWindow* window) {
  // m_pWindow is not set here but in OnAttach.
  if (!window || window == m_pWindow) return ZSL_SUCCESS;
  // One window at a time: the one left must not keep showing its messages
  // to this filter (nor keep it after the filter is gone).
  if (m_pWindow) m_pWindow->SetFilter(nullptr);
  window->SetFilter(this);
  return ZSL_SUCCESS;
}

void EInputFilter::OnAttach(EWindow* window) {
  m_pWindow = window;
  // A window that does not exist yet is begun later, when FilterMessage sees its WM_CREATE.
  if (window && platform::IsWindow(window->GetHandle())) BeginFilter();
}

void EInputFilter::OnDetach(EWindow*) {
  // The joysticks are let go too, so that another window can take them.
  for (int n = 0; n < 2; ++n)
    if (m_dwCaptureFlags & (1u << n)) platform::ReleaseJoystickCapture(n);
  m_pWindow = nullptr;
  m_pSpriteInterface = nullptr;
  // Cleared so that the next BeginFilter captures the joysticks again.
  m_dwCaptureFlags = 0;
}

ZSLResult EInputFilter::AttachSpriteInterface(EWindowSpriteInterface* spriteInterface) {
  const EWindowSpriteInterfaceCalls* calls = g_spriteCalls.load();
  if (!calls) return ZSL_FAILURE;  // no window sprites in this program
  EWindow* window = spriteInterface ? calls->GetWindow(spriteInterface) : nullptr;
  // A sprite whose window is already served changes nothing.
  if (!window || window == m_pWindow) return ZSL_SUCCESS;
  // The sprite served before forgets this filter, as its window does (the
  // window's detach clears the sprite field: done before it is set).
  if (m_pSpriteInterface && m_pSpriteInterface != spriteInterface) calls->SetInputFilter(m_pSpriteInterface, nullptr);
  if (m_pWindow) m_pWindow->SetFilter(nullptr);
  m_pSpriteInterface = spriteInterface;
  calls->SetInputFilter(spriteInterface, this);  // under the sprite's lock
  return AttachWindow(window);
}

ZSLResult EInputFilter::EndFilter() {
  // Taken before the calls below, as OnDetach clears the field. With a sprite, its own window is
  // the one let go.
  EWindow* window = m_pWindow;
  const EWindowSpriteInterfaceCalls* calls = g_spriteCalls.load();
  if (EWindowSpriteInterface* spriteInterface = m_pSpriteInterface; spriteInterface && calls) {
    calls->SetInputFilter(spriteInterface, nullptr);
    window = calls->GetWindow(spriteInterface);
  }
  if (window) window->SetFilter(nullptr);
  // Cleared here as well, for the case that no detach reached this filter. Assignments and
  // settings stay; ClearFilter drops the assignments too.
  m_pWindow = nullptr;
  m_pSpriteInterface = nullptr;
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::ClearFilter() {
  EndFilter();
  ZSLSectionHold lock(m_lock);
  m_arrAssignments.RemoveAll();
  return ZSL_SUCCESS;
}

// ---- Description files ----

ZSLResult EInputFilter::ReadEvent(INPUT_EVENT* event, const EDescription* node) {
  EWideString device = node->GetString(u"device");
  // A device name that is not in the table leaves the keyboard.
  event->device = deviceKeyboard;
  for (int32_t i = 0; i < 5; ++i)
    if (device == kDeviceNames[i]) event->device = i;
  event->number = node->GetInteger(u"device_number", 0);
  event->code = 0;
  EStreamWideString key(node->GetString(u"key"));
  EWideString token = key.ReadToken();
  for (const DirectionName& d : kDirections)
    if (token == d.name) {
      event->code = event->device == deviceJoystick ? d.joystickCode : d.otherCode;
      return ZSL_SUCCESS;
    }
  const bool button = token == u"button", ascii = token == u"ascii";
  if (button || ascii || token == u"code") {
    key.SkipSpace();
    // The colon is skipped if there, so "button:3" and "button 3" both give codeButton0 + 3.
    // "ascii:A" takes the character itself, 65.
    if (key.PeekChar() == u':') key.GetNextChar();
    if (ascii)
      event->code = key.GetNextChar();
    else
      event->code = static_cast<int32_t>(static_cast<uint32_t>(key.ReadInteger32(0)) + (button ? codeButton0 : 0));
  } else if (event->device != deviceCommand && event->device != deviceSignal) {
    // A command or signal needs no key; for the other devices an unknown one fails, with device,
    // number and code 0 already set.
    return ZSL_FAILURE;
  }
  event->command = node->GetString(u"command");
  // Without an entry a signal gets priority 1 and the rest 0.
  event->priority = node->GetInteger(u"cmd_priority", event->device == deviceSignal ? 1 : 0);
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::WriteEvent(EDescription* node, const INPUT_EVENT* event) {
  if (event->device >= 0 && event->device < 5) node->SetString(u"device", kDeviceNames[event->device]);
  node->SetInteger(u"device_number", event->number);
  EWideString key;
  if (event->device == deviceJoystick) {
    // Codes below codeButton0 are directions; the others are written relative to it, as ReadEvent
    // adds it again.
    if (event->code >= 0 && event->code < codeButton0)
      key = kDirections[event->code].name;
    else
      key = EWideString(u"button:") + EWideString(static_cast<int32_t>(event->code - codeButton0));
  } else {
    // The arrow keys' codes are written as direction names, for the mouse wheel too, since
    // ReadEvent gives the same codes back for both.
    for (const DirectionName& d : kDirections)
      if (event->code == d.otherCode) key = d.name;
    if (key.IsEmpty()) {
      // Capital letters are written as characters, anything else as a number, codes with modifier
      // bits included.
      if (event->code >= 'A' && event->code <= 'Z')
        key = EWideString(u"ascii:") + EWideString(static_cast<char16_t>(event->code));
      else
        key = EWideString(u"code:") + EWideString(event->code);
    }
  }
  node->SetString(u"key", key.GetString());
  if (!event->command.IsEmpty()) node->SetString(u"command", event->command.GetString());
  if (event->device == deviceCommand || event->device == deviceSignal)
    node->SetInteger(u"cmd_priority", event->priority);
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::LoadFilter(const EDescription* description) {
  // Loading detaches the filter, so a window has to be attached again afterwards. The old
  // assignments go even when no "filter" node is found.
  EndFilter();
  ZSLSectionHold lock(m_lock);
  m_arrAssignments.RemoveAll();
  lock.Unlock();
  const EDescription* node = description ? description->GetChild(0, u"filter") : nullptr;
  if (!node) return ZSL_FAILURE;

  uint32_t flags = 0;
  EStreamWideString names(node->GetString(u"flags"));
  for (;;) {
    int32_t kind;
    EWideString word = names.ReadToken(&kind);
    if (kind == EStreamWideString::tokenNone) break;
    // Unknown words are passed over; "normal", which SaveFilter writes for no flags, sets none
    // that way.
    for (const FlagName& f : kFlagNames)
      if (word == f.name) flags |= f.value;
  }
  m_dwFlags = flags;
  if (flags & flagJoyMouse) {
    m_nMouseBaseX = node->GetInteger(u"mouse_base_x", 320);
    m_nMouseBaseY = node->GetInteger(u"mouse_base_y", 160);
    // Below 1 the stepping would never end.
    int32_t threshold = node->GetInteger(u"mouse_threshold", 16);
    m_nMouseThreshold = threshold < 1 ? 1 : threshold;
  }
  SetJoystickThreshold(static_cast<float>(node->GetReal(u"joystick_threshold", 0.01)));
  int32_t count = node->GetInteger(u"joystick_count", 6);
  SetJoystickCount(count < 0 ? 0 : count > kMaxJoystickCount ? kMaxJoystickCount : count);

  for (int32_t i = 0; i < node->GetChildCount(); ++i) {
    const EDescription* child = node->GetChildAt(i);
    if (child->GetTag() != u"key_assign") continue;
    const EDescription* input = child->GetChild(0, u"input");
    const EDescription* output = child->GetChild(0, u"output");
    // An assignment without both sides is skipped, and loading goes on.
    if (!input || !output) continue;
    INPUT_EVENT in, out;
    ReadEvent(&in, input);  // an unknown key leaves code 0 and still counts
    ReadEvent(&out, output);
    AddAssignment(in, out);
  }
  return ZSL_SUCCESS;
}

ZSLResult EInputFilter::SaveFilter(EDescription* description) {
  if (!description) return ZSL_FAILURE;
  EDescription* node = description->CreateChild();
  if (!node) return ZSL_FAILURE;
  node->SetTag(u"filter");
  description->AddChild(node);
  EWideString flags;
  for (const FlagName& f : kFlagNames)
    if (m_dwFlags & f.value) {
      if (!flags.IsEmpty()) flags += u' ';
      flags += f.name;
    }
  // An empty set of flags is written as a word that matches no flag name.
  node->SetString(u"flags", flags.IsEmpty() ? u"normal" : flags.GetString());
  if (m_dwFlags & flagJoyMouse) {
    node->SetInteger(u"mouse_base_x", m_nMouseBaseX);
    node->SetInteger(u"mouse_base_y", m_nMouseBaseY);
    node->SetInteger(u"mouse_threshold", m_nMouseThreshold);
  }
  node->SetReal(u"joystick_threshold", m_fJoystickThreshold);
  node->SetInteger(u"joystick_count", GetJoystickCount());
  ZSLSectionHold lock(m_lock);
  for (uint32_t i = 0; i < m_arrAssignments.GetCount(); ++i) {
    const EAssignmentArray::Element* element = m_arrAssignments.GetElementAt(i);
    if (!element->GetObject()) continue;
    EDescription* assign = node->CreateChild();
    EDescription* input = node->CreateChild();
    EDescription* output = node->CreateChild();
    // Until AddChild takes them the three nodes belong to this function, so those that were made
    // are deleted here; deleting null does nothing.
    if (!assign || !input || !output) {
      delete assign;
      delete input;
      delete output;
      return ZSL_FAILURE;
    }
    assign->SetTag(u"key_assign");
    input->SetTag(u"input");
    output->SetTag(u"output");
    // The element's tag is the input, its object the output.
    WriteEvent(input, &element->GetTag());
    WriteEvent(output, element->GetObject());
    assign->AddChild(input);
    assign->AddChild(output);
    node->AddChild(assign);
  }
  return ZSL_SUCCESS;
}

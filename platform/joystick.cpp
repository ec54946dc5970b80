// Joysticks and game pads on SDL (joystick.h).
//
// Invariants: g_state.joysticks[n].present exactly while an open SDL
// joystick holds number n (its instance in .instance); the same for pads.
// The SDL handles live in the UI thread's map g_devices; every other field
// is guarded by g_state.mutex and copied out by the readers.
#include "platform/joystick.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/ui_thread.h"
#include "platform/ui_window.h"

namespace platform {

namespace {

// Axis values are SDL's signed ones shifted up by 32768: -32768 becomes 0, 0 becomes kCentre and
// 32767 becomes kAxisMax.
constexpr uint32_t kAxisMax = 65535;
constexpr uint32_t kCentre = 32768;

// Assigning a fresh JoystickSlot{} is how a number is freed, which also drops the capture and puts
// the threshold back to 0.
struct JoystickSlot {
  bool present = false;
  SDL_JoystickID instance = -1;
  JoystickCaps caps{};
  JoystickState state{};
  WindowHandle capture = nullptr;
  uint32_t threshold = 0;
  // The position the next move is measured from: that of the last move message, or the state at
  // the time of capture.
  uint32_t postedX = kCentre, postedY = kCentre, postedPov = kPovCentred;
};

struct PadSlot {
  bool present = false;
  SDL_JoystickID instance = -1;
  GamePadState state{};
};

struct State {
  std::mutex mutex;
  JoystickSlot joysticks[kMaxJoysticks];
  PadSlot pads[kMaxGamePads];
};
// Allocated once and never freed, so the mutex and the slots are not destroyed at process exit
// while another thread may still use them.
State& TheState() {
  static State* state = new State;
  return *state;
}

// UI thread only: the open devices by instance.
struct Device {
  SDL_Joystick* joystick = nullptr;
  // Null when SDL does not know the device as a game controller or could not open it as one; the
  // joystick handle is then used alone.
  SDL_GameController* controller = nullptr;
};
std::unordered_map<SDL_JoystickID, Device>& Devices() {
  static auto* devices = new std::unordered_map<SDL_JoystickID, Device>;
  return *devices;
}

// Set and cleared on the UI thread, and read from any thread as the quick check in Start.
std::atomic<bool> g_started{false};

// The hat's directions as hundredths of a degree.
uint32_t PovOfHat(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    // Covers the centred hat and any combination outside the eight directions, such as up and down
    // together.
    default: return kPovCentred;
  }
}

// The inverse of PovOfHat: entry n is the direction at n * 4500, so the order must stay clockwise
// from up.
constexpr Uint8 kHats[] = {SDL_HAT_UP,   SDL_HAT_RIGHTUP,  SDL_HAT_RIGHT, SDL_HAT_RIGHTDOWN,
                           SDL_HAT_DOWN, SDL_HAT_LEFTDOWN, SDL_HAT_LEFT,  SDL_HAT_LEFTUP};

// Game-controller buttons and the pad bits they set.
struct PadButton {
  SDL_GameControllerButton sdl;
  uint16_t bit;
};
constexpr PadButton kPadButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadRight},
    {SDL_CONTROLLER_BUTTON_START, kPadStart},
    {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kPadA},
    {SDL_CONTROLLER_BUTTON_B, kPadB},
    {SDL_CONTROLLER_BUTTON_X, kPadX},
    {SDL_CONTROLLER_BUTTON_Y, kPadY},
};

// Turns SDL's downward y into the pad's upward y and back. Negating -32768 gives 32768, which
// int16_t cannot hold, so the clamp makes it 32767.
int16_t Flip(int v) { return static_cast<int16_t>(std::clamp(-v, -32768, 32767)); }
// Scales SDL's 0 to 32767 to 0 to 255, rounding down: 32767 gives 255 and 16384 gives 127.
uint8_t Trigger(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 32767) * 255 / 32767); }

// Reads an open joystick into its slot; UI thread, under the lock.
void ReadDeviceLocked(State& s, SDL_JoystickID instance, const Device& d) {
  for (JoystickSlot& slot : s.joysticks) {
    if (!slot.present || slot.instance != instance) continue;
    // JoystickState has fields for six axes. Those the device lacks keep kCentre, and a count of
    // -1 (SDL's error result) just skips the loop.
    int axes = std::min(SDL_JoystickNumAxes(d.joystick), 6);
    uint32_t values[6] = {kCentre, kCentre, kCentre, kCentre, kCentre, kCentre};
    for (int i = 0; i < axes; ++i) values[i] = static_cast<uint32_t>(SDL_JoystickGetAxis(d.joystick, i) + 32768);
    JoystickState& st = slot.state;
    st.x = values[0];
    st.y = values[1];
    st.z = values[2];
    st.r = values[3];
    st.u = values[4];
    st.v = values[5];
    st.buttons = 0;
    int buttons = std::min(SDL_JoystickNumButtons(d.joystick), 32);
    for (int i = 0; i < buttons; ++i)
      if (SDL_JoystickGetButton(d.joystick, i)) st.buttons |= 1u << i;
    st.pov = SDL_JoystickNumHats(d.joystick) > 0 ? PovOfHat(SDL_JoystickGetHat(d.joystick, 0)) : kPovCentred;
  }
  if (!d.controller) return;
  for (PadSlot& pad : s.pads) {
    if (!pad.present || pad.instance != instance) continue;
    GamePadState st{};
    for (const PadButton& b : kPadButtons)
      if (SDL_GameControllerGetButton(d.controller, b.sdl)) st.buttons |= b.bit;
    st.thumbLX = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_LEFTX);
    st.thumbLY = Flip(SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_LEFTY));
    st.thumbRX = SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_RIGHTX);
    st.thumbRY = Flip(SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_RIGHTY));
    st.leftTrigger = Trigger(SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    st.rightTrigger = Trigger(SDL_GameControllerGetAxis(d.controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    // The old packet number goes in before the comparison, because memcmp covers the whole struct:
    // the packet then advances only when buttons, triggers or sticks differ. A second read of an
    // unchanged pad leaves it alone.
    st.packet = pad.state.packet;
    if (memcmp(&st, &pad.state, sizeof st) != 0) st.packet = pad.state.packet + 1;
    pad.state = st;
  }
}

// A message gathered under the lock and posted after it is released. once marks the moves, which
// go through PostWindowMessageOnce; button messages are each posted, so that no press or release
// is merged away.
struct JoyMessage {
  WindowHandle window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool once;
};

// The messages a captured joystick's change gives; under the lock.
void CaptureMessagesLocked(JoystickSlot& slot, int number, uint32_t oldButtons, JoyMessage* out, int* count) {
  *count = 0;
  // Messages exist for numbers 0 and 1 only, which is why number can serve as a plain true or
  // false choice below.
  if (!slot.capture || number > 1) return;
  const JoystickState& st = slot.state;
  // x fills the low 16 bits and y the next 16: a centred stick gives 0x80008000.
  intptr_t position = static_cast<intptr_t>((st.x & 0xFFFF) | (st.y & 0xFFFF) << 16);
  // With old buttons 0101 and new buttons 0110 (binary), down is 0010 and up is 0001. Both
  // messages carry the complete new button set, not just the changed bits.
  uint32_t down = st.buttons & ~oldButtons, up = oldButtons & ~st.buttons;
  if (down) out[(*count)++] = {slot.capture, number ? MM_JOY2BUTTONDOWN : MM_JOY1BUTTONDOWN, st.buttons, position, false};
  if (up) out[(*count)++] = {slot.capture, number ? MM_JOY2BUTTONUP : MM_JOY1BUTTONUP, st.buttons, position, false};
  // The larger value comes first because the fields are unsigned and a negative difference would
  // wrap. Measuring from the posted position lets slow drift add up: with threshold 100 and two
  // steps of 60, the first posts nothing and the second, at 120, posts a move.
  uint32_t dx = st.x > slot.postedX ? st.x - slot.postedX : slot.postedX - st.x;
  uint32_t dy = st.y > slot.postedY ? st.y - slot.postedY : slot.postedY - st.y;
  if (dx > slot.threshold || dy > slot.threshold || st.pov != slot.postedPov) {
    slot.postedX = st.x;
    slot.postedY = st.y;
    slot.postedPov = st.pov;
    out[(*count)++] = {slot.capture, number ? MM_JOY2MOVE : MM_JOY1MOVE, st.buttons, position, true};
  }
}

// Reads the whole device again whatever the event was; the event only names the instance. Joystick
// and controller events for the same change may both lead here, and the second call finds no
// difference and posts nothing. Events of devices that are not open are ignored.
void Refresh(SDL_JoystickID instance) {
  auto it = Devices().find(instance);
  if (it == Devices().end()) return;
  State& s = TheState();
  // CaptureMessagesLocked writes at most three messages for a joystick: buttons down, buttons up
  // and move.
  JoyMessage messages[kMaxJoysticks * 3];
  int total = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    uint32_t old[kMaxJoysticks];
    // Taken before ReadDeviceLocked overwrites the state, since presses and releases are found by
    // comparing old and new buttons.
    for (int n = 0; n < kMaxJoysticks; ++n) old[n] = s.joysticks[n].state.buttons;
    ReadDeviceLocked(s, instance, it->second);
    for (int n = 0; n < kMaxJoysticks; ++n) {
      if (!s.joysticks[n].present || s.joysticks[n].instance != instance) continue;
      int count;
      CaptureMessagesLocked(s.joysticks[n], n, old[n], messages + total, &count);
      total += count;
    }
  }
  for (int i = 0; i < total; ++i) {
    const JoyMessage& m = messages[i];
    uint32_t owner = GetWindowThread(m.window);
    if (m.once)
      PostWindowMessageOnce(owner, m.window, m.message, m.wParam, m.lParam);
    else
      PostWindowMessage(owner, m.window, m.message, m.wParam, m.lParam);
  }
}

// Opens the device and gives it the first free joystick number, and the first free pad number if
// it opened as a controller. The index is valid only for the moment, so everything kept afterwards
// goes by the instance id.
void OnDeviceAdded(int index) {
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  if (!joystick) return;
  SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);
  if (Devices().count(instance)) {
    SDL_JoystickClose(joystick);  // already open: the reference just taken goes again
    return;
  }
  Device d;
  d.joystick = joystick;
  if (SDL_IsGameController(index)) d.controller = SDL_GameControllerOpen(index);
  Devices()[instance] = d;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (JoystickSlot& slot : s.joysticks) {
    if (slot.present) continue;
    slot = JoystickSlot{};
    slot.present = true;
    slot.instance = instance;
    int axes = SDL_JoystickNumAxes(joystick);
    // The counts are the device's own and can exceed what JoystickState holds (six axes, 32
    // buttons). std::max turns SDL's -1 on error into 0 instead of 4294967295 after the cast.
    slot.caps = JoystickCaps{0, kAxisMax, 0, kAxisMax, 0, kAxisMax, 0, kAxisMax,
                             static_cast<uint32_t>(std::max(axes, 0)),
                             static_cast<uint32_t>(std::max(SDL_JoystickNumButtons(joystick), 0)),
                             axes >= 3, axes >= 4, SDL_JoystickNumHats(joystick) > 0};
    break;
  }
  if (d.controller)
    for (PadSlot& pad : s.pads) {
      if (pad.present) continue;
      pad = PadSlot{};
      pad.present = true;
      pad.instance = instance;
      break;
    }
  // Fills the new slots at once. Until the first event they would otherwise hold zeros, which for
  // an axis means one end of its range and not the middle.
  ReadDeviceLocked(s, instance, d);
}

// Closes the handles first and clears the slots afterwards. A reader in between still gets the
// last copied state, which is harmless because readers never touch the SDL handles. A capture goes
// with the slot, so a joystick plugged in again must be captured again.
void OnDeviceRemoved(SDL_JoystickID instance) {
  auto it = Devices().find(instance);
  if (it == Devices().end()) return;
  if (it->second.controller) SDL_GameControllerClose(it->second.controller);
  SDL_JoystickClose(it->second.joystick);
  Devices().erase(it);
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (JoystickSlot& slot : s.joysticks)
    if (slot.present && slot.instance == instance) slot = JoystickSlot{};
  for (PadSlot& pad : s.pads)
    if (pad.present && pad.instance == instance) pad = PadSlot{};
}

void OnEvent(const SDL_Event& e) {
  switch (e.type) {
    // Here which is a device index; in the removal case and all the input events it is the
    // instance id that keys Devices().
    case SDL_JOYDEVICEADDED: OnDeviceAdded(e.jdevice.which); break;
    case SDL_JOYDEVICEREMOVED: OnDeviceRemoved(e.jdevice.which); break;
    case SDL_JOYAXISMOTION: Refresh(e.jaxis.which); break;
    case SDL_JOYHATMOTION: Refresh(e.jhat.which); break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: Refresh(e.jbutton.which); break;
    case SDL_CONTROLLERAXISMOTION: Refresh(e.caxis.which); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: Refresh(e.cbutton.which); break;
    default: break;
  }
}

// The UI thread stops: SDL closes its devices with it.
void OnStop() {
  for (auto& [instance, d] : Devices()) {
    if (d.controller) SDL_GameControllerClose(d.controller);
    SDL_JoystickClose(d.joystick);
  }
  Devices().clear();
  // Clearing the slots makes readers find no device, and clearing g_started lets a later call go
  // through the whole of Start again.
  State& s = TheState();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (JoystickSlot& slot : s.joysticks) slot = JoystickSlot{};
    for (PadSlot& pad : s.pads) pad = PadSlot{};
  }
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  g_started = false;
}

// Brings up the UI thread if needed and then SDL's joystick support on it. Each public function
// that needs devices calls this first, so after the first success it has to be cheap: one atomic
// load.
bool Start() {
  if (g_started.load()) return true;
  if (!IsUiThreadRunning() && !StartUiThread(nullptr)) return false;
  bool ok = false;
  RunOnUiThread([&] {
    // Checked again on the UI thread, because two callers can both pass the check above; the
    // second must not initialise SDL or add the handlers twice.
    if (g_started.load()) {
      ok = true;
      return;
    }
    // Joysticks are read whichever window has the keyboard.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return;
    AddUiEventHandler(&OnEvent);
    AddUiStopHandler(&OnStop);
    g_started = true;
    ok = true;
  });
  // The devices there already have been announced by now; take them in.
  if (ok) FlushUiEvents();
  return ok;
}

// Runs work on the UI thread with the open joystick of a test device, then
// lets the events it caused reach the state copies.
template <class F>
bool WithTestDevice(int device, F work) {
  // work gets the SDL handle and its result becomes the return value; a device that is not open
  // gives false. SDL_JoystickUpdate is what turns the virtual values into events, and the flush
  // then lets OnEvent handle them before the caller reads the state.
  if (!Start()) return false;
  bool ok = false;
  RunOnUiThread([&] {
    auto it = Devices().find(static_cast<SDL_JoystickID>(device));
    if (it == Devices().end()) return;
    ok = work(it->second.joystick);
    SDL_JoystickUpdate();
  });
  FlushUiEvents();
  return ok;
}

}  // namespace

// The number of slots, not of connected joysticks; callers find those by trying each number.
int JoystickSlotCount() { return Start() ? kMaxJoysticks : 0; }

// The arguments are checked before Start, so a bad number or a null pointer fails without starting
// the UI thread.
bool GetJoystickCaps(int number, JoystickCaps* caps) {
  if (number < 0 || number >= kMaxJoysticks || !caps || !Start()) return false;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.joysticks[number].present) return false;
  *caps = s.joysticks[number].caps;
  return true;
}

// The struct is copied whole under the lock, so axes, buttons and hat come from the same reading.
bool ReadJoystick(int number, JoystickState* state) {
  if (number < 0 || number >= kMaxJoysticks || !state || !Start()) return false;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.joysticks[number].present) return false;
  *state = s.joysticks[number].state;
  return true;
}

bool ReadGamePad(int pad, GamePadState* state) {
  if (pad < 0 || pad >= kMaxGamePads || !state || !Start()) return false;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.pads[pad].present) return false;
  *state = s.pads[pad].state;
  return true;
}

bool CaptureJoystick(WindowHandle window, int number, uint32_t) {
  if (number < 0 || number > 1 || !IsWindow(window) || !Start()) return false;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  JoystickSlot& slot = s.joysticks[number];
  // Another window's capture blocks this one only while that window exists. The holder may capture
  // again, which just restarts the measuring of moves.
  if (!slot.present || (slot.capture && slot.capture != window && IsWindow(slot.capture))) return false;
  slot.capture = window;
  // Moves count from the position at capture, so a stick already held to one side posts nothing
  // until it moves.
  slot.postedX = slot.state.x;
  slot.postedY = slot.state.y;
  slot.postedPov = slot.state.pov;
  return true;
}

// Also succeeds when nothing is captured or no joystick has the number. The threshold stays as set
// for a later capture.
bool ReleaseJoystickCapture(int number) {
  if (number < 0 || number > 1) return false;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.joysticks[number].capture = nullptr;
  return true;
}

// Works with or without a capture, since CaptureJoystick leaves the threshold alone, but the
// joystick must be present: the value lives in its slot and is lost when it goes.
bool SetJoystickThreshold(int number, uint32_t threshold) {
  if (number < 0 || number >= kMaxJoysticks || !Start()) return false;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.joysticks[number].present) return false;
  s.joysticks[number].threshold = threshold;
  return true;
}

// For a pad the axes, buttons and hats arguments are ignored. The returned value is the instance
// id, the key the other test functions look up in Devices(); the flush lets OnDeviceAdded open the
// device before the caller uses it.
int AttachTestJoystick(int axes, int buttons, int hats, bool gamePad) {
  if (!Start()) return -1;
  int device = -1;
  RunOnUiThread([&] {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(gamePad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN);
    // A pad has SDL's controller layout: virtual button n is controller
    // button n, virtual axis n controller axis n.
    desc.naxes = static_cast<Uint16>(gamePad ? SDL_CONTROLLER_AXIS_MAX : axes);
    desc.nbuttons = static_cast<Uint16>(gamePad ? SDL_CONTROLLER_BUTTON_MAX : buttons);
    desc.nhats = static_cast<Uint16>(gamePad ? 0 : hats);
    desc.name = gamePad ? "Quillon test pad" : "Quillon test joystick";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0) device = SDL_JoystickGetDeviceInstanceID(index);
  });
  FlushUiEvents();
  return device;
}

bool SetTestJoystickAxis(int device, int axis, int16_t value) {
  return WithTestDevice(device, [&](SDL_Joystick* j) { return SDL_JoystickSetVirtualAxis(j, axis, value) == 0; });
}

bool SetTestJoystickButton(int device, int button, bool down) {
  return WithTestDevice(device, [&](SDL_Joystick* j) {
    return SDL_JoystickSetVirtualButton(j, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
  });
}

// The range check keeps the index within kHats: 13500 gives entry 3 and 31500 the last, entry 7,
// while 10000 is refused because it leaves a remainder of 1000.
bool SetTestJoystickPov(int device, uint32_t pov) {
  Uint8 hat = SDL_HAT_CENTERED;
  if (pov != kPovCentred) {
    if (pov >= 36000 || pov % 4500) return false;
    hat = kHats[pov / 4500];
  }
  return WithTestDevice(device, [&](SDL_Joystick* j) { return SDL_JoystickSetVirtualHat(j, 0, hat) == 0; });
}

// Writes every button and axis, so whatever the state leaves out is released. Its packet field is
// not used; ReadDeviceLocked counts packets itself.
bool SetTestGamePad(int device, const GamePadState& state) {
  return WithTestDevice(device, [&](SDL_Joystick* j) {
    bool ok = true;
    for (const PadButton& b : kPadButtons)
      ok &= SDL_JoystickSetVirtualButton(j, b.sdl, (state.buttons & b.bit) ? SDL_PRESSED : SDL_RELEASED) == 0;
    // A trigger at rest is the bottom of its raw axis.
    auto trigger = [](uint8_t t) { return static_cast<int16_t>(t * 65535 / 255 - 32768); };
    // The order is SDL's controller axis order, as the loop uses the array index as the axis
    // number. Flip undoes the one in ReadDeviceLocked (1000 is written as -1000), and trigger maps
    // 0 to -32768 and 255 to 32767.
    const int16_t axes[] = {state.thumbLX, Flip(state.thumbLY), state.thumbRX, Flip(state.thumbRY),
                            trigger(state.leftTrigger), trigger(state.rightTrigger)};
    for (int i = 0; i < SDL_CONTROLLER_AXIS_MAX; ++i) ok &= SDL_JoystickSetVirtualAxis(j, i, axes[i]) == 0;
    return ok;
  });
}

bool DetachTestJoystick(int device) {
  if (!Start()) return false;
  bool ok = false;
  RunOnUiThread([&] {
    // SDL detaches by device index, so the instance id is searched for among the current indices.
    // The virtual check keeps a real device's id from being detached, and the flush below lets
    // OnDeviceRemoved free the numbers.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == device && SDL_JoystickIsVirtual(i)) {
        ok = SDL_JoystickDetachVirtual(i) == 0;
        return;
      }
  });
  FlushUiEvents();
  return ok;
}

}  // namespace platform

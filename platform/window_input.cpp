// Touch, composition, cursor messages and size limits (window_input.h).
//
// g_mutex guards the per-window settings and the two rings of message
// payloads; it is never held while posting or sending a message or while
// waiting for the UI thread.
#include "platform/window_input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui_thread.h"
#include "platform/ui_window.h"
#include "platform/window_cursor.h"
#include "platform/window_input_internal.h"
#include "platform/window_internal.h"
#include "platform/window_menu_strip_internal.h"

namespace platform {

using namespace window_detail;

namespace {

// Turns SDL finger, text and mouse-motion events into posted window messages, and holds the
// per-window settings that decide which windows get them. HandleWindowInputEvent is the way in on
// the UI thread: it checks the window's settings, puts a touch record or composition text in a
// ring and posts the payload's number, which the receiver passes to ReadTouchInput or
// ReadCompositionText. Setters go through ChangeSettings, which makes the entry on first use, and
// simple getters through ReadSettings. The Push functions go the other way: they build SDL events
// and queue them, so that they take the same path as real input.
struct InputSettings {
  bool touch = false;
  bool composition = false;
  bool cursorMessages = false;
  bool composing = false;
  bool compositionOpen = false;
  std::vector<int64_t> contactsDown;
  int64_t primary = 0;
  bool hasPrimary = false;
  WindowRect compositionRect{};
  LogFont compositionFont;
  WindowPoint minimumClient{0, 0};
};

// The payloads of the last kKept messages of a kind, by number.
template <class T>
class PayloadRing {
 public:
  // Once 512 payloads are held, adding another drops the oldest: with none erased, number 1 goes
  // when number 513 is added.
  static constexpr size_t kKept = 512;
  intptr_t Add(T payload) {
    if (m_items.size() >= kKept) m_items.pop_front();
    // Numbers start at 1 and are not handed out again, so a stale number finds nothing rather than
    // a newer payload.
    const intptr_t number = m_next++;
    m_items.emplace_back(number, std::move(payload));
    return number;
  }
  // The pointer leads into the deque, which Add and Erase change, so callers copy the payload
  // before they release g_mutex.
  const T* Find(intptr_t number) const {
    for (const auto& [n, payload] : m_items)
      if (n == number) return &payload;
    return nullptr;
  }
  bool Erase(intptr_t number) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
      if (it->first == number) {
        m_items.erase(it);
        return true;
      }
    return false;
  }

 private:
  std::deque<std::pair<intptr_t, T>> m_items;
  intptr_t m_next = 1;
};

std::mutex g_mutex;
std::unordered_map<uintptr_t, InputSettings>& Settings() {
  // Allocated once and never deleted, so no static destructor takes the map from a thread still
  // running at exit.
  static auto* settings = new std::unordered_map<uintptr_t, InputSettings>;
  return *settings;
}
PayloadRing<std::vector<TouchRecord>>& TouchInputs() {
  static auto* ring = new PayloadRing<std::vector<TouchRecord>>;
  return *ring;
}
PayloadRing<std::u16string>& CompositionTexts() {
  static auto* ring = new PayloadRing<std::u16string>;
  return *ring;
}

uintptr_t Key(WindowHandle window) { return reinterpret_cast<uintptr_t>(window); }

// Under g_mutex; null when the window has no settings.
InputSettings* FindLocked(WindowHandle window) {
  auto it = Settings().find(Key(window));
  return it == Settings().end() ? nullptr : &it->second;
}

template <class F>
bool ChangeSettings(WindowHandle window, F change) {
  // Asked before g_mutex is taken, so the lock is not held during the call. The change then runs
  // under the lock and must not call anything here that takes it again.
  if (!IsWindow(window)) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  change(Settings()[Key(window)]);
  return true;
}

template <class T, class F>
T ReadSettings(WindowHandle window, F read) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const InputSettings* s = FindLocked(window);
  // A window that never changed a setting reads as T{}: false for the switches, {0, 0} for the
  // minimum size.
  return s ? read(*s) : T{};
}

struct Message {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

void PostAll(WindowHandle window, const std::vector<Message>& messages) {
  for (const Message& m : messages) PostFromSurface(window, m.message, m.wParam, m.lParam);
}

// The window that owns the SDL window holding window, and window's client
// origin inside that window's client area.
WindowHandle SurfaceOwner(WindowHandle window, int32_t* dx, int32_t* dy) {
  WindowHandle top = window;
  // Climbs to the nearest window with an SDL window of its own; the limit of 64 steps ends the
  // walk even if the parent chain does not.
  for (int depth = 0; top && !GetWindowSurfaceId(top) && depth < 64; ++depth) top = GetParentWindow(top);
  if (!top || !GetWindowSurfaceId(top)) return nullptr;
  // Both origins are taken to screen coordinates and subtracted: a child at (130, 250) in a top
  // window at (100, 200) gives dx 30, dy 50.
  WindowPoint inner{0, 0}, outer{0, 0};
  ClientToScreen(window, &inner);
  ClientToScreen(top, &outer);
  *dx = inner.x - outer.x;
  *dy = inner.y - outer.y;
  return top;
}

void OnFinger(WindowHandle window, SDL_Window* sdl, const SDL_TouchFingerEvent& finger) {
  // Touch events that the window system makes from the mouse stay mouse.
  if (finger.touchId == SDL_MOUSE_TOUCHID) return;
  SurfaceTarget target;
  if (!GetSurfaceTarget(window, &target)) return;
  int width = 0, height = 0;
  SDL_GetWindowSize(sdl, &width, &height);
  const int32_t strip = MenuStripHeightOfSurface(SDL_GetWindowID(sdl));
  TouchRecord record;
  // SDL gives the point as a fraction of the window (a menu strip included).
  record.x = int32_t(int64_t(target.clientX) * 100 + std::llround(double(finger.x) * width * 100.0));
  // The strip lies above the client area, so it is taken off the client origin first. With clientY
  // 200, a strip of 20, a window height of 620 and finger.y 0.5 this is 18000 + 31000 = 49000,
  // screen row 490.
  record.y = int32_t((int64_t(target.clientY) - strip) * 100 + std::llround(double(finger.y) * height * 100.0));
  record.contact = uint32_t(finger.fingerId);
  record.time = TickCount();
  intptr_t number;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    InputSettings* s = FindLocked(window);
    if (!s || !s->touch) return;
    auto& down = s->contactsDown;
    auto it = std::find(down.begin(), down.end(), finger.fingerId);
    if (finger.type == SDL_FINGERDOWN) {
      record.flags = TOUCHEVENTF_DOWN;
      // Only a contact that finds no other down becomes primary. If 5 and 7 go down and 5 lifts, a
      // new 9 is not primary, since 7 is still down.
      if (down.empty()) {
        s->primary = finger.fingerId;
        s->hasPrimary = true;
      }
      if (it == down.end()) down.push_back(finger.fingerId);
    } else {
      record.flags = finger.type == SDL_FINGERUP ? TOUCHEVENTF_UP : TOUCHEVENTF_MOVE;
    }
    // Tested before the block below clears hasPrimary, so the primary contact's up record still
    // carries the flag (UP | PRIMARY, 0x14).
    if (s->hasPrimary && s->primary == finger.fingerId) record.flags |= TOUCHEVENTF_PRIMARY;
    if (finger.type == SDL_FINGERUP) {
      // push_back may invalidate this iterator, but only a down event pushes and only an up event
      // erases, so it is still good here.
      if (it != down.end()) down.erase(it);
      if (s->hasPrimary && s->primary == finger.fingerId) s->hasPrimary = false;
    }
    // One record for each message, which is why the wParam posted below is always 1. The record is
    // in the ring before the post, so the receiver can read it at once.
    number = TouchInputs().Add({record});
  }
  PostFromSurface(window, WM_TOUCH, 1, number);
}

// Each path returns true, so an editing event goes no further whether or not messages were made.
// Texts "k", "ka" and "" give a start and a composition, another composition, then an empty
// composition and the end.
bool OnEditing(WindowHandle window, const char* utf8) {
  std::vector<Message> messages;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    InputSettings* s = FindLocked(window);
    if (!s || !s->composition) return true;  // no composition shown: nothing to tell
    if (!*utf8) {
      if (!s->composing) return true;
      s->composing = false;
      messages.push_back({WM_IME_COMPOSITION, uintptr_t(CompositionTexts().Add(u"")), GCS_COMPSTR});
      messages.push_back({WM_IME_ENDCOMPOSITION, 0, 0});
    } else {
      if (!s->composing) messages.push_back({WM_IME_STARTCOMPOSITION, 0, 0});
      s->composing = true;
      messages.push_back({WM_IME_COMPOSITION, uintptr_t(CompositionTexts().Add(Utf8ToUtf16(utf8))), GCS_COMPSTR});
    }
  }
  PostAll(window, messages);
  return true;
}

// Committed text: the result of a composition, or plain typed text.
bool OnCommit(WindowHandle window, const char* utf8) {
  std::vector<Message> messages;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    InputSettings* s = FindLocked(window);
    // The composing flag tells a composition's result from plain typing. False hands the text back
    // to the usual translation, which delivers it as characters.
    if (!s || !s->composition || !s->composing) return false;
    // Cleared before the messages go out, so an empty editing event that follows the commit posts
    // no second WM_IME_ENDCOMPOSITION.
    s->composing = false;
    messages.push_back({WM_IME_COMPOSITION, uintptr_t(CompositionTexts().Add(Utf8ToUtf16(utf8))), GCS_RESULTSTR});
    messages.push_back({WM_IME_ENDCOMPOSITION, 0, 0});
  }
  PostAll(window, messages);
  return true;
}

// The SDL event type of a pushed system command (user.code the command);
// SDL's numbers only grow, so one number serves every start of SDL.
uint32_t SystemCommandEvent() {
  // A function-local static is initialised once even if the pushing thread and the UI thread get
  // here together, so both compare the same type.
  static const uint32_t type = SDL_RegisterEvents(1);
  return type;
}

// UI thread: events of no window reach the engine window they name.
void RouteSystemCommand(const SDL_Event& e) {
  if (e.type != SystemCommandEvent()) return;
  // The SDL window may have gone while the command was queued; the event is then dropped.
  if (UiWindow* window = FindUiWindow(e.user.windowID)) window->HandleEvent(e);
}

// SDL marks the mouse events it makes from touch with SDL_TOUCH_MOUSEID. A touch window already
// gets the contact as WM_TOUCH and would otherwise see it twice.
bool FromTouch(uint32_t which, WindowHandle window) { return which == SDL_TOUCH_MOUSEID && IsTouchWindow(window); }

}  // namespace

namespace window_detail {

bool HandleWindowInputEvent(WindowHandle window, SDL_Window* sdl, const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION:
      if (FromTouch(e.motion.which, window)) return true;
      // Posted here while false lets the usual translation go on, which puts WM_SETCURSOR ahead of
      // the move. The shift binds tighter than the |, so only WM_MOUSEMOVE goes to the high half.
      if (ReadSettings<bool>(window, [](const InputSettings& s) { return s.cursorMessages; }))
        PostFromSurface(window, WM_SETCURSOR, Key(window), intptr_t(HTCLIENT | WM_MOUSEMOVE << 16));
      return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return FromTouch(e.button.which, window);
    case SDL_MOUSEWHEEL: return FromTouch(e.wheel.which, window);
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    // Taken even when the window is not registered for touch; OnFinger then posts nothing.
    case SDL_FINGERMOTION: OnFinger(window, sdl, e.tfinger); return true;
    case SDL_TEXTEDITING: return OnEditing(window, e.edit.text);
    case SDL_TEXTINPUT: return OnCommit(window, e.text.text);
    default:
      // The type is only known at run time, so it cannot be a case label.
      if (e.type != SystemCommandEvent()) return false;
      // Going through uint32_t keeps a code with its top bit set from being sign-extended into
      // wParam.
      PostFromSurface(window, WM_SYSCOMMAND, uintptr_t(uint32_t(e.user.code)), 0);
      return true;
  }
}

}  // namespace window_detail

// ---- Touch ----

bool RegisterTouchWindow(WindowHandle window, bool touch) {
  return ChangeSettings(window, [&](InputSettings& s) {
    s.touch = touch;
    // Contacts are forgotten on registering and unregistering alike. A finger held across the call
    // still reports moves, but without the primary flag, and the next one down becomes primary.
    s.contactsDown.clear();
    s.hasPrimary = false;
  });
}

bool IsTouchWindow(WindowHandle window) {
  return ReadSettings<bool>(window, [](const InputSettings& s) { return s.touch; });
}

bool ReadTouchInput(intptr_t input, std::vector<TouchRecord>* records) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::vector<TouchRecord>* found = TouchInputs().Find(input);
  // Reading leaves the input in the ring, so it can be read again until CloseTouchInput or newer
  // inputs remove it.
  if (!found || !records) return false;
  *records = *found;
  return true;
}

bool CloseTouchInput(intptr_t input) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // False for a number that was closed before, pushed out by newer inputs or never given out.
  return TouchInputs().Erase(input);
}

// ---- Composition ----

bool SetWindowComposition(WindowHandle window, bool on) {
  return ChangeSettings(window, [&](InputSettings& s) {
    s.composition = on;
    // With composing cleared, OnCommit returns false and later text goes on as plain characters.
    if (!on) s.composing = s.compositionOpen = false;
  });
}

bool IsWindowComposition(WindowHandle window) {
  return ReadSettings<bool>(window, [](const InputSettings& s) { return s.composition; });
}

bool SetCompositionOpen(WindowHandle window, bool open) {
  // Asking to open while composition is off stores false, yet the call still succeeds for a valid
  // window.
  return ChangeSettings(window, [&](InputSettings& s) { s.compositionOpen = open && s.composition; });
}

bool IsCompositionOpen(WindowHandle window) {
  return ReadSettings<bool>(window, [](const InputSettings& s) { return s.compositionOpen; });
}

bool ReadCompositionText(uintptr_t text, std::u16string* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::u16string* found = CompositionTexts().Find(intptr_t(text));
  if (!found || !out) return false;
  *out = *found;
  return true;
}

bool SetCompositionRect(WindowHandle window, const WindowRect& rect) {
  if (!ChangeSettings(window, [&](InputSettings& s) { s.compositionRect = rect; })) return false;
  int32_t dx = 0, dy = 0;
  WindowHandle top = SurfaceOwner(window, &dx, &dy);
  // With no SDL window up the parent chain the rectangle is only remembered, and that counts as
  // success.
  if (!top) return true;
  const uint32_t id = GetWindowSurfaceId(top);
  RunOnUiThread([&] {
    // The SDL window may have been destroyed since its id was read, so it is looked up again on
    // the UI thread.
    if (!SDL_GetWindowFromID(id)) return;
    const int32_t strip = MenuStripHeightOfSurface(id);
    // From client to SDL window coordinates: a caret at (10, 20) with dx 30, dy 50 and a strip of
    // 20 lands at (40, 90) with size 0 by 0. An inverted rectangle also gets size 0, not a
    // negative one.
    SDL_Rect r{rect.left + dx, rect.top + dy + strip, std::max(rect.right - rect.left, 0),
               std::max(rect.bottom - rect.top, 0)};
    SDL_SetTextInputRect(&r);
  });
  return true;
}

bool SetCompositionFont(WindowHandle window, const LogFont& font) {
  return ChangeSettings(window, [&](InputSettings& s) {
    s.compositionFont = font;
    // A longer face name is cut to kFaceNameSize - 1 units, not refused.
    if (s.compositionFont.face.size() >= kFaceNameSize) s.compositionFont.face.resize(kFaceNameSize - 1);
  });
}

bool GetCompositionPlace(WindowHandle window, WindowRect* rect, LogFont* font) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const InputSettings* s = FindLocked(window);
  if (!s) return false;
  // Either output may be null; both values are read under one lock, and neither is written when
  // the window has no settings.
  if (rect) *rect = s->compositionRect;
  if (font) *font = s->compositionFont;
  return true;
}

// ---- Cursor messages and size limits ----

bool SetWindowCursorMessages(WindowHandle window, bool on) {
  return ChangeSettings(window, [&](InputSettings& s) { s.cursorMessages = on; });
}

bool UpdateWindowSizeLimits(WindowHandle window) {
  if (!IsWindow(window)) return false;
  // Starts zeroed, so a window that leaves the message unanswered ends with a minimum of 0,
  // meaning no limit.
  MinMaxInfo info{};
  SendToWindow(window, WM_GETMINMAXINFO, 0, reinterpret_cast<intptr_t>(&info));
  WindowRect outer{}, client{};
  if (!GetWindowRect(window, &outer) || !GetClientRect(window, &client)) return false;
  // An outer width of 816 around a client width of 800 gives a frame of 16, so a minimum tracking
  // width of 416 becomes a client minimum of 400. The sums are 64-bit and clamped before
  // narrowing.
  const int64_t frameX = int64_t(outer.right) - outer.left - client.right;
  const int64_t frameY = int64_t(outer.bottom) - outer.top - client.bottom;
  const WindowPoint minimum{int32_t(std::clamp<int64_t>(info.minTrackSize.x - frameX, 0, INT32_MAX)),
                            int32_t(std::clamp<int64_t>(info.minTrackSize.y - frameY, 0, INT32_MAX))};
  // Checks the window again, since its own procedure ran above and may have destroyed it.
  if (!ChangeSettings(window, [&](InputSettings& s) { s.minimumClient = minimum; })) return false;
  // SDL rejects a minimum size below 1, so a lifted limit is passed as 1 by 1.
  if (const uint32_t id = GetWindowSurfaceId(window)) {
    RunOnUiThread([&] {
      if (SDL_Window* sdl = SDL_GetWindowFromID(id))
        SDL_SetWindowMinimumSize(sdl, std::max(minimum.x, 1), std::max(minimum.y, 1));
    });
  }
  return true;
}

bool GetWindowMinimumClientSize(WindowHandle window, WindowPoint* size) {
  if (!size || !IsWindow(window)) return false;
  *size = ReadSettings<WindowPoint>(window, [](const InputSettings& s) { return s.minimumClient; });
  return true;
}

void ForgetWindowInput(WindowHandle window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Payloads already posted stay in the rings until closed or pushed out; only the settings go.
  Settings().erase(Key(window));
}

// ---- Input as a user gives it ----

bool PushWindowTouch(WindowHandle window, uint32_t contact, TouchPhase phase, int32_t x, int32_t y,
                     bool withMouse) {
  const uint32_t id = GetWindowSurfaceId(window);
  WindowRect client{};
  // The client size is divided by below, so an empty client area is refused.
  if (!id || !GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0 || !IsUiThreadRunning())
    return false;
  SDL_Event e{};
  e.type = phase == TouchPhase::Down ? SDL_FINGERDOWN : phase == TouchPhase::Up ? SDL_FINGERUP : SDL_FINGERMOTION;
  // Any id but SDL_MOUSE_TOUCHID will do; OnFinger ignores that one.
  e.tfinger.touchId = 1;
  e.tfinger.fingerId = contact;
  const int32_t strip = MenuStripHeightOfSurface(id);
  e.tfinger.x = float(double(x) / client.right);
  // The inverse of OnFinger's sum: y 100 with a strip of 20 over a client height of 580 gives 120
  // / 600 = 0.2, which OnFinger turns back into 100 pixels below the client origin.
  e.tfinger.y = float(double(y + strip) / (client.bottom + strip));
  e.tfinger.pressure = 1.0f;
  e.tfinger.windowID = id;
  if (PushUiEvent(&e) != 1) return false;
  if (!withMouse) return true;
  e = SDL_Event{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  // Marked as made from touch, so a registered touch window drops these events while others get
  // them as mouse input.
  e.motion.which = SDL_TOUCH_MOUSEID;
  e.motion.x = x;
  // SDL window coordinates include the strip; MenuStripEvent takes it off again.
  e.motion.y = y + strip;
  if (PushUiEvent(&e) != 1) return false;
  if (phase == TouchPhase::Move) return true;
  e = SDL_Event{};
  e.type = phase == TouchPhase::Down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = id;
  e.button.which = SDL_TOUCH_MOUSEID;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = phase == TouchPhase::Down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y + strip;
  return PushUiEvent(&e) == 1;
}

bool AllowScreenSaver(bool allow) {
  // The result tells whether the UI thread ran the change.
  return RunOnUiThread([&] { allow ? SDL_EnableScreenSaver() : SDL_DisableScreenSaver(); });
}

bool IsScreenSaverAllowed() {
  // Stays false when the UI thread does not run.
  bool allowed = false;
  RunOnUiThread([&] { allowed = SDL_IsScreenSaverEnabled() == SDL_TRUE; });
  return allowed;
}

bool PushWindowSystemCommand(WindowHandle window, uint32_t command) {
  const uint32_t id = GetWindowSurfaceId(window);
  // The handler goes in before the event is queued, since RouteSystemCommand is what brings it to
  // the window.
  if (!id || !RunOnUiThread([] { AddUiEventHandler(&RouteSystemCommand); })) return false;
  SDL_Event e{};
  e.type = SystemCommandEvent();
  e.user.windowID = id;
  e.user.code = int32_t(command);
  return PushUiEvent(&e) == 1;
}

bool PushWindowComposition(WindowHandle window, const char* utf8Text) {
  const uint32_t id = GetWindowSurfaceId(window);
  // The limit counts UTF-8 bytes with the terminator and keeps the strcpy below inside the event's
  // fixed buffer: a text of exactly that many bytes is refused.
  if (!id || !utf8Text || std::strlen(utf8Text) >= SDL_TEXTEDITINGEVENT_TEXT_SIZE || !IsUiThreadRunning())
    return false;
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  e.edit.windowID = id;
  std::strcpy(e.edit.text, utf8Text);
  e.edit.start = int32_t(std::strlen(utf8Text));
  return PushUiEvent(&e) == 1;
}

}  // namespace platform

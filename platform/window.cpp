// The window table: classes, registered messages, windows and their values,
// messages, geometry, painting, focus, capture, cursor and key state. The
// SDL side is in window_surface.cpp, the timers in window_timer.cpp.
//
// Invariants of the table (all guarded by Table::mutex):
// - windows maps a handle's number to its record; a number is handed out
//   once (nextHandle only grows).
// - A record's cls is a registered class; ClassRecord::windows counts the
//   records that point at it, and a class with windows is not unregistered.
// - A record's parent is a live window or null: destroying a window clears
//   the parent of the windows that pointed at it.
// - focus and capture are live windows or null.
// - A child record (WS_CHILD) has no surface; its x and y are in its
//   parent's client area. A top-level record's x and y are the screen
//   position of its client area.
#include "platform/window.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/message_queue.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/virtual_keys.h"
#include "platform/waitable.h"
#include "platform/window_icon.h"
#include "platform/window_internal.h"

namespace platform {

using namespace window_detail;

namespace {

// Size of a window made with CW_USEDEFAULT.
constexpr int32_t kDefaultWidth = 640;
constexpr int32_t kDefaultHeight = 480;

// Changes only the bytes a to z, whatever the locale, and turns null into an empty string. Class
// names and registered message names are compared in this folded form, so "Button" and "BUTTON"
// name the same class.
std::string FoldAscii(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Held through unique_ptr in Table::classes so that its address stays put when the vector grows.
// WindowRecord::cls points here, and info points into the strings of the same record; copying or
// moving a record would leave those pointers aimed at the old one.
struct ClassRecord {
  WindowClass info;  // its texts point into the strings below
  std::string name;
  std::string folded;
  std::string menuName;
  uint16_t atom = 0;
  // Raised in CreateWindow and lowered in RemoveRecord. The two must stay paired:
  // UnregisterWindowClass relies on 0 here to know that no WindowRecord::cls still points at the
  // class.
  int windows = 0;
};

// A pointer to a record holds good only while Table::mutex is held, since the owner thread may
// erase the record as soon as it is free. Code that lets go of the mutex therefore keeps the
// handle and looks the record up again.
struct WindowRecord {
  WindowHandle handle = nullptr;
  // The thread that created the window. Its procedure is run on this thread, and DestroyWindow
  // refuses callers from any other.
  uint32_t owner = 0;
  ClassRecord* cls = nullptr;
  WindowProcedure procedure = nullptr;
  intptr_t userData = 0;
  // Sized from the class's windowExtraBytes and zeroed at creation; it does not grow later, so its
  // size is the bound for the extra value functions.
  std::vector<uint8_t> extra;
  // WS_VISIBLE is kept out of this field; visible holds that state, and GetWindowStyle merges the
  // two when asked.
  uint32_t style = 0;
  uint32_t exStyle = 0;
  WindowHandle parent = nullptr;
  uintptr_t menu = 0;
  void* instance = nullptr;
  std::string title;
  int32_t x = 0, y = 0, width = 0, height = 0;  // the client area
  // Thickness of the frame on each side of the client area. A client area at x 108 with frameLeft
  // 8 belongs to a window whose left edge is at 100. Child windows keep zeros here, as the values
  // come from a surface.
  int32_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  // The outer rectangle from the last time the window was neither minimized nor maximized. Changes
  // of place made in either state leave it alone, so GetWindowPlacement can still report it.
  WindowRect normal{};
  // 0 for child windows, and for all windows after SurfacesGone. Calls to the SDL side are skipped
  // while it is 0.
  uint32_t surface = 0;
  // One rectangle in client coordinates that encloses the invalid areas gathered so far; it means
  // something only while hasUpdate is true.
  WindowRect update{};
  bool hasUpdate = false;
  bool erase = false;
  // True while a WM_PAINT posted by an invalidation is on its way, so that many invalidations cost
  // one message. OnDispatch clears it on arrival.
  bool paintQueued = false;
  uintptr_t bigIcon = 0;
  uintptr_t smallIcon = 0;
  // Set once by DestroyWindow and not cleared again. A procedure that calls DestroyWindow from
  // within WM_DESTROY gets false instead of starting a second round of messages.
  bool destroying = false;
  bool fullScreen = false;
  uint8_t opacity = 255;
  std::vector<WindowRect> shape;
  bool wantFullScreen = false;  // SetWindowFullScreen asked for it
  bool utf16Text = false;
  // Placements on their way to the SDL window: its reports meanwhile are
  // about an older place and are not taken.
  int placing = 0;

  bool IsChild() const { return (style & WS_CHILD) != 0; }
};

// Functions ending in Locked expect the mutex to be held already. It is not recursive, so it must
// be released before a window procedure is called or a message sent or posted, because those paths
// lock the table again.
struct Table {
  std::mutex mutex;
  std::vector<std::unique_ptr<ClassRecord>> classes;
  // Folded name to message number. Entries are not removed, so a number keeps its meaning for the
  // life of the process.
  std::map<std::string, uint32_t> messages;
  uint32_t nextMessage = kFirstRegisteredMessage;
  std::unordered_map<uintptr_t, std::unique_ptr<WindowRecord>> windows;
  // Starts above 0, so no window gets the null handle. As numbers are not used twice, a handle
  // kept after its window was destroyed finds nothing rather than a newer window.
  uintptr_t nextHandle = 0x10000;
  WindowHandle focus = nullptr;
  WindowHandle capture = nullptr;
  // Last known pointer position on the screen, written by SurfacePointerAt and SetCursorPosition.
  // GetCursorPosition falls back on it when the window system gives no answer.
  int32_t cursorX = 0, cursorY = 0;
};
// Never freed: windows may still be looked up while static objects go.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// The handle is this number in pointer form and does not point at the record. The same number also
// serves as the device context in BeginPaint and GetWindowDC.
uintptr_t Key(WindowHandle window) { return reinterpret_cast<uintptr_t>(window); }

// The handle is looked up and never followed, so null, stale or made-up handles simply give null.
WindowRecord* FindLocked(Table& t, WindowHandle window) {
  if (!window) return nullptr;
  auto it = t.windows.find(Key(window));
  return it == t.windows.end() ? nullptr : it->second.get();
}

// Two passes, so that a class registered by the same instance wins over a CS_GLOBALCLASS class of
// that name, even when the global one was registered earlier.
ClassRecord* FindClassLocked(Table& t, const std::string& folded, void* instance) {
  for (auto& c : t.classes)
    if (c->folded == folded && c->info.instance == instance) return c.get();
  for (auto& c : t.classes)
    if (c->folded == folded && (c->info.style & CS_GLOBALCLASS)) return c.get();
  return nullptr;
}

// The top-level window that holds the window (itself when top-level).
WindowHandle TopLevelLocked(Table& t, WindowHandle window) {
  // The climb must end: a parent is set only at creation, to a window that already exists, so
  // parents cannot form a ring. A child whose parent has gone counts as its own top.
  WindowRecord* r = FindLocked(t, window);
  while (r && r->IsChild()) {
    WindowRecord* parent = FindLocked(t, r->parent);
    if (!parent) break;
    r = parent;
  }
  return r ? r->handle : nullptr;
}

// Whether inner is the window or lies inside it (through child windows).
bool HoldsLocked(Table& t, WindowHandle window, WindowHandle inner) {
  // Climbs from inner towards the top. A pop-up ends the climb even when it has a parent, so focus
  // in an owned pop-up does not count as lying inside its owner. A null inner gives false.
  for (int depth = 0; inner && depth < 1000; ++depth) {
    if (inner == window) return true;
    WindowRecord* r = FindLocked(t, inner);
    inner = r && r->IsChild() ? r->parent : nullptr;
  }
  return false;
}

// Screen position of the window's client area.
void ClientOriginLocked(Table& t, const WindowRecord* r, int32_t* x, int32_t* y) {
  // Adds up positions until a window that is no child, whose x and y are screen coordinates. A
  // top-level window at (100, 50) with a child at (10, 20) and a grandchild at (5, 5) gives (115,
  // 75) for the grandchild.
  int32_t sx = 0, sy = 0;
  for (int depth = 0; r && depth < 1000; ++depth) {
    sx += r->x;
    sy += r->y;
    if (!r->IsChild()) break;
    r = FindLocked(t, r->parent);
  }
  *x = sx;
  *y = sy;
}

// Widens the client area by the frame. With the client origin at (108, 131), a size of 640 by 480
// and a frame of 8, 31, 8 and 8, the result is {100, 100, 756, 619}.
WindowRect WindowRectLocked(Table& t, const WindowRecord* r) {
  int32_t x, y;
  ClientOriginLocked(t, r, &x, &y);
  return {x - r->frameLeft, y - r->frameTop, x + r->width + r->frameRight, y + r->height + r->frameBottom};
}

// The window rectangle in the coordinates SetWindowPos takes (a child's in
// its parent's client area).
WindowRect PlacedRectLocked(const WindowRecord* r) {
  return {r->x - r->frameLeft, r->y - r->frameTop, r->x + r->width + r->frameRight,
          r->y + r->height + r->frameBottom};
}

bool IsOwnedByCaller(WindowHandle window) { return GetWindowThread(window) == CurrentThreadId32(); }

// Sends on the owner thread, posts from any other: for notifications that
// arise from a call another thread may make.
void Notify(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The owner is read without keeping the lock, so the window may go before the message leaves;
  // the send or post then finds no owner and drops it. Posting to other threads keeps the caller
  // from waiting on a thread that may itself be waiting.
  uint32_t owner = GetWindowThread(window);
  if (!owner) return;
  if (owner == CurrentThreadId32())
    SendToWindow(window, message, wParam, lParam);
  else
    PostToWindow(window, message, wParam, lParam);
}

// Copies the procedure under the lock and calls it after release, since procedures call back into
// functions that lock the table. Callers must already be on the owner thread. A window that has
// gone answers 0.
intptr_t CallProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  WindowProcedure procedure;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r || !r->procedure) return 0;
    procedure = r->procedure;
  }
  return procedure(window, message, wParam, lParam);
}

// ---- Key state of the threads that take window messages ----

struct ThreadKeys {
  bool ready = false;
  uint8_t state[256] = {};  // 0x80 down, 0x01 toggled
};
// Each thread has its own key table, built from the messages it has taken. IsKeyDown therefore
// tells how the keys stood at the message being handled, not how they stand at this instant, and
// needs no lock.
thread_local ThreadKeys t_keys;

ThreadKeys& Keys() {
  if (!t_keys.ready) {
    t_keys.ready = true;
    // Only the toggled bit is set: Caps Lock may be on before the thread sees its first key, but
    // the key is not held down.
    if (IsCapsLockOn()) t_keys.state[VK_CAPITAL] = 1;
  }
  return t_keys;
}

void SetKey(uint32_t vk, bool down) {
  uint8_t& s = Keys().state[vk & 0xFF];
  // The toggle flips only when the key goes from up to down, so the repeated WM_KEYDOWN of a held
  // key leaves it alone. From 0x00 a press gives 0x81, a repeat 0x81, the release 0x01, the next
  // press 0x80 and its release 0x00.
  if (down && !(s & 0x80)) s ^= 1;
  s = static_cast<uint8_t>(down ? (s | 0x80) : (s & ~0x80));
}

struct ButtonKey {
  uint32_t down, up, vk;
};
// The X buttons are missing here because both share one pair of messages and are told apart by
// wParam; OnRetrieved handles them itself.
constexpr ButtonKey kButtonKeys[] = {
    {WM_LBUTTONDOWN, WM_LBUTTONUP, VK_LBUTTON},
    {WM_RBUTTONDOWN, WM_RBUTTONUP, VK_RBUTTON},
    {WM_MBUTTONDOWN, WM_MBUTTONUP, VK_MBUTTON},
};

void OnRetrieved(const ThreadMessage& m) {
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: SetKey(static_cast<uint32_t>(m.wParam), true); return;
    case WM_KEYUP:
    case WM_SYSKEYUP: SetKey(static_cast<uint32_t>(m.wParam), false); return;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
      // Bits 16 to 31 of wParam name the button; a value other than XBUTTON2 is taken as the first
      // X button.
      SetKey(((m.wParam >> 16) & 0xFFFF) == XBUTTON2 ? VK_XBUTTON2 : VK_XBUTTON1, m.message == WM_XBUTTONDOWN);
      return;
    default:
      for (const ButtonKey& b : kButtonKeys) {
        if (m.message == b.down) SetKey(b.vk, true);
        if (m.message == b.up) SetKey(b.vk, false);
      }
  }
}

// Keys whose press also gives a character message.
constexpr struct {
  uint32_t vk;
  uint8_t character;
} kControlCharacters[] = {{VK_BACK, 8}, {VK_TAB, 9}, {VK_RETURN, 13}, {VK_ESCAPE, 27}};

// WM_SYSKEYDOWN is passed over, so Alt with one of these keys gives no character. The WM_CHAR is
// posted, not sent, and carries the lParam of the key press; VK_RETURN, for instance, leads to a
// WM_CHAR with 13.
void OnTranslate(const ThreadMessage& m) {
  if (m.message != WM_KEYDOWN) return;
  for (const auto& c : kControlCharacters)
    if (m.wParam == c.vk) PostToWindow(static_cast<WindowHandle>(m.window), WM_CHAR, c.character, m.lParam);
}

// The first call registers the name and so locks the table. It must not be made with the table
// already locked, which is why OnDispatch compares message numbers before it takes the lock. The
// same holds for UserSizedMessage.
uint32_t WindowCallMessage() {
  static const uint32_t message = RegisterWindowMessage("QuillonWindowCall");
  return message;
}

// The window system reports a user's resize after it happened; this
// private message carries it to the owner thread, which asks the window
// (WM_SIZING) before it tells it (WM_SIZE).
uint32_t UserSizedMessage() {
  static const uint32_t message = RegisterWindowMessage("QuillonUserSized");
  return message;
}

// On the owner thread: the window may change the rectangle the user made
// (the bottom-right edge, as SDL keeps the top-left); a changed one is
// applied, which reports its own WM_SIZE.
void OnUserSized(WindowHandle window, int32_t width, int32_t height) {
  // The width and height arrive as 16-bit halves of an lParam, so they are compared with the low
  // 16 bits of the record's size.
  WindowRect rect;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    // Gone, or sized again meanwhile (a later report follows).
    if (!r || (r->width & 0xFFFF) != width || (r->height & 0xFFFF) != height || r->minimized || r->maximized) return;
    // WM_SIZING works on the outer rectangle, frame included, while the size that came with the
    // message is that of the client area.
    rect = PlacedRectLocked(r);
  }
  // Kept for comparison, as the procedure edits rect in place through the pointer in lParam.
  const WindowRect made = rect;
  CallProcedure(window, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<intptr_t>(&rect));
  const bool moved = rect.left != made.left || rect.top != made.top;
  const bool sized = rect.right - rect.left != made.right - made.left || rect.bottom - rect.top != made.bottom - made.top;
  // A rectangle turned inside out by the procedure is ignored, and the user's size stands.
  if ((moved || sized) && rect.right >= rect.left && rect.bottom >= rect.top) {
    SetWindowPos(window, kInsertTop, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (moved ? 0u : SWP_NOMOVE));
    // SetWindowPos has already reported the corrected size, so a second WM_SIZE with the user's
    // size would be wrong. After a mere move the code goes on, because the user's new size has not
    // been reported yet.
    if (sized) return;
  }
  CallProcedure(window, WM_SIZE, SIZE_RESTORED, PackPoint(width, height));
}

bool IsInputMessage(uint32_t message) {
  return (message >= WM_KEYDOWN && message <= 0x0109) || (message >= 0x0200 && message <= WM_XBUTTONUP);
}

// The two private messages are dealt with before the check for disabled windows, so calls from
// PostWindowCall and size reports still get through to them.
intptr_t OnDispatch(const ThreadMessage& m) {
  auto window = static_cast<WindowHandle>(m.window);
  if (m.message == WindowCallMessage() && m.wParam) {
    // The routine travels in wParam and its argument in lParam. The window is not looked up at
    // this point, so a routine that needs it must check that it still exists.
    reinterpret_cast<WindowCallRoutine>(m.wParam)(reinterpret_cast<void*>(m.lParam));
    return 0;
  }
  if (m.message == UserSizedMessage()) {
    // The mask removes any sign extension from the halves: 40000 may come back as -25536, and
    // masking gives 40000 again.
    OnUserSized(window, LowSigned(m.lParam) & 0xFFFF, HighSigned(m.lParam) & 0xFFFF);
    return 0;
  }
  // A disabled window (or one inside a disabled window) takes no input.
  if (IsInputMessage(m.message)) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* top = FindLocked(t, TopLevelLocked(t, window));
    WindowRecord* r = FindLocked(t, window);
    if ((r && (r->style & WS_DISABLED)) || (top && (top->style & WS_DISABLED))) return 0;
  }
  // lParam comes out of a message and is called as a function only after IsTimerRoutine has
  // accepted it for this window and timer. Otherwise the window's procedure receives the WM_TIMER.
  if (m.message == WM_TIMER && m.lParam && IsTimerRoutine(window, m.wParam, m.lParam)) {
    reinterpret_cast<TimerRoutine>(m.lParam)(window, WM_TIMER, m.wParam, TickCount());
    return 0;
  }
  if (m.message == WM_PAINT) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r) return 0;
    // Cleared before the procedure runs, so that an invalidation made during painting posts a
    // fresh WM_PAINT. Clearing it afterwards would lose that request.
    r->paintQueued = false;
    // Painted meanwhile (UpdateWindow): nothing left to draw.
    if (!r->hasUpdate) return 0;
  }
  return CallProcedure(window, m.message, m.wParam, m.lParam);
}

// Only the address is handed to SetMessageDispatcher, so the table needs static lifetime.
const MessageDispatcher kDispatcher = {&OnTranslate, &OnDispatch, &OnRetrieved};

// Removes a record (after its last messages); returns its SDL window.
uint32_t RemoveRecord(WindowHandle window) {
  // Takes every reference to the window out of the table before the record itself goes. The
  // surface number is returned instead of being destroyed here, so that the caller can do that
  // without the lock.
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r) return 0;
  uint32_t surface = r->surface;
  r->cls->windows--;
  // Windows of other threads are not destroyed along with this one, so they may still name it as
  // parent and are cut loose here.
  for (auto& [key, other] : t.windows)
    if (other->parent == window) other->parent = nullptr;
  if (t.focus == window) t.focus = nullptr;
  if (t.capture == window) t.capture = nullptr;
  t.windows.erase(Key(window));
  return surface;
}

// Clips the area to the client area and merges it into the pending one. *post tells the caller to
// post a WM_PAINT once the lock is released; it stays false while one is already queued.
void InvalidateLocked(WindowRecord* r, const WindowRect* rect, bool erase, bool* post) {
  WindowRect area = rect ? *rect : WindowRect{0, 0, r->width, r->height};
  area.left = std::max(area.left, 0);
  area.top = std::max(area.top, 0);
  area.right = std::min(area.right, r->width);
  area.bottom = std::min(area.bottom, r->height);
  *post = false;
  // Nothing of the area is inside the window, so neither the pending update nor its erase flag
  // changes.
  if (area.left >= area.right || area.top >= area.bottom) return;
  if (r->hasUpdate) {
    // The union is a bounding box: {0, 0, 10, 10} with {50, 50, 60, 60} becomes {0, 0, 60, 60},
    // which also covers the ground between them.
    r->update.left = std::min(r->update.left, area.left);
    r->update.top = std::min(r->update.top, area.top);
    r->update.right = std::max(r->update.right, area.right);
    r->update.bottom = std::max(r->update.bottom, area.bottom);
  } else {
    r->update = area;
    r->hasUpdate = true;
  }
  // One request to erase is enough; later ones without it do not withdraw it. BeginPaint resets
  // the flag.
  r->erase = r->erase || erase;
  if (!r->paintQueued) {
    r->paintQueued = true;
    *post = true;
  }
}

// A visible frameless pop-up window that covers a display whose mode was
// switched shows full-screen in that mode, and so does a window asked to be
// full-screen (in the display's mode, switched or not) while it covers the
// display; any other window does not.
void UpdateFullScreen(WindowHandle window) {
  // Works in three steps: copy the window's state under the lock, ask the display functions
  // without it, then lock again to store the outcome. It can be called after any change of place,
  // visibility or mode.
  WindowRect rect;
  uint32_t surface;
  bool candidate, was, wanted;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r || !r->surface) return;
    surface = r->surface;
    was = r->fullScreen;
    wanted = r->wantFullScreen;
    candidate = r->visible && !r->minimized &&
                (wanted || ((r->style & WS_POPUP) && (r->style & WS_CAPTION) != WS_CAPTION));
    rect = WindowRectLocked(t, r);
  }
  // -1 stands for no display; it rules out full-screen without asking for a mode.
  int display = candidate ? DisplayFromRect(rect) : -1;
  DisplayMode mode;
  WindowRect bounds;
  const bool hasMode =
      display >= 0 && (GetChangedDisplayMode(display, &mode) || (wanted && GetCurrentDisplayMode(display, &mode)));
  // The outer rectangle must equal the display's bounds exactly; a window one pixel larger or
  // smaller does not count as covering it.
  bool full = hasMode && GetDisplayBounds(display, &bounds) &&
              bounds.left == rect.left && bounds.top == rect.top && bounds.right == rect.right &&
              bounds.bottom == rect.bottom;
  // Without a change the surface is left alone, so repeated calls do not switch it again.
  if (full == was) return;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r) return;
    r->fullScreen = full;
  }
  SetSurfaceFullScreen(surface, display, full, mode.width, mode.height, mode.refreshRate);
}

}  // namespace

// ---- Classes and registered messages ----

uint16_t RegisterWindowClass(const WindowClass& windowClass) {
  if (!windowClass.className || !*windowClass.className || !windowClass.procedure) return 0;
  // windowExtraBytes becomes the size of a vector in CreateWindow; a negative value cast to size_t
  // would ask for an enormous one.
  if (windowClass.windowExtraBytes < 0 || windowClass.windowExtraBytes > kMaxWindowExtraBytes ||
      windowClass.classExtraBytes < 0 || windowClass.classExtraBytes > kMaxWindowExtraBytes)
    return 0;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::string folded = FoldAscii(windowClass.className);
  // A name may be used again by another instance, but not twice by the same one, whatever its
  // letter case.
  for (auto& c : t.classes)
    if (c->folded == folded && c->info.instance == windowClass.instance) return 0;
  uint16_t atom = 0;
  // Picks the lowest free atom, so one released by UnregisterWindowClass may be given out again.
  // The counter is 32 bits wide because a 16-bit one would wrap after 0xFFFF and never end the
  // loop when all 16384 atoms are taken.
  for (uint32_t candidate = 0xC000; candidate <= 0xFFFF && !atom; ++candidate) {
    bool used = false;
    for (auto& c : t.classes) used = used || c->atom == candidate;
    if (!used) atom = static_cast<uint16_t>(candidate);
  }
  if (!atom) return 0;
  auto c = std::make_unique<ClassRecord>();
  // This copies the caller's text pointers too. They are replaced below by pointers into the
  // record's own strings, so the caller may free its texts after the call.
  c->info = windowClass;
  c->name = windowClass.className;
  c->folded = folded;
  c->menuName = windowClass.menuName ? windowClass.menuName : "";
  c->info.className = c->name.c_str();
  // Null is kept as null, so a class without a menu name can be told from one with an empty name.
  c->info.menuName = windowClass.menuName ? c->menuName.c_str() : nullptr;
  c->atom = atom;
  t.classes.push_back(std::move(c));
  return atom;
}

bool UnregisterWindowClass(const char* className, void* instance) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::string folded = FoldAscii(className);
  for (auto it = t.classes.begin(); it != t.classes.end(); ++it) {
    // The instance must match here even for a CS_GLOBALCLASS class, unlike in the lookup for
    // CreateWindow.
    if ((*it)->folded != folded || (*it)->info.instance != instance) continue;
    if ((*it)->windows > 0) return false;
    t.classes.erase(it);
    return true;
  }
  return false;
}

WindowProcedure GetClassProcedure(const char* className, void* instance) {
  if (!className) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  // The same lookup as CreateWindow, so this is the procedure a new window of the class would
  // start with.
  ClassRecord* cls = FindClassLocked(t, FoldAscii(className), instance);
  return cls ? cls->info.procedure : nullptr;
}

uintptr_t GetClassIcon(WindowHandle window) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  return r ? r->cls->info.icon : 0;
}

// The icon belongs to the class, so the change is seen by GetClassIcon for all windows of it. A
// return of 0 means either no earlier icon or no such window.
uintptr_t SetClassIcon(WindowHandle window, uintptr_t icon) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r) return 0;
  return std::exchange(r->cls->info.icon, icon);
}

uint32_t GetWindowClassStyle(WindowHandle window) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  return r ? r->cls->info.style : 0;
}

// The same name, in any letter case, gives the same number again. 0 means an empty name or that
// the range of numbers is used up.
uint32_t RegisterWindowMessage(const char* name) {
  if (!name || !*name) return 0;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::string folded = FoldAscii(name);
  auto it = t.messages.find(folded);
  if (it != t.messages.end()) return it->second;
  if (t.nextMessage > kLastRegisteredMessage) return 0;
  uint32_t number = t.nextMessage++;
  t.messages[folded] = number;
  return number;
}

// ---- Creation and destruction ----

void InstallWindowDispatcher() { SetMessageDispatcher(&kDispatcher); }

// The record enters the table first, because the surface and the messages refer to the window by
// its handle. Then come the surface, WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE and last the
// showing. The calling thread becomes the owner. The procedure may destroy the window at several
// of these steps, hence the repeated checks.
WindowHandle CreateWindow(uint32_t exStyle, const char* className, const char* title, uint32_t style, int32_t x,
                          int32_t y, int32_t width, int32_t height, WindowHandle parent, uintptr_t menu,
                          void* instance, void* createParam) {
  // The UI thread runs no message loop of its own to serve a window.
  if (IsUiThread()) return nullptr;
  InstallWindowDispatcher();
  EnsureMessageQueue();
  const bool child = (style & WS_CHILD) != 0;
  // Only x is examined; with CW_USEDEFAULT there, the given y is dropped as well.
  const bool defaultPosition = x == CW_USEDEFAULT;
  if (defaultPosition) x = y = 0;
  // The width decides for both sizes, and the given height is dropped with it. A top-level window
  // becomes 640 by 480, a child 0 by 0.
  if (width == CW_USEDEFAULT) {
    width = child ? 0 : kDefaultWidth;
    height = child ? 0 : kDefaultHeight;
  }
  width = std::max(width, 0);
  height = std::max(height, 0);
  WindowHandle handle;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    ClassRecord* cls = FindClassLocked(t, FoldAscii(className), instance);
    // Refused before a handle is taken or the class count raised, so there is nothing to undo.
    if (!cls || (parent && !FindLocked(t, parent)) || (child && !parent)) return nullptr;
    auto r = std::make_unique<WindowRecord>();
    handle = reinterpret_cast<WindowHandle>(t.nextHandle++);
    r->handle = handle;
    r->owner = CurrentThreadId32();
    r->cls = cls;
    // Each window has its own copy, so SetWindowProcedure changes one window and not its class.
    r->procedure = cls->info.procedure;
    r->extra.assign(static_cast<size_t>(cls->info.windowExtraBytes), 0);
    // The window starts hidden whatever the caller asked. ShowWindow at the end makes it visible,
    // after WM_CREATE has let the procedure prepare.
    r->style = style & ~WS_VISIBLE;
    r->exStyle = exStyle;
    r->parent = parent;
    r->menu = menu;
    r->instance = instance;
    r->title = title ? title : "";
    r->x = x;
    r->y = y;
    r->width = width;
    r->height = height;
    r->normal = PlacedRectLocked(r.get());
    cls->windows++;
    t.windows[Key(handle)] = std::move(r);
  }
  if (!child) {
    SurfaceSpec spec;
    spec.titleUtf8 = AnsiToUtf8(title ? title : "");
    spec.x = x;
    spec.y = y;
    spec.width = width;
    spec.height = height;
    spec.defaultPosition = defaultPosition;
    // Overlapped windows always have a frame; pop-ups only when asked.
    spec.borderless = (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION && !(style & WS_THICKFRAME);
    spec.resizable = (style & WS_THICKFRAME) != 0;
    spec.topMost = (exStyle & WS_EX_TOPMOST) != 0;
    spec.toolWindow = (exStyle & WS_EX_TOOLWINDOW) != 0;
    // Called without the lock, since reports from the UI thread, such as SurfaceMoved, need the
    // same mutex.
    uint32_t surface = CreateSurface(handle, spec);
    if (!surface) {
      // No message has been sent yet, so the record goes without a WM_NCDESTROY.
      RemoveRecord(handle);
      return nullptr;
    }
    SurfaceGeometry g;
    bool known = GetSurfaceGeometry(surface, &g);
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, handle);
    r->surface = surface;
    // The window system may have chosen another place than the one asked for, and only it knows
    // the frame. Without its answer the requested position and a frame of 0 remain.
    if (known) {
      r->x = g.x;
      r->y = g.y;
      r->frameLeft = g.frameLeft;
      r->frameTop = g.frameTop;
      r->frameRight = g.frameRight;
      r->frameBottom = g.frameBottom;
      r->normal = PlacedRectLocked(r);
    }
  }
  // The fields are filled by position, with height before width and y before x; swapping them
  // would compile without complaint. The structure lives on this stack, so a procedure may use the
  // pointer only during the two messages below.
  WindowCreateInfo info{createParam, instance, menu, parent, height, width, y, x, style, title, className, exStyle};
  // A 0 refuses the window, which then gets WM_NCDESTROY but no WM_DESTROY. A procedure that does
  // not pass WM_NCCREATE on to DefaultWindowProcedure must itself return something other than 0.
  if (!SendToWindow(handle, WM_NCCREATE, 0, reinterpret_cast<intptr_t>(&info))) {
    SendToWindow(handle, WM_NCDESTROY, 0, 0);
    if (uint32_t surface = RemoveRecord(handle)) DestroySurface(surface);
    return nullptr;
  }
  // From here on a failure takes the full path, so the procedure sees WM_DESTROY and can release
  // what it made.
  if (SendToWindow(handle, WM_CREATE, 0, reinterpret_cast<intptr_t>(&info)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  if (!IsWindow(handle)) return nullptr;  // its procedure destroyed it
  SendToWindow(handle, WM_SIZE, SIZE_RESTORED, PackPoint(width, height));
  {
    Table& t = TheTable();
    std::unique_lock<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, handle);
    if (!r) return nullptr;
    intptr_t origin = PackPoint(r->x, r->y);
    // Released by hand before the send, as the procedure may lock the table again.
    lock.unlock();
    SendToWindow(handle, WM_MOVE, 0, origin);
  }
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  return IsWindow(handle) ? handle : nullptr;
}

bool DestroyWindow(WindowHandle window) {
  const uint32_t self = CurrentThreadId32();
  // Handles are collected first and destroyed after the lock is released. Destroying inside the
  // loop would erase from the map being walked.
  std::vector<WindowHandle> owned, children;
  bool hadCapture, hadFocus;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r || r->owner != self || r->destroying) return false;
    r->destroying = true;
    for (auto& [key, other] : t.windows) {
      // A window can only be destroyed by its own thread, so those of other threads are left and
      // merely lose their parent in RemoveRecord.
      if (other->parent != window || other->owner != self) continue;
      (other->IsChild() ? children : owned).push_back(other->handle);
    }
    hadCapture = t.capture == window;
    // Focus in a child counts too, as that child is about to go along with this window.
    hadFocus = HoldsLocked(t, window, t.focus);
  }
  for (WindowHandle w : owned) DestroyWindow(w);
  // A window that goes gives up the capture and the focus first, as a
  // hidden window does.
  if (hadCapture) ReleaseCaptureWindow();
  if (hadFocus) SetFocusWindow(nullptr);
  KillAllWindowTimers(window);
  // Children still exist while the procedure handles this, so it can read their state one last
  // time. They go next, and WM_NCDESTROY is the last message the window gets here.
  SendToWindow(window, WM_DESTROY, 0, 0);
  // A child already destroyed by the WM_DESTROY handler is no longer found, and the call just
  // returns false.
  for (WindowHandle w : children) DestroyWindow(w);
  SendToWindow(window, WM_NCDESTROY, 0, 0);
  if (uint32_t surface = RemoveRecord(window)) DestroySurface(surface);
  return true;
}

bool IsWindow(WindowHandle window) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  // The answer describes the moment of the lookup; another thread may destroy its window right
  // after.
  return FindLocked(t, window) != nullptr;
}

uint32_t GetWindowThread(WindowHandle window) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  // 0 means no such window, and the sending and posting functions use it as their test for
  // existence.
  return r ? r->owner : 0;
}

WindowHandle GetParentWindow(WindowHandle window) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  return r ? r->parent : nullptr;
}

// ---- Values ----

namespace {
// Runs read with the table locked and returns its result by value; several callers also write
// through the reference. The callable must not call other window functions, which would lock
// again, nor keep the reference. A missing window gives T{}, so 0, null or false can also mean
// that there is no window.
template <class T, class F>
T ReadRecord(WindowHandle window, F read) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  return r ? read(*r) : T{};
}
}  // namespace

WindowProcedure GetWindowProcedure(WindowHandle window) {
  return ReadRecord<WindowProcedure>(window, [](WindowRecord& r) { return r.procedure; });
}
WindowProcedure SetWindowProcedure(WindowHandle window, WindowProcedure procedure) {
  // Null is refused, so a window cannot lose its procedure. The old one is returned, and a
  // replacement can pass messages on to it.
  if (!procedure) return nullptr;
  return ReadRecord<WindowProcedure>(window, [&](WindowRecord& r) { return std::exchange(r.procedure, procedure); });
}
intptr_t GetWindowUserData(WindowHandle window) {
  return ReadRecord<intptr_t>(window, [](WindowRecord& r) { return r.userData; });
}
intptr_t SetWindowUserData(WindowHandle window, intptr_t value) {
  return ReadRecord<intptr_t>(window, [&](WindowRecord& r) { return std::exchange(r.userData, value); });
}
// Returns whether the window was disabled before, not whether the call worked. The state is
// changed under the lock and WM_ENABLE goes out after it, only when the state really changed.
bool EnableWindow(WindowHandle window, bool enable) {
  bool wasDisabled = false, changed = false;
  ReadRecord<uint32_t>(window, [&](WindowRecord& r) {
    wasDisabled = (r.style & WS_DISABLED) != 0;
    // Both values true means disabled and now to be enabled; both false means enabled and now to
    // be disabled. Either way the state flips.
    changed = wasDisabled == enable;
    r.style = enable ? (r.style & ~WS_DISABLED) : (r.style | WS_DISABLED);
    return 0u;
  });
  if (changed) Notify(window, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

bool IsWindowEnabled(WindowHandle window) {
  return IsWindow(window) && !(GetWindowStyle(window) & WS_DISABLED);
}

// The routine runs later on the window's owner thread, through OnDispatch. This call does not wait
// for it, so whatever argument points to must live until then.
bool PostWindowCall(WindowHandle window, WindowCallRoutine routine, void* argument) {
  if (!routine || !IsWindow(window)) return false;
  return PostToWindow(window, WindowCallMessage(), reinterpret_cast<uintptr_t>(routine),
                      reinterpret_cast<intptr_t>(argument));
}

uint32_t GetWindowStyle(WindowHandle window) {
  return ReadRecord<uint32_t>(window, [](WindowRecord& r) { return r.style | (r.visible ? WS_VISIBLE : 0); });
}
uint32_t SetWindowStyle(WindowHandle window, uint32_t style) {
  // Visibility changes through ShowWindow, and a window does not become a
  // child or stop being one.
  return ReadRecord<uint32_t>(window, [&](WindowRecord& r) {
    // The old value carries the visible bit as GetWindowStyle would report it, although that bit
    // is ignored in the new value.
    uint32_t old = r.style | (r.visible ? WS_VISIBLE : 0);
    r.style = (style & ~(WS_VISIBLE | WS_CHILD)) | (r.style & WS_CHILD);
    return old;
  });
}
uint32_t GetWindowExStyle(WindowHandle window) {
  return ReadRecord<uint32_t>(window, [](WindowRecord& r) { return r.exStyle; });
}
uint32_t SetWindowExStyle(WindowHandle window, uint32_t exStyle) {
  return ReadRecord<uint32_t>(window, [&](WindowRecord& r) { return std::exchange(r.exStyle, exStyle); });
}
int32_t GetWindowExtraValue(WindowHandle window, int32_t offset) {
  return ReadRecord<int32_t>(window, [&](WindowRecord& r) {
    // All four bytes must lie inside. With 8 extra bytes the offsets 0 to 4 are accepted, while 5
    // would reach byte 9 and gives 0. The sign is tested first because the cast would turn a
    // negative offset into a huge one.
    if (offset < 0 || static_cast<size_t>(offset) + 4 > r.extra.size()) return 0;
    int32_t v;
    memcpy(&v, r.extra.data() + offset, 4);
    return v;
  });
}
int32_t SetWindowExtraValue(WindowHandle window, int32_t offset, int32_t value) {
  return ReadRecord<int32_t>(window, [&](WindowRecord& r) {
    if (offset < 0 || static_cast<size_t>(offset) + 4 > r.extra.size()) return 0;
    int32_t old;
    memcpy(&old, r.extra.data() + offset, 4);
    // Copied byte by byte, as the offset need not be a multiple of 4.
    memcpy(r.extra.data() + offset, &value, 4);
    return old;
  });
}

// ---- Messages ----

intptr_t SendToWindow(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Stays 0 when the window is gone or the send fails, which a caller cannot tell from a procedure
  // that returned 0.
  intptr_t result = 0;
  SendToWindowTimeout(window, message, wParam, lParam, kInfinite, &result);
  return result;
}

bool SendToWindowTimeout(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                         uint32_t timeoutMs, intptr_t* result) {
  uint32_t owner = GetWindowThread(window);
  if (!owner) return false;
  // On the owner thread this is a plain nested call: the timeout plays no part, and messages
  // already queued are overtaken.
  if (owner == CurrentThreadId32()) {
    intptr_t r = CallProcedure(window, message, wParam, lParam);
    if (result) *result = r;
    return true;
  }
  InstallWindowDispatcher();
  return SendWindowMessage(owner, window, message, wParam, lParam, timeoutMs, result);
}

// Returns before the message is handled, so a pointer passed in wParam or lParam must stay valid
// until the owner thread gets to it.
bool PostToWindow(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  uint32_t owner = GetWindowThread(window);
  return owner && PostWindowMessage(owner, window, message, wParam, lParam);
}

// ---- Default handling ----

intptr_t DefaultWindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Closing runs through a chain of messages: Alt+F4 leads to WM_SYSCOMMAND with SC_CLOSE, that to
  // WM_CLOSE, and that to DestroyWindow. Each link passes through the window's own procedure
  // first, which can stop it by not handing the message on.
  switch (message) {
    case WM_NCCREATE: return 1;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F1 + 3) SendToWindow(window, WM_SYSCOMMAND, SC_CLOSE, 0);  // Alt+F4
      return 0;
    case WM_SYSCOMMAND:
      // What the user asked of the window, once its procedure let it through.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendToWindow(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(window, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        default: break;
      }
      return 0;
    // Draws nothing, but BeginPaint takes the pending update away. Without that, GetUpdateRect
    // would go on reporting it and UpdateWindow would send WM_PAINT again at its next call.
    case WM_PAINT: {
      PaintRecord paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_SETICON:
    case WM_GETICON: {
      uintptr_t old;
      {
        Table& t = TheTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        WindowRecord* r = FindLocked(t, window);
        if (!r) return 0;
        // Any wParam other than ICON_BIG means the small icon. The reference is good only under
        // the lock, so the old value is copied out for the return.
        uintptr_t& icon = wParam == ICON_BIG ? r->bigIcon : r->smallIcon;
        old = icon;
        if (message == WM_SETICON) icon = static_cast<uintptr_t>(lParam);
      }
      // The big icon is the one the window system shows.
      if (message == WM_SETICON && wParam == ICON_BIG) ShowWindowIcon(window, static_cast<uintptr_t>(lParam));
      return static_cast<intptr_t>(old);
    }
    default: return 0;
  }
}

// ---- Geometry and showing ----

bool GetWindowRect(WindowHandle window, WindowRect* rect) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r || !rect) return false;
  *rect = WindowRectLocked(t, r);
  return true;
}

bool GetClientRect(WindowHandle window, WindowRect* rect) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r || !rect) return false;
  *rect = {0, 0, r->width, r->height};
  return true;
}

bool ClientToScreen(WindowHandle window, WindowPoint* point) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r || !point) return false;
  int32_t x, y;
  ClientOriginLocked(t, r, &x, &y);
  // With the client area at (108, 131) on the screen, the client point (10, 10) becomes (118,
  // 141); ScreenToClient takes the same origin off again.
  point->x += x;
  point->y += y;
  return true;
}

bool ScreenToClient(WindowHandle window, WindowPoint* point) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r || !point) return false;
  int32_t x, y;
  ClientOriginLocked(t, r, &x, &y);
  point->x -= x;
  point->y -= y;
  return true;
}

bool SetWindowPos(WindowHandle window, intptr_t insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags) {
  // Updates the record first, then moves the surface, then tells the window. The steps after the
  // first run without the lock, since they send messages and call the SDL side.
  bool moved, sized;
  int32_t nx, ny, nw, nh;
  uint32_t surface;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r) return false;
    // The caller gives the outer rectangle and the record keeps the client area. With a frame of
    // 8, 31, 8 and 8, a window placed at (100, 100) with 816 by 639 gets a client area at (108,
    // 131) of 800 by 600.
    nx = (flags & SWP_NOMOVE) ? r->x : x + r->frameLeft;
    ny = (flags & SWP_NOMOVE) ? r->y : y + r->frameTop;
    nw = (flags & SWP_NOSIZE) ? r->width : std::max(0, width - r->frameLeft - r->frameRight);
    nh = (flags & SWP_NOSIZE) ? r->height : std::max(0, height - r->frameTop - r->frameBottom);
    moved = nx != r->x || ny != r->y;
    sized = nw != r->width || nh != r->height;
    r->x = nx;
    r->y = ny;
    r->width = nw;
    r->height = nh;
    if (!r->minimized && !r->maximized) r->normal = PlacedRectLocked(r);
    surface = r->surface;
    // A count and not a flag, as a second placement may begin before the first is finished. While
    // it is above 0, SurfaceMoved and SurfaceResized drop their reports.
    if (surface && (moved || sized)) r->placing++;
  }
  if (surface && (moved || sized)) {
    PlaceSurface(surface, nx, ny, nw, nh, moved, sized);
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Looked up afresh, because the window may have been destroyed while the surface was being
    // placed.
    if (WindowRecord* r = FindLocked(t, window)) r->placing--;
  }
  // Only the two topmost values have an effect here; other values of insertAfter are passed over.
  if (surface && !(flags & SWP_NOZORDER) && (insertAfter == kInsertTopMost || insertAfter == kInsertNotTopMost))
    SetSurfaceTopMost(surface, insertAfter == kInsertTopMost);
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  if (moved || sized) UpdateFullScreen(window);
  if (moved) Notify(window, WM_MOVE, 0, PackPoint(nx, ny));
  if (sized) Notify(window, WM_SIZE, SIZE_RESTORED, PackPoint(nw, nh));
  // SWP_NOREDRAW holds back only the repaint; WM_SIZE has been sent or posted regardless.
  if (sized && !(flags & SWP_NOREDRAW)) InvalidateRect(window, nullptr, true);
  return true;
}

bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  return SetWindowPos(window, kInsertTop, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Returns whether the window was visible before, so false is no sign of failure.
bool ShowWindow(WindowHandle window, int32_t command) {
  bool wasVisible, visible, activate, child, holdsFocus;
  uint32_t surface;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r) return false;
    wasVisible = r->visible;
    switch (command) {
      case SW_HIDE: r->visible = false; break;
      // A minimized window still counts as visible, and its maximized flag is kept, so both flags
      // can be true at once.
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        r->visible = true;
        r->minimized = true;
        break;
      case SW_SHOWMAXIMIZED:
        r->visible = true;
        r->maximized = true;
        r->minimized = false;
        break;
      case SW_RESTORE:
      case SW_SHOWNORMAL:
        r->visible = true;
        r->minimized = r->maximized = false;
        break;
      // Commands such as SW_SHOW make the window visible but leave a minimized or maximized state
      // as it is.
      default: r->visible = true; break;
    }
    visible = r->visible;
    activate = visible && !r->minimized &&
               (command == SW_SHOWNORMAL || command == SW_SHOWMAXIMIZED || command == SW_SHOW ||
                command == SW_RESTORE || command == SW_SHOWDEFAULT);
    child = r->IsChild();
    surface = r->surface;
    // Noted before any message goes out, as a procedure may move the focus while handling
    // WM_SHOWWINDOW.
    holdsFocus = HoldsLocked(t, window, t.focus);
  }
  if (visible != wasVisible) SendToWindow(window, WM_SHOWWINDOW, visible ? 1 : 0, 0);
  if (surface) ShowSurface(surface, command);
  UpdateFullScreen(window);
  if (visible && !wasVisible) InvalidateRect(window, nullptr, true);
  // SetFocusWindow refuses windows of other threads, so from another thread only the surface is
  // asked to take the focus.
  if (IsOwnedByCaller(window)) {
    if (activate && !child) SetFocusWindow(window);
    if (!visible && holdsFocus) SetFocusWindow(nullptr);
  } else if (activate && !child && surface) {
    FocusSurface(surface);
  }
  return wasVisible;
}

bool IsWindowVisible(WindowHandle window) {
  return ReadRecord<bool>(window, [](WindowRecord& r) { return r.visible; });
}

WindowHandle FindTopLevelWindow(const char* className, const char* title) {
  if (!className) return nullptr;
  // The class name is matched in any letter case and for any instance. The title must match
  // exactly, and a null title accepts all.
  std::string folded = FoldAscii(className);
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Handles grow with creation: the oldest match is the one found.
  WindowHandle found = nullptr;
  for (auto& [key, r] : t.windows) {
    if (r->IsChild() || r->destroying || r->cls->folded != folded) continue;
    if (title && r->title != title) continue;
    // The map has no order, so the whole of it is walked and the smallest number kept.
    if (!found || key < Key(found)) found = r->handle;
  }
  return found;
}

bool RaiseWindow(WindowHandle window) {
  uint32_t surface = ReadRecord<uint32_t>(window, [](WindowRecord& r) { return r.IsChild() ? 0u : r.surface; });
  if (!surface) return false;
  FocusSurface(surface);
  return true;
}

bool SetWindowFullScreen(WindowHandle window, bool fullScreen) {
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r) return false;
    // Only the wish is recorded. The window turns full-screen when it covers a display exactly,
    // which is tested again whenever it is moved, sized or shown or the display modes change. The
    // result tells only that the window exists.
    r->wantFullScreen = fullScreen;
  }
  UpdateFullScreen(window);
  return true;
}

bool SetWindowOpacity(WindowHandle window, uint8_t alpha) {
  uint32_t surface = 0;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r) return false;
    r->opacity = alpha;
    surface = r->surface;
  }
  if (surface) SetSurfaceOpacity(surface, alpha);
  return true;
}

uint8_t GetWindowOpacity(WindowHandle window) {
  return ReadRecord<uint8_t>(window, [](WindowRecord& r) { return r.opacity; });
}

bool SetWindowShape(WindowHandle window, const WindowRect* rects, size_t count) {
  if (count && !rects) return false;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r) return false;
  // The rectangles are copied, and a count of 0 empties the shape.
  r->shape.assign(rects, rects + count);
  return true;
}

bool GetWindowShape(WindowHandle window, std::vector<WindowRect>* rects) {
  if (!rects) return false;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r) return false;
  *rects = r->shape;
  return true;
}

bool IsWindowFullScreen(WindowHandle window) {
  return ReadRecord<bool>(window, [](WindowRecord& r) { return r.fullScreen; });
}

bool GetWindowPlacement(WindowHandle window, WindowPlacement* placement) {
  if (!placement) return false;
  return ReadRecord<bool>(window, [&](WindowRecord& r) {
    placement->length = sizeof(WindowPlacement);
    placement->flags = 0;
    // Minimized is tested first, because a window minimized from the maximized state has both
    // flags set.
    placement->showCommand = r.minimized   ? SW_SHOWMINIMIZED
                             : r.maximized ? SW_SHOWMAXIMIZED
                                           : SW_SHOWNORMAL;
    placement->minPosition = {-1, -1};
    placement->maxPosition = {-1, -1};
    placement->normalPosition = r.normal;
    return true;
  });
}

bool SetWindowPlacement(WindowHandle window, const WindowPlacement* placement) {
  if (!placement || !IsWindow(window)) return false;
  const WindowRect& n = placement->normalPosition;
  SetWindowPos(window, kInsertTop, n.left, n.top, n.right - n.left, n.bottom - n.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window, static_cast<int32_t>(placement->showCommand));
  return true;
}

// ---- Painting ----

uintptr_t BeginPaint(WindowHandle window, PaintRecord* paint) {
  // Hands the pending area to the caller and clears it at once, so an invalidation during painting
  // starts a new area. A second call without one in between gets an empty rectangle.
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r || !paint) return 0;
  paint->deviceContext = Key(window);
  paint->erase = r->erase;
  paint->paint = r->hasUpdate ? r->update : WindowRect{0, 0, 0, 0};
  r->hasUpdate = false;
  r->erase = false;
  return paint->deviceContext;
}

// Nothing is left to finish, as BeginPaint has already cleared the update.
bool EndPaint(WindowHandle window, const PaintRecord* paint) { return paint && IsWindow(window); }

uintptr_t GetWindowDC(WindowHandle window) { return IsWindow(window) ? Key(window) : 0; }

bool ReleaseWindowDC(WindowHandle window, uintptr_t deviceContext) {
  return deviceContext && deviceContext == Key(window) && IsWindow(window);
}

bool InvalidateRect(WindowHandle window, const WindowRect* rect, bool erase) {
  bool post;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r) return false;
    InvalidateLocked(r, rect, erase, &post);
  }
  // If the post fails, paintQueued must go back to false. Left true, it would keep later
  // invalidations from ever posting a WM_PAINT again.
  if (post && !PostToWindow(window, WM_PAINT, 0, 0)) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (WindowRecord* r = FindLocked(t, window)) r->paintQueued = false;
  }
  return true;
}

bool GetUpdateRect(WindowHandle window, WindowRect* rect, bool) {
  return ReadRecord<bool>(window, [&](WindowRecord& r) {
    // rect may be null for callers that only want the answer. It is zeroed when nothing is
    // pending.
    if (rect) *rect = r.hasUpdate ? r.update : WindowRect{0, 0, 0, 0};
    return r.hasUpdate;
  });
}

bool UpdateWindow(WindowHandle window) {
  if (!IsWindow(window)) return false;
  // Sent, so on the owner thread the painting is done on return. A WM_PAINT still in the queue
  // then finds no update, and OnDispatch drops it.
  if (GetUpdateRect(window, nullptr, false)) SendToWindow(window, WM_PAINT, 0, 0);
  return true;
}

bool ScrollWindow(WindowHandle window, int32_t, int32_t, const WindowRect* scroll, const WindowRect* clip,
                  WindowRect* update) {
  // No pixels are moved and the distances are not used; the area is marked for repainting instead,
  // and the window draws it afresh at its new offsets.
  WindowRect area;
  if (!GetClientRect(window, &area)) return false;
  if (scroll) area = *scroll;
  if (clip) {
    area.left = std::max(area.left, clip->left);
    area.top = std::max(area.top, clip->top);
    area.right = std::min(area.right, clip->right);
    area.bottom = std::min(area.bottom, clip->bottom);
  }
  // Clipping can leave the edges crossed: scrolling {0, 0, 50, 50} with a clip of {60, 0, 100, 50}
  // gives left 60 and right 50. Pulling right up to 60 makes it an ordinary empty rectangle for
  // *update.
  if (area.right < area.left) area.right = area.left;
  if (area.bottom < area.top) area.bottom = area.top;
  if (update) *update = area;
  return InvalidateRect(window, &area, true);
}

// ---- Focus, capture, cursor, keys ----

WindowHandle GetFocusWindow() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, t.focus);
  // The table holds one focus for the whole process; a thread is told of it only when the window
  // is its own.
  return r && r->owner == CurrentThreadId32() ? r->handle : nullptr;
}

// Returns the window that had the focus before. Null can mean that none had it, or that window is
// unknown or belongs to another thread.
WindowHandle SetFocusWindow(WindowHandle window) {
  WindowHandle old, oldTop, newTop;
  uint32_t surface = 0;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (window) {
      WindowRecord* r = FindLocked(t, window);
      if (!r || r->owner != CurrentThreadId32()) return nullptr;
    }
    old = t.focus;
    if (old == window) return old;
    oldTop = TopLevelLocked(t, old);
    newTop = TopLevelLocked(t, window);
    // Stored before the surface and the procedures are told. A procedure that asks for the focus
    // sees the new state, and the report that follows from the window system finds nothing left to
    // change in SurfaceFocusChanged.
    t.focus = window;
    if (WindowRecord* top = FindLocked(t, newTop)) surface = top->surface;
  }
  // Between two children of one top-level window only WM_KILLFOCUS and WM_SETFOCUS go out. The
  // surface and the WM_ACTIVATE pair are involved only when the top-level window changes.
  if (surface && newTop != oldTop) FocusSurface(surface);
  if (oldTop && oldTop != newTop) Notify(oldTop, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<intptr_t>(newTop));
  if (newTop && newTop != oldTop) Notify(newTop, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<intptr_t>(oldTop));
  if (old) Notify(old, WM_KILLFOCUS, reinterpret_cast<uintptr_t>(window), 0);
  if (window) Notify(window, WM_SETFOCUS, reinterpret_cast<uintptr_t>(old), 0);
  return old;
}

WindowHandle SetCaptureWindow(WindowHandle window) {
  WindowHandle old;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Null is refused here like any unknown window; giving up the capture is the task of
    // ReleaseCaptureWindow.
    if (!FindLocked(t, window)) return nullptr;
    old = std::exchange(t.capture, window);
  }
  if (old == window) return old;
  CaptureSurfaceMouse(true);
  if (old) Notify(old, WM_CAPTURECHANGED, 0, reinterpret_cast<intptr_t>(window));
  return old;
}

bool ReleaseCaptureWindow() {
  WindowHandle old;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The exchange means that of two threads releasing at once only one sees the old window, so
    // WM_CAPTURECHANGED goes out once.
    old = std::exchange(t.capture, nullptr);
  }
  if (!old) return true;
  CaptureSurfaceMouse(false);
  Notify(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

WindowHandle GetCaptureWindow() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.capture;
}

bool GetCursorPosition(WindowPoint* point) {
  if (!point) return false;
  int32_t x, y;
  // The window system knows the pointer best; the stored position is used only when it cannot
  // tell. GetLastPointerPosition skips the question and gives the stored one at once.
  if (QueryPointer(&x, &y)) {
    point->x = x;
    point->y = y;
    return true;
  }
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  point->x = t.cursorX;
  point->y = t.cursorY;
  return true;
}

bool GetLastPointerPosition(WindowPoint* point) {
  if (!point) return false;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  point->x = t.cursorX;
  point->y = t.cursorY;
  return true;
}

bool SetCursorPosition(int32_t x, int32_t y) {
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.cursorX = x;
    t.cursorY = y;
  }
  WarpPointer(x, y);
  return true;
}

// The range test comes first, as the table has 256 entries. Both functions answer for the calling
// thread only.
bool IsKeyDown(uint32_t virtualKey) { return virtualKey < 256 && (Keys().state[virtualKey] & 0x80); }
bool IsKeyToggled(uint32_t virtualKey) { return virtualKey < 256 && (Keys().state[virtualKey] & 0x01); }

bool SetWindowUtf16Text(WindowHandle window, bool utf16) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r) return false;
  r->utf16Text = utf16;
  return true;
}

bool SetWindowText(WindowHandle window, const char* text) {
  std::string title = text ? text : "";
  uint32_t surface = 0;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r) return false;
    r->title = title;
    surface = r->surface;
  }
  // The record keeps the text as given, for GetWindowText and FindTopLevelWindow, while the
  // surface needs it in UTF-8.
  if (surface) SetSurfaceTitle(surface, AnsiToUtf8(title.c_str()));
  return true;
}

std::string GetWindowText(WindowHandle window) {
  return ReadRecord<std::string>(window, [](WindowRecord& r) { return r.title; });
}

uint32_t GetWindowSurfaceId(WindowHandle window) {
  return ReadRecord<uint32_t>(window, [](WindowRecord& r) { return r.surface; });
}

// ---- From the UI thread ----

namespace window_detail {

bool GetSurfaceTarget(WindowHandle window, SurfaceTarget* target) {
  // Everything is read under one lock, so the values belong together. If the window is gone,
  // *target is left untouched.
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r) return false;
  target->ownerThread = r->owner;
  target->classStyle = r->cls->info.style;
  target->utf16Text = r->utf16Text;
  ClientOriginLocked(t, r, &target->clientX, &target->clientY);
  return true;
}

bool PostFromSurface(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The functions in this part post rather than send, so the UI thread does not wait for a window
  // procedure.
  return PostToWindow(window, message, wParam, lParam);
}

void SurfaceMoved(WindowHandle window, int32_t x, int32_t y) {
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    // A report made during a placement, or one that repeats the known position, is dropped.
    // Passing on the latter would give the window a second WM_MOVE for a move SetWindowPos already
    // announced.
    if (!r || r->placing || (r->x == x && r->y == y)) return;
    r->x = x;
    r->y = y;
    if (!r->minimized && !r->maximized) r->normal = PlacedRectLocked(r);
  }
  PostToWindow(window, WM_MOVE, 0, PackPoint(x, y));
}

void SurfaceResized(WindowHandle window, int32_t width, int32_t height, uint32_t sizeKind, bool restores) {
  bool post;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    WindowRecord* r = FindLocked(t, window);
    if (!r || r->placing) return;
    // A minimized window may still get plain size reports. Taken at face value they would mark it
    // as restored, so only a report of a true restore is let through.
    if (r->minimized && !restores && sizeKind == SIZE_RESTORED) return;
    bool minimized = sizeKind == SIZE_MINIMIZED, maximized = sizeKind == SIZE_MAXIMIZED;
    if (r->width == width && r->height == height && r->minimized == minimized && r->maximized == maximized) return;
    r->width = width;
    r->height = height;
    r->minimized = minimized;
    r->maximized = maximized;
    if (!minimized && !maximized) r->normal = PlacedRectLocked(r);
    InvalidateLocked(r, nullptr, true, &post);
  }
  // A user's drag (restored size, not a restore): WM_SIZING first.
  const bool dragged = sizeKind == SIZE_RESTORED && !restores;
  // The size goes out before the WM_PAINT below, so the window can arrange its contents before it
  // draws them.
  PostToWindow(window, dragged ? UserSizedMessage() : WM_SIZE, sizeKind, PackPoint(width, height));
  if (post) PostToWindow(window, WM_PAINT, 0, 0);
}

void SurfaceFocusChanged(WindowHandle window, bool gained) {
  WindowHandle old, oldTop;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!FindLocked(t, window)) return;
    old = t.focus;
    oldTop = TopLevelLocked(t, old);
    if (gained) {
      // The focus is already in this window or one of its children, perhaps through
      // SetFocusWindow. Taking it for the top-level window would pull it away from the child.
      if (oldTop == window) return;
      t.focus = window;
    } else {
      // A loss that arrives after the focus moved on to another window is stale. Say the focus
      // goes from one top-level window to another and the gain is reported first: the later loss
      // finds a different top and changes nothing.
      if (!old || oldTop != window) return;
      t.focus = nullptr;
    }
  }
  WindowHandle now = gained ? window : nullptr;
  // The application itself gains or loses the focus: no window of it had
  // the focus, or none has it now.
  if (!gained && oldTop) PostToWindow(oldTop, WM_ACTIVATEAPP, 0, 0);
  if (oldTop && oldTop != now) PostToWindow(oldTop, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<intptr_t>(now));
  if (gained && !oldTop) PostToWindow(window, WM_ACTIVATEAPP, 1, 0);
  if (gained) PostToWindow(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<intptr_t>(oldTop));
  if (old) PostToWindow(old, WM_KILLFOCUS, reinterpret_cast<uintptr_t>(now), 0);
  if (gained) PostToWindow(window, WM_SETFOCUS, reinterpret_cast<uintptr_t>(old), 0);
}

void SurfaceExposed(WindowHandle window) { InvalidateRect(window, nullptr, true); }

void SurfaceFrameChanged(WindowHandle window) {
  const uint32_t surface = GetWindowSurfaceId(window);
  SurfaceGeometry g;
  if (!surface || !GetSurfaceGeometry(surface, &g)) return;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r) return;
  // A new frame can shift the client area even if the outer window stays put, so the position is
  // taken along with the thickness.
  r->x = g.x;
  r->y = g.y;
  r->frameLeft = g.frameLeft;
  r->frameTop = g.frameTop;
  r->frameRight = g.frameRight;
  r->frameBottom = g.frameBottom;
  if (!r->minimized && !r->maximized) r->normal = PlacedRectLocked(r);
}

void SurfacePointerAt(WindowHandle window, int32_t x, int32_t y) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  WindowRecord* r = FindLocked(t, window);
  if (!r) return;
  int32_t cx, cy;
  ClientOriginLocked(t, r, &cx, &cy);
  // The point is relative to the client area, so the origin is added: (5, 5) in a window whose
  // client area starts at (108, 131) is stored as (113, 136).
  t.cursorX = cx + x;
  t.cursorY = cy + y;
}

void SurfacesGone() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  // The records stay and the windows still receive messages. With surface at 0, later calls leave
  // the SDL side alone.
  for (auto& [key, r] : t.windows) {
    r->surface = 0;
    r->fullScreen = false;
  }
}

void DisplayModesChanged() {
  // Handles are gathered first because UpdateFullScreen takes the lock itself; a window destroyed
  // in between is simply not found there.
  std::vector<WindowHandle> windows;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto& [key, r] : t.windows)
      if (r->surface) windows.push_back(r->handle);
  }
  for (WindowHandle w : windows) UpdateFullScreen(w);
}

}  // namespace window_detail

}  // namespace platform

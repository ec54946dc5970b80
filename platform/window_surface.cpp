// The SDL side of the engine's windows: one SDL window per top-level window,
// owned by the UI thread, whose events become window messages for the
// owner thread (window.h).
//
// The map of surfaces is touched on the UI thread only. The keyboard state
// seen here (g_keys) is written on the UI thread and read anywhere.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "platform/text.h"
#include "platform/ui_thread.h"
#include "platform/ui_window.h"
#include "platform/virtual_keys.h"
#include "platform/window_input_internal.h"
#include "platform/window_internal.h"
#include "platform/window_menu_strip_internal.h"

namespace platform {

using namespace window_detail;

namespace {

// SDL keys and the virtual keys they stand for; letters and digits are
// handled apart. The first entry of a virtual key is the one that tests
// press for it.
struct KeyPair {
  SDL_Keycode sym;
  uint32_t vk;
};
// Both lookups scan this table from the top, so order matters where a virtual key appears twice:
// SDLK_LSHIFT and SDLK_RSHIFT both become VK_SHIFT, but VK_SHIFT turns back into SDLK_LSHIFT.
constexpr KeyPair kKeys[] = {
    {SDLK_BACKSPACE, VK_BACK},      {SDLK_TAB, VK_TAB},
    {SDLK_CLEAR, VK_CLEAR},         {SDLK_RETURN, VK_RETURN},
    {SDLK_KP_ENTER, VK_RETURN},     {SDLK_LSHIFT, VK_SHIFT},
    {SDLK_RSHIFT, VK_SHIFT},        {SDLK_LCTRL, VK_CONTROL},
    {SDLK_RCTRL, VK_CONTROL},       {SDLK_LALT, VK_MENU},
    {SDLK_RALT, VK_MENU},           {SDLK_PAUSE, VK_PAUSE},
    {SDLK_CAPSLOCK, VK_CAPITAL},    {SDLK_ESCAPE, VK_ESCAPE},
    {SDLK_SPACE, VK_SPACE},         {SDLK_PAGEUP, VK_PRIOR},
    {SDLK_PAGEDOWN, VK_NEXT},       {SDLK_END, VK_END},
    {SDLK_HOME, VK_HOME},           {SDLK_LEFT, VK_LEFT},
    {SDLK_UP, VK_UP},               {SDLK_RIGHT, VK_RIGHT},
    {SDLK_DOWN, VK_DOWN},           {SDLK_PRINTSCREEN, VK_SNAPSHOT},
    {SDLK_INSERT, VK_INSERT},       {SDLK_DELETE, VK_DELETE},
    {SDLK_HELP, VK_HELP},           {SDLK_LGUI, VK_LWIN},
    {SDLK_RGUI, VK_RWIN},           {SDLK_APPLICATION, VK_APPS},
    {SDLK_KP_0, VK_NUMPAD0},        {SDLK_KP_1, VK_NUMPAD0 + 1},
    {SDLK_KP_2, VK_NUMPAD0 + 2},    {SDLK_KP_3, VK_NUMPAD0 + 3},
    {SDLK_KP_4, VK_NUMPAD0 + 4},    {SDLK_KP_5, VK_NUMPAD0 + 5},
    {SDLK_KP_6, VK_NUMPAD0 + 6},    {SDLK_KP_7, VK_NUMPAD0 + 7},
    {SDLK_KP_8, VK_NUMPAD0 + 8},    {SDLK_KP_9, VK_NUMPAD0 + 9},
    {SDLK_KP_MULTIPLY, VK_MULTIPLY}, {SDLK_KP_PLUS, VK_ADD},
    {SDLK_KP_MINUS, VK_SUBTRACT},   {SDLK_KP_PERIOD, VK_DECIMAL},
    {SDLK_KP_DIVIDE, VK_DIVIDE},    {SDLK_F1, VK_F1},
    {SDLK_F2, VK_F1 + 1},           {SDLK_F3, VK_F1 + 2},
    {SDLK_F4, VK_F1 + 3},           {SDLK_F5, VK_F1 + 4},
    {SDLK_F6, VK_F1 + 5},           {SDLK_F7, VK_F1 + 6},
    {SDLK_F8, VK_F1 + 7},           {SDLK_F9, VK_F1 + 8},
    {SDLK_F10, VK_F1 + 9},          {SDLK_F11, VK_F1 + 10},
    {SDLK_F12, VK_F1 + 11},         {SDLK_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDLK_SCROLLLOCK, VK_SCROLL},   {SDLK_SEMICOLON, VK_OEM_1},
    {SDLK_EQUALS, VK_OEM_PLUS},     {SDLK_COMMA, VK_OEM_COMMA},
    {SDLK_MINUS, VK_OEM_MINUS},     {SDLK_PERIOD, VK_OEM_PERIOD},
    {SDLK_SLASH, VK_OEM_2},         {SDLK_BACKQUOTE, VK_OEM_3},
    {SDLK_LEFTBRACKET, VK_OEM_4},   {SDLK_BACKSLASH, VK_OEM_5},
    {SDLK_RIGHTBRACKET, VK_OEM_6},  {SDLK_QUOTE, VK_OEM_7},
};

// Letters map to their capital's code whatever the Shift state, so SDLK_c gives 'C' (0x43). A key
// without an entry gives 0, which OnKey takes as "send nothing".
uint32_t ToVirtualKey(SDL_Keycode sym) {
  if (sym >= SDLK_a && sym <= SDLK_z) return static_cast<uint32_t>(sym - SDLK_a) + 'A';
  if (sym >= SDLK_0 && sym <= SDLK_9) return static_cast<uint32_t>(sym - SDLK_0) + '0';
  for (const KeyPair& k : kKeys)
    if (k.sym == sym) return k.vk;
  return 0;
}

// The way back for pushed keys; SDLK_UNKNOWN makes PushWindowKey fail.
SDL_Keycode ToSdlKey(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<SDL_Keycode>(SDLK_a + (vk - 'A'));
  if (vk >= '0' && vk <= '9') return static_cast<SDL_Keycode>(SDLK_0 + (vk - '0'));
  for (const KeyPair& k : kKeys)
    if (k.vk == vk) return k.sym;
  return SDLK_UNKNOWN;
}

// The keyboard as the UI thread has seen it: 0x80 down.
std::atomic<uint8_t> g_keys[256];
// Caps Lock is a toggle, so it is kept apart from the held keys in g_keys. Atomic because
// IsCapsLockOn reads it without going through the UI thread.
std::atomic<bool> g_capsLock{false};

bool KeyHeld(uint32_t vk) { return g_keys[vk & 0xFF].load() & 0x80; }

// Mouse buttons: SDL's number, the messages, the key flag.
struct ButtonMessages {
  uint8_t sdl;
  // extra is the button number that goes into wParam's high word. It tells the two X buttons
  // apart, as they share their messages; the other buttons leave it 0.
  uint32_t down, up, doubleClick, flag, extra;
};
constexpr ButtonMessages kButtons[] = {
    {SDL_BUTTON_LEFT, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, MK_LBUTTON, 0},
    {SDL_BUTTON_RIGHT, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, MK_RBUTTON, 0},
    {SDL_BUTTON_MIDDLE, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, MK_MBUTTON, 0},
    {SDL_BUTTON_X1, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, MK_XBUTTON1, XBUTTON1},
    {SDL_BUTTON_X2, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, MK_XBUTTON2, XBUTTON2},
};
// The numbers the test input uses: 1 left, 2 right, 3 middle, 4 and 5 extra.
constexpr uint8_t kPushButtons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1,
                                    SDL_BUTTON_X2};

// Ties one SDL window to its engine window handle and turns that window's SDL events into posted
// messages. It owns the SDL window, so it is created, used and deleted on the UI thread.
// CreateSurface enters it in Surfaces() and registers it for events; the destructor undoes the
// registration but not the map entry, which whoever deletes the surface must remove.
class EngineSurface : public UiWindow {
 public:
  EngineSurface(WindowHandle handle, SDL_Window* window)
      : m_handle(handle), m_window(window), m_id(SDL_GetWindowID(window)) {}
  ~EngineSurface() override {
    ForgetMenuStrip(m_id);  // SDL hands the id out again after a restart
    // Unregistered before the SDL window goes, so that no event is routed to a surface whose
    // window is already destroyed.
    UnregisterUiWindow(m_id);
    SDL_DestroyWindow(m_window);
  }
  EngineSurface(const EngineSurface&) = delete;
  EngineSurface& operator=(const EngineSurface&) = delete;

  SDL_Window* Window() const { return m_window; }
  uint32_t Id() const { return m_id; }

  // The order of the steps matters. An event for a handle without a target is dropped. The menu
  // strip comes next, because it takes its own clicks and moves other mouse points into client
  // coordinates. The input handler and the switch below then work with client coordinates only.
  void HandleEvent(const SDL_Event& event) override {
    SurfaceTarget target;
    if (!GetSurfaceTarget(m_handle, &target)) return;
    SDL_Event e = event;  // mouse points move below a menu strip
    // Works on the copy because it rewrites the mouse point, and the event passed in is const.
    if (MenuStripEvent(m_handle, m_window, &e)) return;
    if (HandleWindowInputEvent(m_handle, m_window, e)) return;
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: OnKey(e.key); break;
      case SDL_TEXTINPUT: {
        if (target.utf16Text) {
          // One message per UTF-16 unit, so a character beyond U+FFFF arrives as two messages,
          // high surrogate first.
          for (char16_t unit : Utf8ToUtf16(e.text.text)) PostFromSurface(m_handle, WM_UTF16_CHAR, unit, 1);
          break;
        }
        std::string ansi = Utf8ToAnsi(e.text.text);
        // One message per byte, so a double-byte character arrives as two WM_CHARs, lead byte
        // first. The unsigned type keeps bytes from 0x80 up from being sign-extended in wParam.
        for (unsigned char c : ansi) PostFromSurface(m_handle, WM_CHAR, c, 1);
        break;
      }
      case SDL_MOUSEMOTION:
        SurfacePointerAt(m_handle, e.motion.x, e.motion.y);
        PostFromSurface(m_handle, WM_MOUSEMOVE, KeyFlags(), PackPoint(e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: OnButton(e.button, target); break;
      case SDL_MOUSEWHEEL: {
        // With the flipped ("natural") direction SDL reports the opposite sign; negating it gives
        // both settings the same meaning.
        int32_t clicks = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        // The cut to 16 bits keeps a negative delta out of the bits above its word: one click of
        // -1 is -120, or 0xFF88, and wParam becomes 0xFF880000 plus the key flags.
        uint32_t delta = static_cast<uint16_t>(clicks * WHEEL_DELTA);
        WindowPoint cursor{0, 0};
        // The wheel message carries screen coordinates, unlike the other mouse messages, so the
        // point comes from the cursor position and not from the event.
        GetCursorPosition(&cursor);
        PostFromSurface(m_handle, WM_MOUSEWHEEL, static_cast<uintptr_t>(delta << 16 | KeyFlags()),
                        PackPoint(cursor.x, cursor.y));
        break;
      }
      case SDL_WINDOWEVENT: OnWindowEvent(e.window); break;
      default: break;
    }
  }

 private:
  // Buttons come from this surface's own record, Shift and Control from the key state shared by
  // all surfaces.
  uint32_t KeyFlags() const {
    return m_buttons | (KeyHeld(VK_SHIFT) ? MK_SHIFT : 0) | (KeyHeld(VK_CONTROL) ? MK_CONTROL : 0);
  }

  void OnKey(const SDL_KeyboardEvent& key) {
    uint32_t vk = ToVirtualKey(key.keysym.sym);
    if (!vk) return;
    bool down = key.type == SDL_KEYDOWN;
    // Must be read before g_keys is updated below; it tells a first press from an auto-repeat.
    bool wasDown = KeyHeld(vk);
    // A Caps Lock press flips the toggle once: repeats are skipped through wasDown, and its
    // release changes nothing. Any other key takes the state from SDL's modifiers instead, which
    // corrects a toggle that was missed.
    if (vk == VK_CAPITAL && down && !wasDown)
      g_capsLock = !g_capsLock.load();
    else if (vk != VK_CAPITAL)
      g_capsLock = (key.keysym.mod & KMOD_CAPS) != 0;
    g_keys[vk] = down ? 0x80 : 0;
    // Keys pressed while Alt is held, Alt itself and F10 go to the menu
    // side, as system keys.
    bool alt = KeyHeld(VK_MENU) || (vk == VK_MENU);
    // VK_F1 + 9 is F10. Pressed alone it is a system key without the Alt bit. The release of Alt
    // still counts as Alt through the vk test, although g_keys already shows it up.
    bool system = alt || vk == VK_F1 + 9;
    uint32_t message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    // Bit 0 is the repeat count of 1. Without Alt, a first press gives 0x00000001, an auto-repeat
    // 0x40000001 and a release 0xC0000001; a first press with Alt held gives 0x20000001.
    uintptr_t lParam = 1 | (alt ? kKeyAltHeld : 0);
    if (down)
      lParam |= wasDown ? kKeyWasDown : 0;
    else
      lParam |= kKeyWasDown | kKeyReleased;
    PostFromSurface(m_handle, message, vk, static_cast<intptr_t>(lParam));
  }

  void OnButton(const SDL_MouseButtonEvent& b, const SurfaceTarget& target) {
    for (const ButtonMessages& m : kButtons) {
      if (m.sdl != b.button) continue;
      bool down = b.type == SDL_MOUSEBUTTONDOWN;
      // Updated before KeyFlags is called, so a press message includes its own button's flag and a
      // release message no longer does.
      m_buttons = down ? (m_buttons | m.flag) : (m_buttons & ~m.flag);
      SurfacePointerAt(m_handle, b.x, b.y);
      // SDL counts clicks in a row. From the second on, a window whose class has CS_DBLCLKS gets
      // the double-click message in place of the down message; other windows get a plain down each
      // time.
      uint32_t message = !down ? m.up : (b.clicks >= 2 && (target.classStyle & CS_DBLCLKS)) ? m.doubleClick : m.down;
      // For the first X button pressed alone, wParam is MK_XBUTTON1 | XBUTTON1 << 16 = 0x00010020.
      PostFromSurface(m_handle, message, KeyFlags() | m.extra << 16, PackPoint(b.x, b.y));
      return;
    }
  }

  void OnWindowEvent(const SDL_WindowEvent& w) {
    int x, y, width, height;
    switch (w.event) {
      case SDL_WINDOWEVENT_MOVED:
        // The place now, not the event's: a later move may have come first.
        SDL_GetWindowPosition(m_window, &x, &y);
        // SDL gives the top of the whole window, strip included; the client area begins below the
        // strip.
        SurfaceMoved(m_handle, x, y + MenuStripHeightOfSurface(m_id));
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESIZED:
      case SDL_WINDOWEVENT_MAXIMIZED:
      case SDL_WINDOWEVENT_RESTORED: {
        Uint32 flags = SDL_GetWindowFlags(m_window);
        // A size reported while minimized is ignored, since the MINIMIZED event reports that state
        // itself, as 0 x 0.
        if (flags & SDL_WINDOW_MINIMIZED) break;
        SDL_GetWindowSize(m_window, &width, &height);
        // The client height leaves out the strip: 500 pixels with a 20-pixel strip report 480, and
        // a window lower than its strip reports 0. The last argument marks a change of state
        // (restored or maximized) as opposed to a plain resize.
        SurfaceResized(m_handle, width, std::max(height - MenuStripHeightOfSurface(m_id), 0),
                       (flags & SDL_WINDOW_MAXIMIZED) ? SIZE_MAXIMIZED : SIZE_RESTORED,
                       w.event == SDL_WINDOWEVENT_RESTORED || w.event == SDL_WINDOWEVENT_MAXIMIZED);
        break;
      }
      case SDL_WINDOWEVENT_MINIMIZED: SurfaceResized(m_handle, 0, 0, SIZE_MINIMIZED); break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        // Caps Lock may have been switched while another application had the keyboard, so the
        // state is fetched anew.
        g_capsLock = (SDL_GetModState() & KMOD_CAPS) != 0;
        SurfaceFocusChanged(m_handle, true);
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        // Keys held now are released elsewhere; forget them.
        for (auto& k : g_keys) k = 0;
        SurfaceFocusChanged(m_handle, false);
        break;
      case SDL_WINDOWEVENT_EXPOSED: SurfaceExposed(m_handle); break;
      case SDL_WINDOWEVENT_LEAVE: PostFromSurface(m_handle, WM_MOUSELEAVE, 0, 0); break;
      // The close box is a system command: the window may refuse it.
      case SDL_WINDOWEVENT_CLOSE: PostFromSurface(m_handle, WM_SYSCOMMAND, SC_CLOSE, 0); break;
      default: break;
    }
  }

  WindowHandle m_handle;
  SDL_Window* m_window;
  // A copy of SDL's id, which is also this surface's key in Surfaces() and in the strip's records.
  uint32_t m_id;
  uint32_t m_buttons = 0;  // MK_ flags of the buttons held
};

// UI thread only.
std::unordered_map<uint32_t, EngineSurface*>& Surfaces() {
  // Allocated once and not freed, so no static destructor takes the map away during process exit.
  static auto* surfaces = new std::unordered_map<uint32_t, EngineSurface*>;
  return *surfaces;
}

// Null for an id whose window is already gone; callers treat that as nothing to do.
EngineSurface* FindSurface(uint32_t id) {
  auto it = Surfaces().find(id);
  return it == Surfaces().end() ? nullptr : it->second;
}

// Runs as the UI thread's stop handler. The surfaces' destructors leave the map alone, so the loop
// can delete while it iterates; the map is emptied before SurfacesGone is told.
void CloseAllSurfaces() {
  auto& surfaces = Surfaces();
  for (auto& [id, surface] : surfaces) delete surface;
  surfaces.clear();
  SurfacesGone();
}

// Runs work with the SDL window of a surface on the UI thread.
template <class F>
void WithSurface(uint32_t id, F work) {
  // An id without a surface skips work silently. Callers that need to know set a flag inside work,
  // as GetSurfaceGeometry does. The SDL_Window pointer is good only during the call, since the
  // window can be destroyed by a later one.
  RunOnUiThread([&] {
    if (EngineSurface* s = FindSurface(id)) work(s->Window());
  });
}

// Only a result of 1 counts as queued. True says that the event is in the queue, not that its
// message has been posted yet.
bool Push(SDL_Event& e) { return IsUiThreadRunning() && PushUiEvent(&e) == 1; }

bool PushWindowEvent(WindowHandle window, uint8_t event) {
  uint32_t id = GetWindowSurfaceId(window);
  if (!id) return false;
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id;
  e.window.event = event;
  return Push(e);
}

}  // namespace

namespace window_detail {

// Starts the UI thread if it is not running yet. Returns the SDL window id by which all other
// surface functions find the window, or 0 if the thread or the window could not be created.
uint32_t CreateSurface(WindowHandle window, const SurfaceSpec& spec) {
  if (!IsUiThreadRunning() && !StartUiThread(nullptr)) return 0;
  AddUiStopHandler(&CloseAllSurfaces);
  uint32_t id = 0;
  RunOnUiThread([&] {
    // Created hidden in every case; ShowSurface makes the window visible.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (spec.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (spec.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (spec.topMost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (spec.toolWindow) flags |= SDL_WINDOW_SKIP_TASKBAR;
    int x = spec.defaultPosition ? SDL_WINDOWPOS_UNDEFINED : spec.x;
    int y = spec.defaultPosition ? SDL_WINDOWPOS_UNDEFINED : spec.y;
    // Sizes are raised to at least 1, so an engine window with an empty client area still gets an
    // SDL window.
    SDL_Window* w =
        SDL_CreateWindow(spec.titleUtf8.c_str(), x, y, std::max(spec.width, 1), std::max(spec.height, 1), flags);
    if (!w) return;
    auto* surface = new EngineSurface(window, w);
    id = surface->Id();
    // Two registrations are needed: the map serves calls made by id, RegisterUiWindow brings the
    // window's events to HandleEvent.
    Surfaces()[id] = surface;
    RegisterUiWindow(id, surface);
  });
  return id;
}

// An unknown id does nothing, so a surface that CloseAllSurfaces has already deleted is not
// deleted twice.
void DestroySurface(uint32_t surface) {
  RunOnUiThread([&] {
    auto it = Surfaces().find(surface);
    if (it == Surfaces().end()) return;
    delete it->second;
    Surfaces().erase(it);
  });
}

// Takes the client area's place and size and adds the strip: a client area of 640 x 480 at (100,
// 100) with a 20-pixel strip makes an SDL window of 640 x 500 at (100, 80). GetSurfaceGeometry
// does the reverse, and the two must stay in step.
void PlaceSurface(uint32_t surface, int32_t x, int32_t y, int32_t width, int32_t height, bool move, bool size) {
  const int32_t strip = MenuStripHeightOfSurface(surface);
  WithSurface(surface, [&](SDL_Window* w) {
    if (size) SDL_SetWindowSize(w, std::max(width, 1), std::max(height + strip, 1));
    if (move) SDL_SetWindowPosition(w, x, y - strip);
  });
}

bool GetSurfaceGeometry(uint32_t surface, SurfaceGeometry* g) {
  bool found = false;
  WithSurface(surface, [&](SDL_Window* w) {
    found = true;
    SDL_GetWindowPosition(w, &g->x, &g->y);
    SDL_GetWindowSize(w, &g->width, &g->height);
    int top, left, bottom, right;
    // Some video drivers cannot report borders; the frame fields then keep the values the caller
    // put in, apart from the strip added below.
    if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) == 0) {
      g->frameLeft = left;
      g->frameTop = top;
      g->frameRight = right;
      g->frameBottom = bottom;
    }
    // A menu strip is frame above the client area.
    const int32_t strip = MenuStripHeightOfSurface(surface);
    // An SDL window at y 80, 500 high, with a 30-pixel title bar and a 20-pixel strip becomes y
    // 100, height 480, frameTop 50.
    g->y += strip;
    g->height = std::max(g->height - strip, 0);
    g->frameTop += strip;
  });
  return found;
}

void ShowSurface(uint32_t surface, int32_t command) {
  WithSurface(surface, [&](SDL_Window* w) {
    switch (command) {
      case SW_HIDE: SDL_HideWindow(w); break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        // Shown first, because minimizing alone does not bring a hidden window back.
        SDL_ShowWindow(w);
        SDL_MinimizeWindow(w);
        break;
      case SW_SHOWMAXIMIZED:
        SDL_ShowWindow(w);
        SDL_MaximizeWindow(w);
        break;
      case SW_RESTORE:
        SDL_ShowWindow(w);
        SDL_RestoreWindow(w);
        break;
      default: SDL_ShowWindow(w); break;
    }
  });
}

void SetSurfaceTopMost(uint32_t surface, bool topMost) {
  WithSurface(surface, [&](SDL_Window* w) { SDL_SetWindowAlwaysOnTop(w, topMost ? SDL_TRUE : SDL_FALSE); });
}

void FocusSurface(uint32_t surface) {
  WithSurface(surface, [&](SDL_Window* w) {
    SDL_RaiseWindow(w);
    SDL_SetWindowInputFocus(w);  // drivers without it keep the focus where it is
  });
}

void SetSurfaceFullScreen(uint32_t surface, int display, bool fullScreen, int32_t width, int32_t height,
                          int32_t refreshRate) {
  WithSurface(surface, [&](SDL_Window* w) {
    if (!fullScreen) {
      // Leaving full screen needs no mode; display, size and refresh rate are ignored here.
      SDL_SetWindowFullscreen(w, 0);
      return;
    }
    SDL_DisplayMode want{SDL_PIXELFORMAT_UNKNOWN, width, height, refreshRate, nullptr}, mode;
    // SDL returns null when no mode of the display is large enough; the requested values are then
    // passed on as they are.
    if (!SDL_GetClosestDisplayMode(display, &want, &mode)) mode = want;
    // The mode must be set before the switch, because SDL_WINDOW_FULLSCREEN takes the display mode
    // stored in the window.
    SDL_SetWindowDisplayMode(w, &mode);
    SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN);
  });
}

void SetSurfaceTitle(uint32_t surface, const std::string& titleUtf8) {
  WithSurface(surface, [&](SDL_Window* w) { SDL_SetWindowTitle(w, titleUtf8.c_str()); });
}

void SetSurfaceOpacity(uint32_t surface, uint8_t alpha) {
  WithSurface(surface, [&](SDL_Window* w) { SDL_SetWindowOpacity(w, static_cast<float>(alpha) / 255.0f); });
}

void CaptureSurfaceMouse(bool capture) {
  RunOnUiThread([&] { SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE); });
}

void WarpPointer(int32_t x, int32_t y) {
  RunOnUiThread([&] {
    // 0 means that SDL moved the real pointer, so no event has to be made up.
    if (SDL_WarpMouseGlobal(x, y) == 0) return;
    // No global warp (offscreen drivers): the window under the point sees
    // the pointer arrive.
    for (auto& [id, surface] : Surfaces()) {
      SDL_Window* w = surface->Window();
      int wx, wy, ww, wh;
      SDL_GetWindowPosition(w, &wx, &wy);
      SDL_GetWindowSize(w, &ww, &wh);
      if (!(SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN)) continue;
      // Right and bottom edges are exclusive, so a point on the border between two adjoining
      // windows belongs to one of them only.
      if (x >= wx && y >= wy && x < wx + ww && y < wy + wh) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id;
        // Relative to the SDL window with its strip, as a real event would be; HandleEvent takes
        // the strip off. For a window at (100, 80), the screen point (130, 150) becomes (30, 70),
        // which is client y 50 under a 20-pixel strip.
        e.motion.x = x - wx;
        e.motion.y = y - wy;
        PushUiEvent(&e);
        return;
      }
    }
  });
}

bool QueryPointer(int32_t* x, int32_t* y) {
  // On other drivers the answer is false and *x and *y stay untouched.
  if (UiVideoDriver() != "x11") return false;
  bool known = false;
  RunOnUiThread([&] {
    int gx, gy;
    SDL_GetGlobalMouseState(&gx, &gy);
    *x = gx;
    *y = gy;
    known = true;
  });
  return known;
}

bool IsCapsLockOn() { return g_capsLock.load(); }

}  // namespace window_detail

// ---- Input as a user gives it ----

bool PushWindowKey(WindowHandle window, uint32_t virtualKey, bool down) {
  uint32_t id = GetWindowSurfaceId(window);
  SDL_Keycode sym = ToSdlKey(virtualKey);
  if (!id || sym == SDLK_UNKNOWN) return false;
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = id;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
  // OnKey sets the Caps Lock state from these modifiers for every key but Caps Lock itself;
  // without the flag a pushed letter would switch Caps Lock off.
  e.key.keysym.mod = static_cast<Uint16>(IsCapsLockOn() ? KMOD_CAPS : 0);
  return Push(e);
}

bool PushWindowText(WindowHandle window, const char* utf8Text) {
  uint32_t id = GetWindowSurfaceId(window);
  // The text has to fit SDL's fixed array with its closing zero, which also keeps the strcpy below
  // in bounds. Longer text is refused whole, not cut or split.
  if (!id || !utf8Text || strlen(utf8Text) >= SDL_TEXTINPUTEVENT_TEXT_SIZE) return false;
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = id;
  strcpy(e.text.text, utf8Text);
  return Push(e);
}

bool PushWindowMouseMove(WindowHandle window, int32_t x, int32_t y) {
  uint32_t id = GetWindowSurfaceId(window);
  if (!id) return false;
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  e.motion.x = x;
  e.motion.y = y + MenuStripHeightOfSurface(id);  // client points lie below a menu strip
  return Push(e);
}

bool PushWindowMouseButton(WindowHandle window, int32_t button, bool down, int32_t x, int32_t y) {
  uint32_t id = GetWindowSurfaceId(window);
  // The range check also guards the index into kPushButtons below.
  if (!id || button < 1 || button > 5) return false;
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = id;
  e.button.button = kPushButtons[button - 1];
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  // Each pushed press counts as a single click, so this path gives no double-click messages.
  e.button.clicks = 1;
  e.button.x = x;
  // Adds the strip that MenuStripEvent takes off again, so x and y arrive as the client
  // coordinates given here.
  e.button.y = y + MenuStripHeightOfSurface(id);
  return Push(e);
}

bool PushWindowMouseWheel(WindowHandle window, int32_t clicks) {
  uint32_t id = GetWindowSurfaceId(window);
  if (!id) return false;
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = id;
  // The event has no position; the message's point will be the cursor position at the time it is
  // handled.
  e.wheel.y = clicks;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  return Push(e);
}

bool PushWindowMouseLeave(WindowHandle window) { return PushWindowEvent(window, SDL_WINDOWEVENT_LEAVE); }
bool PushWindowFocus(WindowHandle window, bool gained) {
  return PushWindowEvent(window, gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}
// Arrives as WM_SYSCOMMAND with SC_CLOSE, like a click on the close box, so the window can still
// refuse.
bool PushWindowClose(WindowHandle window) { return PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE); }

}  // namespace platform

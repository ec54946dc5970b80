#include "platform/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/virtual_keys.h"

namespace platform {

namespace {

// ---- Virtual-key codes to keysyms ----

struct KeyRow {
  uint32_t virtualKey;
  uint32_t keysym;
};

// Left and right forms map to their own keys; the plain modifier codes to
// the left ones. Letters and digits, F1-F24 and the numpad digits are
// filled in by range below.
constexpr KeyRow kKeyRows[] = {
    {VK_BACK, XK_BackSpace},   {VK_TAB, XK_Tab},           {VK_CLEAR, XK_Clear},
    {VK_RETURN, XK_Return},    {VK_SHIFT, XK_Shift_L},     {VK_CONTROL, XK_Control_L},
    {VK_MENU, XK_Alt_L},       {VK_PAUSE, XK_Pause},       {VK_CAPITAL, XK_Caps_Lock},
    {VK_KANA, XK_Hiragana_Katakana}, {VK_KANJI, XK_Kanji}, {VK_ESCAPE, XK_Escape},
    {VK_CONVERT, XK_Henkan},   {VK_NONCONVERT, XK_Muhenkan}, {VK_SPACE, XK_space},
    {VK_PRIOR, XK_Prior},      {VK_NEXT, XK_Next},         {VK_END, XK_End},
    {VK_HOME, XK_Home},        {VK_LEFT, XK_Left},         {VK_UP, XK_Up},
    {VK_RIGHT, XK_Right},      {VK_DOWN, XK_Down},         {VK_SNAPSHOT, XK_Print},
    {VK_INSERT, XK_Insert},    {VK_DELETE, XK_Delete},     {VK_HELP, XK_Help},
    {VK_LWIN, XK_Super_L},     {VK_RWIN, XK_Super_R},      {VK_APPS, XK_Menu},
    {VK_MULTIPLY, XK_KP_Multiply}, {VK_ADD, XK_KP_Add},    {VK_SEPARATOR, XK_KP_Separator},
    {VK_SUBTRACT, XK_KP_Subtract}, {VK_DECIMAL, XK_KP_Decimal}, {VK_DIVIDE, XK_KP_Divide},
    {VK_NUMLOCK, XK_Num_Lock}, {VK_SCROLL, XK_Scroll_Lock},
    {VK_LSHIFT, XK_Shift_L},   {VK_RSHIFT, XK_Shift_R},    {VK_LCONTROL, XK_Control_L},
    {VK_RCONTROL, XK_Control_R}, {VK_LMENU, XK_Alt_L},     {VK_RMENU, XK_Alt_R},
    {VK_OEM_1, XK_semicolon},  {VK_OEM_PLUS, XK_equal},    {VK_OEM_COMMA, XK_comma},
    {VK_OEM_MINUS, XK_minus},  {VK_OEM_PERIOD, XK_period}, {VK_OEM_2, XK_slash},
    {VK_OEM_3, XK_grave},      {VK_OEM_4, XK_bracketleft}, {VK_OEM_5, XK_backslash},
    {VK_OEM_6, XK_bracketright}, {VK_OEM_7, XK_apostrophe}, {VK_OEM_102, XK_less},
};

constexpr std::array<uint32_t, 256> MakeKeyTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 26; ++i) t['A' + i] = XK_a + i;
  for (uint32_t i = 0; i < 10; ++i) t['0' + i] = XK_0 + i;
  for (uint32_t i = 0; i < 10; ++i) t[VK_NUMPAD0 + i] = XK_KP_0 + i;
  for (uint32_t i = 0; i < 24; ++i) t[VK_F1 + i] = XK_F1 + i;
  for (const KeyRow& r : kKeyRows) t[r.virtualKey] = r.keysym;
  return t;
}

constexpr std::array<uint32_t, 256> kKeysyms = MakeKeyTable();

// ---- The thread's connection ----

struct Connection {
  Display* display = nullptr;
  std::string name;  // the DISPLAY it was opened for
  bool lost = false;
  bool xtest = false;
  bool shm = false;
  bool composite = false;
  bool xfixes = false;
  // The shared-memory image of the last screen capture's size.
  XImage* shmImage = nullptr;
  XShmSegmentInfo shmInfo{};

  ~Connection() { Close(); }
  void DropShmImage();
  void Close();
};

thread_local Connection t_connection;
thread_local int t_errorCode = 0;

// Connections whose server went away: Xlib may not be called on them any
// more, so they are only kept.
std::mutex g_lostLock;
std::vector<Display*>* g_lost = nullptr;

std::mutex g_handlerLock;
XErrorHandler g_xlibHandler = nullptr;  // Xlib's own, which ends the process
// The handlers found over ours, oldest first, each once: the one the
// program had before (a test probe's that ignores errors, or Xlib's own)
// and those set later (SDL's, which hands errors back to the one it
// replaced: ours).
constexpr size_t kMaxHandlers = 8;
XErrorHandler g_handlers[kMaxHandlers] = {};
size_t g_handlerCount = 0;
// While an error is handed down the list: the handlers below the one
// called, where a handler that calls ours again goes on.
thread_local bool t_forwarding = false;
thread_local size_t t_below = 0;

// A window or drawable that is already gone: another client (or the
// program's own other thread) destroyed it between finding and asking.
bool WindowGone(const XErrorEvent* e) { return e->error_code == BadWindow || e->error_code == BadDrawable; }

// Hands an error to the handlers [0, level) of the list, the newest first.
int ForwardBelow(size_t level, Display* d, XErrorEvent* e) {
  XErrorHandler handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_handlerLock);
    level = std::min(level, g_handlerCount);
    if (level > 0) handler = g_handlers[level - 1];
  }
  if (!handler) handler = g_xlibHandler;
  // Xlib's own ends the process: never for a window that is gone.
  if (!handler || (handler == g_xlibHandler && WindowGone(e))) return 0;
  const bool wasForwarding = t_forwarding;
  const size_t wasBelow = t_below;
  t_forwarding = true;
  t_below = level > 0 ? level - 1 : 0;
  const int result = handler(d, e);
  t_forwarding = wasForwarding;
  t_below = wasBelow;
  return result;
}

// Errors on this thread's own connection are recorded for the call that
// caused them; any other connection's go to the handlers found over ours.
int TrapError(Display* d, XErrorEvent* e) {
  if (d == t_connection.display) {
    t_errorCode = e->error_code;
    return 0;
  }
  // SDL wakes a waiting event loop by sending an event to one of its
  // windows from another thread's connection; when the loop's thread
  // destroys that window first, the server answers BadWindow. Nothing was
  // lost: the loop is already awake.
  if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
  // A handler that hands errors on to the one it replaced (SDL's does)
  // calls us again: the error goes on to the handlers below it.
  if (t_forwarding) return ForwardBelow(t_below, d, e);
  size_t count;
  {
    std::lock_guard<std::mutex> lock(g_handlerLock);
    count = g_handlerCount;
  }
  return ForwardBelow(count, d, e);
}

// Others (toolkits, test probes) may set a handler after ours: ours goes
// back on top before each use, and the one found is kept (a handler seen
// before moves up: it was set again over ours).
void InstallErrorTrap() {
  std::lock_guard<std::mutex> lock(g_handlerLock);
  XErrorHandler old = XSetErrorHandler(TrapError);
  if (!g_xlibHandler) {
    // Setting none puts Xlib's own back, and the next setting answers it.
    XSetErrorHandler(nullptr);
    g_xlibHandler = XSetErrorHandler(TrapError);
  }
  if (!old || old == TrapError) return;
  size_t at = std::find(g_handlers, g_handlers + g_handlerCount, old) - g_handlers;
  if (at == g_handlerCount) {
    if (g_handlerCount == kMaxHandlers) {
      // Full: the oldest one is kept, the one above it makes room.
      at = 1;
    } else {
      ++g_handlerCount;
    }
  }
  for (size_t i = at; i + 1 < g_handlerCount; ++i) g_handlers[i] = g_handlers[i + 1];
  g_handlers[g_handlerCount - 1] = old;
}

void OnConnectionLost(Display*, void*) { t_connection.lost = true; }

// Xlib's own I/O error handler ends the process (exit on whatever thread
// met the error, so static objects die under the others): the connection
// exit handler above would never run. This one lets this thread's
// connection be marked lost; any other connection's error goes to the
// handler that was there.
XIOErrorHandler g_previousIoHandler = nullptr;

int TrapIoError(Display* d) {
  if (d == t_connection.display) return 0;
  XIOErrorHandler previous;
  {
    std::lock_guard<std::mutex> lock(g_handlerLock);
    previous = g_previousIoHandler;
  }
  return previous ? previous(d) : 0;
}

void InstallIoErrorTrap() {
  std::lock_guard<std::mutex> lock(g_handlerLock);
  XIOErrorHandler old = XSetIOErrorHandler(TrapIoError);
  if (old != TrapIoError) g_previousIoHandler = old;
}

void Connection::DropShmImage() {
  if (!shmImage) return;
  if (!lost) {
    XShmDetach(display, &shmInfo);
    XSync(display, False);
  }
  shmImage->data = nullptr;
  XDestroyImage(shmImage);
  shmImage = nullptr;
  shmdt(shmInfo.shmaddr);
  shmInfo = XShmSegmentInfo{};
}

void Connection::Close() {
  if (!display) return;
  DropShmImage();
  if (lost) {
    std::lock_guard<std::mutex> lock(g_lostLock);
    if (!g_lost) g_lost = new std::vector<Display*>;
    g_lost->push_back(display);
  } else {
    XCloseDisplay(display);
  }
  display = nullptr;
  name.clear();
  lost = xtest = shm = composite = xfixes = false;
}

// A server that ended leaves its end of the socket closed: seen without a
// round trip, before a call fails on it. A server started since on the same
// display number (as test servers are) is then reached anew.
bool ServerEnded(Display* d) {
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  char byte;
  return recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

Display* Connect() {
  Connection& c = t_connection;
  const char* env = std::getenv("DISPLAY");
  const std::string want = env ? env : "";
  if (c.display && !c.lost && ServerEnded(c.display)) c.lost = true;
  if (c.display && (c.lost || c.name != want)) c.Close();
  if (!c.display) {
    if (want.empty()) return nullptr;
    c.display = XOpenDisplay(want.c_str());
    if (!c.display) return nullptr;
    c.name = want;
    XSetIOErrorExitHandler(c.display, OnConnectionLost, nullptr);
    int event, error, major, minor;
    c.xtest = XTestQueryExtension(c.display, &event, &error, &major, &minor);
    c.composite = XCompositeQueryExtension(c.display, &event, &error);
    c.xfixes = XFixesQueryExtension(c.display, &event, &error);
    int shmMajor, shmMinor;
    Bool pixmaps;
    c.shm = XShmQueryVersion(c.display, &shmMajor, &shmMinor, &pixmaps);
  }
  InstallErrorTrap();
  InstallIoErrorTrap();
  return c.display;
}

// ---- Pixels ----

struct Masks {
  unsigned long red = 0, green = 0, blue = 0;
};

int LowBit(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}

uint32_t Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const unsigned long top = mask >> LowBit(mask);
  return uint32_t(((pixel & mask) >> LowBit(mask)) * 255 / top);
}

void ClearTarget(const ScreenPixels& t) {
  for (int32_t y = 0; y < t.height; ++y) std::memset(t.pixels + int64_t(y) * t.stride, 0, size_t(t.width) * 4);
}

// Copies w x h pixels from (0, 0) of the image to (dx, dy) of the target.
void Store(XImage* image, const Masks& m, int32_t w, int32_t h, const ScreenPixels& t, int32_t dx, int32_t dy) {
  const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && m.red == 0xFF0000 &&
                     m.green == 0xFF00 && m.blue == 0xFF;
  for (int32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(t.pixels + int64_t(dy + y) * t.stride) + dx;
    if (plain) {
      const auto* src = reinterpret_cast<const uint32_t*>(image->data + int64_t(y) * image->bytes_per_line);
      for (int32_t x = 0; x < w; ++x) row[x] = src[x] | 0xFF000000u;
      continue;
    }
    for (int32_t x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      row[x] = 0xFF000000u | Channel(p, m.red) << 16 | Channel(p, m.green) << 8 | Channel(p, m.blue);
    }
  }
}

Masks MasksOf(const Visual* v) {
  Masks m;
  if (v) m.red = v->red_mask, m.green = v->green_mask, m.blue = v->blue_mask;
  return m;
}

bool GetImageInto(Display* d, Drawable from, int32_t sx, int32_t sy, int32_t w, int32_t h, const Masks& m,
                  const ScreenPixels& t, int32_t dx, int32_t dy) {
  if (w <= 0 || h <= 0) return true;
  t_errorCode = 0;
  XImage* image = XGetImage(d, from, sx, sy, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!image) return false;
  Store(image, m, w, h, t, dx, dy);
  XDestroyImage(image);
  return true;
}

// The screen part through a shared-memory image of exactly w x h.
bool ShmGetInto(Connection& c, int32_t sx, int32_t sy, int32_t w, int32_t h, const ScreenPixels& t, int32_t dx,
                int32_t dy) {
  Display* d = c.display;
  if (!c.shm) return false;
  if (c.shmImage && (c.shmImage->width != w || c.shmImage->height != h)) c.DropShmImage();
  if (!c.shmImage) {
    const int screen = DefaultScreen(d);
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap,
                                    nullptr, &c.shmInfo, unsigned(w), unsigned(h));
    if (!image) {
      c.shm = false;
      return false;
    }
    c.shmInfo.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
    if (c.shmInfo.shmid < 0) {
      XDestroyImage(image);
      c.shm = false;
      return false;
    }
    c.shmInfo.shmaddr = static_cast<char*>(shmat(c.shmInfo.shmid, nullptr, 0));
    if (c.shmInfo.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(c.shmInfo.shmid, IPC_RMID, nullptr);
      XDestroyImage(image);
      c.shm = false;
      return false;
    }
    image->data = c.shmInfo.shmaddr;
    c.shmInfo.readOnly = False;
    t_errorCode = 0;
    const bool attached = XShmAttach(d, &c.shmInfo) && (XSync(d, False), t_errorCode == 0);
    // The segment goes once both sides have let go of it.
    shmctl(c.shmInfo.shmid, IPC_RMID, nullptr);
    if (!attached) {
      image->data = nullptr;
      XDestroyImage(image);
      shmdt(c.shmInfo.shmaddr);
      c.shmInfo = XShmSegmentInfo{};
      c.shm = false;  // a remote server: plain requests from now on
      return false;
    }
    c.shmImage = image;
  }
  t_errorCode = 0;
  if (!XShmGetImage(d, DefaultRootWindow(d), c.shmImage, sx, sy, AllPlanes) || (XSync(d, False), t_errorCode)) {
    return false;
  }
  Store(c.shmImage, MasksOf(DefaultVisual(d, DefaultScreen(d))), w, h, t, dx, dy);
  return true;
}

bool ValidTarget(const ScreenPixels& t) {
  return t.pixels && t.width > 0 && t.height > 0 && std::abs(int64_t(t.stride)) >= int64_t(t.width) * 4;
}

std::mutex g_wheelLock;
int64_t g_wheelRemainder = 0;

}  // namespace

uint32_t KeysymOfVirtualKey(uint32_t virtualKey) { return virtualKey < 256 ? kKeysyms[virtualKey] : 0; }

bool GetScreenSize(int32_t* width, int32_t* height) {
  Display* d = Connect();
  if (!d) return false;
  *width = DisplayWidth(d, DefaultScreen(d));
  *height = DisplayHeight(d, DefaultScreen(d));
  return true;
}

bool GetCaptureWindowSize(uint64_t window, int32_t* width, int32_t* height) {
  Display* d = Connect();
  if (!d || !window) return false;
  XWindowAttributes a;
  t_errorCode = 0;
  if (!XGetWindowAttributes(d, ::Window(window), &a) || t_errorCode) return false;
  *width = a.width;
  *height = a.height;
  return true;
}

bool CaptureWindowPixels(uint64_t window, const ScreenPixels& target) {
  Display* d = Connect();
  if (!d || !window || !ValidTarget(target)) return false;
  const ::Window w = ::Window(window);
  XWindowAttributes a;
  t_errorCode = 0;
  if (!XGetWindowAttributes(d, w, &a) || t_errorCode) return false;
  ClearTarget(target);
  const int32_t cw = std::min(a.width, target.width), ch = std::min(a.height, target.height);
  const Masks masks = MasksOf(a.visual);

  // A redirected window keeps its whole contents in its pixmap.
  if (t_connection.composite) {
    t_errorCode = 0;
    Pixmap pixmap = XCompositeNameWindowPixmap(d, w);
    XSync(d, False);
    if (t_errorCode == 0 && pixmap) {
      const bool ok = GetImageInto(d, pixmap, 0, 0, cw, ch, masks, target, 0, 0);
      XFreePixmap(d, pixmap);
      XSync(d, False);
      if (ok) return true;
    }
  }
  // Else the part of the window that lies on the screen.
  if (a.map_state != IsViewable) return true;
  int rootX = 0, rootY = 0;
  ::Window child;
  if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rootX, &rootY, &child)) return true;
  const int32_t sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  const int32_t x0 = std::max(0, -rootX), y0 = std::max(0, -rootY);
  const int32_t x1 = int32_t(std::min<int64_t>(cw, int64_t(sw) - rootX));
  const int32_t y1 = int32_t(std::min<int64_t>(ch, int64_t(sh) - rootY));
  if (x1 <= x0 || y1 <= y0) return true;
  GetImageInto(d, w, x0, y0, x1 - x0, y1 - y0, masks, target, x0, y0);
  return true;
}

bool CaptureScreenPixels(int32_t x, int32_t y, const ScreenPixels& target) {
  Display* d = Connect();
  if (!d || !ValidTarget(target)) return false;
  const int32_t sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t(x) + target.width, sw);
  const int64_t bottom = std::min<int64_t>(int64_t(y) + target.height, sh);
  const bool whole = left == x && top == y && right - left == target.width && bottom - top == target.height;
  if (!whole) ClearTarget(target);
  if (right <= left || bottom <= top) return true;
  const int32_t w = int32_t(right - left), h = int32_t(bottom - top);
  const int32_t dx = int32_t(left - x), dy = int32_t(top - y);
  if (ShmGetInto(t_connection, int32_t(left), int32_t(top), w, h, target, dx, dy)) return true;
  return GetImageInto(d, DefaultRootWindow(d), int32_t(left), int32_t(top), w, h,
                      MasksOf(DefaultVisual(d, DefaultScreen(d))), target, dx, dy);
}

bool InjectKey(uint32_t virtualKey, bool release) {
  Display* d = Connect();
  if (!d || !t_connection.xtest) return false;
  const uint32_t sym = KeysymOfVirtualKey(virtualKey);
  const KeyCode code = sym ? XKeysymToKeycode(d, sym) : 0;
  if (!code) return false;
  XTestFakeKeyEvent(d, code, release ? False : True, CurrentTime);
  XSync(d, False);
  return true;
}

bool InjectButton(uint32_t button, bool release) {
  Display* d = Connect();
  if (!d || !t_connection.xtest || button == 0 || button > 255) return false;
  XTestFakeButtonEvent(d, button, release ? False : True, CurrentTime);
  XSync(d, False);
  return true;
}

bool InjectWheel(int64_t units) {
  Display* d = Connect();
  if (!d || !t_connection.xtest) return false;
  int64_t notches;
  {
    std::lock_guard<std::mutex> lock(g_wheelLock);
    const int64_t total = g_wheelRemainder + std::clamp<int64_t>(units, INT64_MIN / 2, INT64_MAX / 2);
    notches = total / kWheelUnitsPerNotch;
    g_wheelRemainder = total - notches * kWheelUnitsPerNotch;
  }
  notches = std::clamp<int64_t>(notches, -kMaxWheelNotches, kMaxWheelNotches);
  const unsigned button = notches > 0 ? 4 : 5;
  for (int64_t i = 0; i < (notches > 0 ? notches : -notches); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
  XSync(d, False);
  return true;
}

bool InjectRelativeMove(int32_t dx, int32_t dy) {
  Display* d = Connect();
  if (!d || !t_connection.xtest) return false;
  XTestFakeRelativeMotionEvent(d, dx, dy, CurrentTime);
  XSync(d, False);
  return true;
}

bool InjectNormalizedMove(int64_t x, int64_t y) {
  Display* d = Connect();
  if (!d || !t_connection.xtest) return false;
  const int64_t sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  if (sw <= 0 || sh <= 0) return false;
  // Rounded, so that a pixel taken to 0..65535 and back is itself again.
  const int64_t px = std::clamp<int64_t>((std::clamp<int64_t>(x, 0, 65535) * sw + 32767) / 65535, 0, sw - 1);
  const int64_t py = std::clamp<int64_t>((std::clamp<int64_t>(y, 0, 65535) * sh + 32767) / 65535, 0, sh - 1);
  XTestFakeMotionEvent(d, DefaultScreen(d), int(px), int(py), CurrentTime);
  XSync(d, False);
  return true;
}

namespace {

// The items of a window property of the given type; empty when absent.
std::vector<unsigned long> ReadListProperty(Display* d, ::Window w, const char* name, Atom type, int format) {
  std::vector<unsigned long> out;
  Atom property = XInternAtom(d, name, True);
  if (property == None) return out;
  Atom actual = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  t_errorCode = 0;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &actualFormat, &count, &after, &data) ==
          Success &&
      t_errorCode == 0 && data && actual == type && actualFormat == format && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as long
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

std::string WindowTitle(Display* d, ::Window w) {
  std::string title;
  Atom property = XInternAtom(d, "_NET_WM_NAME", True);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
  if (property != None && utf8 != None) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    t_errorCode = 0;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, utf8, &actual, &format, &count, &after, &data) == Success &&
        t_errorCode == 0 && data && actual == utf8 && format == 8)
      title.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    if (!title.empty()) return title;
  }
  XTextProperty text{};
  t_errorCode = 0;
  if (XGetWMName(d, w, &text) && t_errorCode == 0 && text.value) {
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &n) >= Success && list && n > 0 && list[0]) title = list[0];
    if (list) XFreeStringList(list);
    XFree(text.value);
  }
  return title;
}

bool WindowManagerLists(Display* d) {
  return !ReadListProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, 32).empty();
}

}  // namespace

bool ListScreenWindows(std::vector<ScreenWindow>* windows) {
  windows->clear();
  Display* d = Connect();
  if (!d) return false;
  const ::Window root = DefaultRootWindow(d);
  // Both sources list the bottom of the stack first.
  std::vector<unsigned long> ids = ReadListProperty(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, 32);
  if (ids.empty()) {
    ::Window rootReturn, parent;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        t_errorCode = 0;
        if (XGetWindowAttributes(d, children[i], &a) && t_errorCode == 0 && a.map_state == IsViewable &&
            a.c_class == InputOutput)
          ids.push_back(children[i]);
      }
      if (children) XFree(children);
    }
  }
  for (auto it = ids.rbegin(); it != ids.rend(); ++it)
    windows->push_back({uint64_t(*it), WindowTitle(d, ::Window(*it))});
  return true;
}

bool ActivateScreenWindow(uint64_t window) {
  Display* d = Connect();
  if (!d || !window) return false;
  const ::Window w = ::Window(window);
  XWindowAttributes a;
  t_errorCode = 0;
  if (!XGetWindowAttributes(d, w, &a) || t_errorCode) return false;
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  if (WindowManagerLists(d)) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: the request is honoured
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    XMapRaised(d, w);
    XSync(d, False);
    t_errorCode = 0;
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
  }
  XSync(d, False);
  return true;
}

void TrapStrayX11Errors() { InstallErrorTrap(); }

namespace {

// A connection of its own for the test helpers. A server that resets when
// its last client leaves refuses connections for a moment: asked again for
// up to five seconds.
Display* OpenOwnConnectionForTests() {
  Display* d = XOpenDisplay(nullptr);
  for (int tries = 0; !d && tries < 500; ++tries) {
    poll(nullptr, 0, 10);
    d = XOpenDisplay(nullptr);
  }
  return d;
}

// A window made and destroyed on d: its id names nothing any more.
::Window MakeGoneWindow(Display* d) {
  const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(d, w);
  return w;
}

}  // namespace

bool SendStrayX11WakeForTests() {
  Display* d = OpenOwnConnectionForTests();
  if (!d) return false;
  const ::Window w = MakeGoneWindow(d);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.format = 32;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

uint64_t MakeGoneX11WindowForTests() {
  Display* d = Connect();
  if (!d) return 0;
  const ::Window w = MakeGoneWindow(d);
  XSync(d, False);
  return w;
}

bool AskGoneX11WindowForTests() {
  Display* d = OpenOwnConnectionForTests();
  if (!d) return false;
  const ::Window w = MakeGoneWindow(d);
  XWindowAttributes a;
  const bool answered = XGetWindowAttributes(d, w, &a) == 0;
  XCloseDisplay(d);
  return answered;
}

namespace {

bool Translate(uint64_t from, uint64_t to, int32_t* x, int32_t* y) {
  Display* d = Connect();
  if (!d) return false;
  const ::Window root = DefaultRootWindow(d);
  int ox = 0, oy = 0;
  ::Window child;
  t_errorCode = 0;
  if (!XTranslateCoordinates(d, from ? ::Window(from) : root, to ? ::Window(to) : root, *x, *y, &ox, &oy, &child) ||
      t_errorCode)
    return false;
  *x = ox, *y = oy;
  return true;
}

}  // namespace

bool WindowToScreen(uint64_t window, int32_t* x, int32_t* y) { return window && Translate(window, 0, x, y); }
bool ScreenToWindow(uint64_t window, int32_t* x, int32_t* y) { return window && Translate(0, window, x, y); }

bool GetScreenWindowRect(uint64_t window, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0, ox = 0, oy = 0;
  if (!GetCaptureWindowSize(window, &w, &h) || !WindowToScreen(window, &ox, &oy)) return false;
  *x = ox, *y = oy, *width = w, *height = h;
  return true;
}

bool GetCursorImage(CursorImage* cursor) {
  *cursor = CursorImage();
  Display* d = Connect();
  if (!d) return false;
  XFixesCursorImage* image = t_connection.xfixes ? XFixesGetCursorImage(d) : nullptr;
  if (!image) {
    // No image: the position still comes from the pointer.
    ::Window rootReturn, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    cursor->x = rx, cursor->y = ry;
    return true;
  }
  cursor->x = image->x, cursor->y = image->y;
  cursor->serial = image->cursor_serial;
  cursor->hotX = image->xhot, cursor->hotY = image->yhot;
  cursor->width = image->width, cursor->height = image->height;
  const size_t n = size_t(image->width) * image->height;
  cursor->pixels.resize(n);
  // Xlib hands the 32-bit pixels out in unsigned longs.
  for (size_t i = 0; i < n; ++i) cursor->pixels[i] = uint32_t(image->pixels[i]);
  cursor->visible = true;
  XFree(image);
  return true;
}

void CloseScreenConnection() { t_connection.Close(); }

}  // namespace platform

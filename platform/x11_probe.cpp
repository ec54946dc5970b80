/*
 * Runs an Xvfb server as a child process and examines the windows on a display from outside, as a
 * separate X client. XvfbServer learns its display name from the child through a pipe, can export
 * it to the environment, and on stopping ends the child and restores DISPLAY. X11Probe opens its
 * own connection, finds top-level windows by title, reads their icons and pixels and injects input
 * with XTest. Without a connection its window list is empty and its other queries and inputs fail.
 */
#include "platform/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"

extern char** environ;

namespace platform {

namespace {

Display* Dpy(void* d) { return static_cast<Display*>(d); }

// An X error (a window that went away while we looked at it) must not end
// the process, which is what Xlib's default handler does.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Prefers _NET_WM_NAME, which is UTF-8, and falls back to the older WM_NAME, whose bytes are taken
// as they come. The length 1024 counts 32-bit units, so up to 4096 bytes are read.
std::string Title(Display* d, ::Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), count);
  } else {
    // A property of another type can still return data. It is freed and nulled here so that the
    // XFree at the end does not free it again.
    if (data) XFree(data);
    data = nullptr;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  if (data) XFree(data);
  return title;
}

// Number of zero bits below the mask: 0xFF00 gives 8. An empty mask gives 0 instead of looping
// forever.
int Shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

XvfbServer::~XvfbServer() { Stop(); }

// A negative display number lets the server pick a free one.
bool XvfbServer::Start(int width, int height, int timeoutMs) { return StartOn(-1, width, height, timeoutMs); }

namespace {
// Width, height and colour depth as Xvfb's -screen option takes them: 1024 by 768 gives
// "1024x768x24".
std::string ScreenSize(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height) + "x24";
}
}  // namespace

bool XvfbServer::StartOn(int displayNumber, int width, int height, int timeoutMs) {
  const std::string screen = ScreenSize(width, height);
  return Spawn(displayNumber, &screen, 1, timeoutMs);
}

bool XvfbServer::StartTwoScreensOn(int displayNumber, int width0, int height0, int width1, int height1,
                                   int timeoutMs) {
  const std::string screens[2] = {ScreenSize(width0, height0), ScreenSize(width1, height1)};
  return Spawn(displayNumber, screens, 2, timeoutMs);
}

// Ends any server this object already runs, then starts a new one and waits until it reports its
// display. On failure nothing is left running.
bool XvfbServer::Spawn(int displayNumber, const std::string* screens, int screenCount, int timeoutMs) {
  Stop();
  int fds[2];
  if (pipe(fds) != 0) return false;
  // The child must inherit the write end, whose number it gets on the command line, but has no use
  // for the read end.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::string fd = std::to_string(fds[1]);
  // argv keeps pointers into fd, wanted and screens, so these strings must stay unchanged until
  // the spawn.
  std::string wanted = displayNumber >= 0 ? ":" + std::to_string(displayNumber) : std::string();
  static const char* const kScreenNumbers[] = {"0", "1"};
  std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str()};
  for (int i = 0; i < screenCount && i < 2; ++i) {
    argv.push_back("-screen");
    argv.push_back(kScreenNumbers[i]);
    argv.push_back(screens[i].c_str());
  }
  for (const char* a : {"-nolisten", "tcp"}) argv.push_back(a);
  if (!wanted.empty()) argv.push_back(wanted.c_str());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, a server that dies early shows up as end of file on the pipe
  // rather than as a full timeout.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  // Set before the wait, so that Stop can end a server that never reports.
  m_pid = pid;
  // The server writes its display number once it accepts clients.
  std::string number;
  uint64_t end = TickCount64() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    uint64_t now = TickCount64();
    if (now >= end) break;
    pollfd p{fds[0], POLLIN, 0};
    // Waits for what is left of the total time, not for the full timeout per byte. The number ends
    // at the newline: "99\n" gives display ":99".
    if (poll(&p, 1, static_cast<int>(end - now)) <= 0) break;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    Stop();
    return false;
  }
  m_display = ":" + number;
  return true;
}

void XvfbServer::Stop() {
  if (m_exported) {
    const char* now = getenv("DISPLAY");
    // DISPLAY is put back only if it still names this server; a value set by someone else since
    // then stays. This has to come before m_display is cleared.
    if (now && m_display == now) {
      if (m_hadDisplay)
        setenv("DISPLAY", m_previousDisplay.c_str(), 1);
      else
        unsetenv("DISPLAY");
    }
    m_exported = false;
  }
  // kill with 0 or a negative pid would signal a whole process group. The test also makes a
  // repeated Stop harmless.
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  // Gives the server about two seconds (200 times 10 ms) to exit by itself. waitpid also reaps it,
  // so no zombie remains.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = 0;
      m_display.clear();
      return;
    }
    Sleep(10);
  }
  kill(m_pid, SIGKILL);
  // May block without a limit, since SIGKILL cannot be caught or ignored.
  waitpid(m_pid, nullptr, 0);
  m_pid = 0;
  m_display.clear();
}

void XvfbServer::ExportDisplay() const {
  // Saved on the first export alone; a second call would otherwise record this server's own name
  // as the previous one. m_hadDisplay tells an unset variable from an empty one.
  if (!m_exported) {
    const char* previous = getenv("DISPLAY");
    m_hadDisplay = previous != nullptr;
    m_previousDisplay = previous ? previous : "";
    m_exported = true;
  }
  setenv("DISPLAY", m_display.c_str(), 1);
  // A program that prefers Wayland would otherwise pass this server by.
  unsetenv("WAYLAND_DISPLAY");
}

X11Probe::~X11Probe() {
  if (m_display) XCloseDisplay(Dpy(m_display));
}

bool X11Probe::Open(const std::string& display) {
  // The handler is global to the process and so covers every Xlib connection in it, not just this
  // one.
  XSetErrorHandler(IgnoreXError);
  m_display = XOpenDisplay(display.c_str());
  if (!m_display) return false;
  int event, error, major, minor;
  // Without XTest no input can be injected, so Open reports failure although the connection
  // exists; the destructor closes it.
  return XTestQueryExtension(Dpy(m_display), &event, &error, &major, &minor);
}

// Lists the mapped children of the default screen's root, from the bottom of the stack to the top.
// Windows on another screen of the same display are not included.
std::vector<X11Probe::Window> X11Probe::TopLevelWindows() {
  std::vector<Window> out;
  Display* d = Dpy(m_display);
  if (!d) return out;
  ::Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    // A window can vanish after XQueryTree returned it; the call then fails and the window is
    // skipped.
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    Window w;
    w.id = children[i];
    w.titleUtf8 = Title(d, children[i]);
    w.x = a.x;
    w.y = a.y;
    w.width = a.width;
    w.height = a.height;
    out.push_back(w);
  }
  if (children) XFree(children);
  return out;
}

// Looks at least once, even with a timeout of 0. If several windows share the title, the lowest in
// the stack is returned.
bool X11Probe::WaitForWindow(const std::string& titleUtf8, int timeoutMs, Window* out) {
  uint64_t end = TickCount64() + static_cast<uint64_t>(timeoutMs);
  do {
    for (const Window& w : TopLevelWindows())
      if (w.titleUtf8 == titleUtf8) {
        if (out) *out = w;
        return true;
      }
    Sleep(10);
  } while (TickCount64() < end);
  return false;
}

bool X11Probe::WaitForWindowGone(const std::string& titleUtf8, int timeoutMs) {
  uint64_t end = TickCount64() + static_cast<uint64_t>(timeoutMs);
  do {
    bool present = false;
    for (const Window& w : TopLevelWindows()) present |= w.titleUtf8 == titleUtf8;
    if (!present) return true;
    Sleep(10);
  } while (TickCount64() < end);
  return false;
}

// Reports the size of the icon image with the largest area, or 0 by 0 and false when there is
// none.
bool X11Probe::IconSize(const Window& window, int* width, int* height) {
  Display* d = Dpy(m_display);
  if (!d) return false;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  *width = *height = 0;
  if (XGetWindowProperty(d, window.id, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success ||
      !data) {
    return false;
  }
  // Images of {width, height, pixels...}; format-32 items are longs here.
  const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i + 2 <= count;) {
    unsigned long w = items[i], h = items[i + 1];
    // Stops at an image whose pixels would run past the data. A 16 by 16 image takes 2 + 256
    // items, so the next header is 258 further on.
    if (w * h > count - i - 2) break;
    if (static_cast<int>(w * h) > *width * *height) {
      *width = static_cast<int>(w);
      *height = static_cast<int>(h);
    }
    i += 2 + w * h;
  }
  XFree(data);
  return *width > 0;
}

bool X11Probe::Capture(const Window& window, PixelImage* out) {
  Display* d = Dpy(m_display);
  if (!d) return false;
  XSync(d, False);
  // Gives null when the window is gone, unmapped or partly off the screen; IgnoreXError keeps that
  // error from ending the process.
  XImage* image = XGetImage(d, window.id, 0, 0, static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  if (!image) return false;
  // The shifts come from the image's own masks, so the channel order of the server does not
  // matter.
  int rs = Shift(image->red_mask), gs = Shift(image->green_mask), bs = Shift(image->blue_mask);
  *out = PixelImage(window.width, window.height);
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      uint32_t r = (p & image->red_mask) >> rs, g = (p & image->green_mask) >> gs, b = (p & image->blue_mask) >> bs;
      // Opaque ARGB: red 0x33, green 0x66 and blue 0x99 become 0xFF336699. This counts on channels
      // of eight bits.
      out->pixels[static_cast<size_t>(y) * window.width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  XDestroyImage(image);
  return true;
}

// Takes X keysym names such as "Return". The key goes to whichever window has the focus, and no
// Shift is added, so "A" presses the same key as "a".
bool X11Probe::PressKey(const char* keysymName, bool alt) {
  Display* d = Dpy(m_display);
  if (!d) return false;
  KeySym sym = XStringToKeysym(keysymName);
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  KeyCode altCode = XKeysymToKeycode(d, XK_Alt_L);
  // Checked before anything is pressed, so a failure cannot leave Alt held down.
  if (!code || (alt && !altCode)) return false;
  if (alt) XTestFakeKeyEvent(d, altCode, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (alt) XTestFakeKeyEvent(d, altCode, False, 0);
  // Returns once the server has processed the events; the receiving program may not have handled
  // them yet.
  XSync(d, False);
  return true;
}

bool X11Probe::Click(const Window& window, int x, int y, int button) {
  Display* d = Dpy(m_display);
  if (!d) return false;
  int rootX, rootY;
  ::Window child;
  // XTest works in root coordinates: point (10, 20) in a window at (100, 50) becomes (110, 70).
  // The click lands on whatever window is on top there.
  if (!XTranslateCoordinates(d, window.id, DefaultRootWindow(d), x, y, &rootX, &rootY, &child)) return false;
  XTestFakeMotionEvent(d, DefaultScreen(d), rootX, rootY, 0);
  XSync(d, False);
  XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, 0);
  XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, 0);
  XSync(d, False);
  return true;
}

}  // namespace platform

// Looking at and driving windows on an X display from outside the program's
// own UI, as a user would: for tests of real windows and for screenshots.
//
// XvfbServer runs a private virtual X server; X11Probe is a separate X
// client that finds top-level windows by title, reads their pixels from the
// server and sends keys and clicks through the XTEST extension.
#pragma once
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace platform {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();  // stops the server
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb on a free display number and waits (up to timeoutMs) until
  // it accepts clients. False when Xvfb is not installed or does not come up.
  bool Start(int width, int height, int timeoutMs);
  // The same on the given display number; false when it is taken.
  bool StartOn(int number, int width, int height, int timeoutMs);
  // Two screens (X screens 0 and 1, each a display of its own for SDL).
  bool StartTwoScreensOn(int number, int width0, int height0, int width1, int height1, int timeoutMs);
  void Stop();
  // ":N" while running.
  const std::string& Display() const { return m_display; }
  // Makes this process's X clients (SDL included) use the server; Stop
  // gives DISPLAY its former value back while it still names the server, so
  // later clients do not reach whatever server takes the number next.
  void ExportDisplay() const;

 private:
  bool Spawn(int number, const std::string* screens, int screenCount, int timeoutMs);

  int m_pid = 0;
  std::string m_display;
  mutable bool m_exported = false;
  mutable bool m_hadDisplay = false;
  mutable std::string m_previousDisplay;
};

class X11Probe {
 public:
  X11Probe() = default;
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  bool Open(const std::string& display);

  struct Window {
    unsigned long id = 0;
    std::string titleUtf8;
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
  };
  // Mapped top-level windows (children of the root) with their titles.
  std::vector<Window> TopLevelWindows();
  bool WaitForWindow(const std::string& titleUtf8, int timeoutMs, Window* out);
  bool WaitForWindowGone(const std::string& titleUtf8, int timeoutMs);

  // The largest image of the window's icon (_NET_WM_ICON); false when it
  // has none.
  bool IconSize(const Window& window, int* width, int* height);

  // The window's pixels as the server holds them (opaque 0xFFRRGGBB).
  bool Capture(const Window& window, PixelImage* out);

  // Keys by X keysym name ("Return", "Escape", "space", "a", ...), with Alt
  // held when asked; they go to the window that has the input focus.
  bool PressKey(const char* keysymName, bool alt = false);
  // A click at a point of the window (button 1 left, 3 right).
  bool Click(const Window& window, int x, int y, int button);

 private:
  void* m_display = nullptr;  // Display*
};

}  // namespace platform

// Displays (monitors) and their modes, from SDL's video displays. Every
// call runs on the UI thread (started when it does not run); without one
// there are no displays.
//
// Switching a display's mode (ChangeDisplayMode) makes that mode the
// display's mode as this program sees it: its bounds and current mode
// report it, and an engine window that covers the whole display without a
// frame (a WS_POPUP without caption, as games make for full-screen play)
// shows full-screen in that mode. Restoring gives the desktop back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform {

struct DisplayMode {
  int32_t width = 0, height = 0;
  int32_t bitsPerPixel = 0;
  int32_t refreshRate = 0;  // Hz; 0 when the display does not tell

  bool operator==(const DisplayMode&) const = default;
};

int DisplayCount();
// "\\.\DISPLAY1" for display 0, "\\.\DISPLAY2" for display 1 ...; empty for
// a display that does not exist.
std::string DisplayDeviceName(int display);
// The display of a device name (compared without ASCII case); a null or
// empty name is display 0. -1 for a name no display has.
int FindDisplay(const char* deviceName);
// Screen rectangles of the whole display and of the part that windows may
// take (without panels and task bars).
bool GetDisplayBounds(int display, WindowRect* bounds);
bool GetDisplayWorkArea(int display, WindowRect* area);
// The display that the rectangle overlaps most, else the one nearest to it;
// -1 without displays.
int DisplayFromRect(const WindowRect& rect);

// The display's modes in the order SDL gives them; always holds at least
// the desktop mode.
bool ListDisplayModes(int display, std::vector<DisplayMode>* modes);
bool GetCurrentDisplayMode(int display, DisplayMode* mode);
// Makes one of the display's listed modes (same size and depth, and the
// same refresh rate unless 0) its mode; a null mode restores the desktop
// mode. False for a mode the display does not list.
bool ChangeDisplayMode(int display, const DisplayMode* mode);
// The mode set by ChangeDisplayMode; false while the desktop mode holds.
bool GetChangedDisplayMode(int display, DisplayMode* mode);

// For tests: what ListDisplayModes reports for the display (an empty list
// gives the real modes back).
void SetTestDisplayModes(int display, const std::vector<DisplayMode>& modes);

}  // namespace platform

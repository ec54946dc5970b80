// MGLDisplayMode: the monitors and display modes a generic window uses,
// over the engine's EDisplayMode (zsl/e_display_mode.h): which monitor
// holds a window, its rectangles and refresh rate, fitting a window to it,
// and switching a monitor's mode for full screen.
//
// Invariant: IsChanged() is true from a successful ChangeDisplay until
// RestoreDisplay; while it is, the destructor gives the desktop its mode
// back, so a window that dies in full screen never leaves the screen
// switched. Every operation holds the object's mutex: the UI thread
// switches modes while a rendering thread asks for the refresh rate.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zsl/e_display_mode.h"

namespace MirelGL {

struct MGLImageRect;

class MGLDisplayMode {
 public:
  MGLDisplayMode() = default;
  MGLDisplayMode(const MGLDisplayMode&) = delete;
  MGLDisplayMode& operator=(const MGLDisplayMode&) = delete;
  // Restores a display it changed.
  ~MGLDisplayMode() = default;

  // The device name of the monitor nearest to the rectangle (and its
  // handle); false when there is no monitor.
  bool FindMonitor(const MGLImageRect& rect, std::string* device, EDisplayMode::MonitorHandle* monitor);
  // The monitor's bounds and work area: 0, or 1 when no monitor has the name.
  int32_t GetMonitorRect(const char* device, MGLImageRect* monitor, MGLImageRect* workArea);
  // The monitors' bounds in the system's order: 0, or 1 when they cannot be
  // enumerated (no display service or no monitor).
  int32_t EnumerateMonitors(std::vector<MGLImageRect>* monitors);
  // Moves the window rectangle inside its monitor (fitLayout 1 for a
  // laid-out window, 0 for a new or resized one; both keep the size).
  void FitWindowRect(MGLImageRect* rect, int32_t fitLayout);
  // The monitor's refresh rate in Hz; 0 unknown.
  uint32_t GetRefreshRate(const char* device);
  // Switches the monitor (null: the primary one) to the size, depth (0:
  // the screen's) and rate (0: any): 1 on success, 0 when no such mode
  // or the switch fails.
  int32_t ChangeDisplay(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t refreshRate,
                        const char* device);
  // Gives the desktop its mode back: true when nothing is changed any more.
  bool RestoreDisplay();
  bool IsChanged();

 private:
  std::mutex m_mutex;
  EDisplayMode m_mode;
};

}  // namespace MirelGL

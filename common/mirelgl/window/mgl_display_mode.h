// MGLDisplayMode: the engine's access to the display configuration: the
// monitor of a window rectangle, its rectangles, keeping a window on its
// monitor, picking and applying a full-screen display mode and giving the
// desktop its mode back, the desktop's bit depth and refresh rate.
//
// Monitors are the platform's displays; a monitor handle is the display's
// index + 1 (0 is none), as EDisplayMode hands them out, and a device name
// is "\\.\DISPLAYn" in UTF-16. The monitor questions need the display
// service (LoadMonitorFunctions); without it they fail with their failure
// results.
//
// Invariants:
// - modeChanged is set from a successful ChangeDisplayMode until a
//   successful restore (explicit or in the destructor); a failed restore
//   keeps it, so the destructor tries again and a window that dies in full
//   screen never leaves the screen switched.
// - mode is the last mode FindDisplayMode chose (cleared at first); its
//   dmSize and dmFields are set by every FindDisplayMode.
// - Every operation holds the object's mutex: the UI thread switches modes
//   while a rendering thread asks for the refresh rate.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "zsl/e_display_mode.h"
#include "zsl/e_string.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

struct MGLImageRect;
struct MGLPoint;
struct MGLSize;

class MGLDisplayMode : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLDisplayMode, ZSLObject)
 public:
  typedef EDisplayMode::MonitorHandle MonitorHandle;

  // Match levels of FindDisplayMode.
  enum : int32_t {
    matchNone = 0,       // no mode at least as large
    matchLarger = 1,     // the larger mode with the smallest width + height
    matchSize = 2,       // the exact size
    matchBits = 3,       // the exact size with enough bits
    matchFrequency = 4,  // and the exact frequency
  };

  MGLDisplayMode();
  MGLDisplayMode(const MGLDisplayMode&) = delete;
  MGLDisplayMode& operator=(const MGLDisplayMode&) = delete;
  // Restores a display it changed (the result is not asked for).
  ~MGLDisplayMode() override;

  // Once: finds out whether the display service answers.
  void LoadMonitorFunctions();
  // Appends every monitor's handle in the system's order: 0, or 1 without
  // the display service.
  int32_t EnumerateMonitors(std::vector<MonitorHandle>* monitors);
  // The device name of the monitor nearest to the rectangle into name (and
  // its handle into *monitor when asked for): the name's text, or null
  // with name emptied.
  const char16_t* GetMonitorFromRect(EWideString& name, const MGLImageRect& rect, MonitorHandle* monitor);
  // The monitor's full and work rectangles (either may be null): 0, or 1
  // for an unknown monitor or without the display service.
  int32_t GetMonitorRects(MonitorHandle monitor, MGLImageRect* monitorRect, MGLImageRect* workRect);
  // The first monitor whose device name is exactly the name (case counts):
  // 0 with the outputs filled, else 1.
  int32_t FindMonitorByName(const char16_t* name, MGLImageRect* monitorRect, MGLImageRect* workRect,
                            MonitorHandle* monitor);
  // Moves the rectangle onto the monitor nearest to it (the primary
  // screen's size when there is none); unless keepSize, a rectangle still
  // reaching past the monitor is narrowed to it.
  void FitRectToMonitor(MGLPoint* position, MGLSize* size, bool keepSize);
  // The DirectDraw device of a monitor: this system has no DirectDraw, so
  // always null and the outputs stay untouched.
  GUID* GetDirectDrawDeviceGuid(GUID* guid, MonitorHandle monitor, int32_t* index);
  // The desktop's bits per pixel as stored (32 for a 24-bit colour in
  // 32-bit pixels); 0 without a screen.
  static int32_t GetDesktopBitDepth();
  // The refresh rate of the device (null: the primary one) in Hz; 0 when
  // unknown.
  static uint32_t GetDisplayFrequency(const char16_t* device);
  // Chooses the display mode for width x height, bits (0: the desktop's)
  // and frequency (0: the device's current one) among the device's listed
  // modes into mode; returns the match level.
  int32_t FindDisplayMode(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t frequency,
                          const char16_t* device);
  // Switches the device (null: the primary one) to mode: 0, or 1 when the
  // platform refuses.
  int32_t ChangeDisplayMode(const char16_t* device);
  // Gives the desktop its mode back after a change: 0, or 1 when that
  // fails. Without a change nothing is called.
  int32_t RestoreDisplayMode();

  const DEVMODEA& GetMode() const { return m_mode; }
  bool IsModeChanged();

 private:
  int32_t RestoreUnlocked();
  bool MonitorRectsUnlocked(MonitorHandle monitor, MGLImageRect* monitorRect, MGLImageRect* workRect);

  std::mutex m_mutex;
  DEVMODEA m_mode;
  uint8_t m_bModeChanged = 0;
  bool m_bLoaded = false;            // LoadMonitorFunctions ran
  bool m_bMonitorFunctions = false;  // and the display service answered
  // The displays ChangeDisplayMode switched, restored by the restore.
  std::vector<int> m_changedDisplays;
};

}  // namespace MirelGL

// EDisplayMode: one display mode, the switch to it for full-screen play and
// back, and questions about monitors: the monitor of a window rectangle, a
// rectangle fitted to it, the screen's depth and refresh rate, and the
// modes of a size. Displays come from the platform layer (display.h); their
// device names are "\\.\DISPLAY1", "\\.\DISPLAY2", ...
//
// Invariants:
// - m_nChanged is 1 from a successful ChangeMode until RestoreMode; while
//   it is 1 this object is responsible for the screen, and its destruction
//   restores the display.
// - The monitor questions need the display service (LoadMonitorFunctions);
//   without it they fail softly: a null name, 1, or the primary screen.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/window.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"

// A display mode in the layout the engine's callers fill and read (156
// bytes); only the display fields mean anything here.
struct DEVMODEA {
  char dmDeviceName[32];
  uint16_t dmSpecVersion;
  uint16_t dmDriverVersion;
  uint16_t dmSize;
  uint16_t dmDriverExtra;
  uint32_t dmFields;
  int32_t dmPositionX;
  int32_t dmPositionY;
  uint32_t dmDisplayOrientation;
  uint32_t dmDisplayFixedOutput;
  int16_t dmColor;
  int16_t dmDuplex;
  int16_t dmYResolution;
  int16_t dmTTOption;
  int16_t dmCollate;
  char dmFormName[32];
  uint16_t dmLogPixels;
  uint32_t dmBitsPerPel;
  uint32_t dmPelsWidth;
  uint32_t dmPelsHeight;
  uint32_t dmDisplayFlags;
  uint32_t dmDisplayFrequency;
  uint32_t dmICMMethod;
  uint32_t dmICMIntent;
  uint32_t dmMediaType;
  uint32_t dmDitherType;
  uint32_t dmReserved1;
  uint32_t dmReserved2;
  uint32_t dmPanningWidth;
  uint32_t dmPanningHeight;
};
static_assert(sizeof(DEVMODEA) == 156 && offsetof(DEVMODEA, dmBitsPerPel) == 104 &&
                  offsetof(DEVMODEA, dmDisplayFrequency) == 120,
              "the display-mode record keeps its 156-byte layout");

// The bounds of a monitor and the part of it that windows may take.
struct MONITORINFO {
  uint32_t cbSize;
  platform::WindowRect rcMonitor;
  platform::WindowRect rcWork;
  uint32_t dwFlags;  // kMonitorPrimary for the primary monitor
};

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

class EDisplayMode : public ZSLObject, public DEVMODEA {
  ZSL_DECLARE_CLASS(EDisplayMode, ZSLObject)

 public:
  // A monitor: its display number + 1; 0 for none.
  typedef uintptr_t MonitorHandle;

  static constexpr uint16_t kDevModeSize = 156;
  static constexpr uint32_t DM_BITSPERPEL = 0x00040000;
  static constexpr uint32_t DM_PELSWIDTH = 0x00080000;
  static constexpr uint32_t DM_PELSHEIGHT = 0x00100000;
  static constexpr uint32_t DM_DISPLAYFLAGS = 0x00200000;
  static constexpr uint32_t DM_DISPLAYFREQUENCY = 0x00400000;
  // The fields a selected mode sets.
  static constexpr uint32_t kSelectedFields =
      DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  static constexpr uint32_t kMonitorPrimary = 1;

  EDisplayMode();
  EDisplayMode(const EDisplayMode&) = delete;
  EDisplayMode& operator=(const EDisplayMode&) = delete;
  ~EDisplayMode() override;

  // Once: finds out whether the display service answers.
  void LoadMonitorFunctions();
  // The device name of the monitor nearest the rectangle into name (and its
  // handle into *monitor); the name's text, or null with name emptied.
  const char* GetMonitorDeviceName(EString& name, const platform::WindowRect* rect, MonitorHandle* monitor);
  // 0, or 1 for an unknown monitor or without the display service.
  ZSLResult GetMonitorInfo(MonitorHandle monitor, MONITORINFO* info);
  // Moves the rectangle (x, y, width, height) inside the monitor nearest to
  // it; with shrink a rectangle still too large is cut to the monitor.
  void FitWindowToMonitor(int32_t* x, int32_t* y, int32_t* width, int32_t* height, uint8_t shrink);
  // The device of a monitor for the DirectDraw interface, which this
  // system has not: always null, with the index cleared.
  static GUID* FindDirectDrawDevice(GUID* guid, MonitorHandle monitor, int32_t* index);
  // The primary screen's bits per pixel as stored (a 24-bit colour in 32-bit
  // pixels is 32); 0 without a screen.
  static int32_t GetScreenBitsPerPixel();
  // The device's refresh rate in Hz; 0 when unknown.
  static uint32_t GetDisplayFrequency(const char* device);
  // A new array of copies of the device's modes of that size, in the
  // device's order, keeping those of the bits per pixel and frequency asked
  // for (0: any); null when the array cannot be made.
  static EObjArray<DEVMODEA>* EnumerateModes(int32_t width, int32_t height, int32_t bitsPerPixel,
                                             uint32_t frequency, const char* device);
  // Holds the first of the device's modes with the size, bits (0: the
  // screen's) and frequency (0: the device's current one, any when unknown);
  // 0 when found, 1 otherwise.
  ZSLResult SelectMode(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t frequency,
                       const char* device);
  // Switches the device (null: the primary one) to the held mode: 0, or 1.
  ZSLResult ChangeMode(const char* device);
  // Gives the displays their desktop modes back when this object changed
  // one: 0, or 1 when that fails.
  ZSLResult RestoreMode();

  uint32_t IsChanged() const { return m_nChanged; }
  DEVMODEA& GetMode() { return *this; }

 protected:
  uint32_t m_nChanged = 0;
  bool m_bLoaded = false;            // LoadMonitorFunctions ran
  bool m_bMonitorFunctions = false;  // and the display service answered
};

/*
 * Looks up, selects, applies and undoes display modes through the platform display layer.
 * SelectMode copies listed modes into the object's own DEVMODEA part and ChangeMode reads size,
 * depth and rate back from there, so the record must be filled before the change. RestoreMode,
 * which the destructor also runs, undoes the switch while m_nChanged is set. The monitor questions
 * first go through LoadMonitorFunctions, whose answer is kept for the life of the object.
 */
#include "zsl/e_display_mode.h"

#include <cstring>
#include <vector>

#include "platform/display.h"

ZSL_IMPLEMENT_CLASS(EDisplayMode)

namespace {

int DisplayOf(const char* device) { return platform::FindDisplay(device); }

// The record EnumDisplaySettings-style listing gives for a mode.
void FillMode(DEVMODEA* out, const platform::DisplayMode& mode, const std::string& device) {
  // Clearing first keeps the device name terminated, as strncpy copies at most 31 characters, and
  // leaves the fields not set below at 0.
  memset(out, 0, sizeof *out);
  strncpy(out->dmDeviceName, device.c_str(), sizeof out->dmDeviceName - 1);
  out->dmSize = EDisplayMode::kDevModeSize;
  out->dmFields = EDisplayMode::kSelectedFields;
  out->dmBitsPerPel = static_cast<uint32_t>(mode.bitsPerPixel);
  out->dmPelsWidth = static_cast<uint32_t>(mode.width);
  out->dmPelsHeight = static_cast<uint32_t>(mode.height);
  out->dmDisplayFrequency = static_cast<uint32_t>(mode.refreshRate);
}

}  // namespace

EDisplayMode::EDisplayMode() : DEVMODEA{} {}

EDisplayMode::~EDisplayMode() {
  if (m_nChanged) RestoreMode();
}

void EDisplayMode::LoadMonitorFunctions() {
  if (m_bLoaded) return;
  // Set before the answer is known, so a display count of 0 is remembered too and not asked for
  // again.
  m_bLoaded = true;
  m_bMonitorFunctions = platform::DisplayCount() > 0;
}

const char* EDisplayMode::GetMonitorDeviceName(EString& name, const platform::WindowRect* rect,
                                               MonitorHandle* monitor) {
  LoadMonitorFunctions();
  // Both results are reset before the early returns, so a failed call leaves no earlier monitor
  // behind.
  name = "";
  if (monitor) *monitor = 0;
  if (!m_bMonitorFunctions || !rect) return nullptr;
  int display = platform::DisplayFromRect(*rect);
  if (display < 0) return nullptr;
  name = platform::DisplayDeviceName(display).c_str();
  if (monitor) *monitor = static_cast<MonitorHandle>(display) + 1;
  return name.GetString();
}

ZSLResult EDisplayMode::GetMonitorInfo(MonitorHandle monitor, MONITORINFO* info) {
  LoadMonitorFunctions();
  // The upper limit keeps the number within int: handle 0x7FFFFFFF is display 0x7FFFFFFE.
  if (!m_bMonitorFunctions || !info || monitor == 0 || monitor > 0x7FFFFFFF) return ZSL_FAILURE;
  int display = static_cast<int>(monitor - 1);
  // rcMonitor may already be filled when the work area fails, so info counts only on success.
  if (!platform::GetDisplayBounds(display, &info->rcMonitor) || !platform::GetDisplayWorkArea(display, &info->rcWork))
    return ZSL_FAILURE;
  info->dwFlags = display == 0 ? kMonitorPrimary : 0;
  return ZSL_SUCCESS;
}

void EDisplayMode::FitWindowToMonitor(int32_t* x, int32_t* y, int32_t* width, int32_t* height, uint8_t shrink) {
  platform::WindowRect rect{*x, *y, *x + *width, *y + *height};
  platform::WindowRect limits;
  EString name;
  MonitorHandle monitor;
  MONITORINFO info;
  if (GetMonitorDeviceName(name, &rect, &monitor) && GetMonitorInfo(monitor, &info) == ZSL_SUCCESS) {
    // The full bounds are used, not rcWork, so the window may cover areas the work area leaves
    // out.
    limits = info.rcMonitor;
  } else {
    platform::WindowRect primary;
    if (!platform::GetDisplayBounds(0, &primary)) return;  // no screen to fit to
    limits = {0, 0, primary.right - primary.left, primary.bottom - primary.top};
  }
  // The far edge is pulled in first and the near edge last, so a rectangle that is too large
  // starts at low. With limits 0 to 1920, position 100 and size 2000, the position becomes -80,
  // then 0, and shrink cuts the size to 1920.
  auto fit = [shrink](int32_t* position, int32_t* size, int32_t low, int32_t high) {
    if (*position + *size > high) *position = high - *size;
    if (*position < low) *position = low;
    if (shrink && *position + *size > high) *size = high - *position;
  };
  fit(x, width, limits.left, limits.right);
  fit(y, height, limits.top, limits.bottom);
}

GUID* EDisplayMode::FindDirectDrawDevice(GUID*, MonitorHandle, int32_t* index) {
  if (index) *index = 0;
  return nullptr;
}

int32_t EDisplayMode::GetScreenBitsPerPixel() {
  platform::DisplayMode mode;
  return platform::GetCurrentDisplayMode(0, &mode) ? mode.bitsPerPixel : 0;
}

uint32_t EDisplayMode::GetDisplayFrequency(const char* device) {
  int display = DisplayOf(device);
  platform::DisplayMode mode;
  // A negative rate counts as unknown; the cast would turn it into a huge number.
  if (display < 0 || !platform::GetCurrentDisplayMode(display, &mode) || mode.refreshRate < 0) return 0;
  return static_cast<uint32_t>(mode.refreshRate);
}

EObjArray<DEVMODEA>* EDisplayMode::EnumerateModes(int32_t width, int32_t height, int32_t bitsPerPixel,
                                                  uint32_t frequency, const char* device) {
  auto* modes = new EObjArray<DEVMODEA>;
  if (!modes) return nullptr;
  int display = DisplayOf(device);
  std::vector<platform::DisplayMode> listed;
  // An unknown device or a failed listing gives an empty array, not null.
  if (display < 0 || !platform::ListDisplayModes(display, &listed)) return modes;
  std::string name = platform::DisplayDeviceName(display);
  for (const platform::DisplayMode& m : listed) {
    // Width and height must match exactly; 0 is no wildcard here.
    if (m.width != width || m.height != height) continue;
    if (bitsPerPixel != 0 && m.bitsPerPixel != bitsPerPixel) continue;
    if (frequency != 0 && static_cast<uint32_t>(m.refreshRate) != frequency) continue;
    auto* copy = new DEVMODEA;
    FillMode(copy, m, name);
    modes->Add(copy);
  }
  return modes;
}

ZSLResult EDisplayMode::SelectMode(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t frequency,
                                   const char* device) {
  if (bitsPerPixel == 0) bitsPerPixel = GetScreenBitsPerPixel();
  if (frequency == 0) frequency = GetDisplayFrequency(device);  // 0 again: any rate
  int display = DisplayOf(device);
  std::vector<platform::DisplayMode> listed;
  if (display < 0 || !platform::ListDisplayModes(display, &listed)) return ZSL_FAILURE;
  std::string name = platform::DisplayDeviceName(display);
  for (const platform::DisplayMode& m : listed) {
    // Each mode of the listing passes through the held record.
    FillMode(this, m, name);
    if (m.bitsPerPixel == bitsPerPixel && m.width == width && m.height == height &&
        (frequency == 0 || static_cast<uint32_t>(m.refreshRate) == frequency)) {
      dmSize = kDevModeSize;
      dmFields = kSelectedFields;
      return ZSL_SUCCESS;
    }
  }
  // After a miss the record holds the last mode listed, so its contents count only on success.
  return ZSL_FAILURE;
}

ZSLResult EDisplayMode::ChangeMode(const char* device) {
  LoadMonitorFunctions();
  // A null device or a missing display service means display 0, while a name that is not found
  // gives a negative number and fails below.
  int display = m_bMonitorFunctions && device ? DisplayOf(device) : 0;
  platform::DisplayMode mode;
  mode.width = static_cast<int32_t>(dmPelsWidth);
  mode.height = static_cast<int32_t>(dmPelsHeight);
  mode.bitsPerPixel = static_cast<int32_t>(dmBitsPerPel);
  mode.refreshRate = static_cast<int32_t>(dmDisplayFrequency);
  if (display < 0 || !platform::ChangeDisplayMode(display, &mode)) return ZSL_FAILURE;
  m_nChanged = 1;
  return ZSL_SUCCESS;
}

ZSLResult EDisplayMode::RestoreMode() {
  if (!m_nChanged) return ZSL_SUCCESS;
  bool ok = true;
  // The object does not note which display it switched, so it goes through them all. The call
  // stands left of "&& ok" so that one failure does not stop the remaining displays from being
  // restored.
  for (int display = 0, n = platform::DisplayCount(); display < n; ++display)
    if (platform::GetChangedDisplayMode(display, nullptr)) ok = platform::ChangeDisplayMode(display, nullptr) && ok;
  // m_nChanged stays set, so a later call or the destructor tries again.
  if (!ok) return ZSL_FAILURE;
  m_nChanged = 0;
  return ZSL_SUCCESS;
}

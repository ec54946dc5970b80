/*
 * Answers questions about monitors and switches the screen mode through the platform's display
 * calls. FindDisplayMode leaves its choice in m_mode, ChangeDisplayMode applies whatever m_mode
 * holds and notes the display, and RestoreUnlocked walks the noted displays, also from the
 * destructor. The mutex is not recursive, so methods that hold it work through the Unlocked
 * helpers, while FitRectToMonitor takes no lock itself because the two methods it calls do.
 * Display indices become handles by adding 1.
 */
#include "common/mirelgl/window/mgl_display_mode.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/mirelgl/mgl_image_geometry.h"
#include "platform/display.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLDisplayMode, "MirelGL::MGLDisplayMode")

namespace {

// Extents are computed in 64 bits and cut here: edges at -2000000000 and 2000000000 are 4000000000
// apart, which is stored as 2147483647 instead of wrapping to a negative width.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Edges to origin and extent: a screen left of the primary one with left -1920 and right 0 becomes
// x -1920, w 1920.
MGLImageRect RectOf(const platform::WindowRect& r) {
  return MGLImageRect(r.left, r.top, Clamp32(int64_t(r.right) - r.left), Clamp32(int64_t(r.bottom) - r.top));
}

platform::WindowRect WindowRectOf(const MGLImageRect& r) {
  return {r.x, r.y, Clamp32(int64_t(r.x) + r.w), Clamp32(int64_t(r.y) + r.h)};
}

// The display of a wide device name (null: the primary one), -1 for none.
int DisplayOf(const char16_t* device) {
  if (!device) return platform::FindDisplay(nullptr);
  EString narrow;
  narrow = device;
  return platform::FindDisplay(narrow.GetString());
}

// A mode as the display listing gives it.
void FillMode(DEVMODEA* out, const platform::DisplayMode& mode, const std::string& device) {
  std::memset(out, 0, sizeof *out);
  // strncpy does not terminate a name that fills the field; the last byte stays 0 from the memset.
  std::strncpy(out->dmDeviceName, device.c_str(), sizeof out->dmDeviceName - 1);
  out->dmBitsPerPel = uint32_t(mode.bitsPerPixel);
  out->dmPelsWidth = uint32_t(mode.width);
  out->dmPelsHeight = uint32_t(mode.height);
  out->dmDisplayFrequency = uint32_t(mode.refreshRate);
}

}  // namespace

MGLDisplayMode::MGLDisplayMode() : m_mode{} {}

MGLDisplayMode::~MGLDisplayMode() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Does nothing unless a mode change is outstanding.
  RestoreUnlocked();
}

void MGLDisplayMode::LoadMonitorFunctions() {
  // The first answer holds for the object's life: a count of 0 keeps the monitor questions failing
  // even when a display turns up later. Takes no lock; the methods here call it with the mutex
  // held.
  if (m_bLoaded) return;
  m_bLoaded = true;
  m_bMonitorFunctions = platform::DisplayCount() > 0;
}

int32_t MGLDisplayMode::EnumerateMonitors(std::vector<MonitorHandle>* monitors) {
  std::lock_guard<std::mutex> lock(m_mutex);
  LoadMonitorFunctions();
  if (!m_bMonitorFunctions) return 1;
  const int count = platform::DisplayCount();
  // With a null list nothing is appended and the result is still 0, which makes the call a plain
  // test for the display service.
  for (int display = 0; display < count; ++display)
    if (monitors) monitors->push_back(MonitorHandle(display) + 1);
  return 0;
}

const char16_t* MGLDisplayMode::GetMonitorFromRect(EWideString& name, const MGLImageRect& rect,
                                                   MonitorHandle* monitor) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Emptied before the first early return, so a failure cannot leave an older name behind.
  name = u"";
  LoadMonitorFunctions();
  if (!m_bMonitorFunctions) return nullptr;
  const int display = platform::DisplayFromRect(WindowRectOf(rect));
  if (display < 0) return nullptr;
  const std::string device = platform::DisplayDeviceName(display);
  if (device.empty()) return nullptr;
  name = device.c_str();
  if (monitor) *monitor = MonitorHandle(display) + 1;
  return name.GetString();
}

bool MGLDisplayMode::MonitorRectsUnlocked(MonitorHandle monitor, MGLImageRect* monitorRect,
                                          MGLImageRect* workRect) {
  LoadMonitorFunctions();
  // 0 is refused before the subtraction below, and the upper bound keeps the index within an int.
  if (!m_bMonitorFunctions || monitor == 0 || monitor > MonitorHandle(INT32_MAX)) return false;
  const int display = int(monitor - 1);
  platform::WindowRect bounds{}, work{};
  // Both rectangles are fetched before either output is written: a failure leaves the caller's
  // rectangles as they were.
  if (!platform::GetDisplayBounds(display, &bounds) || !platform::GetDisplayWorkArea(display, &work)) return false;
  if (monitorRect) *monitorRect = RectOf(bounds);
  if (workRect) *workRect = RectOf(work);
  return true;
}

int32_t MGLDisplayMode::GetMonitorRects(MonitorHandle monitor, MGLImageRect* monitorRect, MGLImageRect* workRect) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return MonitorRectsUnlocked(monitor, monitorRect, workRect) ? 0 : 1;
}

int32_t MGLDisplayMode::FindMonitorByName(const char16_t* name, MGLImageRect* monitorRect, MGLImageRect* workRect,
                                          MonitorHandle* monitor) {
  std::lock_guard<std::mutex> lock(m_mutex);
  LoadMonitorFunctions();
  if (!m_bMonitorFunctions || !name) return 1;
  const int count = platform::DisplayCount();
  for (int display = 0; display < count; ++display) {
    EWideString device;
    device = platform::DisplayDeviceName(display).c_str();
    if (device.IsEmpty() || !(device == name)) continue;
    const MonitorHandle handle = MonitorHandle(display) + 1;
    // The search ends at the first matching name, even if its rectangles cannot be had; the handle
    // is written only after they were.
    if (!MonitorRectsUnlocked(handle, monitorRect, workRect)) return 1;
    if (monitor) *monitor = handle;
    return 0;
  }
  return 1;
}

void MGLDisplayMode::FitRectToMonitor(MGLPoint* position, MGLSize* size, bool keepSize) {
  if (!position || !size) return;
  EWideString name;
  MonitorHandle monitor = 0;
  MGLImageRect area;
  // Each of the two calls locks and unlocks the mutex itself, so holding it around them would
  // deadlock.
  if (!GetMonitorFromRect(name, MGLImageRect(position->x, position->y, size->w, size->h), &monitor) ||
      GetMonitorRects(monitor, &area, nullptr) != 0) {
    platform::WindowRect primary{};
    if (!platform::GetDisplayBounds(0, &primary)) return;  // no screen to fit to
    area = MGLImageRect(0, 0, Clamp32(int64_t(primary.right) - primary.left),
                        Clamp32(int64_t(primary.bottom) - primary.top));
  }
  // Works on one axis. On a monitor from 0 to 1920, a window at 1800 with extent 400 ends at 2200
  // and moves to 1520. One with extent 2500 would move to -580, so the low edge is applied second
  // and puts it at 0; without keepSize its extent then shrinks to 1920.
  auto fit = [keepSize](int32_t* at, int32_t* extent, int64_t low, int64_t length) {
    int64_t p = *at;
    int64_t e = *extent;
    if (p + e > low + length) p = low + length - e;
    if (p < low) p = low;
    if (!keepSize && p + e > low + length) e = low + length - p;
    *at = Clamp32(p);
    *extent = Clamp32(e);
  };
  fit(&position->x, &size->w, area.x, area.w);
  fit(&position->y, &size->h, area.y, area.h);
}

GUID* MGLDisplayMode::GetDirectDrawDeviceGuid(GUID*, MonitorHandle, int32_t*) { return nullptr; }

int32_t MGLDisplayMode::GetDesktopBitDepth() { return EDisplayMode::GetScreenBitsPerPixel(); }

uint32_t MGLDisplayMode::GetDisplayFrequency(const char16_t* device) {
  const int display = DisplayOf(device);
  platform::DisplayMode mode;
  // A negative rate would turn into a huge unsigned one, so it counts as unknown.
  if (display < 0 || !platform::GetCurrentDisplayMode(display, &mode) || mode.refreshRate < 0) return 0;
  return uint32_t(mode.refreshRate);
}

int32_t MGLDisplayMode::FindDisplayMode(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t frequency,
                                        const char16_t* device) {
  // Both defaults are settled before the lock; the static methods asked here use none of the
  // object's state.
  const int64_t wantBits = bitsPerPixel != 0 ? bitsPerPixel : GetDesktopBitDepth();
  const int64_t wantFrequency = frequency != 0 ? frequency : int64_t(GetDisplayFrequency(device));
  std::lock_guard<std::mutex> lock(m_mutex);
  int32_t level = matchNone;
  const int display = DisplayOf(device);
  std::vector<platform::DisplayMode> listed;
  if (display >= 0 && platform::ListDisplayModes(display, &listed)) {
    const std::string name = platform::DisplayDeviceName(display);
    // The level only climbs during the walk, and m_mode holds the best mode so far. Asked for
    // 1920x1080, 32 bits, 60 Hz, an entry with 32 bits at 75 Hz gives matchBits and stays the
    // choice unless a later one at 60 Hz gives matchFrequency.
    for (const platform::DisplayMode& m : listed) {
      if (m.width < width || m.height < height) continue;
      const int64_t storedSum = int64_t(m_mode.dmPelsWidth) + m_mode.dmPelsHeight;
      if (level == matchNone) {
        FillMode(&m_mode, m, name);
        level = matchLarger;
      } else if (level == matchLarger) {
        // Among larger modes the smaller sum wins: for 1000x700, 1024x768 (1792) replaces
        // 1920x1080 (3000). At equal size, an entry with the wanted bits replaces the stored one.
        const bool sameSize = uint32_t(m.width) == m_mode.dmPelsWidth && uint32_t(m.height) == m_mode.dmPelsHeight;
        if (int64_t(m.width) + m.height < storedSum || (sameSize && m.bitsPerPixel == wantBits))
          FillMode(&m_mode, m, name);
      }
      if (m.width != width || m.height != height) continue;
      if (level < matchSize) {
        FillMode(&m_mode, m, name);
        level = matchSize;
      }
      // More bits than wanted are enough too; the first such entry is kept until the frequency
      // matches.
      if (m.bitsPerPixel < wantBits) continue;
      if (level < matchBits) {
        FillMode(&m_mode, m, name);
        level = matchBits;
      }
      if (m.refreshRate == wantFrequency) {
        FillMode(&m_mode, m, name);
        level = matchFrequency;
        break;
      }
    }
  }
  // After matchNone the other fields still hold the previous choice, so the level has to be
  // checked before ChangeDisplayMode applies them.
  m_mode.dmSize = EDisplayMode::kDevModeSize;
  m_mode.dmFields = EDisplayMode::kSelectedFields;
  return level;
}

int32_t MGLDisplayMode::ChangeDisplayMode(const char16_t* device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  LoadMonitorFunctions();
  // Without the display service a name cannot be resolved: the primary
  // display, as the plain mode change takes.
  const int display = m_bMonitorFunctions && device ? DisplayOf(device) : 0;
  platform::DisplayMode mode;
  mode.width = Clamp32(m_mode.dmPelsWidth);
  mode.height = Clamp32(m_mode.dmPelsHeight);
  mode.bitsPerPixel = Clamp32(m_mode.dmBitsPerPel);
  mode.refreshRate = Clamp32(m_mode.dmDisplayFrequency);
  if (display < 0 || !platform::ChangeDisplayMode(display, &mode)) return 1;
  m_bModeChanged = 1;
  // A display switched twice is listed once, since one restore takes it back to the desktop's
  // mode.
  if (std::find(m_changedDisplays.begin(), m_changedDisplays.end(), display) == m_changedDisplays.end())
    m_changedDisplays.push_back(display);
  return 0;
}

int32_t MGLDisplayMode::RestoreUnlocked() {
  if (!m_bModeChanged) return 0;
  bool ok = true;
  // A display that no longer reports a changed mode is skipped. The call stands before "&& ok", so
  // one failure does not keep the remaining displays from being restored.
  for (int display : m_changedDisplays)
    if (platform::GetChangedDisplayMode(display, nullptr)) ok = platform::ChangeDisplayMode(display, nullptr) && ok;
  // Flag and list stay as they are, and the next restore goes through the displays again.
  if (!ok) return 1;
  m_changedDisplays.clear();
  m_bModeChanged = 0;
  return 0;
}

int32_t MGLDisplayMode::RestoreDisplayMode() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return RestoreUnlocked();
}

bool MGLDisplayMode::IsModeChanged() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bModeChanged != 0;
}

}  // namespace MirelGL

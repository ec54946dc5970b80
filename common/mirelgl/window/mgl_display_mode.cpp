#include "common/mirelgl/window/mgl_display_mode.h"

#include <algorithm>

#include "common/mirelgl/mgl_image_geometry.h"
#include "platform/display.h"
#include "zsl/e_string.h"

namespace MirelGL {

bool MGLDisplayMode::FindMonitor(const MGLImageRect& rect, std::string* device,
                                 EDisplayMode::MonitorHandle* monitor) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const platform::WindowRect r{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h};
  EString name;
  const char* found = m_mode.GetMonitorDeviceName(name, &r, monitor);
  if (!found) return false;
  if (device) *device = found;
  return true;
}

int32_t MGLDisplayMode::GetMonitorRect(const char* device, MGLImageRect* monitor, MGLImageRect* workArea) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mode.LoadMonitorFunctions();
  const int display = device ? platform::FindDisplay(device) : -1;
  MONITORINFO info{};
  if (display < 0 || m_mode.GetMonitorInfo(EDisplayMode::MonitorHandle(display) + 1, &info) != ZSL_SUCCESS)
    return 1;
  auto set = [](MGLImageRect* out, const platform::WindowRect& r) {
    if (out) *out = MGLImageRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
  };
  set(monitor, info.rcMonitor);
  set(workArea, info.rcWork);
  return 0;
}

int32_t MGLDisplayMode::EnumerateMonitors(std::vector<MGLImageRect>* monitors) {
  std::lock_guard<std::mutex> lock(m_mutex);
  monitors->clear();
  m_mode.LoadMonitorFunctions();
  const int count = platform::DisplayCount();
  for (int display = 0; display < count; ++display) {
    MONITORINFO info{};
    if (m_mode.GetMonitorInfo(EDisplayMode::MonitorHandle(display) + 1, &info) != ZSL_SUCCESS) continue;
    const platform::WindowRect& r = info.rcMonitor;
    monitors->push_back(MGLImageRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  }
  return monitors->empty() ? 1 : 0;
}

void MGLDisplayMode::FitWindowRect(MGLImageRect* rect, int32_t fitLayout) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Both placements only move: a window larger than its monitor keeps its
  // size (its client size is the display's).
  (void)fitLayout;
  m_mode.FitWindowToMonitor(&rect->x, &rect->y, &rect->w, &rect->h, 0);
}

uint32_t MGLDisplayMode::GetRefreshRate(const char* device) {
  return device ? EDisplayMode::GetDisplayFrequency(device) : 0;
}

int32_t MGLDisplayMode::ChangeDisplay(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t refreshRate,
                                      const char* device) {
  if (width <= 0 || height <= 0) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  uint32_t rate = refreshRate > 0 ? uint32_t(refreshRate) : 0;
  if (rate == 0) {
    // Any rate: the first the monitor lists for the size and depth.
    EObjArray<DEVMODEA>* modes = EDisplayMode::EnumerateModes(
        width, height, bitsPerPixel ? bitsPerPixel : EDisplayMode::GetScreenBitsPerPixel(), 0, device);
    if (modes && modes->GetCount() > 0) rate = modes->GetAt(0)->dmDisplayFrequency;
    delete modes;
  }
  if (m_mode.SelectMode(width, height, bitsPerPixel, rate, device) != ZSL_SUCCESS) return 0;
  return m_mode.ChangeMode(device) == ZSL_SUCCESS ? 1 : 0;
}

bool MGLDisplayMode::RestoreDisplay() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mode.RestoreMode() == ZSL_SUCCESS;
}

bool MGLDisplayMode::IsChanged() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mode.IsChanged() != 0;
}

}  // namespace MirelGL

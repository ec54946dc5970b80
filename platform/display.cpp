// Displays and their modes on SDL (display.h).
//
// Invariants (guarded by g_mutex): g_changed holds the modes set by
// ChangeDisplayMode by display number, each one that the display listed
// when it was set; g_testModes replaces the listing of a display.
#include "platform/display.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>

#include "platform/ui_thread.h"
#include "platform/window_internal.h"

namespace platform {

namespace {

// Not recursive: ListDisplayModes and GetChangedDisplayMode lock it themselves, so neither may be
// called while it is held.
std::mutex g_mutex;
std::map<int, DisplayMode> g_changed;
std::map<int, std::vector<DisplayMode>> g_testModes;

constexpr char kDevicePrefix[] = "\\\\.\\DISPLAY";

bool Ensure() { return IsUiThreadRunning() || StartUiThread(nullptr); }

int32_t BitsOf(Uint32 format) {
  // An unknown format counts as 32 bits, so its mode can still match a request for 32.
  if (format == SDL_PIXELFORMAT_UNKNOWN) return 32;
  // Pixels as they are stored: a 24-bit colour in 32-bit pixels is 32.
  return SDL_BYTESPERPIXEL(format) * 8;
}

DisplayMode FromSdl(const SDL_DisplayMode& m) { return {m.w, m.h, BitsOf(m.format), m.refresh_rate}; }

// The lambda writes to locals of this call, so RunOnUiThread must have finished it before
// returning. When SDL fails, *mode stays untouched.
bool DesktopMode(int display, DisplayMode* mode) {
  bool ok = false;
  RunOnUiThread([&] {
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(display, &m) != 0) return;
    *mode = FromSdl(m);
    ok = true;
  });
  return ok;
}

// The refresh test is one-sided: a wanted rate of 0 accepts any listed rate, while a listed 0
// matches only a wanted 0.
bool Matches(const DisplayMode& listed, const DisplayMode& wanted) {
  return listed.width == wanted.width && listed.height == wanted.height &&
         listed.bitsPerPixel == wanted.bitsPerPixel && (!wanted.refreshRate || listed.refreshRate == wanted.refreshRate);
}

int64_t Overlap(const WindowRect& a, const WindowRect& b) {
  int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  // Both sides must be positive before multiplying: rectangles apart in both directions give two
  // negative sides, and -10 * -20 would pass for an overlap of 200.
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared gap between two rectangles, with 0 for an axis on which they meet. Only the order of
// distances matters, so no root is taken: gaps of 10 across and 20 down give 500.
int64_t Distance(const WindowRect& a, const WindowRect& b) {
  int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
  int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

int DisplayCount() {
  if (!Ensure()) return 0;
  int n = 0;
  // SDL reports an error as a negative count, which becomes no displays.
  RunOnUiThread([&] { n = std::max(SDL_GetNumVideoDisplays(), 0); });
  return n;
}

std::string DisplayDeviceName(int display) {
  if (display < 0 || display >= DisplayCount()) return "";
  return kDevicePrefix + std::to_string(display + 1);
}

int FindDisplay(const char* deviceName) {
  int count = DisplayCount();
  if (!deviceName || !*deviceName) return count > 0 ? 0 : -1;
  for (int i = 0; i < count; ++i) {
    // A display that vanishes during the loop gives an empty name, which cannot equal the
    // non-empty one searched for.
    std::string name = DisplayDeviceName(i);
    if (name.size() == strlen(deviceName) &&
        std::equal(name.begin(), name.end(), deviceName, [](char a, char b) { return toupper(a) == toupper(b); }))
      return i;
  }
  return -1;
}

bool GetDisplayBounds(int display, WindowRect* bounds) {
  if (!bounds || !Ensure()) return false;
  bool ok = false;
  RunOnUiThread([&] {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(display, &r) != 0) return;
    *bounds = {r.x, r.y, r.x + r.w, r.y + r.h};
    ok = true;
  });
  // A changed mode keeps the top left corner and replaces only the size: a display at 1920,0 set
  // to 1280x720 spans 1920 to 3200 and 0 to 720.
  DisplayMode changed;
  if (ok && GetChangedDisplayMode(display, &changed)) {
    bounds->right = bounds->left + changed.width;
    bounds->bottom = bounds->top + changed.height;
  }
  return ok;
}

bool GetDisplayWorkArea(int display, WindowRect* area) {
  if (!area || !Ensure()) return false;
  DisplayMode changed;
  // With a changed mode the whole bounds are the work area; nothing is taken off for panels.
  if (GetChangedDisplayMode(display, &changed)) return GetDisplayBounds(display, area);
  bool ok = false;
  RunOnUiThread([&] {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(display, &r) != 0) return;
    *area = {r.x, r.y, r.x + r.w, r.y + r.h};
    ok = true;
  });
  return ok;
}

int DisplayFromRect(const WindowRect& rect) {
  int best = -1;
  int64_t bestOverlap = 0, bestDistance = INT64_MAX;
  for (int i = 0, n = DisplayCount(); i < n; ++i) {
    WindowRect bounds;
    if (!GetDisplayBounds(i, &bounds)) continue;
    int64_t overlap = Overlap(rect, bounds), distance = Distance(rect, bounds);
    // Until something overlaps, the nearest display wins. The first overlap replaces it whatever
    // the distance, and from then on only a larger overlap counts. The strict comparisons leave
    // ties to the lower display number.
    if (overlap > bestOverlap || (bestOverlap == 0 && overlap == 0 && distance < bestDistance)) {
      best = i;
      bestOverlap = overlap;
      bestDistance = distance;
    }
  }
  return best;
}

bool ListDisplayModes(int display, std::vector<DisplayMode>* modes) {
  if (!modes || display < 0 || display >= DisplayCount()) return false;
  {
    // The lock ends with this block, so it is not held during the wait for the UI thread below.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_testModes.find(display);
    if (it != g_testModes.end()) {
      *modes = it->second;
      return true;
    }
  }
  modes->clear();
  RunOnUiThread([&] {
    for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n; ++i) {
      SDL_DisplayMode m;
      // Some drivers list a blank entry for a display without a mode list.
      if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w > 0 && m.h > 0) modes->push_back(FromSdl(m));
    }
  });
  // A negative count from SDL skips the loop and ends here too.
  if (modes->empty()) {
    DisplayMode desktop;
    if (!DesktopMode(display, &desktop)) return false;
    modes->push_back(desktop);
  }
  return true;
}

bool GetCurrentDisplayMode(int display, DisplayMode* mode) {
  if (!mode) return false;
  if (GetChangedDisplayMode(display, mode)) return true;
  return Ensure() && DesktopMode(display, mode);
}

bool ChangeDisplayMode(int display, const DisplayMode* mode) {
  if (display < 0 || display >= DisplayCount()) return false;
  if (!mode) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_changed.erase(display);
  } else {
    std::vector<DisplayMode> modes;
    if (!ListDisplayModes(display, &modes)) return false;
    auto it = std::find_if(modes.begin(), modes.end(), [&](const DisplayMode& m) { return Matches(m, *mode); });
    if (it == modes.end()) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Stores the listed entry, not the request, so a wanted rate of 0 becomes the real one: if the
    // first match runs at 60, 60 is kept.
    g_changed[display] = *it;
  }
  // Both branches have released g_mutex by now, so code reached from here can call
  // GetChangedDisplayMode without deadlock.
  window_detail::DisplayModesChanged();
  return true;
}

// A null mode just asks whether a change is set.
bool GetChangedDisplayMode(int display, DisplayMode* mode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_changed.find(display);
  if (it == g_changed.end()) return false;
  if (mode) *mode = it->second;
  return true;
}

// Touches only the listing: a mode already in g_changed stays set even if the new list lacks it.
void SetTestDisplayModes(int display, const std::vector<DisplayMode>& modes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (modes.empty())
    g_testModes.erase(display);
  else
    g_testModes[display] = modes;
}

}  // namespace platform

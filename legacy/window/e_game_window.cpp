/*
 * Runs a game's main window: creates it, switches it between a window and full screen, keeps the
 * game's picture fitted in the client area and filters the system's messages. m_logicalSize is the
 * size the game draws at, while m_clientSize and m_clientOffset say where that picture lies in the
 * client area. m_nOptions and m_nDisplayFlags decide the styles, so they are changed before the
 * styles are recomputed. In full screen ChangeDisplayMode must come before MoveToScreen, which
 * uses the screen size and origin it stores. Window messages reach WindowProc, which updates the
 * same state and passes most of them on to EWindow.
 */
#include "legacy/window/e_game_window.h"

#include <algorithm>
#include <climits>
#include <string>

#include "platform/process.h"
#include "platform/thread.h"
#include "platform/window_cursor.h"
#include "platform/window_input.h"
#include "platform/window_messages.h"

ZSL_IMPLEMENT_CLASS(EGameWindow)

const char EGameWindow::kAlreadyCreated[] = "既にウィンドウは作成されています。";
// Says that creating the game window failed; returned for sizes below 1 as well as for a failed
// class registration or window creation.
const char EGameWindow::kCreateFailed[] = "ゲームウィンドウの作成に失敗しました。";
const char EGameWindow::kNotCreated[] = "ゲームウィンドウは作成されていません。";
// Says that no suitable display mode was found; ChangeScreenSize also returns it for sizes below
// 1.
const char EGameWindow::kNoDisplayMode[] = "適合するディスプレイモードが見つかりませんでした。";

namespace {

using platform::WindowRect;

// The module whose window classes the game windows register.
int g_module;

// A failure is the address of its text, so a nonzero result can be cast back to a string and 0
// means success. The text must have static lifetime.
ZSLResult Message(const char* text) { return reinterpret_cast<ZSLResult>(text); }

// The system commands and the options that allow them (0 never, ~0 always
// unless full screen refuses them).
struct CommandRule {
  uint32_t command;
  bool refusedInFullScreen;
  uint32_t needs;  // options of which one must be set; 0: none needed
  bool never;
};
// A command without a row here goes on to EWindow. SC_MAXIMIZE has no row because WindowProc
// decides it before the lookup, from two groups of options at once.
constexpr CommandRule kCommandRules[] = {
    {platform::SC_SIZE, true, 0, false},
    {platform::SC_MOVE, true, 0, false},
    {platform::SC_RESTORE, true, 0, false},
    {platform::SC_TASKLIST, true, 0, false},
    {platform::SC_MINIMIZE, false, EGW_MINIMIZE_BOX, false},
    {platform::SC_CLOSE, false, EGW_CLOSE, false},
    {platform::SC_MOUSEMENU, false, 0, true},
    {platform::SC_SCREENSAVE, false, EGW_SCREEN_SAVE, false},
    {platform::SC_MONITORPOWER, false, EGW_MONITOR_POWER, false},
};

// Largest product of two 32-bit sizes without overflow.
int64_t Mul(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }

}  // namespace

// The second call matters only if a mode is still set; after DestroyGameWindow has restored the
// display, RestoreDisplay returns at once.
EGameWindow::~EGameWindow() {
  if (m_nCreated) DestroyGameWindow();
  RestoreDisplay();
}

// ---- Styles -----------------------------------------------------------------

uint32_t EGameWindow::ComputeWindowStyle(uint32_t style) const {
  using namespace platform;
  // Both branches for EGW_CHILD add the clip styles. Style bits that this method does not name
  // pass through, so callers can hand in the current style.
  constexpr uint32_t kClip = 0x04000000 | 0x02000000;  // WS_CLIPSIBLINGS | WS_CLIPCHILDREN
  const uint32_t o = m_nOptions;
  style = (o & EGW_CHILD) ? (style | WS_CHILD | kClip) : ((style & ~WS_CHILD) | kClip);
  style = (o & EGW_POPUP) ? ((style & ~WS_CAPTION) | WS_POPUP) : ((style & ~WS_POPUP) | WS_CAPTION);
  style = (o & EGW_HIDDEN) ? (style & ~WS_VISIBLE) : (style | WS_VISIBLE);
  style = (o & (EGW_CLOSE | EGW_MINIMIZE_BOX | EGW_MAXIMIZE_BOX)) ? (style | WS_SYSMENU) : (style & ~WS_SYSMENU);
  style = (o & EGW_MINIMIZE_BOX) ? (style | WS_MINIMIZEBOX | WS_SYSMENU) : (style & ~WS_MINIMIZEBOX);
  // Cleared first, then given back only to a sizable window outside full screen. EGW_MAXIMIZE_BOX
  // without EGW_SIZABLE therefore gives no box.
  style &= ~(WS_MAXIMIZEBOX | WS_THICKFRAME);
  if (!IsFullScreen() && (o & EGW_SIZABLE)) {
    style |= WS_THICKFRAME;
    if (o & EGW_MAXIMIZE_BOX) style |= WS_SYSMENU | WS_MAXIMIZEBOX;
  }
  // Has to follow the caption choice above, which adds WS_CAPTION to every window without
  // EGW_POPUP, full screen or not.
  if (IsFullScreen()) style &= ~(WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

// Used when the class is registered. ApplyOptions recomputes the window style but not this one, so
// a later change of EGW_CLOSE or EGW_DBLCLKS leaves the class as it was.
uint32_t EGameWindow::ComputeClassStyle(uint32_t classStyle) const {
  constexpr uint32_t kImeStyle = 0x00010000;  // CS_IME
  classStyle &= ~(platform::CS_DBLCLKS | platform::CS_NOCLOSE | kImeStyle);
  if (m_nOptions & EGW_DBLCLKS) classStyle |= platform::CS_DBLCLKS;
  if (!(m_nOptions & EGW_CLOSE)) classStyle |= platform::CS_NOCLOSE;
  return classStyle;
}

uint32_t EGameWindow::GetExtendedStyle() const {
  return (m_nDisplayFlags & EGW_TOPMOST) ? platform::WS_EX_TOPMOST : 0;
}

// ---- Class names --------------------------------------------------------------

EString EGameWindow::FindFreeClassName(void* instance) {
  // Tries the bare base name, then the base followed by 0, 1 and so on up to and including
  // kMaxClassCounter. A name is free when no window procedure is found for it; an empty string
  // means that all are taken.
  const std::string base = GetClassNameBase();
  if (!platform::GetClassProcedure(base.c_str(), instance)) return EString(base.c_str());
  for (int32_t counter = 0; counter <= kMaxClassCounter; ++counter) {
    const std::string name = base + std::to_string(counter);
    if (!platform::GetClassProcedure(name.c_str(), instance)) return EString(name.c_str());
  }
  return EString();
}

// ---- Geometry -----------------------------------------------------------------

EGW_SIZE EGameWindow::FrameSize() const {
  // Window size less client size: a 656 x 519 window with a 640 x 480 client area gives 16 x 39.
  // Without a window, or if a query fails, both are 0.
  WindowRect w{}, c{};
  if (!m_hWnd || !platform::GetWindowRect(m_hWnd, &w) || !platform::GetClientRect(m_hWnd, &c)) return {};
  return {(w.right - w.left) - (c.right - c.left), (w.bottom - w.top) - (c.bottom - c.top)};
}

int32_t EGameWindow::DisplayOfWindow() const {
  // The windowed position decides the display, even in full screen. The window's present rectangle
  // stands in while m_normalRect is still empty, and a negative answer becomes display 0.
  WindowRect r = m_normalRect;
  if (m_hWnd && r.right <= r.left) platform::GetWindowRect(m_hWnd, &r);
  return std::max(0, platform::DisplayFromRect(r));
}

// Finds the largest picture with the logical proportions inside a cw x ch client area and centres
// it. For a 640 x 480 picture, a client area of 800 x 480 gives 640 x 480 at offset (80, 0), and
// one of 640 x 600 gives 640 x 480 at (0, 60).
void EGameWindow::FitClientAreaTo(int32_t cw, int32_t ch, bool resizeWindow) {
  const int32_t lw = m_logicalSize.cx, lh = m_logicalSize.cy;
  // A minimized window reports an empty client area; the last fit then stays, and the divisions
  // below never see a zero.
  if (lw <= 0 || lh <= 0 || cw <= 0 || ch <= 0) return;
  int32_t dw, dh, ox, oy;
  if (Mul(cw, lh) < Mul(ch, lw)) {
    dw = cw;
    dh = static_cast<int32_t>(Mul(cw, lh) / lw);
    ox = 0;
    oy = (ch - dh) / 2;
  } else {
    dh = ch;
    dw = static_cast<int32_t>(Mul(ch, lw) / lh);
    oy = 0;
    ox = (cw - dw) / 2;
  }
  m_clientSize = {dw, dh};
  m_clientOffset = {ox, oy};
  // Trims the bars off the window instead of showing them. Moving by the offset and shrinking by
  // twice the offset keeps the picture in place on the screen, so the offset becomes 0. If the
  // move brings a nested WM_SIZE, that fit finds at most one spare pixel, halves it to 0 and does
  // not move the window again.
  if ((ox != 0 || oy != 0) && resizeWindow && CanKeepAspect() && m_hWnd) {
    WindowRect w{};
    platform::GetWindowRect(m_hWnd, &w);
    const int32_t x = w.left + ox, y = w.top + oy;
    platform::MoveWindow(m_hWnd, x, y, (w.right - w.left) - 2 * ox, (w.bottom - w.top) - 2 * oy, true);
    m_clientOffset = {0, 0};
  }
}

void EGameWindow::FitClientArea(bool resizeWindow) {
  WindowRect c{};
  if (!m_hWnd || !platform::GetClientRect(m_hWnd, &c)) return;
  FitClientAreaTo(c.right - c.left, c.bottom - c.top, resizeWindow);
}

// True if the window itself may be resized to the picture's proportions. A maximized or minimized
// window may not, so a maximized one keeps its size and shows bars.
bool EGameWindow::CanKeepAspect() const {
  if (!(m_nOptions & EGW_KEEP_ASPECT) || IsFullScreen()) return false;
  if (!m_hWnd) return true;
  platform::WindowPlacement p{};
  p.length = sizeof(p);
  if (platform::GetWindowPlacement(m_hWnd, &p) && p.showCommand != platform::SW_SHOWNORMAL) return false;
  return true;
}

void EGameWindow::ResizeToLogicalSize() {
  if ((m_nOptions & EGW_FREE_SIZE) || !m_hWnd) return;
  SetClientAreaSize(m_logicalSize.cx, m_logicalSize.cy);
  // Set after the resize, because a WM_SIZE handled during the move may refit these fields. The
  // window may have been limited to the monitor, so ApplyOptions and the WM_SIZE case follow with
  // FitClientArea(false) to measure the area really obtained.
  m_clientSize = m_logicalSize;
  m_clientOffset = {0, 0};
}

void EGameWindow::SetClientAreaSize(int32_t width, int32_t height) {
  if (!m_hWnd) return;
  const EGW_SIZE frame = FrameSize();
  // The full-screen window must keep covering the screen, so the new size goes into the rectangle
  // that SetDisplayFlags restores on the way back to a window.
  if (IsFullScreen()) {
    m_normalRect.right = m_normalRect.left + width + frame.cx;
    m_normalRect.bottom = m_normalRect.top + height + frame.cy;
    return;
  }
  WindowRect w{};
  platform::GetWindowRect(m_hWnd, &w);
  int32_t x = w.left, y = w.top, cx = width + frame.cx, cy = height + frame.cy;
  if (!(m_nOptions & EGW_NO_MONITOR_FIT))
    m_displayMode.FitWindowToMonitor(&x, &y, &cx, &cy, (m_nOptions & EGW_SIZABLE) ? 1 : 0);
  platform::MoveWindow(m_hWnd, x, y, cx, cy, true);
}

// With a 1920 x 1080 screen and a 1440 x 1080 picture the offset is (240, 0).
void EGameWindow::CentreClientOffset() {
  m_clientOffset = {(m_screenSize.cx - m_clientSize.cx) / 2, (m_screenSize.cy - m_clientSize.cy) / 2};
}

void EGameWindow::MoveToScreen() {
  if (!m_hWnd) return;
  // The present visibility is carried over the style change: CreateGameWindow calls this while the
  // window is still hidden and shows it later.
  const uint32_t visible = GetStyle() & platform::WS_VISIBLE;
  SetStyle((ComputeWindowStyle(GetStyle()) & ~platform::WS_VISIBLE) | visible);
  platform::MoveWindow(m_hWnd, m_monitorOrigin.x, m_monitorOrigin.y, m_screenSize.cx, m_screenSize.cy, true);
  CentreClientOffset();
}

// Scales only with m_nKeepDesktopMode, otherwise just adds the offset. With a 640 x 480 image
// shown at 1440 x 1080 and offset (240, 0), x = 320 becomes 320 * 1440 / 640 + 240 = 960 before
// the conversion to screen coordinates. The point is already changed when false is returned.
bool EGameWindow::ImageToScreen(platform::WindowPoint& point) const {
  if (m_nKeepDesktopMode && m_logicalSize.cx > 0 && m_logicalSize.cy > 0) {
    point.x = static_cast<int32_t>(Mul(point.x, m_clientSize.cx) / m_logicalSize.cx) + m_clientOffset.x;
    point.y = static_cast<int32_t>(Mul(point.y, m_clientSize.cy) / m_logicalSize.cy) + m_clientOffset.y;
  } else {
    point.x += m_clientOffset.x;
    point.y += m_clientOffset.y;
  }
  return m_hWnd && platform::ClientToScreen(m_hWnd, &point);
}

// The reverse of ImageToScreen, with the offset taken off before scaling. Both divisions truncate,
// so a round trip can lose a pixel: at 640 to 1000, x = 1 goes to 1 and comes back as 0.
bool EGameWindow::ScreenToImage(platform::WindowPoint& point) const {
  if (!m_hWnd || !platform::ScreenToClient(m_hWnd, &point)) return false;
  if (m_nKeepDesktopMode && m_clientSize.cx > 0 && m_clientSize.cy > 0) {
    point.x = static_cast<int32_t>(Mul(point.x - m_clientOffset.x, m_logicalSize.cx) / m_clientSize.cx);
    point.y = static_cast<int32_t>(Mul(point.y - m_clientOffset.y, m_logicalSize.cy) / m_clientSize.cy);
  } else {
    point.x -= m_clientOffset.x;
    point.y -= m_clientOffset.y;
  }
  return true;
}

bool EGameWindow::GetNormalWindowRect(platform::WindowRect& out) const {
  // Written even when the result is false, so the caller must check the result before using it.
  out = m_normalRect;
  return m_nCreated != 0;
}

// Adjusts a dragged window rectangle so that its client part, without the frame, has the logical
// proportions. The side being dragged decides which dimension is kept and which corner stays
// fixed.
void EGameWindow::KeepAspect(uint32_t edge, platform::WindowRect& rect, const EGW_SIZE& frame) const {
  using namespace platform;
  const int32_t lw = m_logicalSize.cx, lh = m_logicalSize.cy;
  if (lw <= 0 || lh <= 0) return;
  int32_t w = (rect.right - rect.left) - frame.cx, h = (rect.bottom - rect.top) - frame.cy;
  bool keepWidth;
  switch (edge) {
    case WMSZ_LEFT:
    case WMSZ_RIGHT:
      keepWidth = true;
      break;
    case WMSZ_TOP:
    case WMSZ_BOTTOM:
      keepWidth = false;
      break;
    default:
      // At a corner the relatively larger dimension wins, so the other one grows. For a 640 x 480
      // picture dragged to 800 x 500, 800 * 480 >= 500 * 640 keeps the width and makes the height
      // 600.
      keepWidth = Mul(w, lh) >= Mul(h, lw);
  }
  if (keepWidth) {
    h = static_cast<int32_t>(Mul(w, lh) / lw);
  } else {
    w = static_cast<int32_t>(Mul(h, lw) / lh);
  }
  const int32_t cx = w + frame.cx, cy = h + frame.cy;
  // The left and top edges hold the bottom right corner, the right and bottom edges the top left
  // one. A dragged corner holds the corner opposite to it.
  const bool growLeft = edge == WMSZ_LEFT || edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
  const bool growTop = edge == WMSZ_LEFT || edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
  if (growLeft) {
    rect.left = rect.right - cx;
  } else {
    rect.right = rect.left + cx;
  }
  if (growTop) {
    rect.top = rect.bottom - cy;
  } else {
    rect.bottom = rect.top + cy;
  }
  if (!(m_nOptions & EGW_NO_MONITOR_FIT)) {
    int32_t x = rect.left, y = rect.top, rw = rect.right - rect.left, rh = rect.bottom - rect.top;
    // The cast is needed because this method is const and FitWindowToMonitor is not. The fit comes
    // last, so the monitor limit takes precedence over the proportions.
    const_cast<EDisplayMode&>(m_displayMode).FitWindowToMonitor(&x, &y, &rw, &rh, 0);
    rect = {x, y, x + rw, y + rh};
  }
}

// ---- Display modes ------------------------------------------------------------

bool EGameWindow::ChooseDisplayMode(const std::vector<platform::DisplayMode>& modes, int32_t width, int32_t height,
                                    int32_t bits, uint32_t frequency, int32_t desktopBits, uint32_t desktopFrequency,
                                    platform::DisplayMode* out) {
  platform::DisplayMode choice;
  // Starting at the largest value lets the first fitting mode through. After that a mode may
  // exceed the choice in neither dimension, so list order matters: for 800 x 600, whichever of
  // 1024 x 768 and 1280 x 720 is listed first shuts out the other.
  choice.width = choice.height = INT32_MAX;
  bool found = false;
  const int32_t wantedBits = bits ? bits : desktopBits;
  for (const platform::DisplayMode& m : modes) {
    if (m.width < width || m.height < height || m.width > choice.width || m.height > choice.height) continue;
    // Depths are compared by kind, not by value: a request for 16 bits accepts 32, a request for 8
    // accepts 8 or fewer, and 0 accepts any.
    const bool depthKind = bits == 0 || (bits > 8 ? m.bitsPerPixel > 8 : m.bitsPerPixel <= 8);
    if (!depthKind) continue;
    const bool sameSize = found && m.width == choice.width && m.height == choice.height;
    if (sameSize) {
      const uint32_t f = static_cast<uint32_t>(choice.refreshRate);
      const bool choiceExact = choice.width == width && choice.height == height && choice.bitsPerPixel == wantedBits;
      // Among modes of one size a later one replaces the choice unless the choice already has the
      // requested or the desktop's rate, or matches size and depth exactly. For 700 x 500 at 60
      // Hz, modes of 800 x 600 at 75, 60 and 85 Hz in that order leave the 60 Hz one.
      if (f == frequency || f == desktopFrequency || choiceExact) continue;
    }
    choice = m;
    found = true;
  }
  if (found && out) *out = choice;
  return found;
}

ZSLResult EGameWindow::ChangeDisplayMode(int32_t width, int32_t height, int32_t bits, uint32_t frequency,
                                         const EGW_SIZE* clientSize) {
  if (width <= 0 || height <= 0) return Message(kNoDisplayMode);
  m_logicalSize = {width, height};
  // SetDisplayFlags and WM_ACTIVATE pass the address of m_clientSize itself, so nothing may
  // overwrite that field before this copy.
  m_clientSize = clientSize ? *clientSize : m_logicalSize;
  const int32_t display = DisplayOfWindow();
  WindowRect bounds{0, 0, 0, 0};
  platform::GetDisplayBounds(display, &bounds);
  platform::DisplayMode desktop;
  platform::GetCurrentDisplayMode(display, &desktop);
  // The desktop's mode stays and the picture is scaled to the screen instead: 640 x 480 on 1920 x
  // 1080 gives a client size of 1440 x 1080. m_nModeDisplay is not set here, so this path leaves
  // RestoreDisplay nothing to undo.
  if (m_nKeepDesktopMode) {
    m_screenSize = {bounds.right - bounds.left, bounds.bottom - bounds.top};
    m_monitorOrigin = {bounds.left, bounds.top};
    m_nBits = desktop.bitsPerPixel;
    m_nFrequency = static_cast<uint32_t>(desktop.refreshRate);
    const int32_t sw = m_screenSize.cx, sh = m_screenSize.cy;
    if (Mul(sh, width) < Mul(sw, height)) {
      m_clientSize = {static_cast<int32_t>(Mul(sh, width) / height), sh};
    } else {
      m_clientSize = {sw, static_cast<int32_t>(Mul(sw, height) / width)};
    }
    return 0;
  }
  std::vector<platform::DisplayMode> modes;
  platform::ListDisplayModes(display, &modes);
  const int32_t wantedBits = bits ? bits : desktop.bitsPerPixel;
  // The exact mode first (frequency 0: the current one, else any).
  const platform::DisplayMode* exact = nullptr;
  for (const platform::DisplayMode& m : modes) {
    if (m.width != width || m.height != height || m.bitsPerPixel != wantedBits) continue;
    const uint32_t f = static_cast<uint32_t>(m.refreshRate);
    // Without a requested rate the first exact mode is taken and then gives way to one at the
    // desktop's rate. With a requested rate nothing else counts as exact, and the search falls
    // through to ChooseDisplayMode.
    if (frequency ? f == frequency : (f == static_cast<uint32_t>(desktop.refreshRate) || !exact)) exact = &m;
    if (frequency && f == frequency) break;
  }
  platform::DisplayMode set;
  bool done = false;
  if (exact && platform::ChangeDisplayMode(display, exact)) {
    set = *exact;
    done = true;
  } else {
    platform::DisplayMode choice;
    if (!ChooseDisplayMode(modes, width, height, bits, frequency, desktop.bitsPerPixel,
                           static_cast<uint32_t>(desktop.refreshRate), &choice))
      return Message(kNoDisplayMode);
    // The chosen mode may be larger than requested. For 800 x 600 shown in 1024 x 768 this is 1,
    // and MoveToScreen then centres the picture at (112, 84).
    m_nModeDiffers = (choice.width != width || choice.height != height) ? 1 : 0;
    // A mode that is listed but cannot be set is no suitable mode either.
    if (!platform::ChangeDisplayMode(display, &choice)) return Message(kNoDisplayMode);
    set = choice;
    done = true;
  }
  if (done) {
    // Remembers which display was switched, since the window may be on another one by the time
    // RestoreDisplay runs.
    m_nModeDisplay = display;
    m_screenSize = {set.width, set.height};
    m_nBits = set.bitsPerPixel;
    m_nFrequency = static_cast<uint32_t>(set.refreshRate);
    WindowRect now{0, 0, 0, 0};
    // Read again after the switch, because a new mode can change the display's place on the
    // desktop.
    m_monitorOrigin = platform::GetDisplayBounds(display, &now) ? platform::WindowPoint{now.left, now.top}
                                                                 : platform::WindowPoint{0, 0};
  }
  return 0;
}

void EGameWindow::RestoreDisplay() {
  // Negative means that no mode is set, which makes repeated calls harmless.
  if (m_nModeDisplay < 0) return;
  platform::ChangeDisplayMode(m_nModeDisplay, nullptr);
  m_nModeDisplay = -1;
}

// ---- Creation -------------------------------------------------------------------

ZSLResult EGameWindow::CreateGameWindow(const char* title, uint32_t displayFlags, int32_t width, int32_t height,
                                        int32_t bits, uint32_t frequency, const platform::WindowPoint* position,
                                        const EGW_SIZE* windowSize, platform::WindowHandle parent,
                                        const EGW_SIZE* clientSize) {
  using namespace platform;
  if (m_nCreated || m_hWnd) return Message(kAlreadyCreated);
  // A window size counts only for a sizable window; there it is a size too.
  const bool ownWindowSize = windowSize && (m_nOptions & (EGW_SIZABLE | EGW_FREE_SIZE));
  if (width <= 0 || height <= 0 || (clientSize && (clientSize->cx <= 0 || clientSize->cy <= 0)) ||
      (ownWindowSize && (windowSize->cx <= 0 || windowSize->cy <= 0)))
    return Message(kCreateFailed);
  m_nDisplayFlags = displayFlags;
  m_logicalSize = {width, height};
  m_clientOffset = {0, 0};
  m_clientSize = clientSize ? *clientSize : m_logicalSize;
  m_nBits = bits;
  m_nFrequency = 0;
  // Set before the window exists, so the first WM_ACTIVATE does not count as a return to the game:
  // it neither sets the display mode again nor calls OnActivate.
  m_nActive = 1;
  m_nReactivationPending = 1;
  m_nOptionMessage = RegisterWindowMessage(kOptionMessageName);

  int32_t cx = width, cy = height;
  if (ownWindowSize) {
    cx = windowSize->cx;
    cy = windowSize->cy;
  }
  WindowRect screen{0, 0, 0, 0};
  GetDisplayBounds(0, &screen);
  int32_t x = position ? position->x : screen.left + ((screen.right - screen.left) - cx) / 2;
  int32_t y = position ? position->y : screen.top + ((screen.bottom - screen.top) - cy) / 2;
  // The window is created hidden, so the mode switch and the resizing below happen before it is
  // shown at the end.
  const uint32_t style = ComputeWindowStyle(0) & ~WS_VISIBLE;

  const EString name = FindFreeClassName(&g_module);
  // Points into name, or into lastName below, so both strings must live until CreateWindow has
  // run.
  const char* className = name.IsEmpty() ? nullptr : static_cast<const char*>(name);
  std::string lastName;
  if (!className) {
    // Every name is taken: the last one is used as it stands (another game
    // window of the module registered it) and never unregistered here.
    lastName = std::string(GetClassNameBase()) + std::to_string(kMaxClassCounter);
    // A shared class will do only if its windows are served by EWindow's procedure. The empty
    // m_strClassName marks the class as not owned, and both unregister steps test for that.
    if (GetClassProcedure(lastName.c_str(), &g_module) != &EWindow::SharedWindowProc) return Message(kCreateFailed);
    className = lastName.c_str();
    m_strClassName = EString();
  } else {
    if (!EWindow::RegisterClass(ComputeClassStyle(0), className, &g_module, 0, 0, 0)) return Message(kCreateFailed);
    m_strClassName = className;
  }
  if (!(m_nOptions & EGW_NO_MONITOR_FIT))
    m_displayMode.FitWindowToMonitor(&x, &y, &cx, &cy, (m_nOptions & EGW_SIZABLE) ? 1 : 0);
  if (EWindow::CreateWindow(className, title, style, GetExtendedStyle(), x, y, cx, cy, parent, 0, &g_module) != 0) {
    if (!m_strClassName.IsEmpty()) EWindow::UnregisterClass(m_strClassName, &g_module);
    m_strClassName = EString();
    return Message(kCreateFailed);
  }
  // Must precede the mode change: DisplayOfWindow picks the display from this rectangle, and
  // leaving full screen returns the window to it.
  GetWindowRect(&m_normalRect);
  AllowScreenSaver((m_nOptions & EGW_POWER_SUSPEND) != 0);

  // If no mode can be set, the game gets an ordinary window and creation still succeeds. That is
  // why the next test asks IsFullScreen again instead of being an else.
  if (IsFullScreen() && ChangeDisplayMode(width, height, bits, frequency, clientSize) != 0)
    m_nDisplayFlags &= ~(EGW_FULL_SCREEN | EGW_TOPMOST);
  if (!IsFullScreen()) {
    m_screenSize = m_logicalSize;
    m_nBits = EDisplayMode::GetScreenBitsPerPixel();
    m_nModeDiffers = 0;
    SetStyle(ComputeWindowStyle(GetStyle()) & ~WS_VISIBLE);
    if (windowSize) FitClientArea(true);
  }
  // From here on the WM_SIZE case in WindowProc takes part; the size changes during the setup
  // above were ignored there.
  m_nCreated = 1;
  if (IsFullScreen()) {
    MoveToScreen();
  } else if (!windowSize) {
    ResizeToLogicalSize();
  }
  if (!(m_nOptions & EGW_HIDDEN)) ShowWindow(SW_SHOW);
  if (m_nDisplayFlags & EGW_TOPMOST) SetHighPriority(true);
  return 0;
}

ZSLResult EGameWindow::ChangeScreenSize(int32_t width, int32_t height, int32_t bits, uint32_t frequency,
                                        const EGW_SIZE* clientSize) {
  if (!m_nCreated) return Message(kNotCreated);
  if (width <= 0 || height <= 0 || (clientSize && (clientSize->cx <= 0 || clientSize->cy <= 0)))
    return Message(kNoDisplayMode);
  // An inactive window ignores the request and still returns 0.
  if (m_nActive) {
    m_logicalSize = {width, height};
    if (IsFullScreen()) {
      if (ZSLResult r = ChangeDisplayMode(width, height, bits, frequency, clientSize)) return r;
      MoveToScreen();
    } else {
      m_clientSize = clientSize ? *clientSize : m_logicalSize;
      m_screenSize = m_logicalSize;
      m_nBits = EDisplayMode::GetScreenBitsPerPixel();
      m_nModeDiffers = 0;
      ResizeToLogicalSize();
    }
  }
  return 0;
}

void EGameWindow::SetHighPriority(bool high) {
  // Best effort: an unprivileged process may not raise its priority.
  platform::SetProcessHighPriority(high);
}

void EGameWindow::Confine(bool on) {
  if (!m_hWnd) return;
  if (on) {
    platform::SetCaptureWindow(m_hWnd);
  } else if (platform::GetCaptureWindow() == m_hWnd) {
    platform::ReleaseCaptureWindow();
  }
}

ZSLResult EGameWindow::SetDisplayFlags(uint32_t flags) {
  using namespace platform;
  if (flags == m_nDisplayFlags) return 0;
  const uint32_t old = m_nDisplayFlags;
  if ((flags ^ old) & EGW_TOPMOST) {
    if (m_hWnd)
      SetWindowPos((flags & EGW_TOPMOST) ? kInsertTopMost : kInsertNotTopMost, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetHighPriority((flags & EGW_TOPMOST) != 0);
  }
  // Stored before the switch, because MoveToScreen computes the style from the new flags.
  m_nDisplayFlags = flags;
  if (m_nActive && m_nCreated) {
    if ((flags & EGW_FULL_SCREEN) && !(old & EGW_FULL_SCREEN)) {
      // Taken before MoveToScreen makes the window cover the screen; it is the only record of
      // where to return.
      GetWindowRect(&m_normalRect);
      if (ZSLResult r = ChangeDisplayMode(m_logicalSize.cx, m_logicalSize.cy, m_nBits, m_nFrequency, &m_clientSize)) {
        m_nDisplayFlags = old;
        return r;
      }
      MoveToScreen();
    } else if (!(flags & EGW_FULL_SCREEN) && (old & EGW_FULL_SCREEN)) {
      m_nModeDiffers = 0;
      // The desktop's mode comes back first, then the framed style, then the move, since
      // m_normalRect was measured in that mode with that frame.
      RestoreDisplay();
      ShowWindow(SW_RESTORE);
      SetStyle(ComputeWindowStyle(GetStyle()));
      MoveWindow(m_normalRect.left, m_normalRect.top, m_normalRect.right - m_normalRect.left,
                 m_normalRect.bottom - m_normalRect.top, true);
    }
    if ((flags ^ old) & EGW_CONFINE_CURSOR) Confine((flags & EGW_CONFINE_CURSOR) != 0);
  }
  if (!IsFullScreen() && m_nCreated) {
    SetStyle(ComputeWindowStyle(GetStyle()));
    // A sizable window keeps its size and the picture is refitted; a fixed one goes back to the
    // logical size.
    if (m_nOptions & (EGW_SIZABLE | EGW_FREE_SIZE)) {
      FitClientArea(true);
    } else {
      ResizeToLogicalSize();
    }
  }
  return 0;
}

ZSLResult EGameWindow::DestroyGameWindow() {
  if (!m_nCreated) return Message(kNotCreated);
  if (m_nDisplayFlags & EGW_TOPMOST) SetHighPriority(false);
  RestoreDisplay();
  if ((m_nDisplayFlags & EGW_CONFINE_CURSOR) && m_nActive) Confine(false);
  platform::AllowScreenSaver(true);
  EWindow::DestroyWindow();
  // A class can go only once its window is gone, so after the destroy
  // rather than at WM_DESTROY.
  if (!m_strClassName.IsEmpty()) EWindow::UnregisterClass(m_strClassName, &g_module);
  m_strClassName = EString();
  m_nCreated = 0;
  return 0;
}

// ---- Options ----------------------------------------------------------------------

void EGameWindow::SetOptions(uint32_t options) {
  if (options == m_nOptions) return;
  // Before creation the options are only stored; CreateGameWindow reads them.
  if (!m_nCreated || !m_hWnd) {
    m_nOptions = options;
    return;
  }
  // Options are applied on the window's own thread. SendMessage waits for the answer, so that
  // thread must be handling messages or the caller blocks.
  if (platform::GetWindowThread(m_hWnd) != platform::CurrentThreadId32()) {
    SendMessage(m_nOptionMessage, options, 0);
    return;
  }
  ApplyOptions(options);
}

void EGameWindow::ApplyOptions(uint32_t options) {
  using namespace platform;
  const uint32_t before = m_nOptions;
  // The command bits are one-time actions read from the parameter and not kept. The same command
  // can thus be given again without being taken for unchanged options in SetOptions.
  m_nOptions = options & ~EGW_COMMANDS;
  SetWindowComposition(m_hWnd, (m_nOptions & EGW_IME) != 0);
  if ((m_nOptions & EGW_IME) && (options & EGW_CMD_OPEN_IME)) SetCompositionOpen(m_hWnd, true);
  SetStyle(ComputeWindowStyle(GetStyle()));
  AllowScreenSaver((m_nOptions & EGW_POWER_SUSPEND) != 0);
  // If the window was sizable and still is, the user's size is kept. Turning EGW_SIZABLE on or off
  // starts again from the logical size.
  if (((before & EGW_SIZABLE) && (m_nOptions & EGW_SIZABLE)) || IsFullScreen()) {
    FitClientArea(true);
  } else {
    ResizeToLogicalSize();
    FitClientArea(false);
  }
  if (options & EGW_CMD_MINIMIZE) ShowWindow(SW_MINIMIZE);
  if ((options & EGW_CMD_MAXIMIZE) && (m_nOptions & EGW_SIZABLE) && !IsFullScreen()) ShowWindow(SW_SHOWMAXIMIZED);
}

// ---- Messages ---------------------------------------------------------------------

intptr_t EGameWindow::DefaultWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == platform::WM_SETCURSOR) {
    platform::SetCursorHandle(0);  // the game draws its own cursor
    return 0;
  }
  // Default handling would destroy the window; here closing is left to the game, which ends
  // through DestroyGameWindow.
  if (message == platform::WM_CLOSE) return 0;
  return EWindow::DefaultWindowProc(message, wParam, lParam);
}

intptr_t EGameWindow::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  using namespace platform;
  switch (message) {
    case WM_SIZE:
      if (!IsFullScreen() && m_nCreated) {
        // The mask undoes the sign extension: a width of 40000 would otherwise arrive as -25536.
        const int32_t cw = LowSigned(lParam) & 0xFFFF, ch = HighSigned(lParam) & 0xFFFF;
        // A fixed window restored to another size is put back to the logical size. Requiring
        // SIZE_RESTORED leaves the minimized and maximized states alone.
        if (!(m_nOptions & (EGW_SIZABLE | EGW_FREE_SIZE)) &&
            (cw != m_logicalSize.cx || ch != m_logicalSize.cy) && wParam == SIZE_RESTORED) {
          ResizeToLogicalSize();
          FitClientArea(false);
        } else {
          FitClientAreaTo(cw, ch, (m_nOptions & (EGW_SIZABLE | EGW_FREE_SIZE)) != 0);
        }
      }
      break;
    case WM_PAINT:
      FitClientArea(false);
      break;
    case WM_SIZING:
      if (CanKeepAspect() && lParam) {
        // lParam points to the system's drag rectangle, which is edited in place; returning 1
        // tells the system to use it.
        KeepAspect(static_cast<uint32_t>(wParam), *reinterpret_cast<WindowRect*>(lParam), FrameSize());
        return 1;
      }
      break;
    case WM_SYSKEYDOWN:
      // All system keys stop here in this state. WM_CLOSE is posted, not sent, so it is handled
      // after this message has returned.
      if (IsFullScreen() && (m_nOptions & EGW_CLOSE)) {
        if (wParam == 0x73) PostMessage(WM_CLOSE, 0, 0);  // Alt+F4
        return 0;
      }
      break;
    case WM_SYSCOMMAND: {
      // The system uses the low four bits itself: dragging the caption sends 0xF012, which must be
      // compared as SC_MOVE, 0xF010.
      const uint32_t command = static_cast<uint32_t>(wParam) & 0xFFF0;
      if (command == SC_MAXIMIZE) {
        if (IsFullScreen() || !(m_nOptions & EGW_MAXIMIZE_BOX) || !(m_nOptions & (EGW_SIZABLE | EGW_FREE_SIZE)))
          return 0;
        break;
      }
      for (const CommandRule& rule : kCommandRules) {
        if (rule.command != command) continue;
        if (rule.never || (rule.refusedInFullScreen && IsFullScreen())) return 0;
        if (rule.needs && !(m_nOptions & rule.needs)) return 0;
      }
      break;
    }
    case WM_POWERBROADCAST:
      if (!(m_nOptions & EGW_POWER_SUSPEND)) return BROADCAST_QUERY_DENY;
      break;
    case WM_ACTIVATE:
      // The high word holds the minimized state, so only the low word tells whether the window is
      // being activated.
      if ((wParam & 0xFFFF) != WA_INACTIVE) {
        if (!m_nActive) {
          m_nActive = 1;
          if (IsFullScreen()) {
            // Deactivation gave the desktop its mode back, so the game's mode is set again from
            // the stored size, depth and rate.
            ChangeDisplayMode(m_logicalSize.cx, m_logicalSize.cy, m_nBits, m_nFrequency, &m_clientSize);
            MoveToScreen();
          }
          if (m_nDisplayFlags & EGW_CONFINE_CURSOR) Confine(true);
          OnActivate();
        }
        wParam = 1;
      } else if (m_nActive && !(m_nDisplayFlags & EGW_TOPMOST)) {
        // Cleared before the display and window change, so that a further deactivation message
        // arriving during those calls is not handled twice.
        m_nActive = 0;
        if (m_nDisplayFlags & EGW_CONFINE_CURSOR) Confine(false);
        if (IsFullScreen()) {
          RestoreDisplay();
          ShowWindow(SW_SHOWMINIMIZED);
        }
        OnDeactivate();
        wParam = 0;
      }
      break;
    default:
      // The number is assigned at run time and cannot be a case label. The zero test keeps message
      // 0 from matching before the number has been registered.
      if (message == m_nOptionMessage && m_nOptionMessage) {
        ApplyOptions(static_cast<uint32_t>(wParam));
      }
      break;
  }
  return EWindow::WindowProc(message, wParam, lParam);
}

// The address serves as the module's identity, not the value; it must be the one under which
// CreateGameWindow registers its classes.
void* EGameWindow::GetModuleInstance() { return &g_module; }

// MGLGenericWindow over a platform window that somebody else made: the
// window's procedure is chained (this object's procedure first, every
// message it leaves to the default going to the previous procedure) and
// given back, with the previous user data, when the object lets go.
//
// The attached window's owner thread counts as the UI thread: calls onto
// it are posted to the window and run by its owner's message loop.
#include "common/mirelgl/window/mgl_generic_window.h"

namespace MirelGL {

namespace {

constexpr uintptr_t kFrameTimer = 1;
constexpr uint32_t kFrameTimerMs = 16;
// An attached window's pending update waits no longer than this for a paint.
constexpr double kAttachedPaintMs = 50;

// The flags that an existing window's class and window styles stand for.
uint64_t FlagsFromStyles(uint32_t classStyle, uint32_t style) {
  uint64_t flags = 0;
  if (classStyle & platform::CS_DBLCLKS) flags |= MGLAbstractWindow::flagUseDblClick;
  if (!(classStyle & platform::CS_NOCLOSE)) flags |= MGLAbstractWindow::flagAllowClose;
  if (style & platform::WS_CHILD) flags |= MGLAbstractWindow::flagChildWindow;
  if (style & platform::WS_POPUP) flags |= MGLAbstractWindow::flagPopupWindow;
  if (!(style & platform::WS_VISIBLE)) flags |= MGLAbstractWindow::flagInvisibleWindow;
  if (style & platform::WS_MINIMIZEBOX) flags |= MGLAbstractWindow::flagAllowMinimize;
  if (style & platform::WS_MAXIMIZEBOX) flags |= MGLAbstractWindow::flagAllowMaximize;
  if (style & platform::WS_THICKFRAME) flags |= MGLAbstractWindow::flagVariableWindowSize;
  return flags;
}

}  // namespace

int32_t MGLGenericWindow::AttachWindow(platform::WindowHandle window, const MGLSize* displaySize) {
  platform::WindowRect client{};
  if (!window || m_hWindow || m_pThread || !platform::GetClientRect(window, &client)) return 1;
  platform::WindowProcedure previous = platform::GetWindowProcedure(window);
  if (!previous || previous == &StaticProcedure) return 1;  // one of ours already
  // The window may be sized by its owner at will.
  m_nOptionalFlags = FlagsFromStyles(platform::GetWindowClassStyle(window), platform::GetWindowStyle(window)) |
                     flagVariableWindowSize;
  m_nThreadId = platform::GetWindowThread(window);
  m_nWidth = client.right;
  m_nHeight = client.bottom;
  // With a display size the display is scaled into the client area.
  m_bScaledDisplay = displaySize && displaySize->w > 0 && displaySize->h > 0;
  m_nDisplayWidth = m_nLayoutWidth = m_bScaledDisplay ? displaySize->w : client.right;
  m_nDisplayHeight = m_nLayoutHeight = m_bScaledDisplay ? displaySize->h : client.bottom;
  m_bFullScreenActive = false;
  m_bMinimizedByDeactivation = false;
  m_pfnPrevProcedure = previous;
  m_prevUserData = platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(this));
  m_hWindow = window;
  platform::SetWindowProcedure(window, &StaticProcedure);
  platform::SetWindowTimer(window, kFrameTimer, kFrameTimerMs, nullptr);
  platform::SetWindowUtf16Text(window, true);
  EnableWindowInput();
  m_nSizedWidth = client.right;
  m_nSizedHeight = client.bottom;
  FinishCreation();
  return 0;
}

int32_t MGLGenericWindow::DetachWindow() {
  platform::WindowHandle window = m_hWindow;
  if (window && platform::IsWindow(window)) {
    platform::KillWindowTimer(window, kFrameTimer);
    platform::ForgetWindowInput(window);
    // Only what is still ours goes back: a later taker keeps its own.
    if (platform::GetWindowUserData(window) == reinterpret_cast<intptr_t>(this))
      platform::SetWindowUserData(window, m_prevUserData);
    if (platform::GetWindowProcedure(window) == &StaticProcedure)
      platform::SetWindowProcedure(window, m_pfnPrevProcedure);
  }
  OnAttachedWindowGone();
  OnWindowGone();
  m_hWindow = nullptr;
  return 0;
}

void MGLGenericWindow::OnAttachedWindowGone() {
  if (!m_pfnPrevProcedure) return;
  m_pfnPrevProcedure = nullptr;
  m_prevUserData = 0;
  m_nThreadId = 0;
  m_touchContacts.clear();
}

intptr_t MGLGenericWindow::CallDefaultProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                                                intptr_t lParam) {
  if (m_pfnPrevProcedure) return m_pfnPrevProcedure(window, message, wParam, lParam);
  return platform::DefaultWindowProcedure(window, message, wParam, lParam);
}

void MGLGenericWindow::PaintAttachedWindow(uint32_t message) {
  if (message == platform::WM_PAINT || m_nFrameReentry > 0 || m_bPaintInProgress) return;
  if (MillisecondsNow() - m_paintStart <= kAttachedPaintMs) return;
  if (platform::GetUpdateRect(m_hWindow, nullptr, false)) UpdateWindow(nullptr);
}

}  // namespace MirelGL

#include "zsl/e_window.h"

#include "platform/message_box.h"
#include "zsl/e_input_filter.h"
#include "zsl/zsl_scoped_locks.h"

ZSL_IMPLEMENT_CLASS(EWindowInterface)
ZSL_IMPLEMENT_CLASS(EWindow)

const char EWindow::kCreateFailedMessage[] = "ウィンドウの作成に失敗しました。";
const char EWindow::kDestroyFailedMessage[] = "ウィンドウの破棄に失敗しました。";

// ---- EWindowInterface ----

EWindowInterface::~EWindowInterface() {
  EWindow* window = m_pWindow;
  if (!window) return;
  ZSLLockHold<EWindow> lock(window);
  EWindowInterface::DetachWindow(window);
  if (window->m_pInterface == this) window->m_pInterface = nullptr;
}

void EWindowInterface::AttachWindow(EWindow* window) {
  // One window at a time: the one left must not hand its messages to an
  // interface that may go before it.
  if (EWindow* left = m_pWindow; left && left != window) {
    ZSLLockHold<EWindow> lock(left);
    if (left->m_pInterface == this) left->m_pInterface = nullptr;
  }
  m_pWindow = window;
}

// Another window than its own going away leaves it attached.
void EWindowInterface::DetachWindow(EWindow* window) {
  if (!window || window == m_pWindow) m_pWindow = nullptr;
}
EWindow* EWindowInterface::GetWindow() { return m_pWindow; }

intptr_t EWindowInterface::WindowProc(EWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return window->DefaultWindowProc(message, wParam, lParam);
}

ZSLResult EWindowInterface::FilterMessage(const EWINDOW_MESSAGE*) { return 0; }

// ---- EWindow ----

EWindow::EWindow(EWindowInterface* windowInterface) : m_pInterface(windowInterface) {
  if (m_pInterface) m_pInterface->AttachWindow(this);
}

EWindow::EWindow(platform::WindowHandle window, EWindowInterface* windowInterface) : m_pInterface(windowInterface) {
  if (platform::IsWindow(window)) {
    m_pfnPrevProc = platform::GetWindowProcedure(window);
    m_savedUserData = platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(this));
    m_hWnd = window;
    platform::SetWindowProcedure(window, &SharedWindowProc);
  }
  if (m_pInterface) m_pInterface->AttachWindow(this);
}

EWindow::~EWindow() {
  ZSLSectionHold lock(m_lock);
  if (EWindowInterface* windowInterface = m_pInterface) {
    m_pInterface = nullptr;
    windowInterface->DetachWindow(this);
  }
  if (EInputFilter* filter = m_pFilter) {
    m_pFilter = nullptr;
    filter->OnDetach(this);
  }
  lock.Unlock();
  if (m_hWnd && platform::IsWindow(m_hWnd)) {
    // The window outlives this object: its messages must not find it.
    if (platform::GetWindowUserData(m_hWnd) == reinterpret_cast<intptr_t>(this))
      platform::SetWindowUserData(m_hWnd, m_savedUserData);
    if (m_pfnPrevProc && m_pfnPrevProc != &platform::DefaultWindowProcedure)
      platform::SetWindowProcedure(m_hWnd, m_pfnPrevProc);
  }
}

intptr_t EWindow::SharedWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
  EWindow* self;
  if (message == platform::WM_NCCREATE) {
    self = static_cast<EWindow*>(reinterpret_cast<platform::WindowCreateInfo*>(lParam)->createParam);
    if (!self) return platform::DefaultWindowProcedure(window, message, wParam, lParam);
    platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(self));
    self->m_hWnd = window;
  } else {
    self = reinterpret_cast<EWindow*>(platform::GetWindowUserData(window));
    if (!self || self->m_hWnd != window) return platform::DefaultWindowProcedure(window, message, wParam, lParam);
  }
  return self->WindowProc(message, wParam, lParam);
}

intptr_t EWindow::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  ZSLSectionHold lock(m_lock);
  EWINDOW_MESSAGE record{m_hWnd, message, wParam, lParam, 0, 0, 0};
  // A filter that serves a sprite interface gets the messages from it.
  if (m_pFilter && !m_pFilter->GetSpriteInterface() && m_pFilter->FilterMessage(&record)) {
    return 0;
  }
  if (EWindowInterface* windowInterface = m_pInterface) {
    if (windowInterface->FilterMessage(&record)) {
      return 0;
    }
    lock.Unlock();
    return windowInterface->WindowProc(this, message, wParam, lParam);
  }
  lock.Unlock();
  return DefaultWindowProc(message, wParam, lParam);
}

intptr_t EWindow::DefaultWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!m_pfnPrevProc || m_pfnPrevProc == &platform::DefaultWindowProcedure)
    return platform::DefaultWindowProcedure(m_hWnd, message, wParam, lParam);
  return m_pfnPrevProc(m_hWnd, message, wParam, lParam);
}

ZSLResult EWindow::CreateWindow(const char* className, const char* title, uint32_t style, uint32_t exStyle,
                                int32_t x, int32_t y, int32_t width, int32_t height, platform::WindowHandle parent,
                                uintptr_t menu, void* instance) {
  platform::WindowHandle window =
      platform::CreateWindow(exStyle, className, title, style, x, y, width, height, parent, menu, instance, this);
  if (!window) return ZSLResultFromMessage(kCreateFailedMessage);
  m_hWnd = window;
  platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(this));
  platform::SetWindowProcedure(window, &SharedWindowProc);
  return ZSL_SUCCESS;
}

ZSLResult EWindow::DestroyWindow() {
  if (!platform::DestroyWindow(m_hWnd)) return ZSLResultFromMessage(kDestroyFailedMessage);
  m_hWnd = nullptr;
  return ZSL_SUCCESS;
}

void EWindow::SetFilter(EInputFilter* filter) {
  ZSLSectionHold lock(m_lock);
  if (m_pFilter) m_pFilter->OnDetach(this);
  m_pFilter = filter;
  if (filter) filter->OnAttach(this);
}

void EWindow::DetachInterface() {
  ZSLSectionHold lock(m_lock);
  if (m_pInterface) m_pInterface->DetachWindow(this);
  m_pInterface = nullptr;
}

uint16_t EWindow::RegisterClass(const platform::WindowClass& description) {
  platform::WindowClass c = description;
  c.procedure = &SharedWindowProc;
  c.windowExtraBytes = kWindowExtraBytes;
  return platform::RegisterWindowClass(c);
}

uint16_t EWindow::RegisterClass(uint32_t style, const char* className, void* instance, uintptr_t icon,
                                uintptr_t cursor, uintptr_t background) {
  platform::WindowClass c;
  c.style = style;
  c.className = className;
  c.instance = instance;
  c.icon = icon;
  c.cursor = cursor;
  c.background = background;
  return RegisterClass(c);
}

bool EWindow::UnregisterClass(const char* className, void* instance) {
  return platform::UnregisterWindowClass(className, instance);
}

// ---- Thin wrappers ----

uint32_t EWindow::GetStyle() const { return platform::GetWindowStyle(m_hWnd); }
uint32_t EWindow::SetStyle(uint32_t style) { return platform::SetWindowStyle(m_hWnd, style); }
uint32_t EWindow::GetExStyle() const { return platform::GetWindowExStyle(m_hWnd); }
uint32_t EWindow::SetExStyle(uint32_t exStyle) { return platform::SetWindowExStyle(m_hWnd, exStyle); }
uintptr_t EWindow::GetIcon() const { return platform::GetClassIcon(m_hWnd); }

intptr_t EWindow::SetIcon(uintptr_t icon) {
  platform::SetClassIcon(m_hWnd, icon);
  platform::SendToWindow(m_hWnd, platform::WM_SETICON, platform::ICON_BIG, static_cast<intptr_t>(icon));
  return platform::SendToWindow(m_hWnd, platform::WM_SETICON, platform::ICON_SMALL, static_cast<intptr_t>(icon));
}

platform::WindowHandle EWindow::SetCapture() { return platform::SetCaptureWindow(m_hWnd); }
int32_t EWindow::GetWindowRgn(uintptr_t) const { return 0; }
int32_t EWindow::SetWindowRgn(uintptr_t, bool) { return 0; }

bool EWindow::MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  return platform::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
bool EWindow::SetWindowPos(intptr_t insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  return platform::SetWindowPos(m_hWnd, insertAfter, x, y, cx, cy, flags);
}
bool EWindow::GetWindowPlacement(platform::WindowPlacement* placement) const {
  return platform::GetWindowPlacement(m_hWnd, placement);
}
bool EWindow::SetWindowPlacement(const platform::WindowPlacement* placement) {
  return platform::SetWindowPlacement(m_hWnd, placement);
}
bool EWindow::GetWindowRect(platform::WindowRect* rect) const { return platform::GetWindowRect(m_hWnd, rect); }
bool EWindow::GetClientRect(platform::WindowRect* rect) const { return platform::GetClientRect(m_hWnd, rect); }
uintptr_t EWindow::BeginPaint(platform::PaintRecord* paint) { return platform::BeginPaint(m_hWnd, paint); }
bool EWindow::EndPaint(const platform::PaintRecord* paint) { return platform::EndPaint(m_hWnd, paint); }
uintptr_t EWindow::GetDC() { return platform::GetWindowDC(m_hWnd); }
bool EWindow::ReleaseDC(uintptr_t deviceContext) { return platform::ReleaseWindowDC(m_hWnd, deviceContext); }
bool EWindow::InvalidateRect(const platform::WindowRect* rect, bool erase) {
  return platform::InvalidateRect(m_hWnd, rect, erase);
}
bool EWindow::GetUpdateRect(platform::WindowRect* rect, bool erase) const {
  return platform::GetUpdateRect(m_hWnd, rect, erase);
}
bool EWindow::UpdateWindow() { return platform::UpdateWindow(m_hWnd); }
bool EWindow::ShowWindow(int32_t command) { return platform::ShowWindow(m_hWnd, command); }
bool EWindow::ClientToScreen(platform::WindowPoint* point) const { return platform::ClientToScreen(m_hWnd, point); }
bool EWindow::ScreenToClient(platform::WindowPoint* point) const { return platform::ScreenToClient(m_hWnd, point); }

bool EWindow::ScrollWindow(int32_t dx, int32_t dy, const platform::WindowRect* scroll,
                           const platform::WindowRect* clip) {
  return platform::ScrollWindow(m_hWnd, dx, dy, scroll, clip, nullptr);
}

int32_t EWindow::ScrollWindowEx(int32_t dx, int32_t dy, const platform::WindowRect* scroll,
                                const platform::WindowRect* clip, uintptr_t, platform::WindowRect* update,
                                uint32_t) {
  constexpr int32_t kSimpleRegion = 2;
  return platform::ScrollWindow(m_hWnd, dx, dy, scroll, clip, update) ? kSimpleRegion : 0;
}

uintptr_t EWindow::SetTimer(uintptr_t id, uint32_t intervalMs, platform::TimerRoutine routine) {
  return platform::SetWindowTimer(m_hWnd, id, intervalMs, routine);
}
bool EWindow::KillTimer(uintptr_t id) { return platform::KillWindowTimer(m_hWnd, id); }

int EWindow::MessageBox(const char* text, const char* caption, uint32_t type) {
  return platform::MessageBox(m_hWnd, text, caption, type);
}
bool EWindow::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return platform::PostToWindow(m_hWnd, message, wParam, lParam);
}
intptr_t EWindow::SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return platform::SendToWindow(m_hWnd, message, wParam, lParam);
}
intptr_t EWindow::SendMessageTimeout(uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t,
                                     uint32_t timeoutMs, intptr_t* result) {
  return platform::SendToWindowTimeout(m_hWnd, message, wParam, lParam, timeoutMs, result) ? 1 : 0;
}

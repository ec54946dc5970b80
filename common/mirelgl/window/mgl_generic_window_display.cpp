// MGLGenericWindow's display side: CreateDisplay, display sizes, full
// screen on and off, placement, the layout against the parent, positions
// and the cursor, the producer's render contexts, rendering a frame and
// the window lock.
//
// Sizes: the client size is read from the platform window (RefreshSizes).
// A scaled display (CreateDisplay) keeps the display size it was given and
// the producer scales it into the client area; any other window's display
// size follows its client size.
//
// Full screen: EnterFullScreen saves the normal rectangle, lets the
// producer take over or switches the monitor's mode (when physical mode
// changes are enabled) and covers the monitor; LeaveFullScreen gives the
// desktop its mode back before anything else and returns to the saved
// rectangle. Losing the activation to another program in full screen
// leaves it and minimises; the next activation returns to it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/window/mgl_display_method_producer.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_style.h"
#include "platform/codepage_932.h"
#include "platform/display.h"
#include "platform/thread.h"
#include "platform/window_input.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"

namespace MirelGL {

namespace {

int32_t Round(double v) {
  if (!(v > -2147483648.0 && v < 2147483647.0)) return v > 0 ? INT32_MAX : INT32_MIN;
  return int32_t(std::lround(v));
}

MGLImageRect RectOf(const platform::WindowRect& r) {
  return MGLImageRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

MGLLayoutRect LayoutRectOf(const platform::WindowRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// The client area in screen coordinates.
bool ScreenClientRect(platform::WindowHandle window, platform::WindowRect* rect) {
  platform::WindowRect client{};
  platform::WindowPoint origin{0, 0};
  if (!platform::GetClientRect(window, &client) || !platform::ClientToScreen(window, &origin)) return false;
  *rect = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  return true;
}

}  // namespace

MGLGenericWindow::MGLGenericWindow(MGLWindowViewProducer* producer) { m_framework.SetMainProducer(producer, true); }

// ---- The window lock ----

namespace {
MSystem::SSharableMutex* MutexOf(MSystem::SSharableMutex* own) { return own ? own : MSystem::g_mutexGlobal; }
// How long a drawing thread waits for the window lock before it skips
// drawing, as an update that cannot have the lock does.
constexpr int64_t kRenderLockMs = 100;
}  // namespace

int32_t MGLGenericWindow::LockWindow(int64_t timeoutMs) {
  MSystem::SSharableMutex* mutex = MutexOf(m_pWindowMutex);
  return mutex ? mutex->Wait(timeoutMs) : 1;
}

int32_t MGLGenericWindow::LockWindow(const char*, int32_t, int64_t timeoutMs) { return LockWindow(timeoutMs); }

int32_t MGLGenericWindow::UnlockWindow() {
  if (MSystem::SSharableMutex* mutex = MutexOf(m_pWindowMutex)) mutex->Release();
  return 0;
}

int32_t MGLGenericWindow::UnlockAll() {
  MSystem::SSharableMutex* mutex = MutexOf(m_pWindowMutex);
  return mutex ? mutex->UnlockAllShared() : 0;
}

int32_t MGLGenericWindow::Relock(int32_t count) {
  MSystem::SSharableMutex* mutex = MutexOf(m_pWindowMutex);
  return mutex ? mutex->Relock(count) : 1;
}

int32_t MGLGenericWindow::GetLockCount() {
  MSystem::SSharableMutex* mutex = MutexOf(m_pWindowMutex);
  return mutex ? mutex->GetLockCount() : 0;
}

// ---- Producer, views and render contexts ----

void MGLGenericWindow::SetViewProducer(MGLWindowViewProducer* producer, bool owned) {
  LockWindow(-1);
  MGLWindowViewProducer* previous = m_framework.GetMainProducer();
  if (previous != producer && m_framework.OwnsMainProducer()) m_framework.RetireProducer(previous);
  m_framework.SetMainProducer(producer, owned);
  UnlockWindow();
}

int32_t MGLGenericWindow::AddSecondaryView(MGLSecondaryViewProducer* view, bool select) {
  return m_framework.AddSecondaryViewProducer(view, select);
}

int32_t MGLGenericWindow::RemoveSecondaryView(MGLSecondaryViewProducer* view) {
  return m_framework.RemoveSecondaryViewProducer(view);
}

int32_t MGLGenericWindow::SelectSecondaryView(MGLSecondaryViewProducer* view, bool select) {
  return m_framework.SelectSecondaryViewProducer(view, select);
}

// The lock taken here stays with a context handed out: the producer's
// images are remade under it, so they live until ReleaseRenderContext.
// The wait is bounded, since the UI thread may hold the lock while it waits
// for the caller (a listener stopping a player that draws, for one).
S3DRenderContext* MGLGenericWindow::GetRenderContext(uint64_t reserved) {
  if (!GetViewProducer() || !m_hWindow) return nullptr;
  if (LockWindow(kRenderLockMs) != 0 && MutexOf(m_pWindowMutex)) return nullptr;
  MGLWindowViewProducer* producer = GetViewProducer();
  S3DRenderContext* context = nullptr;
  if (producer && m_hWindow) {
    m_nRenderThread = platform::CurrentThreadId32();
    context = producer->GetRenderContext(this, reserved, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  if (!context) UnlockWindow();
  return context;
}

void MGLGenericWindow::ReleaseRenderContext(S3DRenderContext* context) {
  if (MGLWindowViewProducer* producer = GetViewProducer()) {
    m_nRenderThread = platform::CurrentThreadId32();
    producer->ReleaseRenderContext(this, context, 0);
    producer->PresentView(this, 0, true);
  }
  // Only a context handed out holds the lock.
  if (context) UnlockWindow();
}

S3DRenderDevice* MGLGenericWindow::GetRenderDevice() {
  MGLWindowViewProducer* producer = GetViewProducer();
  return producer ? producer->GetRenderDevice() : nullptr;
}

bool MGLGenericWindow::RenderFrame(uint64_t presentFlags, bool runJobs) {
  MGLWindowViewProducer* producer = GetViewProducer();
  if (!producer) return false;
  S3DRenderDevice* device = producer->GetRenderDevice();
  if (producer->BeginRender(this) != 0) return false;
  // The producer stays alive to its EndRender even when a listener replaces
  // it during the frame.
  m_framework.HoldProducers();
  m_nRenderThread = platform::CurrentThreadId32();
  if (device) device->BeginFrame();
  m_framework.RenderFrame(this, 0, 0, nullptr, nullptr);
  if (device) device->EndFrame();
  m_framework.PresentView(this, presentFlags);
  if (runJobs) RunRenderingJobs();
  m_nRenderThread = 0;
  producer->EndRender(this);
  m_framework.ReleaseProducers();
  return true;
}

bool MGLGenericWindow::RenderAndPresent() { return RenderFrame(0, true); }

// ---- Creation ----

int32_t MGLGenericWindow::CreateDisplay(const char16_t* caption, int32_t cooperation, int32_t width,
                                        int32_t height, int32_t bitsPerPixel, int32_t refreshRate) {
  if (m_hWindow || m_pThread) return 1;
  m_nCooperationLevel = cooperation;
  m_nBitsPerPixel = bitsPerPixel;
  m_nRefreshRate = refreshRate;
  return StartWindow(true, caption, width, height, 0, nullptr);
}

int32_t MGLGenericWindow::CreateDisplayOnUIThread() {
  m_bKeepInitialSize = m_bInitialSize && (m_nOptionalFlags & flagVariableWindowSize);
  m_nDisplayWidth = m_nLayoutWidth = m_nClientWidth = m_nWidth;
  m_nDisplayHeight = m_nLayoutHeight = m_nClientHeight = m_nHeight;
  m_bScaledDisplay = true;
  m_bFullScreenActive = false;
  m_bMinimizedByDeactivation = false;
  m_nLayoutFlags = 0;
  if (CreateWindowOnUIThread() != 0) return 1;
  FinishCreation();
  ApplyStyles(false);
  if (!m_bKeepInitialSize) FitOuterSizeToDisplay();
  if (m_nCooperationLevel > 2) EnterFullScreen();
  if (!(m_nOptionalFlags & flagInvisibleWindow)) {
    platform::ShowWindow(m_hWindow, platform::SW_SHOW);
    platform::RaiseWindow(m_hWindow);
  }
  return 0;
}

int32_t MGLGenericWindow::FinishWindowOnUIThread() {
  m_nDisplayWidth = m_nLayoutWidth = m_nWidth;
  m_nDisplayHeight = m_nLayoutHeight = m_nHeight;
  m_bScaledDisplay = false;
  m_bFullScreenActive = false;
  m_bMinimizedByDeactivation = false;
  FinishCreation();
  if (m_pParent) {
    m_parentRef = m_pParent;
    m_pParent->AddChild(this);
  }
  ApplyStyles(false);
  // This platform has no per-pixel-alpha windows: a layered window takes
  // the path of a producer that refuses layered output and stays opaque.
  m_bLayered = false;
  if (!(m_nOptionalFlags & flagInvisibleWindow)) platform::ShowWindow(m_hWindow, platform::SW_SHOW);
  return 0;
}

void MGLGenericWindow::FinishCreation() {
  AddToWindowList();
  if (MGLWindowViewProducer* producer = GetViewProducer()) producer->AttachWindow(this);
  RefreshSizes();
}

void MGLGenericWindow::AddChild(MGLGenericWindow* child) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_children.emplace_back(child);
}

void MGLGenericWindow::OnWindowGone() {
  RemoveFromWindowList();
  if (MGLWindowViewProducer* producer = GetViewProducer()) producer->DetachWindow(this);
}

// ---- Sizes and styles ----

void MGLGenericWindow::RefreshSizes() {
  platform::WindowRect client{};
  if (!m_hWindow || !platform::GetClientRect(m_hWindow, &client)) return;
  // A minimised window reads as empty: the sizes stay as they were.
  if (client.right <= 0 && client.bottom <= 0) return;
  m_nClientWidth = client.right;
  m_nClientHeight = client.bottom;
  if (!m_bScaledDisplay) {
    m_nDisplayWidth = client.right;
    m_nDisplayHeight = client.bottom;
  }
  TellProducerSizes();
}

// The producer remakes its images: not while a context draws into them. A
// frame (or the rendering jobs) holding the producers has contexts out on
// this thread, the lock notwithstanding: the sizes reach the producer when
// the last hold ends.
void MGLGenericWindow::TellProducerSizes() {
  LockWindow(-1);
  if (m_framework.HoldsProducers()) {
    m_bSizesPending = true;
  } else if (MGLWindowViewProducer* producer = GetViewProducer()) {
    m_bSizesPending = false;
    producer->SetViewSize(this, m_nDisplayWidth, m_nDisplayHeight);
    producer->SetDisplaySize(this, m_nClientWidth, m_nClientHeight);
  }
  UnlockWindow();
}

void MGLGenericWindow::OnProducersReleased() {
  if (m_bSizesPending) TellProducerSizes();
}

void MGLGenericWindow::FitOuterSizeToDisplay() {
  if (!m_hWindow) return;
  MGLSize target(m_nDisplayWidth, m_nDisplayHeight);
  if (MGLWindowViewProducer* producer = GetViewProducer()) {
    MGLSize size;
    if (producer->GetViewSize(&size)) target = size;
  }
  platform::WindowRect client{}, outer{};
  if (!platform::GetClientRect(m_hWindow, &client) || !platform::GetWindowRect(m_hWindow, &outer)) return;
  if (client.right == target.w && client.bottom == target.h) return;
  if (target.w <= 0 || target.h <= 0) return;
  // A display larger than any window can be: the frame is added in 64 bits
  // and the outer size held to what a window size can say.
  auto outerExtent = [](int64_t outerExtent, int64_t display, int64_t client) {
    return int32_t(std::clamp<int64_t>(outerExtent + display - client, 0, INT32_MAX));
  };
  MGLImageRect rect(outer.left, outer.top, outerExtent(int64_t(outer.right) - outer.left, target.w, client.right),
                    outerExtent(int64_t(outer.bottom) - outer.top, target.h, client.bottom));
  if (m_pParent && m_pParent->m_hWindow) {
    // A child is placed in its parent's client area.
    platform::WindowPoint origin{rect.x, rect.y};
    platform::ScreenToClient(m_pParent->m_hWindow, &origin);
    rect.x = origin.x;
    rect.y = origin.y;
  } else {
    FitToMonitor(&rect);
  }
  platform::MoveWindow(m_hWindow, rect.x, rect.y, rect.w, rect.h, true);
  RefreshSizes();
}

void MGLGenericWindow::ApplyStyles(bool fullScreen) {
  if (!m_hWindow) return;
  m_bFullScreen = fullScreen;
  // Composition with flagEnableIME; flagOpenIME opens the input method once.
  const bool ime = (m_nOptionalFlags & flagEnableIME) != 0;
  platform::SetWindowComposition(m_hWindow, ime);
  if (ime && (m_nOptionalFlags & flagOpenIME)) {
    platform::SetCompositionOpen(m_hWindow, true);
    m_nOptionalFlags &= ~uint64_t(flagOpenIME);
  }
  platform::SetWindowStyle(m_hWindow, ComputeStyle());
  platform::SetWindowExStyle(m_hWindow, mglComputeWindowExStyle(platform::GetWindowExStyle(m_hWindow), fullScreen,
                                                                m_nCooperationLevel, m_bLayered));
  platform::SetWindowPos(m_hWindow, 0, 0, 0, 0, 0,
                         platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOZORDER);
  // The frame may have changed, and the smallest client size with it.
  platform::UpdateWindowSizeLimits(m_hWindow);
  const bool variable = m_nOptionalFlags & flagVariableWindowSize;
  if (fullScreen || variable)
    RefreshSizes();
  else
    FitOuterSizeToDisplay();
  if (m_nOptionalFlags & flagDoMinimize)
    platform::ShowWindow(m_hWindow, platform::SW_MINIMIZE);
  else if ((m_nOptionalFlags & flagDoMaximize) && !fullScreen && variable)
    platform::ShowWindow(m_hWindow, platform::SW_SHOWMAXIMIZED);
  else if ((m_nOptionalFlags & flagDoNormalize) && !fullScreen)
    FitOuterSizeToDisplay();
  m_nOptionalFlags &= ~uint64_t(flagDoMinimize | flagDoMaximize | flagDoNormalize);
}

int32_t MGLGenericWindow::GetDisplaySize(MGLSize* size) {
  if (!size) return 1;
  *size = MGLSize(m_nDisplayWidth, m_nDisplayHeight);
  return 0;
}

int32_t MGLGenericWindow::ChangeDisplaySize(int32_t width, int32_t height, int32_t bitsPerPixel,
                                            int32_t refreshRate) {
  if (!m_hWindow || m_bExternal) return 1;
  int32_t values[4] = {width, height, bitsPerPixel, refreshRate};
  return CallMethodOnUIThread(&MGLGenericWindow::ChangeDisplaySizeOnUIThread, values);
}

int32_t MGLGenericWindow::ChangeDisplaySizeOnUIThread(void* argument) {
  const int32_t* v = static_cast<const int32_t*>(argument);
  if (v[0] == m_nDisplayWidth && v[1] == m_nDisplayHeight && v[2] == m_nBitsPerPixel && v[3] == m_nRefreshRate)
    return 0;
  m_nDisplayWidth = m_nLayoutWidth = v[0];
  m_nDisplayHeight = m_nLayoutHeight = v[1];
  m_nBitsPerPixel = v[2];
  m_nRefreshRate = v[3];
  LockWindow(-1);
  if (m_framework.HoldsProducers())
    m_bSizesPending = true;
  else if (MGLWindowViewProducer* producer = GetViewProducer())
    producer->SetViewSize(this, v[0], v[1]);
  UnlockWindow();
  // A scaled display's smallest size is half the new one.
  platform::UpdateWindowSizeLimits(m_hWindow);
  if (m_bFullScreenActive) LeaveFullScreen();
  if (!m_bScaledDisplay) LayoutWindow();
  FitOuterSizeToDisplay();
  if (m_nCooperationLevel > 2) EnterFullScreen();
  return 0;
}

int32_t MGLGenericWindow::EnableChangePhysicalMode(bool enable) {
  const bool changed = m_bChangePhysicalMode != enable;
  m_bChangePhysicalMode = enable;
  if (changed && m_hWindow && !m_bExternal && m_nCooperationLevel > 2) {
    // Through windowed and back, so full screen is entered the new way.
    const int32_t level = m_nCooperationLevel;
    ChangeCooperationLevel(0);
    ChangeCooperationLevel(level);
  }
  return 0;
}

int32_t MGLGenericWindow::ChangeLevelOnUIThread(void* argument) {
  const int32_t level = *static_cast<const int32_t*>(argument);
  m_nCooperationLevel = level;
  if (level > 2) {
    if (!m_bFullScreenActive) EnterFullScreen();
    ApplyStyles(true);
  } else {
    if (m_bFullScreenActive) LeaveFullScreen();
    ApplyStyles(false);
  }
  return 0;
}

int32_t MGLGenericWindow::EnableZBuffer(bool enable) {
  MGLWindowViewProducer* producer = GetViewProducer();
  return producer ? producer->EnableZBuffer(this, enable) : 1;
}

bool MGLGenericWindow::IsSupportedStereoDisplayMode(const char16_t* method) {
  MGLWindowViewProducer* producer = GetViewProducer();
  return producer && producer->IsSupportedStereoDisplayMode(this, method);
}

namespace {
struct StereoModeCall {
  const char16_t* method;
  uint64_t parameter;
};
}  // namespace

int32_t MGLGenericWindow::SetStereoDisplayMode(const char16_t* method, uint64_t parameter) {
  StereoModeCall call{method, parameter};
  return CallMethodOnUIThread(&MGLGenericWindow::SetStereoDisplayModeOnUIThread, &call);
}

int32_t MGLGenericWindow::SetStereoDisplayModeOnUIThread(void* argument) {
  const StereoModeCall& call = *static_cast<const StereoModeCall*>(argument);
  // The producer is replaced under the window lock: no frame sees it half done.
  LockWindow(-1);
  MGLWindowViewProducer* producer = GetViewProducer();
  if (!producer) {
    UnlockWindow();
    return 1;
  }
  if (!producer->IsSupportedStereoDisplayMode(this, call.method)) {
    auto* wrapper = zsl_cast<MGLWindowDisplayMethodProducer>(producer);
    if (MGLWindowDisplayMethod* method = MGLWindowDisplayMethodProducer::CreateDisplayMethod(call.method)) {
      if (!wrapper) {
        wrapper = new MGLWindowDisplayMethodProducer(this, producer, m_framework.OwnsMainProducer());
        if (!wrapper) {
          delete method;
          UnlockWindow();
          return 1;
        }
        m_framework.SetMainProducer(wrapper, true);
        UpdateDisplay();
      }
      wrapper->SetDisplayMethod(method);
    } else if (wrapper) {
      const bool owned = wrapper->OwnsInnerProducer();
      MGLWindowViewProducer* inner = wrapper->TakeInnerProducer();
      m_framework.SetMainProducer(inner, owned);
      m_framework.RetireProducer(wrapper);
      UpdateDisplay();
    }
  }
  producer = GetViewProducer();
  const int32_t result = producer ? producer->SetStereoDisplayMode(this, call.method, call.parameter) : 1;
  if (result == 0) UpdateDisplay();
  UnlockWindow();
  return result;
}

void MGLGenericWindow::UpdateDisplay() {
  RefreshSizes();
  if (m_hWindow) PostUpdate(nullptr);
}

// ---- Full screen ----

void MGLGenericWindow::EnterFullScreen() {
  if (!m_hWindow) return;
  if (m_bFullScreenActive) LeaveFullScreen();
  platform::WindowPlacement placement{};
  placement.length = sizeof placement;
  if (platform::GetWindowPlacement(m_hWindow, &placement))
    m_normalRect = placement.normalPosition;
  else
    platform::GetWindowRect(m_hWindow, &m_normalRect);
  EWideString monitor;
  MGLDisplayMode::MonitorHandle handle = 0;
  const char16_t* device = m_displayMode.GetMonitorFromRect(monitor, RectOf(m_normalRect), &handle);
  // The producer takes the narrow device name.
  EString narrowDevice;
  if (device) narrowDevice = device;
  MGLWindowViewProducer* producer = GetViewProducer();
  if (producer && producer->EnterFullScreen(this, m_nBitsPerPixel, m_nRefreshRate, m_bChangePhysicalMode,
                                            device ? narrowDevice.GetString() : nullptr)) {
    m_bProducerPresents = true;
  } else {
    // Any mode at least as large as the display will do; the best match is
    // taken.
    if (m_bChangePhysicalMode &&
        m_displayMode.FindDisplayMode(m_nDisplayWidth, m_nDisplayHeight, m_nBitsPerPixel, m_nRefreshRate, device) >
            MGLDisplayMode::matchNone &&
        m_displayMode.ChangeDisplayMode(device) == 0)
      m_bDisplayChanged = true;
    MGLImageRect screen;
    if (!device || m_displayMode.GetMonitorRects(handle, &screen, nullptr) != 0) {
      platform::WindowRect primary{};
      if (!platform::GetDisplayBounds(0, &primary)) primary = {0, 0, 640, 480};
      screen = MGLImageRect(0, 0, primary.right - primary.left, primary.bottom - primary.top);
    }
    ApplyStyles(true);
    platform::SetWindowFullScreen(m_hWindow, true);
    platform::MoveWindow(m_hWindow, screen.x, screen.y, screen.w, screen.h, true);
    RefreshSizes();
  }
  m_bFullScreenActive = true;
}

void MGLGenericWindow::LeaveFullScreen() {
  // The desktop gets its mode back first, whatever follows.
  if (m_bDisplayChanged && m_displayMode.RestoreDisplayMode() == 0) m_bDisplayChanged = false;
  if (MGLWindowViewProducer* producer = GetViewProducer()) producer->LeaveFullScreen(this);
  m_bProducerPresents = false;
  if (m_hWindow) platform::SetWindowFullScreen(m_hWindow, false);
  if (m_bFullScreenActive && !m_bDestroying && m_hWindow && m_normalRect.right >= m_normalRect.left) {
    platform::MoveWindow(m_hWindow, m_normalRect.left, m_normalRect.top, m_normalRect.right - m_normalRect.left,
                         m_normalRect.bottom - m_normalRect.top, true);
    RefreshSizes();
    m_bFullScreenActive = false;
    ApplyStyles(false);
  }
  m_bFullScreenActive = false;
}

void MGLGenericWindow::OnDisplayMessage(uint32_t message, uintptr_t, intptr_t) {
  if (message == platform::WM_MOVE) {
    LayoutWindow();
    if (MGLWindowViewProducer* producer = GetViewProducer()) producer->OnWindowMoved(this);
  }
}

void MGLGenericWindow::ReturnToFullScreen() {
  if (!m_bMinimizedByDeactivation || !m_hWindow) return;
  m_bMinimizedByDeactivation = false;
  platform::ShowWindow(m_hWindow, platform::SW_RESTORE);
  EnterFullScreen();
}

void MGLGenericWindow::MinimizeFromFullScreen() {
  if (!m_bFullScreenActive || !m_hWindow) return;
  LeaveFullScreen();
  platform::ShowWindow(m_hWindow, platform::SW_SHOWMINIMIZED);
  m_bMinimizedByDeactivation = true;
}

// ---- Placement and layout ----

int32_t MGLGenericWindow::InitWindowPosition(int32_t x, int32_t y, const MGLSize* outerSize) {
  m_nInitialX = x;
  m_nInitialY = y;
  m_bInitialPosition = true;
  m_bInitialSize = outerSize != nullptr;
  if (outerSize) {
    m_nInitialWidth = outerSize->w;
    m_nInitialHeight = outerSize->h;
  }
  return 0;
}

int32_t MGLGenericWindow::GetNormalWindowPosition(MGLPoint* position, MGLSize* size) {
  if (!m_hWindow || m_bExternal) return 1;
  platform::WindowRect normal = m_normalRect;
  if (m_nCooperationLevel < 3) {
    platform::WindowPlacement placement{};
    placement.length = sizeof placement;
    if (!platform::GetWindowPlacement(m_hWindow, &placement)) return 1;
    normal = placement.normalPosition;
  }
  if (position) *position = MGLPoint(normal.left, normal.top);
  if (size) *size = MGLSize(normal.right - normal.left, normal.bottom - normal.top);
  return 0;
}

int32_t MGLGenericWindow::GetInternalDisplayPosition(MGLImageRect* renderRect, MGLImageRect* displayRect) {
  MGLWindowViewProducer* producer = GetViewProducer();
  if (!producer || !renderRect || !displayRect) return 1;
  producer->GetViewRect(this, displayRect);
  if (producer->FillRenderRect(this, renderRect)) return 0;
  platform::WindowPlacement placement{};
  placement.length = sizeof placement;
  if (m_hWindow && platform::GetWindowPlacement(m_hWindow, &placement) &&
      placement.showCommand == uint32_t(platform::SW_SHOWMINIMIZED)) {
    *renderRect = RectOf(placement.normalPosition);
    return 0;
  }
  platform::WindowRect client{};
  if (m_hWindow) platform::GetClientRect(m_hWindow, &client);
  *renderRect = RectOf(client);
  return 0;
}

int32_t MGLGenericWindow::SetExteriorBackgroundFrame(uint32_t flags, uint32_t rgb, MGLImageObject* tile,
                                                     MGLImageObject* left, MGLImageObject* right,
                                                     MGLImageObject* upper, MGLImageObject* under) {
  LockWindow(-1);
  m_framework.SetExteriorBackgroundFrame(flags, rgb, tile, left, right, upper, under);
  UnlockWindow();
  if (m_hWindow) PostUpdate(nullptr);
  return 0;
}

int32_t MGLGenericWindow::SetWindowLayout(uint32_t layout, int32_t x, int32_t y) {
  LockWindow(-1);
  m_nLayoutFlags = layout;
  m_nLayoutX = x;
  m_nLayoutY = y;
  m_nLayoutWidth = m_nDisplayWidth;
  m_nLayoutHeight = m_nDisplayHeight;
  UnlockWindow();
  if (m_hWindow && !m_bExternal) CallMethodOnUIThread(&MGLGenericWindow::LayoutOnUIThread, nullptr);
  return 0;
}

int32_t MGLGenericWindow::LayoutOnUIThread(void*) {
  LayoutWindow();
  return 0;
}

void MGLGenericWindow::LayoutWindow() {
  LockWindow(-1);
  MGLGenericWindow* parent = m_pParent;
  if (parent && parent->m_hWindow && m_hWindow && (m_nLayoutFlags & layoutDockingMask)) {
    MGLLayoutInput in;
    in.layout = m_nLayoutFlags;
    in.x = m_nLayoutX;
    in.y = m_nLayoutY;
    in.layoutWidth = m_nLayoutWidth;
    in.layoutHeight = m_nLayoutHeight;
    platform::WindowRect parentWindow{}, parentClient{}, ownWindow{}, ownClient{};
    MGLLayoutRect result;
    if (platform::GetWindowRect(parent->m_hWindow, &parentWindow) && ScreenClientRect(parent->m_hWindow, &parentClient) &&
        platform::GetWindowRect(m_hWindow, &ownWindow) && ScreenClientRect(m_hWindow, &ownClient)) {
      in.parentWindow = LayoutRectOf(parentWindow);
      in.parentClient = LayoutRectOf(parentClient);
      in.ownWindow = LayoutRectOf(ownWindow);
      in.ownClient = LayoutRectOf(ownClient);
      if (mglComputeWindowLayout(in, &result)) {
        MGLImageRect rect(result.left, result.top, result.Width(), result.Height());
        FitToMonitor(&rect);
        if (platform::GetWindowStyle(m_hWindow) & platform::WS_CHILD) {
          // A child window is placed in its parent's client area.
          rect.x -= parentClient.left;
          rect.y -= parentClient.top;
        }
        platform::SetWindowPos(m_hWindow, 0, rect.x, rect.y, rect.w, rect.h, platform::SWP_NOZORDER);
      }
    }
  }
  LayoutChildren();
  UnlockWindow();
}

void MGLGenericWindow::LayoutChildren() {
  LockWindow(-1);
  // References to windows gone are dropped.
  std::vector<MGLGenericWindow*> children;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    for (auto it = m_children.begin(); it != m_children.end();) {
      if (MGLGenericWindow* child = it->Get()) {
        children.push_back(child);
        ++it;
      } else {
        it = m_children.erase(it);
      }
    }
  }
  for (MGLGenericWindow* child : children)
    if (child->m_hWindow) child->LayoutWindow();
  UnlockWindow();
}

// ---- Positions, the cursor and the monitor ----

MGLAbstractWindow::RealPoint* MGLGenericWindow::ScreenPositionFromClient(RealPoint* point) {
  MGLWindowViewProducer* producer = GetViewProducer();
  if (!point || !producer || !m_hWindow) return point;
  RealPoint client = *point;
  producer->MapViewToDisplay(this, &client);
  platform::WindowPoint p{Round(client.x), Round(client.y)};
  platform::ClientToScreen(m_hWindow, &p);
  point->x = p.x;
  point->y = p.y;
  return point;
}

MGLAbstractWindow::RealPoint* MGLGenericWindow::ClientPositionFromScreen(RealPoint* point) {
  MGLWindowViewProducer* producer = GetViewProducer();
  if (!point || !producer || !m_hWindow) return point;
  platform::WindowPoint p{Round(point->x), Round(point->y)};
  platform::ScreenToClient(m_hWindow, &p);
  RealPoint view{double(p.x), double(p.y)};
  producer->MapDisplayToView(this, &view);
  *point = view;
  return point;
}

void MGLGenericWindow::ClientToDisplayPoint(int32_t* x, int32_t* y) {
  MGLWindowViewProducer* producer = GetViewProducer();
  if (!producer) return;
  RealPoint point{double(*x), double(*y)};
  producer->MapDisplayToView(this, &point);
  *x = Round(point.x);
  *y = Round(point.y);
}

void MGLGenericWindow::DisplayToClientPoint(int32_t* x, int32_t* y) {
  MGLWindowViewProducer* producer = GetViewProducer();
  if (!producer) return;
  RealPoint point{double(*x), double(*y)};
  producer->MapViewToDisplay(this, &point);
  *x = Round(point.x);
  *y = Round(point.y);
}

int32_t MGLGenericWindow::DisplayToClientSize(int32_t size) {
  MGLWindowViewProducer* producer = GetViewProducer();
  if (!producer) return size;
  // The length between two display points, so an offset cancels out.
  RealPoint p0{0, 0}, p1{0, double(size)};
  producer->MapViewToDisplay(this, &p0);
  producer->MapViewToDisplay(this, &p1);
  return Round(p1.y - p0.y);
}

int32_t MGLGenericWindow::MoveCursorPosition(int32_t x, int32_t y, uint64_t) {
  if (!m_hWindow) {
    platform::SetCursorPosition(x, y);
    return 0;
  }
  RealPoint point{double(x), double(y)};
  ScreenPositionFromClient(&point);
  platform::SetCursorPosition(Round(point.x), Round(point.y));
  return 0;
}

int32_t MGLGenericWindow::GetCursorPosition(MGLPoint* position, uint64_t) {
  platform::WindowPoint p{0, 0};
  platform::GetCursorPosition(&p);
  RealPoint point{double(p.x), double(p.y)};
  if (m_hWindow) ClientPositionFromScreen(&point);
  if (position) *position = MGLPoint(Round(point.x), Round(point.y));
  return 0;
}

uint32_t MGLGenericWindow::GetMonitorFrequency() {
  platform::WindowRect rect{};
  if (!m_hWindow || !platform::GetWindowRect(m_hWindow, &rect)) return 0;
  EWideString monitor;
  const char16_t* device = m_displayMode.GetMonitorFromRect(monitor, RectOf(rect), nullptr);
  return device ? MGLDisplayMode::GetDisplayFrequency(device) : 0;
}

void MGLGenericWindow::FitToMonitor(MGLImageRect* rect) {
  MGLPoint position(rect->x, rect->y);
  MGLSize size(rect->w, rect->h);
  // A window larger than its monitor keeps its size (its client size is
  // the display's); it only moves.
  m_displayMode.FitRectToMonitor(&position, &size, true);
  *rect = MGLImageRect(position.x, position.y, size.w, size.h);
}

// ---- Caption and statistics ----

std::string MGLGenericWindow::WindowText() const {
  char text[1024];
  platform::Utf16ToSjis(m_caption.c_str(), -1, text, sizeof(text));
  text[sizeof(text) - 1] = 0;
  if (!m_bFrameRateInCaption || m_caption.empty()) return text;
  char shown[1100];
  snprintf(shown, sizeof shown, "%s / FPS %d", text, m_nFrameRate.load());
  return shown;
}

void MGLGenericWindow::ShowFrameRate(bool inCaption, bool trace) {
  m_bFrameRateInCaption = inCaption;
  if (inCaption) m_bFrameRateTrace = trace;
  // Off: the plain caption again.
  if (!inCaption && m_hWindow && !m_bExternal) CallMethodOnUIThread(&MGLGenericWindow::SetTextOnUIThread, nullptr);
}

void MGLGenericWindow::SetStatisticsInterface(StatisticsInterface* listener) {
  LockWindow(-1);
  m_pStatistics = listener;
  UnlockWindow();
}

}  // namespace MirelGL

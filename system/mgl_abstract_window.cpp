/*
 * Supplies the common base of the engine's windows: do-nothing defaults, listener slots, frame
 * pacing, a linked list of windows and delivery of procedures to a window's thread. Two global
 * locks are in use: listener changes go through LockWindow, which is the system lock shared by all
 * windows, while the window list is guarded by g_csmutexGlobal. PaceFrame keeps its state in the
 * caller's UpdateParameter, so successive frames must pass the same record. Windows join the list
 * through AddToWindowList, and the destructor takes them out.
 */
#include "system/mgl_abstract_window.h"

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "system/s_procedure.h"
#include "system/s_synchronism.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAbstractWindow, "MirelGL::MGLAbstractWindow")

MGLAbstractWindow* MGLAbstractWindow::s_pFirstWindow = nullptr;

namespace {

uint64_t EngineNow() { return platform::TickCount64(); }
void EngineSleep(uint32_t milliseconds) { platform::Sleep(milliseconds); }

constexpr MGLAbstractWindow::PacingClock kEngineClock = {&EngineNow, &EngineSleep};
// Borrowed, so a clock given to SetPacingClock must outlive its use; passing null there brings
// back kEngineClock.
const MGLAbstractWindow::PacingClock* g_pPacingClock = &kEngineClock;

}  // namespace

// Harmless for a window that was not listed, since removal then finds no match.
MGLAbstractWindow::~MGLAbstractWindow() { RemoveFromWindowList(); }

// ---- Defaults ----

int32_t MGLAbstractWindow::CreateDisplay(const char16_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 1; }
// The defaults that return 1 do no work; PostUIThread uses the same value for a procedure it could
// not deliver.
int32_t MGLAbstractWindow::CloseDisplay() { return 1; }
uint64_t MGLAbstractWindow::GetOptionalFlags() { return 0; }
void MGLAbstractWindow::SetOptionalFlags(uint64_t) {}
int32_t MGLAbstractWindow::ChangeCooperationLevel(int32_t) { return 1; }
int32_t MGLAbstractWindow::GetCooperationLevel() { return modeWindow; }
int32_t MGLAbstractWindow::ChangeDisplaySize(int32_t, int32_t, int32_t, int32_t) { return 1; }
// The size is left unwritten, so a caller must not read it after this default.
int32_t MGLAbstractWindow::GetDisplaySize(MGLSize*) { return 1; }
int32_t MGLAbstractWindow::EnableChangePhysicalMode(bool) { return 1; }
int32_t MGLAbstractWindow::EnableZBuffer(bool) { return 1; }
int32_t MGLAbstractWindow::SetStereoDisplayMode(const char16_t*, uint64_t) { return 1; }
bool MGLAbstractWindow::IsSupportedStereoDisplayMode(const char16_t*) { return false; }
int32_t MGLAbstractWindow::InitWindowPosition(int32_t, int32_t, const MGLSize*) { return 1; }
int32_t MGLAbstractWindow::GetNormalWindowPosition(MGLPoint*, MGLSize*) { return 1; }
int32_t MGLAbstractWindow::GetInternalDisplayPosition(MGLImageRect*, MGLImageRect*) { return 1; }
int32_t MGLAbstractWindow::SetExteriorBackgroundFrame(uint32_t, uint32_t, MGLImageObject*, MGLImageObject*,
                                                      MGLImageObject*, MGLImageObject*, MGLImageObject*) {
  return 1;
}
int32_t MGLAbstractWindow::CreateWindow(const char16_t*, int32_t, int32_t, uint32_t, MGLAbstractWindow*) { return 1; }
int32_t MGLAbstractWindow::CloseWindow() { return 1; }
int32_t MGLAbstractWindow::SetWindowLayout(uint32_t, int32_t, int32_t) { return 1; }
int32_t MGLAbstractWindow::ChangeWindowSize(int32_t width, int32_t height) {
  return ChangeDisplaySize(width, height, 0, 0);
}

// MGLImageRect is only declared here: the scratch rectangle is storage of
// its size (four 32-bit words), which the graphics layer checks.
int32_t MGLAbstractWindow::GetWindowClientRect(MGLImageRect* rect) {
  // The second rectangle is required by the call but its contents are dropped.
  alignas(8) int32_t scratch[4] = {};
  return GetInternalDisplayPosition(rect, reinterpret_cast<MGLImageRect*>(scratch));
}

MGLAbstractWindow::RealPoint* MGLAbstractWindow::ScreenPositionFromClient(RealPoint* point) { return point; }
MGLAbstractWindow::RealPoint* MGLAbstractWindow::ClientPositionFromScreen(RealPoint* point) { return point; }
int32_t MGLAbstractWindow::PostUpdate(const MGLImageRect*) { return 1; }
int32_t MGLAbstractWindow::UpdateWindow(UpdateParameter*) { return 1; }
int32_t MGLAbstractWindow::ProcessUserInput(int64_t) { return 1; }
int32_t MGLAbstractWindow::PostRenderingThread(MSystem::SProcedure*, int32_t) { return 1; }

bool MGLAbstractWindow::IsWindowActive() { return false; }
int32_t MGLAbstractWindow::SetWindowCaption(const char16_t*) { return 1; }
int32_t MGLAbstractWindow::ShowCursor(bool) { return 1; }
bool MGLAbstractWindow::IsShowCursor() { return false; }
int32_t MGLAbstractWindow::SetCursor(const char16_t*) { return 1; }
int32_t MGLAbstractWindow::MoveCursorPosition(int32_t, int32_t, uint64_t) { return 1; }
int32_t MGLAbstractWindow::GetCursorPosition(MGLPoint*, uint64_t) { return 1; }
uint32_t MGLAbstractWindow::GetMonitorFrequency() { return 0; }
int32_t MGLAbstractWindow::AttachMenu(MGLWindowMenu*) { return 1; }
int32_t MGLAbstractWindow::CaptureMouse(uint64_t) { return 1; }
int32_t MGLAbstractWindow::ReleaseMouse(uint64_t) { return 1; }
S3DRenderContext* MGLAbstractWindow::GetRenderContext(uint64_t) { return nullptr; }
void MGLAbstractWindow::ReleaseRenderContext(S3DRenderContext*) {}
S3DRenderDevice* MGLAbstractWindow::GetRenderDevice() { return nullptr; }

// ---- Listeners ----

template <class T>
T* MGLAbstractWindow::ExchangeListener(T*& field, T* listener) {
  // Swapping under the lock means a thread holding the same lock sees either the old listener or
  // the new one. The previous pointer is handed back so that the caller can restore it; the slot
  // does not take ownership.
  LockWindow(-1);
  T* previous = field;
  field = listener;
  UnlockWindow();
  return previous;
}

MGLPaintInterface* MGLAbstractWindow::SetPaintInterface(MGLPaintInterface* l) {
  return ExchangeListener(m_pPaintInterface, l);
}
MGLPaintInterface* MGLAbstractWindow::SetDirectPaintInterface(MGLPaintInterface* l) {
  return ExchangeListener(m_pDirectPaintInterface, l);
}
MGLTimerInterface* MGLAbstractWindow::SetTimerInterface(MGLTimerInterface* l) {
  return ExchangeListener(m_pTimerInterface, l);
}
MGLMouseInterface* MGLAbstractWindow::SetMouseInterface(MGLMouseInterface* l) {
  return ExchangeListener(m_pMouseInterface, l);
}
MGLMouseInterface* MGLAbstractWindow::SetDirectMouseInterface(MGLMouseInterface* l) {
  return ExchangeListener(m_pDirectMouseInterface, l);
}
MGLKeyInterface* MGLAbstractWindow::SetKeyInterface(MGLKeyInterface* l) { return ExchangeListener(m_pKeyInterface, l); }
MGLCharInputInterface* MGLAbstractWindow::SetCharInputInterface(MGLCharInputInterface* l) {
  return ExchangeListener(m_pCharInputInterface, l);
}
MGLCommandInterface* MGLAbstractWindow::SetCommandInterface(MGLCommandInterface* l) {
  return ExchangeListener(m_pCommandInterface, l);
}

// ---- Window lock: MSystem::g_mutexGlobal ----

int32_t MGLAbstractWindow::LockWindow(int64_t timeoutMs) { return MSystem::LockSystem(timeoutMs); }
// This overload ignores its first two arguments.
int32_t MGLAbstractWindow::LockWindow(const char*, int32_t, int64_t timeoutMs) { return LockWindow(timeoutMs); }
int32_t MGLAbstractWindow::UnlockWindow() { return MSystem::UnlockSystem(); }
int32_t MGLAbstractWindow::UnlockAll() { return MSystem::UnlockAllSystem(); }
int32_t MGLAbstractWindow::Relock(int32_t count) { return MSystem::RelockSystem(count); }
int32_t MGLAbstractWindow::GetLockCount() {
  // Without a global mutex there is nothing to count, so the answer is 0.
  return MSystem::g_mutexGlobal ? MSystem::g_mutexGlobal->GetLockCount() : 0;
}

// ---- Frame pacing ----

void MGLAbstractWindow::SetPacingClock(const PacingClock* clock) { g_pPacingClock = clock ? clock : &kEngineClock; }

// The rules of the record, with f = framesPerSec and e the milliseconds
// since the previous update (low 32 bits of the clock):
//   target = (framesPast * 1000 + f / 2) / f; wait = target - error - e.
//   Late: framesPast grows to what e needs (at most 4).
//   Early: sleep the wait less a margin, then framesPast falls back toward
//   what the rendering time needs (never below 1).
//   The error is damped by 1/8 and clamped to +-4000 / f.
// Divisions are unsigned 32-bit, as in the record's own arithmetic.
void MGLAbstractWindow::PaceFrame(UpdateParameter* p, uint32_t msecRendering, uint32_t refreshRate) {
  if (!p) return;
  const PacingClock* clock = g_pPacingClock;
  uint64_t now = clock->now();
  // Subtracting in unsigned 32 bits stays right when the low word of the clock wraps between two
  // frames.
  uint32_t elapsed = static_cast<uint32_t>(now) - static_cast<uint32_t>(p->msecLastUpdate);
  p->msecLastUpdate = static_cast<int64_t>(now);
  const uint32_t f = p->framesPerSec;
  // Without pacing the two times are still recorded, so a later paced frame measures from here;
  // framesPast and the carried error stay unchanged.
  if (f == 0 || !(p->flagsUpdate & UpdateParameter::updateWaitFrames)) {
    p->msecRendering = msecRendering;
    return;
  }
  // At 60 frames per second, framesPast 1 gives 1030 / 60 = 17 ms and framesPast 3 gives 3030 / 60
  // = 50 ms.
  const uint32_t target = (p->framesPast * 1000u + f / 2) / f;
  // A positive carried error means the last frame ran long and shortens this wait. The unsigned
  // sum may wrap; the signed cast turns that into a negative wait, which means late.
  int32_t wait = static_cast<int32_t>(target - static_cast<uint32_t>(p->msecFrameError) - elapsed);
  int32_t error;
  if (wait < 0) {
    // Adding 900 forgives an overrun of less than a tenth of a frame: at 60 frames per second, 18
    // ms still needs 1 frame, while 19 ms needs 2.
    uint32_t needed = (f * elapsed + 900u) / 1000u;
    if (needed > p->framesPast) p->framesPast = needed;
    if (p->framesPast > kMaxFramesPast) p->framesPast = kMaxFramesPast;
    // With framesPast 1 at 60 frames per second and 40 ms elapsed, wait is 17 - 40 = -23,
    // framesPast becomes 3 and the error is 23.
    error = -wait;
  } else {
    // With vertical sync the margin is half a refresh period, 8 ms at 60 Hz, or half the wait when
    // the rate is unknown (0). Otherwise it is 1 ms.
    if (p->flagsUpdate & UpdateParameter::updateVSync)
      wait = refreshRate ? wait - static_cast<int32_t>(500u / refreshRate) : (wait >> 1);
    else
      wait -= 1;
    if (wait > 0) {
      clock->sleep(static_cast<uint32_t>(wait));
      // The sleep may last longer or shorter than asked, so the clock is read again; the next
      // frame is measured from the real wake-up time.
      uint64_t after = clock->now();
      elapsed += static_cast<uint32_t>(after) - static_cast<uint32_t>(now);
      p->msecLastUpdate = static_cast<int64_t>(after);
    }
    // Uses the time that really passed, so a sleep that missed the target is made up in the next
    // frame.
    error = static_cast<int32_t>(static_cast<uint32_t>(p->msecFrameError) + elapsed - target);
    if (p->framesPast < 2) {
      p->framesPast = 1;
    } else {
      // k is slack in milliseconds added to the rendering time.
      const uint32_t k = f < 120 ? 3 : 1;
      uint32_t m1 = (f * (p->msecRendering + k) + 999u) / 1000u;
      uint32_t m2 = (f * (msecRendering + k) + 999u) / 1000u;
      // The slower of the last two renderings decides, so one quick frame does not cut the
      // interval too far. At 60 frames per second with 20 ms before and 10 ms now, m1 is 2 and m2
      // is 1, so framesPast 3 drops to 2. Rounding up keeps m at 1 or more.
      uint32_t m = m1 > m2 ? m1 : m2;
      if (m < p->framesPast) p->framesPast = m;
    }
  }
  // The shift rounds down, so 23 becomes 21 and -1 becomes 0, while 1 to 7 pass undamped.
  error -= error >> 3;
  // About four frame times: 66 ms at 60 frames per second. Above 4000 frames per second the limit
  // is 0 and no error is carried.
  const int32_t limit = static_cast<int32_t>(4000u / f);
  if (error > limit) error = limit;
  if (error < -limit) error = -limit;
  p->msecFrameError = error;
  // Stored last because the early branch still needs the previous frame's rendering time.
  p->msecRendering = msecRendering;
}

// ---- The window list ----

bool MGLAbstractWindow::IsInWindowList() const {
  // Takes no lock itself; AddToWindowList calls it with g_csmutexGlobal already held.
  for (MGLAbstractWindow* w = s_pFirstWindow; w; w = w->m_pNextWindow)
    if (w == this) return true;
  return false;
}

void MGLAbstractWindow::AddToWindowList() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // Adding a listed window again would clear its link, cut off the windows behind it and then tie
  // it to itself, leaving a loop that list walks could not leave.
  if (IsInWindowList()) return;
  m_pNextWindow = nullptr;
  // Following the address of the link treats an empty list and the end of a long one alike. New
  // windows go last, so the first window stays first until it is removed.
  MGLAbstractWindow** link = &s_pFirstWindow;
  while (*link) link = &(*link)->m_pNextWindow;
  *link = this;
}

void MGLAbstractWindow::RemoveFromWindowList() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // link points at the field that refers to the current window, so removing the head needs no
  // special case.
  MGLAbstractWindow** link = &s_pFirstWindow;
  while (*link) {
    if (*link == this)
      *link = m_pNextWindow;
    else
      link = &(*link)->m_pNextWindow;
  }
  m_pNextWindow = nullptr;
}

MGLAbstractWindow* MGLAbstractWindow::FindWindowByHandle(void* handle) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // Handles are queried with the list lock held. A null handle matches the first window that
  // reports null.
  for (MGLAbstractWindow* w = s_pFirstWindow; w; w = w->m_pNextWindow)
    if (w->GetWindowHandle() == handle) return w;
  return nullptr;
}

MGLAbstractWindow* MGLAbstractWindow::GetNextWindow(MGLAbstractWindow* window) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return window ? window->m_pNextWindow : nullptr;
}

namespace {

void RunProcedure(MSystem::SProcedure* procedure) {
  procedure->BeginProcedure();
  procedure->Run();
  procedure->EndProcedure();
}

// Restores the type that PostUIThread passed as an untyped pointer; both sides must agree on
// SProcedure.
void RunPosted(void* procedure) { RunProcedure(static_cast<MSystem::SProcedure*>(procedure)); }

}  // namespace

// Returns 0 when the procedure has run or was queued, and 1 when it was not delivered.
int32_t MGLAbstractWindow::PostUIThread(MSystem::SProcedure* procedure) {
  if (!procedure) return 1;
  auto handle = static_cast<platform::WindowHandle>(GetWindowHandle());
  if (handle && platform::IsWindow(handle)) {
    // On the window's own thread the procedure runs at once and has finished when this returns.
    if (platform::GetWindowThread(handle) == platform::CurrentThreadId32()) {
      RunProcedure(procedure);
      return 0;
    }
    // Here 0 means queued, not finished, so the procedure must stay alive until the window's
    // thread has run it.
    return platform::PostWindowCall(handle, &RunPosted, procedure) ? 0 : 1;
  }
  // Without a native window the procedure runs on the calling thread, provided the window is
  // marked active.
  if (!m_bActive) return 1;
  RunProcedure(procedure);
  return 0;
}

// The lock is released before returning, and GetNextWindow takes it afresh, so the list may change
// between two steps of a walk.
MGLAbstractWindow* MGLAbstractWindow::GetFirstWindow() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return s_pFirstWindow;
}

void* MGLAbstractWindow::GetFirstWindowHandle() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return s_pFirstWindow ? s_pFirstWindow->GetWindowHandle() : nullptr;
}

}  // namespace MirelGL

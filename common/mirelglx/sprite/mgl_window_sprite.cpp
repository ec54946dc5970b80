#include "common/mirelglx/sprite/mgl_window_sprite.h"

#include "common/mirelglx/sprite/mgl_basic_form_containers.h"

#include "platform/window.h"
#include "system/s_synchronism.h"
#include "zsl/zsl_scoped_locks.h"

namespace MirelGL {

ZSLRuntimeClass MGLWindowSprite::m_RuntimeClass = {"MirelGL::MGLWindowSprite", &MGLSprite::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* MGLWindowSprite::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLWindowSprite::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool MGLWindowSprite::IsKindOf(const ZSLRuntimeClass* rc) const {
  return const_cast<MGLWindowSprite*>(this)->MGLWindowSprite::DynamicCast(rc) != nullptr;
}

ZSLObject* MGLWindowSprite::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLSprite*>(this));
  if (MGLWindow::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLGenericWindow*>(this));
  if (MGLWindowMonitorInterface::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLWindowMonitorInterface*>(this));
  if (MGLPaintInterface::IsInterfaceClass(rc)) return MGLPaintInterface::AsObjectPointer();
  if (MGLMouseInterface::IsInterfaceClass(rc)) return MGLMouseInterface::AsObjectPointer();
  // The producer the window part carries.
  return AskProducer(rc);
}

MGLWindowSprite* MGLWindowSprite::FromWindow(MGLAbstractWindow* window) {
  return window ? FromSprite(static_cast<MGLSprite*>(zsl_cast<MGLSprite>(window))) : nullptr;
}

MGLWindowSprite* MGLWindowSprite::FromSprite(MGLSprite* sprite) {
  if (!sprite) return nullptr;
  ZSLObject* object = sprite->DynamicCast(&m_RuntimeClass);
  return object ? static_cast<MGLWindowSprite*>(static_cast<MGLWindowSpriteBase*>(static_cast<MGLSprite*>(object)))
                : nullptr;
}

// ---- Direct root ----------------------------------------------------------------

void MGLWindowSprite::DirectSprite::PostUpdate(const MGLImageRect* rect) {
  MGLSprite::PostUpdate(rect);
  if (MGLWindowSprite* owner = FromWindow(m_pWindow)) owner->RequestWindowUpdate();
}

bool MGLWindowSprite::DirectSprite::PostCommand(const char16_t* command, uint64_t param, uint64_t code,
                                                int32_t priority, bool overwritable) {
  MGLWindowSprite* owner = FromWindow(m_pWindow);
  if (MGLSpriteKeyListener* listener = owner ? owner->m_keyAdapter.GetWindowKeyListener() : nullptr)
    return listener->OnCommand(this, command, param, code, priority, overwritable);
  return MGLSprite::PostCommand(command, param, code, priority, overwritable);
}

// ---- Construction ------------------------------------------------------------------

MGLWindowSprite::MGLWindowSprite()
    : m_paintAdapter(this), m_mouseAdapter(this), m_keyAdapter(this), m_directRoot(this) {
  m_cursorWatch.SetTime(0);
  m_paintWatch.SetTime(0);
  m_paintAdapter.RestartFrameWatch();
}

MGLWindowSprite::~MGLWindowSprite() {
  StopProcedureQueue();
  MGLWindow::CloseWindow();
  m_paintedNotifier.ClearEvents();
  RemoveAllChildren();
  m_directRoot.RemoveAllChildren();
}

// ---- Operations of its own ----------------------------------------------------------

void MGLWindowSprite::EnableSpriteTimer(bool enable) {
  if (enable) m_paintAdapter.RestartFrameWatch();
  LockWindow(-1);
  SetTimerInterface(enable ? static_cast<MGLTimerInterface*>(&m_paintAdapter) : nullptr);
  UnlockWindow();
}

int64_t MGLWindowSprite::SetAutoHideCursor(int64_t msec) {
  m_msecAutoHide = msec;
  return msec;
}

void MGLWindowSprite::EnableUpdate(bool enable) {
  m_bUpdatesSuspended = !enable;
  if (enable) RequestWindowUpdate();
}

void MGLWindowSprite::SetWindowMouseListener(MSystem::SObject* owner) {
  if (owner) {
    m_mouseAdapter.SetWindowMouseListener(owner);
  } else {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    m_mouseAdapter.ReleaseWindowMouseListener();
  }
}

void MGLWindowSprite::SetWindowKeyListener(MSystem::SObject* owner) {
  if (owner) {
    m_keyAdapter.SetWindowKeyListener(owner);
  } else {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    m_keyAdapter.ReleaseWindowKeyListener();
  }
}

void MGLWindowSprite::RefreshMousePosition() {
  LockSync(-1);
  MGLPoint point;
  if (GetCursorPosition(&point, 0) == 0) MGLSprite::OnMouseMove(double(point.x), double(point.y), 0);
  UnlockSync();
}

void MGLWindowSprite::SetSyncMutex(MSystem::SSharableMutex* mutex) {
  SetSyncLock(mutex);
  m_directRoot.SetSyncLock(mutex);
  SetWindowMutex(mutex);
}

namespace {

// The owner sprite of the first form up the chain from a stub's item, the
// point converted into that form; null when the chain ends first.
MGLSprite* OwnerThroughForms(MGLBasicForm::Sprite::StubSprite* stub, MGLDoublePoint* point) {
  MGLBasicForm::Item* item = stub->GetItem();
  for (int depth = 0; item && depth < 100000; ++depth) {
    if (point) {
      const S2DFloatVector p = item->LocalToForm(S2DFloatVector(float(point->x), float(point->y)));
      *point = MGLDoublePoint{p.x, p.y};
    }
    MGLBasicForm* form = item->GetForm();
    if (!form) return nullptr;
    if (MGLSprite* owner = form->GetOwnerSprite()) return owner;
    item = form->GetParentItem();
  }
  return nullptr;
}

}  // namespace

// A stub sprite (the parent of a sprite hosted by a form item) has no
// parent: the walk leaves the tree through its item's form, and through
// enclosing sub-form items, to the first form with an owner sprite.
MGLWindowSprite* MGLWindowSprite::FindWindowSprite(MGLSprite* sprite, MGLDoublePoint* point) {
  for (int depth = 0; sprite && depth < 100000; ++depth) {
    if (MGLWindowSprite* found = FromSprite(sprite)) return found;
    if (point) sprite->LocalToGlobal(point);
    MGLSprite* parent = sprite->GetParent();
    if (!parent)
      if (auto* stub = zsl_cast<MGLBasicForm::Sprite::StubSprite>(sprite)) parent = OwnerThroughForms(stub, point);
    sprite = parent;
  }
  return nullptr;
}


void MGLWindowSprite::RequestWindowUpdate() {
  ++m_nWindowUpdates;
  MGLWindow::PostUpdate(nullptr);
}

// ---- Procedure queue -----------------------------------------------------------------

// Marked under the queue's lock; the worker starts after it is let go,
// since a starting worker registers under that lock.
void MGLWindowSprite::StartProcedureQueue() {
  ZSLLockHold<MSystem::SProcedureQueue> lock(m_queue);
  const bool start = !m_bQueueStarted;
  m_bQueueStarted = true;
  lock.Unlock();
  if (!start) return;
  // A queue stopped before takes new workers only after a reset.
  if (m_queue.IsQuitting()) m_queue.Reset();
  m_queue.RunAndWait();
}

void MGLWindowSprite::StopProcedureQueue() {
  ZSLLockHold<MSystem::SProcedureQueue> lock(m_queue);
  const bool stop = m_bQueueStarted;
  m_bQueueStarted = false;
  lock.Unlock();
  if (!stop) return;
  m_queue.Abort(0);
  // Running jobs may wait for the window lock: let the caller's holds go.
  const int32_t holds = UnlockSyncAll();
  m_queue.WaitForNoWorkers(-1);
  if (holds > 0) RelockSync(holds);
}

MSystem::SProcedureQueue::JobHandle MGLWindowSprite::PostProcedure(MSystem::SProcedure* procedure,
                                                                   MSystem::SSynchronism* done, bool owns,
                                                                   bool barrier) {
  StartProcedureQueue();
  return m_queue.Post(procedure, done, owns, barrier);
}

bool MGLWindowSprite::CancelProcedure(MSystem::SProcedureQueue::JobHandle handle, MSystem::SProcedure** procedure) {
  return m_queue.Cancel(handle, procedure);
}

int32_t MGLWindowSprite::WaitForProcedures(int64_t timeoutMs) { return m_queue.WaitForIdle(timeoutMs); }

// ---- Monitor --------------------------------------------------------------------------

void MGLWindowSprite::AddPaintedEvent(MSystem::SSynchronism* event) { m_paintedNotifier.AddEvent(event); }

bool MGLWindowSprite::IsPainting(double* elapsedMs) {
  if (elapsedMs) *elapsedMs = m_paintWatch.GetRealTime();
  return m_bPainting;
}

// ---- Sprite operations -------------------------------------------------------------------

void MGLWindowSprite::UpdateFrame(uint32_t msecElapsed) {
  if (m_msecAutoHide != -1 && IsShowCursor() && m_cursorWatch.GetTime() > m_msecAutoHide) ShowCursor(false);
  m_directRoot.UpdateFrame(msecElapsed);
  MGLSprite::UpdateFrame(msecElapsed);
}

void MGLWindowSprite::OnBeginPaint() {
  m_paintWatch.SetTime(0);
  m_bPainting = true;
  MGLSprite::OnBeginPaint();
}

void MGLWindowSprite::OnEndPaint() {
  MGLSprite::OnEndPaint();
  m_bPainting = false;
  m_paintedNotifier.NotifyAll();
}

void MGLWindowSprite::PostSpriteUpdate(const MGLImageRect* rect) {
  MGLSprite::PostUpdate(rect);
  if (!m_bUpdatesSuspended) RequestWindowUpdate();
}

bool MGLWindowSprite::GetFillBackColor(uint32_t* argb) {
  if (argb) *argb = m_rgbFill;
  return m_bFillBackground;
}

int32_t MGLWindowSprite::SetFillBackColor(uint32_t argb, bool on) {
  m_rgbFill = argb;
  m_bFillBackground = on;
  return 0;
}

int32_t MGLWindowSprite::SetMouseCapture() {
  MGLSprite::SetMouseCapture();
  if (!GetWindowHandle()) return 1;
  CaptureMouse(0);
  return 0;
}

// From another thread the release is posted to the UI thread, which owns
// the platform capture.
int32_t MGLWindowSprite::ReleaseMouseCapture() {
  MGLSprite::ReleaseMouseCapture();
  m_directRoot.ReleaseMouseCapture();
  if (!GetWindowHandle()) return 1;
  return ReleaseMouse(0);
}

int32_t MGLWindowSprite::SetKeyFocus() {
  const int32_t result = MGLSprite::SetKeyFocus();
  if (platform::WindowHandle handle = GetPlatformWindow(); handle && platform::IsWindow(handle))
    platform::SetFocusWindow(handle);
  return result;
}

bool MGLWindowSprite::PostCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                                  bool overwritable) {
  if (MGLSpriteKeyListener* listener = m_keyAdapter.GetWindowKeyListener())
    return listener->OnCommand(this, command, param, code, priority, overwritable);
  return MGLSprite::PostCommand(command, param, code, priority, overwritable);
}

int32_t MGLWindowSprite::LockSync(int64_t timeoutMs) { return LockWindow(timeoutMs); }
int32_t MGLWindowSprite::LockSync(const char* file, int32_t line, int64_t timeoutMs) {
  return LockWindow(file, line, timeoutMs);
}
int32_t MGLWindowSprite::UnlockSync() { return UnlockWindow(); }
int32_t MGLWindowSprite::UnlockSyncAll() { return UnlockAll(); }
int32_t MGLWindowSprite::RelockSync(int32_t count) { return Relock(count); }
int32_t MGLWindowSprite::GetSyncLockCount() { return GetLockCount(); }

// ---- Window operations --------------------------------------------------------------------

void MGLWindowSprite::InstallInterfaces() {
  LockWindow(-1);
  SetPaintInterface(&m_paintAdapter);
  UnlockWindow();
  LockWindow(-1);
  SetDirectPaintInterface(static_cast<MGLPaintInterface*>(this));
  UnlockWindow();
  LockWindow(-1);
  SetTimerInterface(&m_paintAdapter);
  UnlockWindow();
  LockWindow(-1);
  SetMouseInterface(&m_mouseAdapter);
  UnlockWindow();
  LockWindow(-1);
  SetDirectMouseInterface(static_cast<MGLMouseInterface*>(this));
  UnlockWindow();
  LockWindow(-1);
  SetKeyInterface(&m_keyAdapter);
  UnlockWindow();
  LockWindow(-1);
  SetCharInputInterface(&m_keyAdapter);
  UnlockWindow();
  LockWindow(-1);
  SetCommandInterface(&m_keyAdapter);
  UnlockWindow();
}

int32_t MGLWindowSprite::CreateDisplay(const char16_t* caption, int32_t cooperation, int32_t width, int32_t height,
                                       int32_t bitsPerPixel, int32_t refreshRate) {
  const int32_t result = MGLWindow::CreateDisplay(caption, cooperation, width, height, bitsPerPixel, refreshRate);
  if (result == 0) InstallInterfaces();
  return result;
}

int32_t MGLWindowSprite::CloseDisplay() {
  StopProcedureQueue();
  return MGLWindow::CloseDisplay();
}

int32_t MGLWindowSprite::CreateWindow(const char16_t* caption, int32_t width, int32_t height, uint32_t flags,
                                      MGLAbstractWindow* parent) {
  const int32_t result = MGLWindow::CreateWindow(caption, width, height, flags, parent);
  if (result == 0) InstallInterfaces();
  return result;
}

int32_t MGLWindowSprite::CloseWindow() {
  StopProcedureQueue();
  return MGLWindow::CloseWindow();
}

int32_t MGLWindowSprite::ShowCursor(bool show) {
  if (show) m_cursorWatch.SetTime(0);
  MGLWindow::ShowCursor(show);
  return 0;
}

// ---- Direct paint interface -------------------------------------------------------------------

void MGLWindowSprite::OnPaint(MGLAbstractWindow*, ZSLObject* target) {
  MGLSpriteWindowPaintInterface::PaintTree(&m_directRoot, target, false);
}

void MGLWindowSprite::OnBeginPaint(MGLAbstractWindow*) { m_directRoot.OnBeginPaint(); }

void MGLWindowSprite::OnEndPaint(MGLAbstractWindow*) {}

// ---- Direct mouse interface -------------------------------------------------------------------

bool MGLWindowSprite::OnMouseMove(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t pointer) {
  if (x != m_ptLastPointer.x || y != m_ptLastPointer.y) {
    m_ptLastPointer = MGLPoint(x, y);
    m_cursorWatch.SetTime(0);
    if (!IsShowCursor()) ShowCursor(true);
  }
  return m_directRoot.OnMouseMove(double(x), double(y), m_mouseAdapter.MapMouseID(pointer));
}

void MGLWindowSprite::OnMouseLeave(MGLAbstractWindow*, uint64_t pointer) {
  m_directRoot.OnMouseLeave(m_mouseAdapter.MapMouseID(pointer));
  m_mouseAdapter.ReleaseMouseID(SpriteEventFlag::Pointer(pointer));
}

bool MGLWindowSprite::OnMouseWheel(MGLAbstractWindow*, int32_t wheel, int32_t x, int32_t y, uint64_t pointer) {
  return m_directRoot.OnMouseWheel(wheel, double(x), double(y), m_mouseAdapter.MapMouseID(pointer));
}

bool MGLWindowSprite::OnButtonDown(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t pointer) {
  return m_directRoot.OnMouseButtonDown(double(x), double(y), m_mouseAdapter.MapMouseID(pointer));
}

bool MGLWindowSprite::OnButtonUp(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t pointer) {
  return m_directRoot.OnMouseButtonUp(double(x), double(y), m_mouseAdapter.MapMouseID(pointer));
}

bool MGLWindowSprite::OnButtonDblClk(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t pointer) {
  return m_directRoot.OnMouseButtonDblClk(double(x), double(y), m_mouseAdapter.MapMouseID(pointer));
}

}  // namespace MirelGL

#include "common/mirelglx/sprite/mgl_window_sprite.h"

#include "platform/clock.h"

namespace MirelGL {

ZSLRuntimeClass MGLWindowSprite::m_RuntimeClass = {"MirelGL::MGLWindowSprite", &MGLSprite::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* MGLWindowSprite::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLWindowSprite::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool MGLWindowSprite::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLWindowMonitorInterface::m_RuntimeClass.IsDerivedFrom(rc);
}

// Two ZSLObject bases: the sprite chain (and ZSLObject itself) answer with
// the sprite part, the monitor interface with its own part, the listener
// interfaces with theirs.
ZSLObject* MGLWindowSprite::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLSprite*>(this));
  if (MGLWindowMonitorInterface::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLWindowMonitorInterface*>(this));
  if (MGLPaintInterface::IsInterfaceClass(rc)) return MGLPaintInterface::AsObjectPointer();
  if (MGLTimerInterface::IsInterfaceClass(rc)) return MGLTimerInterface::AsObjectPointer();
  if (MGLMouseInterface::IsInterfaceClass(rc)) return MGLMouseInterface::AsObjectPointer();
  if (MGLKeyInterface::IsInterfaceClass(rc)) return MGLKeyInterface::AsObjectPointer();
  if (MGLCharInputInterface::IsInterfaceClass(rc)) return MGLCharInputInterface::AsObjectPointer();
  if (MGLCommandInterface::IsInterfaceClass(rc)) return MGLCommandInterface::AsObjectPointer();
  return nullptr;
}

MGLWindowSprite::MGLWindowSprite() {
  m_syncLock.Create();
  SetSyncLock(&m_syncLock);
}

// The children leave while the window's lock still exists; the sprite's
// own destruction then runs under the process-wide lock.
MGLWindowSprite::~MGLWindowSprite() {
  RemoveAllChildren();
  SetSyncLock(MSystem::g_mutexGlobal);
}

int32_t MGLWindowSprite::GetCursorPosition(MGLPoint* point, uint64_t pointer) {
  return m_pWindow ? m_pWindow->GetCursorPosition(point, pointer) : 1;
}

void MGLWindowSprite::OnAttachWindow(MGLAbstractWindow* window) {
  m_pWindow = window;
  m_msecLastUpdate = platform::TickCount64();
}

void MGLWindowSprite::OnDetachWindow(MGLAbstractWindow* window) {
  if (m_pWindow == window) m_pWindow = nullptr;
}

void MGLWindowSprite::OnTimer(MGLAbstractWindow*, uint64_t) {
  uint64_t now = platform::TickCount64();
  uint64_t elapsed = now - m_msecLastUpdate;
  m_msecLastUpdate = now;
  UpdateFrame(static_cast<uint32_t>(elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : elapsed));
}

bool MGLWindowSprite::OnMouseMove(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t pointer) {
  MGLSpriteMouseListener* listener = m_refPostMouseListener.Get();
  return listener ? listener->OnMouseMove(this, x, y, pointer) : false;
}

bool MGLWindowSprite::OnMouseWheel(MGLAbstractWindow*, int32_t wheel, int32_t x, int32_t y, uint64_t pointer) {
  MGLSpriteMouseListener* listener = m_refPostMouseListener.Get();
  return listener ? listener->OnMouseWheel(this, wheel, x, y, pointer) : false;
}

bool MGLWindowSprite::OnButtonDown(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t pointer) {
  MGLSpriteMouseListener* listener = m_refPostMouseListener.Get();
  return listener ? listener->OnButtonDown(this, x, y, pointer) : false;
}

bool MGLWindowSprite::OnButtonUp(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t pointer) {
  MGLSpriteMouseListener* listener = m_refPostMouseListener.Get();
  return listener ? listener->OnButtonUp(this, x, y, pointer) : false;
}

bool MGLWindowSprite::OnButtonDblClk(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t pointer) {
  MGLSpriteMouseListener* listener = m_refPostMouseListener.Get();
  return listener ? listener->OnButtonDblClk(this, x, y, pointer) : false;
}

bool MGLWindowSprite::OnKeyDown(MGLAbstractWindow*, uint64_t vkey, uint64_t context) {
  if (MGLSprite::OnKeyDown(vkey, context)) return true;
  MGLSpriteKeyListener* listener = m_refPostKeyListener.Get();
  return listener ? listener->OnKeyDown(this, vkey, context) : false;
}

bool MGLWindowSprite::OnKeyUp(MGLAbstractWindow*, uint64_t vkey, uint64_t context) {
  if (MGLSprite::OnKeyUp(vkey, context)) return true;
  MGLSpriteKeyListener* listener = m_refPostKeyListener.Get();
  return listener ? listener->OnKeyUp(this, vkey, context) : false;
}

// A window command: the sprite's key listener, then the post key listener,
// else it waits in the sprite's command queue.
bool MGLWindowSprite::OnCommand(MGLAbstractWindow*, const char16_t* command, int32_t param1, int32_t param2,
                                int32_t, int32_t) {
  const auto param = static_cast<uint64_t>(static_cast<int64_t>(param1));
  const auto code = static_cast<uint64_t>(static_cast<int64_t>(param2));
  if (MGLSpriteKeyListener* own = m_refKeyListener.Get())
    if (own->OnCommand(this, command, param, code, commandNormal, false)) return true;
  if (MGLSpriteKeyListener* post = m_refPostKeyListener.Get())
    if (post->OnCommand(this, command, param, code, commandNormal, false)) return true;
  return QueueCommand(command, param, code, commandNormal, false);
}

}  // namespace MirelGL

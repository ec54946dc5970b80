// MGLWindowSprite, the root sprite of a window. It implements every
// listener interface of the window and the window-monitor interface; mouse
// and key events the sprite tree leaves unhandled go on to one post mouse
// listener and one post key listener each.
//
// Invariants:
// - The post listeners are references to the objects that have them (an
//   SObject answering the listener's record in its DynamicCast); they are
//   changed under MSystem::g_csmutexGlobal by the reference itself.
// - The window's lock (a sharable mutex of its own) is the sync lock of
//   the window sprite; the window is set by OnAttachWindow and cleared by
//   OnDetachWindow.
#pragma once
#include <cstdint>

#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_synchronism.h"

namespace MirelGL {

class MGLWindowSprite : public MGLSprite,
                        public MGLWindowMonitorInterface,
                        public MGLPaintInterface,
                        public MGLTimerInterface,
                        public MGLMouseInterface,
                        public MGLKeyInterface,
                        public MGLCharInputInterface,
                        public MGLCommandInterface {
 public:
  using ZSLBaseClass = MGLSprite;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // Answers MGLSprite's chain, MGLWindowMonitorInterface and the six
  // listener interfaces.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  MGLWindowSprite();
  ~MGLWindowSprite() override;

  // One ZSLObject view of the sprite (its MGLSprite part).
  MSystem::SObject* AsSObject() { return static_cast<MGLSprite*>(this); }

  // ---- Post listeners ----
  void SetPostMouseListener(MSystem::SObject* owner) { m_refPostMouseListener.SetReference(owner); }
  void SetPostKeyListener(MSystem::SObject* owner) { m_refPostKeyListener.SetReference(owner); }
  MSystem::SSmartReference<MGLSpriteMouseListener>& PostMouseListener() { return m_refPostMouseListener; }
  MSystem::SSmartReference<MGLSpriteKeyListener>& PostKeyListener() { return m_refPostKeyListener; }

  MGLAbstractWindow* GetWindow() const { return m_pWindow; }
  // 0 on success: the cursor position of the window (pointer 0).
  int32_t GetCursorPosition(MGLPoint* point, uint64_t pointer);

  // ---- MGLWindowMonitorInterface ----
  void OnAttachWindow(MGLAbstractWindow* window) override;
  void OnDetachWindow(MGLAbstractWindow* window) override;

  // ---- Window listeners ----
  void OnTimer(MGLAbstractWindow* window, uint64_t ticks) override;
  bool OnMouseWheel(MGLAbstractWindow* window, int32_t wheel, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnButtonDown(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnButtonUp(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnButtonDblClk(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnMouseMove(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnKeyDown(MGLAbstractWindow* window, uint64_t vkey, uint64_t context) override;
  bool OnKeyUp(MGLAbstractWindow* window, uint64_t vkey, uint64_t context) override;
  bool OnCommand(MGLAbstractWindow* window, const char16_t* command, int32_t param1, int32_t param2, int32_t param3,
                 int32_t param4) override;

  // The sprite's own key and command operations (MGLSprite's) stay visible.
  using MGLSprite::OnCommand;
  using MGLSprite::OnKeyDown;
  using MGLSprite::OnKeyUp;
  using MGLSprite::OnMouseMove;
  using MGLSprite::OnMouseWheel;

 private:
  MSystem::SSmartReference<MGLSpriteMouseListener> m_refPostMouseListener;
  MSystem::SSmartReference<MGLSpriteKeyListener> m_refPostKeyListener;
  MSystem::SSharableMutex m_syncLock;
  MGLAbstractWindow* m_pWindow = nullptr;
  uint64_t m_msecLastUpdate = 0;
};

}  // namespace MirelGL

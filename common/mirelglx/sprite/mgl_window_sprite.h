// MGLWindowSprite: one window bound to two sprite trees. It is the root
// sprite of the main tree and, at the same time, the window (an MGLWindow
// with its own UI thread and frame loop), the window monitor and the direct
// paint and mouse target of a second, overlay root (the direct root).
//
// Flow: after CreateDisplay / CreateWindow the adapters and the window
// sprite's own direct interfaces are installed into the window, which then
// calls them under the window lock: the frame tick becomes UpdateFrame of
// both trees (with the cursor auto-hide), the paint pass paints the main
// tree and then the direct root over it, mouse events go to the direct root
// first and to the main tree when it leaves them, keys and commands go to
// the main tree.
//
// Invariants:
// - The sprite lock of the window sprite and the window lock are one
//   SSharableMutex (by default MSystem::g_mutexGlobal, the default lock of
//   every sprite as well); SetSyncMutex changes it for the root, the direct
//   root and the window together.
// - painting is true exactly between OnBeginPaint and OnEndPaint of the
//   main tree; the painted notifier's events are signalled at the end of
//   the pass running when they were added, else of the next one.
// - The procedure queue is stopped before the window closes, and never
//   waited for while the caller holds the window lock (its jobs may take
//   it).
//
// The sprite's PostUpdate and the window's share a name and differ in
// result; the sprite side reaches the window sprite as PostSpriteUpdate
// (MGLWindowSpriteBase), so both stay overridable.
#pragma once
#include <cstdint>

#include "common/mirelgl/window/mgl_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_window_interfaces.h"
#include "system/s_date_time.h"
#include "system/s_procedure_queue.h"
#include "system/s_state_mutex.h"

namespace MirelGL {

// The sprite part of a window sprite: PostUpdate under a name of its own.
class MGLWindowSpriteBase : public MGLSprite {
 public:
  void PostUpdate(const MGLImageRect* rect) final { PostSpriteUpdate(rect); }
  virtual void PostSpriteUpdate(const MGLImageRect* rect) { MGLSprite::PostUpdate(rect); }
};

class MGLWindowSprite : public MGLWindowSpriteBase,
                        public MGLWindow,
                        public MGLWindowMonitorInterface,
                        public MGLPaintInterface,
                        public MGLMouseInterface {
 public:
  using ZSLBaseClass = MGLSprite;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // The sprite chain (and ZSLObject, SObject) answer with the sprite part,
  // the window chain with the window part, then the monitor, the direct
  // paint and the direct mouse interfaces.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // The overlay root: a plain sprite (its class queries answer as
  // MGLSprite) whose updates always reach the window.
  class DirectSprite : public MGLSprite {
   public:
    explicit DirectSprite(MGLGenericWindow* window) : m_pWindow(window) {}
    void PostUpdate(const MGLImageRect* rect) override;
    bool PostCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                     bool overwritable) override;
    MGLGenericWindow* GetOwningWindow() const { return m_pWindow; }

   private:
    MGLGenericWindow* m_pWindow;
  };

  MGLWindowSprite();
  // Stops the procedure queue and closes the window first, so that no
  // frame or event reaches the parts being destroyed.
  ~MGLWindowSprite() override;

  // One ZSLObject view of the sprite (its MGLSprite part).
  MSystem::SObject* AsSObject() { return static_cast<MGLSprite*>(this); }
  MGLGenericWindow* AsWindow() { return this; }
  // The window sprite behind a window part or a sprite, or null.
  static MGLWindowSprite* FromWindow(MGLAbstractWindow* window);
  static MGLWindowSprite* FromSprite(MGLSprite* sprite);

  // ---- Operations of its own ----
  void EnableSpriteTimer(bool enable);
  DirectSprite* GetDirectRoot() { return &m_directRoot; }
  // Milliseconds (-1: never); returns them.
  int64_t SetAutoHideCursor(int64_t msec);
  int64_t GetAutoHideCursor() const { return m_msecAutoHide; }
  // Where the window last saw the pointer move to.
  MGLPoint GetLastPointer() const { return m_ptLastPointer; }
  void EnableUpdate(bool enable);
  bool IsUpdateSuspended() const { return m_bUpdatesSuspended; }
  // owner: the object that has the listener (see MGLSprite::AttachMouseListener); null clears it.
  void SetWindowMouseListener(MSystem::SObject* owner);
  void SetWindowKeyListener(MSystem::SObject* owner);
  void RefreshMousePosition();
  void SetSyncMutex(MSystem::SSharableMutex* mutex);
  // The window sprite hosting sprite (point converted on the way), or null.
  static MGLWindowSprite* FindWindowSprite(MGLSprite* sprite, MGLDoublePoint* point);

  MGLSpriteWindowPaintInterface& GetPaintAdapter() { return m_paintAdapter; }
  MGLSpriteWindowMouseInterface& GetMouseAdapter() { return m_mouseAdapter; }
  MGLSpriteWindowKeyInterface& GetKeyAdapter() { return m_keyAdapter; }

  // A window other than the window part that takes the sprite's device
  // captures (a joystick capture for a window this sprite does not own);
  // null returns to the window part.
  void AttachHostWindow(MGLAbstractWindow* window) { m_pHostWindow = window; }
  void DetachHostWindow(MGLAbstractWindow* window) {
    if (m_pHostWindow == window) m_pHostWindow = nullptr;
  }
  // The host window when one is attached, else the window part.
  MGLAbstractWindow* GetWindow() { return m_pHostWindow ? m_pHostWindow : static_cast<MGLAbstractWindow*>(this); }

  // Whole-window update requests passed to the window part so far.
  uint32_t GetWindowUpdateCount() const { return m_nWindowUpdates; }

  // ---- Procedure queue ----
  virtual MSystem::SProcedureQueue::JobHandle PostProcedure(MSystem::SProcedure* procedure,
                                                            MSystem::SSynchronism* done, bool owns,
                                                            bool barrier);
  // A cancelled procedure is not deleted, even an owned one: *procedure
  // (when given) receives it.
  virtual bool CancelProcedure(MSystem::SProcedureQueue::JobHandle handle, MSystem::SProcedure** procedure = nullptr);
  // 0 idle, 4 time-out, 1 error.
  virtual int32_t WaitForProcedures(int64_t timeoutMs);
  void StartProcedureQueue();
  // Aborts the workers with 0 and waits for them, with the caller's holds
  // on the window lock let go meanwhile.
  void StopProcedureQueue();
  bool IsProcedureQueueStarted() const { return m_bQueueStarted; }

  // ---- MGLWindowMonitorInterface ----
  void AddPaintedEvent(MSystem::SSynchronism* event) override;
  bool IsPainting(double* elapsedMs) override;

  // ---- Sprite operations ----
  void UpdateFrame(uint32_t msecElapsed) override;
  void OnBeginPaint() override;
  void OnEndPaint() override;
  void PostSpriteUpdate(const MGLImageRect* rect) override;
  bool GetFillBackColor(uint32_t* argb) override;
  int32_t SetFillBackColor(uint32_t argb, bool on) override;
  int32_t SetMouseCapture() override;
  int32_t ReleaseMouseCapture() override;
  int32_t SetKeyFocus() override;
  bool PostCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                   bool overwritable) override;
  int32_t LockSync(int64_t timeoutMs) override;
  int32_t LockSync(const char* file, int32_t line, int64_t timeoutMs) override;
  int32_t UnlockSync() override;
  int32_t UnlockSyncAll() override;
  int32_t RelockSync(int32_t count) override;
  int32_t GetSyncLockCount() override;
  const char* GetScriptBaseName() override { return "WindowSprite"; }
  const char* GetScriptClassName() override { return "Quillon4.WindowSprite"; }

  // ---- Window operations ----
  int32_t CreateDisplay(const char16_t* caption, int32_t cooperation, int32_t width, int32_t height,
                        int32_t bitsPerPixel, int32_t refreshRate) override;
  int32_t CloseDisplay() override;
  int32_t CreateWindow(const char16_t* caption, int32_t width, int32_t height, uint32_t flags,
                       MGLAbstractWindow* parent) override;
  int32_t CloseWindow() override;
  int32_t ShowCursor(bool show) override;

  // ---- Direct paint interface (the direct root) ----
  void OnPaint(MGLAbstractWindow* window, ZSLObject* target) override;
  void OnBeginPaint(MGLAbstractWindow* window) override;
  void OnEndPaint(MGLAbstractWindow* window) override;

  // ---- Direct mouse interface (the direct root) ----
  bool OnMouseMove(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  void OnMouseLeave(MGLAbstractWindow* window, uint64_t pointer) override;
  bool OnMouseWheel(MGLAbstractWindow* window, int32_t wheel, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnButtonDown(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnButtonUp(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnButtonDblClk(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;

  // The sprite's own operations of the same names stay visible.
  using MGLSprite::AddChild;
  using MGLSprite::OnLButtonDblClk;
  using MGLSprite::OnLButtonDown;
  using MGLSprite::OnLButtonUp;
  using MGLSprite::OnMouseLeave;
  using MGLSprite::OnMouseMove;
  using MGLSprite::OnMouseWheel;
  using MGLSprite::OnRButtonDblClk;
  using MGLSprite::OnRButtonDown;
  using MGLSprite::OnRButtonUp;
  using MGLWindowSpriteBase::PostUpdate;

 private:
  // The eight interface pointers into the window, each under the lock.
  void InstallInterfaces();
  // A whole-window update of the window part.
  void RequestWindowUpdate();

  MGLSpriteWindowPaintInterface m_paintAdapter;
  MGLSpriteWindowMouseInterface m_mouseAdapter;
  MGLSpriteWindowKeyInterface m_keyAdapter;
  DirectSprite m_directRoot;
  bool m_bUpdatesSuspended = false;
  bool m_bFillBackground = true;
  uint32_t m_rgbFill = 0;
  MSystem::SStopWatch m_cursorWatch;
  MGLPoint m_ptLastPointer{-1, -1};
  int64_t m_msecAutoHide = -1;
  bool m_bPainting = false;
  MSystem::SStopWatch m_paintWatch;
  MSystem::SEventSignalNotifier m_paintedNotifier;
  bool m_bQueueStarted = false;
  MSystem::SProcedureQueue m_queue;

  MGLAbstractWindow* m_pHostWindow = nullptr;
  uint32_t m_nWindowUpdates = 0;
};

}  // namespace MirelGL

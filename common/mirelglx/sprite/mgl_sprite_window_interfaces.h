// The adapters that turn a window's listener calls into calls on the root
// sprite of a window sprite (their owner), with a second chance for a
// window-level listener when the tree leaves an event unhandled.
//
// - Paint adapter: begin and end of the paint pass, and the frame tick:
//   the milliseconds since the previous tick, limited to 1..1000, go to the
//   owner's UpdateFrame; a paint pass paints the owner's tree into the
//   frame's render context.
// - Mouse adapter: converts window positions into the owner's space, maps
//   pointer IDs to small table indices and asks the owner for the cursor.
//   Pointer-ID table: index -> ID; index 0 is the mouse, 0 marks a free
//   slot; it is used only from the window's input dispatch (no lock).
// - Key adapter: keys, characters, the input method and commands; the
//   application commands "ID_APP_EXIT", "ID_APP_BACK" and "ID_APP_SUSPEND"
//   go out with the high priority.
//
// Every adapter without an owner answers false and does nothing (a leave
// still releases its pointer ID). Each answers class queries for its own
// class and its interface bases, and can be made by class name.
#pragma once
#include <cstdint>

#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "system/s_array.h"
#include "system/s_date_time.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLSprite;
class MGLWindowSprite;

class MGLSpriteWindowPaintInterface : public MGLObject, public MGLPaintInterface, public MGLTimerInterface {
  ZSL_DECLARE_CLASS(MGLSpriteWindowPaintInterface, MGLObject)
 public:
  // The longest step one frame tick passes on.
  static constexpr int64_t kMaxFrameStep = 1000;

  explicit MGLSpriteWindowPaintInterface(MGLSprite* owner = nullptr);
  // Stores the owner and restarts the frame watch at 0.
  void SetOwner(MGLSprite* owner);
  MGLSprite* GetOwner() const { return m_pOwner; }

  // Paints the owner's tree into the render context (cleared first with
  // the owner's fill colour when its fill is on).
  void OnPaint(MGLAbstractWindow* window, ZSLObject* target) override;
  void OnBeginPaint(MGLAbstractWindow* window) override;
  void OnEndPaint(MGLAbstractWindow* window) override;
  // One root painted into a render-context interface (wrapped for the
  // call): the optional clear, the pass from the context's parallax view,
  // the root's parallax, then FlushImage, Paint and OnAfterPaint.
  static void PaintTree(MGLSprite* root, ZSLObject* target, bool clear);
  void OnTimer(MGLAbstractWindow* window, uint64_t ticks) override;

  // Restarts the frame watch at 0.
  void RestartFrameWatch() { m_frameWatch.SetTime(0); }

 private:
  MGLSprite* m_pOwner;
  MSystem::SStopWatch m_frameWatch;
};

class MGLSpriteWindowMouseInterface : public MGLObject, public MGLMouseInterface {
  ZSL_DECLARE_CLASS(MGLSpriteWindowMouseInterface, MGLObject)
 public:
  // The table starts again when it would hold more entries than this.
  static constexpr uint32_t kMaxMouseIDs = 255;

  explicit MGLSpriteWindowMouseInterface(MGLWindowSprite* owner = nullptr);
  void SetOwner(MGLWindowSprite* owner) { m_pOwner = owner; }
  MGLWindowSprite* GetOwner() const { return m_pOwner; }

  // The flags with bits 0-15 replaced by the pointer's table index.
  uint64_t MapMouseID(uint64_t flags);
  // The table index of a whole 32-bit ID (taking a slot when it has none).
  uint32_t MapMouseIDIndex(uint32_t id);
  // Frees the ID's slot; the table shortens when no later slot is used.
  void ReleaseMouseID(uint32_t id);
  uint32_t GetMouseIDCount() const { return m_mouseIDs.GetLength(); }
  uint32_t GetMouseIDAt(uint32_t index) const { return m_mouseIDs.GetAt(index); }

  // owner: the object that has the listener (see MGLSprite::AttachMouseListener).
  void SetWindowMouseListener(MSystem::SObject* owner) { m_refListener.SetReference(owner); }
  MGLSpriteMouseListener* GetWindowMouseListener() const { return m_refListener.Get(); }
  // Under MSystem::g_csmutexGlobal.
  void ReleaseWindowMouseListener() { m_refListener.ReleaseReference(); }

  bool OnMouseMove(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  void OnMouseLeave(MGLAbstractWindow* window, uint64_t pointer) override;
  bool OnMouseWheel(MGLAbstractWindow* window, int32_t wheel, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnButtonDown(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnButtonUp(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;
  bool OnButtonDblClk(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) override;

 private:
  enum class Event { move, wheel, down, up, dblClk };
  bool Route(Event event, MGLAbstractWindow* window, int32_t delta, int32_t x, int32_t y, uint64_t pointer);

  MGLWindowSprite* m_pOwner;
  MSystem::SArray<uint32_t> m_mouseIDs;
  MSystem::SSmartReference<MGLSpriteMouseListener> m_refListener;
};

class MGLSpriteWindowKeyInterface : public MGLObject,
                                    public MGLKeyInterface,
                                    public MGLCharInputInterface,
                                    public MGLCommandInterface {
  ZSL_DECLARE_CLASS(MGLSpriteWindowKeyInterface, MGLObject)
 public:
  explicit MGLSpriteWindowKeyInterface(MGLSprite* owner = nullptr);
  void SetOwner(MGLSprite* owner) { m_pOwner = owner; }
  MGLSprite* GetOwner() const { return m_pOwner; }

  void SetWindowKeyListener(MSystem::SObject* owner) { m_refListener.SetReference(owner); }
  MGLSpriteKeyListener* GetWindowKeyListener() const { return m_refListener.Get(); }
  // Under MSystem::g_csmutexGlobal.
  void ReleaseWindowKeyListener() { m_refListener.ReleaseReference(); }

  // commandHigh for the application commands, else commandNormal.
  static int32_t CommandPriority(const char16_t* command);

  bool OnKeyDown(MGLAbstractWindow* window, uint64_t vkey, uint64_t context) override;
  bool OnKeyUp(MGLAbstractWindow* window, uint64_t vkey, uint64_t context) override;
  void OnSetFocus(MGLAbstractWindow* window) override;
  void OnKillFocus(MGLAbstractWindow* window) override;
  bool OnChar(MGLAbstractWindow* window, char16_t unit) override;
  bool OnStartComposition(MGLAbstractWindow* window, MGLCompositionRequest* request) override;
  bool OnEndComposition(MGLAbstractWindow* window) override;
  bool OnComposition(MGLAbstractWindow* window, const MGLCompositionString* composition) override;
  // param1 is the command's parameter, param2 its code (both sign-extended).
  bool OnCommand(MGLAbstractWindow* window, const char16_t* command, int32_t param1, int32_t param2, int32_t param3,
                 int32_t param4) override;

 private:
  MGLSprite* m_pOwner;
  MSystem::SSmartReference<MGLSpriteKeyListener> m_refListener;
};

}  // namespace MirelGL

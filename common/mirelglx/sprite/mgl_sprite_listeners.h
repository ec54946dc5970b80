// Listeners of the sprite tree: mouse and key listeners (factory objects a
// sprite refers to through smart references), the button listener (a small
// interface of button sprites), and sprite timers.
//
// A true result means "handled". The sprite passes itself first; positions
// are doubles in the sprite's local coordinates. Event flags of pointer
// events: bits 0-15 the pointer number, bits 16-23 the button (0 left,
// 1 right, 2 middle), bit 28 (flagNoListener) tells the sprite to skip its
// listener; the other bits pass through.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_interface_class.h"
#include "common/mirelgl/mgl_object.h"
#include "system/s_array.h"
#include "system/s_scoped_locks.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLSprite;
class MGLSpriteButton;

// Bits of the event flags that the listeners and the sprite read.
namespace SpriteEventFlag {
constexpr uint64_t pointerMask = 0xFFFF;
constexpr uint32_t buttonShift = 16;
constexpr uint64_t buttonMask = 0xFF0000;
constexpr uint32_t buttonLeft = 0, buttonRight = 1, buttonMiddle = 2;
// The event is not offered to listeners.
constexpr uint64_t noListener = 0x10000000;
// Tab moves the key focus backwards (the key context's Shift bit).
constexpr uint64_t tabBackward = 0x100000;

constexpr uint32_t Button(uint64_t flags) { return static_cast<uint32_t>((flags & buttonMask) >> buttonShift); }
constexpr uint32_t Pointer(uint64_t flags) { return static_cast<uint32_t>(flags & pointerMask); }
}  // namespace SpriteEventFlag

class MGLSpriteMouseListener : public MGLObject {
  ZSL_DECLARE_CLASS(MGLSpriteMouseListener, MGLObject)
 public:
  // What an owner's DynamicCast hands out for this listener.
  ZSLObject* AsObjectPointer() { return this; }
  static bool IsInterfaceClass(const ZSLRuntimeClass* rc) { return rc == &m_RuntimeClass; }

  // The sprite asks under its sync lock before each call it then makes
  // outside the lock, and ends the call with ReleaseCall: a listener that
  // can be freed by another thread keeps itself alive in between, or
  // answers false (not called) once it is going. The base keeps nothing.
  virtual bool AcquireCall() { return true; }
  virtual void ReleaseCall() {}

  virtual bool OnMouseMove(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual void OnMouseLeave(MGLSprite* sprite, uint64_t flags);
  virtual bool OnMouseWheel(MGLSprite* sprite, int32_t delta, double x, double y, uint64_t flags);
  // Dispatchers by the button field (bits 16-23): left, right, middle;
  // any other value answers false without a call.
  virtual bool OnButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnLButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnLButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnLButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnRButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnRButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnRButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnMButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnMButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool OnMButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags);
  // Called when nobody handled a button event; same dispatch.
  virtual bool AfterButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterLButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterLButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterLButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterRButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterRButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterRButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterMButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterMButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags);
  virtual bool AfterMButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags);
};

class MGLSpriteKeyListener : public MGLObject {
  ZSL_DECLARE_CLASS(MGLSpriteKeyListener, MGLObject)
 public:
  ZSLObject* AsObjectPointer() { return this; }
  static bool IsInterfaceClass(const ZSLRuntimeClass* rc) { return rc == &m_RuntimeClass; }

  // As for the mouse listener: asked under the sprite's lock before each
  // call made outside it, ended by ReleaseCall; false: not called.
  virtual bool AcquireCall() { return true; }
  virtual void ReleaseCall() {}

  // The input method's start record. A handler that answers true may fill
  // in the caret position and the candidate area (in its own coordinates);
  // the sprites on the way up map them into the window's.
  struct StartComposition {
    enum : uint32_t { flagStart = 0x1, flagArea = 0x2 };
    uint32_t nFlags = 0;
    MGLPoint ptStart;
    MGLFontStyle fsFontStyle;
    MGLImageRect rctArea;  // x, y, width, height
  };
  // The text being composed.
  struct CompositionString {
    MSystem::SString strComposition;
    int32_t nStart = 0;
    int32_t nCount = 0;
  };

  virtual bool OnKeyDown(MGLSprite* sprite, uint64_t vkey, uint64_t flags);
  virtual bool OnKeyUp(MGLSprite* sprite, uint64_t vkey, uint64_t flags);
  virtual bool OnChar(MGLSprite* sprite, uint32_t code);
  virtual bool OnStartComposition(MGLSprite* sprite, StartComposition* start);
  virtual bool OnEndComposition(MGLSprite* sprite);
  virtual bool OnCompositionString(MGLSprite* sprite, const CompositionString* composition);
  virtual bool OnCommand(MGLSprite* sprite, const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                         bool overwritable);
};

// A mouse listener that also keeps the position and buttons of every
// pointer over the sprite: one record per pointer number, in the order the
// pointers first appeared; a pointer's leave deletes its record. The
// records change inside the sprite's dispatch and are read from any thread
// (a script's query names the listener, not its sprite): every access takes
// the listener's own lock, which is held for no call out of it, so it comes
// after any sprite lock and before none.
class MGLSpriteMouseStateListener : public MGLSpriteMouseListener {
  ZSL_DECLARE_CLASS(MGLSpriteMouseStateListener, MGLSpriteMouseListener)
 public:
  struct MouseState {
    double xPos = 0.0;
    double yPos = 0.0;
    uint32_t nPointer = 0;  // the 16-bit pointer number
    uint8_t fLButton = 0;
    uint8_t fRButton = 0;
    uint8_t fMButton = 0;
  };

  bool OnMouseMove(MGLSprite* sprite, double x, double y, uint64_t flags) override;
  void OnMouseLeave(MGLSprite* sprite, uint64_t flags) override;
  bool OnButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) override;

  // The pointer's record takes the position; a new pointer gets a record
  // with no button down. Null only when memory ran out. The dispatch
  // operations that write the record hold the listener's lock around it.
  MouseState* UpdatePointer(double x, double y, uint32_t pointer);
  uint32_t GetPointerCount() const {
    MSystem::SSectionHold hold(m_statesLock);
    return m_states.GetLength();
  }
  // The record's index; -1 when the pointer has none.
  int32_t FindMouseIndexById(uint32_t pointer) const;
  bool GetMousePointAt(uint32_t index, MGLDoublePoint* point) const;
  bool IsLButtonDownAt(uint32_t index) const;
  bool IsRButtonDownAt(uint32_t index) const;
  uint32_t CountLButtonDown() const;
  // Appends the positions of the records with the left button down, in
  // record order; the array's new length.
  uint32_t EnumerateLDownPoints(MSystem::SArray<MGLDoublePoint>* points) const;

 private:
  bool SetButton(double x, double y, uint64_t flags, uint8_t down);

  // Guards m_states (recursive: the operations nest).
  mutable MSystem::SCriticalSection m_statesLock;
  MSystem::SObjectArray<MouseState> m_states;
};

class MGLSpriteButtonListener {
  MGL_DECLARE_INTERFACE(MGLSpriteButtonListener)
 public:
  virtual ~MGLSpriteButtonListener() = default;
  virtual bool OnButtonPushed(MGLSpriteButton* button, bool repeat);
  virtual bool OnChangedButtonStatus(MGLSpriteButton* button);
  virtual void OnBeginDrag(MGLSpriteButton* button, int32_t dx, int32_t dy);
};

// Runs on every update of the sprite it is attached to, with the
// milliseconds since the sprite's previous update; a true result detaches
// it (and deletes it when the sprite owns it). The base answers true, so a
// plain timer runs once.
class MGLSpriteTimer : public MGLObject {
  ZSL_DECLARE_CLASS(MGLSpriteTimer, MGLObject)
 public:
  virtual bool OnTimer(MGLSprite* sprite, uint32_t msecPast);
  // As the mouse listener's pair: asked under the sprite's lock before
  // OnTimer, ended after it.
  virtual bool AcquireCall() { return true; }
  virtual void ReleaseCall() {}
};

}  // namespace MirelGL

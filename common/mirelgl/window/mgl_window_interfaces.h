// The listener interfaces through which a window hands its events to the
// program, and the window-monitor interface.
//
// The window passes itself first to every operation; bool results mean
// "handled". Listener calls come under the window lock. x and y are client
// 32-bit integers; the pointer identifier carries the button in bits 16-23
// (MGLAbstractWindow::pointerButtonMask).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_interface_class.h"
#include "system/mgl_abstract_window.h"

namespace MSystem {
class SSynchronism;
}

namespace MirelGL {

// Filled by OnStartComposition / given to OnComposition (the generic
// window's composition records).
struct MGLCompositionRequest;
struct MGLCompositionString;

class MGLPaintInterface {
  MGL_DECLARE_INTERFACE(MGLPaintInterface)
 public:
  virtual ~MGLPaintInterface() = default;
  // target: the frame's render context, or the view's paint buffer for the
  // direct paint interface.
  virtual void OnPaint(MGLAbstractWindow* window, ZSLObject* target);
  virtual void OnBeginPaint(MGLAbstractWindow* window);
  virtual void OnEndPaint(MGLAbstractWindow* window);
};

class MGLTimerInterface {
  MGL_DECLARE_INTERFACE(MGLTimerInterface)
 public:
  virtual ~MGLTimerInterface() = default;
  virtual void OnTimer(MGLAbstractWindow* window, uint64_t ticks);
};

class MGLMouseInterface {
  MGL_DECLARE_INTERFACE(MGLMouseInterface)
 public:
  virtual ~MGLMouseInterface() = default;
  virtual bool OnMouseMove(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
  virtual void OnMouseLeave(MGLAbstractWindow* window, uint64_t pointer);
  virtual bool OnMouseWheel(MGLAbstractWindow* window, int32_t wheel, int32_t x, int32_t y, uint64_t pointer);
  // Dispatch by bits 16-23 of pointer: left, right, else not handled.
  virtual bool OnButtonDown(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
  virtual bool OnButtonUp(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
  virtual bool OnButtonDblClk(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
  virtual bool OnLButtonDown(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
  virtual bool OnLButtonUp(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
  virtual bool OnLButtonDblClk(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
  virtual bool OnRButtonDown(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
  virtual bool OnRButtonUp(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
  virtual bool OnRButtonDblClk(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer);
};

class MGLKeyInterface {
  MGL_DECLARE_INTERFACE(MGLKeyInterface)
 public:
  virtual ~MGLKeyInterface() = default;
  // vkey: code in the low 16 bits; context: MGLAbstractWindow::vkey* bits.
  virtual bool OnKeyDown(MGLAbstractWindow* window, uint64_t vkey, uint64_t context);
  virtual bool OnKeyUp(MGLAbstractWindow* window, uint64_t vkey, uint64_t context);
  virtual void OnSetFocus(MGLAbstractWindow* window);
  virtual void OnKillFocus(MGLAbstractWindow* window);
};

class MGLCharInputInterface {
  MGL_DECLARE_INTERFACE(MGLCharInputInterface)
 public:
  virtual ~MGLCharInputInterface() = default;
  virtual bool OnChar(MGLAbstractWindow* window, char16_t unit);
  virtual bool OnStartComposition(MGLAbstractWindow* window, MGLCompositionRequest* request);
  virtual bool OnEndComposition(MGLAbstractWindow* window);
  virtual bool OnComposition(MGLAbstractWindow* window, const MGLCompositionString* composition);
};

class MGLCommandInterface {
  MGL_DECLARE_INTERFACE(MGLCommandInterface)
 public:
  virtual ~MGLCommandInterface() = default;
  virtual bool OnCommand(MGLAbstractWindow* window, const char16_t* command, int32_t param1, int32_t param2,
                         int32_t param3, int32_t param4);
};

// Implemented by the window sprite: events signalled when a paint pass
// ends, and whether one is running.
class MGLWindowMonitorInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLWindowMonitorInterface, ZSLObject)
 public:
  // The event is signalled at the end of the current paint pass, or of the
  // next one when none runs; null is ignored.
  virtual void AddPaintedEvent(MSystem::SSynchronism* event) = 0;
  // Whether a paint pass runs; elapsedMs (when given) gets the
  // milliseconds since it began.
  virtual bool IsPainting(double* elapsedMs) = 0;
};

}  // namespace MirelGL

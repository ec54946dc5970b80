/*
 * Gives the window event interfaces their default behaviour, so that an implementer overrides only
 * the events it wants. Most handlers do nothing, and those with a result answer false. The
 * exceptions are the three general mouse button handlers, which sort an event by its pointer value
 * and pass it on to the matching left or right handler. No state is kept here; the window,
 * position and pointer value travel through unchanged.
 */
#include "common/mirelgl/window/mgl_window_interfaces.h"

namespace MirelGL {

MGL_IMPLEMENT_INTERFACE(MGLPaintInterface, "MirelGL::MGLPaintInterface")
MGL_IMPLEMENT_INTERFACE(MGLTimerInterface, "MirelGL::MGLTimerInterface")
MGL_IMPLEMENT_INTERFACE(MGLMouseInterface, "MirelGL::MGLMouseInterface")
MGL_IMPLEMENT_INTERFACE(MGLKeyInterface, "MirelGL::MGLKeyInterface")
MGL_IMPLEMENT_INTERFACE(MGLCharInputInterface, "MirelGL::MGLCharInputInterface")
MGL_IMPLEMENT_INTERFACE(MGLCommandInterface, "MirelGL::MGLCommandInterface")
ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowMonitorInterface, "MirelGL::MGLWindowMonitorInterface")

namespace {

// A touch contact's identifier has 0 in bits 16-23 (0x1000000 plus its
// slot), so it is told apart by its own bit before the button bits count.
bool IsTouch(uint64_t pointer) { return (pointer & MGLAbstractWindow::pointerTouch) != 0; }

}  // namespace

void MGLPaintInterface::OnPaint(MGLAbstractWindow*, ZSLObject*) {}
void MGLPaintInterface::OnBeginPaint(MGLAbstractWindow*) {}
void MGLPaintInterface::OnEndPaint(MGLAbstractWindow*) {}

void MGLTimerInterface::OnTimer(MGLAbstractWindow*, uint64_t) {}

bool MGLMouseInterface::OnMouseMove(MGLAbstractWindow*, int32_t, int32_t, uint64_t) { return false; }
void MGLMouseInterface::OnMouseLeave(MGLAbstractWindow*, uint64_t) {}
bool MGLMouseInterface::OnMouseWheel(MGLAbstractWindow*, int32_t, int32_t, int32_t, uint64_t) { return false; }

// An implementer can take presses at two levels: override this handler to see every button and
// touch contact, or only the left and right ones below. Overriding this one replaces the routing,
// so the specific handlers are then reached only if the override calls them or this version.
bool MGLMouseInterface::OnButtonDown(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) {
  if (IsTouch(pointer)) return false;
  // Masking leaves the button bits alone for the comparison, while the handler still receives the
  // whole pointer value with its other bits.
  switch (pointer & MGLAbstractWindow::pointerButtonMask) {
    case MGLAbstractWindow::pointerLeft: return OnLButtonDown(window, x, y, pointer);
    case MGLAbstractWindow::pointerRight: return OnRButtonDown(window, x, y, pointer);
    default: return false;  // middle button, touch contacts
  }
}

// Releases are routed by the same rule as presses, so a button whose press reached a specific
// handler has its release delivered to the matching one.
bool MGLMouseInterface::OnButtonUp(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) {
  if (IsTouch(pointer)) return false;
  switch (pointer & MGLAbstractWindow::pointerButtonMask) {
    case MGLAbstractWindow::pointerLeft: return OnLButtonUp(window, x, y, pointer);
    case MGLAbstractWindow::pointerRight: return OnRButtonUp(window, x, y, pointer);
    default: return false;
  }
}

// Double clicks have handlers of their own and are not turned into a press here; an implementer
// that treats both alike must override both.
bool MGLMouseInterface::OnButtonDblClk(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) {
  if (IsTouch(pointer)) return false;
  switch (pointer & MGLAbstractWindow::pointerButtonMask) {
    case MGLAbstractWindow::pointerLeft: return OnLButtonDblClk(window, x, y, pointer);
    case MGLAbstractWindow::pointerRight: return OnRButtonDblClk(window, x, y, pointer);
    default: return false;
  }
}

// These are the ends of the routing above. Their false goes back unchanged as the result of the
// general handler, just as an override's true would.
bool MGLMouseInterface::OnLButtonDown(MGLAbstractWindow*, int32_t, int32_t, uint64_t) { return false; }
bool MGLMouseInterface::OnLButtonUp(MGLAbstractWindow*, int32_t, int32_t, uint64_t) { return false; }
bool MGLMouseInterface::OnLButtonDblClk(MGLAbstractWindow*, int32_t, int32_t, uint64_t) { return false; }
bool MGLMouseInterface::OnRButtonDown(MGLAbstractWindow*, int32_t, int32_t, uint64_t) { return false; }
bool MGLMouseInterface::OnRButtonUp(MGLAbstractWindow*, int32_t, int32_t, uint64_t) { return false; }
bool MGLMouseInterface::OnRButtonDblClk(MGLAbstractWindow*, int32_t, int32_t, uint64_t) { return false; }

// Key handlers report a result, whereas the focus changes below are plain notifications with
// nothing to return.
bool MGLKeyInterface::OnKeyDown(MGLAbstractWindow*, uint64_t, uint64_t) { return false; }
bool MGLKeyInterface::OnKeyUp(MGLAbstractWindow*, uint64_t, uint64_t) { return false; }
void MGLKeyInterface::OnSetFocus(MGLAbstractWindow*) {}
void MGLKeyInterface::OnKillFocus(MGLAbstractWindow*) {}

bool MGLCharInputInterface::OnChar(MGLAbstractWindow*, char16_t) { return false; }
// The composition request is left unfilled by this default, so a caller gets false and no data
// from it.
bool MGLCharInputInterface::OnStartComposition(MGLAbstractWindow*, MGLCompositionRequest*) { return false; }
bool MGLCharInputInterface::OnEndComposition(MGLAbstractWindow*) { return false; }
bool MGLCharInputInterface::OnComposition(MGLAbstractWindow*, const MGLCompositionString*) { return false; }

bool MGLCommandInterface::OnCommand(MGLAbstractWindow*, const char16_t*, int32_t, int32_t, int32_t, int32_t) {
  return false;
}

}  // namespace MirelGL

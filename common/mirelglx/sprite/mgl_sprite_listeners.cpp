/*
 * Supplies the do-nothing defaults of the sprite listeners, plus one listener that holds data: a
 * table of pointer positions and button states. A button event enters through a dispatcher, which
 * reads the button number from the flags and calls the matching per-button virtual, so a subclass
 * can override at either level. The mouse state listener sits in front of that path: it writes its
 * record under its lock, releases its hold, and then passes the event to the base dispatcher.
 * Queries go by record index under the same lock, and a leave can change which record an index
 * names.
 */
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteMouseListener, "MirelGL::MGLSpriteMouseListener")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteKeyListener, "MirelGL::MGLSpriteKeyListener")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteMouseStateListener, "MirelGL::MGLSpriteMouseStateListener")
MGL_IMPLEMENT_INTERFACE(MGLSpriteButtonListener, "MirelGL::MGLSpriteButtonListener")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteTimer, "MirelGL::MGLSpriteTimer")

using SpriteEventFlag::Button;

// ---- Mouse listener -----------------------------------------------------------

bool MGLSpriteMouseListener::OnMouseMove(MGLSprite*, double, double, uint64_t) { return false; }
void MGLSpriteMouseListener::OnMouseLeave(MGLSprite*, uint64_t) {}
bool MGLSpriteMouseListener::OnMouseWheel(MGLSprite*, int32_t, double, double, uint64_t) { return false; }

// One row per dispatcher: the left, right and middle operations.
#define MGL_BUTTON_DISPATCH(Dispatcher, L, R, M)                                       \
  bool MGLSpriteMouseListener::Dispatcher(MGLSprite* s, double x, double y, uint64_t flags) { \
    switch (Button(flags)) {                                                           \
      case SpriteEventFlag::buttonLeft: return L(s, x, y, flags);                      \
      case SpriteEventFlag::buttonRight: return R(s, x, y, flags);                     \
      case SpriteEventFlag::buttonMiddle: return M(s, x, y, flags);                    \
      default: return false;                                                           \
    }                                                                                  \
  }
// All the operations share one signature, so a swapped argument in these rows would still compile.
// With flags 0x10003 the button field is 1, so OnButtonDown calls OnRButtonDown, and the flags go
// on unchanged with pointer number 3 still in them.
MGL_BUTTON_DISPATCH(OnButtonDown, OnLButtonDown, OnRButtonDown, OnMButtonDown)
MGL_BUTTON_DISPATCH(OnButtonUp, OnLButtonUp, OnRButtonUp, OnMButtonUp)
MGL_BUTTON_DISPATCH(OnButtonDblClk, OnLButtonDblClk, OnRButtonDblClk, OnMButtonDblClk)
MGL_BUTTON_DISPATCH(AfterButtonDown, AfterLButtonDown, AfterRButtonDown, AfterMButtonDown)
MGL_BUTTON_DISPATCH(AfterButtonUp, AfterLButtonUp, AfterRButtonUp, AfterMButtonUp)
MGL_BUTTON_DISPATCH(AfterButtonDblClk, AfterLButtonDblClk, AfterRButtonDblClk, AfterMButtonDblClk)
#undef MGL_BUTTON_DISPATCH

#define MGL_BUTTON_DEFAULT(Operation) \
  bool MGLSpriteMouseListener::Operation(MGLSprite*, double, double, uint64_t) { return false; }
MGL_BUTTON_DEFAULT(OnLButtonDown)
MGL_BUTTON_DEFAULT(OnLButtonUp)
MGL_BUTTON_DEFAULT(OnLButtonDblClk)
MGL_BUTTON_DEFAULT(OnRButtonDown)
MGL_BUTTON_DEFAULT(OnRButtonUp)
MGL_BUTTON_DEFAULT(OnRButtonDblClk)
MGL_BUTTON_DEFAULT(OnMButtonDown)
MGL_BUTTON_DEFAULT(OnMButtonUp)
MGL_BUTTON_DEFAULT(OnMButtonDblClk)
MGL_BUTTON_DEFAULT(AfterLButtonDown)
MGL_BUTTON_DEFAULT(AfterLButtonUp)
MGL_BUTTON_DEFAULT(AfterLButtonDblClk)
MGL_BUTTON_DEFAULT(AfterRButtonDown)
MGL_BUTTON_DEFAULT(AfterRButtonUp)
MGL_BUTTON_DEFAULT(AfterRButtonDblClk)
MGL_BUTTON_DEFAULT(AfterMButtonDown)
MGL_BUTTON_DEFAULT(AfterMButtonUp)
MGL_BUTTON_DEFAULT(AfterMButtonDblClk)
#undef MGL_BUTTON_DEFAULT

// ---- Key listener -------------------------------------------------------------

bool MGLSpriteKeyListener::OnKeyDown(MGLSprite*, uint64_t, uint64_t) { return false; }
bool MGLSpriteKeyListener::OnKeyUp(MGLSprite*, uint64_t, uint64_t) { return false; }
bool MGLSpriteKeyListener::OnChar(MGLSprite*, uint32_t) { return false; }
// The base leaves the start record as it came, which fits its false answer.
bool MGLSpriteKeyListener::OnStartComposition(MGLSprite*, StartComposition*) { return false; }
bool MGLSpriteKeyListener::OnEndComposition(MGLSprite*) { return false; }
bool MGLSpriteKeyListener::OnCompositionString(MGLSprite*, const CompositionString*) { return false; }
bool MGLSpriteKeyListener::OnCommand(MGLSprite*, const char16_t*, uint64_t, uint64_t, int32_t, bool) { return false; }

// ---- Mouse state listener -------------------------------------------------------

bool MGLSpriteMouseStateListener::OnMouseMove(MGLSprite*, double x, double y, uint64_t flags) {
  MSystem::SSectionHold hold(m_statesLock);
  UpdatePointer(x, y, SpriteEventFlag::Pointer(flags));
  // Recording a move does not claim it as handled.
  return false;
}

// Later records move down by one: with pointers 5, 7 and 9 at indexes 0 to 2, a leave of 7 puts 9
// at index 1. A leave for a pointer without a record changes nothing.
void MGLSpriteMouseStateListener::OnMouseLeave(MGLSprite*, uint64_t flags) {
  MSystem::SSectionHold hold(m_statesLock);
  // One hold spans the search and the removal, so the index cannot go stale between them.
  const int32_t index = FindMouseIndexById(SpriteEventFlag::Pointer(flags));
  if (index >= 0) m_states.RemoveAt(static_cast<uint32_t>(index));
}

// The record always takes the position; only buttons 0 to 2 change a byte
// and reach the per-button operation.
bool MGLSpriteMouseStateListener::SetButton(double x, double y, uint64_t flags, uint8_t down) {
  // This outer hold must outlast the one inside UpdatePointer: the returned record belongs to the
  // table, and a leave on another thread could otherwise delete it before the button byte is
  // written.
  MSystem::SSectionHold hold(m_statesLock);
  MouseState* state = UpdatePointer(x, y, SpriteEventFlag::Pointer(flags));
  if (!state) return false;
  switch (Button(flags)) {
    case SpriteEventFlag::buttonLeft: state->fLButton = down; return true;
    case SpriteEventFlag::buttonRight: state->fRButton = down; return true;
    case SpriteEventFlag::buttonMiddle: state->fMButton = down; return true;
    default: return false;
  }
}

// The record is written first, so a handler that queries this listener from OnLButtonDown already
// finds the button down. SetButton has released its hold by then, which keeps the handler out of
// the locked section.
bool MGLSpriteMouseStateListener::OnButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) {
  if (!SetButton(x, y, flags, 1)) return false;
  return MGLSpriteMouseListener::OnButtonDown(sprite, x, y, flags);
}

// The byte is cleared before the handler runs, so CountLButtonDown called from OnLButtonUp no
// longer counts this pointer. The record itself stays until the pointer leaves.
bool MGLSpriteMouseStateListener::OnButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) {
  if (!SetButton(x, y, flags, 0)) return false;
  return MGLSpriteMouseListener::OnButtonUp(sprite, x, y, flags);
}

MGLSpriteMouseStateListener::MouseState* MGLSpriteMouseStateListener::UpdatePointer(double x, double y,
                                                                                    uint32_t pointer) {
  MSystem::SSectionHold hold(m_statesLock);
  MouseState* state = nullptr;
  const int32_t index = FindMouseIndexById(pointer);
  if (index >= 0) {
    state = m_states[static_cast<uint32_t>(index)];
  } else {
    state = new MouseState;
    if (!state) return nullptr;
    // The number is set before the record joins the table, since it is the key that
    // FindMouseIndexById searches by.
    state->nPointer = pointer;
    m_states.Add(state);
  }
  state->xPos = x;
  state->yPos = y;
  return state;
}

int32_t MGLSpriteMouseStateListener::FindMouseIndexById(uint32_t pointer) const {
  MSystem::SSectionHold hold(m_statesLock);
  for (uint32_t i = 0; i < m_states.GetLength(); ++i)
    if (m_states[i]->nPointer == pointer) return static_cast<int32_t>(i);
  // The signed result exists for this value; callers test for it before casting to an unsigned
  // index.
  return -1;
}

bool MGLSpriteMouseStateListener::GetMousePointAt(uint32_t index, MGLDoublePoint* point) const {
  MSystem::SSectionHold hold(m_statesLock);
  if (index >= m_states.GetLength()) return false;
  // A null point turns the call into a plain test of whether the index exists. On a false result
  // the caller's point is left untouched.
  if (point) *point = {m_states[index]->xPos, m_states[index]->yPos};
  return true;
}

bool MGLSpriteMouseStateListener::IsLButtonDownAt(uint32_t index) const {
  MSystem::SSectionHold hold(m_statesLock);
  // The range test comes first and guards the element access. False therefore means either button
  // up or no such record.
  return index < m_states.GetLength() && m_states[index]->fLButton != 0;
}

bool MGLSpriteMouseStateListener::IsRButtonDownAt(uint32_t index) const {
  MSystem::SSectionHold hold(m_statesLock);
  return index < m_states.GetLength() && m_states[index]->fRButton != 0;
}

// Counts pointers, not presses: records with left bytes 1, 0 and 1 give 2.
uint32_t MGLSpriteMouseStateListener::CountLButtonDown() const {
  MSystem::SSectionHold hold(m_statesLock);
  uint32_t count = 0;
  for (uint32_t i = 0; i < m_states.GetLength(); ++i)
    if (m_states[i]->fLButton) ++count;
  return count;
}

uint32_t MGLSpriteMouseStateListener::EnumerateLDownPoints(MSystem::SArray<MGLDoublePoint>* points) const {
  if (!points) return 0;
  MSystem::SSectionHold hold(m_statesLock);
  for (uint32_t i = 0; i < m_states.GetLength(); ++i)
    if (m_states[i]->fLButton) points->Add({m_states[i]->xPos, m_states[i]->yPos});
  // Points already in the array count too: 2 on entry and 3 left buttons down return 5, so only an
  // array that starts empty yields the number of buttons down.
  return points->GetLength();
}

// ---- Button listener and timer --------------------------------------------------

bool MGLSpriteButtonListener::OnButtonPushed(MGLSpriteButton*, bool) { return false; }
bool MGLSpriteButtonListener::OnChangedButtonStatus(MGLSpriteButton*) { return false; }
void MGLSpriteButtonListener::OnBeginDrag(MGLSpriteButton*, int32_t, int32_t) {}

// True ends the timer here instead of marking an event as handled; an override that is to run
// again on the next update has to answer false.
bool MGLSpriteTimer::OnTimer(MGLSprite*, uint32_t) { return true; }

}  // namespace MirelGL

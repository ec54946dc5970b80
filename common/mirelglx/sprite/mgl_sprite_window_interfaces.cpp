/*
 * Carries a window's paint, timer, mouse, key and command callbacks into the tree of an owner
 * sprite. Painting wraps the target in a render context and draws the tree for one parallax view;
 * timer ticks become elapsed time for UpdateFrame. Input is offered to the owner first and reaches
 * the optional listener only when the owner declines it, except that a mouse leave goes to both.
 * The mouse adapter also keeps a table that turns the window's pointer IDs into small indexes, so
 * that an index normally lasts from a pointer's first event to its leave.
 */
#include "common/mirelglx/sprite/mgl_sprite_window_interfaces.h"

#include <algorithm>
#include <string_view>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_composition.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "system/mgl_abstract_window.h"
#include "system/s_trace.h"

namespace MirelGL {

// Class queries: the class chain answers with the MGLObject part, each
// interface record with that interface's part.
#define MGL_ADAPTER_CLASS(Class, Name, INTERFACES)                                                   \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &MGLObject::m_RuntimeClass, nullptr};              \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                 \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                 \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                            \
    return m_RuntimeClass.IsDerivedFrom(rc) || const_cast<Class*>(this)->Class::DynamicCast(rc);    \
  }                                                                                                  \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                                         \
    if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLObject*>(this)); \
    INTERFACES                                                                                       \
    return nullptr;                                                                                  \
  }
// Expands inside DynamicCast and uses its rc argument. An interface base can sit at its own
// address within the adapter, so the answer has to be that base's pointer and not the MGLObject
// one.
#define MGL_ANSWER(Interface) \
  if (Interface::IsInterfaceClass(rc)) return Interface::AsObjectPointer();

// The interfaces are tried in the order listed, after the class chain. IsKindOf asks DynamicCast
// too, so an interface missing from this list is found by neither.
MGL_ADAPTER_CLASS(MGLSpriteWindowPaintInterface, "MirelGL::MGLSpriteWindowPaintInterface",
                  MGL_ANSWER(MGLPaintInterface) MGL_ANSWER(MGLTimerInterface))
MGL_ADAPTER_CLASS(MGLSpriteWindowMouseInterface, "MirelGL::MGLSpriteWindowMouseInterface",
                  MGL_ANSWER(MGLMouseInterface))
MGL_ADAPTER_CLASS(MGLSpriteWindowKeyInterface, "MirelGL::MGLSpriteWindowKeyInterface",
                  MGL_ANSWER(MGLKeyInterface) MGL_ANSWER(MGLCharInputInterface) MGL_ANSWER(MGLCommandInterface))
#undef MGL_ANSWER
#undef MGL_ADAPTER_CLASS

// ---- Paint and timer adapter ------------------------------------------------------

MGLSpriteWindowPaintInterface::MGLSpriteWindowPaintInterface(MGLSprite* owner) : m_pOwner(owner) {
  m_frameWatch.SetTime(0);
}

// Restarts the watch along with the change, so the new owner's first tick does not include time
// that passed under the old owner or without one.
void MGLSpriteWindowPaintInterface::SetOwner(MGLSprite* owner) {
  m_pOwner = owner;
  m_frameWatch.SetTime(0);
}

// Draws nothing when root is null or target does not cast to a render context interface. With
// clear set, the background is filled only if root also reports a back colour.
void MGLSpriteWindowPaintInterface::PaintTree(MGLSprite* root, ZSLObject* target, bool clear) {
  auto* device = target ? zsl_cast<S3DRenderContextInterface>(target) : nullptr;
  if (!root || !device) return;
  S3DRenderContext context(device, false);
  uint32_t argb = 0;
  if (clear && root->GetFillBackColor(&argb)) context.FillClearTarget(argb, 0);
  const int32_t view = device->CurrentParallaxView();
  // Views 0 and 1 keep their number as the pass, and any other view gives -1. FlushImage, Paint
  // and OnAfterPaint must get the same value, in that order, so that they work on the same view.
  const int32_t pass = view == 0 ? 0 : view == 1 ? 1 : -1;
  context.SetParallax(root->GetParallax(), root->GetParallaxFocusRatio(), root->GetParallaxScreenX());
  root->FlushImage(pass);
  root->Paint(&context, nullptr, pass);
  root->OnAfterPaint(pass);
}

void MGLSpriteWindowPaintInterface::OnPaint(MGLAbstractWindow*, ZSLObject* target) {
  PaintTree(m_pOwner, target, true);
}

void MGLSpriteWindowPaintInterface::OnBeginPaint(MGLAbstractWindow*) {
  if (m_pOwner) m_pOwner->OnBeginPaint();
}

void MGLSpriteWindowPaintInterface::OnEndPaint(MGLAbstractWindow*) {
  if (m_pOwner) m_pOwner->OnEndPaint();
}

// A long stall (a breakpoint, a dragged window) advances sprite time by one
// second only.
void MGLSpriteWindowPaintInterface::OnTimer(MGLAbstractWindow*, uint64_t) {
  if (!m_pOwner) return;
  const int64_t elapsed = m_frameWatch.GetTime();
  // Restarted before the check below, so each tick measures from the previous one even when that
  // one was dropped for showing no positive time.
  m_frameWatch.SetTime(0);
  if (elapsed <= 0) return;
  // The cap is applied while the value is still 64 bits wide; narrowing first could wrap a very
  // long interval into an arbitrary step.
  m_pOwner->UpdateFrame(static_cast<uint32_t>(std::min(elapsed, kMaxFrameStep)));
}

// ---- Mouse adapter ------------------------------------------------------------------

MGLSpriteWindowMouseInterface::MGLSpriteWindowMouseInterface(MGLWindowSprite* owner) : m_pOwner(owner) {}

// Returns the table slot of a pointer ID, adding the ID if it is new. Slot 0 belongs to ID 0; in
// the later slots a 0 means free. From an empty table, ID 7 gets slot 1 and ID 9 slot 2; once 7 is
// released, a new ID 12 takes slot 1 again while 9 stays at 2.
uint32_t MGLSpriteWindowMouseInterface::MapMouseIDIndex(uint32_t id) {
  const uint32_t count = m_mouseIDs.GetLength();
  for (uint32_t i = 0; i < count; ++i)
    if (m_mouseIDs[i] == id) return i;
  // Reached only for an ID that is not in the table. Emptying it renumbers the pointers: those
  // still active get a new index at their next event.
  if (count > kMaxMouseIDs) {
    MSystem::Trace("too much mouse IDs.\n");
    m_mouseIDs.SetLength(0);
  }
  // Only an empty table gets here with ID 0, because any other holds 0 in slot 0 and the search
  // above finds it.
  if (id == 0) {
    if (m_mouseIDs.GetLength() < 1) m_mouseIDs.SetLength(1);
    m_mouseIDs[0] = 0;
    return 0;
  }
  uint32_t index = 1;
  while (index < m_mouseIDs.GetLength() && m_mouseIDs[index] != 0) ++index;
  if (index >= m_mouseIDs.GetLength()) {
    const uint32_t old = m_mouseIDs.GetLength();
    m_mouseIDs.SetLength(index + 1);
    // The new slots are zeroed from the old end, which also sets up slot 0 when the first ID seen
    // is not 0.
    for (uint32_t i = old; i <= index; ++i) m_mouseIDs[i] = 0;
  }
  m_mouseIDs[index] = id;
  return index;
}

// Swaps the pointer ID inside the flags for its index and keeps the other bits. The index is put
// in unshifted, so the highest one the table can give has to fit in pointerMask.
uint64_t MGLSpriteWindowMouseInterface::MapMouseID(uint64_t flags) {
  const uint32_t index = MapMouseIDIndex(SpriteEventFlag::Pointer(flags));
  return (flags & ~SpriteEventFlag::pointerMask) | index;
}

// Frees the slot of an ID; an unknown ID changes nothing. Slots are never moved down, since that
// would change the index of pointers still in use. With 0, 7, 9 in the table, releasing 7 leaves
// 0, 0, 9, while releasing 9 cuts the table to 0, 7.
void MGLSpriteWindowMouseInterface::ReleaseMouseID(uint32_t id) {
  const uint32_t count = m_mouseIDs.GetLength();
  for (uint32_t i = 0; i < count; ++i) {
    if (m_mouseIDs[i] != id) continue;
    bool laterUsed = false;
    for (uint32_t j = i + 1; j < count && !laterUsed; ++j) laterUsed = m_mouseIDs[j] != 0;
    if (laterUsed)
      m_mouseIDs[i] = 0;
    else
      m_mouseIDs.SetLength(i);
    return;
  }
}

// Common path of all mouse events but the leave. Returns true when the owner or the listener took
// the event; window is used only by a move, to set the cursor.
bool MGLSpriteWindowMouseInterface::Route(Event event, MGLAbstractWindow* window, int32_t delta, int32_t x,
                                          int32_t y, uint64_t pointer) {
  if (!m_pOwner) return false;
  MGLSprite* owner = m_pOwner;
  MGLDoublePoint local{double(x), double(y)};
  owner->GlobalToLocal(&local);
  // Mapped once, so the cursor query, the owner and the listener all see the same index for this
  // event.
  const uint64_t flags = MapMouseID(pointer);
  bool handled = false;
  switch (event) {
    case Event::move: {
      if (window) {
        // The cursor is set before the move is delivered and whether or not anyone handles it.
        // Where the tree names no cursor, null is passed on, so the name from an earlier position
        // is not kept.
        const char* cursor = owner->GetCursorAt(local.x, local.y, flags);
        if (cursor) {
          const MSystem::SString name(cursor);
          window->SetCursor(name.GetString());
        } else {
          window->SetCursor(nullptr);
        }
      }
      handled = owner->OnMouseMove(local.x, local.y, flags);
      break;
    }
    case Event::wheel: handled = owner->OnMouseWheel(delta, local.x, local.y, flags); break;
    case Event::down: handled = owner->OnMouseButtonDown(local.x, local.y, flags); break;
    case Event::up: handled = owner->OnMouseButtonUp(local.x, local.y, flags); break;
    case Event::dblClk: handled = owner->OnMouseButtonDblClk(local.x, local.y, flags); break;
  }
  if (handled) return true;
  // The window-level listener sees window positions, not sprite-local ones.
  MGLSpriteMouseListener* listener = m_refListener.Get();
  if (!listener) return false;
  const double wx = x, wy = y;
  switch (event) {
    case Event::move: return listener->OnMouseMove(owner, wx, wy, flags);
    case Event::wheel: return listener->OnMouseWheel(owner, delta, wx, wy, flags);
    case Event::down: return listener->OnButtonDown(owner, wx, wy, flags);
    case Event::up: return listener->OnButtonUp(owner, wx, wy, flags);
    case Event::dblClk: return listener->OnButtonDblClk(owner, wx, wy, flags);
  }
  return false;
}

bool MGLSpriteWindowMouseInterface::OnMouseMove(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) {
  return Route(Event::move, window, 0, x, y, pointer);
}

bool MGLSpriteWindowMouseInterface::OnMouseWheel(MGLAbstractWindow* window, int32_t wheel, int32_t x, int32_t y,
                                                 uint64_t pointer) {
  return Route(Event::wheel, window, wheel, x, y, pointer);
}

bool MGLSpriteWindowMouseInterface::OnButtonDown(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) {
  return Route(Event::down, window, 0, x, y, pointer);
}

bool MGLSpriteWindowMouseInterface::OnButtonUp(MGLAbstractWindow* window, int32_t x, int32_t y, uint64_t pointer) {
  return Route(Event::up, window, 0, x, y, pointer);
}

bool MGLSpriteWindowMouseInterface::OnButtonDblClk(MGLAbstractWindow* window, int32_t x, int32_t y,
                                                   uint64_t pointer) {
  return Route(Event::dblClk, window, 0, x, y, pointer);
}

// Neither the owner nor the listener can stop the other from hearing of the leave.
void MGLSpriteWindowMouseInterface::OnMouseLeave(MGLAbstractWindow*, uint64_t pointer) {
  if (m_pOwner) {
    MGLSprite* owner = m_pOwner;
    const uint64_t flags = MapMouseID(pointer);
    owner->OnMouseLeave(flags);
    if (MGLSpriteMouseListener* listener = m_refListener.Get()) listener->OnMouseLeave(owner, flags);
  }
  // Comes last, so both calls above still see the pointer's usual index, and runs without an owner
  // too. It takes the window's raw ID, not the index.
  ReleaseMouseID(SpriteEventFlag::Pointer(pointer));
}

// ---- Key adapter ----------------------------------------------------------------------

MGLSpriteWindowKeyInterface::MGLSpriteWindowKeyInterface(MGLSprite* owner) : m_pOwner(owner) {}

// The whole name must match, including case; a null or any other command has normal priority.
int32_t MGLSpriteWindowKeyInterface::CommandPriority(const char16_t* command) {
  static constexpr const char16_t* kHighCommands[] = {u"ID_APP_EXIT", u"ID_APP_BACK", u"ID_APP_SUSPEND"};
  if (!command) return MGLSprite::commandNormal;
  const std::u16string_view text(command);
  for (const char16_t* high : kHighCommands)
    if (text == high) return MGLSprite::commandHigh;
  return MGLSprite::commandNormal;
}

// The order used by the other key, character and composition handlers as well: the owner, then the
// listener, whose answer is returned. Without an owner the listener is not asked either.
bool MGLSpriteWindowKeyInterface::OnKeyDown(MGLAbstractWindow*, uint64_t vkey, uint64_t context) {
  if (!m_pOwner) return false;
  if (m_pOwner->OnKeyDown(vkey, context)) return true;
  MGLSpriteKeyListener* listener = m_refListener.Get();
  return listener && listener->OnKeyDown(m_pOwner, vkey, context);
}

bool MGLSpriteWindowKeyInterface::OnKeyUp(MGLAbstractWindow*, uint64_t vkey, uint64_t context) {
  if (!m_pOwner) return false;
  if (m_pOwner->OnKeyUp(vkey, context)) return true;
  MGLSpriteKeyListener* listener = m_refListener.Get();
  return listener && listener->OnKeyUp(m_pOwner, vkey, context);
}

void MGLSpriteWindowKeyInterface::OnSetFocus(MGLAbstractWindow*) {
  if (m_pOwner) m_pOwner->OnSetKeyFocus();
}

void MGLSpriteWindowKeyInterface::OnKillFocus(MGLAbstractWindow*) {
  if (m_pOwner) m_pOwner->OnKillKeyFocus();
}

bool MGLSpriteWindowKeyInterface::OnChar(MGLAbstractWindow*, char16_t unit) {
  if (!m_pOwner) return false;
  if (m_pOwner->OnChar(unit)) return true;
  MGLSpriteKeyListener* listener = m_refListener.Get();
  return listener && listener->OnChar(m_pOwner, unit);
}

// The window's request and the sprites' start record carry the same two
// flags (caret position, candidate area); what the tree fills in goes back.
bool MGLSpriteWindowKeyInterface::OnStartComposition(MGLAbstractWindow*, MGLCompositionRequest* request) {
  if (!m_pOwner) return false;
  using Start = MGLSpriteKeyListener::StartComposition;
  Start start;
  bool handled = m_pOwner->OnStartComposition(&start);
  if (!handled) {
    // The listener gets the same record, including anything the tree wrote into it before
    // declining.
    MGLSpriteKeyListener* listener = m_refListener.Get();
    handled = listener && listener->OnStartComposition(m_pOwner, &start);
  }
  // If nobody handled the start, the request stays as the window made it.
  if (handled && request) {
    if (start.nFlags & Start::flagStart) {
      // The flag is added to those already set, and the caret and the area are handed back
      // independently, so a handler may supply either one alone.
      request->flags |= MGLCompositionRequest::compositionCaret;
      request->xCaret = start.ptStart.x;
      request->yCaret = start.ptStart.y;
    }
    if (start.nFlags & Start::flagArea) {
      request->flags |= MGLCompositionRequest::compositionRect;
      request->xRect = start.rctArea.x;
      request->yRect = start.rctArea.y;
      request->wRect = start.rctArea.w;
      request->hRect = start.rctArea.h;
    }
  }
  return handled;
}

bool MGLSpriteWindowKeyInterface::OnEndComposition(MGLAbstractWindow*) {
  if (!m_pOwner) return false;
  if (m_pOwner->OnEndComposition()) return true;
  MGLSpriteKeyListener* listener = m_refListener.Get();
  return listener && listener->OnEndComposition(m_pOwner);
}

bool MGLSpriteWindowKeyInterface::OnComposition(MGLAbstractWindow*, const MGLCompositionString* composition) {
  if (!m_pOwner) return false;
  MGLSpriteKeyListener::CompositionString record;
  // A missing composition or text still goes out, as a record left at its defaults.
  if (composition && composition->text) {
    record.strComposition = MSystem::SString(composition->text, static_cast<int32_t>(composition->length));
    // Counted from the string just built and not from the length passed in, so the count and the
    // text agree.
    record.nCount = static_cast<int32_t>(record.strComposition.GetLength());
  }
  if (m_pOwner->OnComposition(&record)) return true;
  MGLSpriteKeyListener* listener = m_refListener.Get();
  return listener && listener->OnCompositionString(m_pOwner, &record);
}

// A null command is delivered as an empty text with normal priority. The last two arguments are
// ignored.
bool MGLSpriteWindowKeyInterface::OnCommand(MGLAbstractWindow*, const char16_t* command, int32_t param1,
                                            int32_t param2, int32_t, int32_t) {
  const MSystem::SString text(command ? command : u"");
  const int32_t priority = CommandPriority(command);
  if (!m_pOwner) return false;
  // Widened with its sign: -1 arrives as 0xFFFFFFFFFFFFFFFF, and a receiver that casts back to
  // int32_t gets -1 again.
  const auto param = static_cast<uint64_t>(static_cast<int64_t>(param1));
  const auto code = static_cast<uint64_t>(static_cast<int64_t>(param2));
  if (m_pOwner->OnCommand(text.GetString(), param, code, priority, false)) return true;
  MGLSpriteKeyListener* listener = m_refListener.Get();
  return listener && listener->OnCommand(m_pOwner, text.GetString(), param, code, priority, false);
}

}  // namespace MirelGL

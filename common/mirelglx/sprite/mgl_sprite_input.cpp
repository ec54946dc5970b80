// Input dispatch of the sprite tree: pointer events go to the sprite's
// mouse listener, the sprite itself, the captured or hovered child and the
// listener's after-call; keys, characters and the input method follow the
// key-focus chain down; commands climb to the root with the IDs they pass
// and the root offers them down the focus chain again.
//
// Rules that always hold here:
// - A pointer event whose flags carry SpriteEventFlag::noListener reaches
//   no listener; key, character, input-method and command events do not
//   test the bit.
// - The hover child of a pointer (the low byte of its number) is the child
//   the last event of that pointer hit; it gets OnMouseLeave when another
//   child (or none) takes its place, and keeps its entry on a leave.
// - The point handed to a child is in the child's own coordinates.
#include <cmath>
#include <string>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "platform/virtual_keys.h"
#include "system/s_xml_document.h"

namespace MirelGL {

namespace {

using namespace SpriteEventFlag;

// The key the hover children are indexed by.
uint32_t HoverIndex(uint64_t flags) { return static_cast<uint32_t>(flags & 0xFF); }

// A candidate of the directional focus search must lie at least this far
// ahead, and its score must stay below the limit.
constexpr double kMinAlong = 1.0;
constexpr double kMaxScore = 100000.0;

struct ArrowKey {
  uint64_t key;
  double dx, dy;
};
constexpr ArrowKey kArrowKeys[] = {
    {platform::VK_LEFT, -1.0, 0.0},
    {platform::VK_UP, 0.0, -1.0},
    {platform::VK_RIGHT, 1.0, 0.0},
    {platform::VK_DOWN, 0.0, 1.0},
};

// The operations one kind of button event uses at each step.
using ListenerOp = bool (MGLSpriteMouseListener::*)(MGLSprite*, double, double, uint64_t);
using SpriteOp = bool (MGLSprite::*)(double, double, uint64_t);
struct ButtonEvent {
  ListenerOp before;
  SpriteOp own[3];  // left, right, middle
  SpriteOp child;
  ListenerOp after;
};
constexpr ButtonEvent kButtonDown = {
    &MGLSpriteMouseListener::OnButtonDown,
    {&MGLSprite::OnLButtonDown, &MGLSprite::OnRButtonDown, &MGLSprite::OnMButtonDown},
    &MGLSprite::OnMouseButtonDown,
    &MGLSpriteMouseListener::AfterButtonDown};
constexpr ButtonEvent kButtonUp = {
    &MGLSpriteMouseListener::OnButtonUp,
    {&MGLSprite::OnLButtonUp, &MGLSprite::OnRButtonUp, &MGLSprite::OnMButtonUp},
    &MGLSprite::OnMouseButtonUp,
    &MGLSpriteMouseListener::AfterButtonUp};
constexpr ButtonEvent kButtonDblClk = {
    &MGLSpriteMouseListener::OnButtonDblClk,
    {&MGLSprite::OnLButtonDblClk, &MGLSprite::OnRButtonDblClk, &MGLSprite::OnMButtonDblClk},
    &MGLSprite::OnMouseButtonDblClk,
    &MGLSpriteMouseListener::AfterButtonDblClk};

// The sprite's mouse listener for one call (MGLSprite::AcquireMouseListener).
class HeldMouseListener {
 public:
  explicit HeldMouseListener(MGLSprite* sprite) : m_pListener(sprite->AcquireMouseListener()) {}
  ~HeldMouseListener() {
    if (m_pListener) m_pListener->ReleaseCall();
  }
  HeldMouseListener(const HeldMouseListener&) = delete;
  HeldMouseListener& operator=(const HeldMouseListener&) = delete;
  MGLSpriteMouseListener* Get() const { return m_pListener; }
  explicit operator bool() const { return m_pListener != nullptr; }

 private:
  MGLSpriteMouseListener* m_pListener;
};

// True once the sprite is gone: a listener's call may drop the last
// reference of the sprite that is calling it (a script that lets go of its
// sprite inside the callback); nothing of the sprite is read after that.
bool Gone(const MSystem::SSyncReference& self) { return self.GetTarget() == nullptr; }

bool DispatchButton(MGLSprite* sprite, const ButtonEvent& event, double x, double y, uint64_t flags) {
  const bool listeners = (flags & noListener) == 0;
  if (listeners) {
    MSystem::SSyncReference self(sprite);
    {
      HeldMouseListener listener(sprite);
      if (listener && (listener.Get()->*event.before)(sprite, x, y, flags)) return true;
    }
    if (Gone(self)) return true;
  }
  const uint32_t button = Button(flags);
  if (button <= buttonMiddle && (sprite->*event.own[button])(x, y, flags)) return true;
  MGLDoublePoint local;
  MGLSprite* child = sprite->GetChildAtPoint(&local, x, y, flags);
  if (child && child != sprite && (child->*event.child)(local.x, local.y, flags)) return true;
  if (!listeners) return false;
  HeldMouseListener listener(sprite);  // the handlers may have changed it
  return listener && (listener.Get()->*event.after)(sprite, x, y, flags);
}

}  // namespace

// ---- Pointer -------------------------------------------------------------------

MGLSprite* MGLSprite::GetChildAtPoint(MGLDoublePoint* point, double x, double y, uint64_t flags) {
  SyncLock lock(this);
  MGLDoublePoint local{x, y};
  MGLSprite* child = m_refMouseCapture.Get();
  if (child) {
    child->GlobalToLocal(&local);
  } else {
    child = GetHitSpriteAt(&local);
    const uint32_t index = HoverIndex(flags);
    MGLSprite* former = GetHoverChild(index);
    if (former && former != child && former != this) former->OnMouseLeave(flags);
    SetHoverChild(index, child);
  }
  if (point) *point = local;
  if (!child || (child->GetUIFlag() & uiFlagDisabled)) return nullptr;
  return child;
}

bool MGLSprite::OnMouseMove(double x, double y, uint64_t flags) {
  bool handled = false;
  if (!(flags & noListener)) {
    MSystem::SSyncReference self(this);
    {
      HeldMouseListener listener(this);
      if (listener) handled = listener.Get()->OnMouseMove(this, x, y, flags);
    }
    if (Gone(self)) return handled;
  }
  MGLDoublePoint local;
  MGLSprite* child = GetChildAtPoint(&local, x, y, flags);
  if (child && child != this && child->OnMouseMove(local.x, local.y, flags)) handled = true;
  return handled;
}

void MGLSprite::OnMouseLeave(uint64_t flags) {
  if (!(flags & noListener)) {
    MSystem::SSyncReference self(this);
    {
      HeldMouseListener listener(this);
      if (listener) listener.Get()->OnMouseLeave(this, flags);
    }
    if (Gone(self)) return;
  }
  MGLSprite* hover = GetHoverChild(HoverIndex(flags));
  if (hover && hover != this) hover->OnMouseLeave(flags);
}

const char* MGLSprite::GetCursorAt(double x, double y, uint64_t flags) {
  MGLDoublePoint local;
  MGLSprite* child = GetChildAtPoint(&local, x, y, flags);
  return child && child != this ? child->GetCursorAt(local.x, local.y, flags) : nullptr;
}

bool MGLSprite::OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) {
  if (!(flags & noListener)) {
    MSystem::SSyncReference self(this);
    {
      HeldMouseListener listener(this);
      if (listener && listener.Get()->OnMouseWheel(this, delta, x, y, flags)) return true;
    }
    if (Gone(self)) return true;
  }
  MGLDoublePoint local;
  MGLSprite* child = GetChildAtPoint(&local, x, y, flags);
  if (!child || child == this || (child->GetUIFlag() & uiFlagNoWheel)) return false;
  return child->OnMouseWheel(delta, local.x, local.y, flags);
}

bool MGLSprite::OnMouseButtonDown(double x, double y, uint64_t flags) {
  return DispatchButton(this, kButtonDown, x, y, flags);
}
bool MGLSprite::OnMouseButtonUp(double x, double y, uint64_t flags) {
  return DispatchButton(this, kButtonUp, x, y, flags);
}
bool MGLSprite::OnMouseButtonDblClk(double x, double y, uint64_t flags) {
  return DispatchButton(this, kButtonDblClk, x, y, flags);
}

bool MGLSprite::OnLButtonDown(double, double, uint64_t) {
  if (m_nUIFlags & uiFlagCanFocus) SetKeyFocus();
  return false;
}
bool MGLSprite::OnLButtonUp(double, double, uint64_t) { return false; }
bool MGLSprite::OnLButtonDblClk(double, double, uint64_t) { return false; }
bool MGLSprite::OnRButtonDown(double, double, uint64_t) { return false; }
bool MGLSprite::OnRButtonUp(double, double, uint64_t) { return false; }
bool MGLSprite::OnRButtonDblClk(double, double, uint64_t) { return false; }
bool MGLSprite::OnMButtonDown(double, double, uint64_t) { return false; }
bool MGLSprite::OnMButtonUp(double, double, uint64_t) { return false; }
bool MGLSprite::OnMButtonDblClk(double, double, uint64_t) { return false; }

// ---- Capture ---------------------------------------------------------------------

// The capture runs up to the root, each parent holding the child on the way.
int32_t MGLSprite::SetMouseCapture() {
  SyncLock lock(this);
  MGLSprite* parent = GetParent();
  if (!parent) return 1;
  MGLSprite* former = parent->m_refMouseCapture.Get();
  if (former != this) {
    if (former) former->OnReleaseMouseCapture();
    parent->m_refMouseCapture = this;
  }
  return parent->SetMouseCapture();
}

int32_t MGLSprite::ReleaseMouseCapture() {
  SyncLock lock(this);
  MGLSprite* parent = GetParent();
  if (!parent) return 1;
  if (parent->m_refMouseCapture.Get() == this) {
    OnReleaseMouseCapture();
    parent->m_refMouseCapture.ReleaseReference();
  }
  return parent->ReleaseMouseCapture();
}

void MGLSprite::OnReleaseMouseCapture() {}
MGLSprite* MGLSprite::GetMouseCapture() { return m_refMouseCapture.Get(); }

// ---- Key focus -------------------------------------------------------------------

int32_t MGLSprite::SetKeyFocus() {
  SyncLock lock(this);
  MGLSprite* parent = GetParent();
  if (!parent) return 1;
  if (m_nUIFlags & uiFlagCanFocus) {
    MGLSprite* former = parent->m_refKeyFocus.Get();
    if (former != this) {
      if (former) former->OnKillKeyFocus();
      parent->m_refKeyFocus = this;
      OnSetKeyFocus();
    }
    m_nUIFlags |= uiFlagKeyFocus;
  }
  // A parent that cannot take the focus itself still has to lead the keys
  // down to this sprite, so it becomes its own parent's focus child (without
  // the notification and focus flag that only focusable sprites get).
  if (!(parent->m_nUIFlags & uiFlagCanFocus) && parent->m_refKeyFocus.Get() == this)
    if (MGLSprite* grand = parent->GetParent()) {
      MGLSprite* former = grand->m_refKeyFocus.Get();
      if (former != parent) {
        if (former) former->OnKillKeyFocus();
        grand->m_refKeyFocus = parent;
      }
    }
  return parent->SetKeyFocus();
}

int32_t MGLSprite::KillKeyFocus() {
  SyncLock lock(this);
  MGLSprite* parent = GetParent();
  if (!parent) return 1;
  if (parent->m_refKeyFocus.Get() == this) {
    OnKillKeyFocus();
    parent->m_refKeyFocus.ReleaseReference();
  }
  return parent->KillKeyFocus();
}

void MGLSprite::OnSetKeyFocus() {}

void MGLSprite::OnKillKeyFocus() {
  SyncLock lock(this);
  if (MGLSprite* focus = m_refKeyFocus.Get()) focus->OnKillKeyFocus();
  m_nUIFlags &= ~uiFlagKeyFocus;
  m_refKeyFocus.ReleaseReference();
}

// The centre of the sprite's rectangle in its parent's coordinates.
bool MGLSprite::GetKeyFocusCenter(MGLDoublePoint* point) {
  if (!(m_nUIFlags & uiFlagCanFocus)) return false;
  MGLImageRect r;  // {left, top, right, bottom}
  if (!GetRectangle(&r)) return false;
  if (point) *point = {(double(r.x) + double(r.w)) / 2.0, (double(r.y) + double(r.h)) / 2.0};
  return true;
}

// The end of a Tab walk kills the focus below this sprite only: the links
// above stay, so the parent that sees the key next goes on from this group
// to the next one instead of starting again at its first child.
void MGLSprite::LeaveKeyFocusGroup(MGLSprite* focus) {
  if (!focus || m_refKeyFocus.Get() != focus) return;
  focus->OnKillKeyFocus();
  m_refKeyFocus.ReleaseReference();
}

bool MGLSprite::MoveNextKeyFocus() {
  SyncLock lock(this);
  MGLSprite* focus = m_refKeyFocus.Get();
  const int32_t current = focus ? IndexOfChild(focus) : -1;
  for (uint32_t i = static_cast<uint32_t>(current + 1); i < GetChildCount(); ++i) {
    MGLSprite* child = GetChildAt(i);
    if (!child) continue;
    if (child->GetUIFlag() & uiFlagCanFocus) {
      child->SetKeyFocus();
      return true;
    }
    if (child->GetUIFlag() & uiFlagModalLast) return true;
    if (child->MoveNextKeyFocus()) return true;
  }
  LeaveKeyFocusGroup(focus);
  return false;
}

bool MGLSprite::MovePrevKeyFocus() {
  SyncLock lock(this);
  MGLSprite* focus = m_refKeyFocus.Get();
  int32_t i = focus ? IndexOfChild(focus) - 1 : static_cast<int32_t>(GetChildCount()) - 1;
  for (; i >= 0; --i) {
    MGLSprite* child = GetChildAt(static_cast<uint32_t>(i));
    if (!child) continue;
    if (child->GetUIFlag() & uiFlagCanFocus) {
      child->SetKeyFocus();
      return true;
    }
    if (child->GetUIFlag() & uiFlagModalFirst) return true;
    if (child->MovePrevKeyFocus()) return true;
  }
  LeaveKeyFocusGroup(focus);
  return false;
}

bool MGLSprite::MoveKeyFocusDirectionOf(double dx, double dy) {
  SyncLock lock(this);
  MGLSprite* parent = GetParent();
  if (!parent || (parent->GetUIFlag() & uiFlagNoFocusNavigation)) return !GetKeyFocus() && MoveNextKeyFocus();
  MGLDoublePoint from;
  if (!GetKeyFocusCenter(&from)) return false;

  MGLSprite* best = nullptr;
  {
    SyncLock parentLock(parent);
    const int32_t count = static_cast<int32_t>(parent->GetChildCount());
    const int32_t self = parent->IndexOfChild(this);
    // The group around this sprite: from the last modal-first child at or
    // before it to the first modal-last child of the list.
    int32_t first = 0, last = count - 1;
    if (self >= 0) {
      for (int32_t i = self; i >= 0; --i) {
        MGLSprite* c = parent->GetChildAt(static_cast<uint32_t>(i));
        if (c && (c->GetUIFlag() & uiFlagModalFirst)) {
          first = i;
          break;
        }
      }
      for (int32_t i = 0; i < count; ++i) {
        MGLSprite* c = parent->GetChildAt(static_cast<uint32_t>(i));
        if (c && (c->GetUIFlag() & uiFlagModalLast)) {
          last = i;
          break;
        }
      }
    }
    double bestScore = kMaxScore;
    for (int32_t i = first; i <= last; ++i) {
      MGLSprite* c = parent->GetChildAt(static_cast<uint32_t>(i));
      MGLDoublePoint p;
      if (!c || c == this || !(c->GetUIFlag() & uiFlagCanFocus) || !c->GetKeyFocusCenter(&p)) continue;
      const double ddx = p.x - from.x, ddy = p.y - from.y;
      const double along = ddx * dx + ddy * dy;
      if (!(along > kMinAlong)) continue;
      const double score = std::fabs(ddy * dx - ddx * dy) + along;
      if (score < bestScore) {
        bestScore = score;
        best = c;
      }
    }
  }
  if (!best) return false;
  best->SetKeyFocus();
  return true;
}

// ---- Keys, characters, input method -------------------------------------------------

// The sprite's key listener for one call (MGLSprite::AcquireKeyListener):
// a listener released on another thread meanwhile lives until the call ends.
class HeldKeyListener {
 public:
  explicit HeldKeyListener(MGLSprite* sprite) : m_pListener(sprite->AcquireKeyListener()) {}
  ~HeldKeyListener() {
    if (m_pListener) m_pListener->ReleaseCall();
  }
  HeldKeyListener(const HeldKeyListener&) = delete;
  HeldKeyListener& operator=(const HeldKeyListener&) = delete;
  MGLSpriteKeyListener* operator->() const { return m_pListener; }
  explicit operator bool() const { return m_pListener != nullptr; }

 private:
  MGLSpriteKeyListener* m_pListener;
};

bool MGLSprite::OnKeyDown(uint64_t vkey, uint64_t flags) {
  if (HeldKeyListener listener{this})
    if (listener->OnKeyDown(this, vkey, flags)) return true;
  if (MGLSprite* focus = GetKeyFocus())
    if (focus->OnKeyDown(vkey, flags)) return true;
  if (m_nUIFlags & uiFlagNoFocusNavigation) return false;
  // A move made here answers true, so the parents (which see the key next)
  // do not move the focus a second time for the same key; a group boundary
  // that keeps the focus in place counts as a move too.
  if (vkey == platform::VK_TAB) return (flags & tabBackward) ? MovePrevKeyFocus() : MoveNextKeyFocus();
  for (const ArrowKey& arrow : kArrowKeys)
    if (vkey == arrow.key) return MoveKeyFocusDirectionOf(arrow.dx, arrow.dy);
  return false;
}

bool MGLSprite::OnKeyUp(uint64_t vkey, uint64_t flags) {
  if (HeldKeyListener listener{this})
    if (listener->OnKeyUp(this, vkey, flags)) return true;
  MGLSprite* focus = GetKeyFocus();
  return focus && focus->OnKeyUp(vkey, flags);
}

bool MGLSprite::OnChar(uint32_t code) {
  if (HeldKeyListener listener{this})
    if (listener->OnChar(this, code)) return true;
  MGLSprite* focus = GetKeyFocus();
  return focus && focus->OnChar(code);
}

bool MGLSprite::OnEndComposition() {
  if (HeldKeyListener listener{this})
    if (listener->OnEndComposition(this)) return true;
  MGLSprite* focus = GetKeyFocus();
  return focus && focus->OnEndComposition();
}

bool MGLSprite::OnComposition(const MGLSpriteKeyListener::CompositionString* composition) {
  if (HeldKeyListener listener{this})
    if (listener->OnCompositionString(this, composition)) return true;
  MGLSprite* focus = GetKeyFocus();
  return focus && focus->OnComposition(composition);
}

// A position the focus chain filled in climbs one level here: from this
// sprite's coordinates into its parent's.
bool MGLSprite::OnStartComposition(MGLSpriteKeyListener::StartComposition* start) {
  if (HeldKeyListener listener{this})
    if (listener->OnStartComposition(this, start)) return true;
  MGLSprite* focus = GetKeyFocus();
  if (!focus || !focus->OnStartComposition(start)) return false;
  if (!start) return true;
  using Start = MGLSpriteKeyListener::StartComposition;
  if (start->nFlags & Start::flagStart) {
    MGLDoublePoint p{double(start->ptStart.x), double(start->ptStart.y)};
    LocalToGlobal(&p);
    start->ptStart = {static_cast<int32_t>(std::trunc(p.x)), static_cast<int32_t>(std::trunc(p.y))};
  }
  if (start->nFlags & Start::flagArea) {
    const MGLImageRect& a = start->rctArea;
    MGLImageRect r(a.x, a.y, a.x + a.w - 1, a.y + a.h - 1);
    LocalToGlobalRect(&r);
    start->rctArea = MGLImageRect(r.x, r.y, r.w - r.x + 1, r.h - r.y + 1);
  }
  return true;
}

// ---- Commands ------------------------------------------------------------------------

bool MGLSprite::PostCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                            bool overwritable) {
  const char16_t* text = command ? command : u"";
  MGLSprite* parent = GetParent();
  if (!parent) return ExecuteFocusCommand(text, param, code);
  if (m_strID.IsEmpty()) return parent->OnCommand(text, param, code, priority, overwritable);
  std::u16string path(m_strID.GetString(), m_strID.GetLength());
  path += u'\\';
  path += text;
  return parent->OnCommand(path.c_str(), param, code, priority, overwritable);
}

bool MGLSprite::OnCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                          bool overwritable) {
  if (HeldKeyListener listener{this})
    if (listener->OnCommand(this, command, param, code, priority, overwritable)) return true;
  return PostCommand(command, param, code, priority, overwritable);
}

bool MGLSprite::ExecuteFocusCommand(const char16_t* command, uint64_t param, uint64_t code) {
  MGLSprite* focus = GetKeyFocus();
  return focus && focus->ExecuteFocusCommand(command, param, code);
}

// ---- XML commands ----------------------------------------------------------------------

namespace {

struct FlagAttribute {
  const char16_t* element;
  const char16_t* attribute;
  uint64_t flag;
  bool setWhenTrue;  // "true" sets the flag (else clears it), or the reverse
};
constexpr FlagAttribute kFlagAttributes[] = {
    {u"basic_flag", u"hit_transparency", MGLSprite::uiFlagHitTransparent, true},
    {u"basic_flag", u"modal_first", MGLSprite::uiFlagModalFirst, true},
    {u"basic_flag", u"modal_end", MGLSprite::uiFlagModalLast, true},
    {u"input", u"key", MGLSprite::uiFlagKeyInput, false},
    {u"input", u"wheel", MGLSprite::uiFlagNoWheel, false},
};

}  // namespace

int32_t MGLSprite::InvokeCommand(MSystem::SXMLDocument* element) {
  if (!element) return 1;
  const MSystem::SString& tag = element->GetTagName();
  bool known = false;
  for (const FlagAttribute& row : kFlagAttributes) {
    if (tag.Compare(row.element) != 0) continue;
    known = true;
    const MSystem::SString* value = element->GetAttribute(row.attribute);
    if (!value) continue;
    const bool on = (value->Compare(u"true") == 0) == row.setWhenTrue;
    ModifyUIFlag(on ? row.flag : 0, on ? 0 : row.flag);
  }
  return known ? 0 : 1;
}

int32_t MGLSprite::InvokeCommand(MSystem::SXMLDocument* element, MSystem::SXMLDocument*) {
  return InvokeCommand(element);
}

int32_t MGLSprite::InvokeCommands(const char16_t* xml) { return InvokeCommands(xml, nullptr); }

int32_t MGLSprite::InvokeCommands(const char16_t* xml, MSystem::SXMLDocument* answers) {
  if (!xml) return 1;
  MSystem::SXMLDocument document;
  if (document.ParseText(xml, nullptr) != 0) return 1;
  int32_t result = 0;
  for (uint32_t i = 0; i < document.GetChildCount(); ++i) {
    MSystem::SXMLDocument* element = document.GetChildAt(i);
    if (element && element->GetTagType() == MSystem::SXMLDocument::tagElement && InvokeCommand(element, answers) != 0)
      result = 1;
  }
  return result;
}

}  // namespace MirelGL

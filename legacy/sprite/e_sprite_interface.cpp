/*
 * Routes mouse, key, focus and capture traffic through a tree of widget sprites. Each level knows
 * at most one focus, hover and capture child, so a chain of these pointers leads down to the
 * widget concerned. Mouse points arrive in the parent's coordinates, are made local and go to the
 * capture child or else the frontmost child hit; window messages follow the focus chain, while
 * commands, cursor and sound requests climb. The pointers and the name table don't own the
 * sprites, so a child must be forgotten before it is removed or deleted.
 */
#include "legacy/sprite/e_sprite_interface.h"

#include "simd/zgl_image_buffer.h"
#include "zsl/e_description.h"
#include "zsl/e_window.h"

namespace {

constexpr uint32_t kAlphaFormat = 0x4000000;
constexpr uint32_t kColourKeyFormat = 0x2000000;
constexpr uint32_t kFirstKeyMessage = 256, kLastKeyMessage = 265;

// Both ends belong to the range: 265 is a key message, 266 is not.
bool IsKeyMessage(uint32_t message) { return message >= kFirstKeyMessage && message <= kLastKeyMessage; }

// The value of a description flag: exactly "true" counts.
bool ReadFlag(const EDescription& element, const char16_t* name, bool defaultValue) {
  const EWideString* value = element.FindAttributeValue(name);
  // The default stands in for a missing attribute only; one that is present with another value,
  // such as "1", reads as false.
  if (!value) return defaultValue;
  return *value == u"true";
}

// The interface bits the "basic_flag" element sets by attribute.
struct BasicFlag {
  const char16_t* attribute;
  uint32_t bit;
};
constexpr BasicFlag kBasicFlags[] = {
    {u"hit_transparency", ESPRITE_HIT_TRANSPARENT},
    {u"modal_first", ESPRITE_MODAL_FIRST},
    {u"modal_end", ESPRITE_MODAL_END},
};

}  // namespace

ZSLRuntimeClass ESpriteInterface::m_RuntimeClass = {"ESpriteInterface", &ESpriteServer::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* ESpriteInterface::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* ESpriteInterface::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool ESpriteInterface::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); }
ZSLObject* ESpriteInterface::DynamicCast(const ZSLRuntimeClass* rc) {
  // The cast names ESprite as the base through which the object is returned as a ZSLObject.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ESprite*>(this);
  return ESpriteServer::DynamicCast(rc);
}

ESpriteInterface::ESpriteInterface() = default;

ESpriteInterface::~ESpriteInterface() {
  // The pointers are dropped without the focus, leave and capture calls that ForgetAllChildren
  // makes.
  m_pFocus = m_pHover = m_pCapture = nullptr;
  ClearNames();
}

// Returns null for plain sprites such as shapes, so loops over the children can skip them; the
// static_cast is valid only after the class check.
ESpriteInterface* ESpriteInterface::From(ESprite* sprite) {
  if (!sprite || !sprite->IsKindOf(&m_RuntimeClass)) return nullptr;
  return static_cast<ESpriteInterface*>(sprite);
}

ESpriteInterface* ESpriteInterface::ParentInterface() const { return From(GetParent()); }

// Converts through one level only. Each level repeats it with its own transform, so a point passed
// to a child is always in that child's parent coordinates.
ZGL_POINT ESpriteInterface::ToLocal(int32_t x, int32_t y) const {
  ZGL_POINT p(0, 0);
  ParentToLocal(p, x, y);
  return p;
}

// ---- Names ----------------------------------------------------------------

void ESpriteInterface::ClearNames() {
  // Each entry lets go of its sprite first, so that removing the entries can't affect sprites the
  // table merely refers to.
  for (uint32_t i = 0; i < m_names.GetCount(); ++i) m_names.GetElementAt(i)->m_pObject = nullptr;
  m_names.RemoveAll();
}

void ESpriteInterface::DropName(ESpriteInterface* sprite) {
  if (sprite->GetName().IsEmpty()) return;
  int32_t at = -1;
  // The entry may belong to a sibling of the same name, which then keeps it.
  if (m_names.GetAt(sprite->GetName(), &at) != sprite) return;
  m_names.GetElementAt(static_cast<uint32_t>(at))->m_pObject = nullptr;
  m_names.EObjArray::RemoveAt(static_cast<uint32_t>(at));
}

// Direct children win over deeper ones; after that the search goes depth first in child order, and
// the first match ends it.
ESpriteInterface* ESpriteInterface::FindSpriteByName(const char16_t* name) {
  EWideString key(name);
  if (ESpriteInterface* found = m_names.GetAt(key)) return found;
  for (uint32_t i = 0; i < m_children.GetCount(); ++i)
    if (ESpriteInterface* child = From(m_children.GetAt(i)))
      if (ESpriteInterface* found = child->FindSpriteByName(name)) return found;
  return nullptr;
}

int32_t ESpriteInterface::GetControlText(const char16_t* name, EWideString& out) {
  ESpriteInterface* sprite = FindSpriteByName(name);
  if (!sprite) return 1;
  out = sprite->GetText();
  return 0;
}

int32_t ESpriteInterface::SetControlText(const char16_t* name, const char16_t* text) {
  ESpriteInterface* sprite = FindSpriteByName(name);
  if (!sprite) return 1;
  sprite->SetText(text);
  return 0;
}

int32_t ESpriteInterface::SetControlFontName(const char16_t* name, const char16_t* text) {
  ESpriteInterface* sprite = FindSpriteByName(name);
  if (!sprite) return 1;
  sprite->SetFontName(text);
  return 0;
}

void ESpriteInterface::AddControl(const char16_t* name, ESpriteInterface* sprite) {
  if (!sprite) return;
  // The name must be set before AddSprite, which enters it in the table.
  sprite->SetName(name);
  AddSprite(m_nNextControlPriority, sprite);
  // Later controls get larger priorities and so lie behind earlier ones and come after them in the
  // focus order.
  m_nNextControlPriority += kControlPriorityStep;
  // A container of a focusable control becomes focusable itself; otherwise MoveFocus one level up
  // would pass over it and not reach the control.
  m_nInterfaceFlags |= sprite->GetInterfaceFlags() & ESPRITE_FOCUSABLE;
}

// ---- Children ---------------------------------------------------------------

// The name is entered once the server took the sprite: a refused one (this
// sprite, or an ancestor) must leave no name behind.
void ESpriteInterface::AddSprite(int32_t priority, ESprite* sprite) {
  ESpriteServer::AddSprite(priority, sprite);
  ESpriteInterface* child = From(sprite);
  // A taken name stays with its first owner. A second child of that name is still added, but
  // lookups at this level go on finding the first.
  if (child && child != this && child->GetParent() == this && !child->GetName().IsEmpty() &&
      !m_names.GetAt(child->GetName()))
    m_names.SetAt(child->GetName(), child);
}

void ESpriteInterface::ForgetChild(ESpriteInterface* sprite) {
  if (sprite == m_pFocus) {
    // The child hears of the loss while it is still attached and still the focus child; the
    // pointer goes afterwards.
    sprite->OnKillFocus();
    m_pFocus = nullptr;
  }
  if (sprite == m_pHover) {
    sprite->OnMouseLeave(0, 0, 0);
    m_pHover = nullptr;
  }
  // The release climbs to the top and clears the chain from there downwards. If that chain doesn't
  // pass through this level, the pointer is still set afterwards, and the next test clears it
  // here.
  if (sprite == m_pCapture) ReleaseCapture(sprite);
  // A release from the top of another tree leaves this level alone.
  if (sprite == m_pCapture) {
    sprite->ClearCapture();
    m_pCapture = nullptr;
  }
  DropName(sprite);
}

void ESpriteInterface::ForgetAllChildren() {
  if (m_pFocus) {
    m_pFocus->OnKillFocus();
    m_pFocus = nullptr;
  }
  if (m_pHover) {
    m_pHover->OnMouseLeave(0, 0, 0);
    m_pHover = nullptr;
  }
  if (m_pCapture) ReleaseCapture(m_pCapture);
  if (m_pCapture) {
    m_pCapture->ClearCapture();
    m_pCapture = nullptr;
  }
  ClearNames();
}

int32_t ESpriteInterface::RemoveSprite(ESprite* sprite) {
  // Forgetting comes first, since releasing a capture relies on the parent links that removal
  // takes away.
  if (ESpriteInterface* child = From(sprite)) ForgetChild(child);
  return ESpriteServer::RemoveSprite(sprite);
}

int32_t ESpriteInterface::DeleteSprite(ESprite* sprite) {
  // A sprite that could not be removed is not deleted, so it remains with whoever holds it.
  if (RemoveSprite(sprite) != 0) return 1;
  delete sprite;
  return 0;
}

void ESpriteInterface::RemoveAllSprites() {
  ForgetAllChildren();
  ESpriteServer::RemoveAllSprites();
}

void ESpriteInterface::DeleteAllSprites() {
  // The children must still exist here, because forgetting them calls their focus, leave and
  // capture methods.
  ForgetAllChildren();
  ESpriteServer::DeleteAllSprites();
}

void ESpriteInterface::DeleteImage() {
  ESpriteServer::DeleteImage();
  m_pFormResources = nullptr;
}

int32_t ESpriteInterface::IndexOfChild(const ESprite* sprite) const { return FindSprite(sprite); }

// ---- Defaults of the widget operations ------------------------------------

void ESpriteInterface::SetEnabled(bool enabled) {
  if (!enabled && m_bEnabled) SetFocusChild(nullptr);
  m_bEnabled = enabled ? 1 : 0;
}
bool ESpriteInterface::IsEnabled() { return m_bEnabled != 0; }
const char16_t* ESpriteInterface::GetText() { return u""; }
void ESpriteInterface::SetText(const char16_t*) {}
void ESpriteInterface::SetFontName(const char16_t*) {}
int32_t ESpriteInterface::GetPosition() { return 0; }
void ESpriteInterface::SetPosition(int32_t) {}
int32_t ESpriteInterface::GetRange() { return 0; }
void ESpriteInterface::SetRange(int32_t) {}
int32_t ESpriteInterface::GetScrollPosition() { return 0; }
void ESpriteInterface::SetScrollPosition(int32_t) {}
int32_t ESpriteInterface::GetScrollRange() { return 0; }
void ESpriteInterface::SetScrollRange(int32_t) {}
void ESpriteInterface::SetInterfaceFlags(uint32_t flags) { m_nInterfaceFlags = flags; }
void ESpriteInterface::OnSetFocus() {
  if (m_pFocus) m_pFocus->OnSetFocus();
}
void ESpriteInterface::OnKillFocus() {
  if (m_pFocus) m_pFocus->OnKillFocus();
}
void ESpriteInterface::ImageToWindow(ZGL_POINT&) {}

// ---- Hit testing and routed mouse input -------------------------------------

bool ESpriteInterface::HitTest(int32_t x, int32_t y) {
  // This flag also hides the children from the hit test, as they are asked only at the end.
  if (m_nInterfaceFlags & ESPRITE_HIT_TRANSPARENT) return false;
  const ZGL_POINT p = ToLocal(x, y);
  if (const ZGL_IMAGE_INFO* image = GetInfo()) {
    // A point outside the image misses, even where a child reaches beyond it.
    if (p.x < 0 || p.y < 0 || p.x >= image->width || p.y >= image->height) return false;
    const uint32_t pixel = zglGetPixel(image, p.x, p.y);
    if (image->formatFlags & kAlphaFormat) {
      // With alpha, 128 and above is a hit; 127 is not, and leaves the answer to the children.
      if ((pixel >> 24) >= 128) return true;
    } else if (!(image->formatFlags & kColourKeyFormat)) {
      // Without alpha or a colour key, each pixel of the image is solid.
      return true;
    } else if (pixel != image->key) {
      return true;
    }
  }
  // Reached without an image or on a see-through pixel: the sprite is hit only if a visible child
  // is.
  return FindChildAt(p.x, p.y, nullptr, false) != nullptr;
}

ESpriteInterface* ESpriteInterface::FindChildAt(int32_t x, int32_t y, ESprite* after, bool enabledOnly) {
  const uint32_t count = m_children.GetCount();
  uint32_t start = 0;
  if (after) {
    const int32_t at = IndexOfChild(after);
    // The search resumes behind the given sprite; one that isn't a child sets the start to the
    // end, so nothing is found.
    start = at < 0 ? count : static_cast<uint32_t>(at) + 1;
  }
  // Children are sorted by ascending priority with the smallest in front, so the first hit is the
  // frontmost.
  for (uint32_t i = start; i < count; ++i) {
    ESpriteInterface* child = From(m_children.GetAt(i));
    if (!child || !child->IsVisible()) continue;
    if (enabledOnly && !child->IsEnabled()) continue;
    if (child->HitTest(x, y)) return child;
  }
  return nullptr;
}

ESpriteInterface* ESpriteInterface::MouseTarget(int32_t x, int32_t y, bool enabledOnly) {
  // A capture child gets the input wherever the pointer is, with no hit test and regardless of
  // enabledOnly.
  if (m_pCapture) return m_pCapture;
  return FindChildAt(x, y, nullptr, enabledOnly);
}

void ESpriteInterface::OnMouseMove(uint32_t keys, int32_t x, int32_t y) {
  if (!IsEnabled()) return;
  const ZGL_POINT p = ToLocal(x, y);
  // Disabled children count here, so a disabled one in front still covers those behind it.
  ESpriteInterface* target = MouseTarget(p.x, p.y, false);
  // The old hover child hears of the leave before the new target hears of the move.
  if (target != m_pHover && m_pHover) m_pHover->OnMouseLeave(keys, p.x, p.y);
  if (target) target->OnMouseMove(keys, p.x, p.y);
  m_pHover = target;
}

void ESpriteInterface::OnMouseLeave(uint32_t keys, int32_t x, int32_t y) {
  if (!m_pHover) return;
  const ZGL_POINT p = ToLocal(x, y);
  ESpriteInterface* hover = m_pHover;
  // Cleared before the call, so a leave that comes back to this level finds no hover child and
  // ends.
  m_pHover = nullptr;
  hover->OnMouseLeave(keys, p.x, p.y);
}

bool ESpriteInterface::OnSetCursor(int32_t x, int32_t y) {
  if (!IsEnabled()) return false;
  const ZGL_POINT p = ToLocal(x, y);
  ESpriteInterface* target = MouseTarget(p.x, p.y, true);
  return target && target->OnSetCursor(p.x, p.y);
}

bool ESpriteInterface::OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) {
  if (!IsEnabled() || !m_bWheelInput) return false;
  const ZGL_POINT p = ToLocal(x, y);
  ESpriteInterface* target = MouseTarget(p.x, p.y, false);
  // A disabled child in front stops the wheel here; buttons and cursor look only at enabled
  // children and so reach the one behind.
  if (!target || !target->IsEnabled() || !target->IsWheelInputEnabled()) return false;
  return target->OnMouseWheel(keys, delta, p.x, p.y);
}

// The button operations share one routing; a press also drops a focus
// held elsewhere once the target has answered.
#define ESPRITE_ROUTE_BUTTON(Name, ClearsFocus)                           \
  bool ESpriteInterface::Name(uint32_t keys, int32_t x, int32_t y) {      \
    if (!IsEnabled()) return false;                                       \
    const ZGL_POINT p = ToLocal(x, y);                                    \
    ESpriteInterface* target = MouseTarget(p.x, p.y, true);               \
    if (!target) return false;                                            \
    const bool done = target->Name(keys, p.x, p.y);                       \
    if ((ClearsFocus) && m_pFocus && m_pFocus != target) SetFocusChild(nullptr); \
    return done;                                                          \
  }
// The focus is compared after the target has answered, because the target may take the focus while
// handling the press; it then equals m_pFocus and is kept. A press that hits no enabled child
// leaves the focus alone.
ESPRITE_ROUTE_BUTTON(OnLButtonDown, true)
ESPRITE_ROUTE_BUTTON(OnLButtonUp, false)
ESPRITE_ROUTE_BUTTON(OnLButtonDblClk, false)
ESPRITE_ROUTE_BUTTON(OnRButtonDown, true)
ESPRITE_ROUTE_BUTTON(OnRButtonUp, false)
ESPRITE_ROUTE_BUTTON(OnRButtonDblClk, false)
#undef ESPRITE_ROUTE_BUTTON

// ---- Capture ------------------------------------------------------------------

// A capture child that captures again keeps its chain below: clearing it
// would cut the chain that the level below has just set.
void ESpriteInterface::SetCapture(ESpriteInterface* sprite) {
  if (m_pCapture && m_pCapture != sprite) {
    ESpriteInterface* old = m_pCapture;
    m_pCapture = nullptr;
    old->ClearCapture();
  }
  // A sprite capturing for itself passes itself. Storing that would make MouseTarget return the
  // same sprite and routing would recurse without end.
  if (sprite != this) m_pCapture = sprite;
  // Each ancestor records the child on the path. For a button in a panel in a window, the panel
  // points to the button and the window to the panel, so input from the top reaches the button.
  if (ESpriteInterface* parent = ParentInterface()) parent->SetCapture(this);
}

void ESpriteInterface::ReleaseCapture(ESpriteInterface* sprite) {
  // A named sprite must be the capture child of this level, so others can't end its capture. Null
  // skips the test, which lets the climb go on to the top, where the chain is cleared.
  if (sprite && sprite != m_pCapture) return;
  if (ESpriteInterface* parent = ParentInterface()) return parent->ReleaseCapture(nullptr);
  if (m_pCapture) {
    ESpriteInterface* old = m_pCapture;
    m_pCapture = nullptr;
    old->ClearCapture();
  }
}

// Unlinks the chain from this level down and returns its lowest sprite, or this one when there was
// no chain.
ESpriteInterface* ESpriteInterface::ClearCapture() {
  ESpriteInterface* level = this;
  while (ESpriteInterface* next = level->m_pCapture) {
    level->m_pCapture = nullptr;
    level = next;
  }
  return level;
}

// ---- Focus --------------------------------------------------------------------

void ESpriteInterface::SetFocusChild(ESpriteInterface* target) {
  ESpriteInterface* level = this;
  while (level) {
    // A level given itself as target clears its child focus but remains focused in its parent;
    // given null, it clears its own focus and that of each interface level above.
    ESpriteInterface* focus = target == level ? nullptr : target;
    if (focus != level->m_pFocus) {
      // The old chain is told first, while it is still linked; the new child is told once the
      // pointer names it. A level whose focus doesn't change makes neither call.
      if (ESpriteInterface* old = level->m_pFocus) old->OnKillFocus();
      level->m_pFocus = focus;
      if (focus) focus->OnSetFocus();
    }
    // Seen from the parent, this level is now the focus child. Focusing a button in a panel sets
    // the panel's pointer to the button, then the window's to the panel.
    target = (focus || target == level) ? level : nullptr;
    level = level->ParentInterface();
  }
}

bool ESpriteInterface::MoveFocus(bool forward) {
  const int32_t count = static_cast<int32_t>(m_children.GetCount());
  // Starts one place outside the list, so the first step lands on the first child going forward or
  // the last going back.
  int32_t at = forward ? -1 : count;
  if (m_pFocus && m_pFocus->IsEnabled() && m_pFocus->IsVisible()) {
    // The focus moves inside the current child first; only when that child reports false does this
    // level look at siblings.
    if (m_pFocus->MoveFocus(forward)) return true;
    // All bits of ESPRITE_MODAL must be set. Such a child keeps the focus: its own wrapped move
    // stands, and true stops the levels above from moving on.
    if ((m_pFocus->GetInterfaceFlags() & ESPRITE_MODAL) == ESPRITE_MODAL) return true;
    at = IndexOfChild(m_pFocus);
  }
  bool wrapped = false;
  ESpriteInterface* chosen = nullptr;
  // At most count steps, so the last one comes back to the starting child and the loop ends even
  // if nothing can take the focus.
  for (int32_t step = 0; step < count && !chosen; ++step) {
    at += forward ? 1 : -1;
    if (at >= count) {
      at = 0;
      wrapped = true;
    } else if (at < 0) {
      at = count - 1;
      wrapped = true;
    }
    ESpriteInterface* child = From(m_children.GetAt(static_cast<uint32_t>(at)));
    if (child && child->IsEnabled() && child->IsVisible() && (child->GetInterfaceFlags() & ESPRITE_FOCUSABLE))
      chosen = child;
  }
  if (!chosen) return false;
  SetFocusChild(chosen);
  // A chosen container without a focus child passes the focus on inside, to its first or last
  // candidate depending on the direction.
  if (!chosen->GetFocusChild()) chosen->MoveFocus(forward);
  // False after a wrap tells the parent to try its next child, although the focus has already
  // moved here. With three focusable children and focus on index 2, a forward move goes to index 0
  // and returns false.
  return !wrapped;
}

// The boundary flag marks the first member of a group. With A and D flagged in A, b, c, D, forward
// from c and backward from D give null, while backward from b gives A. Plain sprites are skipped;
// hidden or disabled ones are not.
ESpriteInterface* ESpriteInterface::FindSiblingInGroup(ESpriteInterface* sprite, bool forward) {
  const int32_t at = IndexOfChild(sprite);
  if (at < 0) return nullptr;
  const int32_t count = static_cast<int32_t>(m_children.GetCount());
  if (!forward) {
    if (sprite->GetInterfaceFlags() & ESPRITE_GROUP_BOUNDARY) return nullptr;
    for (int32_t i = at - 1; i >= 0; --i)
      if (ESpriteInterface* child = From(m_children.GetAt(static_cast<uint32_t>(i)))) return child;
    return nullptr;
  }
  for (int32_t i = at + 1; i < count; ++i)
    if (ESpriteInterface* child = From(m_children.GetAt(static_cast<uint32_t>(i))))
      return (child->GetInterfaceFlags() & ESPRITE_GROUP_BOUNDARY) ? nullptr : child;
  return nullptr;
}

// ---- Messages passed down or up -------------------------------------------

bool ESpriteInterface::OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  ESpriteInterface* focus = m_pFocus;
  if (!focus || !focus->IsEnabled()) return false;
  const bool key = IsKeyMessage(message);
  // Key messages need key input enabled both here and in the focus child; other messages pass
  // regardless.
  if (key && (!m_bKeyInput || !focus->IsKeyInputEnabled())) return false;
  return focus->OnWindowMessage(window, message, wParam, lParam);
}

bool ESpriteInterface::OnTimerMessage(uint32_t id) {
  // Each level needs the timer flag, so a flagged child below an unflagged one isn't reached. The
  // result is false even when children were called.
  if (id != 1 || !(m_nInterfaceFlags & ESPRITE_TIMER)) return false;
  for (uint32_t i = 0; i < m_children.GetCount(); ++i)
    if (ESpriteInterface* child = From(m_children.GetAt(i)))
      if (child->GetInterfaceFlags() & ESPRITE_TIMER) child->OnTimerMessage(1);
  return false;
}

void ESpriteInterface::PostCommand(ESpriteInterface* sender, int32_t param1, int32_t param2, int32_t priority,
                                   bool replace) {
  // The sender stays the same all the way up; with no parent interface the command ends here.
  if (ESpriteInterface* parent = ParentInterface()) parent->PostCommand(sender, param1, param2, priority, replace);
}

int32_t ESpriteInterface::SetCursorByName(const char16_t* name) {
  ESpriteInterface* parent = ParentInterface();
  // 1 means that no level up to the top took the request.
  return parent ? parent->SetCursorByName(name) : 1;
}

int32_t ESpriteInterface::PlaySoundByName(const char16_t* name, uint32_t flags) {
  ESpriteInterface* parent = ParentInterface();
  return parent ? parent->PlaySoundByName(name, flags) : 1;
}

void ESpriteInterface::ReadInterfaceDescription(const EDescription* element) {
  if (!element) return;
  for (int32_t i = 0; i < element->GetChildCount(); ++i) {
    const EDescription* child = element->GetChildAt(i);
    if (child->GetTag() == u"basic_flag") {
      for (const BasicFlag& flag : kBasicFlags) {
        // A missing attribute clears its bit, so this element replaces all the listed flags. The
        // input element differs: there a missing attribute keeps the present setting.
        if (ReadFlag(*child, flag.attribute, false)) {
          m_nInterfaceFlags |= flag.bit;
        } else {
          m_nInterfaceFlags &= ~flag.bit;
        }
      }
    } else if (child->GetTag() == u"input") {
      m_bKeyInput = ReadFlag(*child, u"key", m_bKeyInput != 0) ? 1 : 0;
      m_bWheelInput = ReadFlag(*child, u"wheel", m_bWheelInput != 0) ? 1 : 0;
    }
  }
}

// ---- Window sprite ----------------------------------------------------------

ESpriteInterface* ESpriteInterface::FindWindowSprite(ESprite* sprite) {
  // The search includes the given sprite itself.
  for (ESprite* level = sprite; level; level = level->GetParent())
    if (level->IsKindOf(&EWindowInterface::m_RuntimeClass)) return From(level);
  return nullptr;
}

// Takes a point in this sprite's local coordinates and carries it up level by level. The window
// test comes before the conversion, so the window's own transform is not applied; ImageToWindow
// does the last step instead. When no window is found the result is 1, and the point has by then
// been changed by the levels climbed.
int32_t ESpriteInterface::ToWindowPoint(ZGL_POINT& point) {
  EImageSprite* level = this;
  while (level) {
    if (level->IsKindOf(&EWindowInterface::m_RuntimeClass)) {
      if (ESpriteInterface* window = From(level)) {
        window->ImageToWindow(point);
        return 0;
      }
    }
    ESpriteServer* parent = level->GetParent();
    if (!parent) return 1;
    point = LocalToParent(level->GetDrawParameters(), point.x, point.y);
    level = parent;
  }
  return 1;
}

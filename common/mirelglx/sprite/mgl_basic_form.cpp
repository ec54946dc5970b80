// The form itself: item tables, painting, advancing, mouse routing, capture,
// timer listeners and commands.
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_basic_form_containers.h"

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_scoped_locks.h"
#include "system/s_xml_document.h"

namespace MirelGL {

// Runs a form: an ordered set of items that is painted, advanced in time and given mouse input,
// plus timer listeners that run on the same clock. Index 0 of m_items is the front: painting walks
// from the last index down to 0 and hit tests walk up from 0, so the item drawn last is asked
// first. Forms nest through a parent item, and redraw marks, capture and commands travel outward
// along that link. The item and timer tables are guarded by m_lock, which must allow the same
// thread to enter again because locked methods call one another.
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm, "MirelGL::MGLBasicForm")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::TimerListener, "MirelGL::MGLBasicForm::TimerListener")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::ScrollListener, "MirelGL::MGLBasicForm::ScrollListener")
MGL_IMPLEMENT_INTERFACE(MGLBasicForm::ItemInteractive, "MirelGL::MGLBasicForm::ItemInteractive")

namespace {

using FormLock = MSystem::SSectionHold;

}  // namespace

// --- listener defaults ---------------------------------------------------------------

bool MGLBasicForm::ItemInteractive::OnCommand(Item*, int32_t, const char16_t*) { return false; }
// These empty defaults let a listener override just the events it needs; the ones returning false
// report the event as not handled.
void MGLBasicForm::ItemInteractive::OnMouseMove(Item*, const S2DFloatVector&) {}
void MGLBasicForm::ItemInteractive::OnMouseLeave(Item*) {}
bool MGLBasicForm::ItemInteractive::OnMouseWheel(Item*, const S2DFloatVector&, float) { return false; }
bool MGLBasicForm::ItemInteractive::OnButtonDown(Item*, const S2DFloatVector&, int32_t) { return false; }
bool MGLBasicForm::ItemInteractive::OnButtonUp(Item*, const S2DFloatVector&, int32_t) { return false; }

// With these defaults a listener that overrides nothing gets one OnTimer call and is then deleted,
// so a repeating listener must return resultKeep.
int32_t MGLBasicForm::TimerListener::OnTimer(MGLBasicForm*, uint32_t) { return resultDelete; }
int32_t MGLBasicForm::TimerListener::OnCancel(MGLBasicForm*) { return resultDelete; }
int32_t MGLBasicForm::TimerListener::OnFinish(MGLBasicForm*) { return resultDelete; }

// --- life ----------------------------------------------------------------------------

MGLBasicForm::MGLBasicForm() = default;

// Listeners are cancelled first, while the item tables are still filled, since OnCancel receives
// this form and may look at its items. The lock ends with the body, before the m_lock member is
// destroyed.
MGLBasicForm::~MGLBasicForm() {
  MSystem::SSectionHold lock(m_lock);
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
    if (TimerListener* listener = m_timers[i]) SetTimerListenerResult(i, listener->OnCancel(this));
  m_timers.RemoveAll();
  m_items.Clear();
  m_unnamedItems.RemoveAll();
  m_namedItems.RemoveAll();
  m_refHover.ReleaseReference();
  m_refCapture.ReleaseReference();
  m_refParser.ReleaseReference();
}

// --- items ---------------------------------------------------------------------------

void MGLBasicForm::AddItem(Item* item, const char16_t* name) {
  if (!item) return;
  FormLock lock(m_lock);
  if (name && *name) {
    // Insert returns the slot of the new entry, and the item is given the address of the key
    // stored there, not the caller's name pointer.
    const uint32_t i = m_namedItems.Insert(name, item);
    item->SetNamePointer(&m_namedItems.GetTagAt(i));
  } else {
    m_unnamedItems.Add(item);
    item->SetNamePointer(nullptr);
  }
  item->SetForm(this);
  // Appending puts the item behind those already present, as the last index is painted first.
  m_items.Add(item);
}

void MGLBasicForm::AddItemToFront(Item* item) {
  if (!item) return;
  FormLock lock(m_lock);
  m_unnamedItems.Add(item);
  item->SetNamePointer(nullptr);
  item->SetForm(this);
  m_items.InsertAt(0, item);
}

MGLBasicForm* MGLBasicForm::NestedFormOf(Item* item) {
  auto* sub = zsl_cast<SubForm>(item);
  return sub ? sub->GetNestedForm() : nullptr;
}

// A backslash steps into a nested form: "a\b\c" finds "a" here, then asks its nested form for
// "b\c". Without a backslash the whole path is a name in this form. Unnamed items can't be found
// this way.
MGLBasicForm::Item* MGLBasicForm::FindItem(const char16_t* path) {
  if (!path) return nullptr;
  FormLock lock(m_lock);
  const char16_t* slash = path;
  while (*slash && *slash != u'\\') ++slash;
  if (!*slash) return m_namedItems.Find(path);
  // A leading backslash is dropped and the rest is taken as one name of this form, without further
  // splitting: "\a\b" looks up the name "a\b".
  if (slash == path) return m_namedItems.Find(path + 1);
  MSystem::SString head(path, int32_t(slash - path));
  MGLBasicForm* nested = NestedFormOf(m_namedItems.Find(head.GetString()));
  return nested ? nested->FindItem(slash + 1) : nullptr;
}

uint32_t MGLBasicForm::GetItemCount() {
  FormLock lock(m_lock);
  return m_items.GetLength();
}

MGLBasicForm::Item* MGLBasicForm::GetItemAt(uint32_t index) {
  FormLock lock(m_lock);
  return m_items.GetAt(index);
}

int32_t MGLBasicForm::IndexOfItem(const Item* item) {
  FormLock lock(m_lock);
  return m_items.IndexOf(item);
}

// An item sits in m_items for its order and in either the unnamed or the named table, so both
// places must be cleared. The unnamed table is tried first, and a hit there ends the search.
void MGLBasicForm::RemoveItem(Item* item) {
  if (!item) return;
  FormLock lock(m_lock);
  const int32_t at = m_items.IndexOf(item);
  if (at >= 0) m_items.RemoveAt(uint32_t(at));
  const int32_t unnamed = m_unnamedItems.IndexOf(item);
  if (unnamed >= 0) {
    m_unnamedItems.RemoveAt(uint32_t(unnamed));
    return;
  }
  for (uint32_t i = 0; i < m_namedItems.GetLength(); ++i) {
    if (m_namedItems.GetValueAt(i) == item) {
      m_namedItems.RemoveAt(i);
      return;
    }
  }
}

void MGLBasicForm::RemoveAllItems() {
  FormLock lock(m_lock);
  m_items.Clear();
  m_unnamedItems.RemoveAll();
  m_namedItems.RemoveAll();
}

// --- drawing and time ----------------------------------------------------------------

void MGLBasicForm::Paint(MGLDrawImageParamList* list) {
  if (!list) return;
  FormLock lock(m_lock);
  for (uint32_t i = m_items.GetLength(); i-- > 0;) m_items[i]->Paint(list);
}

// Returns true when an item reported a change or at least one listener ran, whatever that listener
// returned. No item is skipped once a change is known.
bool MGLBasicForm::Advance(uint32_t msecElapsed) {
  FormLock lock(m_lock);
  bool changed = false;
  for (uint32_t i = m_items.GetLength(); i-- > 0;)
    if (m_items[i]->Advance(msecElapsed)) changed = true;
  // A listener added meanwhile is reached in this same pass.
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i) {
    TimerListener* listener = m_timers[i];
    if (!listener) continue;
    // OnTimer runs before its result is applied, so it may add or end listeners meanwhile. Ended
    // slots become null and are not removed, which keeps i pointing at the same entry.
    SetTimerListenerResult(i, listener->OnTimer(this, msecElapsed));
    changed = true;
  }
  // Closes the gaps left by ended listeners and keeps the order: {A, null, C} becomes {A, C, C}
  // with kept at 2, and the cut to two entries drops the leftover copy of C.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
    if (m_timers[i]) m_timers.GetData()[kept++] = m_timers[i];
  m_timers.MSystem::SArray<TimerListener*>::SetLength(kept);
  if (changed) {
    m_bRedraw = true;
    if (m_pParentItem && m_pParentItem->GetForm()) m_pParentItem->GetForm()->Invalidate();
  }
  return changed;
}

// Marks this form and each form around it, stopping at a form with no parent item or whose parent
// item belongs to no form.
void MGLBasicForm::Invalidate() {
  for (MGLBasicForm* form = this; form;) {
    form->m_bRedraw = true;
    form = form->m_pParentItem ? form->m_pParentItem->GetForm() : nullptr;
  }
}

// --- mouse ---------------------------------------------------------------------------

bool MGLBasicForm::HitTest(const S2DFloatVector& point) {
  FormLock lock(m_lock);
  for (uint32_t i = 0; i < m_items.GetLength(); ++i)
    if (m_items[i]->HitTest(point)) return true;
  return false;
}

MGLBasicForm::Item* MGLBasicForm::GetItemAtPoint(S2DFloatVector* local, const S2DFloatVector& point) {
  FormLock lock(m_lock);
  for (uint32_t i = 0; i < m_items.GetLength(); ++i)
    if (Item* found = m_items[i]->GetItemAt(local, point)) return found;
  return nullptr;
}

MGLBasicForm::Item* MGLBasicForm::GetCaptureItem() const { return zsl_cast<Item>(m_refCapture.GetTarget()); }
MGLBasicForm::Item* MGLBasicForm::GetHoverItem() const { return zsl_cast<Item>(m_refHover.GetTarget()); }

// Besides finding the target, this keeps the hover item current, so each mouse event that comes
// through here can send OnMouseLeave. While an item holds the capture it also becomes the hover
// item, even with the point outside it.
MGLBasicForm::Item* MGLBasicForm::HitTestItem(S2DFloatVector* local, const S2DFloatVector& point) {
  S2DFloatVector at;
  Item* result = GetCaptureItem();
  if (result) {
    // The capture takes every point, inside the item or not.
    result->FormToLocal(&at, point);
  } else {
    result = GetItemAtPoint(&at, point);
  }
  Item* hover = GetHoverItem();
  if (result != hover) {
    if (hover) hover->OnMouseLeave();
    // A miss stores null here, so the item just left is told once and not again on the next miss.
    m_refHover.SetReference(result);
  }
  if (local) *local = at;
  return result;
}

// Returns true whenever an item was hit, whereas the wheel and button methods return the item's
// own answer.
bool MGLBasicForm::OnMouseMove(const S2DFloatVector& point) {
  S2DFloatVector local;
  Item* item = HitTestItem(&local, point);
  if (!item) return false;
  item->OnMouseMove(local);
  return true;
}

bool MGLBasicForm::OnMouseWheel(float delta, const S2DFloatVector& point) {
  S2DFloatVector local;
  Item* item = HitTestItem(&local, point);
  return item ? item->OnMouseWheel(local, delta) : false;
}

bool MGLBasicForm::OnButtonDown(const S2DFloatVector& point, int32_t button) {
  S2DFloatVector local;
  Item* item = HitTestItem(&local, point);
  return item ? item->OnButtonDown(local, button) : false;
}

bool MGLBasicForm::OnButtonUp(const S2DFloatVector& point, int32_t button) {
  S2DFloatVector local;
  Item* item = HitTestItem(&local, point);
  return item ? item->OnButtonUp(local, button) : false;
}

void MGLBasicForm::OnMouseLeave() {
  if (Item* hover = GetHoverItem()) hover->OnMouseLeave();
  m_refHover.ReleaseReference();
}

// Each outer form captures the parent item that leads to this one, so points entering at the
// outermost form are routed inward level by level. ReleaseCaptureItem undoes the same chain.
void MGLBasicForm::SetCaptureItem(Item* item) {
  m_refCapture.SetReference(item);
  if (m_pParentItem && m_pParentItem->GetForm()) m_pParentItem->GetForm()->SetCaptureItem(m_pParentItem);
  if (m_pOwner) m_pOwner->SetMouseCapture();
}

void MGLBasicForm::ReleaseCaptureItem() {
  m_refCapture.ReleaseReference();
  if (m_pParentItem && m_pParentItem->GetForm()) m_pParentItem->GetForm()->ReleaseCaptureItem();
  if (m_pOwner) m_pOwner->ReleaseMouseCapture();
}

// --- timer listeners -----------------------------------------------------------------

void MGLBasicForm::AddTimerListener(TimerListener* listener) {
  if (!listener) return;
  FormLock lock(m_lock);
  m_timers.Add(listener);
}

// Applies what a callback returned: resultKeep leaves the entry, resultDrop empties the slot
// without deleting the listener, and other values empty it and delete the listener. The length
// never changes here, so loops over m_timers can go on. The range check matters because the
// callback has already run and may have emptied the list.
void MGLBasicForm::SetTimerListenerResult(uint32_t index, int32_t result) {
  if (index >= m_timers.GetLength() || result == TimerListener::resultKeep) return;
  TimerListener* listener = m_timers[index];
  // Emptied before the delete, so the list does not hold a pointer to a listener being destroyed.
  m_timers.GetData()[index] = nullptr;
  if (result != TimerListener::resultDrop) delete listener;
}

void MGLBasicForm::EndTimerListener(TimerListener* listener, bool finish) {
  FormLock lock(m_lock);
  const int32_t at = m_timers.IndexOf(listener);
  // Ended slots hold null until Advance compacts them, so a null listener could match one; the
  // second test rules that out.
  if (at < 0 || !listener) return;
  SetTimerListenerResult(uint32_t(at), finish ? listener->OnFinish(this) : listener->OnCancel(this));
}

void MGLBasicForm::CancelTimerListener(TimerListener* listener) { EndTimerListener(listener, false); }
void MGLBasicForm::FinishTimerListener(TimerListener* listener) { EndTimerListener(listener, true); }

void MGLBasicForm::CancelAllTimerListeners() {
  FormLock lock(m_lock);
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
    if (TimerListener* listener = m_timers[i]) SetTimerListenerResult(i, listener->OnCancel(this));
  // A listener that answered resultKeep is taken off the list here too, but not deleted.
  m_timers.RemoveAll();
}

void MGLBasicForm::FinishAllTimerListeners() {
  FormLock lock(m_lock);
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
    if (TimerListener* listener = m_timers[i]) SetTimerListenerResult(i, listener->OnFinish(this));
  m_timers.RemoveAll();
}

MGLBasicForm::ItemAnimation* MGLBasicForm::FindItemAnimation(const Item* item) {
  FormLock lock(m_lock);
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i) {
    auto* animation = zsl_cast<ItemAnimation>(m_timers[i]);
    if (animation && animation->GetItem() == item) return animation;
  }
  return nullptr;
}

// Keeps one animation per item, so later fades and moves become further keys of the running one.
// It adds to m_timers without locking, so callers must hold m_lock.
MGLBasicForm::ItemAnimation* MGLBasicForm::FindOrAddItemAnimation(Item* item) {
  ItemAnimation* animation = FindItemAnimation(item);
  if (!animation) {
    animation = new ItemAnimation(item);
    m_timers.Add(animation);
  }
  return animation;
}

void MGLBasicForm::FadeItem(Item* item, uint32_t msecDuration, uint32_t transparency, double easeIn,
                            double easeOut) {
  if (!item) return;
  FormLock lock(m_lock);
  // The null position and zoom leave this key with transparency alone.
  FindOrAddItemAnimation(item)->AddKey(msecDuration, nullptr, &transparency, nullptr, easeIn, easeOut);
}

void MGLBasicForm::AnimateItem(Item* item, uint32_t msecDuration, const S2DFloatVector* position,
                               const uint32_t* transparency, const S2DFloatVector* zoom, double easeIn,
                               double easeOut) {
  if (!item) return;
  FormLock lock(m_lock);
  FindOrAddItemAnimation(item)->AddKey(msecDuration, position, transparency, zoom, easeIn, easeOut);
}

void MGLBasicForm::CancelItemAnimation(Item* item) {
  FormLock lock(m_lock);
  if (ItemAnimation* animation = FindItemAnimation(item)) CancelTimerListener(animation);
}

void MGLBasicForm::FinishItemAnimation(Item* item) {
  FormLock lock(m_lock);
  if (ItemAnimation* animation = FindItemAnimation(item)) FinishTimerListener(animation);
}

// --- commands ------------------------------------------------------------------------

bool MGLBasicForm::NotifyCommand(Item* item, int32_t value, const char16_t* param) {
  if (m_pParentItem) {
    if (ItemInteractive* listener = m_pParentItem->GetListener())
      if (listener->OnCommand(item, value, param)) return true;
    if (MGLBasicForm* outer = m_pParentItem->GetForm())
      if (outer->NotifyCommand(item, value, param)) return true;
  }
  const char16_t* name = item ? item->GetName() : nullptr;
  if (!m_pOwner || !name || !*name) return false;
  int64_t code = 0;
  int32_t priority = 0;
  bool overwritable = false;
  // A param of code="5" priority="1" is wrapped as <command code="5" priority="1"/> and gives code
  // 5 and priority 1. A missing attribute, or text that yields no command element, leaves the
  // zeros.
  if (param) {
    // The text is the attribute list of one element.
    MSystem::SString xml(u"<command ");
    xml += param;
    xml += u"/>";
    MSystem::SXMLDocument document;
    document.ParseText(xml.GetString(), nullptr);
    MSystem::SXMLDocument* element = document.GetChildTag(MSystem::SXMLDocument::tagElement, u"command");
    if (element) {
      code = element->GetAttrLiteralInteger(u"code", 0);
      priority = int32_t(element->GetAttrLiteralInteger(u"priority", 0));
      const MSystem::SString* flag = element->GetAttribute(u"overwitable");
      overwritable = flag && flag->Compare(MSystem::SString(u"true")) == 0;
    }
  }
  // The value is widened with its sign, so -1 is posted as a 64-bit number with all bits set.
  return m_pOwner->PostCommand(name, uint64_t(int64_t(value)), uint64_t(code), priority, overwritable);
}

}  // namespace MirelGL

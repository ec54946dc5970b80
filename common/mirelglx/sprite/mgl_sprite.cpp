#include "common/mirelglx/sprite/mgl_sprite.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "zsl/zsl_result.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSprite, "MirelGL::MGLSprite")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSprite::Imager, "MirelGL::MGLSprite::Imager")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSprite::Action, "MirelGL::MGLSprite::Action")

uint32_t MGLSprite::s_nDefaultDrawFlags = 16;

namespace {

using MSystem::SObject;
using MSystem::SSmartObject;
using MSystem::SSyncReference;

// Hover entries beyond this pointer number are not kept.
constexpr uint32_t kMaxHoverPointers = 256;

SSmartObject* HolderOf(const SSyncReference* entry) {
  SObject* target = entry->GetTarget();
  return target ? static_cast<SSmartObject*>(target->DynamicCast(&SSmartObject::m_RuntimeClass)) : nullptr;
}

template <class T>
T* EntryAs(const SSyncReference* entry) {
  SObject* target = entry->GetTarget();
  return target ? static_cast<T*>(target->DynamicCast(&T::m_RuntimeClass)) : nullptr;
}

// A new entry referring to the object itself, or to a new holder that owns
// it; null without memory (the object is then neither held nor deleted).
SSyncReference* NewEntry(const MGLSprite* user, SObject* object, bool owned) {
  SObject* target = object;
  SSmartObject* holder = nullptr;
  if (owned) {
    holder = new SSmartObject(object);
    if (!holder) return nullptr;
    target = holder;
  }
  SSyncReference* entry = new MGLSpriteUse<SSyncReference>(user);
  if (entry) entry->SetReference(target);
  if (!entry && holder) {
    holder->DetachObject();
    delete holder;
  }
  return entry;
}

}  // namespace

void MGLSprite::Imager::ApplyToSprite(MGLSprite*) {}
void MGLSprite::Imager::UpdateFrame(MGLSprite*, uint32_t) {}

// ---- Walks ---------------------------------------------------------------

MGLSprite::ChildWalk::ChildWalk(MGLSprite* sprite, bool backward)
    : m_pList(sprite),
      m_nNext(backward ? static_cast<int32_t>(sprite->m_children.GetLength()) - 1 : 0),
      m_bBackward(backward) {
  m_pNext = sprite->m_pFirstWalk;
  if (m_pNext) m_pNext->m_pPrev = this;
  sprite->m_pFirstWalk = this;
}

MGLSprite::ChildWalk::~ChildWalk() {
  if (!m_pList) return;  // the sprite went and let go of the walk
  if (m_pPrev)
    m_pPrev->m_pNext = m_pNext;
  else
    m_pList->m_pFirstWalk = m_pNext;
  if (m_pNext) m_pNext->m_pPrev = m_pPrev;
}

MGLSprite* MGLSprite::ChildWalk::Next() {
  if (!m_pList) return nullptr;
  MSystem::SPointerArray<SSyncReference>& list = m_pList->m_children;
  for (;;) {
    const int32_t count = static_cast<int32_t>(list.GetLength());
    if (m_bBackward && m_nNext >= count) m_nNext = count - 1;
    if (m_nNext < 0 || m_nNext >= count) break;
    const int32_t i = m_nNext;
    SSyncReference* entry = list[static_cast<uint32_t>(i)];
    m_nCurrent = i;
    m_pCurrentEntry = entry;
    m_nNext = m_bBackward ? i - 1 : i + 1;
    if (m_bBackward && !entry->GetTarget()) {
      m_pList->RemoveEntries(static_cast<uint32_t>(i), 1);
      delete entry;
      continue;
    }
    if (MGLSprite* sprite = EntrySprite(entry)) return sprite;
  }
  m_nCurrent = -1;
  m_pCurrentEntry = nullptr;
  return nullptr;
}

// An insertion at index moves every current entry at or after it. Next
// entries move so that a walk keeps the entry it was about to visit and
// also visits an entry inserted between its current and its next one: a
// forward walk's next index moves when it is after the insertion, a
// backward walk's when it is at or after the index before it.
void MGLSprite::InsertEntry(uint32_t index, SSyncReference* entry) {
  m_children.Insert(index, entry);
  const auto a = static_cast<int32_t>(index);
  for (ChildWalk* w = m_pFirstWalk; w; w = w->m_pNext) {
    if (w->m_nCurrent >= a) ++w->m_nCurrent;
    if (w->m_bBackward ? w->m_nNext >= a - 1 : w->m_nNext > a) ++w->m_nNext;
  }
}

// Removing [a, a + b): a current entry inside it is gone (-1), one after it
// moves down by b. A forward walk's next index inside it becomes a (the
// entry after the removed ones), a backward walk's becomes a - 1 (the entry
// before them); after it, both move down by b.
void MGLSprite::RemoveEntries(uint32_t index, uint32_t count) {
  if (count == 0) return;
  m_children.RemoveBetween(index, count);
  const auto a = static_cast<int32_t>(index);
  const auto b = static_cast<int32_t>(count);
  for (ChildWalk* w = m_pFirstWalk; w; w = w->m_pNext) {
    if (w->m_nCurrent >= a + b) {
      w->m_nCurrent -= b;
    } else if (w->m_nCurrent >= a) {
      w->m_nCurrent = -1;
      w->m_pCurrentEntry = nullptr;
    }
    if (w->m_nNext >= a + b)
      w->m_nNext -= b;
    else if (w->m_nNext >= a)
      w->m_nNext = w->m_bBackward ? a - 1 : a;
  }
}

// ---- Construction and destruction ----------------------------------------

MGLSprite::MGLSprite() : m_pSyncLock(MSystem::g_mutexGlobal) {
  m_param.nFlags = s_nDefaultDrawFlags;
  m_paramStart.nFlags = s_nDefaultDrawFlags;
}

MGLSprite::~MGLSprite() {
  if (GetParent()) {
    // A sprite still listed by its parent must leave the list before it
    // dies, or a walk on another thread could reach it: after the first
    // 100 ms the wait goes on without limit.
    int32_t locked = LockSync(kDestructorLockTimeout);
    if (locked == 4) {
      zslDebugTraceHook("timeout lock at MGLSprite::~MGLSprite (%s)\n", GetClassName());
      locked = LockSync(-1);
    }
    if (MGLSprite* parent = GetParent()) parent->DetachChild(this);
    if (locked == 0) UnlockSync();
  }
  // What refers to this sprite is cleared now, before the records below are
  // freed, not afterwards in the base destructor: a script view over the
  // virtual-3D record or the parameters is revoked while the memory lives
  // (a companion deleted below may still run code that reads it).
  DetachAllReferences();
  {
    SyncLock lock(this);
    // Walks still registered are this thread's (a child's callback let go
    // of this sprite while this sprite's update walked its children): they
    // end at their next step and touch nothing of this sprite again.
    for (ChildWalk* walk = m_pFirstWalk; walk;) {
      ChildWalk* next = walk->m_pNext;
      walk->m_pList = nullptr;
      walk->m_pPrev = walk->m_pNext = nullptr;
      walk = next;
    }
    m_pFirstWalk = nullptr;
    DropAllChildren(true);
  }
  m_refMouseListener.ReleaseReference();
  m_refKeyListener.ReleaseReference();
  m_refKeyFocus.ReleaseReference();
  m_refMouseCapture.ReleaseReference();
  m_refParent.ReleaseReference();
  delete m_pVirtual3D;
  m_pVirtual3D = nullptr;
  delete m_pBuffer;
  m_pBuffer = nullptr;
  m_bHasBuffer = false;
  delete m_pImager;
  m_pImager = nullptr;
  m_refImage.ReleaseReference();
  m_refLeftImage.ReleaseReference();
  m_actions.SetLength(0);
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i) delete m_timers[i];
  m_timers.SetLength(0);
  UnholdDrawer();
  for (uint32_t i = 0; i < m_filters.GetLength(); ++i) delete m_filters[i];
  m_filters.SetLength(0);
  delete m_pDrawer;
  m_pDrawer = nullptr;
  m_bHasDrawer = false;
}

void MGLSprite::UnlinkBeforeDelete() {
  const bool mayWait = MayWaitForTreeLock();
  // Its own lock and its parent's, taken together: a walk holds the
  // parent's and then waits for this sprite's, which differ when either
  // has a lock of its own.
  MGLSprite* parent = GetParent();
  MSystem::SSharableMutex* locks[2] = {GetSyncLock(), parent ? parent->GetSyncLock() : nullptr};
  bool taken[2];
  TakeLocks(locks, 2, mayWait, taken);
  if (taken[0] || mayWait)
    if (MGLSprite* now = GetParent()) now->DetachChild(this);
  MGLObject::UnlinkBeforeDelete();
  ReleaseLocks(locks, 2, taken);
}

ZSLResult MGLSprite::Reset() {
  SyncLock lock(this);
  for (uint32_t i = 0; i < m_filters.GetLength(); ++i)
    if (MGLSpriteFilter* filter = EntryAs<MGLSpriteFilter>(m_filters[i])) filter->Reset();
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
    if (MGLSpriteTimer* timer = EntryAs<MGLSpriteTimer>(m_timers[i])) timer->Reset();
  ForgetReplay();
  for (uint32_t i = 0; i < m_actions.GetLength(); ++i) m_actions[i]->Reset();
  if (m_pDrawer) {
    if (DrawerIsFilter()) {
      m_pDrawer->OnAttach(this);
    } else {
      m_pDrawer->Reset();
    }
  }
  if (m_pImager) m_pImager->Reset();
  ChildWalk walk(this, false);
  while (MGLSprite* child = walk.Next()) child->Reset();
  return 0;
}

// ---- Child entries -------------------------------------------------------

MGLSprite* MGLSprite::EntrySprite(const SSyncReference* entry) { return EntryAs<MGLSprite>(entry); }

// The search keeps 32-bit unsigned arithmetic (high may wrap below 0 and
// sends the search to the scan); the scan stops at the last entry.
uint32_t MGLSprite::InsertionIndex(int32_t priority) {
  const uint32_t n = m_children.GetLength();
  uint32_t low = 0, high = n;
  for (;;) {
    const uint32_t middle = (low + high) / 2;
    MGLSprite* at = middle < n ? EntrySprite(m_children[middle]) : nullptr;
    if (!at) break;
    const int32_t q = at->m_nPriority;
    if (q == priority) return middle;
    if (q > priority)
      high = middle - 1;
    else
      low = middle + 1;
    if (low > high) return std::min(low, n);
  }
  for (uint32_t i = low; i < n && i <= high; ++i) {
    MGLSprite* at = EntrySprite(m_children[i]);
    if (at && at->m_nPriority >= priority) return i;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(high) + 1, n));
}

bool MGLSprite::InsertChildEntry(MGLSprite* child, SObject* target) {
  auto* entry = new SSyncReference(target);
  if (!entry) return false;
  InsertEntry(InsertionIndex(child->m_nPriority), entry);
  return true;
}

int32_t MGLSprite::FindEntry(const MGLSprite* child) {
  for (uint32_t i = 0; i < m_children.GetLength(); ++i)
    if (EntrySprite(m_children[i]) == child) return static_cast<int32_t>(i);
  return -1;
}

void MGLSprite::ReleaseEntryKeepingChild(SSyncReference* entry) {
  if (SSmartObject* holder = HolderOf(entry)) {
    ZSLObject* held = holder->DetachObject();
    if (held && !held->DynamicCast(&MGLSprite::m_RuntimeClass)) delete held;
  }
  delete entry;
}

void MGLSprite::ForgetChild(MGLSprite* child) {
  if (child->m_refParent.GetTarget() && child->GetParent() == this) child->m_refParent.ReleaseReference();
  for (uint32_t i = 0; i < m_hoverChildren.GetLength(); ++i) {
    if (m_hoverChildren[i]->Get() == child) {
      m_hoverChildren[i]->ReleaseReference();
      child->OnMouseLeave(0);
    }
  }
  if (m_refKeyFocus.Get() == child) {
    m_refKeyFocus.ReleaseReference();
    child->OnKillKeyFocus();
  }
  if (m_refMouseCapture.Get() == child) {
    m_refMouseCapture.ReleaseReference();
    child->OnReleaseMouseCapture();
  }
}

void MGLSprite::DropAllChildren(bool deleteOwned) {
  for (uint32_t i = 0; i < m_hoverChildren.GetLength(); ++i) m_hoverChildren[i]->ReleaseReference();
  m_refKeyFocus.ReleaseReference();
  m_refMouseCapture.ReleaseReference();
  const uint32_t n = m_children.GetLength();
  if (n == 0) return;
  // The entries leave the list first, so that a child deleted below finds
  // nothing of itself here.
  MSystem::SPointerArray<SSyncReference> entries;
  entries.SetLength(n);
  std::memcpy(entries.GetData(), m_children.GetData(), n * sizeof(SSyncReference*));
  for (uint32_t i = 0; i < n; ++i) {
    MGLSprite* child = EntrySprite(entries[i]);
    if (child && child->GetParent() == this) child->m_refParent.ReleaseReference();
  }
  RemoveEntries(0, n);
  for (uint32_t i = 0; i < n; ++i) {
    if (deleteOwned)
      delete entries[i];
    else
      ReleaseEntryKeepingChild(entries[i]);
  }
}

// ---- Children ------------------------------------------------------------

// True when sprite is this sprite or one of its ancestors: adding it as a
// child would close a cycle that every walk over the tree follows forever.
bool MGLSprite::IsSelfOrAncestor(MGLSprite* sprite) {
  for (MGLSprite* s = this; s; s = s->GetParent())
    if (s == sprite) return true;
  return false;
}

void MGLSprite::AddChild(MGLSprite* child) {
  if (!child || child->GetParent() == this) return;
  SyncLock lock(this);
  // Under the lock: two threads adding each other (sprites share the lock
  // by default) cannot both pass the check.
  if (IsSelfOrAncestor(child)) return;
  if (MGLSprite* former = child->GetParent()) former->DetachChild(child);
  if (!InsertChildEntry(child, child)) return;
  child->m_refParent = this;
  PostUpdate(nullptr);
}

void MGLSprite::AddChildDuplicate(MGLSprite* child) {
  if (!child || child->GetParent() == this) return;
  SyncLock lock(this);
  if (IsSelfOrAncestor(child)) return;
  MGLSprite* added = child;
  if (child->GetParent()) {
    MGLObject* copy = child->Duplicate();
    if (!copy) return;
    added = static_cast<MGLSprite*>(copy->DynamicCast(&MGLSprite::m_RuntimeClass));
    if (!added) {
      delete copy;
      return;
    }
  }
  auto* holder = new SSmartObject(added);
  if (!holder || !InsertChildEntry(added, holder)) {
    if (holder) {
      holder->DetachObject();
      delete holder;
    }
    if (added != child) delete added;
    return;
  }
  added->m_refParent = this;
  PostUpdate(nullptr);
}

MGLSprite* MGLSprite::DetachChild(MGLSprite* child) {
  if (!child) return nullptr;
  SyncLock lock(this);
  if (FindEntry(child) < 0) return nullptr;
  ForgetChild(child);
  MGLImageRect rect;
  if (child->GetRectangle(&rect)) PostUpdate(&rect);
  // The notifications above may have changed the list.
  const int32_t i = FindEntry(child);
  if (i < 0) return child;
  SSyncReference* entry = m_children[static_cast<uint32_t>(i)];
  RemoveEntries(static_cast<uint32_t>(i), 1);
  ReleaseEntryKeepingChild(entry);
  return child;
}

bool MGLSprite::RemoveChild(MGLSprite* child) {
  if (!child) return false;
  SyncLock lock(this);
  if (FindEntry(child) < 0) return false;
  ForgetChild(child);
  MGLImageRect rect;
  if (child->GetRectangle(&rect)) PostUpdate(&rect);
  const int32_t i = FindEntry(child);
  if (i < 0) return true;
  SSyncReference* entry = m_children[static_cast<uint32_t>(i)];
  RemoveEntries(static_cast<uint32_t>(i), 1);
  delete entry;  // an owned child goes with its holder
  return true;
}

void MGLSprite::ClearChildren() {
  SyncLock lock(this);
  DropAllChildren(false);
  PostUpdate(nullptr);
}

void MGLSprite::RemoveAllChildren() {
  SyncLock lock(this);
  DropAllChildren(true);
  PostUpdate(nullptr);
}

MGLSprite* MGLSprite::GetParent() { return m_refParent.Get(); }

uint32_t MGLSprite::GetChildCount() {
  SyncLock lock(this);
  return m_children.GetLength();
}

MGLSprite* MGLSprite::GetChildAt(uint32_t index) {
  SyncLock lock(this);
  return index < m_children.GetLength() ? EntrySprite(m_children[index]) : nullptr;
}

int32_t MGLSprite::IndexOfChild(MGLSprite* child) {
  if (!child) return -1;
  SyncLock lock(this);
  return FindEntry(child);
}

bool MGLSprite::IsOwnedChild(MGLSprite* child) {
  if (!child) return false;
  SyncLock lock(this);
  const int32_t i = FindEntry(child);
  return i >= 0 && HolderOf(m_children[static_cast<uint32_t>(i)]) != nullptr;
}

void MGLSprite::ChangePriority(int32_t priority) {
  MGLSprite* parent = GetParent();
  if (!parent) {
    m_nPriority = priority;
    return;
  }
  if (priority == m_nPriority) return;
  SyncLock lock(this);
  parent = GetParent();
  if (!parent) {
    m_nPriority = priority;
    return;
  }
  const bool owned = parent->IsOwnedChild(this);
  parent->DetachChild(this);
  m_nPriority = priority;
  if (owned)
    parent->AddChildDuplicate(this);
  else
    parent->AddChild(this);
}

void MGLSprite::SetVisible(bool visible) {
  if ((m_bVisible != 0) == visible) return;
  SyncLock lock(this);
  PostUpdateSelf();
  m_bVisible = visible ? 1 : 0;
  PostUpdateSelf();
}

void MGLSprite::SetID(const char16_t* id) {
  SyncLock lock(this);
  m_strID.SetString(id ? id : u"");
}

MGLSprite* MGLSprite::FindSpriteByID(const char16_t* path) {
  MGLSprite* sprite = this;
  const char16_t* segment = path;
  while (segment && *segment) {
    const char16_t* end = segment;
    while (*end && *end != u'\\') ++end;
    const auto length = static_cast<uint32_t>(end - segment);
    MGLSprite* found = nullptr;
    {
      SyncLock lock(sprite);
      ChildWalk walk(sprite, false);
      while (MGLSprite* child = walk.Next()) {
        const MSystem::SString& id = child->m_strID;
        if (id.GetLength() == length &&
            (length == 0 || std::memcmp(id.GetData(), segment, length * sizeof(char16_t)) == 0)) {
          found = child;
          break;
        }
      }
    }
    if (!found) return nullptr;
    sprite = found;
    segment = *end ? end + 1 : end;
  }
  return sprite;
}

int32_t MGLSprite::DetachSyncTimeout(int64_t timeoutMs) {
  if (!GetParent()) return 0;
  const int32_t locked = LockSync(timeoutMs);
  if (locked == 4) {
    zslDebugTraceHook("timeout lock at MGLSprite::DetachSyncTimeout (%s)\n", GetClassName());
    return 4;
  }
  if (MGLSprite* parent = GetParent()) parent->DetachChild(this);
  if (locked == 0) UnlockSync();
  return 0;
}

// ---- Companions ----------------------------------------------------------

bool MGLSprite::DrawerIsFilter() {
  if (!m_pDrawer) return false;
  for (uint32_t i = 0; i < m_filters.GetLength(); ++i)
    if (EntryAs<MGLSpriteFilter>(m_filters[i]) == m_pDrawer) return true;
  return false;
}

// A drawer that an owned filter entry holds as well belongs to the drawer
// slot alone from here on, so that it is deleted once.
void MGLSprite::UnholdDrawer() {
  if (!m_pDrawer) return;
  const ZSLObject* drawer = m_pDrawer;
  for (uint32_t i = 0; i < m_filters.GetLength(); ++i) {
    SSmartObject* holder = HolderOf(m_filters[i]);
    if (holder && holder->GetObject() == drawer) holder->DetachObject();
  }
}

void MGLSprite::DeleteDrawer() {
  UnholdDrawer();
  MGLSpriteDrawer* drawer = m_pDrawer;
  m_pDrawer = nullptr;
  m_bHasDrawer = false;
  delete drawer;
}

void MGLSprite::SetDrawer(MGLSpriteDrawer* drawer) {
  SyncLock lock(this);
  if (drawer != m_pDrawer) {
    DeleteDrawer();
    m_pDrawer = drawer;
    m_bHasDrawer = drawer != nullptr;
  }
  if (drawer) drawer->OnAttach(this);
}

void MGLSprite::AddFilterEntry(MGLSpriteFilter* filter, bool owned) {
  if (!filter) return;
  SyncLock lock(this);
  SSyncReference* entry = NewEntry(this, filter, owned);
  if (!entry) return;
  m_filters.Add(entry);
  PostUpdate(nullptr);
}

void MGLSprite::AddFilter(MGLSpriteFilter* filter) { AddFilterEntry(filter, false); }
void MGLSprite::AddOwnedFilter(MGLSpriteFilter* filter) { AddFilterEntry(filter, true); }

int32_t MGLSprite::FindObjectEntry(const MSystem::SPointerArray<SSyncReference>& list, const ZSLObject* object) {
  for (uint32_t i = 0; i < list.GetLength(); ++i) {
    SObject* target = list[i]->GetTarget();
    if (!target) continue;
    SSmartObject* holder = HolderOf(list[i]);
    if ((holder ? holder->GetObject() : target) == object) return static_cast<int32_t>(i);
  }
  return -1;
}

void MGLSprite::RemoveFilter(MGLSpriteFilter* filter) {
  if (!filter) return;
  SyncLock lock(this);
  const int32_t i = FindObjectEntry(m_filters, filter);
  if (i < 0) return;
  // A filter that is the drawer as well goes with the drawer; its entry
  // is then empty.
  if (m_pDrawer == filter) DeleteDrawer();
  SSyncReference* entry = m_filters[static_cast<uint32_t>(i)];
  m_filters.RemoveAt(static_cast<uint32_t>(i));
  delete entry;
  PostUpdate(nullptr);
}

void MGLSprite::RemoveAllFilters() {
  SyncLock lock(this);
  if (DrawerIsFilter()) DeleteDrawer();
  MSystem::SPointerArray<SSyncReference> entries;
  entries = m_filters;
  m_filters.SetLength(0);
  for (uint32_t i = 0; i < entries.GetLength(); ++i) delete entries[i];
  PostUpdate(nullptr);
}

MGLSpriteFilter* MGLSprite::FindFilter(const ZSLRuntimeClass* rc) {
  uint32_t position = 0;
  return FindNextFilter(rc, &position);
}

MGLSpriteFilter* MGLSprite::FindNextFilter(const ZSLRuntimeClass* rc, uint32_t* position) {
  SyncLock lock(this);
  const uint32_t n = m_filters.GetLength();
  for (uint32_t i = *position; i < n; ++i) {
    MGLSpriteFilter* filter = EntryAs<MGLSpriteFilter>(m_filters[i]);
    if (filter && filter->IsKindOf(rc)) {
      *position = i + 1;
      return filter;
    }
  }
  *position = n;
  return nullptr;
}

uint32_t MGLSprite::GetFilterCount() {
  SyncLock lock(this);
  return m_filters.GetLength();
}

MGLSpriteFilter* MGLSprite::GetFilterAt(uint32_t index) {
  SyncLock lock(this);
  return index < m_filters.GetLength() ? EntryAs<MGLSpriteFilter>(m_filters[index]) : nullptr;
}

// A timer's death clears its entry's reference but leaves the entry
// listed (a script letting a timer go, even inside an "onTimer" that adds
// its successor): such entries are dropped whenever the list is changed,
// counted or walked.
// One pass that closes up the list: a script dropping many timers at once
// costs one walk, not one per timer (and little time under the global lock).
void MGLSprite::DropGoneTimerEntries() {
  MSystem::SPointerArray<SSyncReference> gone;
  {
    MSystem::SCriticalSection::AutoLock global{MSystem::g_csmutexGlobal};
    SSyncReference** slots = m_timers.GetData();
    const uint32_t n = m_timers.GetLength();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (slots[i]->GetTarget())
        slots[kept++] = slots[i];
      else
        gone.Add(slots[i]);
    }
    m_timers.SetLength(kept);
  }
  for (uint32_t i = 0; i < gone.GetLength(); ++i) delete gone[i];
}

bool MGLSprite::AddTimerEntry(MGLSpriteTimer* timer, bool owned) {
  if (!timer) return false;
  SyncLock lock(this);
  DropGoneTimerEntries();
  if (FindObjectEntry(m_timers, timer) >= 0) return false;
  SSyncReference* entry = NewEntry(this, timer, owned);
  if (!entry) return false;
  m_timers.Add(entry);
  return true;
}

bool MGLSprite::AddTimer(MGLSpriteTimer* timer) { return AddTimerEntry(timer, false); }
bool MGLSprite::AddOwnedTimer(MGLSpriteTimer* timer) { return AddTimerEntry(timer, true); }

bool MGLSprite::RemoveTimer(MGLSpriteTimer* timer) {
  if (!timer) return false;
  SSyncReference* entry;
  {
    SyncLock lock(this);
    const int32_t i = FindObjectEntry(m_timers, timer);
    if (i < 0) return false;
    entry = m_timers[static_cast<uint32_t>(i)];
    m_timers.RemoveAt(static_cast<uint32_t>(i));
  }
  delete entry;  // an owned timer goes with it (once no update holds it)
  return true;
}

void MGLSprite::RemoveAllTimers() {
  MSystem::SPointerArray<SSyncReference> entries;
  {
    SyncLock lock(this);
    entries = m_timers;
    m_timers.SetLength(0);
  }
  for (uint32_t i = 0; i < entries.GetLength(); ++i) delete entries[i];
}

MGLSpriteTimer* MGLSprite::FindTimer(const ZSLRuntimeClass* rc) {
  SyncLock lock(this);
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i) {
    MGLSpriteTimer* timer = EntryAs<MGLSpriteTimer>(m_timers[i]);
    if (timer && timer->IsKindOf(rc)) return timer;
  }
  return nullptr;
}

bool MGLSprite::HasTimer(MGLSpriteTimer* timer) {
  if (!timer) return false;
  SyncLock lock(this);
  return FindObjectEntry(m_timers, timer) >= 0;
}

uint32_t MGLSprite::GetTimerCount() {
  SyncLock lock(this);
  DropGoneTimerEntries();
  return m_timers.GetLength();
}

void MGLSprite::AttachMouseListener(SObject* owner) {
  SyncLock lock(this);
  m_refMouseListener.SetReference(owner);
}

void MGLSprite::AttachKeyListener(SObject* owner) {
  SyncLock lock(this);
  m_refKeyListener.SetReference(owner);
}

void MGLSprite::DetachMouseListener(SObject* owner) {
  SyncLock lock(this);
  if (owner && m_refMouseListener.GetTarget() == owner) m_refMouseListener.ReleaseReference();
}

MGLSpriteMouseListener* MGLSprite::AcquireMouseListener() {
  SyncLock lock(this);
  // Also under the global lock, under which a dying listener that clears
  // its references first (the script adapters) is unlinked: it is either
  // found whole or not at all.
  MSystem::SCriticalSection::AutoLock global{MSystem::g_csmutexGlobal};
  MGLSpriteMouseListener* listener = m_refMouseListener.Get();
  return listener && listener->AcquireCall() ? listener : nullptr;
}

MGLSpriteKeyListener* MGLSprite::AcquireKeyListener() {
  SyncLock lock(this);
  MSystem::SCriticalSection::AutoLock global{MSystem::g_csmutexGlobal};  // as for the mouse listener
  MGLSpriteKeyListener* listener = m_refKeyListener.Get();
  return listener && listener->AcquireCall() ? listener : nullptr;
}

void MGLSprite::DetachKeyListener(SObject* owner) {
  SyncLock lock(this);
  if (owner && m_refKeyListener.GetTarget() == owner) m_refKeyListener.ReleaseReference();
}

void MGLSprite::SetImager(Imager* imager) {
  SyncLock lock(this);
  if (imager != m_pImager) {
    delete m_pImager;
    m_pImager = imager;
  }
  if (imager) imager->ApplyToSprite(this);
}

uint64_t MGLSprite::ModifyUIFlag(uint64_t set, uint64_t clear) {
  SyncLock lock(this);
  m_nUIFlags = (m_nUIFlags | set) & ~clear;
  return m_nUIFlags;
}

void MGLSprite::SetClickableRect(const MGLImageRect& rect) {
  SyncLock lock(this);
  m_rectClickable = rect;
}

MGLSprite* MGLSprite::GetHoverChild(uint32_t pointer) {
  SyncLock lock(this);
  return pointer < m_hoverChildren.GetLength() ? m_hoverChildren[pointer]->Get() : nullptr;
}

void MGLSprite::SetHoverChild(uint32_t pointer, MGLSprite* child) {
  if (pointer >= kMaxHoverPointers) return;
  SyncLock lock(this);
  while (m_hoverChildren.GetLength() <= pointer) {
    auto* ref = new MSystem::SSmartReference<MGLSprite>;
    if (!ref) return;
    m_hoverChildren.Add(ref);
  }
  *m_hoverChildren[pointer] = child;
}

// ---- Parameters and images -------------------------------------------------

void MGLSprite::SetPosition(double x, double y) {
  SyncLock lock(this);
  if (m_param.vDst.x == x && m_param.vDst.y == y) return;
  PostUpdateSelf();
  m_param.vDst.x = x;
  m_param.vDst.y = y;
  PostUpdateSelf();
}

void MGLSprite::SetTransparency(int32_t transparency) {
  SyncLock lock(this);
  if (m_param.nTransparency == transparency) return;
  m_param.nTransparency = transparency;
  PostUpdateSelf();
}

void MGLSprite::PostUpdateSelf() {
  if (!m_bVisible) return;
  MGLSprite* parent = GetParent();
  if (!parent) return;
  SyncLock lock(this);
  MGLImageRect rect;
  parent->PostUpdate(GetRectangle(&rect) ? &rect : nullptr);
}

void MGLSprite::AttachImage(MGLImageObject* image, MGLImageObject* left) {
  SyncLock lock(this);
  if (m_refImage.Get()) PostUpdateSelf();
  m_refImage = image;
  m_refLeftImage = left;
  delete m_pBuffer;
  m_pBuffer = nullptr;
  m_bHasBuffer = false;
  m_ptImageOrigin = MGLDoublePoint();
  MGLImageInfo info;
  if (image && image->GetImageInfo(&info) == 0) m_ptImageOrigin = MGLDoublePoint{double(info.ptOrigin.x),
                                                                                 double(info.ptOrigin.y)};
  if (image) PostUpdateSelf();
}

MGLSprite::Virtual3DParam* MGLSprite::Virtual3D() {
  if (!m_pVirtual3D) m_pVirtual3D = new Virtual3DParam;
  return m_pVirtual3D;
}

// ---- Virtual operations ----------------------------------------------------

void MGLSprite::UpdateFrame(uint32_t msecElapsed) {
  // The imager first: an animation advances before timers and actions.
  {
    SyncLock lock(this);
    if (m_pImager) m_pImager->UpdateFrame(this, msecElapsed);
    // Then the filters in list order; the index is checked against the
    // length on every step, so a filter may change the list.
    for (uint32_t i = 0; i < m_filters.GetLength(); ++i)
      if (MGLSpriteFilter* filter = EntryAs<MGLSpriteFilter>(m_filters[i])) filter->UpdateFilter(this, msecElapsed);
  }
  // Each listed timer is held by a local reference while the update runs,
  // so an owned timer removed meanwhile (by itself or another thread) is
  // deleted only once its OnTimer has returned. A timer removed before its
  // turn is not called.
  std::vector<MSystem::SSyncReference> pins;
  // A callback may drop the last reference of this sprite (a script
  // letting go of it inside "onTimer"): then nothing of it is read again.
  MSystem::SSyncReference self;
  {
    SyncLock lock(this);
    // Read and linked under the global lock: a timer that unlinks its
    // references as it dies is pinned whole or not at all.
    MSystem::SCriticalSection::AutoLock global{MSystem::g_csmutexGlobal};
    pins.reserve(m_timers.GetLength());
    for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
      if (SObject* target = m_timers[i]->GetTarget()) pins.emplace_back(target);
  }
  if (!pins.empty()) self.SetReference(this);
  // The list keeps the pins' order unless a call changed it: each search
  // starts where the last entry was found, so a walk over n timers costs
  // n steps, not n * n / 2.
  uint32_t hint = 0;
  auto find = [this, &hint](SObject* target) -> int32_t {
    const uint32_t n = m_timers.GetLength();
    for (uint32_t k = 0; target && k < n; ++k) {
      const uint32_t i = (hint + k) % n;
      if (m_timers[i]->GetTarget() == target) {
        hint = i;
        return static_cast<int32_t>(i);
      }
    }
    return -1;
  };
  for (MSystem::SSyncReference& pin : pins) {
    MGLSpriteTimer* timer = nullptr;
    {
      SyncLock lock(this);
      // The global lock as for the listeners (AcquireMouseListener).
      MSystem::SCriticalSection::AutoLock global{MSystem::g_csmutexGlobal};
      const int32_t at = find(pin.GetTarget());
      if (at >= 0) timer = EntryAs<MGLSpriteTimer>(m_timers[static_cast<uint32_t>(at)]);
      // Acquired under the lock: a timer another thread frees stays
      // alive for the call, or refuses it.
      if (timer && !timer->AcquireCall()) timer = nullptr;
    }
    if (!timer) continue;
    const bool finished = timer->OnTimer(this, msecElapsed);
    if (!self.GetTarget()) {
      timer->ReleaseCall();
      return;
    }
    SSyncReference* done = nullptr;
    if (finished) {
      SyncLock lock(this);
      const int32_t at = find(pin.GetTarget());
      if (at >= 0) {
        // An empty entry takes its place, dropped with the gone entries
        // after the walk: removing each in place would move the rest.
        const auto i = static_cast<uint32_t>(at);
        done = m_timers[i];
        if (auto* empty = new SSyncReference)
          m_timers[i] = empty;
        else
          m_timers.RemoveAt(i);
      }
    }
    delete done;
    timer->ReleaseCall();  // may free the timer; nothing reads it after
  }
  pins.clear();
  {
    SyncLock lock(this);
    DropGoneTimerEntries();
  }
  // Locked by hand: a child's callback may let go of this sprite during
  // the walk, and then only the lock itself is released.
  MSystem::SSharableMutex* mutex = GetSyncLock();
  const bool locked = LockSync(-1) == 0;
  if (m_actions.GetLength() != 0) ProcessActions(msecElapsed);
  bool gone;
  {
    ChildWalk walk(this, false);
    while (MGLSprite* child = walk.Next()) child->UpdateFrame(msecElapsed);
    gone = walk.ListGone();
  }
  if (gone) {
    if (locked && mutex) mutex->Release();
    return;
  }
  if (locked) UnlockSync();
}

// Painting and buffers are in mgl_sprite_paint.cpp.

// Geometry and hit tests are in mgl_sprite_geometry.cpp.

bool MGLSprite::IsHitScrollBar(const MGLDoublePoint& point) {
  MGLDoublePoint local = point;
  MGLSprite* child = GetHitSpriteAt(&local);
  return child && child != this && child->IsHitScrollBar(local);
}


bool MGLSprite::GetText(MSystem::SString* text) {
  if (text) text->SetString(u"");
  return true;
}
void MGLSprite::SetText(const char16_t*) {}
void MGLSprite::SetTextFont(const char16_t*, int32_t) {}

bool MGLSprite::IsEnabled() { return (m_nUIFlags & uiFlagDisabled) == 0; }

void MGLSprite::SetEnable(bool on) {
  const uint64_t flags = on ? m_nUIFlags & ~uiFlagDisabled : m_nUIFlags | uiFlagDisabled;
  if (flags == m_nUIFlags) return;
  SyncLock lock(this);
  m_nUIFlags = flags;
  PostUpdateSelf();
}

int32_t MGLSprite::GetScrollPos(int32_t) { return 0; }
void MGLSprite::SetScrollPos(int32_t, int32_t) {}
int32_t MGLSprite::GetScrollRange(int32_t) { return 0; }
void MGLSprite::SetScrollRange(int32_t, int32_t) {}
int32_t MGLSprite::GetScrollPageSize(int32_t) { return 0; }
void MGLSprite::SetScrollPageSize(int32_t, int32_t) {}
bool MGLSprite::IsButtonChecked() { return false; }
void MGLSprite::CheckButton(bool) {}
void MGLSprite::AttachScrollBar(MGLSpriteScrollBar*, int32_t) {}
void MGLSprite::DetachScrollBar(MGLSpriteScrollBar*, int32_t) {}

// ---- Operations by ID path -------------------------------------------------

// Runs op on the descendant path names, under this sprite's lock; the
// fallback when the path names none.
template <class R, class Op>
static R OnPath(MGLSprite* sprite, const char16_t* path, R fallback, Op op) {
  sprite->LockSync(-1);
  MGLSprite* target = sprite->FindSpriteByID(path);
  R result = target ? op(target) : fallback;
  sprite->UnlockSync();
  return result;
}

bool MGLSprite::IsSpriteVisible(const char16_t* path) {
  return OnPath(this, path, false, [](MGLSprite* s) { return s->IsVisible(); });
}
bool MGLSprite::SetSpriteVisible(const char16_t* path, bool visible) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->SetVisible(visible), true; });
}
int32_t MGLSprite::GetSpritePriority(const char16_t* path) {
  return OnPath(this, path, 0, [](MGLSprite* s) { return s->GetPriority(); });
}
bool MGLSprite::ChangeSpritePriority(const char16_t* path, int32_t priority) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->ChangePriority(priority), true; });
}
int32_t MGLSprite::GetSpriteTransparency(const char16_t* path) {
  return OnPath(this, path, 0, [](MGLSprite* s) { return s->GetParameter().nTransparency; });
}
bool MGLSprite::SetSpriteTransparency(const char16_t* path, int32_t transparency) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->SetTransparency(transparency), true; });
}
bool MGLSprite::GetSpriteRectangle(const char16_t* path, MGLImageRect* rect) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->GetRectangle(rect); });
}
bool MGLSprite::GetSpriteTextRectangle(const char16_t* path, MGLImageRect* rect) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->GetRectangle(rect); });
}
bool MGLSprite::GetSpriteText(const char16_t* path, MSystem::SString* text) {
  return OnPath(this, path, false, [&](MGLSprite* s) {
    MSystem::SString copy;
    const bool got = s->GetText(&copy);
    if (text) *text = copy;
    return got;
  });
}
bool MGLSprite::SetSpriteText(const char16_t* path, const char16_t* text) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->SetText(text), true; });
}
bool MGLSprite::SetSpriteTextFont(const char16_t* path, const char16_t* face, int32_t size) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->SetTextFont(face, size), true; });
}
bool MGLSprite::SetSpriteImage(const char16_t*, MGLImageObject*) { return false; }
bool MGLSprite::SetSpriteImage(const char16_t*, const char16_t*) { return false; }
bool MGLSprite::IsSpriteEnabled(const char16_t* path) {
  return OnPath(this, path, false, [](MGLSprite* s) { return s->IsEnabled(); });
}
bool MGLSprite::SetSpriteEnable(const char16_t* path, bool on) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->SetEnable(on), true; });
}
int32_t MGLSprite::GetSpriteScrollPos(const char16_t* path, int32_t direction) {
  return OnPath(this, path, 0, [&](MGLSprite* s) { return s->GetScrollPos(direction); });
}
bool MGLSprite::SetSpriteScrollPos(const char16_t* path, int32_t position, int32_t direction) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->SetScrollPos(position, direction), true; });
}
int32_t MGLSprite::GetSpriteScrollRange(const char16_t* path, int32_t direction) {
  return OnPath(this, path, 0, [&](MGLSprite* s) { return s->GetScrollRange(direction); });
}
bool MGLSprite::SetSpriteScrollRange(const char16_t* path, int32_t range, int32_t direction) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->SetScrollRange(range, direction), true; });
}
int32_t MGLSprite::GetSpriteScrollPageSize(const char16_t* path, int32_t direction) {
  return OnPath(this, path, 0, [&](MGLSprite* s) { return s->GetScrollPageSize(direction); });
}
bool MGLSprite::SetSpriteScrollPageSize(const char16_t* path, int32_t size, int32_t direction) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->SetScrollPageSize(size, direction), true; });
}
bool MGLSprite::IsSpriteButtonChecked(const char16_t* path) {
  return OnPath(this, path, false, [](MGLSprite* s) { return s->IsButtonChecked(); });
}
bool MGLSprite::CheckSpriteButton(const char16_t* path, bool check) {
  return OnPath(this, path, false, [&](MGLSprite* s) { return s->CheckButton(check), true; });
}

// ---- Virtual 3D parameters -------------------------------------------------

void MGLSprite::SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) {
  SyncLock lock(this);
  Virtual3DParam* v = Virtual3D();
  if (!v) return;
  for (int i = 0; i < 3; ++i) v->vScreen[i] = screen[i];
  v->zScale = static_cast<float>(zScale);
  v->pixelAspect = static_cast<float>(pixelAspect);
}

void MGLSprite::SetParallax(double xParallax, double zFocusRate, double xScreenDelta) {
  SyncLock lock(this);
  Virtual3DParam* v = Virtual3D();
  if (!v) return;
  v->xParallax = static_cast<float>(xParallax);
  v->zFocusRate = static_cast<float>(zFocusRate);
  v->xScreenDelta = static_cast<float>(xScreenDelta);
}

void MGLSprite::SetVirtualCamera(const S3DVector& eye, const S3DVector& target) {
  SyncLock lock(this);
  Virtual3DParam* v = Virtual3D();
  if (!v) return;
  v->vEye = eye;
  v->vTarget = target;
  PostUpdate(nullptr);
}

// ---- Sync lock -------------------------------------------------------------

int32_t MGLSprite::LockSync(int64_t timeoutMs) { return m_pSyncLock ? m_pSyncLock->Wait(timeoutMs) : 1; }

int32_t MGLSprite::LockSync(const char*, int32_t, int64_t timeoutMs) { return LockSync(timeoutMs); }

int32_t MGLSprite::UnlockSync() {
  if (m_pSyncLock) m_pSyncLock->Release();
  return 0;
}

int32_t MGLSprite::UnlockSyncAll() { return m_pSyncLock ? m_pSyncLock->UnlockAllShared() : 0; }

int32_t MGLSprite::RelockSync(int32_t count) { return m_pSyncLock ? m_pSyncLock->Relock(count) : 1; }

int32_t MGLSprite::GetSyncLockCount() { return m_pSyncLock ? m_pSyncLock->GetLockCount() : 0; }

const char* MGLSprite::GetScriptBaseName() { return "Sprite"; }
const char* MGLSprite::GetScriptClassName() { return "Quillon4.Sprite"; }

// ---- Command queue -----------------------------------------------------------

bool MGLSprite::QueueCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                             bool overwritable) {
  const char16_t* name = command ? command : u"";
  SyncLock lock(this);
  if (overwritable) {
    for (Command& queued : m_commands) {
      if (queued.strCommand.Compare(name) == 0) {
        queued.param = param;
        queued.code = code;
        return true;
      }
    }
  }
  // After every command of the same or a higher priority.
  auto at = std::find_if(m_commands.begin(), m_commands.end(),
                         [priority](const Command& c) { return c.priority < priority; });
  Command entry;
  entry.strCommand = MSystem::SString(name);
  entry.param = param;
  entry.code = code;
  entry.priority = priority;
  entry.overwritable = overwritable;
  m_commands.insert(at, std::move(entry));
  return true;
}

bool MGLSprite::GetNextCommand(Command* command) {
  SyncLock lock(this);
  if (m_commands.empty()) return false;
  if (command) *command = m_commands.front();
  m_commands.erase(m_commands.begin());
  return true;
}

uint32_t MGLSprite::GetCommandCount() {
  SyncLock lock(this);
  return static_cast<uint32_t>(m_commands.size());
}

}  // namespace MirelGL

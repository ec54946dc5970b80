#include "system/s_object.h"

#include "platform/clock.h"
#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"

namespace MSystem {

// The records of the reference classes; their type questions pass what
// they do not answer themselves to the target, so they are written out.
#define S_CLASS_RECORD(Class, Name)                                             \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Class::ZSLBaseClass::m_RuntimeClass, nullptr}; \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; } \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

ZSL_IMPLEMENT_NAMED_CLASS(SObject, "MSystem::SObject")
S_CLASS_RECORD(SReference, "MSystem::SReference")
S_CLASS_RECORD(SSyncReference, "MSystem::SSyncReference")
S_CLASS_RECORD(SSmartObject, "MSystem::SSmartObject")

SObject::~SObject() { DetachAllReferences(); }

void SObject::DetachAllReferences() {
  if (!__atomic_load_n(&m_pFirstRef, __ATOMIC_ACQUIRE)) return;
  // The head read under the lock: a synchronised reference released on
  // another thread meanwhile has left the chain (and may be freed) by then.
  SSectionHold lock(g_csmutexGlobal);
  SReference* head = m_pFirstRef;
  m_pFirstRef = nullptr;
  if (head) head->DetachReferenceChain();
}

bool SObject::MayWaitForTreeLock() { return !g_csmutexGlobal || g_csmutexGlobal->GetLockCount() == 0; }

namespace {

// The tree lock and the distinct locks the users of an object's references
// name; a table that is full takes no more (those users unlink as before).
struct WalkLocks {
  static constexpr int kMax = 8;
  SSharableMutex* locks[kMax] = {};
  int count = 0;
  void Add(SSharableMutex* lock) {
    if (!lock) return;
    for (int i = 0; i < count; ++i)
      if (locks[i] == lock) return;
    if (count < kMax) locks[count++] = lock;
  }
  bool Covers(const WalkLocks& other) const {
    for (int i = 0; i < other.count; ++i) {
      bool found = false;
      for (int j = 0; j < count && !found; ++j) found = locks[j] == other.locks[i];
      if (!found) return false;
    }
    return true;
  }
};

void CollectUserLocks(const SObject& object, WalkLocks& locks) {
  SSectionHold lock(g_csmutexGlobal);
  for (const SReference* r = object.GetFirstReference(); r; r = r->GetNext()) locks.Add(r->GetUserLock());
}

}  // namespace

void SObject::TakeLocks(SSharableMutex* const* locks, int count, bool mayWait, bool* taken) {
  for (int i = 0; i < count; ++i) {
    taken[i] = false;
    // A lock this thread already holds cannot be let go for a back-off:
    // waiting for another while holding it could wait for ever.
    if (mayWait && locks[i] && locks[i]->GetLockCount() > 0) mayWait = false;
  }
  if (!mayWait) {
    for (int i = 0; i < count; ++i) taken[i] = locks[i] && locks[i]->Wait(0) == 0;
    return;
  }
  int first = 0;
  for (;;) {
    taken[first] = locks[first] && locks[first]->Wait(-1) == 0;
    int busy = -1;
    for (int i = 0; i < count && busy < 0; ++i)
      if (i != first && locks[i]) {
        taken[i] = locks[i]->Wait(0) == 0;
        if (!taken[i]) busy = i;
      }
    if (busy < 0) return;
    ReleaseLocks(locks, count, taken);
    for (int i = 0; i < count; ++i) taken[i] = false;
    first = busy;
    platform::Sleep(0);  // lets the holder of the busy lock on
  }
}

void SObject::ReleaseLocks(SSharableMutex* const* locks, int count, const bool* taken) {
  for (int i = count; i-- > 0;)
    if (taken[i]) locks[i]->Release();
}

void SObject::UnlinkBeforeDelete() {
  if (!__atomic_load_n(&m_pFirstRef, __ATOMIC_ACQUIRE)) return;
  const bool mayWait = MayWaitForTreeLock();
  for (;;) {
    WalkLocks all;
    all.Add(g_mutexGlobal);
    CollectUserLocks(*this, all);
    bool taken[WalkLocks::kMax];
    TakeLocks(all.locks, all.count, mayWait, taken);
    // A user that changed its lock meanwhile (a canvas item joining its
    // scene's): once more with the locks named now.
    WalkLocks now;
    CollectUserLocks(*this, now);
    if (!mayWait || all.Covers(now)) {
      DetachAllReferences();
      ReleaseLocks(all.locks, all.count, taken);
      return;
    }
    ReleaseLocks(all.locks, all.count, taken);
  }
}

// --- SReference ---------------------------------------------------------

SReference::~SReference() {
  if (SObject* last = Unlink()) last->OnReleasedLastReference();
}

SObject* SReference::Unlink() {
  if (!m_pTarget) return nullptr;
  SObject* target = m_pTarget;
  if (m_pPrev) {
    m_pPrev->m_pNext = m_pNext;
    if (m_pNext) m_pNext->m_pPrev = m_pPrev;
    m_pPrev = m_pNext = nullptr;
    m_pTarget = nullptr;
    return nullptr;
  }
  target->m_pFirstRef = m_pNext;
  m_pTarget = nullptr;
  if (m_pNext) {
    m_pNext->m_pPrev = nullptr;
    m_pNext = nullptr;
    return nullptr;
  }
  return target;
}

void SReference::LinkAtHead(SObject* object) {
  m_pNext = object->m_pFirstRef;
  if (m_pNext) m_pNext->m_pPrev = this;
  m_pPrev = nullptr;
  m_pTarget = object;
  object->m_pFirstRef = this;
}

void SReference::DetachChainUnlocked() {
  SReference* r = this;
  while (r) {
    SReference* next = r->m_pNext;
    // Released last: a reference that sees itself empty learns from the
    // held lock that this walk may still call it.
    __atomic_store_n(&r->m_pTarget, nullptr, __ATOMIC_RELEASE);
    r->m_pPrev = nullptr;
    r->m_pNext = nullptr;
    r->OnTargetDeleted();
    r = next;
  }
}

void SReference::SetReference(SObject* object) {
  if (object == m_pTarget) return;
  if (m_pTarget) ReleaseReference();
  if (object) LinkAtHead(object);
}

void SReference::ReleaseReference() {
  if (SObject* last = Unlink()) last->OnReleasedLastReference();
}

void SReference::DetachReferenceChain() { DetachChainUnlocked(); }

bool SReference::TargetIsKindOf(const ZSLRuntimeClass* rc) const {
  const SObject* target = m_pTarget;
  return target && target != this && target->IsKindOf(rc);
}

ZSLObject* SReference::TargetDynamicCast(const ZSLRuntimeClass* rc) {
  SObject* target = m_pTarget;
  return target && target != this ? target->DynamicCast(rc) : nullptr;
}

bool SReference::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || TargetIsKindOf(rc);
}

ZSLObject* SReference::DynamicCast(const ZSLRuntimeClass* rc) {
  return m_RuntimeClass.IsDerivedFrom(rc) ? this : TargetDynamicCast(rc);
}

// --- SSyncReference -----------------------------------------------------

SSyncReference::SSyncReference(const SSyncReference& other) : SReference() {
  SSectionHold lock(g_csmutexGlobal);
  SetReference(other.GetTarget());
}

SSyncReference& SSyncReference::operator=(const SSyncReference& other) {
  SSectionHold lock(g_csmutexGlobal);
  SObject* target = other.GetTarget();
  if (target != GetTarget()) {
    if (GetTarget()) ReleaseReference();
    if (target) LinkAtHead(target);
  }
  return *this;
}

SSyncReference::~SSyncReference() {
  // Sprites and windows carry many references that never held anything:
  // those go without the lock, unless some thread holds it (a dying
  // target's walk may have cleared this one and not yet called it).
  if (LooksEmpty()) {
    if (g_csmutexGlobal && g_csmutexGlobal->IsHeld()) SSectionHold wait(g_csmutexGlobal);
    return;
  }
  SObject* last;
  {
    SSectionHold lock(g_csmutexGlobal);
    last = UnlinkOwingCall();
  }
  if (last) last->OnReleasedLastReference();
}

void SSyncReference::SetReference(SObject* object) {
  SSectionHold lock(g_csmutexGlobal);
  if (object == GetTarget()) return;
  if (GetTarget()) ReleaseReference();
  if (object) LinkAtHead(object);
}

void SSyncReference::ReleaseReference() {
  if (LooksEmpty()) return;
  SObject* last;
  {
    SSectionHold lock(g_csmutexGlobal);
    last = UnlinkOwingCall();
  }
  if (last) last->OnReleasedLastReference();
}

SObject* SSyncReference::UnlinkOwingCall() {
  SObject* target = GetTarget();
  // Read before the unlink: once this reference is gone, an owner's
  // delete on another thread may free the object without waiting.
  const bool owed = target && target->HearsLastReference();
  SObject* last = Unlink();
  return owed ? last : nullptr;
}

void SSyncReference::DetachReferenceChain() {
  SSectionHold lock(g_csmutexGlobal);
  DetachChainUnlocked();
}

bool SSyncReference::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || TargetIsKindOf(rc);
}

ZSLObject* SSyncReference::DynamicCast(const ZSLRuntimeClass* rc) {
  return m_RuntimeClass.IsDerivedFrom(rc) ? this : TargetDynamicCast(rc);
}

// --- SSmartObject -------------------------------------------------------

SSmartObject::~SSmartObject() {
  if (m_pHeld) {
    ZSLObject* held = m_pHeld;
    // Its users let go while it is whole: a walk on another thread never
    // meets it half destroyed.
    if (auto* object = static_cast<SObject*>(held->DynamicCast(&SObject::m_RuntimeClass)))
      object->UnlinkBeforeDelete();
    m_pHeld = nullptr;
    delete held;
  }
}

void SSmartObject::OnReleasedLastReference() { delete this; }

bool SSmartObject::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return true;
  return m_pHeld && m_pHeld != this && m_pHeld->IsKindOf(rc);
}

ZSLObject* SSmartObject::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return m_pHeld && m_pHeld != this ? m_pHeld->DynamicCast(rc) : nullptr;
}

}  // namespace MSystem

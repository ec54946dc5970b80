// Reference-linked objects.
//
// Every SObject holds the head of a doubly linked chain of the SReferences
// that point at it. The rules that always hold, for every object O:
//  - O.m_pFirstRef is null, or a reference with target O and no previous;
//  - following m_pNext from the head visits exactly the references whose
//    target is O, each once, and each one's m_pPrev is the one before it;
//  - a reference with a null target has null m_pPrev and m_pNext;
//  - the reference attached last is the head.
// When O dies, every reference in its chain is cleared at once; the only
// call that follows is each cleared reference's OnTargetDeleted. When
// the last reference lets go, O's OnReleasedLastReference
// runs; SSmartObject deletes itself there. An SSmartObject first lets its
// held object leave its users (UnlinkBeforeDelete), while that object is
// still whole, and only then deletes it. A synchronised reference makes
// that call only to an object that lives by its references (its class said
// so with HearLastReference): any other object has an owner that deletes
// it, perhaps on another thread at that very moment, so its last release
// leaves it untouched once unlinked.
//
// SReference takes no lock (one thread, or constant-initialised objects
// that exist before start-up). SSyncReference and its typed forms change
// the links under MSystem::g_csmutexGlobal and make the last-reference call
// after leaving that lock; inside SetReference, the copy constructor and
// assignment the caller still holds it at one level. Reading a target
// takes no lock.
#pragma once
#include <type_traits>

#include "system/s_critical_section.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SReference;
class SSharableMutex;

class SObject : public ZSLObject {
  ZSL_DECLARE_CLASS(SObject, ZSLObject)
 public:
  constexpr SObject() = default;
  // A copy is a new object: the references stay with the original.
  SObject(const SObject&) : ZSLObject() {}
  SObject& operator=(const SObject&) { return *this; }
  ~SObject() override;

  virtual void OnReleasedLastReference() {}
  // Called by an owner about to delete this object, while every part of it
  // still lives: the object leaves whatever uses it. The base clears every
  // reference to it under the tree lock (g_mutexGlobal) and the lock each
  // reference's user names (GetUserLock), which the sprite walks hold
  // across each use of what they reach through a reference, so when this
  // returns no walk is inside the object and none can reach it. The locks
  // are taken without deadlock against walks taking them in another order
  // (one waited for, the others tried; a busy one is waited for first next
  // round). A thread that holds the reference lock (taken inside the tree
  // lock by the walks) takes each only when it is free at once, else
  // unlinks without it.
  virtual void UnlinkBeforeDelete();
  // Whether the calling thread may wait for the tree lock before an unlink:
  // false while it holds the reference lock.
  static bool MayWaitForTreeLock();
  // Takes every lock of locks (null ones skipped) without deadlock against
  // threads taking them in another order: waits for one, tries the others;
  // when one is busy, lets all go and waits for that one first. With
  // mayWait false each is only tried. taken[i] tells which are held.
  static void TakeLocks(SSharableMutex* const* locks, int count, bool mayWait, bool* taken);
  static void ReleaseLocks(SSharableMutex* const* locks, int count, const bool* taken);

  SReference* GetFirstReference() const { return m_pFirstRef; }
  bool HearsLastReference() const { return m_bHearsLastReference; }
 protected:
  // Called by the constructor of a class whose objects live by their
  // references: their last release, on any thread, calls
  // OnReleasedLastReference.
  void HearLastReference() { m_bHearsLastReference = true; }
  // Clears every reference to this object at once, each then told through
  // OnTargetDeleted, as at the object's death; the object may take new
  // references afterwards. For an object whose destructor frees memory that
  // its references lead to (views over it) before the base destructor runs.
  void DetachAllReferences();

 private:
  friend class SReference;
  SReference* m_pFirstRef = nullptr;
  bool m_bHearsLastReference = false;
};

class SReference : public SObject {
  ZSL_DECLARE_CLASS(SReference, SObject)
 public:
  constexpr SReference() = default;
  SReference(const SReference&) = delete;
  SReference& operator=(const SReference&) = delete;
  ~SReference() override;

  virtual void SetReference(SObject* object);
  virtual void ReleaseReference();
  // Clears this reference and every one after it; called on the head of a
  // dying object's chain.
  virtual void DetachReferenceChain();
  // Runs on each reference of a dying object's chain right after it was
  // cleared (under the global lock when the head is synchronised). It may
  // not change any reference; engine-memory views revoke themselves here.
  virtual void OnTargetDeleted() {}
  // The lock its user holds while it walks through this reference, when
  // that is not the tree lock (a sprite with a lock of its own); an object
  // leaving its users takes it beside the tree lock. Read under the
  // reference lock.
  virtual SSharableMutex* GetUserLock() const { return nullptr; }

  SObject* GetTarget() const { return m_pTarget; }
  SReference* GetPrevious() const { return m_pPrev; }
  SReference* GetNext() const { return m_pNext; }

 protected:
  // The link changes, without lock or call. Unlink returns the old target
  // when this was its only reference (the caller owes it the last-reference
  // call), else null.
  SObject* Unlink();
  void LinkAtHead(SObject* object);
  void DetachChainUnlocked();
  // Type questions that the reference's own classes do not answer go to
  // the target (never to the reference itself).
  // The target read without the lock, as one atomic load: a null result
  // means the reference held nothing at some moment of the call, which lets
  // the synchronised forms skip the lock for an empty reference.
  bool LooksEmpty() const { return __atomic_load_n(&m_pTarget, __ATOMIC_ACQUIRE) == nullptr; }
  bool TargetIsKindOf(const ZSLRuntimeClass* rc) const;
  ZSLObject* TargetDynamicCast(const ZSLRuntimeClass* rc);

 private:
  SObject* m_pTarget = nullptr;
  SReference* m_pPrev = nullptr;
  SReference* m_pNext = nullptr;
};

class SSyncReference : public SReference {
  ZSL_DECLARE_CLASS(SSyncReference, SReference)
 public:
  SSyncReference() = default;
  explicit SSyncReference(SObject* object) { SetReference(object); }
  SSyncReference(const SSyncReference& other);
  SSyncReference& operator=(const SSyncReference& other);
  SObject* operator=(SObject* object) {
    SetReference(object);
    return object;
  }
  ~SSyncReference() override;

  void SetReference(SObject* object) override;
  void ReleaseReference() override;
  void DetachReferenceChain() override;

 private:
  // Under the global lock: unlinks, and answers the old target when it is
  // owed the last-reference call (read while this reference still kept it
  // from its base destructor's walk), else null.
  SObject* UnlinkOwingCall();
};

// A synchronised reference seen as a T (T derives from ZSLObject; a T that
// is an interface answering its record through DynamicCast works too).
template <class T>
class SSmartReference : public SSyncReference {
 public:
  SSmartReference() = default;
  SSmartReference(T* object) { SetReference(ToObject(object)); }
  SSmartReference(const SSmartReference& other) : SSyncReference(other) {}
  SSmartReference& operator=(const SSmartReference& other) {
    SSyncReference::operator=(other);
    return *this;
  }
  SSmartReference& operator=(T* object) {
    SetReference(ToObject(object));
    return *this;
  }

  T* Get() const {
    SObject* target = GetTarget();
    if (!target) return nullptr;
    ZSLObject* cast = target->DynamicCast(&T::m_RuntimeClass);
    if constexpr (std::is_base_of_v<ZSLObject, T>)
      return static_cast<T*>(cast);
    else
      return reinterpret_cast<T*>(cast);  // the record's owner hands out its T part
  }
  T* operator->() const { return Get(); }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  static SObject* ToObject(T* object) {
    if (!object) return nullptr;
    if constexpr (std::is_base_of_v<ZSLObject, T>)
      return static_cast<SObject*>(object->DynamicCast(&SObject::m_RuntimeClass));
    else
      return nullptr;
  }
};

template <class T>
class SSmartRef : public SSmartReference<T> {
 public:
  using SSmartReference<T>::SSmartReference;
  using SSmartReference<T>::operator=;
};

// An object that owns one ZSLObject and lives as long as somebody refers
// to it: the last release deletes it, and the held object with it.
class SSmartObject : public SObject {
  ZSL_DECLARE_CLASS(SSmartObject, SObject)
 public:
  explicit SSmartObject(ZSLObject* held = nullptr) : m_pHeld(held) { HearLastReference(); }
  SSmartObject(const SSmartObject&) = delete;
  SSmartObject& operator=(const SSmartObject&) = delete;
  ~SSmartObject() override;

  void OnReleasedLastReference() override;
  ZSLObject* GetObject() const { return m_pHeld; }
  // Hands the held object out: the holder forgets it, deleting nothing.
  ZSLObject* DetachObject() {
    ZSLObject* held = m_pHeld;
    m_pHeld = nullptr;
    return held;
  }

 private:
  ZSLObject* m_pHeld;
};

}  // namespace MSystem

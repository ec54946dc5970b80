/*
 * Keeps named members in a table that several threads may use, and builds script functions on top
 * of it as objects that also own a list of prototypes. Table access goes through locked calls or a
 * global lock, while copying and most releasing of values happen outside it, since they may run
 * code that needs the lock again. A lookup that misses falls back to a duplicate of the default
 * member or to a placeholder that creates the member on assignment. Writes first pass the value
 * class and the freeze state. For functions, the order of the prototypes decides which overload a
 * call gets.
 */
#include "kavren/ks_dynamic_object.h"

#include <string>

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_reference.h"
#include "system/s_critical_section.h"

namespace Kavren {

using MSystem::SString;

KS_IMPLEMENT_OWNER_CLASS(KSDynamicObject, KSObject, "Kavren::KSDynamicObject")

KSDynamicObject::KSDynamicObject(KSClass* cls, int32_t kind) : KSObject(cls, kind, 0) {}

// No context is at hand during destruction, so the default member is released by the variant that
// needs none.
KSDynamicObject::~KSDynamicObject() { ReleaseWithoutContext(m_pDefaultMember); }

// Takes over the caller's reference to member. The pointers are swapped under the lock, and the
// old member is released after it, because a release may run further code.
void KSDynamicObject::SetDefaultMember(KSContext* context, KSObject* member) {
  KSObject* old;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    old = m_pDefaultMember;
    m_pDefaultMember = member;
  }
  ReleaseValue(context, old);
}

KSObject* KSDynamicObject::TakeDefaultMember() const {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // The reference is added while the lock is held; otherwise another thread could replace and
  // release the member between reading the pointer and counting it. The caller releases the
  // result.
  return AddRef(m_pDefaultMember);
}

bool KSDynamicObject::IsObject() { return true; }

bool KSDynamicObject::ToString(SString& text) {
  text = u"";
  m_members.AppendObjectText(text, true);
  return true;
}

void KSDynamicObject::AppendText(MSystem::SOutputStream* output, int32_t depth, const SString& indent) {
  m_members.WriteText(output, depth, indent, true);
}

void KSDynamicObject::ResetForReuse(KSContext* context) {
  KSObject* member = m_pDefaultMember;
  // Cleared before the release, so code run by the release does not find the dying member here.
  m_pDefaultMember = nullptr;
  ReleaseValue(context, member);
  // The values are taken out under the lock and released after it, through
  // the context, so that pooled kinds return to its caches.
  MSystem::SPointerArray<KSObject> values;
  m_members.LockedTakeAll(values);
  for (uint32_t i = 0; i < values.GetLength(); ++i) ReleaseValue(context, values[i]);
  // The base part is reset last, after the members and the default member are gone.
  KSObject::ResetForReuse(context);
}

void KSDynamicObject::CopyInto(KSContext* context, KSDynamicObject* copy, bool clone) {
  // Read under the lock, copied after leaving it (a copy may run code that
  // takes the lock again).
  for (int32_t i = 0;; ++i) {
    SString name;
    KSObject* value = nullptr;
    {
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      // The lock is dropped between rounds and the table may change, so the end is found by asking
      // for name i again and not from a count taken earlier.
      if (!m_members.LockedGetNameAt(i, name)) break;
      value = m_members.GetValueAt(i);
    }
    KSObject* duplicate = nullptr;
    // The flag picks how deep each value is copied; the member names and the walk are the same for
    // both.
    if (value) duplicate = clone ? value->Clone(context) : value->Duplicate(context);
    ReleaseValue(context, value);
    // The copy's holders may be shared by threads like this map's.
    if (auto* holder = ks_cast<KSPointer>(duplicate)) holder->MarkShared();
    // A table changed between rounds can bring up a name twice. The first copy wins, and a
    // duplicate that is not stored is released here because nothing else owns it.
    if (copy->m_members.FindIndex(name.GetString()) >= 0 || !copy->m_members.Insert(name.GetString(), duplicate))
      ReleaseValue(context, duplicate);
  }
  if (KSObject* member = TakeDefaultMember()) {
    // The default member is duplicated for a clone too; the flag applies to the named members.
    copy->m_pDefaultMember = member->Duplicate(context);
    ReleaseValue(context, member);
  }
}

KSObject* KSDynamicObject::Clone(KSContext* context) {
  auto* copy = new KSDynamicObject(m_pClass, kKindDynamicObject);
  if (copy) CopyInto(context, copy, true);
  return copy;
}

KSObject* KSDynamicObject::Duplicate(KSContext* context) {
  auto* copy = new KSDynamicObject(m_pClass, kKindDynamicObject);
  if (copy) CopyInto(context, copy, false);
  return copy;
}

KSObject* KSDynamicObject::GetElementAt(KSContext*, int64_t index) { return m_members.LockedGetValueAt(index); }

const char16_t* KSDynamicObject::GetElementName(int64_t index) {
  // Another thread may delete the member and its name as soon as the lock
  // is left: the name is copied under it into this thread's own buffer,
  // valid until this thread asks for the next element name.
  thread_local std::u16string t_name;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  const char16_t* name = m_members.GetNameAt(index);
  if (!name) return nullptr;
  // The length comes from the record, so the name is copied without searching for its end.
  t_name.assign(name, m_members.GetRecord(static_cast<int32_t>(index))->name.GetTextLength());
  return t_name.c_str();
}

int64_t KSDynamicObject::GetElementCount() { return m_members.LockedGetCount(); }
int64_t KSDynamicObject::GetLength() { return m_members.LockedGetCount(); }

KSObject* KSDynamicObject::GetMember(KSContext* context, const char16_t* name) {
  // The order matters: an existing member wins, then the freeze state, then the default member,
  // then the placeholder.
  if (KSObject* holder = m_members.LockedFind(name)) return holder;
  // A frozen object reports a missing member as null, since both ways below would lead to adding
  // one.
  if (GetFreezeWord() != 0) return nullptr;
  if (KSObject* member = TakeDefaultMember()) {
    // The new member gets its own duplicate, so changing it does not alter the default that later
    // names start from.
    KSObject* copy = member->Duplicate(context);
    ReleaseValue(context, member);
    return m_members.LockedSetPointer(context, name, copy);
  }
  // A placeholder: assigning through it creates the member.
  return new KSReferenceMember(AddRef(this), name, nullptr);
}

KSObject* KSDynamicObject::SetMember(KSContext* context, const char16_t* name, KSObject* value) {
  // This method owns value from here on: each path either stores it or releases it, the error
  // paths included.
  if (m_pValueClass) {
    KSObject* converted = m_pValueClass->CastValue(context, value, 0);
    // Null from the cast is an error when there was a real value to convert. A null value, or a
    // holder with nothing in it, passes on as null.
    if (!converted && value && value->GetObject()) {
      ReleaseValue(context, value);
      SString message = m_pValueClass->GetName();
      message += kMessageCannotConvertTypeTo;
      return Raise(context, message.GetString());
    }
    ReleaseValue(context, value);
    value = converted;
  }
  uint32_t freeze = GetFreezeWord();
  // State 1 forbids adding but still lets an existing member be replaced; any other nonzero state
  // forbids both.
  if (freeze == 1) {
    KSObject* found = m_members.LockedFind(name);
    if (!found) {
      ReleaseValue(context, value);
      return Raise(context, u"メンバの追加は禁止されています");
    }
    // The lookup served to prove that the member exists, so the reference it returned is given
    // back at once.
    ReleaseValue(context, found);
  } else if (freeze != 0) {
    ReleaseValue(context, value);
    return Raise(context, kMessageMembersFrozen);
  }
  return m_members.LockedSetPointer(context, name, value);
}

KSObject* KSDynamicObject::CreateMember(KSContext* context, const char16_t* name, KSObject* value) {
  return SetMember(context, name, value);
}

KSObject* KSDynamicObject::DeleteMember(KSContext*, const char16_t* name) {
  // Under the lock: other threads may read or change this table meanwhile.
  return m_members.LockedRemoveValue(name);
}

// One lock covers the whole walk, so names and values describe a single moment and match index by
// index. The values carry references that the caller has to release.
void KSDynamicObject::Snapshot(MSystem::SObjectArray<SString>& names, MSystem::SPointerArray<KSObject>& values) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (int32_t i = 0; i < m_members.GetCount(); ++i) {
    auto* name = new SString(m_members.GetNameAt(i));
    // Checked before the value is fetched, so a skipped name leaves neither a shifted pair nor an
    // unreleased reference.
    if (!name) continue;
    names.Add(name);
    values.Add(m_members.GetValueAt(i));
  }
}

KSObject* KSDynamicObject::CloneForSerialization(KSContext* context) { return Duplicate(context); }

int32_t KSDynamicObject::CopyMembersFrom(KSContext* context, KSObject* source) {
  if (!source) return 1;
  // The source is read first (it may be this object), then this table is
  // emptied and filled with duplicates.
  MSystem::SObjectArray<SString> names;
  MSystem::SPointerArray<KSObject> values;
  // Fills the two arrays in parallel; each value is released below once its duplicate is stored.
  KSGenericObject::ReadElements(context, source, names, values);
  MSystem::SPointerArray<KSObject> old;
  m_members.LockedTakeAll(old);
  // Released after the table has been emptied, so code run by a release sees no half-removed
  // members.
  for (uint32_t i = 0; i < old.GetLength(); ++i) ReleaseValue(context, old[i]);
  for (uint32_t i = 0; i < values.GetLength(); ++i) {
    KSObject* duplicate = values[i] ? values[i]->Duplicate(context) : nullptr;
    // LockedSetPointer returns a reference that is not needed here, so it is released right away.
    ReleaseValue(context, m_members.LockedSetPointer(context, names[i]->GetString(), duplicate));
    ReleaseValue(context, values[i]);
  }
  return 0;
}

// ---------------------------------------------------------------------------

KS_IMPLEMENT_OWNER_CLASS(KSFunctionObject, KSDynamicObject, "Kavren::KSFunctionObject")

KSFunctionObject::KSFunctionObject(KSFunctionPrototype* prototype, KSClass* cls) : KSDynamicObject(cls, kKindFunction) {
  // Without a prototype the function starts empty, which is how Clone and Duplicate create their
  // copy before filling it.
  if (prototype) {
    prototype->SetOwner(this);
    m_prototypes.Add(prototype);
    m_pPrimary = prototype;
  }
}

void KSFunctionObject::CopyPrototypesInto(KSFunctionObject* copy) const {
  for (uint32_t i = 0; i < m_prototypes.GetLength(); ++i) {
    const KSFunctionPrototype* source = m_prototypes.GetAt(i);
    if (!source) continue;
    auto* prototype = new KSFunctionPrototype(*source);
    if (!prototype) continue;
    // A copied prototype still names the source function as its owner, so the owner is set anew.
    // The first one copied becomes the primary of an empty target.
    prototype->SetOwner(copy);
    copy->m_prototypes.Add(prototype);
    if (!copy->m_pPrimary) copy->m_pPrimary = prototype;
  }
}

KSObject* KSFunctionObject::Clone(KSContext* context) {
  auto* copy = new KSFunctionObject(m_pClass);
  if (!copy) return nullptr;
  CopyInto(context, copy, true);
  // CopyInto handles the members and the default member; name, owner class and prototypes are
  // added here, as in Duplicate.
  copy->m_name = m_name;
  copy->m_pOwnerClass = m_pOwnerClass;
  CopyPrototypesInto(copy);
  return copy;
}

KSObject* KSFunctionObject::Duplicate(KSContext* context) {
  auto* copy = new KSFunctionObject(m_pClass);
  if (!copy) return nullptr;
  CopyInto(context, copy, false);
  copy->m_name = m_name;
  copy->m_pOwnerClass = m_pOwnerClass;
  CopyPrototypesInto(copy);
  return copy;
}

void KSFunctionObject::ResetForReuse(KSContext* context) {
  // The captured scopes are reached through the prototypes, so they go first. The primary points
  // into the same list and is cleared before the list is emptied.
  ReleaseCapturedScopes();
  m_pPrimary = nullptr;
  m_prototypes.RemoveAll();
  KSDynamicObject::ResetForReuse(context);
}

int32_t KSFunctionObject::IndexOfSamePrototype(const KSFunctionPrototype* prototype) const {
  if (!prototype) return -1;
  for (uint32_t i = 0; i < m_prototypes.GetLength(); ++i) {
    const KSFunctionPrototype* p = m_prototypes.GetAt(i);
    if (p && p->IsSameSignature(*prototype)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Takes ownership of prototype in every case: it is stored, or deleted when one of the same
// signature stays. The caller should go on with the returned index and not with its pointer.
int32_t KSFunctionObject::AddPrototype(KSFunctionPrototype* prototype, bool replace) {
  if (!prototype) return -1;
  prototype->SetOwner(this);
  int32_t index = IndexOfSamePrototype(prototype);
  if (index < 0) {
    // A new signature goes behind the leading run of its own defining class. In a list of classes
    // A, A, B another A gets index 2; in B, B an A gets index 0 and is tried before them.
    uint32_t at = 0;
    while (at < m_prototypes.GetLength() && m_prototypes.GetAt(at) &&
           m_prototypes.GetAt(at)->GetDefiningClass() == prototype->GetDefiningClass()) {
      ++at;
    }
    m_prototypes.InsertAt(at, prototype);
    index = static_cast<int32_t>(at);
  } else if (replace) {
    KSFunctionPrototype* old = m_prototypes.GetAt(static_cast<uint32_t>(index));
    // Storing the same pointer again would delete the very prototype being kept.
    if (old == prototype) return index;
    m_prototypes.SetAt(static_cast<uint32_t>(index), prototype);  // deletes the old one
    // old is already deleted here; its address is compared but not followed.
    if (m_pPrimary == old) m_pPrimary = prototype;
  } else {
    if (m_prototypes.GetAt(static_cast<uint32_t>(index)) != prototype) delete prototype;  // not one it holds
    return index;
  }
  if (!m_pPrimary) m_pPrimary = prototype;
  return index;
}

// The first prototype that accepts the arguments wins, not the closest match, so the order set up
// by AddPrototype decides between overloads.
KSFunctionPrototype* KSFunctionObject::FindPrototypeForArguments(KSObject* const* arguments, int32_t count) const {
  for (uint32_t i = 0; i < m_prototypes.GetLength(); ++i) {
    KSFunctionPrototype* p = m_prototypes.GetAt(i);
    if (p && p->AcceptsArguments(arguments, count)) return p;
  }
  return nullptr;
}

void KSFunctionObject::ReleaseCapturedScopes() {
  for (uint32_t i = 0; i < m_prototypes.GetLength(); ++i) {
    if (KSFunctionPrototype* p = m_prototypes.GetAt(i)) p->ReleaseCapturedScope();
  }
}

// Compares position by position: the same prototypes in another order count as different, and so
// does an empty place.
bool KSFunctionObject::IsSameBindings(const KSFunctionObject& other) const {
  if (m_prototypes.GetLength() != other.m_prototypes.GetLength()) return false;
  for (uint32_t i = 0; i < m_prototypes.GetLength(); ++i) {
    const KSFunctionPrototype* a = m_prototypes.GetAt(i);
    const KSFunctionPrototype* b = other.m_prototypes.GetAt(i);
    if (!a || !b || !a->IsSameBinding(*b)) return false;
  }
  return true;
}

bool KSFunctionObject::HasSameBinding(const KSFunctionPrototype* prototype) const {
  const KSFunctionPrototype* same = FindSamePrototype(prototype);
  // An equal signature finds the candidate, but the binding has to match as well.
  return same && same->IsSameBinding(*prototype);
}

}  // namespace Kavren

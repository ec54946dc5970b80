/*
 * Holds what a script class needs to make instances: a prototype object, a table of methods, a
 * base class and interfaces. Inheritance is done mostly by copying: taking a base duplicates its
 * prototype and copies its method table, so instance creation and method lookup need only the
 * class itself, while member lookup and type tests walk the hierarchy. The base must therefore be
 * set before the class's own methods, because setting it resets the method table. A base or
 * interface must already be marked defined, which Initialize does as its last step. Links to other
 * objects are counted references, except the outer class, which is a plain pointer used for full
 * names.
 */
#include "kavren/ks_class.h"

#include <atomic>

#include "kavren/ks_context.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_messages.h"

namespace Kavren {

using MSystem::SString;

KS_IMPLEMENT_OWNER_CLASS(KSClass, KSNamespace, "Kavren::KSClass")

namespace {

// Keys of the method table. A function stored under either one is also linked directly, so that
// creating an instance needs no lookup by name.
constexpr const char16_t* kConstructorName = u"<init>";
constexpr const char16_t* kFinalizerName = u"finalize";

// Null for a null object or one of another kind. The reference count is not touched, so the result
// lives only as long as the reference the caller already has.
KSFunctionObject* AsFunction(KSObject* object) {
  return object && object->GetKind() == kKindFunction ? static_cast<KSFunctionObject*>(object) : nullptr;
}

// Relaxed order is enough: the serials only have to differ, they do not publish other data.
std::atomic<uint32_t> g_nClassSerials{0};

uint32_t NextClassSerial() {
  // fetch_add answers the old value, so the first serial is 1. When the counter holds 4294967295
  // the sum wraps to 0; the loop then draws again and gets 1, so 0 is never given out.
  uint32_t serial = g_nClassSerials.fetch_add(1, std::memory_order_relaxed) + 1;
  while (serial == 0) serial = g_nClassSerials.fetch_add(1, std::memory_order_relaxed) + 1;
  return serial;
}

}  // namespace

KSClass::KSClass(KSClass* cls, const char16_t* name, uint32_t attributes)
    : KSNamespace(nullptr, 0, nullptr, cls), m_nSerial(NextClassSerial()), m_name(name ? name : u"") {
  // Built as a namespace (kind 10), then a class.
  m_nKind = kKindClass;
  m_nAttributes = attributes;
}

KSClass::~KSClass() {
  ReleaseClassLinks(nullptr);
  m_methods.ReleaseAll();
}

// Empties each link before releasing anything. A release can destroy objects that reach back to
// this class, and they then find null links instead of half-released ones. It also makes a second
// call harmless, as when ClearMembers is followed by the destructor. The outer class is left out
// because no reference is held on it.
void KSClass::ReleaseClassLinks(KSContext* context) {
  KSObject* prototype = m_pPrototype;
  KSObject* constructor = m_pConstructor;
  KSObject* finalizer = m_pFinalizer;
  KSObject* base = m_pBaseClass;
  KSObject* arrayClass = m_pArrayClass;
  KSObject* hashMapClass = m_pHashMapClass;
  m_pPrototype = nullptr;
  m_pConstructor = nullptr;
  m_pFinalizer = nullptr;
  m_pBaseClass = nullptr;
  m_pArrayClass = nullptr;
  m_pHashMapClass = nullptr;
  MSystem::SArray<KSClass*> interfaces(static_cast<MSystem::SArray<KSClass*>&&>(m_interfaces));
  ReleaseValue(context, prototype);
  ReleaseValue(context, constructor);
  ReleaseValue(context, finalizer);
  for (uint32_t i = 0; i < interfaces.GetLength(); ++i) ReleaseValue(context, interfaces[i]);
  ReleaseValue(context, base);
  ReleaseValue(context, arrayClass);
  ReleaseValue(context, hashMapClass);
}

const char16_t* KSClass::GetTypeName() { return m_name.GetString(); }

// Asks about the class of this class object, not about the class it describes: a class named B
// derived from A does not cast to A on that account.
KSObject* KSClass::CastToClass(KSClass* cls) {
  return m_pClass && cls && m_pClass->IsDerivedFrom(cls) ? this : nullptr;
}

KSObject* KSClass::CastToTypeName(const char16_t* name) {
  if (!name) return nullptr;
  if (SString::CompareText(name, u"Class") == 0) return this;
  return m_pClass && m_pClass->IsDerivedFromName(name) ? this : nullptr;
}

void KSClass::ResetForReuse(KSContext* context) {
  m_members.ResetAll(context);
  KSObject::ResetForReuse(context);
  ClearEngineReferences();
  ReleaseLinks(context);
  m_methods.ResetAll(context);
  ReleaseClassLinks(context);
}

KSObject* KSClass::GetMember(KSContext* context, const char16_t* name) {
  // Depth first as a call per class would go (the class, its base's whole
  // hierarchy, then its interfaces in order), but without recursion: a long
  // chain of classes cannot exhaust the stack. A plain base chain needs no
  // storage.
  KSClass* cls = this;
  // Stops at the first class that has interfaces. The classes before it have been searched
  // already, so the stack below starts from there.
  for (; cls && cls->m_interfaces.GetLength() == 0; cls = cls->m_pBaseClass)
    if (KSObject* member = cls->LookUp(context, name)) return member;
  if (!cls) return nullptr;
  // Each class once: interfaces shared by several paths would otherwise be
  // searched once per path, which doubles with every level of a diamond.
  MSystem::SPointerArray<KSClass> pending;
  MSystem::SPointerArray<KSClass> seen;
  pending.Add(cls);
  while (pending.GetLength() > 0) {
    cls = pending[pending.GetLength() - 1];
    pending.SetLength(pending.GetLength() - 1);
    if (seen.IndexOf(cls) >= 0) continue;
    seen.Add(cls);
    if (KSObject* member = cls->LookUp(context, name)) return member;
    for (uint32_t i = cls->m_interfaces.GetLength(); i-- > 0;) pending.Add(cls->m_interfaces[i]);
    if (cls->m_pBaseClass) pending.Add(cls->m_pBaseClass);
  }
  return nullptr;
}

KSObject* KSClass::CreateMember(KSContext* context, const char16_t* name, KSObject* value) {
  KSObject* member = KSGenericObject::CreateMember(context, name, value);
  // Plain pointer without a reference: the outer class holds its members, and a counted link back
  // would make a cycle.
  if (member && member->GetKind() == kKindClass) static_cast<KSClass*>(member)->m_pOuterClass = this;
  return member;
}

// A class without a base gets the context's object class, except that class itself, which would
// otherwise derive from itself. Without a context no base is set. The defined mark comes last, so
// no other class can derive from this one while its members are still being added.
void KSClass::Initialize(KSContext* context) {
  KSClass* object = context ? context->GetObjectClass() : nullptr;
  if (!m_pBaseClass && object && object != this) SetBaseClass(context, object);
  DefineMembers(context);
  SetDefined();
}

void KSClass::DefineMembers(KSContext*) {}
void KSClass::FinishDefinition(KSContext*) {}
bool KSClass::AcceptsNativeObject(MSystem::SObject*) { return false; }

KSObject* KSClass::NewInstance(KSContext* context, KSObject* arguments) {
  // Without a prototype the instance starts as an empty dynamic object of this class.
  KSObject* instance = m_pPrototype ? m_pPrototype->Duplicate(context) : new KSDynamicObject(this, kKindDynamicObject);
  // Without a constructor the arguments are ignored. With one, no
  // arguments and no prototype taking none run no constructor.
  if (!instance || !m_pConstructor || !context) return instance;
  const int64_t count = arguments ? arguments->GetElementCount() : 0;
  bool matched = false;
  KSObject* result = context->CallFunctionObject(m_pConstructor, instance, arguments, 1, &matched);
  context->ReleaseObject(result);
  // With a constructor that takes one argument, a call with two leaves matched false and count at
  // 2, so the exception is raised. The instance is still returned and belongs to the caller.
  if (!matched && count > 0) context->ThrowException(kMessageConstructorArgumentsMismatch);
  return instance;
}

KSObject* KSClass::NewNullValue(KSContext* context) { return context ? context->NewPointer(nullptr, this) : nullptr; }

// A value that refers to nothing is assignable to every class. The answer is worked out before the
// release, which may destroy the object.
bool KSClass::IsAssignable(KSObject* value, int32_t) {
  KSObject* object = TakeReferredObject(value);
  bool assignable = !object || (object->GetClass() && object->GetClass()->IsDerivedFrom(this));
  ReleaseWithoutContext(object);
  return assignable;
}

// On success the reference taken here passes to the caller. A null value becomes a null pointer
// typed with this class, which differs from the plain nullptr that reports a failed cast.
KSObject* KSClass::CastValue(KSContext* context, KSObject* value, int32_t) {
  KSObject* object = TakeReferredObject(value);
  if (!object) return context ? context->NewPointer(nullptr, this) : nullptr;
  if (object->GetClass() && object->GetClass()->IsDerivedFrom(this)) return object;
  ReleaseValue(context, object);
  return nullptr;
}

void KSClass::ClearMembers() {
  // The functions defined in the class capture scopes that refer back to
  // it: drop those first, then the links that make cycles.
  for (KSGenericObject::MemberTable* table : {&m_members, &m_methods}) {
    for (int32_t i = 0; i < table->GetCount(); ++i) {
      if (KSFunctionObject* function = AsFunction(table->GetRecord(i)->value)) function->ReleaseCapturedScopes();
    }
  }
  m_methods.ReleaseAll();
  ReleaseClassLinks(nullptr);
  ReleaseLinks(nullptr);
}

// Takes over the caller's reference without adding one. The new prototype is in place before the
// old one is released, so code run by that release does not see a dead object.
void KSClass::SetPrototypeObject(KSContext* context, KSObject* prototype) {
  KSObject* old = m_pPrototype;
  m_pPrototype = prototype;
  ReleaseValue(context, old);
}

void KSClass::SetBaseClass(KSContext* context, KSClass* base) {
  if (!base) return;
  if (m_pBaseClass) {
    Raise(context, u"クラスの多重派生は出来ません");
    return;
  }
  // Both directions are refused, and the class itself too, since IsDerivedFrom is true for the
  // same class. A base already reached through an interface is also rejected here.
  if (base->IsDerivedFrom(this) || IsDerivedFrom(base)) {
    Raise(context, kMessageBaseClassCycle);
    return;
  }
  if (!base->IsDefined()) {
    Raise(context, kMessageBaseClassUndefined);
    return;
  }
  m_pBaseClass = static_cast<KSClass*>(AddRef(base));

  KSObject* prototype = nullptr;
  if (base->m_pPrototype) {
    prototype = base->m_pPrototype->Duplicate(context);
    if (prototype) {
      // The copy still carries the base's class; without this, instances duplicated from it would
      // count as instances of the base.
      prototype->SetClass(this);
      int32_t kind = prototype->GetKind();
      if (kind == kKindGenericObject || kind == kKindDynamicObject) {
        int64_t count = prototype->GetElementCount();
        for (int64_t i = 0; i < count; ++i) {
          KSObject* element = prototype->GetElementAt(context, i);
          // Only the access bits change, the other attributes stay. The mark keeps the base's
          // private variables apart from private ones this class declares itself.
          if (element && (element->GetAttributes() & kAccessMask) == kAccessPrivate)
            element->SetAttributes((element->GetAttributes() & ~kAccessMask) | kAccessInheritedPrivate);
          ReleaseValue(context, element);
        }
      }
    }
  }
  SetPrototypeObject(context, prototype);

  // Drops whatever the table held, including methods added before the base was set.
  m_methods.ResetAll(context);
  m_methods.CloneFrom(context, base->m_methods);
  for (int32_t i = 0; i < m_methods.GetCount(); ++i) {
    if (KSFunctionObject* function = AsFunction(m_methods.GetRecord(i)->value)) function->SetOwnerClass(this);
  }
  // A class that defines no constructor or finalizer of its own uses the inherited one from here
  // on.
  RelinkSpecialMethods(context);
}

// Find answers a counted reference, which becomes the link's own; a value that is not a function
// is released at once. The old links are released last, so a function that stays linked cannot
// lose its final reference in between.
void KSClass::RelinkSpecialMethods(KSContext* context) {
  KSObject* oldConstructor = m_pConstructor;
  KSObject* oldFinalizer = m_pFinalizer;
  KSObject* constructor = m_methods.Find(kConstructorName);
  KSObject* finalizer = m_methods.Find(kFinalizerName);
  m_pConstructor = AsFunction(constructor);
  m_pFinalizer = AsFunction(finalizer);
  if (!m_pConstructor) ReleaseValue(context, constructor);
  if (!m_pFinalizer) ReleaseValue(context, finalizer);
  ReleaseValue(context, oldConstructor);
  ReleaseValue(context, oldFinalizer);
}

void KSClass::AddInterface(KSContext* context, KSClass* interfaceClass) {
  if (!interfaceClass) return;
  if (interfaceClass->IsDerivedFrom(this) || IsDerivedFrom(interfaceClass)) {
    Raise(context, u"実装インターフェースが循環しています");
    return;
  }
  if (!interfaceClass->IsDefined()) {
    Raise(context, kMessageBaseClassUndefined);
    return;
  }
  uint32_t before = m_interfaces.GetLength();
  m_interfaces.Add(interfaceClass);
  // Add reports no failure, so the length is compared: an interface that was not stored must not
  // gain a reference.
  if (m_interfaces.GetLength() != before + 1) return;
  AddRef(interfaceClass);
  if (interfaceClass->m_pPrototype && interfaceClass->m_pPrototype->GetElementCount() > 0) {
    Raise(context, u"実装インターフェースにメンバ変数が含まれています");
    return;
  }
  // Read the interface's prototypes first, copy after: adding may reach the
  // interface's own table when a class implements itself through a chain.
  MSystem::SObjectArray<KSFunctionPrototype> copies;
  MSystem::SObjectArray<SString> names;
  // One entry per prototype, with names at the same index: a method run with two prototypes and
  // stop with one give run, run, stop.
  for (int32_t i = 0; i < interfaceClass->m_methods.GetCount(); ++i) {
    const auto* record = interfaceClass->m_methods.GetRecord(i);
    KSFunctionObject* function = AsFunction(record->value);
    if (!function) continue;
    for (int32_t k = 0; k < function->GetPrototypeCount(); ++k) {
      if (KSFunctionPrototype* prototype = function->GetPrototype(k)) {
        copies.Add(new KSFunctionPrototype(*prototype));
        names.Add(new SString(record->name));
      }
    }
  }
  for (uint32_t i = 0; i < copies.GetLength(); ++i) {
    KSFunctionPrototype* copy = copies.GetAt(i);
    const SString* name = names.GetAt(i);
    if (!copy || !name) continue;
    copies[i] = nullptr;  // handed over
    AddFunctionPrototype(context, name->GetString(), copy, false);
  }
}

void KSClass::AddMethod(KSContext* context, const char16_t* name, KSFunctionObject* function) {
  if (!function) return;
  function->SetName(name);
  function->SetOwnerClass(this);
  ReleaseValue(context, m_methods.Set(context, name, function));  // Set answers a new reference
  SString key(name ? name : u"");
  // The direct links are separate from the table and would still point to the former function
  // without this.
  if (key == kConstructorName || key == kFinalizerName) RelinkSpecialMethods(context);
}

// Takes ownership of the prototype: it is deleted on the failure paths here and otherwise handed
// to the function. A missing entry, or one that is not a function, is replaced by a new function.
// Answers -1 on failure, else the result of AddPrototype.
int32_t KSClass::AddFunctionPrototype(KSContext* context, const char16_t* name, KSFunctionPrototype* prototype,
                                      bool replace) {
  if (!prototype) return -1;
  KSObject* found = m_methods.Find(name);
  KSFunctionObject* function = AsFunction(found);
  if (!function) {
    ReleaseValue(context, found);
    KSClass* functionClass = context ? context->GetFunctionClass() : nullptr;
    function = new KSFunctionObject(functionClass);
    if (!function) {
      delete prototype;
      return -1;
    }
    function->SetName(name);
    function->SetOwnerClass(this);
    found = m_methods.Set(context, name, function);  // one reference for this lookup
    if (!found) {
      delete prototype;
      return -1;
    }
  }
  int32_t result = function->AddPrototype(prototype, replace);
  SString key(name ? name : u"");
  if (key == kConstructorName || key == kFinalizerName) RelinkSpecialMethods(context);
  // This reference, from Find or Set, keeps the function alive through the steps above.
  ReleaseValue(context, found);
  return result;
}

// Answers 0 when the method was removed and 1 when there was none.
int32_t KSClass::RemoveMethod(KSContext* context, const char16_t* name) {
  int32_t index = m_methods.FindIndex(name);
  if (index < 0) return 1;
  ReleaseValue(context, m_methods.RemoveAt(index));
  return 0;
}

// Looks in this class's table only. Inherited methods were copied there when the base was set, so
// methods the base gains later are not found. The caller releases the result.
KSObject* KSClass::GetMethod(const char16_t* name) { return m_methods.Find(name); }

SString& KSClass::GetFullName(SString& name) const {
  // Iterative, outermost first: a long chain of nested classes cannot
  // exhaust the stack.
  MSystem::SPointerArray<const KSClass> chain;
  for (const KSClass* c = this; c; c = c->m_pOuterClass) {
    if (chain.IndexOf(c) >= 0) break;  // an outer link that loops
    chain.Add(c);
  }
  name = u"";
  // For Inner inside Middle inside Outer the chain is Inner, Middle, Outer; read backwards it
  // gives Outer.Middle.Inner, with no dot after index 0.
  for (uint32_t i = chain.GetLength(); i-- > 0;) {
    name += chain[i]->m_name;
    if (i > 0) name.AppendChar(u'.');
  }
  return name;
}

namespace {

// Visits the class, its base chain and interfaces depth first (class, base,
// then interfaces in order) without recursion, each class once, until the
// test answers true. A long chain of classes cannot exhaust the stack.
template <class Test>
bool AnyInHierarchy(const KSClass* start, Test test) {
  // Most hierarchies are a plain base chain: walked without any storage.
  const KSClass* chain = start;
  for (; chain && chain->GetInterfaceCount() == 0; chain = chain->GetBaseClass())
    if (test(chain)) return true;
  if (!chain) return false;
  MSystem::SPointerArray<const KSClass> pending;
  MSystem::SPointerArray<const KSClass> seen;
  // Begins again at the start, not where the loop above stopped. Classes tested there are tested
  // twice, so the test must have no side effects.
  pending.Add(start);
  while (pending.GetLength() > 0) {
    const KSClass* cls = pending[pending.GetLength() - 1];
    pending.SetLength(pending.GetLength() - 1);
    if (!cls || seen.IndexOf(cls) >= 0) continue;
    seen.Add(cls);
    if (test(cls)) return true;
    for (int32_t i = cls->GetInterfaceCount(); i-- > 0;) pending.Add(cls->GetInterfaceAt(i));
    if (cls->GetBaseClass()) pending.Add(cls->GetBaseClass());
  }
  return false;
}

}  // namespace

bool KSClass::IsDerivedFrom(const KSClass* cls) const {
  if (!cls) return false;
  if (cls == this) return true;
  return AnyInHierarchy(this, [cls](const KSClass* c) { return c == cls; });
}

bool KSClass::IsDerivedFromName(const char16_t* name) const {
  if (!name) return false;
  // Compares the simple name, not the full one: classes of the same name in different outer
  // classes both match.
  return AnyInHierarchy(this, [name](const KSClass* c) { return c->GetName().Compare(name) == 0; });
}

const SString* KSClass::AddDocumentText(const char16_t* text) {
  auto* copy = new SString(text ? text : u"");
  if (!copy) return nullptr;
  uint32_t before = m_documents.GetLength();
  m_documents.Add(copy);
  // If the array did not grow by one it did not take the copy, which is then deleted here.
  // Otherwise the returned pointer refers to the stored string, which the caller must not delete.
  if (m_documents.GetLength() != before + 1) {
    delete copy;
    return nullptr;
  }
  return copy;
}

}  // namespace Kavren

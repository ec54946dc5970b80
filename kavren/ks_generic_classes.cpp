// The generated classes of hash maps, functions and exceptions, and the
// machine's makers of them. Every maker builds and initialises a new class
// outside the global lock and publishes it under the lock after a second
// look, so that another thread never meets a half-made class; errors of
// the initialisation go to the debug output.
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_critical_section.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;

KS_IMPLEMENT_OWNER_CLASS(KSGenericHashMapClass, KSClass, "Kavren::KSGenericHashMapClass")
KS_IMPLEMENT_OWNER_CLASS(KSGenericFunctionClass, KSFunctionClass, "Kavren::KSGenericFunctionClass")

KSObject* KSClass::FindClassMember(const char16_t* name) { return m_members.LockedFind(name); }

KSObject* KSGenericHashMapClass::NewInstance(KSContext* context, KSObject* arguments) {
  KSObject* instance = KSClass::NewInstance(context, arguments);
  // The map learns its value class after the base class has made it, so any step in
  // KSClass::NewInstance runs before the value class is set.
  if (auto* map = ks_cast<KSDynamicObject>(instance)) map->SetValueClass(m_pValueClass);
  return instance;
}

void KSGenericHashMapClass::ClearMembers() {
  KSClass::ClearMembers();
  // A map made after this gets a null value class.
  m_pValueClass = nullptr;
}

// Takes over the prototype: the class deletes it in its destructor, so the caller must not delete
// or reuse it once the constructor has run.
KSGenericFunctionClass::KSGenericFunctionClass(KSClass* cls, const char16_t* name, KSFunctionPrototype* prototype)
    : KSFunctionClass(cls, name, 0) {
  m_pPrototype = prototype;
  m_bOwnsPrototype = prototype != nullptr;
}

KSGenericFunctionClass::~KSGenericFunctionClass() {
  if (m_bOwnsPrototype) delete m_pPrototype;
  m_pPrototype = nullptr;
}

void KSGenericFunctionClass::Initialize(KSContext* context) {
  KSClass* base = context ? context->GetFunctionClass() : nullptr;
  // A base set earlier stays. GetFunctionClass passes none to InitializeGenerated, so the
  // context's function class is chosen here; the last test keeps that class from becoming its own
  // base.
  if (!m_pBaseClass && base && base != this) SetBaseClass(context, base);
  DefineMembers(context);
  SetDefined();
}

void KSGenericFunctionClass::ClearMembers() {
  KSClass::ClearMembers();
  // The captured scope goes now, but the prototype itself stays readable until the destructor.
  if (m_pPrototype) m_pPrototype->ReleaseCapturedScope();
}

namespace {

// Initialises a class made by a maker with a context of its own; errors
// are traced to the debug output.
void InitializeGenerated(KSVirtualMachine* machine, KSClass* cls, KSClass* base) {
  KSContext context(machine, nullptr);
  if (base) cls->SetBaseClass(&context, base);
  cls->Initialize(&context);
  if (context.HasException()) {
    MSystem::SParserErrorTracer tracer;
    context.ReportException(&tracer);
  }
}

// The caller picks the word for a missing class, as it becomes part of the name a class is looked
// up by: a function without a return type reads void, an untyped parameter reads Object.
void AppendTypeName(SString& name, const KSClass* cls, const char16_t* none) {
  if (!cls) {
    name += none;
    return;
  }
  SString full;
  cls->GetFullName(full);
  name += full;
}

}  // namespace

// Takes over the reference to made and answers the class that callers should use, which may be
// another thread's, or null when nothing could be stored. It looks in the owner's cache, then in
// the table by name, and puts made in the table when both have nothing.
KSClass* KSVirtualMachine::PublishGeneratedClass(KSClass* made, const char16_t* name, KSClass* cacheOwner,
                                                 GeneratedCache cache) {
  auto cached = [cacheOwner, cache]() -> KSClass* {
    if (!cacheOwner || cache == GeneratedCache::kNone) return nullptr;
    return cache == GeneratedCache::kArray ? cacheOwner->GetArrayClassCache() : cacheOwner->GetHashMapClassCache();
  };
  auto setCache = [cacheOwner, cache](KSClass* cls) {
    if (!cacheOwner || cache == GeneratedCache::kNone) return;
    if (cache == GeneratedCache::kArray) {
      // The cache holds a reference of its own, besides the one the table has.
      cacheOwner->SetArrayClassCache(static_cast<KSClass*>(AddRef(cls)));
    } else {
      cacheOwner->SetHashMapClassCache(static_cast<KSClass*>(AddRef(cls)));
    }
  };
  // Collects the object that loses its place. It is released after the lock is left, so its
  // clean-up does not run inside the global lock.
  KSObject* released = nullptr;
  KSClass* result = nullptr;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    KSClass* existing = cached();
    if (!existing) {
      // A class found by name is also entered in the owner's cache, so the next request needs no
      // name.
      existing = FindClassLocked(name);
      if (existing) setCache(existing);
    }
    if (existing) {
      // Another thread published its class meanwhile; ours is dropped.
      released = made;
      result = existing;
    } else {
      // The answer is what the name held before, or made itself when it was not stored; in that
      // case result stays null and made is released below.
      released = PutClassLocked(name, made);
      if (released != made) {
        result = made;
        setCache(made);
        if (released) {
          // Another thread may use what it found by that name: kept until
          // the reset.
          uint32_t before = m_retired.GetLength();
          m_retired.Add(released);
          // The length shows whether Add stored the object. If it did, m_retired now has the
          // reference and the release below must not happen.
          if (m_retired.GetLength() == before + 1) released = nullptr;
        }
      }
      // else no room in the table: nothing is published
    }
  }
  if (released) {
    KSContext context(this, nullptr);
    context.ReleaseObject(released);
  }
  return result;
}

// Adds one dimension per turn, each class cached on the one below it. For an element class Foo and
// 2 dimensions, the first turn gives Foo[] and the second Foo[][]. With 0 dimensions the element
// class itself is the answer, and a null element gives null.
KSClass* KSVirtualMachine::GetArrayClass(KSClass* element, int32_t dimensions) {
  KSClass* current = element;
  for (int32_t n = 0; n < dimensions && current; ++n) {
    SString name;
    {
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      // The cache comes first because it saves building the name and searching the table.
      if (KSClass* cached = current->GetArrayClassCache()) {
        current = cached;
        continue;
      }
      current->GetFullName(name);
      name += u"[]";
      if (KSClass* existing = FindClassLocked(name.GetString())) {
        current->SetArrayClassCache(static_cast<KSClass*>(AddRef(existing)));
        current = existing;
        continue;
      }
    }
    // The lock is free while the class is built, so two threads may build the same one;
    // PublishGeneratedClass keeps one and both threads get it.
    auto* made = new KSGenericArrayClass(m_pBuiltin[kBuiltinClass], name.GetString(), current);
    if (!made) return nullptr;
    InitializeGenerated(this, made, m_pBuiltin[kBuiltinArray]);
    // A null answer ends the loop and becomes the result.
    current = PublishGeneratedClass(made, name.GetString(), current, GeneratedCache::kArray);
  }
  return current;
}

KSClass* KSVirtualMachine::GetHashMapClass(KSClass* valueClass) {
  // Without a value class the plain built-in map class serves, and no new class is made.
  if (!valueClass) return m_pBuiltin[kBuiltinHashMap];
  SString name(u"HashMap<");
  AppendTypeName(name, valueClass, u"Object");
  name += u">";
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    // The name is built before the lock is taken, unlike in GetArrayClass, so a cached class costs
    // a name but the lock is held for less time.
    if (KSClass* cached = valueClass->GetHashMapClassCache()) return cached;
    if (KSClass* existing = FindClassLocked(name.GetString())) {
      valueClass->SetHashMapClassCache(static_cast<KSClass*>(AddRef(existing)));
      return existing;
    }
  }
  auto* made = new KSGenericHashMapClass(m_pBuiltin[kBuiltinClass], name.GetString(), valueClass);
  if (!made) return nullptr;
  InitializeGenerated(this, made, m_pBuiltin[kBuiltinHashMap]);
  return PublishGeneratedClass(made, name.GetString(), valueClass, GeneratedCache::kHashMap);
}

KSClass* KSVirtualMachine::GetFunctionClass(const KSFunctionPrototype* prototype) {
  if (!prototype) return m_pBuiltin[kBuiltinFunction];
  // The name is the key that makes equal signatures share a class. For return type A, no defining
  // class, and parameters of type B and untyped, it is Function<A,Object,B,Object>. Parameter
  // names and default values take no part in it.
  SString name(u"Function<");
  AppendTypeName(name, prototype->GetReturnType(), u"void");
  name += u",";
  AppendTypeName(name, prototype->GetDefiningClass(), u"Object");
  for (uint32_t i = 0; i < prototype->GetParameterCount(); ++i) {
    name += u",";
    AppendTypeName(name, prototype->GetParameterType(i), u"Object");
  }
  name += u">";
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (KSClass* existing = FindClassLocked(name.GetString())) return existing;
  }
  auto* copy = new KSFunctionPrototype(*prototype);
  if (!copy) return nullptr;
  // The class keeps the signature only: the table would otherwise hold the
  // body's script, the defining scope and the default values (a function
  // given as a default holds its script too) until the machine's reset.
  copy->SetBody(nullptr);
  // The copy gained its own references to the scope and the defaults, so letting them go here
  // leaves the caller's prototype as it was.
  copy->ReleaseCapturedScope();
  for (uint32_t i = 0; i < copy->GetParameterCount(); ++i) copy->SetDefaultValue(i, nullptr);
  auto* made = new KSGenericFunctionClass(m_pBuiltin[kBuiltinClass], name.GetString(), copy);
  if (!made) {
    // The class was to take over the copy; without a class it still belongs to this method.
    delete copy;
    return nullptr;
  }
  InitializeGenerated(this, made, nullptr);
  // There is no single class to cache this on, so each request goes through the name.
  return PublishGeneratedClass(made, name.GetString(), nullptr, GeneratedCache::kNone);
}

KSClass* KSVirtualMachine::GetExceptionClass(const char16_t* name) {
  if (!name) return m_pBuiltin[kBuiltinException];
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    // Whatever class already has this name is answered as it is.
    if (KSClass* cls = FindClassLocked(name)) return cls;
  }
  auto* made = new KSExceptionClass(m_pBuiltin[kBuiltinClass], name);
  if (!made) return nullptr;
  InitializeGenerated(this, made, m_pBuiltin[kBuiltinException]);
  return PublishGeneratedClass(made, name, nullptr, GeneratedCache::kNone);
}

bool KSVirtualMachine::IsGenericInstanceClass(const KSObject* object) {
  auto* cls = const_cast<KSObject*>(object);
  // An array class without an element class counts as the plain array, not as an instance of a
  // generic one.
  if (auto* array = ks_cast<KSGenericArrayClass>(cls)) return array->GetElementClass() != nullptr;
  return ks_cast<KSGenericHashMapClass>(cls) != nullptr || ks_cast<KSGenericFunctionClass>(cls) != nullptr;
}

}  // namespace Kavren

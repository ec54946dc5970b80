// KSFunctionObject (kind 11): a dynamic object that gathers the overloads
// of one function name as an owned list of prototypes, the class being
// defined ahead of those inherited. Copies deep-copy the prototypes.
#pragma once
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_prototype.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace Kavren {

class KSFunctionObject : public KSDynamicObject {
  KS_DECLARE_OWNER_CLASS()
 public:
  explicit KSFunctionObject(KSClass* cls) : KSDynamicObject(cls, kKindFunction) {}
  // Takes over the prototype, which becomes the primary one.
  KSFunctionObject(KSFunctionPrototype* prototype, KSClass* cls);

  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  const char16_t* GetTypeName() override { return u"Function"; }
  // Also drops every captured scope and deletes the prototypes.
  void ResetForReuse(KSContext* context) override;

  // Takes over the prototype. Without one of the same signature it is
  // inserted before the first prototype of another defining class; with
  // one, replace deletes the old one (the new one taking its index and its
  // primary rank), else the new one is deleted. Gives the index.
  int32_t AddPrototype(KSFunctionPrototype* prototype, bool replace);
  int32_t GetPrototypeCount() const { return static_cast<int32_t>(m_prototypes.GetLength()); }
  KSFunctionPrototype* GetPrototype(int32_t i) const {
    return i >= 0 ? m_prototypes.GetAt(static_cast<uint32_t>(i)) : nullptr;
  }
  KSFunctionPrototype* GetPrimaryPrototype() const { return m_pPrimary; }
  KSFunctionPrototype* FindSamePrototype(const KSFunctionPrototype* prototype) const {
    return GetPrototype(IndexOfSamePrototype(prototype));
  }
  int32_t IndexOfSamePrototype(const KSFunctionPrototype* prototype) const;
  // The first prototype, in list order, that accepts the arguments.
  KSFunctionPrototype* FindPrototypeForArguments(KSObject* const* arguments, int32_t count) const;
  // Breaks the cycles between a class and the functions defined in it.
  void ReleaseCapturedScopes();
  bool IsSameBindings(const KSFunctionObject& other) const;
  bool HasSameBinding(const KSFunctionPrototype* prototype) const;

  const MSystem::SString& GetName() const { return m_name; }
  void SetName(const char16_t* name) { m_name = name ? name : u""; }
  KSClass* GetOwnerClass() const { return m_pOwnerClass; }
  void SetOwnerClass(KSClass* cls) { m_pOwnerClass = cls; }

 private:
  MSystem::SString m_name;
  KSClass* m_pOwnerClass = nullptr;  // borrowed: classes outlive their methods
  KSFunctionPrototype* m_pPrimary = nullptr;  // in the list, not owned
  MSystem::SObjectArray<KSFunctionPrototype> m_prototypes;

  void CopyPrototypesInto(KSFunctionObject* copy) const;
};

}  // namespace Kavren

// KSNamespace (kind 10): a generic object whose members are the names
// defined in a scope, chained to an outer scope and to a with-object.
//
// Lookup order: own members, then the with-object's members whose access
// bits are at most the access word, then the outer scope. The outer scope
// is taken over from the creator; the with-object gets a reference of its
// own. Plain scope objects are namespaces without class or links.
#pragma once
#include <cstdint>

#include "kavren/ks_generic_object.h"

namespace Kavren {

class KSNamespace : public KSGenericObject {
  KS_DECLARE_OWNER_CLASS()
 public:
  // Takes over the outer scope, adds a reference to the with-object. A
  // plain namespace (no class) records the access word as its attributes.
  KSNamespace(KSObject* withObject, uint32_t access, KSObject* outer, KSClass* cls);
  ~KSNamespace() override;

  // Relinks a recycled namespace: new with-object referenced, old outer
  // and with-object released through the context, outer taken over.
  void SetLinks(KSContext* context, KSObject* withObject, uint32_t access, KSObject* outer);

  void AppendText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* GetMember(KSContext* context, const char16_t* name) override;

  KSObject* GetOuter() const { return m_pOuter; }
  KSObject* GetWithObject() const { return m_pWith; }
  uint32_t GetAccessWord() const { return m_nAccess; }

 protected:
  // Steps 1 to 3 of the lookup.
  KSObject* LookUp(KSContext* context, const char16_t* name);
  // Clears every engine reference that points at this object.
  void ClearEngineReferences();
  // Releases both links through the context (or plainly without one).
  void ReleaseLinks(KSContext* context);

  KSObject* m_pOuter;
  KSObject* m_pWith;
  uint32_t m_nAccess;
};

}  // namespace Kavren

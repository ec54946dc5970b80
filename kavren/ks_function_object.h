// KSFunctionObject (kind 11): a dynamic object that gathers the overloads
// of one function name. Here only what classes need of it: its name and
// owning class, and copies. The prototypes and calls join with the
// function prototypes.
#pragma once
#include "kavren/ks_dynamic_object.h"
#include "system/s_string.h"

namespace Kavren {

class KSFunctionObject : public KSDynamicObject {
  KS_DECLARE_OWNER_CLASS()
 public:
  explicit KSFunctionObject(KSClass* cls) : KSDynamicObject(cls, kKindFunction) {}

  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;

  const MSystem::SString& GetName() const { return m_name; }
  void SetName(const char16_t* name) { m_name = name ? name : u""; }
  KSClass* GetOwnerClass() const { return m_pOwnerClass; }
  void SetOwnerClass(KSClass* cls) { m_pOwnerClass = cls; }

 private:
  MSystem::SString m_name;
  KSClass* m_pOwnerClass = nullptr;  // borrowed: classes outlive their methods
};

}  // namespace Kavren

// Looking up what a loaded script defines, and the pending exception's
// text, for tests that run Kavren scripts on a machine and context.
#pragma once
#include <string>

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_virtual_machine.h"

namespace kavren_lookup {

// The text of the context's pending exception, empty without one.
inline std::u16string PendingMessage(Kavren::KSContext* ks) {
  auto* e = Kavren::ks_cast<Kavren::KSException>(ks->GetPendingException());
  return e ? std::u16string(e->GetMessage().GetString(), e->GetMessage().GetTextLength()) : u"";
}

// The function object a global names (the machine keeps holding it).
inline Kavren::KSFunctionObject* GlobalFunction(Kavren::KSVirtualMachine* kvm, Kavren::KSContext* ks,
                                                const char16_t* name) {
  Kavren::KSObject* value = kvm->GetMember(ks, name);
  auto* fn = Kavren::ks_cast<Kavren::KSFunctionObject>(value ? value->GetObject() : nullptr);
  ks->ReleaseObject(value);
  return fn;
}

// A class by its global name, else from the machine's class table.
inline Kavren::KSClass* ClassNamed(Kavren::KSVirtualMachine* kvm, Kavren::KSContext* ks, const char16_t* name) {
  Kavren::KSObject* value = kvm->GetMember(ks, name);
  auto* cls = Kavren::ks_cast<Kavren::KSClass>(value ? value->GetObject() : nullptr);
  ks->ReleaseObject(value);
  if (!cls) cls = kvm->FindClass(name);
  return cls;
}

// A method of a class's method table.
inline Kavren::KSFunctionObject* MethodOf(Kavren::KSContext* ks, Kavren::KSClass* cls, const char16_t* name) {
  if (!cls) return nullptr;
  Kavren::KSObject* value = cls->GetMethodTable().Find(name);
  auto* fn = Kavren::ks_cast<Kavren::KSFunctionObject>(value ? value->GetObject() : nullptr);
  ks->ReleaseObject(value);
  return fn;
}

}  // namespace kavren_lookup

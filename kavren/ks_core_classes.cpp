/*
 * Expands the runtime class macros of the core class types and holds the behaviour of var and the
 * setup of two classes with a fixed base. var takes every value as it is and starts as an empty
 * untyped pointer. Both Initialize methods keep one order: the base, then the members, then the
 * defined mark.
 */
#include "kavren/ks_core_classes.h"

#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"

namespace Kavren {

KS_IMPLEMENT_OWNER_CLASS(KSBooleanClass, KSClass, "Kavren::KSBooleanClass")
KS_IMPLEMENT_OWNER_CLASS(KSNumberClass, KSClass, "Kavren::KSNumberClass")
KS_IMPLEMENT_OWNER_CLASS(KSStringClass, KSClass, "Kavren::KSStringClass")
KS_IMPLEMENT_OWNER_CLASS(KSArrayBufferClass, KSClass, "Kavren::KSArrayBufferClass")
KS_IMPLEMENT_OWNER_CLASS(KSAbstractPointerClass, KSClass, "Kavren::KSAbstractPointerClass")
KS_IMPLEMENT_OWNER_CLASS(KSIntegerClass, KSClass, "Kavren::KSIntegerClass")
KS_IMPLEMENT_OWNER_CLASS(KSGenericArrayClass, KSClass, "Kavren::KSGenericArrayClass")
KS_IMPLEMENT_OWNER_CLASS(KSArrayClass, KSGenericArrayClass, "Kavren::KSArrayClass")
KS_IMPLEMENT_OWNER_CLASS(KSTypedArrayPointerClass, KSClass, "Kavren::KSTypedArrayPointerClass")
KS_IMPLEMENT_OWNER_CLASS(KSFunctionClass, KSClass, "Kavren::KSFunctionClass")
KS_IMPLEMENT_OWNER_CLASS(RGenericNativeObjectClass, RNativeObjectClass, "Kavren::RGenericNativeObjectClass")

KSObject* KSAbstractPointerClass::NewInstance(KSContext* context, KSObject*) { return NewNullValue(context); }

KSObject* KSAbstractPointerClass::NewNullValue(KSContext* context) {
  return context ? context->NewPointer(nullptr, nullptr) : nullptr;
}

bool KSAbstractPointerClass::IsAssignable(KSObject*, int32_t) { return true; }

// Nothing is converted: the same object comes back with one more reference, which the caller owns.
KSObject* KSAbstractPointerClass::CastValue(KSContext*, KSObject* value, int32_t) { return AddRef(value); }

void KSFunctionClass::Initialize(KSContext* context) {
  KSClass* base = context ? context->GetClassByPath(u"HashMap") : nullptr;
  // A base set earlier is kept. Without a context or a class of that name the members are still
  // defined.
  if (!m_pBaseClass && base) SetBaseClass(context, base);
  DefineMembers(context);
  SetDefined();
}

void RGenericNativeObjectClass::Initialize(KSContext* context) {
  KSVirtualMachine* machine = context ? context->GetMachine() : nullptr;
  KSClass* base = machine ? machine->GetBuiltinClass(kBuiltinNativeObject) : nullptr;
  if (!m_pBaseClass && base) SetBaseClass(context, base);
  DefineMembers(context);
  SetDefined();
}

}  // namespace Kavren

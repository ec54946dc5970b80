// The array class types (their maker is with the other generated classes).
#include "kavren/ks_array.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_held.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"

namespace Kavren {

// The class keeps one reference on the element class; ClearMembers gives it back, or else the
// destructor does.
KSGenericArrayClass::KSGenericArrayClass(KSClass* cls, const char16_t* name, KSClass* elementClass)
    : KSClass(cls, name, 0), m_pElementClass(static_cast<KSClass*>(AddRef(elementClass))) {}

KSGenericArrayClass::~KSGenericArrayClass() { ReleaseWithoutContext(m_pElementClass); }

void KSGenericArrayClass::ClearMembers() {
  KSClass::ClearMembers();
  // The field is emptied before the release, so code run by the release finds no element class and
  // the destructor has nothing left to give back.
  KSObject* element = m_pElementClass;
  m_pElementClass = nullptr;
  ReleaseWithoutContext(element);
}

KSObject* KSGenericArrayClass::NewInstance(KSContext* context, KSObject*) {
  return context ? context->NewArray(KSArray::kGrowableLimit, m_pElementClass) : nullptr;
}

namespace {

// Whether the array's elements already fit the element class.
bool ElementsFit(KSClass* element, KSArray* array) {
  // Goes by the array's declared element class and never looks at the items. A null element class
  // accepts every array, while a typed one refuses an array that declares none.
  KSClass* own = array->GetElementClass();
  return !element || (own && (own == element || own->IsDerivedFrom(element)));
}

}  // namespace

bool KSGenericArrayClass::IsAssignable(KSObject* value, int32_t) {
  // Null, and a value that leads to no object, can be assigned to any array type.
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return true;
  auto* array = ks_cast<KSArray>(object);
  return array && ElementsFit(m_pElementClass, array);
}

KSObject* KSGenericArrayClass::CastValue(KSContext* context, KSObject* value, int32_t mode) {
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return NewNullValue(context);
  auto* array = ks_cast<KSArray>(object);
  if (!array) return nullptr;
  // A fitting array is answered itself with a new reference, not copied. A null element class
  // stops here too, so the conversion below can rely on m_pElementClass.
  if (ElementsFit(m_pElementClass, array)) return AddRef(array);
  if (mode != 1 || !context) return nullptr;
  Held made(context, context->NewArray(KSArray::kGrowableLimit, m_pElementClass));
  auto* result = ks_cast<KSArray>(made.Get());
  if (!result) return nullptr;
  for (uint32_t i = 0; i < array->GetCount(); ++i) {
    KSObject* item = array->GetItem(i);
    KSObject* converted = m_pElementClass->CastValue(context, item, 1);
    // One item that cannot be converted fails the whole cast; no partly filled array is handed
    // out.
    if (!converted) return nullptr;
    context->ReleaseObject(result->SetElementAt(context, i, converted));
    if (context->HasException()) {
      // The exception is dropped because a failed cast is told by the null alone.
      context->ClearException();
      return nullptr;
    }
  }
  return made.Take();
}

}  // namespace Kavren

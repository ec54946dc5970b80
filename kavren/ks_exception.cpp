/*
 * Lets a script exception answer casts by type name and print as its message alone.
 */
#include "kavren/ks_exception.h"

#include "kavren/ks_class.h"

namespace Kavren {

KS_IMPLEMENT_OWNER_CLASS(KSException, KSGenericObject, "Kavren::KSException")

KSException::KSException(KSClass* cls, const char16_t* message)
    : KSGenericObject(cls, kKindGenericObject, 0), m_message(message ? message : u"") {}

const char16_t* KSException::GetTypeName() { return u"Exception"; }

KSObject* KSException::CastToTypeName(const char16_t* name) {
  if (!name) return nullptr;
  if (MSystem::SString::CompareText(name, u"Exception") == 0) return this;
  // Without a class no other name matches; the returned pointer carries no added reference.
  return m_pClass && m_pClass->IsDerivedFromName(name) ? this : nullptr;
}

bool KSException::ToString(MSystem::SString& text) {
  // Appended, so text already in the caller's string stays.
  text += m_message;
  return true;
}

}  // namespace Kavren

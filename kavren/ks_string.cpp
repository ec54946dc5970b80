/*
 * Gives the script's String value its basic behaviour: conversion to and from numbers, truth
 * value, quoted output, comparison, copying and assignment. The text itself lives in m_text. The
 * setters, the reset and the assignment each set m_plainUnits to 0 first, because that count
 * describes the text they are about to replace. Conversions and Equals only read m_text, so they
 * leave the count alone.
 */
#include "kavren/ks_messages.h"
#include "kavren/ks_string.h"

#include "kavren/ks_context.h"
#include "system/s_stream.h"

namespace Kavren {

using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(KSString, "Kavren::KSString")

KSString::KSString(KSClass* cls, const char16_t* text) : KSObject(cls, kKindString, 0) {
  if (text) m_text = text;
}

const char16_t* KSString::GetTypeName() { return u"String"; }

KSObject* KSString::CastToTypeName(const char16_t* name) {
  return name && SString::CompareText(name, u"String") == 0 ? this : nullptr;
}

bool KSString::IsString() { return true; }
bool KSString::IsObject() { return true; }

bool KSString::AsInteger(int64_t& value) {
  // The return value is true whatever the text holds, so a caller cannot learn from it whether the
  // text was numeric.
  value = m_text.AsInteger(10, true);
  return true;
}

bool KSString::AsDouble(double& value) {
  value = m_text.AsNumber();
  return true;
}

// Only the length counts: the texts 0 and false are both true.
bool KSString::AsBoolean() { return m_text.GetTextLength() != 0; }

bool KSString::ToString(SString& text) {
  text = m_text;
  return true;
}

bool KSString::Equals(KSObject* other) {
  // Equality goes by text, so an object of another kind is equal when its ToString gives the same
  // units. The object taken here has to be released after the comparison.
  KSObject* object = TakeReferredObject(other);
  if (!object) return false;
  SString text;
  bool equal = object->ToString(text) && text.Compare(m_text) == 0;
  ReleaseWithoutContext(object);
  return equal;
}

void KSString::AppendText(MSystem::SOutputStream* output, int32_t, const SString&) {
  if (!output) return;
  SString text(u"\"");
  text += m_text;
  text.AppendChar(u'"');
  output->WriteText(text, 1);
}

int32_t KSString::SetInteger(int64_t value) {
  m_plainUnits = 0;
  m_text.SetInteger(value);
  return 0;
}

int32_t KSString::SetDouble(double value) {
  m_plainUnits = 0;
  m_text.SetNumber(value);
  return 0;
}

int32_t KSString::SetString(const char16_t* text) {
  m_plainUnits = 0;
  if (text)
    m_text = text;
  else
    m_text.FreeBuffer();
  return 0;
}

void KSString::ResetForReuse(KSContext* context) {
  m_plainUnits = 0;
  m_text.FreeBuffer();
  KSObject::ResetForReuse(context);
}

KSObject* KSString::Duplicate(KSContext* context) {
  return context ? context->NewString(m_text.GetString()) : new KSString(m_pClass, m_text.GetString());
}

KSObject* KSString::OpAssign(KSContext* context, KSObject* value) {
  // The conversion writes straight into the text, failing or not.
  m_plainUnits = 0;
  if (!value || !value->ToString(m_text)) return Raise(context, kMessageNotAString);
  return AddRef(this);
}

KSObject* KSString::CloneForSerialization(KSContext* context) { return Duplicate(context); }

}  // namespace Kavren

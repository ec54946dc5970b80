// The operators, serialised form and XML form of String values. Results
// longer than kMaxStringUnits are refused before anything is allocated:
// the operator gives no object. So is a result whose buffer the heap cannot
// give (its blocks stop below 2^30 units): the buffer is reserved before
// the text is built, since a refused growth of a text ends the process.
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_context.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_string.h"
#include "system/s_file_interface.h"
#include "system/s_xml_document.h"

namespace Kavren {

using MSystem::SString;

namespace {

// A new string of the context; null when there is none or it is not a
// String object.
KSString* NewEmptyString(KSContext* context) {
  KSObject* object = context ? context->NewString(nullptr) : nullptr;
  if (auto* string = ks_cast<KSString>(object)) return string;
  if (context) context->ReleaseObject(object);
  return nullptr;
}

enum class Relation { kGreaterEqual, kGreater, kLessEqual, kLess };

KSObject* CompareOrder(KSContext* context, const SString& text, KSObject* operand, Relation relation) {
  if (!context) return nullptr;
  SString other;
  if (!operand || !operand->ToString(other)) return context->NewBoolean(0);
  int32_t order = text.Compare(other);
  bool truth = false;
  switch (relation) {
    case Relation::kGreaterEqual:
      truth = order >= 0;
      break;
    case Relation::kGreater:
      truth = order > 0;
      break;
    case Relation::kLessEqual:
      truth = order <= 0;
      break;
    case Relation::kLess:
      truth = order < 0;
      break;
  }
  return context->NewBoolean(truth ? 1 : 0);
}

// 1 when the dereferenced operand's text equals the text, 0 when it
// differs, -1 when there is no object or no text.
int32_t SameText(const SString& text, KSObject* operand) {
  KSObject* object = operand ? operand->GetObject() : nullptr;
  SString other;
  if (!object || !object->ToString(other)) return -1;
  return text.Compare(other) == 0 ? 1 : 0;
}

}  // namespace

KSObject* KSString::OpUnaryPlus(KSContext* context) {
  return context ? context->NewString(m_text.GetString()) : nullptr;
}

KSObject* KSString::OpNegate(KSContext* context) {
  KSString* result = NewEmptyString(context);
  if (!result) return nullptr;
  result->m_text = m_text;
  result->m_text.Reverse();
  return result;
}

KSObject* KSString::OpMultiply(KSContext* context, KSObject* operand) {
  int64_t times;
  if (!operand || !operand->AsInteger(times)) return nullptr;
  uint64_t count = times < 0 ? 0 - static_cast<uint64_t>(times) : static_cast<uint64_t>(times);
  uint64_t length = m_text.GetTextLength();
  // The result's length, in 64 bits and without overflow, before building.
  if (length != 0 && count > static_cast<uint64_t>(kMaxStringUnits) / length) return nullptr;
  if (!KSCompileBudget::Take(count * length)) return nullptr;
  KSString* result = NewEmptyString(context);
  if (!result) return nullptr;
  if (count != 0 && length != 0) {
    if (!result->m_text.TryReserve(static_cast<uint32_t>(count * length) + 1)) {
      context->ReleaseObject(result);
      return nullptr;
    }
    result->m_text = m_text;
    result->m_text.Repeat(times < 0 ? -static_cast<int32_t>(count) : static_cast<int32_t>(count));
  }
  return result;
}

KSObject* KSString::OpAdd(KSContext* context, KSObject* operand) {
  SString right;
  if (!operand || !operand->ToString(right)) return nullptr;
  return JoinText(context, right);
}

KSObject* KSString::JoinText(KSContext* context, const SString& right) {
  // Up to a zero unit of the own text, as a terminated text.
  const uint64_t left = PlainLength();
  if (left + right.GetTextLength() > static_cast<uint64_t>(kMaxStringUnits)) return nullptr;
  if (!KSCompileBudget::Take(left + right.GetTextLength())) return nullptr;
  KSString* result = NewEmptyString(context);
  if (!result) return nullptr;
  if (!result->m_text.TryReserve(static_cast<uint32_t>(left + right.GetTextLength()) + 1)) {
    context->ReleaseObject(result);
    return nullptr;
  }
  result->m_text.Append(m_text.GetString(), static_cast<uint32_t>(left));
  result->m_text += right;
  result->NotePlainFrom(static_cast<uint32_t>(left));
  return result;
}

bool KSString::AppendInPlace(KSObject* operand) {
  SString right;
  if (!operand || !operand->ToString(right)) return false;
  return AppendTextInPlace(right);
}

bool KSString::AppendTextInPlace(const SString& right) {
  const uint32_t length = m_text.GetTextLength();
  // The own text counts up to its first zero unit, as in OpAdd.
  const uint32_t left = PlainLength();
  const uint64_t total = uint64_t{left} + right.GetTextLength();
  if (total > static_cast<uint64_t>(kMaxStringUnits) || !KSCompileBudget::Take(right.GetTextLength())) return false;
  if (m_text.GetCapacity() < total + 1) {
    // Doubling, capped at the longest text; the exact size where the heap
    // refuses the doubled one.
    const uint64_t doubled = uint64_t{m_text.GetCapacity()} * 2;
    const uint64_t cap = static_cast<uint64_t>(kMaxStringUnits) + 1;
    const uint64_t wanted = doubled > total + 1 ? (doubled < cap ? doubled : cap) : total + 1;
    if (!m_text.TryReserve(static_cast<uint32_t>(wanted)) && !m_text.TryReserve(static_cast<uint32_t>(total + 1)))
      return false;
  }
  if (left < length) m_text.SetTextLength(left);
  m_text += right;
  NotePlainFrom(left);
  return true;
}

uint32_t KSString::PlainLength() {
  const char16_t* units = m_text.GetString();
  const uint32_t length = m_text.GetTextLength();
  // The units known to be free of zeros are not scanned again.
  uint32_t plain = m_pPlainData == units && m_plainUnits <= length ? m_plainUnits : 0;
  while (plain < length && units[plain] != 0) ++plain;
  m_plainUnits = plain;
  m_pPlainData = units;
  return plain;
}

void KSString::NotePlainFrom(uint32_t plain) {
  // The units from there may hold zeros of their own: the count stops at
  // the first.
  const char16_t* units = m_text.GetString();
  while (plain < m_text.GetTextLength() && units[plain] != 0) ++plain;
  m_plainUnits = plain;
  m_pPlainData = units;
}

KSObject* KSString::OpAddAssign(KSContext*, KSObject* operand) {
  // The same text as OpAdd then OpAssign, this object kept.
  if (!AppendInPlace(operand)) return nullptr;
  return AddRef(this);
}

KSObject* KSString::OpEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(SameText(m_text, operand) == 1 ? 1 : 0) : nullptr;
}

KSObject* KSString::OpNotEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(SameText(m_text, operand) == 1 ? 0 : 1) : nullptr;
}

KSObject* KSString::OpGreaterEqual(KSContext* c, KSObject* o) {
  return CompareOrder(c, m_text, o, Relation::kGreaterEqual);
}
KSObject* KSString::OpGreater(KSContext* c, KSObject* o) { return CompareOrder(c, m_text, o, Relation::kGreater); }
KSObject* KSString::OpLessEqual(KSContext* c, KSObject* o) { return CompareOrder(c, m_text, o, Relation::kLessEqual); }
KSObject* KSString::OpLess(KSContext* c, KSObject* o) { return CompareOrder(c, m_text, o, Relation::kLess); }

int32_t KSString::SerializeObject(KSContext*, MSystem::SFileInterface* file) {
  return file ? file->WriteString(m_text) : 1;
}

int32_t KSString::DeserializeObject(KSContext*, MSystem::SFileInterface* file) {
  m_plainUnits = 0;
  return file ? file->ReadString(m_text) : 1;
}

int32_t KSString::SerializeToXML(KSContext*, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  element->SetContents(m_text.GetString());
  return 0;
}

int32_t KSString::DeserializeFromXML(KSContext*, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  m_plainUnits = 0;
  SString* contents = element->GetContents();
  if (contents)
    m_text = *contents;
  else
    m_text = u"";
  return 0;
}

int32_t KSString::CopyMembersFrom(KSContext* context, KSObject* source) {
  ReleaseValue(context, OpAssign(context, source));
  return 0;
}

}  // namespace Kavren

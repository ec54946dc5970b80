#include "kavren/ks_array.h"

#include <utility>

#include "kavren/ks_class.h"
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_context.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_string.h"
#include "platform/thread.h"
#include "system/s_stream.h"
#include "system/s_string.h"
#include "system/s_text_encoding.h"

namespace Kavren {

using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(KSArray, "Kavren::KSArray")

namespace {

constexpr const char16_t* kMessageIndexOutOfRange = u"配列の指標が範囲を超えています";
constexpr const char16_t* kClassIndexOutOfBounds = u"ArrayIndexOutOfBoundsException";

// The arrays being printed or copied on this thread: an array met again
// (a cycle) or nesting deeper than the serialised limit is not entered.
thread_local const KSArray* t_pVisiting[kMaxSerializedNesting];
thread_local int32_t t_nVisiting = 0;

class VisitGuard {
 public:
  explicit VisitGuard(const KSArray* array) {
    m_bRefused = t_nVisiting >= kMaxSerializedNesting || platform::GetStackRemaining() < kMinimumStackRemaining;
    for (int32_t i = 0; !m_bRefused && i < t_nVisiting; ++i) m_bRefused = t_pVisiting[i] == array;
    if (!m_bRefused) t_pVisiting[t_nVisiting++] = array;
  }
  ~VisitGuard() {
    if (!m_bRefused) --t_nVisiting;
  }
  VisitGuard(const VisitGuard&) = delete;
  VisitGuard& operator=(const VisitGuard&) = delete;
  bool IsRefused() const { return m_bRefused; }

 private:
  bool m_bRefused;
};

// Set when a text form on this thread outgrew what a text can hold (an
// array that holds one array many times doubles its text per level); every
// enclosing text form then stops and answers no text.
thread_local bool t_bTextTooLong = false;
thread_local int32_t t_nTextDepth = 0;

// Counts the text forms running on this thread; the outermost one clears
// the flag as it ends.
class TextDepth {
 public:
  TextDepth() { ++t_nTextDepth; }
  ~TextDepth() {
    if (--t_nTextDepth == 0) t_bTextTooLong = false;
  }
  TextDepth(const TextDepth&) = delete;
  TextDepth& operator=(const TextDepth&) = delete;
};

// Room for units more in the text, growing by half again where the heap
// allows; false when the text would pass the cap or the heap refuses.
bool GrowText(SString& text, uint64_t units) {
  uint64_t need = uint64_t{text.GetTextLength()} + units + 1;
  if (need > static_cast<uint64_t>(kMaxStringUnits) || !KSCompileBudget::Take(units)) return false;
  if (text.GetCapacity() >= need) return true;
  uint64_t wide = uint64_t{text.GetCapacity()} + text.GetCapacity() / 2;
  if (wide > need && wide <= static_cast<uint64_t>(kMaxStringUnits) && text.TryReserve(static_cast<uint32_t>(wide)))
    return true;
  return text.TryReserve(static_cast<uint32_t>(need));
}

void RaiseCannotGrow(KSContext* context) {
  if (context) context->ThrowException(kMessageCannotGrowArray, kClassIndexOutOfBounds);
}

}  // namespace

KSArray::KSArray(KSClass* cls, uint32_t limit, KSClass* elementClass)
    : KSObject(cls, kKindArray, 0), m_nLimit(limit), m_pElementClass(elementClass) {}

KSArray::~KSArray() {
  for (uint32_t i = 0; i < m_elements.GetLength(); ++i) ReleaseWithoutContext(m_elements[i]);
}

void KSArray::Store(KSContext* context, uint32_t index, KSObject* value) {
  if (index >= m_elements.GetLength()) m_elements.SetLength(index + 1);
  KSObject* old = m_elements[index];
  m_elements[index] = value;
  ReleaseValue(context, old);
}

bool KSArray::AppendObject(KSContext* context, KSObject* object) {
  uint32_t count = m_elements.GetLength();
  if (count >= kMaxArrayElements || count >= m_nLimit || !KSCompileBudget::Take(1)) {
    ReleaseValue(context, object);
    return false;
  }
  m_elements.Add(object);
  return true;
}

bool KSArray::InsertObject(KSContext* context, uint32_t index, KSObject* object) {
  uint32_t count = m_elements.GetLength();
  if (index > count || count >= kMaxArrayElements || count >= m_nLimit || !KSCompileBudget::Take(1)) {
    ReleaseValue(context, object);
    return false;
  }
  m_elements.Insert(index, object);
  return true;
}

KSObject* KSArray::RemoveItem(uint32_t index) {
  if (index >= m_elements.GetLength()) return nullptr;
  KSObject* item = m_elements[index];
  m_elements.RemoveAt(index);
  return item;
}

bool KSArray::AppendInteger(KSContext* context, int64_t value) {
  return context && AppendObject(context, context->NewInteger(value, kIntegerInt64));
}

bool KSArray::AppendNumber(KSContext* context, double value) {
  return context && AppendObject(context, context->NewNumber(value));
}

bool KSArray::AppendString(KSContext* context, const char16_t* text) {
  return context && AppendObject(context, context->NewString(text));
}

void KSArray::ReleaseAll(KSContext* context) { SetCount(context, 0); }

bool KSArray::SetCount(KSContext* context, uint32_t count) {
  if (count > kMaxArrayElements || !KSCompileBudget::Take(count > m_elements.GetLength() ? count - m_elements.GetLength() : 0))
    return false;
  // The tail is taken out first: a release may run code that reads the
  // array.
  while (m_elements.GetLength() > count) {
    uint32_t last = m_elements.GetLength() - 1;
    KSObject* item = m_elements[last];
    m_elements.SetLength(last);
    ReleaseValue(context, item);
  }
  if (m_elements.GetLength() < count) m_elements.SetLength(count);
  return true;
}

const char16_t* KSArray::GetTypeName() { return u"Array"; }

KSObject* KSArray::CastToClass(KSClass* cls) {
  return m_pClass && cls && (m_pClass == cls || m_pClass->IsDerivedFrom(cls)) ? this : nullptr;
}

KSObject* KSArray::CastToTypeName(const char16_t* name) {
  return name && SString::CompareText(name, u"Array") == 0 ? this : nullptr;
}

bool KSArray::IsObject() { return true; }

bool KSArray::ToString(SString& text) {
  TextDepth depth;
  VisitGuard guard(this);
  if (guard.IsRefused()) {
    text = u"[...]";
    return true;
  }
  SString result(u"[");
  for (uint32_t i = 0; i < m_elements.GetLength() && !t_bTextTooLong; ++i) {
    KSObject* item = m_elements[i];
    KSObject* object = item ? item->GetObject() : nullptr;
    SString part;
    bool quoted = false;
    if (object && object->GetKind() == kKindString) {
      SString raw;
      object->ToString(raw);
      // The encoder reserves four units per unit up front and ends the
      // process when it cannot: the room is taken here first.
      uint64_t room = uint64_t{raw.GetTextLength()} * 4 + 1;
      if (room > static_cast<uint64_t>(kMaxStringUnits) || !KSCompileBudget::Take(room) ||
          !part.TryReserve(static_cast<uint32_t>(room))) {
        t_bTextTooLong = true;
        break;
      }
      MSystem::EncodeCLangString(part, raw);
      quoted = true;
    } else if (item && !item->ToString(part)) {
      part.FreeBuffer();
    }
    if (t_bTextTooLong) break;
    // The comma, the quotes and the closing bracket included.
    if (!GrowText(result, uint64_t{part.GetTextLength()} + 4)) {
      t_bTextTooLong = true;
      break;
    }
    if (i) result.AppendChar(u',');
    if (quoted) result.AppendChar(u'"');
    result += part;
    if (quoted) result.AppendChar(u'"');
  }
  if (t_bTextTooLong) return false;
  result.AppendChar(u']');
  text = std::move(result);
  return true;
}

void KSArray::AppendText(MSystem::SOutputStream* output, int32_t depth, const SString& indent) {
  if (!output) return;
  VisitGuard guard(this);
  if (guard.IsRefused()) return;
  SString inner = indent;
  inner.AppendChar(u'\t');
  for (uint32_t i = 0; i < m_elements.GetLength(); ++i) {
    KSObject* item = m_elements[i];
    if (!item) continue;
    SString line(u"\r\n");
    line += indent;
    line.AppendChar(u'[');
    SString number;
    number.SetInteger(i);
    line += number;
    line += u"] ";
    if (const char16_t* type = item->GetTypeName()) line += type;
    line += u" : ";
    output->WriteText(line, 1);
    item->AppendText(output, depth, inner);
  }
}

void KSArray::ResetForReuse(KSContext* context) {
  ReleaseAll(context);
  // A small array (a call's arguments) keeps its storage for the next use.
  if (m_elements.GetCapacity() > kKeptCapacity) m_elements.FreeStorage();
  KSObject::ResetForReuse(context);
}

KSArray* KSArray::Copy(KSContext* context, bool clone) {
  auto* copy = new KSArray(m_pClass, m_nLimit, m_pElementClass);
  if (!copy) return nullptr;
  VisitGuard guard(this);
  uint32_t count = m_elements.GetLength();
  copy->m_elements.SetLength(count);
  for (uint32_t i = 0; i < count && i < m_elements.GetLength(); ++i) {
    KSObject* item = m_elements[i];
    if (!item) continue;
    // An array met again is shared rather than copied without end.
    KSObject* element = guard.IsRefused() ? AddRef(item) : clone ? item->Clone(context) : item->Duplicate(context);
    if (element) ReleaseValue(context, copy->SetElementAt(context, i, element));
  }
  return copy;
}

KSObject* KSArray::Clone(KSContext* context) { return Copy(context, true); }
KSObject* KSArray::Duplicate(KSContext* context) { return Copy(context, false); }
KSObject* KSArray::CloneForSerialization(KSContext* context) { return Duplicate(context); }

KSObject* KSArray::GetElementAt(KSContext* context, int64_t index) {
  // Compared unsigned: a negative index counts as very large.
  uint64_t position = static_cast<uint64_t>(index);
  if (position < m_elements.GetLength() && m_elements[static_cast<uint32_t>(position)])
    return AddRef(m_elements[static_cast<uint32_t>(position)]);
  if (position >= m_nLimit) {
    if (context) context->ThrowException(kMessageIndexOutOfRange);
    return context ? context->NewReference(nullptr) : nullptr;
  }
  if (m_pElementClass) {
    // Reading a missing element of a typed array creates it.
    if (position >= static_cast<uint64_t>(kMaxArrayElements) || !KSCompileBudget::Take(position + 1 - m_elements.GetLength())) {
      RaiseCannotGrow(context);
      return context ? context->NewReference(nullptr) : nullptr;
    }
    KSObject* value = m_pElementClass->NewNullValue(context);
    // The caller's reference is taken first: releasing the old item may
    // run code that changes the array.
    KSObject* result = AddRef(value);
    Store(context, static_cast<uint32_t>(position), value);
    return result;
  }
  return new KSReferenceElement(AddRef(this), static_cast<uint32_t>(position), nullptr);
}

KSObject* KSArray::SetElementAt(KSContext* context, int64_t index, KSObject* value) {
  uint64_t position = static_cast<uint64_t>(index);
  // At or above the limit the value is handed back unstored.
  if (position >= m_nLimit) return value;
  if (position >= static_cast<uint64_t>(kMaxArrayElements) ||
      (position >= m_elements.GetLength() && !KSCompileBudget::Take(position + 1 - m_elements.GetLength()))) {
    ReleaseValue(context, value);
    RaiseCannotGrow(context);
    return nullptr;
  }
  if (m_pElementClass) {
    KSObject* converted = m_pElementClass->CastValue(context, value, 0);
    ReleaseValue(context, value);
    if (!converted && context) {
      SString message(m_pElementClass->GetName());
      message += kMessageCannotConvertTypeTo;
      context->ThrowException(message.GetString());
    }
    value = converted;
  }
  KSObject* result = AddRef(value);
  Store(context, static_cast<uint32_t>(position), value);
  return result;
}

int64_t KSArray::GetElementCount() { return m_elements.GetLength(); }
int64_t KSArray::GetLength() { return m_nLimit; }

int32_t KSArray::CopyMembersFrom(KSContext* context, KSObject* source) {
  auto* from = ks_cast<KSArray>(source ? source->GetObject() : nullptr);
  if (!from) return 1;
  // The source may live only in this array: held while its slot is
  // released or overwritten.
  AddRef(from);
  m_pElementClass = from->m_pElementClass;
  uint32_t count = from->GetCount();
  SetCount(context, count);
  for (uint32_t i = 0; i < count && i < from->GetCount(); ++i) {
    KSObject* item = from->GetItem(i);
    KSObject* copy = item ? item->Duplicate(context) : nullptr;
    if (copy)
      ReleaseValue(context, SetElementAt(context, i, copy));
    else
      Store(context, i, nullptr);
  }
  ReleaseValue(context, from);
  return 0;
}

}  // namespace Kavren

// Script values of either language, their conversions, member access and
// saved form, and the engines that make them.
#include "common/dravin/dgl_script_value.h"

#include <new>
#include <string>
#include <string_view>

#include "common/dravin/dgl_object.h"
#include "common/dravin/dravin_limits.h"
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "system/s_xml_document.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_string.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace DravinGL {

using Kavren::KSContext;
using Kavren::KSObject;
using MSystem::SString;
using Vantor::LObject;
using Vantor::LPtr;
using Vantor::LValue;

namespace {

constexpr int32_t kKavrenIntegerType = 7;  // the context's integer type index of NewInteger

// Keeps a Kavren context free of the exceptions that one neutral-answering
// operation raised (an exception pending before is left alone).
class KavrenExceptionScope {
 public:
  explicit KavrenExceptionScope(KSContext* context)
      : m_pContext(context), m_bHadException(context && context->HasException()) {}
  ~KavrenExceptionScope() {
    if (m_pContext && !m_bHadException && m_pContext->HasException()) m_pContext->ClearException();
  }
  KavrenExceptionScope(const KavrenExceptionScope&) = delete;
  KavrenExceptionScope& operator=(const KavrenExceptionScope&) = delete;

 private:
  KSContext* m_pContext;
  bool m_bHadException;
};

SString FromVantorText(const Vantor::LString& text) {
  return SString(text.data(), static_cast<int32_t>(text.size()));
}

// A Vantor object for a primitive value stored into a container: an
// Integer for booleans and integers, a Double for floating values.
LObject* BoxPrimitive(Vantor::LVirtualMachine* machine, const LValue& value) {
  if (!machine || !value.m_type.IsPrimitive()) return nullptr;
  if (value.m_type.IsFloating()) return new Vantor::LDoubleObj(machine->GetDoubleClass(), value.AsDouble());
  return new Vantor::LIntegerObj(machine->GetIntegerClass(), value.AsInteger());
}

bool IsWordUnit(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
         unit == u'_' || unit == u'$' || unit >= 0x80;
}

// Whether a number word overflows 64 bits, which the constant reader would
// wrap around silently ("18446744073709551616" read as 0): a decimal
// integer beyond the 64-bit range (negative when a '-' stands before it),
// more than 21 octal or sixteen hexadecimal digits. A word after '.' is a fraction.
bool IntegerWordOverflows(std::u16string_view word, bool negative, bool afterPoint) {
  auto significant = [](std::u16string_view digits) {
    while (!digits.empty() && digits.front() == u'0') digits.remove_prefix(1);
    return digits;
  };
  if (word.size() > 2 && word[0] == u'0' && (word[1] == u'x' || word[1] == u'X')) {
    const std::u16string_view digits = significant(word.substr(2));
    for (char16_t unit : digits)
      if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F')))
        return false;
    return digits.size() > 16;
  }
  if (afterPoint) return false;
  for (char16_t unit : word)
    if (unit < u'0' || unit > u'9') return false;
  const std::u16string_view digits = significant(word);
  // A leading 0 makes it octal: 21 octal digits still fit.
  if (word.size() > 1 && word[0] == u'0') return digits.size() > 21;
  const std::u16string_view limit = negative ? u"9223372036854775808" : u"9223372036854775807";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// The expression text of a real writes the non-finite ones as the words
// "nan", "inf" and "-inf", which are no constants: a saved NaN (or a map
// holding one) would read back as null. Outside quoted texts, such a word
// that is no member name (not followed by ':', not after '.') is read as
// the constant division that makes it. False (refused) when a number word
// overflows 64 bits.
bool PrepareSavedText(const char16_t* text, uint32_t length, std::u16string& out) {
  out.clear();
  out.reserve(length);
  for (uint32_t i = 0; i < length;) {
    const char16_t unit = text[i];
    if (unit == u'"' || unit == u'\'') {
      const uint32_t start = i++;
      while (i < length && text[i] != unit) i += text[i] == u'\\' && i + 1 < length ? 2 : 1;
      if (i < length) ++i;
      out.append(text + start, i - start);
      continue;
    }
    if (!IsWordUnit(unit)) {
      out.push_back(unit);
      ++i;
      continue;
    }
    const uint32_t start = i;
    while (i < length && IsWordUnit(text[i])) ++i;
    const std::u16string_view word(text + start, i - start);
    uint32_t next = i;
    while (next < length && (text[next] == u' ' || text[next] == u'\t' || text[next] == u'\r' || text[next] == u'\n')) ++next;
    uint32_t before = start;
    while (before > 0 && (text[before - 1] == u' ' || text[before - 1] == u'\t')) --before;
    const bool memberName = (next < length && text[next] == u':') || (before > 0 && text[before - 1] == u'.');
    const bool afterPoint = start > 0 && text[start - 1] == u'.';
    const bool negative = before > 0 && text[before - 1] == u'-';
    if (IntegerWordOverflows(word, negative, afterPoint)) return false;
    if (!memberName && word == u"nan")
      out.append(u"(0.0/0.0)");
    else if (!memberName && word == u"inf")
      out.append(u"(1.0/0.0)");
    else
      out.append(word);
  }
  return true;
}

}  // namespace

// --- values

ScriptValue::ScriptValue(const ScriptValue& other)
    : m_kind(other.m_kind),
      m_kavren(KSObject::AddRef(other.m_kavren.Get()), other.m_kavren.GetContext()),
      m_vantor(other.m_vantor) {}

ScriptValue::ScriptValue(KSObject* object, KSContext* context)
    : m_kind(kindKavren), m_kavren(KSObject::AddRef(object), context) {}

ScriptValue::ScriptValue(const LValue& value) : m_kind(kindVantor), m_vantor(value) {}

ScriptValue::ScriptValue(LObject* object) : m_kind(kindVantor) { SetVantorObject(object); }

ScriptValue& ScriptValue::operator=(const ScriptValue& other) {
  if (this == &other) return *this;
  m_kind = other.m_kind;
  HoldKavren(KSObject::AddRef(other.m_kavren.Get()), other.m_kavren.GetContext());
  m_vantor = other.m_vantor;
  return *this;
}

ScriptValue ScriptValue::AdoptKavren(KSObject* object, KSContext* context) {
  ScriptValue value(object, context);
  KSObject::ReleaseValue(context, object);  // the maker's reference
  return value;
}

// The new object is counted before the old one is given back (through the
// held context); the context stays.
void ScriptValue::AssignKavren(KSObject* object) { m_kavren = KSObject::AddRef(object); }

// The holder takes its context only when made: an object of another
// context (a copied value's, one the engine's reader made) is held with
// that context, so it is given back, and reached, through its own.
void ScriptValue::HoldKavren(KSObject* object, KSContext* context) {
  Kavren::ReleaseObjectRef old(m_kavren.Detach(), m_kavren.GetContext());
  m_kavren.~ReleaseObjectRef();
  new (&m_kavren) Kavren::ReleaseObjectRef(object, context);
}

ScriptValue ScriptValue::FromResult(const Vantor::LInstantEvaluator::Result& result) {
  ScriptValue value(result.m_engineRef.Get(), result.m_engineRef.GetContext());
  value.m_kind = result.m_kind;
  value.m_vantor = result.m_value;
  return value;
}

void ScriptValue::ToResult(Vantor::LInstantEvaluator::Result& result) const {
  result.m_kind = m_kind;
  // The holder takes its context only when made: make it again in place.
  result.m_engineRef.~ReleaseObjectRef();
  new (&result.m_engineRef) Kavren::ReleaseObjectRef(KSObject::AddRef(m_kavren.Get()), m_kavren.GetContext());
  result.m_value = m_vantor;
}

void ScriptValue::SetKavren(KSObject* object) {
  m_kind = kindKavren;
  AssignKavren(object);
  m_vantor = LValue();
}

void ScriptValue::SetVantor(const LValue& value) {
  m_kind = kindVantor;
  m_kavren = nullptr;
  m_vantor = value;
}

void ScriptValue::SetVantorObject(LObject* object) {
  m_kind = kindVantor;
  m_kavren = nullptr;
  LPtr<LObject>::AddRef(object);
  m_vantor = object ? LValue(object) : LValue();
}

void ScriptValue::Clear() {
  m_kavren = nullptr;
  m_vantor = LValue();
}

bool ScriptValue::IsNull() const { return !m_kavren.Get() && m_vantor.IsNullObject(); }

Vantor::LClass* ScriptValue::GetVantorClass() const {
  LObject* object = m_vantor.m_type.m_code > Vantor::typeDouble ? m_vantor.m_object.Ptr() : nullptr;
  return object ? object->m_class : nullptr;
}

bool ScriptValue::AsBoolean() const {
  if (KSObject* object = LiveKavren()) {
    KavrenExceptionScope scope(m_kavren.GetContext());
    return object->AsBoolean();
  }
  return m_vantor.AsBoolean();
}

int64_t ScriptValue::AsInteger() const {
  if (KSObject* object = LiveKavren()) {
    KavrenExceptionScope scope(m_kavren.GetContext());
    int64_t value = 0;
    return object->AsInteger(value) ? value : 0;
  }
  return m_vantor.AsInteger();
}

double ScriptValue::AsDouble() const {
  if (KSObject* object = LiveKavren()) {
    KavrenExceptionScope scope(m_kavren.GetContext());
    double value = 0;
    return object->AsDouble(value) ? value : 0.0;
  }
  return m_vantor.AsDouble(0.0);
}

SString ScriptValue::AsString() const {
  if (KSObject* object = LiveKavren()) {
    KavrenExceptionScope scope(m_kavren.GetContext());
    SString text;
    if (!object->ToString(text)) text.SetString(u"");
    return text;
  }
  Vantor::LString text;
  m_vantor.AsString(text);
  return FromVantorText(text);
}

bool ScriptValue::SetInteger(int64_t value) {
  if (KSObject* object = LiveKavren()) {
    KavrenExceptionScope scope(m_kavren.GetContext());
    return object->SetInteger(value) == 0;
  }
  return m_vantor.SetInteger(value);
}

bool ScriptValue::SetDouble(double value) {
  if (KSObject* object = LiveKavren()) {
    KavrenExceptionScope scope(m_kavren.GetContext());
    return object->SetDouble(value) == 0;
  }
  return m_vantor.SetDouble(value);
}

bool ScriptValue::SetString(const char16_t* text) {
  if (!text) text = u"";
  if (KSObject* object = LiveKavren()) {
    KavrenExceptionScope scope(m_kavren.GetContext());
    return object->SetString(text) == 0;
  }
  return m_vantor.SetString(text);
}

ScriptValue ScriptValue::GetMember(ScriptEngine& engine, const char16_t* name) const {
  if (KSObject* object = LiveKavren()) {
    KSContext* context = engine.GetKavrenContext();
    if (!context || !name) return ScriptValue();
    KavrenExceptionScope scope(context);
    return AdoptKavren(object->GetMember(context, name), context);
  }
  Vantor::LVirtualMachine* machine = engine.GetVantorMachine();
  if (m_kind != kindVantor || !machine || !name) return ScriptValue();
  return ScriptValue(m_vantor.MemberOf(machine, name, false));
}

ScriptValue ScriptValue::GetElementAt(ScriptEngine& engine, int64_t index) const {
  if (KSObject* object = LiveKavren()) {
    KSContext* context = engine.GetKavrenContext();
    if (!context) return ScriptValue();
    KavrenExceptionScope scope(context);
    return AdoptKavren(object->GetElementAt(context, index), context);
  }
  Vantor::LVirtualMachine* machine = engine.GetVantorMachine();
  if (m_kind != kindVantor || !machine) return ScriptValue();
  return ScriptValue(m_vantor.ElementOf(machine, index, false));
}

int64_t ScriptValue::GetElementCount() const {
  if (KSObject* object = LiveKavren()) {
    KavrenExceptionScope scope(m_kavren.GetContext());
    const int64_t count = object->GetElementCount();
    return count > 0 ? count : 0;
  }
  return m_kind == kindVantor ? m_vantor.GetElementCount() : 0;
}

SString ScriptValue::GetElementName(int64_t index) const {
  if (KSObject* object = LiveKavren()) {
    KavrenExceptionScope scope(m_kavren.GetContext());
    const char16_t* name = object->GetElementName(index);
    return SString(name ? name : u"");
  }
  Vantor::LString name;
  if (m_kind != kindVantor || !m_vantor.GetElementNameAt(name, index)) return SString(u"");
  return FromVantorText(name);
}

bool ScriptValue::SetMember(ScriptEngine& engine, const char16_t* name, const ScriptValue& value) {
  if (!name) return false;
  // A value of the other language has nothing this one can hold: storing
  // it would store null and answer success.
  const bool otherLanguage = (m_kind == kindKavren && value.m_kind == kindVantor) ||
                             (m_kind == kindVantor && value.m_kind == kindKavren);
  if (otherLanguage) return false;
  if (KSObject* object = LiveKavren()) {
    KSContext* context = engine.GetKavrenContext();
    if (!context) return false;
    KavrenExceptionScope scope(context);
    KSObject* stored = object->SetMember(context, name, KSObject::AddRef(value.m_kavren.Get()));
    const bool failed = context->HasException();
    KSObject::ReleaseValue(context, stored);
    return !failed;
  }
  LObject* container = m_kind == kindVantor && m_vantor.m_type.m_code > Vantor::typeDouble ? m_vantor.m_object.Ptr() : nullptr;
  if (!container) return false;
  LObject* element = value.m_vantor.m_type.m_code > Vantor::typeDouble
                         ? LPtr<LObject>(value.m_vantor.m_object).Detach()
                         : BoxPrimitive(engine.GetVantorMachine(), value.m_vantor);
  LObject* handedBack = container->SetElementAs(name, element);
  const bool stored = !element || handedBack != element;
  LPtr<LObject>::Release(handedBack);
  return stored;
}

void ScriptValue::SaveToXML(ScriptEngine& engine, MSystem::SXMLDocument* element) const {
  if (!element) return;
  if (m_kind == kindKavren) {
    auto* child = new MSystem::SXMLDocument;
    if (!child) return;
    child->SetText(nullptr, MSystem::SXMLDocument::tagElement);
    KSContext* context = engine.GetKavrenContext();
    // A value that cannot be written (a cycle, too deep) is saved as null;
    // so is one whose elements nest deeper than a saved state can be read
    // back with (the reader would skip the rest of the whole state).
    if (KSObject::WriteValueElement(context, m_kavren.Get(), child) != 0 ||
        ElementDepth(child) > kMaxSavedValueElementDepth) {
      child->Clear();
      child->SetTag(u"null");
    }
    element->SetAttrString(u"type", u"kavren");
    element->SetAttrInteger(u"kavren", element->GetChildCount());
    element->AddChild(child);
  } else if (m_kind == kindVantor) {
    LObject* object = m_vantor.m_type.m_code > Vantor::typeDouble ? m_vantor.m_object.Ptr() : nullptr;
    Vantor::LString text;
    // A primitive has no object of its own (written as "null" it was lost):
    // a boolean is written as its word, a number as its box writes it.
    // Reals are written to read back bit-equal, not with the digits shown.
    constexpr int32_t exact = LObject::kExpressionExactReals;
    if (m_vantor.m_type.IsBoolean()) {
      text = std::u16string(m_vantor.AsBoolean() ? u"true" : u"false");
    } else if (m_vantor.m_type.IsPrimitive()) {
      LPtr<LObject> boxed(BoxPrimitive(engine.GetVantorMachine(), m_vantor));
      LObject::ToExpression(text, boxed.Ptr(), 0, exact);
    } else {
      LObject::ToExpression(text, object, 0, exact);
    }
    element->SetAttrString(u"type", u"vantor");
    element->SetAttrString(u"json", SString(text.data(), static_cast<int32_t>(text.size())).GetString());
  }
}

void ScriptValue::LoadFromXML(ScriptEngine& engine, MSystem::SXMLDocument* element) {
  if (!element) return;
  if (m_kind == kindKavren) {
    const int64_t index = element->GetAttrInteger(u"kavren", 0);
    if (index < 0 || index >= element->GetChildCount()) return;
    KSContext* context = engine.GetKavrenContext();
    if (!context) return;
    KavrenExceptionScope scope(context);
    // Only the classes the value reader makes; any other element reads null.
    KSObject* read = KSObject::ReadValueElement(context, element->GetChildAt(static_cast<uint32_t>(index)));
    HoldKavren(read, context);
  } else if (m_kind == kindVantor) {
    const SString json = element->GetAttrString(u"json", u"");
    Vantor::LVirtualMachine* machine = engine.GetVantorMachine();
    LValue result;
    if (machine) {
      std::u16string prepared;
      if (PrepareSavedText(json.GetString(), json.GetTextLength(), prepared)) {
        Vantor::LStringParser parser{Vantor::LString(prepared)};
        Vantor::LCompiler::EvalConstExpr(result, parser, *machine, nullptr, nullptr, 1);
        // One constant taking the whole text; anything after it is refused.
        parser.PassSpace();
        if (parser.GetIndex() < parser.GetEnd()) result = LValue();
      }
    }
    m_kavren = nullptr;
    m_vantor = result;
  }
}

// --- engines

void ScriptEngine::Release() {
  m_kind = ScriptValue::kindNone;
  delete m_pKavrenContext;
  m_pKavrenContext = nullptr;
  m_bHasKavrenContext = 0;
  LPtr<Vantor::LTaskObj>::Release(m_pTask);
  m_pTask = nullptr;
}

void ScriptEngine::SetKavren(KSContext* context) {
  m_kind = ScriptValue::kindKavren;
  if (m_pKavrenContext != context) delete m_pKavrenContext;
  m_pKavrenContext = context;
  m_bHasKavrenContext = context != nullptr;
}

void ScriptEngine::SetVantor(Vantor::LTaskObj* task) {
  m_kind = ScriptValue::kindVantor;
  LPtr<Vantor::LTaskObj>::AddRef(task);
  Vantor::LTaskObj* old = m_pTask;
  m_pTask = task;
  LPtr<Vantor::LTaskObj>::Release(old);
}

Vantor::LTaskObj* ScriptEngine::GetTask() const {
  LPtr<Vantor::LTaskObj>::AddRef(m_pTask);
  return m_pTask;
}

Vantor::LVirtualMachine* ScriptEngine::GetVantorMachine() const {
  return m_pTask && m_pTask->m_class ? m_pTask->m_class->GetMachine() : nullptr;
}

ScriptValue ScriptEngine::NewInteger() {
  if (m_kind == ScriptValue::kindKavren && GetKavrenContext()) {
    KSContext* context = GetKavrenContext();
    return ScriptValue::AdoptKavren(context->NewInteger(0, kKavrenIntegerType), context);
  }
  Vantor::LVirtualMachine* machine = GetVantorMachine();
  if (m_kind != ScriptValue::kindVantor || !machine) return ScriptValue();
  LPtr<LObject> object(new Vantor::LIntegerObj(machine->GetIntegerClass(), 0));
  return ScriptValue(object.Ptr());
}

ScriptValue ScriptEngine::NewString() {
  if (m_kind == ScriptValue::kindKavren && GetKavrenContext()) {
    KSContext* context = GetKavrenContext();
    return ScriptValue::AdoptKavren(context->NewString(u""), context);
  }
  Vantor::LVirtualMachine* machine = GetVantorMachine();
  if (m_kind != ScriptValue::kindVantor || !machine) return ScriptValue();
  LPtr<LObject> object(new Vantor::LStringObj(machine->GetStringClass(), u""));
  return ScriptValue(object.Ptr());
}

ScriptValue ScriptEngine::NewMap() {
  if (m_kind == ScriptValue::kindKavren && GetKavrenContext()) {
    KSContext* context = GetKavrenContext();
    KavrenExceptionScope scope(context);
    return ScriptValue::AdoptKavren(context->CreateInstanceByTypeName(u"HashMap"), context);
  }
  Vantor::LVirtualMachine* machine = GetVantorMachine();
  if (m_kind != ScriptValue::kindVantor || !machine) return ScriptValue();
  LPtr<LObject> task(machine->NewTask());
  return ScriptValue(task.Ptr());
}

}  // namespace DravinGL

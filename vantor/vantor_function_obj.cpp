#include "vantor/vantor_function_obj.h"

#include <string>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_trace.h"

namespace Vantor {

bool LArgumentList::SetTypeAt(size_t index, const LType& type) {
  // A lying index would overflow the growth or exhaust memory.
  if (index >= kMaxCount) return false;
  if (index >= m_types.size()) m_types.resize(index + 1, LType());
  m_types[index] = type;
  return true;
}

bool LArgumentList::SetNameAt(size_t index, const char16_t* text) {
  if (index >= kMaxCount) return false;
  if (index >= m_names.size()) m_names.resize(index + 1);
  m_names[index] = std::make_shared<LString>(text ? text : u"");
  return true;
}

void LArgumentList::AddArgument(const char16_t* name, const LType& type) {
  const size_t index = m_types.size();
  m_types.push_back(type);
  SetNameAt(index, name);
}

bool LArgumentList::AcceptsAll(const LArgumentList& given) const {
  if (given.m_types.size() != m_types.size()) return false;
  for (size_t i = 0; i < m_types.size(); i++) {
    const int32_t code = given.m_types[i].GetConversion(m_types[i]);
    if (code < 1 || code > 9) return false;
  }
  return true;
}

bool LArgumentList::IsEqual(const LArgumentList& other) const {
  if (other.m_types.size() != m_types.size()) return false;
  for (size_t i = 0; i < m_types.size(); i++)
    if (!LPrototype::IsSameType(m_types[i], other.m_types[i])) return false;
  return true;
}

void LArgumentList::ToString(LString& text) const {
  std::u16string out;
  LString part;
  for (size_t i = 0; i < m_types.size(); i++) {
    if (i) out += u',';
    m_types[i].GetTypeName(part);
    out += part;
  }
  text = out;
}

LArgumentList LPrototype::GetArgumentList() const {
  LArgumentList list;
  for (size_t i = 0; i < m_arguments.size(); i++)
    list.AddArgument(i < m_argNames.size() ? m_argNames[i].c_str() : nullptr, m_arguments[i].m_type);
  return list;
}

LArgumentList LPrototype::GetCaptureList() const {
  LArgumentList list;
  for (size_t i = 0; i < m_captureTypes.size(); i++)
    list.AddArgument(i < m_captureNames.size() ? m_captureNames[i].c_str() : nullptr, m_captureTypes[i]);
  return list;
}

std::vector<LType> LPrototype::GetArgumentTypes() const {
  std::vector<LType> types;
  types.reserve(m_arguments.size());
  for (const LValue& argument : m_arguments) types.push_back(argument.m_type);
  return types;
}

bool LPrototype::IsEquivalent(const LPrototype& other) const {
  if (!IsSameType(m_returnType, other.m_returnType)) return false;
  if (IsConstMethod() != other.IsConstMethod()) return false;
  return IsEqualArguments(other.GetArgumentTypes());
}

bool LPrototype::IsEqualArguments(const std::vector<LType>& types) const {
  if (types.size() != m_arguments.size()) return false;
  for (size_t i = 0; i < types.size(); i++) {
    if (!IsSameType(m_arguments[i].m_type, types[i])) return false;
  }
  return true;
}

bool LPrototype::IsCallableWith(const std::vector<LType>& types) const {
  if (types.size() > m_arguments.size()) return false;
  std::vector<LType> given = types;
  for (size_t i = types.size(); i < m_arguments.size(); i++) {
    const LValue& fallback = m_arguments[i];
    if (!HasDefaultAt(i)) return false;
    given.push_back(fallback.m_type);
  }
  for (size_t i = 0; i < given.size(); i++) {
    if (given[i].GetImplicitConversion(m_arguments[i].m_type) == 0) return false;
  }
  return true;
}

void LPrototype::GetPrototypeString(LString& text) const {
  LString part;
  m_returnType.GetTypeName(part);
  std::u16string out = part;
  out += u'(';
  for (size_t i = 0; i < m_arguments.size(); i++) {
    if (i) out += u',';
    m_arguments[i].m_type.GetTypeName(part);
    out += part;
  }
  out += u')';
  if (!m_captureTypes.empty()) {
    out += u'[';
    for (size_t i = 0; i < m_captureTypes.size(); i++) {
      if (i) out += u',';
      m_captureTypes[i].GetTypeName(part);
      out += part;
    }
    out += u']';
  }
  if (m_ownCode) {
    // The buffer's own number, not its address: texts reach scripts.
    LString hex;
    hex.IntegerOf(static_cast<int64_t>(m_ownCode->GetIdentity()), 0, 16);
    out += u'{';
    out += hex;
    out += u'}';
  }
  if (m_ownerClass) {
    if (IsConstMethod()) out += u"const ";
    m_ownerClass->GetFullName(part);
    out += part;
  }
  text = out;
}

void LFunctionObj::ReleaseContents() {
  // Moved out first: releasing a value may reach this function again.
  std::vector<LValue> captured = std::move(m_captured);
  std::vector<LValue> values = std::move(m_values);
  m_captured.clear();
  m_values.clear();
  LNativeEntry native = std::move(m_native);
  m_native = nullptr;
  m_constExpr = 0;
  std::shared_ptr<LCodeBuffer> code = std::move(m_code);
  std::shared_ptr<LPrototype> prototype = std::move(m_prototype);
  m_code.reset();
  m_prototype.reset();
}

LArgumentList LFunctionObj::GetArgumentList() const {
  return m_prototype ? m_prototype->GetArgumentList() : LArgumentList();
}

bool LFunctionObj::AsString(LString& text) {
  if (!m_prototype) return false;
  m_prototype->GetPrototypeString(text);
  return true;
}

void LFunctionObj::GetFullName(LString& name) const {
  if (m_name.empty()) {
    name = std::u16string();
    return;
  }
  LString prefix;
  if (m_namespace) {
    m_namespace->GetFullName(prefix);
  } else if (m_ownerClass) {
    m_ownerClass->GetFullName(prefix);
  } else if (m_prototype && m_prototype->m_ownerClass) {
    m_prototype->m_ownerClass->GetFullName(prefix);
  }
  if (prefix.empty()) {
    name = m_name;
    return;
  }
  std::u16string full = prefix;
  full += u'.';
  full += m_name;
  name = full;
}

void LFunctionObj::GetPrintName(LString& name) const {
  if (m_name == u"<init>" && m_prototype && m_prototype->m_ownerClass) {
    name = m_prototype->m_ownerClass->GetName();
    return;
  }
  name = m_name;
}

void LFunctionObj::GetFullPrintName(LString& name) const {
  LString full;
  GetFullName(full);
  LString print;
  GetPrintName(print);
  if (full.size() == m_name.size()) {
    // No prefix (or no name).
    name = m_name.empty() ? LString() : print;
    return;
  }
  std::u16string out(full.substr(0, full.size() - m_name.size()));
  out += print;
  name = out;
}

void LFunctionObj::DumpCode() const {
  // Without a receiver the lines are not built (a long function's listing
  // costs nothing while tracing is off).
  if (!m_code || !HasTraceSink()) return;
  const size_t count = m_code->GetLength();
  for (size_t i = 0; i < count; i++) {
    const std::string line = m_code->FormatInstruction(m_code->m_code[i], static_cast<int32_t>(i)).ToMultiByte();
    TraceOutput("#%d: %s\n", static_cast<int>(i), line.c_str());
  }
}

void LFunctionObj::GetNativeName(LString& name) const {
  GetFullName(name);
  if (m_overloadIndex == 0) return;
  LString number;
  number.IntegerOf(m_overloadIndex);
  std::u16string full = name;
  full += u'.';
  full += number;
  name = full;
}

void LFunctionObj::MakeHidden() {
  auto hidden = m_prototype ? std::make_shared<LPrototype>(*m_prototype) : std::make_shared<LPrototype>();
  hidden->SetAccess(accessHidden);
  m_prototype = std::move(hidden);
}

LFunctionObj* LFunctionObj::NewHiddenCopy() const {
  LFunctionObj* copy = new LFunctionObj(*this);
  if (copy) copy->MakeHidden();
  return copy;
}

}  // namespace Vantor

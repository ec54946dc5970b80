// Local variables of the current nest: the name and modifier checks every
// declaration passes, the frame growth and release chain of a declared
// variable, and values on the stack taken over as (hidden) variables.
#include <string>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_stack_buffer.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"

namespace Vantor {

namespace {

// Modifiers a local variable may not carry: access, static, abstract,
// native, synchronized, @override.
constexpr uint32_t kLocalForbiddenModifiers = 0x11B07;

// Returned by value: in the calls below the temporary lives until the full expression ends, which
// keeps its c_str() valid for the report.
LString TypeText(const LType& type) {
  LString text;
  type.GetTypeName(text);
  return text;
}

// The four ranges surround the digits and letters and include 0x7F. The characters ?, @ and _ fall
// inside them, so IsValidUserName has to except these itself.
bool IsAsciiPunctuation(char16_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7F);
}

}  // namespace

// Character rules apply to the first character alone; after that the whole word must be neither a
// reserved word nor an operator. Null and empty names are refused.
bool LCompiler::IsValidUserName(const char16_t* name) const {
  if (!name || !*name) return false;
  const char16_t first = name[0];
  if (first <= 0x20 || (first >= u'0' && first <= u'9') || first == 0xA0 || first == 0xFEFF) return false;
  if (IsAsciiPunctuation(first) && first != u'?' && first != u'@' && first != u'_') return false;
  const std::u16string_view word(name);
  return FindReservedWord(word) < 0 && FindOperator(word) < 0;
}

// Codes outside 33 to 43, the negative "not found" among them, give 0, so the result of
// FindReservedWord can be passed in unchecked.
uint32_t LCompiler::ModifierBitsOf(int32_t tokenCode) {
  return tokenCode >= 33 && tokenCode <= 43 ? GetReservedWordValue(tokenCode) : 0;
}

// Adds the bits of consecutive modifier words to those passed in. The first token that yields no
// bits is put back for the caller, and a modifier wholly covered by excluded ends the run in the
// same way.
uint32_t LCompiler::ParseModifiers(LStringParser& parser, uint32_t modifiers, uint32_t excluded) const {
  while (parser.PassSpace()) {
    const uint32_t at = parser.GetIndex();
    LString token;
    parser.NextToken(token);
    const uint32_t bits = ModifierBitsOf(FindReservedWord(token)) & ~excluded;
    if (!bits) {
      parser.SeekIndex(at);
      break;
    }
    modifiers |= bits;
  }
  return modifiers;
}

// A name already in the same nest is an error; one in an enclosing nest is legal and gets one
// warning, for the nearest match. Type problems are reported but do not make the result false, so
// callers that must stop on them also look at m_errStatement.
bool LCompiler::CheckLocalVarName(const LString& name, const LType& type) {
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer || !m_pCtx->m_pNest) {
    OnError(msgStatementNotAllowedHere, nullptr, nullptr);
    return false;
  }
  CodeNest& nest = *m_pCtx->m_pNest;
  if (nest.m_pLocalVars && nest.m_pLocalVars->GetLocalVarAs(name)) {
    OnError(msgVariableNameClash, name.c_str(), nullptr);
    return false;
  }
  for (const CodeNest* outer = nest.m_pParent.get(); outer; outer = outer->m_pParent.get()) {
    if (outer->m_pLocalVars && outer->m_pLocalVars->GetLocalVarAs(name)) {
      OnWarning(msgShadowedVariable, 3, name.c_str(), nullptr);
      break;
    }
  }
  return CheckLocalVarType(name, type);
}

bool LCompiler::CheckLocalVarType(const LString& name, const LType& type) {
  if (type.m_modifiers & kLocalForbiddenModifiers)
    OnWarning(msgBadLocalModifier, 3, name.c_str(), TypeText(type).c_str());
  // Types up to typeDouble and pointers may carry modifierFetchAddr; for other types it is an
  // error.
  if (type.m_code > typeDouble && (type.m_modifiers & modifierFetchAddr) && type.m_code != typePointer &&
      !type.IsPointer())
    OnError(msgAddressNotFetchable, name.c_str(), TypeText(type).c_str());
  return true;
}

// Reserves the slot and registers the name but emits no code; growing the frame at run time is
// left to DeclareLocalVar.
std::shared_ptr<LLocalVar> LCompiler::AddNestLocalVar(const LString& name, const LType& type) {
  if (!m_pCtx || !m_pCtx->m_pNest || !CheckLocalVarName(name, type)) return nullptr;
  std::shared_ptr<LLocalVarArray> array = m_pCtx->m_pNest->GetLocalVarArray();
  std::shared_ptr<LLocalVar> variable = array->AllocLocalVar(type);
  if (!variable) {
    // Too large for any frame.
    OnError(msgVariableNotDefinable, name.c_str(), nullptr);
    return nullptr;
  }
  array->SetLocalVarName(name, variable);
  return variable;
}

std::shared_ptr<LLocalVar> LCompiler::DeclareLocalVar(const LString& name, const LType& type) {
  // Pending temporaries go first, because a new variable takes the next words of the same stack
  // they would still occupy.
  FlushFreeStack();
  const bool inCode = m_pCtx && m_pCtx->m_pCodeBuffer && m_pCtx->m_pNest;
  const size_t wordsBefore = inCode ? m_pCtx->m_pCodeBuffer->m_code.size() : 0;
  const int32_t before = inCode && m_pCtx->m_pNest->m_pLocalVars ? m_pCtx->m_pNest->m_pLocalVars->m_count : 0;
  std::shared_ptr<LLocalVar> variable = AddNestLocalVar(name, type);
  if (inCode) {
    const int32_t after = m_pCtx->m_pNest->m_pLocalVars ? m_pCtx->m_pNest->m_pLocalVars->m_count : 0;
    // The growth is measured from the slot count, not from the type, so the run-time stack moves
    // by exactly what the array reserved and no code is emitted if it did not grow.
    if (after > before) AddCode(codePushAlloc, 0, 0, 0, after - before);
  } else {
    OnError(msgStatementNotAllowedHere, nullptr, nullptr);
  }
  // Chaining follows the allocation, since the instruction refers to a slot that must exist by
  // then.
  if (variable) ChainLocalObject(variable);
  if (inCode) m_pCtx->m_nDeclarationWords += uint32_t(m_pCtx->m_pCodeBuffer->m_code.size() - wordsBefore);
  if (type.IsStructure() || type.IsDataArray())
    OnWarning(msgLocalStructureOrArray, 4, name.c_str(), TypeText(type).c_str());
  return variable;
}

void LCompiler::ChainLocalObject(const std::shared_ptr<LLocalVar>& variable) {
  if (!variable) return;
  // The operand is the slot offset plus one: m_offset 4 is emitted as 5. Other storage kinds get
  // no chain entry.
  if (variable->m_storage == LLocalVar::storageObject || variable->m_storage == LLocalVar::storagePointer)
    AddCode(codeMakeChain, 0, 0, 0, 0, uint64_t(int64_t(variable->m_offset) + 1));
}

// Turns the value into a variable without copying it: the words already on the stack become frame
// slots, so no codePushAlloc is needed. Returns null if the value cannot be placed or the frame
// would exceed kMaxWords.
std::shared_ptr<LLocalVar> LCompiler::DeclareLocalVarWithInit(XValue value) {
  if (!m_pCtx || !m_pCtx->m_pNest || !value) return nullptr;
  std::shared_ptr<LLocalVarArray> array = m_pCtx->m_pNest->GetLocalVarArray();
  const int64_t base = array->GetBase() + array->m_count;
  value = GetValueOnStack(value);
  if (!value) return nullptr;
  if (value->IsFetchAddrType()) OnError(msgFetchAddrNotAllowed, nullptr, nullptr);
  if (!CheckLocalVarType(LString(), value->m_value.m_type)) return nullptr;
  LExprValueList& stack = m_pCtx->m_arrayValueStack;
  const int32_t position = stack.IndexOf(value.get());
  const int32_t count = stack.GetCount();
  std::shared_ptr<LLocalVar> variable;
  if (base + count > int64_t(LStackBuffer::kMaxWords)) {
    OnError(msgVariableNotDefinable, nullptr, nullptr);
    return nullptr;
  }
  // Everything on the value stack is taken over, not just the value, as the words below it are
  // there too. With m_count 3, two values and the wanted one at position 1, m_count becomes 5 and
  // the slot is 5 - 2 + 1 = 4. The list is then cleared, or the same words would also be released
  // as temporaries.
  array->m_count += count;
  if (position >= 0) variable = array->PutLocalVarAt(array->m_count - count + position, value->m_value.m_type);
  stack.clear();
  return variable;
}

std::shared_ptr<LLocalVar> LCompiler::DeclareNamedLocalVarWithInit(const LString& name, XValue value) {
  std::shared_ptr<LLocalVar> variable = DeclareLocalVarWithInit(std::move(value));
  // The slot exists before the name is checked, because the type comes from it. On a name clash it
  // stays counted but unnamed, so the frame still matches the stack.
  if (!variable || !CheckLocalVarName(name, variable->m_value.m_type)) return nullptr;
  m_pCtx->m_pNest->GetLocalVarArray()->SetLocalVarName(name, variable);
  return variable;
}

}  // namespace Vantor

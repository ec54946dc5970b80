// Statements that do not begin with a control word: declarations (their
// modifiers, default access and declarators), local variable definitions
// with their initialisers, auto variables, and expression statements.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

constexpr uint32_t kAccessBits = 0x3;

bool IsStructureClass(LNamespace* scope) { return dynamic_cast<LStructureClass*>(scope) != nullptr; }
bool IsClass(LNamespace* scope) { return dynamic_cast<LClass*>(scope) != nullptr; }

LCompiler::XValue ElementTarget(const LType& type, const LCompiler::XValue& pointer, int64_t offset) {
  auto element = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
  element->SetKindWith(LExprValue::exprDerefAddress, pointer, LExprValue::ConstInteger(offset));
  return element;
}

}  // namespace

bool LCompiler::ReadNameDimensions(LStringParser& parser, LType& type, const NamespaceList* namespaces) {
  if (!parser.CheckNextChars(u"[") || !type.IsPrimitiveOrStructure() || !m_vm) return true;
  std::vector<uint32_t> dimensions;
  int64_t bytes = type.GetDataBytes();
  while (parser.HasNextChars(u"[")) {
    const int64_t n = EvalConstExprAsInteger(parser, *m_vm, namespaces);
    if (n <= 0 || n > INT32_MAX || __builtin_mul_overflow(bytes, n, &bytes) || bytes > INT32_MAX) {
      OnError(msgBadArrayLength, nullptr, LString().IntegerOf(n).c_str());
      return false;
    }
    if (!parser.HasNextChars(u"]")) {
      OnError(msgUnmatchedBracket, nullptr, nullptr);
      return false;
    }
    dimensions.push_back(uint32_t(n));
  }
  LClass* cls = m_vm->GetDataArrayClassOf(LType(type.m_code <= typeDouble ? LType(type.m_code) : LType(type.m_class)),
                                          dimensions);
  if (!cls) {
    OnError(msgBadArrayLength, nullptr, nullptr);
    return false;
  }
  type = LType(cls, type.m_modifiers);
  return true;
}

void LCompiler::ParseDeclarationOrExpression(LStringParser& parser, const NamespaceList* namespaces) {
  if (parser.HasNextChars(u";")) return;
  const uint32_t start = parser.GetIndex();
  if (ParseConstructorDefinition(parser, 0, namespaces)) return;
  LType type;
  if (parser.NextTypeExpr(type, false, m_vm, namespaces, true, true)) {
    const uint32_t afterType = parser.GetIndex();
    LString token;
    const int32_t tokenClass = parser.NextToken(token);
    // "Type operator sym (...)" defines an operator function.
    if (tokenClass != 0 && FindOperator(token) < 0 && (FindReservedWord(token) < 0 || token == u"operator")) {
      parser.SeekIndex(afterType);
      ParseDeclarators(parser, 0, type, namespaces);
      return;
    }
  }
  parser.SeekIndex(start);
  XValue value;
  ParseExpression(value, parser, namespaces, u";", prioritySemicolon);
  value.reset();
  FlushFreeStack();
  ExpectSemicolon(parser);
}

void LCompiler::ParseModifiedDeclaration(LStringParser& parser, uint32_t modifiers, const NamespaceList* namespaces) {
  modifiers = ParseModifiers(parser, modifiers, 0x400);
  if (ParseConstructorDefinition(parser, modifiers, namespaces)) return;
  LType type;
  if (parser.NextTypeExpr(type, true, m_vm, namespaces, true, true)) {
    ParseDeclarators(parser, modifiers, type, namespaces);
    return;
  }
  if (!m_errStatement) OnError(msgMissingType, nullptr, nullptr);
  parser.PassExpression(u";", u"}");
}

uint32_t LCompiler::GetDefaultAccess(uint32_t modifiers) const {
  const LPtr<LNamespace> scope = GetCurrentNamespace();
  if (!scope) return modifiers;
  if (!IsClass(scope.Ptr())) {
    if (!(modifiers & kAccessBits)) modifiers |= accessPublic;
    return modifiers | modifierStatic;
  }
  if (!(modifiers & kAccessBits)) modifiers |= IsStructureClass(scope.Ptr()) ? accessPublic : accessPrivate;
  return modifiers;
}

void LCompiler::ParseDeclarators(LStringParser& parser, uint32_t modifiers, const LType& type,
                                 const NamespaceList* namespaces) {
  LType declared(type);
  declared.m_modifiers = GetDefaultAccess(modifiers | type.m_modifiers);
  const LPtr<LNamespace> scope = GetCurrentNamespace();
  for (;;) {
    LString name;
    parser.NextToken(name);
    if (!IsValidUserName(name.c_str())) {
      if (name == u"operator") {
        ParseOperatorDefinition(parser, modifiers, type, namespaces);
      } else {
        OnError(msgReservedUserName, name.c_str(), nullptr);
        parser.PassExpression(u";", u"}");
      }
      return;
    }
    LType variableType(declared);
    if (!ReadNameDimensions(parser, variableType, namespaces)) {
      parser.PassExpression(u";", u"}");
      return;
    }
    if (parser.HasNextChars(u"(")) {
      if (scope) {
        // A function head ends the declaration: its body or ";" is read.
        ParseFunctionDefinition(parser, modifiers, type, name, namespaces);
        return;
      }
      DefineLocalVariable(variableType, name, parser, namespaces, true);
    } else if (scope) {
      DefineScopeVariable(parser, scope.Ptr(), variableType, name, namespaces, u",;");
    } else {
      DefineLocalVariable(variableType, name, parser, namespaces, false);
    }
    if (m_errStatement) return;
    const char16_t next = parser.HasNextChars(u",;");
    if (next == u';') return;
    if (next != u',') {
      OnError(msgMissingToken, u",", nullptr);
      parser.PassExpression(u";", u"}");
      return;
    }
    m_strComment.clear();
    FlushFreeStack();
  }
}

void LCompiler::DefineLocalVariable(const LType& type, const LString& name, LStringParser& parser,
                                    const NamespaceList* namespaces, bool withParentheses) {
  const auto skip = [&] { parser.PassExpression(withParentheses ? u")" : u"", u";}"); };
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer || !m_pCtx->m_pNest) {
    OnError(msgStatementNotAllowedHere, nullptr, nullptr);
    skip();
    return;
  }
  std::shared_ptr<LLocalVar> variable = DeclareLocalVar(name, type);
  if (!variable) {
    skip();
    return;
  }
  if (!withParentheses) {
    if (parser.HasNextChars(u"=")) {
      ParseVariableInitializer(parser, variable, namespaces, u",;");
    } else if (type.m_code > typeDouble && (type.m_modifiers & modifierFetchAddr)) {
      OnError(msgFetchAddrNeedsInitializer, name.c_str(), nullptr);
    }
    return;
  }
  if (!type.IsStructure()) {
    ParseVariableInitializer(parser, variable, namespaces, u")");
    if (m_errStatement) {
      parser.PassExpression(u")", u";}");
      return;
    }
    if (!parser.HasNextChars(u")")) {
      OnError(msgUnmatchedParenthesis, nullptr, nullptr);
      parser.PassExpression(u")", u";}");
    }
    return;
  }
  // A structure constructed with arguments by its "<init>".
  LClass* cls = type.GetStructureClass();
  std::vector<XValue> arguments;
  std::vector<LType> types;
  if (!parser.HasNextChars(u")")) {
    for (;;) {
      XValue argument;
      ParseExpression(argument, parser, namespaces, u",)};", priorityComma);
      if (!argument || m_errStatement) {
        parser.PassExpression(u")", u";}");
        return;
      }
      types.push_back(argument->m_value.m_type);
      arguments.push_back(std::move(argument));
      if (parser.HasNextChars(u",")) continue;
      if (parser.HasNextChars(u")")) break;
      OnError(msgUnmatchedParenthesis, nullptr, nullptr);
      parser.PassExpression(u")", u";}");
      return;
    }
  }
  LFunctionObj* constructor = nullptr;
  if (cls) {
    LFunctionTable& table = cls->GetFunctionTable();
    const int32_t index = table.FindCallableFunction(u"<init>", types, nullptr, uint32_t(AccessLevelOf(cls)));
    if (index >= 0) constructor = table.GetFunctionAt(index);
  }
  if (!constructor) {
    LString className;
    if (cls) cls->GetFullName(className);
    OnError(msgNoMatchingConstructor, className.c_str(), TypeListText(types).c_str());
    return;
  }
  LPtr<LFunctionObj> hold(constructor);
  XValue result;
  CompileFunctionCall(result, constructor, arguments, variable);
}

void LCompiler::ParseVariableInitializer(LStringParser& parser, XValue target, const NamespaceList* namespaces,
                                         const char16_t* stops) {
  if (!target) return;
  NestingLevel level;
  if (level.Exceeded()) {
    OnError(msgTooComplex, nullptr, nullptr);
    parser.PassExpression(u"", stops);
    return;
  }
  const LType type = target->m_value.m_type;
  const bool dataArray = type.IsDataArray();
  const bool structure = !dataArray && type.IsStructure() && !type.IsPointer();
  if (!dataArray && !structure) {
    XValue value;
    ParseExpression(value, parser, namespaces, stops, prioritySemicolon);
    if (value && !m_errStatement) value = CastValueTo(value, type);
    if (!value || m_errStatement) {
      parser.PassExpression(u"", stops);
      return;
    }
    if (type.m_code > typeDouble && (type.m_modifiers & modifierFetchAddr)) {
      const int32_t slot = FindLocalVarOf(target);
      if (slot < 0) {
        OnError(msgFetchAddrNotAllowed, nullptr, nullptr);
        return;
      }
      value = FetchAddress(value, 0, 0, GetLocalVarAt(slot), false);
      if (!value || m_errStatement) return;
    }
    if ((type.m_modifiers & modifierConst) && value->IsConstExpr()) {
      // A constant: later uses of the variable fold.
      XValue constant = ResolveValue(value);
      if (constant && constant->IsConstExpr()) {
        target->m_value = constant->m_value;
        target->m_value.m_type = type;
        target->m_flagConstExpr = true;
      }
    }
    StoreValue(std::move(target), std::move(value), true);
    FlushFreeStack();
    return;
  }
  const char16_t* closing = dataArray ? u"]" : u"}";
  if (!parser.HasNextChars(dataArray ? u"[" : u"{")) {
    OnError(msgInitializerSyntax, nullptr, nullptr);
    parser.PassExpression(u"", stops);
    return;
  }
  // The elements: a data array's by index, a structure's members in the
  // order of their offsets.
  std::vector<std::pair<LType, int64_t>> elements;
  int64_t length = 0;
  if (dataArray) {
    auto* arrayClass = dynamic_cast<LDataArrayClass*>(type.GetDataArrayClass());
    if (arrayClass) {
      LType elementType;
      arrayClass->GetElementType(elementType);
      length = arrayClass->GetFirstDimension();
      const int64_t bytes = elementType.GetDataBytes();
      elements.emplace_back(elementType, bytes);
    }
  } else if (LClass* cls = type.GetStructureClass()) {
    std::vector<const LArrangement::Element*> members;
    for (const auto& [name, element] : cls->GetPrototypeArrangement().m_members) members.push_back(&element);
    std::sort(members.begin(), members.end(),
              [](const LArrangement::Element* a, const LArrangement::Element* b) { return a->offset < b->offset; });
    for (const auto* member : members) elements.emplace_back(member->type, member->offset);
    length = static_cast<int64_t>(elements.size());
  }
  XValue pointer = MakePointerTo(target);
  target.reset();
  const std::u16string elementStops = std::u16string(u",") + closing;
  const std::u16string skipStops = u";";
  for (int64_t i = 0;; i++) {
    if (parser.HasNextChars(closing)) break;
    if (i > 0) {
      if (!parser.HasNextChars(u",")) {
        OnError(msgElementsNotSeparated, nullptr, nullptr);
        parser.PassExpression(closing, u";");
        return;
      }
      if (parser.HasNextChars(closing)) break;
    }
    if (i >= length) {
      OnError(msgTooManyInitializers, nullptr, nullptr);
      parser.PassExpression(closing, u";");
      return;
    }
    LType elementType;
    int64_t offset = 0;
    if (dataArray) {
      elementType = elements[0].first;
      offset = AddOffsetSaturated(0, i * elements[0].second);
    } else {
      elementType = elements[size_t(i)].first;
      offset = elements[size_t(i)].second;
    }
    ParseVariableInitializer(parser, ElementTarget(elementType, pointer, offset), namespaces, elementStops.c_str());
    if (m_errStatement) {
      parser.PassExpression(closing, u";");
      return;
    }
  }
  pointer.reset();
  FlushFreeStack();
}

void LCompiler::ParseAuto(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  LString name;
  parser.NextToken(name);
  if (!IsValidUserName(name.c_str())) {
    OnError(msgReservedUserName, name.c_str(), nullptr);
    if (name != u";") parser.PassExpression(u";", u"}");
    return;
  }
  if (!parser.HasNextChars(u"=")) {
    OnError(msgAutoWithoutInitializer, name.c_str(), nullptr);
    parser.PassExpression(u";", u"}");
    return;
  }
  XValue value;
  ParseExpression(value, parser, namespaces, u";", prioritySemicolon);
  if (value && !m_errStatement) value = ResolveValue(value);
  if (!parser.HasNextChars(u";")) {
    OnError(msgMissingSemicolon, nullptr, nullptr);
    parser.PassExpression(u";", u"}");
  }
  if (!value || m_errStatement) return;
  if (const LPtr<LNamespace> scope = GetCurrentNamespace()) {
    if (!value->IsConstExpr()) {
      OnError(msgInitializerNotConstant, name.c_str(), nullptr);
      return;
    }
    LType type = value->m_value.m_type;
    type.m_modifiers = GetDefaultAccess(type.m_modifiers & ~kAccessBits);
    DefineConstScopeVariable(scope.Ptr(), type, name, value);
    return;
  }
  if (!CheckProcedureScope()) return;
  DeclareNamedLocalVarWithInit(name, std::move(value));
}

}  // namespace Vantor

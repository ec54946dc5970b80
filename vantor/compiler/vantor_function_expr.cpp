// Function expressions: the capture list, the parameters, the this class
// and return type, the body compiled as a function of its own and the
// closure object made where the expression stands; and function names met
// by function types, turned into one function object of that type.
#include <memory>
#include <mutex>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// A non-null placeholder for the failure paths below, so result still points at a value after an
// error has been reported.
LCompiler::XValue DefaultValue() { return std::make_shared<LExprValue>(); }

LString TypeName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

// A null scope gives an empty name, so callers may pass a class without testing it first.
LString FullNameOf(LNamespace* scope) {
  LString name;
  if (scope) scope->GetFullName(name);
  return name;
}

// The function as a shareable constant of the type.
LCompiler::XValue FunctionConstant(const LType& type, LFunctionObj* function) {
  // Callers pass a bare pointer owned elsewhere, by a function list, a local candidate vector or
  // another constant, so a reference is added before the new value is built on it.
  LPtr<LFunctionObj>::AddRef(function);
  return std::make_shared<LExprValue>(type, function, true, true, LExprValue::exprValue);
}

}  // namespace

// Called once "[" is consumed; fills names and values in step, one pair per capture. "[]" succeeds
// with both empty, "[a, b]" gives two pairs, "[a b]" ends in msgCaptureNotSymbol, and "[a,]" in
// msgSyntaxError because a word must follow the comma.
bool LCompiler::ParseCaptureList(LStringParser& parser, std::vector<LString>& names, std::vector<XValue>& values,
                                 const NamespaceList* namespaces) {
  if (parser.HasNextChars(u"]")) return true;
  for (;;) {
    LString word;
    if (parser.NextToken(word) != LStringParser::tokenWord) {
      OnError(msgSyntaxError, nullptr, nullptr);
      break;
    }
    XValue value = ResolveSymbol(word, &parser, namespaces);
    if (!value) {
      OnError(msgUndefinedSymbol, word.c_str(), nullptr);
      break;
    }
    // Taken where the expression stands, not when the function runs.
    value = LoadValue(value);
    if (!value || m_errStatement != 0) break;
    names.push_back(word);
    values.push_back(std::move(value));
    const char16_t next = parser.HasNextChars(u",]");
    if (next == u']') break;
    if (next == u',') continue;
    OnError(msgCaptureNotSymbol, nullptr, nullptr);
    break;
  }
  // The outcome rests on m_errStatement, not on how the loop ended. On failure the vectors may
  // hold the captures read so far, and the caller must not use them.
  if (m_errStatement != 0) {
    parser.PassExpression(u"]", u"};");
    return false;
  }
  return true;
}

// Reads, in this order, an optional capture list, the parenthesised parameters, an optional const,
// an optional class name, an optional ":" with the return type, then hands over to
// CompileFunctionBody for the braces. Each step that fails leaves a default value in result and
// returns at once.
void LCompiler::ParseFunctionExpr(XValue& result, LStringParser& parser, const NamespaceList* namespaces) {
  std::vector<LString> names;
  std::vector<XValue> values;
  if (parser.HasNextChars(u"[") && !ParseCaptureList(parser, names, values, namespaces)) {
    result = DefaultValue();
    return;
  }
  auto prototype = std::make_shared<LPrototype>();
  if (!parser.HasNextChars(u"(")) {
    OnError(msgNoArguments, u"function", nullptr);
    result = DefaultValue();
    return;
  }
  ParseArgumentList(parser, *prototype, namespaces, u")};");
  if (m_errStatement != 0) {
    parser.PassExpression(u")", u"};");
    result = DefaultValue();
    return;
  }
  if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  const bool isConst = parser.HasNextToken(u"const");
  // The token after ")" is read before it is known to be a class name. If it is something else,
  // such as ":" or "{", the index is put back so that the checks further on still find it.
  const uint32_t at = parser.GetIndex();
  LString token;
  const int32_t tokenClass = parser.NextToken(token);
  LClass* thisClass = nullptr;
  if (tokenClass == LStringParser::tokenWord) {
    XValue named = ResolveSymbol(token, &parser, namespaces);
    thisClass = named ? named->GetConstClass() : nullptr;
    if (!thisClass) {
      OnError(msgUndefinedClass, token.c_str(), nullptr);
      result = DefaultValue();
      return;
    }
  } else if (isConst) {
    // A const function expression names the class it is a method of.
    OnError(msgSyntaxError, u"function()const", nullptr);
    result = DefaultValue();
    return;
  } else {
    parser.SeekIndex(at);
  }
  // Set before the body is compiled, because CompileFunctionBody both looks up a function class by
  // this prototype and copies it for the body.
  if (thisClass) prototype->SetThisClass(thisClass, isConst);
  // Without ":" the return type stays as LPrototype initialised it.
  if (parser.HasNextChars(u":")) {
    NamespaceList list;
    GetNamespaceList(list, namespaces);
    LType type;
    if (!parser.NextTypeExpr(type, true, m_vm, &list, true, true)) {
      if (m_errStatement == 0) OnError(msgSyntaxError, nullptr, nullptr);
      result = DefaultValue();
      return;
    }
    prototype->m_returnType = type;
  }
  CompileFunctionBody(result, parser, prototype, names, values, namespaces);
}

// Compiles the braces into a separate code buffer, then emits into the enclosing code the creation
// of a closure object and the constructor call that receives the captured values. names and values
// run parallel and must have equal length.
void LCompiler::CompileFunctionBody(XValue& result, LStringParser& parser, const std::shared_ptr<LPrototype>& prototype,
                                    const std::vector<LString>& names, const std::vector<XValue>& values,
                                    const NamespaceList* namespaces) {
  // Bodies can hold further function expressions, which come back here by recursion; the level
  // bounds that depth.
  NestingLevel level;
  if (level.Exceeded()) {
    OnError(msgTooComplex, nullptr, nullptr);
    parser.PassExpression(u"}", nullptr);
    result = DefaultValue();
    return;
  }
  if (!m_vm || !prototype || names.size() != values.size()) {
    OnError(msgMissingImplementation, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  LClass* plain = m_vm->GetFunctionClassAs(nullptr, prototype);
  // The captures go into a copy, so the prototype behind plain keeps only the declared signature.
  auto body = std::make_shared<LPrototype>(*prototype);
  for (size_t i = 0; i < values.size(); i++) {
    // A null value still adds an entry, with a default type, so types, names and values keep the
    // same indices.
    body->m_captureTypes.push_back(values[i] ? values[i]->m_value.m_type : LType());
    body->m_captureNames.push_back(names[i]);
  }
  if (!parser.HasNextChars(u"{")) {
    OnError(msgMissingImplementation, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  auto code = std::make_shared<LCodeBuffer>();
  if (m_pCtx && m_pCtx->m_pCodeBuffer && m_pCtx->m_pCodeBuffer->m_source)
    code->SetSourceFile(m_pCtx->m_pCodeBuffer->m_source);
  // The buffer is still empty here; body shares it by pointer and so sees the code that is added
  // later.
  body->SetCode(code, 0);

  // The body first, in a context of its own: nothing of the enclosing
  // expression is emitted before it is complete.
  NamespaceList list;
  GetNamespaceList(list, namespaces);
  // The body is compiled with a clean error state, since an error inside it must not be mixed with
  // that of the enclosing statement. m_nErrors is only noted, not restored: the difference
  // afterwards tells whether the body failed.
  const int32_t savedError = m_errStatement;
  const uint32_t savedStatement = m_iStatementPos;
  const LString savedComment = m_strComment;
  const int32_t errorsBefore = m_nErrors;
  m_errStatement = 0;
  std::shared_ptr<Context> ctx = BeginFunction(u"function", CodeNest::nestFunction, body, code);
  ParseStatementList(parser, &list, u"}");
  // Tested before EndFunction but reported after it, so the context is ended on both paths and the
  // message falls under the restored enclosing statement.
  const bool closed = parser.HasNextChars(u"}");
  EndFunction(ctx);
  m_errStatement = savedError;
  m_iStatementPos = savedStatement;
  m_strComment = savedComment;
  if (!closed) {
    OnError(msgUnmatchedBrace, nullptr, nullptr);
    parser.PassExpression(u"}", nullptr);
    result = DefaultValue();
    return;
  }
  if (m_nErrors != errorsBefore) {
    // The body's own messages are out; the enclosing statement stops.
    if (m_errStatement == 0) m_errStatement = msgSyntaxError;
    result = DefaultValue();
    return;
  }
  LClass* closure = m_vm->GetFunctionClassAs(plain, body);
  if (!closure) {
    OnError(msgNoMatchingConstructor, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  std::vector<LType> types;
  TypesOfValues(types, values);
  LPtr<LFunctionObj> constructor;
  {
    // The lock covers only the lookup in the function table; the call itself is compiled after it
    // is released. A negative index leaves constructor null, which is reported below.
    std::lock_guard<std::recursive_mutex> lock(closure->GetLock());
    const LFunctionTable& table = closure->m_functionTable;
    const int32_t index =
        table.SelectVariation(table.FindVariation(u"<init>"), types, nullptr, uint32_t(AccessLevelOf(closure)));
    if (index >= 0) constructor = table.GetFunctionAt(index);
  }
  if (!constructor) {
    OnError(msgNoMatchingConstructor, FullNameOf(closure).c_str(), TypeListText(types).c_str());
    result = DefaultValue();
    return;
  }
  // The object has to exist before the constructor call, which takes it as its target and the
  // captures as arguments. With captures a and b, types has two entries and the call passes a and
  // b in that order.
  XValue object = EmitNewObject(closure);
  if (!object || m_errStatement != 0) {
    result = DefaultValue();
    return;
  }
  XValue made;
  CompileFunctionCall(made, constructor.Ptr(), values, object);
  // What the constructor call yields is dropped; the value of the whole expression is the object.
  made.reset();
  result = std::move(object);
}

// Turns a value that names functions into a constant of the given type, trying each form of value
// in turn. On failure it reports an error and returns the value unchanged, so the returned pointer
// alone does not tell success. A null value comes back without a message.
LCompiler::XValue LCompiler::CastFunctionValueTo(const XValue& value, const LType& type) {
  if (!value) return value;
  LFunctionClass* functionClass = nullptr;
  if (type.m_code == typeObject) functionClass = dynamic_cast<LFunctionClass*>(type.m_class);
  // A type that is not a function class falls back to the machine's general function class. If no
  // prototype comes of it, wanted is null and no signature is compared.
  if (!functionClass && m_vm) functionClass = dynamic_cast<LFunctionClass*>(m_vm->GetFunctionClass());
  const std::shared_ptr<LPrototype> wanted = functionClass ? functionClass->m_prototype : nullptr;
  const LString typeName = TypeName(type);
  if (value->IsKind2WithList()) {
    const LFunctionList& list = *value->m_pFuncList;
    const LString name =
        list.m_functions.empty() || !list.m_functions[0] ? LString() : list.m_functions[0]->m_name;
    if (wanted) {
      // The first equivalent function in list order wins, and null entries are skipped.
      for (const LPtr<LFunctionObj>& function : list.m_functions)
        if (function && function->IsEquivalent(*wanted)) return FunctionConstant(type, function.Ptr());
      OnError(msgNoMatchingFunction, name.c_str(), typeName.c_str());
      return value;
    }
    if (list.m_functions.empty() || !list.m_functions[0]) {
      OnError(msgNoMatchingFunction, name.c_str(), typeName.c_str());
      return value;
    }
    // Two or more functions with no signature to choose by are reported as ambiguous, yet the
    // first is still returned as a constant.
    if (list.m_functions.size() >= 2) OnError(msgAmbiguousCall, name.c_str(), nullptr);
    return FunctionConstant(type, list.m_functions[0].Ptr());
  }
  if (value->IsKind3WithTable()) {
    LClass* cls = value->m_pFuncClass;
    const std::vector<int32_t> indices = *value->m_pFuncIndices;
    std::vector<LPtr<LFunctionObj>> candidates;
    {
      // Candidates are gathered under the class lock and compared after its release. Null entries
      // are left out here, so the loop below needs no null test.
      std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
      for (int32_t index : indices)
        if (LFunctionObj* function = cls->m_functionTable.GetFunctionAt(index)) candidates.emplace_back(function);
    }
    if (wanted) {
      for (const LPtr<LFunctionObj>& function : candidates)
        if (function->IsEquivalent(*wanted)) return FunctionConstant(type, function.Ptr());
      OnError(msgNoMatchingFunction, nullptr, typeName.c_str());
      return value;
    }
    if (candidates.empty()) {
      OnError(msgNoMatchingFunction, nullptr, typeName.c_str());
      return value;
    }
    if (indices.size() >= 2) OnError(msgAmbiguousCall, nullptr, nullptr);
    return FunctionConstant(type, candidates[0].Ptr());
  }
  if (value->IsKind4WithDef()) {
    // The definition is untyped, and its leading int32 tells the two layouts apart: nonzero is
    // unary, zero binary. Both structures must therefore keep that field first.
    const bool unary = *static_cast<const int32_t*>(value->m_pOperatorDef) != 0;
    const auto* unaryDef = static_cast<const LUnaryOperator*>(value->m_pOperatorDef);
    const auto* binaryDef = static_cast<const LBinaryOperator*>(value->m_pOperatorDef);
    LClass* owner = unary ? unaryDef->ownerClass : binaryDef->ownerClass;
    const OperatorDesc* desc = GetOperatorDesc(unary ? unaryDef->code : binaryDef->code);
    // Operators are not converted; the name is built just for the message. An owner Foo with
    // symbol "[" and closing "]" gives "Foo::operator []".
    LString name;
    if (owner) name = FullNameOf(owner) + u"::";
    name += u"operator ";
    if (desc && desc->symbol) name += desc->symbol;
    if (desc && desc->closing) name += desc->closing;
    OnError(msgCannotConvert, name.c_str(), typeName.c_str());
    return value;
  }
  // Types up to typeDouble are ruled out before m_object is examined. A constant that holds no
  // function object falls through to the null case below.
  if (value->m_kind <= LExprValue::exprNamespace && value->IsConstExpr() &&
      value->m_value.m_type.m_code > typeDouble) {
    if (LFunctionObj* function = dynamic_cast<LFunctionObj*>(value->m_value.m_object.Ptr())) {
      if (wanted && !function->IsEquivalent(*wanted)) {
        OnError(msgCannotConvert, TypeName(value->m_value.m_type).c_str(), typeName.c_str());
        return value;
      }
      return FunctionConstant(type, function);
    }
  }
  // A constant object value with no object becomes a null constant of the wanted type, without a
  // signature check.
  if (value->m_kind == LExprValue::exprValue && value->IsConstExpr() && value->m_value.m_type.m_code >= typeObject &&
      !value->m_value.m_object)
    return std::make_shared<LExprValue>(type, nullptr, true, false, LExprValue::exprValue);
  OnError(msgCannotConvert, TypeName(value->m_value.m_type).c_str(), typeName.c_str());
  return value;
}

}  // namespace Vantor

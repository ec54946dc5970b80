// return (the value to the return register, the finally clauses left on
// the way out), with (an object whose members plain names reach) and
// synchronized (an object's monitor held over a statement).
#include <cstdint>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_stack_buffer.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"

namespace Vantor {

namespace {

bool IsVoid(const LType& type) { return type.m_code == typeObject && !type.m_class; }

}  // namespace

void LCompiler::ParseReturn(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer || !m_pCtx->m_pNest) {
    OnError(msgStatementNotAllowedHere, nullptr, nullptr);
    parser.PassExpression(u";", u"}");
    return;
  }
  m_pCtx->m_pNest->m_flagReturned = 1;
  const std::shared_ptr<LPrototype> prototype = m_pCtx->m_pPrototype;
  const LType returnType = prototype ? prototype->m_returnType : LType();
  if (!IsVoid(returnType)) {
    XValue value;
    ParseExpression(value, parser, namespaces, u";", prioritySemicolon);
    if (value && !m_errStatement) value = CastValueTo(value, returnType);
    if (value && !m_errStatement) value = GetValueOnStack(value);
    if (value && value->IsFetchAddrType()) OnError(msgFetchAddrReturn, nullptr, nullptr);
    if (value && !m_errStatement) {
      const int32_t index = GetStackIndex(value);
      const int32_t typeCode = value->m_value.m_type.m_code;
      // The move into the return register takes that register's own
      // reference: an addref here would leave one behind per return.
      value.reset();
      const int32_t freed = CountFreeStackTop();
      PopExprValues(freed);
      AddCode(codeMoveRval, uint32_t(index < 0 ? 0 : index), 0, uint32_t(typeCode), freed);
    }
    if (!parser.HasNextChars(u";")) {
      OnError(msgMissingSemicolon, nullptr, nullptr);
      parser.PassExpression(u";", u"}");
    }
  } else if (!parser.HasNextChars(u";")) {
    OnError(msgMissingSemicolonAfterReturn, nullptr, nullptr);
    parser.PassExpression(u";", u"}");
  }
  FlushFreeStack();
  // A finally clause's own try statement is not finalised again.
  const CodeNest* passedTry = nullptr;
  for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
    if (nest->m_type == CodeNest::nestFinally) {
      // imm 1: the value just returned stays in the return register.
      AddCode(codeFinallyLeave, 0, 0, 0, 1);
      passedTry = nest->m_pParent.get();
    } else if (nest->m_type == CodeNest::nestTry && nest != passedTry) {
      AddCode(codeFinally);
    }
  }
  AddCode(codeFuncLeave);
  // The caller releases this and the arguments itself; only the captured
  // values are the callee's to pop.
  const int32_t captures = prototype ? static_cast<int32_t>(prototype->m_captureTypes.size()) : 0;
  AddCode(codeReturn, 0, 0, 0, captures);
}

void LCompiler::ParseWith(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassStatement();
    return;
  }
  FlushFreeStack();
  NestGuard guard(this, PushNest(CodeNest::nestWith));
  std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  if (!parser.HasNextChars(u"(")) {
    OnError(msgMissingToken, u"(", nullptr);
    parser.PassStatement();
    return;
  }
  XValue value;
  ParseExpression(value, parser, namespaces, u")", prioritySemicolon);
  if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  if (value && !m_errStatement) {
    if (value->IsConstExpr()) nest->m_xvalObject = value;
    else nest->m_xvalObject = DeclareLocalVarWithInit(GetValueOnStack(value));
  }
  value.reset();
  ParseStatement(parser, namespaces);
  guard.Close();
}

void LCompiler::ParseSynchronized(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!parser.HasNextChars(u"(")) {
    ParseModifiedDeclaration(parser, modifierSynchronized, namespaces);
    return;
  }
  if (!CheckProcedureScope()) {
    parser.PassStatement();
    return;
  }
  FlushFreeStack();
  NestGuard guard(this, PushNest(CodeNest::nestSynchronized));
  std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  XValue value;
  ParseExpression(value, parser, namespaces, u")", prioritySemicolon);
  if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  std::shared_ptr<LLocalVar> variable;
  if (value && !m_errStatement) variable = DeclareLocalVarWithInit(GetValueOnStack(value));
  value.reset();
  nest->m_xvalObject = variable;
  const std::shared_ptr<LLocalVarArray> frame = nest->GetLocalVarArray();
  if (variable && variable->m_value.m_type.IsObjectReference() &&
      frame->GetBase() + frame->m_count + 2 > int64_t(LStackBuffer::kMaxWords)) {
    // The locker's two words would take the frame past the stack.
    OnError(msgVariableNotDefinable, nullptr, nullptr);
  } else if (variable && variable->m_value.m_type.IsObjectReference()) {
    AddCode(codeSynchronize, 0, 0, 0, 0, uint64_t(int64_t(variable->m_offset)));
    frame->m_count += 2;
  } else if (variable) {
    LString text;
    variable->m_value.m_type.GetTypeName(text);
    OnError(msgNotSynchronizable, text.c_str(), nullptr);
  }
  // The body is compiled in every case, its own errors reported.
  m_errStatement = 0;
  ParseStatement(parser, namespaces);
  guard.Close();
}

}  // namespace Vantor

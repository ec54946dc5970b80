// try with its catch and finally clauses, and throw.
//
// A try statement opens a frame of 5 stack words: two pushed word indexes
// (first catch clause, finally clause; -1 while there is none) and the
// three words "try.enter" adds. Both indexes are known only when their
// clause is reached; the pushes are patched then and recorded as jumps,
// so that words inserted before a clause move its index too. A catch
// clause casts the pending exception to its class; a null cast fails the
// clause and jumps on to the next one, the last failure rethrows. The
// finally clause runs as a subroutine of the machine ("finally" calls it,
// "finally.ret" returns); the jumps that leave the statement get their
// calls when the try nest closes.
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_stack_buffer.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

enum : int32_t {
  kTryFrameWords = 5,
  kFinallyFrameWords = 10,
};

constexpr uint64_t kNoClause = ~uint64_t(0);

LString TypeName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

uint64_t PointerBits(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

void AddEndJump(LCompiler::CodeNest& nest, LCompiler::CodePointPtr jump) {
  if (jump) nest.m_arrayBreakJumps.push_back(std::make_shared<LCompiler::JumpPoint>(std::move(jump), nullptr));
}

// A class a catch clause can test: an object type that is no data array
// and no raw address.
bool IsCatchable(const LType& type) {
  if (!type.IsObjectReference()) return false;
  return !(type.m_code == typeObject && dynamic_cast<LDataArrayClass*>(type.m_class));
}

}  // namespace

void LCompiler::PatchClauseIndex(const CodePointPtr& push, const CodePointPtr& clause) {
  if (LCodeBuffer::Word* word = GetCodeAt(push)) word->imop.word = uint64_t(uint32_t(clause->m_iCode));
  if (m_pCtx) m_pCtx->m_arrayJumps.emplace_back(push, clause);
}

void LCompiler::ParseTry(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassStatement();
    return;
  }
  FlushFreeStack();
  NestGuard guard(this, PushNest(CodeNest::nestTry));
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  const std::shared_ptr<LLocalVarArray> frame = nest->GetLocalVarArray();
  if (frame->GetBase() + frame->m_count + kFinallyFrameWords > int64_t(LStackBuffer::kMaxWords)) {
    // The frame (and a finally clause's words) would pass the stack.
    OnError(msgVariableNotDefinable, nullptr, nullptr);
    parser.PassStatement();
    while (parser.HasNextToken(u"catch") || parser.HasNextToken(u"finally")) {
      if (parser.CheckNextChars(u"(")) parser.PassExpression(u")", nullptr);
      parser.PassStatement();
    }
    return;
  }
  CodePointPtr catchPush = GetCurrentCodePoint(false);
  AddCode(codePushImop, 0, 0, typeInt64, 0, kNoClause);
  CodePointPtr finallyPush = GetCurrentCodePoint(false);
  AddCode(codePushImop, 0, 0, typeInt64, 0, kNoClause);
  AddCode(codeTryEnter);
  frame->m_count += kTryFrameWords;
  nest->m_cpTryCatch = catchPush;
  nest->m_cpTryFinally = finallyPush;

  ParseStatement(parser, namespaces);
  m_errStatement = 0;
  AddEndJump(*nest, EmitJump(nullptr));

  CodePointPtr pending;
  bool first = true;
  while (parser.HasNextToken(u"catch")) {
    ParseCatchClause(parser, *nest, pending, first, namespaces);
    first = false;
    m_errStatement = 0;
  }
  if (pending) {
    // No clause took the exception: it goes on outward.
    FixJumpTo(pending, GetCurrentCodePoint(true));
    AddCode(codePushExcept);
    AddCode(codeAddRef, 0);
    AddCode(codeThrow);
  }
  if (parser.HasNextToken(u"finally")) ParseFinallyClause(parser, *nest, namespaces);
  guard.Close();
}

void LCompiler::ParseCatchClause(LStringParser& parser, CodeNest& tryNest, CodePointPtr& pending, bool first,
                                 const NamespaceList* namespaces) {
  CodePointPtr entry = GetCurrentCodePoint(true);
  if (pending) {
    FixJumpTo(pending, entry);
    pending.reset();
  } else if (first) {
    PatchClauseIndex(tryNest.m_cpTryCatch, entry);
  }
  tryNest.GetLocalVarArray()->Truncate(kTryFrameWords);
  NestGuard guard(this, PushNest(CodeNest::nestCatch));

  if (!parser.HasNextChars(u"(")) {
    AddCode(codeClearExcept);
  } else {
    LType type;
    const bool read = parser.NextTypeExpr(type, true, m_vm, namespaces, true, true);
    if (read && m_errStatement == 0) type = MemberTypeOf(type, 0);
    if (read && m_errStatement == 0 && !IsCatchable(type)) OnError(msgNotCatchable, TypeName(type).c_str(), nullptr);
    if (!read || m_errStatement != 0) {
      if (!read && m_errStatement == 0) OnError(msgNotCatchable, nullptr, nullptr);
      parser.PassExpression(u")", u"{}");
    } else {
      LClass* cls = type.GetClass();
      if (!cls && m_vm) cls = m_vm->GetObjectClass();
      AddCode(codePushExcept);
      AddCode(codePushCast, 0, 0, 0, 1, PointerBits(cls));
      XValue caught = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
      PushExprValue(caught);
      // The cast is null when the class does not match: on to the next
      // clause.
      AddCode(codePushImop, 0, 0, typeObject, 0, 0);
      AddCode(codeOperator2, 1, 0, opEqual, 1, PointerBits(reinterpret_cast<void*>(OpObjectEqual)));
      pending = GetCurrentCodePoint(false);
      AddCode(codeJumpNonZero, 0, 0, 0, 1);
      ChainStackObject(caught);
      AddCode(codeClearExcept);
      bool named = false;
      if (!parser.HasNextChars(u")")) {
        LString name;
        parser.NextToken(name);
        if (!parser.HasNextChars(u")")) {
          OnError(msgUnmatchedParenthesis, nullptr, nullptr);
          parser.PassExpression(u")", u"{}");
        } else if (!IsValidUserName(name.c_str())) {
          OnError(msgReservedUserName, name.c_str(), nullptr);
        } else {
          named = DeclareNamedLocalVarWithInit(name, caught) != nullptr;
        }
      }
      if (!named && IsOnStack(caught)) DeclareLocalVarWithInit(caught);
      caught.reset();
    }
  }
  // The clause's statement is compiled whatever its header reported.
  m_errStatement = 0;
  const uint8_t returned = tryNest.m_flagReturned;
  ParseStatement(parser, namespaces);
  m_errStatement = 0;
  AddEndJump(tryNest, EmitJump(nullptr));
  guard.Close();
  tryNest.m_flagReturned = tryNest.m_flagReturned && returned;
}

void LCompiler::ParseFinallyClause(LStringParser& parser, CodeNest& tryNest, const NamespaceList* namespaces) {
  CodePointPtr entry = GetCurrentCodePoint(true);
  PatchClauseIndex(tryNest.m_cpTryFinally, entry);
  const std::shared_ptr<LLocalVarArray> frame = tryNest.GetLocalVarArray();
  if (frame->m_count > kFinallyFrameWords)
    frame->Truncate(kFinallyFrameWords);
  else
    frame->m_count = kFinallyFrameWords;
  NestGuard guard(this, PushNest(CodeNest::nestFinally));
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  const uint8_t returned = tryNest.m_flagReturned;
  ParseStatement(parser, namespaces);
  m_errStatement = 0;
  FlushFreeStack();
  if (nest->m_pLocalVars && nest->m_pLocalVars->m_count != 0)
    AddCode(codePopFree, 0, 0, 0, nest->m_pLocalVars->m_count);
  AddCode(codeFinallyReturn);
  AddEndJump(tryNest, EmitJump(nullptr));
  guard.Close();
  tryNest.m_flagReturned = returned;
}

void LCompiler::ParseThrow(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer || !m_pCtx->m_pNest) {
    OnError(msgStatementNotAllowedHere, nullptr, nullptr);
    parser.PassExpression(u";", u"}");
    return;
  }
  m_pCtx->m_pNest->m_flagReturned = 1;
  if (parser.HasNextChars(u";")) {
    // The machine throws its null stand-in for a null object.
    AddCode(codePushImop, 0, 0, typeObject, 0, 0);
    AddCode(codeThrow);
    return;
  }
  XValue value;
  ParseExpression(value, parser, namespaces, u";", prioritySemicolon);
  if (!parser.HasNextChars(u";")) {
    OnError(msgMissingSemicolon, nullptr, nullptr);
    parser.PassExpression(u";", u"}");
  }
  if (!value || m_errStatement != 0) return;
  if (value->m_value.m_type.m_code < typeObject) {
    OnError(msgNotThrowable, TypeName(value->m_value.m_type).c_str(), nullptr);
    return;
  }
  value = PrepareOperandValue(value, true);
  // The thrown word carries its own reference: the machine takes it over.
  XValue thrown = DuplicateValue(value, true);
  if (!thrown || m_errStatement != 0) return;
  if (thrown->m_value.m_type.m_code < typeObject) {
    OnError(msgNotThrowable, TypeName(thrown->m_value.m_type).c_str(), nullptr);
    return;
  }
  AddCode(codeThrow);
}

}  // namespace Vantor

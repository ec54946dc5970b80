// if, switch, case and default.
//
// A switch is a chain of comparisons: its value is kept once in a hidden
// local of the switch nest, each case compares its own value with it by
// "==" and a failed comparison jumps to the next case's comparison (the
// nest's m_cpNextCase holds the one jump still waiting for it); the last
// failure reaches default or the end. Statements of a case before any
// default run on into the next case's comparison. From the first case
// after a default, the statements before the label jump over its
// comparison into its statements: otherwise default's statements would
// run on into that comparison, whose failure leads back to default.
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_string_parser.h"

namespace Vantor {

void LCompiler::ParseIf(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassStatement();
    return;
  }
  NestGuard guard(this, PushNest(CodeNest::nestIf));
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  if (!parser.HasNextChars(u"(")) {
    OnError(msgMissingToken, u"(", nullptr);
    parser.PassStatement();
    return;
  }
  XValue condition;
  ParseExpression(condition, parser, namespaces, u")", prioritySemicolon);
  if (condition && m_errStatement == 0) condition = CastToBoolean(condition);
  if (m_errStatement != 0 || !condition) {
    parser.PassStatement();
    return;
  }
  CodePointPtr whenFalse = EmitJumpIfFalse(std::move(condition), nullptr);
  if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  FlushFreeStack();
  AddStatementSourceRange(parser);
  ParseStatement(parser, namespaces);
  if (parser.HasNextToken(u"else")) {
    CodePointPtr toEnd = EmitJump(nullptr);
    if (whenFalse) FixJumpTo(whenFalse, GetCurrentCodePoint(true));
    whenFalse = std::move(toEnd);
    const uint8_t thenReturned = nest->m_flagReturned;
    nest->m_flagReturned = 0;
    ParseStatement(parser, namespaces);
    nest->m_flagReturned = nest->m_flagReturned && thenReturned;
  } else {
    nest->m_flagReturned = 0;
  }
  if (whenFalse) FixJumpTo(whenFalse, GetCurrentCodePoint(true));
  guard.Close();
}

void LCompiler::ParseSwitch(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassStatement();
    return;
  }
  NestGuard guard(this, PushNest(CodeNest::nestSwitch));
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  if (!parser.HasNextChars(u"(")) {
    OnError(msgMissingToken, u"(", nullptr);
    parser.PassStatement();
    return;
  }
  XValue value;
  ParseExpression(value, parser, namespaces, u")", prioritySemicolon);
  if (m_errStatement != 0 || !value) {
    parser.PassStatement();
    return;
  }
  if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  nest->m_xvalSwitch = DeclareLocalVarWithInit(std::move(value));
  if (!nest->m_xvalSwitch || m_errStatement != 0) {
    parser.PassStatement();
    return;
  }
  nest->m_cpNextCase = EmitJump(nullptr);
  if (!parser.HasNextChars(u"{")) {
    OnError(msgMissingToken, u"{", nullptr);
    parser.PassStatement();
    return;
  }
  ParseStatementList(parser, namespaces, u"}");
  if (!parser.HasNextChars(u"}")) {
    OnError(msgUnmatchedBrace, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  nest->m_arrayBreakJumps.push_back(std::make_shared<JumpPoint>(EmitJump(nullptr), nullptr));
  if (nest->m_cpDefault)
    FixJumpTo(nest->m_cpNextCase, nest->m_cpDefault);
  else if (nest->m_cpNextCase)
    nest->m_arrayBreakJumps.push_back(std::make_shared<JumpPoint>(nest->m_cpNextCase, nullptr));
  nest->m_cpNextCase.reset();
  guard.Close();
}

void LCompiler::ParseCase(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassExpression(u":", u";}");
    return;
  }
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  nest->m_flagReturned = 0;
  if (nest->m_type != CodeNest::nestSwitch || !nest->m_xvalSwitch) {
    OnError(msgCaseOutsideSwitch, nullptr, nullptr);
    parser.PassExpression(u":", u";}");
    return;
  }
  // After a default, what runs on from above skips this comparison.
  CodePointPtr intoStatements = nest->m_cpDefault ? EmitJump(nullptr) : nullptr;
  if (nest->m_cpNextCase) FixJumpTo(nest->m_cpNextCase, GetCurrentCodePoint(true));
  nest->m_cpNextCase.reset();
  XValue value;
  ParseExpression(value, parser, namespaces, u":", prioritySemicolon);
  if (value && m_errStatement == 0) {
    XValue equal = CompileBinaryOperator(std::move(value), opEqual, nest->m_xvalSwitch, namespaces);
    if (m_errStatement == 0) nest->m_cpNextCase = EmitJumpIfFalse(std::move(equal), nullptr);
  }
  if (!parser.HasNextChars(u":")) OnError(msgMissingToken, u":", nullptr);
  if (m_errStatement != 0)
    parser.PassExpression(u":", u";}");
  else
    FlushFreeStack();
  if (intoStatements) FixJumpTo(intoStatements, GetCurrentCodePoint(true));
}

void LCompiler::ParseDefault(LStringParser& parser, int32_t, const NamespaceList*) {
  if (!CheckProcedureScope()) {
    parser.PassExpression(u":", u";}");
    return;
  }
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  nest->m_flagReturned = 0;
  if (nest->m_type != CodeNest::nestSwitch) {
    OnError(msgDefaultOutsideSwitch, nullptr, nullptr);
    parser.PassExpression(u":", u";}");
    return;
  }
  if (nest->m_cpDefault)
    OnError(msgDuplicateLabel, u"default", nullptr);
  else
    nest->m_cpDefault = GetCurrentCodePoint(true);
  if (!parser.HasNextChars(u":")) {
    OnError(msgMissingToken, u":", nullptr);
    parser.PassExpression(u":", u";}");
  }
}

}  // namespace Vantor

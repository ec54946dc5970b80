// Keyword statements of Kavren::KSCompiler: the dispatch table, one handler
// per keyword code, and the control statements (for, while, do, if,
// switch, break, continue, return), declarations that begin with a
// modifier or a type keyword and statements that begin with this or
// super. A statement the compiler does not translate makes the whole
// function fail to compile, so it stays with the interpreter.
//
// Every join point (a loop's top, a label, a jump's target) is written
// right after FlushAndResetCache: the code there assumes nothing about
// registers and finds every local current in its frame slot.
#include "kavren/compiler/qlncs_kavren_compiler.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_messages.h"

namespace Kavren {

namespace {

using Kw = KSCodeControl;
using Op = KSCodeOperator;

// The messages of the statements.
constexpr const char16_t* kMessageCaseAfterLocal = u"case 文で初期化されない変数があります";
constexpr const char16_t* kMessageDefaultAfterLocal = u"default 文で初期化されない変数があります";
constexpr const char16_t* kMessageSwitchContinue = u"switch 文ブロックで continue 文は無効です";
constexpr const char16_t* kMessageBreakOutside = u"break 文に対応する反復文がありません";
constexpr const char16_t* kMessageContinueOutside = u"continue 文に対応する反復文がありません";

// Attribute bits of the modifiers.
constexpr uint32_t kAttributeSynchronized = 0x1000;
constexpr uint32_t kAttributeAbstract = 0x200;
constexpr uint32_t kAttributeNative = 0x800;
// The two low bits hold the access level as a number, not as flags: 0 public, 1 protected, 2
// private. They must be cleared before a new level is set.
constexpr uint32_t kAccessBits = 3;

// Relies on the numeric order of the keyword codes: static to private is one unbroken run, 23 to
// 29 in the handler table. A keyword inserted into that run would count as a modifier.
bool IsModifier(int32_t keyword) { return keyword == Kw::kSynchronized || (keyword >= Kw::kStatic && keyword <= Kw::kPrivate); }

// Flag modifiers add up, while the last access modifier wins. With private and then protected, the
// level 2 is masked to 0 and then becomes 1. A keyword that is no modifier leaves the word
// unchanged.
uint32_t ApplyModifier(uint32_t attributes, int32_t keyword) {
  switch (keyword) {
    case Kw::kSynchronized: return attributes | kAttributeSynchronized;
    case Kw::kStatic: return attributes | KSCompiler::kAttributeStatic;
    case Kw::kAbstract: return attributes | kAttributeAbstract;
    case Kw::kNative: return attributes | kAttributeNative;
    case Kw::kConst: return attributes | KSCompiler::kAttributeConst;
    case Kw::kPublic: return attributes & ~kAccessBits;
    case Kw::kProtected: return (attributes & ~kAccessBits) | 1;
    case Kw::kPrivate: return (attributes & ~kAccessBits) | 2;
    default: return attributes;
  }
}

// The range runs from var to double and includes void, so a caller must be ready for the null
// class that ReadKeywordType returns for void.
bool IsTypeKeyword(int32_t keyword) { return keyword >= Kw::kVar && keyword <= Kw::kDouble; }

}  // namespace

// --- refusals

void KSCompiler::RefuseStatement(KSCodeStream& /*stream*/, int32_t /*keyword*/) { m_bError = true; }

// Unlike RefuseStatement, which only sets the error flag, this reports a message. It serves words
// that cannot begin a statement, such as else or catch.
void KSCompiler::RejectKeyword(KSCodeStream& /*stream*/, int32_t /*keyword*/) { ReportError(kMessageReservedWord); }

// --- helpers

KSCodeStream KSCompiler::ReadBody(KSCodeStream& stream) {
  // The body is cut out as a stream of its own and the caller's stream moves past it. A loop can
  // so emit its other parts, or check the syntax after the body, before it compiles the body.
  KSCodeStream body;
  if (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kCurly)) {
    body.InitForGroup(group, 0, -1);
    return body;
  }
  // A body without braces is exactly one statement. Skipping it gives the end position, and
  // nothing is emitted for it here.
  const int32_t begin = stream.GetPosition();
  stream.SkipStatement(m_pContext);
  body.InitSubStream(stream, begin, stream.GetPosition());
  return body;
}

// On success the boolean is in the condition's register and the cache is flushed, so the caller
// must emit its jump next and then release the operand. On failure the operand is already released
// and nothing remains to undo.
bool KSCompiler::CompileCondition(KSCodeStream& stream, Operand& condition) {
  if (!CompileExpression(stream, 0, condition) || !ConvertToBoolean(condition)) {
    ReleaseOperand(condition);
    return false;
  }
  // The object of a member read never crosses the jump.
  ReleasePendingObject();
  // The flush has to come before the jump. Code emitted after the jump would run on one path only,
  // and the other would find stale frame slots.
  FlushAndResetCache();
  return !m_bError;
}

// Each entry is the value an emit call returned for a forward jump. Such jumps are written before
// their target is known and stay unresolved until this runs.
void KSCompiler::PatchFixups(const std::vector<uint32_t>& fixups, uint32_t target) {
  for (uint32_t after : fixups) Maker().PatchJump(after, target);
}

// The stream must stand just after the keyword, and the keyword must satisfy IsTypeKeyword. Null
// means void or a failed lookup, so callers check for a pending exception to tell a failure from
// void.
KSClass* KSCompiler::ReadKeywordType(KSCodeStream& stream, int32_t keyword) {
  static constexpr KSBuiltinClass kPrimitiveClasses[] = {kBuiltinPrimitiveBoolean, kBuiltinByte, kBuiltinShort,
                                                         kBuiltinChar,  kBuiltinInt,   kBuiltinLong,
                                                         kBuiltinFloat, kBuiltinDouble};
  if (keyword == Kw::kVoid) return nullptr;
  // The table is indexed by the distance from boolean, so its order must follow the keyword codes.
  // For int that is 36 - 32 = 4, which selects kBuiltinInt.
  KSClass* cls = keyword == Kw::kVar ? m_pContext->GetVarClass()
                                     : m_pContext->GetBuiltinClass(kPrimitiveClasses[keyword - Kw::kBoolean]);
  return cls ? m_pContext->ReadArraySuffix(stream, cls) : nullptr;
}

// --- loops

void KSCompiler::CompileForStatement(KSCodeStream& stream, int32_t /*keyword*/) {
  const LoopWatch watch(this);
  KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound);
  if (!group) {
    ReportError(kMessageForSyntax);
    return;
  }
  // The increment is emitted ahead of the body, so the body is set aside here and compiled later
  // from its own stream.
  KSCodeStream body = ReadBody(stream);
  // for (x in list) stays with the interpreter.
  KSCode* second = group->GetCodeCount() > 1 ? group->GetCodeAt(1) : nullptr;
  if (second && second->GetKind() == KSCode::kSymbol &&
      static_cast<KSCodeSymbol*>(second)->GetName().Compare(u"in") == 0) {
    m_bError = true;
    return;
  }
  FlushAndResetCache();
  // The init clause gets an outer scope that lives through all passes. The body gets an inner one,
  // which is released at the end of each pass.
  PushScope();
  Scope* init = m_scopes.back();
  init->breakable = true;
  KSCodeStream clauses(group, 0, -1);
  // The init clause.
  KSCode* node = clauses.PeekCode(0);
  if (node && node->GetKind() == KSCode::kControl && IsTypeKeyword(static_cast<KSCodeControl*>(node)->GetCode())) {
    // ReadKeywordType expects the keyword to be consumed already, while PeekCode left it in the
    // stream.
    clauses.NextCodeAt(0);
    const int32_t keyword = static_cast<KSCodeControl*>(node)->GetCode();
    CompileDeclaration(clauses, 0, ReadKeywordType(clauses, keyword));
  } else if (node && !clauses.NextOperator(Op::kSemicolon) && !CompileTypedDeclaration(clauses, node) && !m_bError) {
    // The init clause is a plain expression here, because an empty clause and a typed declaration
    // were tried first. Its value is dropped, and the semicolon is consumed so that the condition
    // comes next.
    Operand value(this);
    const bool compiled = CompileExpression(clauses, 0, value);
    ReleaseOperand(value);
    ReleasePendingObject();
    if (compiled) clauses.NextOperator(Op::kSemicolon);
  }
  if (m_bError || m_pContext->HasException()) {
    m_bError = true;
    delete PopScope();
    return;
  }
  FlushAndResetCache();
  // The emitted order is condition, increment, body. A true condition jumps over the increment
  // into the body, the body's end jumps back to the increment, and the increment jumps to the top.
  // The loop check at the top therefore runs on every pass.
  EmitLoopStart();
  const uint32_t top = Maker().GetCodePosition();
  EmitLoopCheck();
  // A flag is needed because exit is filled in only when a condition exists. With an empty
  // condition, as in for (;;), no exit jump is emitted and none may be patched.
  bool hasCondition = false;
  uint32_t exit = 0;
  if (!clauses.NextOperator(Op::kSemicolon)) {
    Operand condition(this);
    if (!CompileCondition(clauses, condition)) {
      delete PopScope();
      return;
    }
    exit = Maker().EmitJumpIfFalse(static_cast<uint8_t>(condition.reg));
    hasCondition = true;
    ReleaseOperand(condition);
    clauses.NextOperator(Op::kSemicolon);
  }
  const uint32_t toBody = Maker().EmitJump(0);
  const uint32_t continuePoint = Maker().GetCodePosition();
  if (!clauses.IsEndOfStream()) {
    Operand increment(this);
    // The changed depth applies to the increment expression alone. It is restored before the
    // result is tested, so a failed compile does not leave it altered.
    const int32_t appendDepth = m_nAppendDepth;
    m_nAppendDepth = m_nExpressionDepth + 1;
    const bool compiled = CompileExpression(clauses, 0, increment);
    m_nAppendDepth = appendDepth;
    ReleaseOperand(increment);
    ReleasePendingObject();
    if (!compiled || m_bError) {
      m_bError = true;
      delete PopScope();
      return;
    }
  }
  FlushAndResetCache();
  ClearTemporaries();
  Maker().EmitJump(top);
  // The body starts here, so the jump that skipped the increment can now be resolved.
  Maker().PatchJump(toBody, Maker().GetCodePosition());
  PushScope();
  Scope* loop = m_scopes.back();
  loop->breakable = true;
  // A false condition leaves the loop at the same place as a break. No body local is alive at that
  // moment, since the scope is released before each jump back.
  if (hasCondition) loop->breakFixups.push_back(exit);
  CompileStatements(body);
  // Both scopes are still on the stack, the body's on top, so two pops are needed to restore the
  // caller's scope stack.
  if (m_bError) {
    delete PopScope();
    delete PopScope();
    return;
  }
  PopScope();
  // Only a pass that runs to its end comes through this release. A break or continue has already
  // emitted its own in CompileLoopExit, which is why both jump to points beyond this code.
  EmitReleaseScope(loop);
  FlushAndResetCache();
  Maker().EmitJump(continuePoint);
  const uint32_t end = Maker().GetCodePosition();
  PatchFixups(loop->breakFixups, end);
  PatchFixups(loop->continueFixups, continuePoint);
  PatchFixups(init->breakFixups, end);
  PatchFixups(init->continueFixups, continuePoint);
  PopScope();
  // The release of the init locals stands after the end label, so a false condition and a break
  // out of the body both run it once.
  EmitReleaseScope(init);
  delete loop;
  delete init;
}

void KSCompiler::CompileWhileStatement(KSCodeStream& stream, int32_t /*keyword*/) {
  const LoopWatch watch(this);
  KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound);
  if (!group) {
    ReportError(kMessageWhileSyntax);
    return;
  }
  KSCodeStream body = ReadBody(stream);
  FlushAndResetCache();
  EmitLoopStart();
  const uint32_t top = Maker().GetCodePosition();
  EmitLoopCheck();
  KSCodeStream clause(group, 0, -1);
  Operand condition(this);
  // No scope has been pushed yet, so a failed condition can return without cleaning up.
  if (!CompileCondition(clause, condition)) return;
  const uint32_t exit = Maker().EmitJumpIfFalse(static_cast<uint8_t>(condition.reg));
  ReleaseOperand(condition);
  PushScope();
  Scope* loop = m_scopes.back();
  loop->breakable = true;
  loop->breakFixups.push_back(exit);
  CompileStatements(body);
  if (m_bError) {
    delete PopScope();
    return;
  }
  PopScope();
  EmitReleaseScope(loop);
  FlushAndResetCache();
  Maker().EmitJump(top);
  PatchFixups(loop->breakFixups, Maker().GetCodePosition());
  // A continue goes back to the top, so it passes the loop check and evaluates the condition
  // again.
  PatchFixups(loop->continueFixups, top);
  delete loop;
}

void KSCompiler::CompileDoStatement(KSCodeStream& stream, int32_t /*keyword*/) {
  const LoopWatch watch(this);
  KSCodeStream body = ReadBody(stream);
  // The whole trailing clause is checked before the first instruction of the loop is emitted. The
  // condition's group is kept and compiled only after the body.
  if (!stream.NextControl(Kw::kWhile)) {
    ReportError(kMessageDoSyntax);
    return;
  }
  KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound);
  if (!group) {
    ReportError(kMessageDoNoCondition);
    return;
  }
  if (!stream.NextOperator(Op::kSemicolon)) {
    ReportError(kMessageDoNoSemicolon);
    return;
  }
  FlushAndResetCache();
  EmitLoopStart();
  const uint32_t top = Maker().GetCodePosition();
  EmitLoopCheck();
  PushScope();
  Scope* loop = m_scopes.back();
  loop->breakable = true;
  CompileStatements(body);
  if (m_bError) {
    delete PopScope();
    return;
  }
  PopScope();
  EmitReleaseScope(loop);
  FlushAndResetCache();
  // A continue lands behind the body's release code, because CompileLoopExit has already released
  // the scope. The condition is compiled after the scope is popped, so the body's locals are not
  // in scope for it.
  const uint32_t continuePoint = Maker().GetCodePosition();
  KSCodeStream clause(group, 0, -1);
  Operand condition(this);
  if (CompileCondition(clause, condition)) {
    Maker().EmitJumpIfTrue(static_cast<uint8_t>(condition.reg), top);
    ReleaseOperand(condition);
    PatchFixups(loop->breakFixups, Maker().GetCodePosition());
    PatchFixups(loop->continueFixups, continuePoint);
  }
  // The scope outlives its pop because its fixup lists are still needed. It is deleted here
  // whether or not the condition compiled.
  delete loop;
}

// --- if and switch

void KSCompiler::CompileIfStatement(KSCodeStream& stream, int32_t /*keyword*/) {
  KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound);
  if (!group) {
    ReportError(kMessageIfNoCondition);
    return;
  }
  KSCodeStream clause(group, 0, -1);
  Operand condition(this);
  if (!CompileCondition(clause, condition)) return;
  const uint32_t toElse = Maker().EmitJumpIfFalse(static_cast<uint8_t>(condition.reg));
  ReleaseOperand(condition);
  // Each branch has its own scope, even when it is a single statement. It ends with a flush, so
  // the code after the if can be reached from either branch under the same assumptions.
  auto branch = [&] {
    PushScope();
    CompileBlockOrStatement(stream);
    Scope* scope = PopScope();
    if (!m_bError) EmitReleaseScope(scope);
    delete scope;
    if (m_bError) return false;
    FlushAndResetCache();
    return true;
  };
  if (!branch()) return;
  KSCode* next = stream.PeekCode(0);
  if (next && next->GetKind() == KSCode::kControl && static_cast<KSCodeControl*>(next)->GetCode() == Kw::kElse) {
    stream.NextCodeAt(0);
    // The then branch has to jump over the else branch. This jump is emitted before toElse is
    // patched, so a false condition lands just behind it, on the first instruction of the else
    // branch.
    const uint32_t toEnd = Maker().EmitJump(0);
    Maker().PatchJump(toElse, Maker().GetCodePosition());
    if (!branch()) return;
    Maker().PatchJump(toEnd, Maker().GetCodePosition());
  } else {
    Maker().PatchJump(toElse, Maker().GetCodePosition());
  }
}

void KSCompiler::CompileSwitchStatement(KSCodeStream& stream, int32_t /*keyword*/) {
  KSParenthesis* expression = stream.NextParenthesis(KSParenthesis::kRound);
  if (!expression) {
    ReportError(kMessageSwitchNoExpression);
    return;
  }
  KSParenthesis* block = stream.NextParenthesis(KSParenthesis::kCurly);
  if (!block) {
    ReportError(kMessageSwitchNoBlock);
    return;
  }
  FlushAndResetCache();
  // The case bodies are emitted first and the comparisons after them, once all labels are known.
  // Control jumps over the bodies to the comparisons, which jump back to the matching label.
  const uint32_t toDispatch = Maker().EmitJump(0);
  PushScope();
  Scope* scope = m_scopes.back();
  scope->breakable = true;
  struct Case {
    uint32_t label;
    KSCodeStream value;
  };
  std::vector<Case> cases;
  bool hasDefault = false;
  uint32_t defaultLabel = 0;
  KSCodeStream body(block, 0, -1);
  while (!m_bError && !body.IsEndOfStream()) {
    KSCode* node = body.PeekCode(0);
    if (!node) break;
    const int32_t keyword =
        node->GetKind() == KSCode::kControl ? static_cast<KSCodeControl*>(node)->GetCode() : -1;
    if (keyword == Kw::kCase) {
      body.NextCodeAt(0);
      // The comparisons jump straight to a label, past any declaration above it. A local declared
      // directly in the switch block before a label would be in scope without having been set up,
      // so the function is refused. Locals in nested scopes are not counted.
      if (scope->count > 0) {
        ReportError(kMessageCaseAfterLocal);
        break;
      }
      // A label is reached from the comparisons and also by falling through from the case above,
      // so nothing cached may be carried into it.
      FlushAndResetCache();
      Case entry{Maker().GetCodePosition(), KSCodeStream()};
      const int32_t begin = body.GetPosition();
      // Up to the ":"; with a ";" first the value is empty and the
      // comparison fails to compile.
      const int32_t end = body.SkipCaseValue() ? body.GetPosition() - 1 : begin;
      // The end position is exclusive. With the value at position 11 and the colon at 12, the
      // stream stands at 13 after the skip, so the range 11 to 12 holds just the value.
      entry.value.InitSubStream(body, begin, end);
      cases.push_back(entry);
    } else if (keyword == Kw::kDefault) {
      body.NextCodeAt(0);
      body.NextOperator(Op::kColon);
      if (scope->count > 0) {
        ReportError(kMessageDefaultAfterLocal);
        break;
      }
      FlushAndResetCache();
      hasDefault = true;
      defaultLabel = Maker().GetCodePosition();
    } else {
      CompileStatement(body);
    }
  }
  PopScope();
  if (m_bError) {
    delete scope;
    return;
  }
  EmitReleaseScope(scope);
  FlushAndResetCache();
  // Falling out of the last case must skip the comparisons, or the switch would be dispatched a
  // second time.
  const uint32_t toEnd = Maker().EmitJump(0);
  Maker().PatchJump(toDispatch, Maker().GetCodePosition());
  // Each case compares the switch expression, compiled again, with its
  // value, in source order; default is tried last.
  for (Case& entry : cases) {
    if (m_bError) break;
    Operand value(this), label(this);
    KSCodeStream source(expression, 0, -1);
    const bool compiled = CompileExpression(source, 0, value) && CompileExpression(entry.value, 0, label) &&
                          CompileBinaryOperator(value, label, Op::kEq) && ConvertToBoolean(value);
    if (!compiled) {
      m_bError = true;
      ReleaseOperand(label);
      ReleaseOperand(value);
      break;
    }
    // The label operand is finished once the comparison is made, but the value's register holds
    // the boolean that the jump reads, so that operand is released only after the jump.
    ReleaseOperand(label);
    ReleasePendingObject();
    FlushCache(true);
    Maker().EmitJumpIfTrue(static_cast<uint8_t>(value.reg), entry.label);
    ReleaseOperand(value);
  }
  if (!m_bError) {
    FlushAndResetCache();
    // Reached when no comparison matched. Without a default, control simply falls through to the
    // end.
    if (hasDefault) Maker().EmitJump(defaultLabel);
    const uint32_t end = Maker().GetCodePosition();
    Maker().PatchJump(toEnd, end);
    PatchFixups(scope->breakFixups, end);
    // The switch scope is breakable, so a continue in a case binds to it and not to a loop around
    // the switch. Such a function is refused: for (;;) { switch (x) { case 1: continue; } } ends
    // with this message.
    if (!scope->continueFixups.empty()) ReportError(kMessageSwitchContinue);
  }
  delete scope;
}

// CompileSwitchStatement takes the labels that stand directly in its block itself. This handler
// meets a label elsewhere, for example in a nested block, and steps over it without emitting code.
void KSCompiler::SkipCaseLabel(KSCodeStream& stream, int32_t /*keyword*/) { stream.SkipCaseValue(); }

void KSCompiler::SkipDefaultLabel(KSCodeStream& stream, int32_t /*keyword*/) { stream.NextOperator(Op::kColon); }

// --- break, continue, return

void KSCompiler::CompileLoopExit(KSCodeStream& stream, bool isBreak) {
  FlushAndResetCache();
  Scope* target = nullptr;
  for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it) {
    // Release code is emitted for each scope from the innermost out to the target, the target
    // included. The scopes stay on the stack, since the statements after a conditional break still
    // use them.
    EmitReleaseScope(*it);
    if ((*it)->breakable) {
      target = *it;
      break;
    }
  }
  if (!target) {
    ReportError(isBreak ? kMessageBreakOutside : kMessageContinueOutside);
    return;
  }
  // The target is not known yet. The statement that owns the scope resolves the jump through its
  // fixup lists.
  const uint32_t after = Maker().EmitJump(0);
  (isBreak ? target->breakFixups : target->continueFixups).push_back(after);
  stream.NextOperator(Op::kSemicolon);
}

void KSCompiler::CompileBreakStatement(KSCodeStream& stream, int32_t /*keyword*/) { CompileLoopExit(stream, true); }

void KSCompiler::CompileContinueStatement(KSCodeStream& stream, int32_t /*keyword*/) {
  CompileLoopExit(stream, false);
}

void KSCompiler::CompileReturnStatement(KSCodeStream& stream, int32_t /*keyword*/) {
  // A return without a value still sets acc, to zero, so the caller does not read whatever was
  // left there.
  if (stream.NextOperator(Op::kSemicolon) || stream.IsEndOfStream()) {
    FlushAndResetCache();
    Maker().EmitMove(kAcc, kZero);
    EmitReturn(kAcc);
    return;
  }
  Operand value(this);
  if (!CompileExpression(stream, 0, value)) {
    ReleaseOperand(value);
    return;
  }
  // Without a prototype or a declared return type the cast is skipped and the value is only boxed.
  KSClass* returnClass = m_pCurrentPrototype ? m_pCurrentPrototype->GetReturnType() : nullptr;
  // The flag covers the cast and the boxing only and is cleared before the result is tested, so a
  // failure cannot leave it set for later code.
  m_bBoxingReturnValue = true;
  const bool boxed = (!returnClass || CastOperand(value, returnClass, false)) && BoxOperand(value);
  m_bBoxingReturnValue = false;
  if (!boxed) {
    ReleaseOperand(value);
    return;
  }
  // The caller receives a reference of its own.
  const auto r = static_cast<uint8_t>(value.reg);
  // There are three cases. A negative release register means the operand owns no reference, so one
  // is added. A different register holds the owned object, so it is moved into the result
  // register. If both are the same, the reference is already in place.
  if (value.releaseRegister < 0) {
    EmitRuntimeCall(u"__nks_add_ref", &r, 1);
  } else if (value.releaseRegister != value.reg) {
    Maker().EmitMove(r, static_cast<uint8_t>(value.releaseRegister));
    FreeTemporary(value.releaseRegister);
  }
  // The reference now belongs to the caller. Without this reset, the ReleaseOperand call below
  // would give it up again.
  value.releaseRegister = -1;
  FlushAndResetCache();
  // The caller takes the result from acc.
  Maker().EmitMove(kAcc, r);
  EmitReturn(kAcc);
  ReleaseOperand(value);
  stream.NextOperator(Op::kSemicolon);
}

// --- declarations and this/super statements

void KSCompiler::CompileModifiedDeclaration(KSCodeStream& stream, int32_t keyword) {
  // The modifiers are gathered until something else follows. In static const int x, the loop adds
  // static, then const, and then hands the type int and the word to CompileDeclaration.
  uint32_t attributes = 0;
  for (int32_t code = keyword;;) {
    attributes = ApplyModifier(attributes, code);
    KSCode* next = stream.PeekCode(0);
    if (!next) return;  // the statement ends: nothing to compile
    if (next->GetKind() == KSCode::kControl) {
      stream.NextCodeAt(0);
      code = static_cast<KSCodeControl*>(next)->GetCode();
      if (IsModifier(code)) continue;
      if (IsTypeKeyword(code)) {
        KSClass* cls = ReadKeywordType(stream, code);
        // A null class alone is no error, because void yields it too. Only the pending exception
        // marks a failure.
        if (m_pContext->HasException()) {
          m_bError = true;
          return;
        }
        CompileDeclaration(stream, attributes, cls);
        return;
      }
      // Another keyword after the modifiers is compiled as a statement of its own, and the
      // gathered attributes are not passed on.
      CompileKeywordStatement(stream, code);
      return;
    }
    // The symbol was only peeked at, so ReadType still finds it in the stream. Anything but a
    // symbol cannot name a type and ends in the error below.
    KSClass* type = next->GetKind() == KSCode::kSymbol ? m_pContext->ReadType(stream) : nullptr;
    if (m_pContext->HasException()) {
      m_bError = true;
      return;
    }
    if (!type) {
      ReportError(kMessageBadModifier);
      return;
    }
    CompileDeclaration(stream, attributes, type);
    return;
  }
}

void KSCompiler::CompileTypedDeclaration(KSCodeStream& stream, int32_t keyword) {
  KSClass* cls = ReadKeywordType(stream, keyword);
  if (m_pContext->HasException()) {
    m_bError = true;
    return;
  }
  CompileDeclaration(stream, 0, cls);
}

void KSCompiler::CompileThisStatement(KSCodeStream& stream, int32_t /*keyword*/) {
  // The keyword has been consumed by the dispatch, but it is the first operand of the expression.
  // Stepping back one code lets CompileExpression read it again.
  stream.SetPosition(stream.GetPosition() - 1);
  Operand value(this);
  const bool compiled = CompileExpression(stream, 0, value);
  ReleaseOperand(value);
  if (compiled && !m_pContext->HasException()) stream.NextOperator(Op::kSemicolon);
}

// --- the table

namespace {
using H = KSCompiler;
}  // namespace

// The index is the keyword code, so the entries must keep the order of KSCodeControl. IsModifier
// and IsTypeKeyword depend on the same numbering. Statements left to the interpreter map to
// RefuseStatement, and words that are errors at the start of a statement map to RejectKeyword.
const KSCompiler::KeywordHandler KSCompiler::kKeywordHandlers[kKeywordCount] = {
    &H::RefuseStatement,             // 0 import
    &H::RefuseStatement,             // 1 class
    &H::RefuseStatement,             // 2 struct
    &H::RefuseStatement,             // 3 function
    &H::RejectKeyword,               // 4 extends
    &H::RejectKeyword,               // 5 implements
    &H::CompileForStatement,         // 6 for
    &H::CompileWhileStatement,       // 7 while
    &H::CompileDoStatement,          // 8 do
    &H::CompileIfStatement,          // 9 if
    &H::RejectKeyword,               // 10 else
    &H::CompileSwitchStatement,      // 11 switch
    &H::SkipCaseLabel,               // 12 case
    &H::SkipDefaultLabel,            // 13 default
    &H::CompileBreakStatement,       // 14 break
    &H::CompileContinueStatement,    // 15 continue
    &H::RefuseStatement,             // 16 try
    &H::RejectKeyword,               // 17 catch
    &H::RejectKeyword,               // 18 finally
    &H::RefuseStatement,             // 19 throw
    &H::CompileReturnStatement,      // 20 return
    &H::RefuseStatement,             // 21 with
    &H::RefuseStatement,             // 22 synchronized
    &H::CompileModifiedDeclaration,  // 23 static
    &H::CompileModifiedDeclaration,  // 24 abstract
    &H::CompileModifiedDeclaration,  // 25 native
    &H::CompileModifiedDeclaration,  // 26 const
    &H::CompileModifiedDeclaration,  // 27 public
    &H::CompileModifiedDeclaration,  // 28 protected
    &H::CompileModifiedDeclaration,  // 29 private
    &H::CompileTypedDeclaration,     // 30 var
    &H::CompileTypedDeclaration,     // 31 void
    &H::CompileTypedDeclaration,     // 32 boolean
    &H::CompileTypedDeclaration,     // 33 byte
    &H::CompileTypedDeclaration,     // 34 short
    &H::CompileTypedDeclaration,     // 35 char
    &H::CompileTypedDeclaration,     // 36 int
    &H::CompileTypedDeclaration,     // 37 long
    &H::CompileTypedDeclaration,     // 38 float
    &H::CompileTypedDeclaration,     // 39 double
    &H::CompileThisStatement,        // 40 this
    &H::CompileThisStatement,        // 41 super
    &H::RefuseStatement,             // 42 extern
};

}  // namespace Kavren

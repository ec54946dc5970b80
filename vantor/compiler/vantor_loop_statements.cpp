// Loops: for (three forms), forever, while and do; break, continue and
// goto.
//
// Each loop opens a loop nest whose m_cpContinue is where continue goes
// (the step, the test, the increment or the body's start) and whose break
// jumps, the failed test among them, reach the code after the loop when
// the nest closes. The collection forms of for keep the collection in a
// hidden local and run the hidden long "@for.i" from 0 to below the
// collection's element count; the "@" keeps it out of reach of source
// names.
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

using CodeNest = LCompiler::CodeNest;
using XValue = LCompiler::XValue;

// A null jump means that no instruction was emitted, as for a test known to be true, and there is
// nothing to record. The target stays null until the nest closes.
void AddBreakJump(CodeNest& nest, LCompiler::CodePointPtr jump) {
  if (jump) nest.m_arrayBreakJumps.push_back(std::make_shared<LCompiler::JumpPoint>(std::move(jump), nullptr));
}

// A variable of the loop nest that no source name may reach, so it is
// declared without the name checks (nested loops each have their own).
std::shared_ptr<LLocalVar> DeclareHiddenLocal(LCompiler& compiler, const char16_t* name, const LType& type) {
  // Follows the same order as DeclareLocalVar: release temporaries, reserve, grow the stack,
  // chain. The context, code buffer and nest are used unchecked, so call it only inside an open
  // loop nest.
  compiler.FlushFreeStack();
  LCompiler::Context& ctx = *compiler.m_pCtx;
  std::shared_ptr<LLocalVarArray> array = ctx.m_pNest->GetLocalVarArray();
  const size_t wordsBefore = ctx.m_pCodeBuffer->m_code.size();
  const int32_t before = array->m_count;
  std::shared_ptr<LLocalVar> variable = array->AllocLocalVar(type);
  if (!variable) {
    compiler.OnError(msgVariableNotDefinable, name, nullptr);
    return nullptr;
  }
  array->SetLocalVarName(name, variable);
  if (array->m_count > before) compiler.AddCode(codePushAlloc, 0, 0, 0, array->m_count - before);
  compiler.ChainLocalObject(variable);
  ctx.m_nDeclarationWords += uint32_t(ctx.m_pCodeBuffer->m_code.size() - wordsBefore);
  return variable;
}

// After an error in a for header: the rest of the header and the body.
void PassHeaderAndBody(LStringParser& parser) {
  parser.PassExpression(u")", u"{}");
  // A "}" here ends the enclosing block, so there is no body left; passing a statement would run
  // beyond that block.
  if (!parser.CheckNextChars(u"}")) parser.PassStatement();
}

}  // namespace

void LCompiler::ParseForever(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassStatement();
    return;
  }
  NestGuard guard(this, PushNest(CodeNest::nestLoop));
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  // Taken before the body is compiled, as both continue and the closing jump return here.
  nest->m_cpContinue = GetCurrentCodePoint(true);
  nest->m_flagEndless = 1;
  if (parser.HasNextChars(u";"))
    OnWarning(msgIntendedSemicolon, 3, nullptr, nullptr);
  else
    ParseStatement(parser, namespaces);
  EmitJump(nest->m_cpContinue);
  nest->m_flagReturned = 0;
  guard.Close();
}

void LCompiler::ParseWhile(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassStatement();
    return;
  }
  NestGuard guard(this, PushNest(CodeNest::nestWhile));
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  // The point lies before the condition's code, so that each turn, and each continue, evaluates
  // the condition again.
  nest->m_cpContinue = GetCurrentCodePoint(true);
  if (!parser.HasNextChars(u"(")) {
    OnError(msgMissingToken, u"(", nullptr);
    parser.PassStatement();
    return;
  }
  XValue condition;
  ParseExpression(condition, parser, namespaces, u")", prioritySemicolon);
  if (condition && m_errStatement == 0) condition = CastToBoolean(condition);
  if (m_errStatement != 0 || !condition) {
    PassHeaderAndBody(parser);
    return;
  }
  // A constant condition is judged at compile time: nonzero marks the loop endless, zero does not.
  // This has to be read before the next line moves the condition away.
  if (condition->IsConstExpr()) nest->m_flagEndless = condition->m_value.m_slot != 0;
  AddBreakJump(*nest, EmitJumpIfFalse(std::move(condition), nullptr));
  if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  // Temporaries of the condition are released before the body, so that they do not lie under the
  // body's own variables.
  FlushFreeStack();
  AddStatementSourceRange(parser);
  ParseStatement(parser, namespaces);
  EmitJump(nest->m_cpContinue);
  // Cleared before the nest closes: the body may not run at all, so a return inside it does not
  // mean that the code after the loop is never reached.
  nest->m_flagReturned = 0;
  guard.Close();
}

// Reads one token ahead to choose the form: name and ":" walks elements, name and "in" walks keys
// or indexes, anything else is rewound and parsed as the classic form. The chosen method emits the
// header code and sets m_cpContinue; this method then reads the ")", compiles the body and jumps
// back to that point.
void LCompiler::ParseFor(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassStatement();
    return;
  }
  NestGuard guard(this, PushNest(CodeNest::nestLoop));
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  if (!parser.HasNextChars(u"(")) {
    OnError(msgMissingToken, u"(", nullptr);
    parser.PassStatement();
    return;
  }
  const uint32_t start = parser.GetIndex();
  LString name;
  const int32_t tokenClass = parser.NextToken(name);
  // "a::b" is a scope, not the element form.
  const bool scope = parser.CheckNextChars(u":") && parser.HasNextString(u"::");
  if (scope) parser.SeekIndex(start);
  if (!scope && tokenClass == 1 && parser.HasNextChars(u":")) {
    ParseForElements(parser, *nest, name, namespaces);
  } else if (!scope && tokenClass == 1 && parser.HasNextToken(u"in")) {
    ParseForKeys(parser, *nest, name, namespaces);
  } else {
    parser.SeekIndex(start);
    ParseForClassic(parser, *nest, namespaces);
  }
  // The three header methods return nothing and simply stop at an error, so m_errStatement is the
  // sign that the header failed.
  if (m_errStatement != 0) {
    PassHeaderAndBody(parser);
    return;
  }
  // The header methods leave the ")" unread, even when the step is empty, so it is consumed here
  // for all forms.
  if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  FlushFreeStack();
  AddStatementSourceRange(parser);
  if (parser.HasNextChars(u";"))
    OnWarning(msgIntendedSemicolon, 3, nullptr, nullptr);
  else
    ParseStatement(parser, namespaces);
  EmitJump(nest->m_cpContinue);
  nest->m_flagReturned = 0;
  guard.Close();
}

// The step is written before the body but runs after it, and code is emitted in source order, so
// jumps restore the order. For (i = 0; i < 3; i++) the code is: initialisation; test, leaving if
// false; jump to body; step; jump to test; body; jump to step.
void LCompiler::ParseForClassic(LStringParser& parser, CodeNest& nest, const NamespaceList* namespaces) {
  // The initialisation declares into the loop nest; it reads its ";".
  ParseDeclarationOrExpression(parser, namespaces);
  if (m_errStatement != 0) return;
  FlushFreeStack();
  // Placed after the initialisation, which must run once and not on each turn.
  CodePointPtr test = GetCurrentCodePoint(true);
  if (parser.HasNextChars(u";")) {
    nest.m_flagEndless = 1;
  } else {
    XValue condition;
    ParseExpression(condition, parser, namespaces, u";", prioritySemicolon);
    if (condition && m_errStatement == 0) condition = CastToBoolean(condition);
    if (m_errStatement != 0 || !condition) return;
    if (!parser.HasNextChars(u";")) {
      OnError(msgMissingToken, u";", nullptr);
      return;
    }
    if (condition->IsConstExpr()) nest.m_flagEndless = condition->m_value.m_slot != 0;
    AddBreakJump(nest, EmitJumpIfFalse(std::move(condition), nullptr));
  }
  // Skips the step on the way into the body. The target is not known yet and is filled in at the
  // end of this method.
  CodePointPtr toBody = EmitJump(nullptr);
  if (parser.CheckNextChars(u")")) {
    // With no step, continue goes straight to the test. The ")" was only looked at, not consumed.
    nest.m_cpContinue = test;
  } else {
    nest.m_cpContinue = GetCurrentCodePoint(true);
    XValue step;
    ParseExpression(step, parser, namespaces, u")", prioritySemicolon);
    // The step's value is unused; dropping the reference lets the flush below release its
    // temporary.
    step.reset();
    if (m_errStatement != 0) return;
    FlushFreeStack();
    // An endless loop's test emitted nothing: the step runs on into the body.
    if (!nest.m_flagEndless) EmitJump(test);
  }
  // Must come after the step and its jump, since the body begins at this point.
  FixJumpTo(toBody, GetCurrentCodePoint(true));
}

// The increment of the index and its test against the collection's count;
// the loop's exit when the index reached it.
void LCompiler::EmitForIndexTest(CodeNest& nest, const XValue& collection, const XValue& index) {
  const LType& type = collection->m_value.m_type;
  if (type.IsPrimitive() || type.IsStructure()) {
    // No elements to count: a primitive's sizeof would be its bytes.
    OnError(msgNotOperator, nullptr, u"[]");
    return;
  }
  // The index is set to 0 before the loop's code, and the first turn jumps over the increment.
  // With two elements the test sees 0, 1 and 2; the last fails and leaves the loop.
  StoreValue(index, LExprValue::ConstInteger(0), true);
  if (m_errStatement != 0) return;
  CodePointPtr toTest = EmitJump(nullptr);
  // Continue and the end of the body both arrive here, so an element skipped by continue still
  // advances the index.
  nest.m_cpContinue = GetCurrentCodePoint(true);
  XValue stepped = CompileUnaryOperator(opIncrement, false, index);
  // The increment's result is released before the test begins, so the first turn and the later
  // ones reach the test with the same stack.
  stepped.reset();
  FlushFreeStack();
  FixJumpTo(toTest, GetCurrentCodePoint(true));
  XValue count;
  if (type.IsDataArray()) {
    // A data array's count is its element count, not its bytes.
    // Of several dimensions, the elements are the rows.
    LType element = type.GetElementType();
    if (const auto* array = dynamic_cast<const LDataArrayClass*>(type.GetDataArrayClass())) array->GetElementType(element);
    // The count is a compile-time constant: an int32 array of 3 rows by 4 has 48 bytes and rows of
    // 16, giving 3. An element size of 0 gives a count of 0 instead of a division by zero.
    const int64_t bytes = element.GetDataBytes();
    count = LExprValue::ConstInteger(bytes > 0 ? type.GetDataBytes() / bytes : 0);
  } else {
    // This code lies inside the loop, so the size is taken anew at each test and a collection that
    // changes in the body is followed.
    count = CompileSizeofValue(collection);
    // A pointer counts bytes: its elements are that many element sizes.
    const int64_t bytes = type.IsPointer() || type.m_code == typePointer ? type.GetElementType().GetDataBytes() : 1;
    // For a pointer to int32 over 24 bytes the count is 24 / 4 = 6. Other collections use 1 above
    // and are not divided.
    if (bytes > 1) count = CompileBinaryOperator(std::move(count), opDiv, LExprValue::ConstInteger(bytes), nullptr);
  }
  XValue below = CompileBinaryOperator(index, opLess, std::move(count), nullptr);
  if (m_errStatement != 0) return;
  AddBreakJump(nest, EmitJumpIfFalse(std::move(below), nullptr));
}

// The collection expression is compiled once, into a hidden local, before the loop variable is
// declared, so in "for (x : x)" the second x is an outer one. One slot serves the loop variable
// for all turns; the code emitted after the test fills it again each time.
void LCompiler::ParseForElements(LStringParser& parser, CodeNest& nest, const LString& name,
                                 const NamespaceList* namespaces) {
  XValue value;
  ParseExpression(value, parser, namespaces, u")", prioritySemicolon);
  if (m_errStatement != 0 || !value) return;
  // Copied before the value is moved into the declaration, since the element type is derived from
  // it afterwards.
  const LType collectionType = value->m_value.m_type;
  XValue collection = DeclareLocalVarWithInit(std::move(value));
  if (!collection || m_errStatement != 0) return;
  XValue index = DeclareHiddenLocal(*this, u"@for.i", LType(typeInt64));
  if (!index) return;
  LType elementType = collectionType.GetElementType();
  // The loop stores into this variable at each turn, so it must not inherit const from the
  // string's characters.
  if (collectionType.IsStringObject()) elementType.m_modifiers &= ~modifierConst;
  // A data array of several dimensions is walked by rows, each a pointer to
  // its own elements as an index gives it.
  if (elementType.IsDataArray()) elementType = ParameterTypeOf(elementType);
  XValue variable = DeclareLocalVar(name, elementType);
  if (!variable || m_errStatement != 0) return;
  EmitForIndexTest(nest, collection, index);
  if (m_errStatement != 0) return;
  // Emitted after the test, so the index is already known to be below the count when the element
  // is read.
  XValue element = CompileIndex(collection, LoadValue(index));
  if (m_errStatement != 0) return;
  StoreValue(variable, std::move(element), true);
  FlushFreeStack();
}

// For a map the named variable is a string key and the index is hidden. For other collections the
// named variable is itself the int64 index, so a body that assigns to it changes which turn comes
// next.
void LCompiler::ParseForKeys(LStringParser& parser, CodeNest& nest, const LString& name,
                             const NamespaceList* namespaces) {
  XValue value;
  ParseExpression(value, parser, namespaces, u")", prioritySemicolon);
  if (m_errStatement != 0 || !value) return;
  const LType collectionType = value->m_value.m_type;
  XValue collection = DeclareLocalVarWithInit(std::move(value));
  if (!collection || m_errStatement != 0) return;
  const bool map = collectionType.IsMapObject();
  std::shared_ptr<LLocalVar> key;
  XValue index;
  if (map) {
    key = DeclareLocalVar(name, LType(m_vm ? m_vm->GetStringClass() : nullptr));
    if (!key || m_errStatement != 0) return;
    index = DeclareHiddenLocal(*this, u"@for.i", LType(typeInt64));
  } else {
    index = DeclareLocalVar(name, LType(typeInt64));
  }
  if (!index || m_errStatement != 0) return;
  EmitForIndexTest(nest, collection, index);
  // Without a map the loop variable already holds the index, and nothing has to be loaded before
  // the body.
  if (m_errStatement != 0 || !map) return;
  // The key at the index replaces the previous key in the loop variable.
  const int32_t keySlot = FindLocalVarOf(key);
  AddCode(codeObjFree, 0, 0, 0, 0, uint64_t(int64_t(keySlot)));
  // Both operands are placed before either stack index is taken, so that placing the second cannot
  // invalidate the index of the first.
  XValue onStackCollection = GetValueOnStack(collection);
  XValue onStackIndex = GetValueOnStack(index);
  const int32_t collectionOperand = GetStackIndex(onStackCollection);
  const int32_t indexOperand = GetStackIndex(onStackIndex);
  onStackCollection.reset();
  onStackIndex.reset();
  // The dropped references make the temporaries among the operands count as free. PopExprValues
  // takes them off the compiler's list, but the words must still be on the run-time stack when the
  // key is fetched.
  const int32_t freed = CountFreeStackTop();
  PopExprValues(freed);
  AddCode(codePushElementKey, uint32_t(collectionOperand), uint32_t(indexOperand));
  // Pops the key and the operands' temporaries together: with two temporaries freed is 2 and the
  // instruction pops 3; with none it pops 1.
  AddCode(codeStoreSlot, 0, 0, typeObject, freed + 1, uint64_t(int64_t(keySlot)));
  FlushFreeStack();
}

// The body comes first and the test last, so the block runs at least once. m_cpContinue is unknown
// while the block is compiled; a continue in it is therefore kept in m_arrayContinueJumps by
// ParseContinue.
void LCompiler::ParseDo(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassStatement();
    return;
  }
  NestGuard guard(this, PushNest(CodeNest::nestDo));
  const std::shared_ptr<CodeNest> nest = m_pCtx->m_pNest;
  CodePointPtr top = GetCurrentCodePoint(true);
  if (!parser.HasNextChars(u"{")) {
    OnError(msgMissingToken, u"{", nullptr);
    parser.PassStatement();
    return;
  }
  ParseStatementList(parser, namespaces, u"}");
  if (!parser.HasNextChars(u"}")) {
    OnError(msgUnmatchedBrace, nullptr, nullptr);
    return;
  }
  // Continue leads to the test, not to the top of the block, so the condition is still evaluated.
  nest->m_cpContinue = GetCurrentCodePoint(true);
  if (parser.HasNextChars(u";")) {
    // do { ... }; runs its block once.
  } else if (parser.HasNextToken(u"while")) {
    BeginStatement(parser);
    XValue condition;
    ParseExpression(condition, parser, namespaces, u";", prioritySemicolon);
    if (condition && m_errStatement == 0) condition = CastToBoolean(condition);
    if (m_errStatement == 0 && condition) {
      if (condition->IsConstExpr()) nest->m_flagEndless = condition->m_value.m_slot != 0;
      // Goes back to the top when true; when false, execution runs on into the code after the
      // loop, so no break jump is needed.
      EmitJumpIfTrue(std::move(condition), top);
      AddStatementSourceRange(parser);
      ExpectSemicolon(parser);
    } else {
      parser.PassExpression(u";", u"}");
    }
  } else {
    OnError(msgMissingToken, u"while", nullptr);
  }
  nest->m_flagReturned = 0;
  guard.Close();
}

void LCompiler::ParseBreak(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces) {
  if (!CheckProcedureScope()) {
    parser.PassExpression(u";", u"}");
    return;
  }
  if (!parser.HasNextChars(u";")) {
    // break name; is goto name;
    ParseGoto(parser, tokenCode, namespaces);
    return;
  }
  // Searches outwards for the nearest switch or loop, passing over other nests. The jump has no
  // target yet and is recorded with the nest it leaves.
  for (CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
    const int32_t type = nest->m_type;
    if (type == CodeNest::nestSwitch || type == CodeNest::nestWhile || type == CodeNest::nestDo ||
        type == CodeNest::nestLoop) {
      AddBreakJump(*nest, EmitJump(nullptr));
      return;
    }
  }
  OnError(msgBreakNotAllowed, nullptr, nullptr);
}

void LCompiler::ParseContinue(LStringParser& parser, int32_t, const NamespaceList*) {
  if (!CheckProcedureScope()) {
    parser.PassExpression(u";", u"}");
    return;
  }
  bool found = false;
  for (CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
    const int32_t type = nest->m_type;
    // A switch is passed over here, unlike in ParseBreak, so continue inside a switch belongs to
    // the loop around it.
    if (type != CodeNest::nestWhile && type != CodeNest::nestDo && type != CodeNest::nestLoop) continue;
    // The point is known in while and for bodies. In a do block it is not set yet, so the jump is
    // stored in the nest without a target.
    if (nest->m_cpContinue)
      EmitJump(nest->m_cpContinue);
    else
      nest->m_arrayContinueJumps.push_back(std::make_shared<JumpPoint>(EmitJump(nullptr), nullptr));
    found = true;
    break;
  }
  if (!found) OnError(msgContinueNotAllowed, nullptr, nullptr);
  if (!parser.HasNextChars(u";")) {
    OnError(msgMissingSemicolon, nullptr, nullptr);
    parser.PassExpression(u";", u"}");
  }
}

void LCompiler::ParseGoto(LStringParser& parser, int32_t, const NamespaceList*) {
  if (!CheckProcedureScope()) {
    parser.PassExpression(u";", u"}");
    return;
  }
  LString name;
  parser.NextToken(name);
  if (!IsValidUserName(name.c_str())) {
    OnError(msgReservedUserName, name.c_str(), nullptr);
    // If the token read was itself the ";", the statement has ended already, and skipping further
    // would swallow the next one.
    if (name != u";") parser.PassExpression(u";", u"}");
    return;
  }
  if (!parser.HasNextChars(u";")) {
    OnError(msgMissingSemicolon, nullptr, nullptr);
    parser.PassExpression(u";", u"}");
  }
  // A label already seen gives a backward jump with a known target. Otherwise the jump is emitted
  // without one and stored with the label's name, so that it can be resolved later.
  const auto found = m_pCtx->m_mapLabels.find(name);
  if (found != m_pCtx->m_mapLabels.end()) {
    EmitJump(found->second.m_cpLabel);
  } else {
    m_pCtx->m_arrayForwardJumps.emplace_back(EmitJump(nullptr), name.c_str());
  }
}

}  // namespace Vantor

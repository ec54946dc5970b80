// Hostile uses of code emission, jumps, constants and operator folding:
// folding while a script runs in the current context, extra operands the
// machine reads as 32 bits, pop counts at the int32 edge, a value moved
// onto itself, a destination left at the end by a cut, deep try nests
// left by one jump and run, and constants outside the BMP.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_string.h"
#include "vantor_code_emit_test.h"

namespace VantorCompilerTest {
namespace vantor_code_emit_attack_test {

uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return bits;
}

class VantorCodeEmitAttack : public EmitFixture {
 protected:
  // Ends the code returning value (of type code), every word popped; runs
  // it.
  LContext::CallResult Return(int32_t code, const XValue& value) {
    C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(value)), 0, uint32_t(code), Stack().GetCount());
    C().AddCode(codeReturn);
    if (!m_function) m_function = Function();
    return Run(m_function);
  }
  void Restart() {
    m_code->m_code.clear();
    Stack().clear();
    m_compiler->errors.clear();
    m_compiler->lines.clear();
    NextStatement();
  }
  static XValue Long(int64_t value) { return std::make_shared<LExprValue>(typeInt64, uint64_t(value), true); }

  LFunctionObj* m_function = nullptr;
};

TEST_F(VantorCodeEmitAttack, FoldingInsideARunningScriptLeavesTheScriptAlone) {
  // The script calls a native that compiles 1 / 0 while the script's try
  // frame (with a catch) is open: the fold reports 97, the script's catch
  // never runs and the script goes on to return 42.
  XValue folded;
  LFunctionObj* fold = Native(u"fold", [&](LContext&) {
    folded = C().EmitBinaryOperator(LType(typeInt64), Long(1), Long(0), 3, OpIntDiv, 0, nullptr);
  });
  Emit(MakeWord(codePushImop, 0, 0, typeInt64, 0, 8));                      // catch at 8
  Emit(MakeWord(codePushImop, 0, 0, typeInt64, 0, uint64_t(int64_t(-1))));  // no finally
  Emit(MakeWord(codeTryEnter));
  Emit(PointerWord(codeCall, fold));
  Emit(MakeWord(codeTryLeave));
  Emit(MakeWord(codePushImop, 0, 0, typeInt64, 0, 42));
  Emit(MakeWord(codeMoveRval, 0, 0, typeInt64, 1));
  Emit(MakeWord(codeReturn));
  Emit(MakeWord(codePushImop, 0, 0, typeInt64, 0, 99));  // the catch
  Emit(MakeWord(codeMoveRval, 0, 0, typeInt64, 1));
  Emit(MakeWord(codeReturn));
  const int32_t before = m_context->m_stack->m_sp;
  const auto result = Run(Function());
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(result.value.m_slot, 42u);
  EXPECT_EQ(Errors(), std::vector<int32_t>{97});
  ASSERT_FALSE(m_compiler->lines.empty());
  EXPECT_NE(m_compiler->lines[0].find(u"ArithmeticException"), std::u16string::npos);
  ASSERT_TRUE(folded);
  EXPECT_TRUE(folded->IsConstExpr());
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(m_context->m_stack->m_sp, before);

  // An exception the context held before the fold is not the fold's: it
  // stays, and a clean fold reports nothing.
  Restart();
  m_context->except = m_context->NewRuntimeException(1);
  LObject* held = m_context->except;
  XValue two = C().EmitBinaryOperator(LType(typeInt64), Long(4), Long(2), 3, OpIntDiv, 0, nullptr);
  EXPECT_EQ(two->m_value.m_slot, 2u);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(m_context->except, held);
  m_context->ClearException();
}

TEST_F(VantorCodeEmitAttack, FoldedExtraOperandsAreTheMachinesThirtyTwoBits) {
  // The machine hands a routine the low 32 bits of the extra operand, sign
  // extended; the fold must see the same.
  const int64_t extras[] = {(int64_t(1) << 32) + 3, -5, (int64_t(1) << 32), std::numeric_limits<int64_t>::min() + 7};
  for (int64_t extra : extras) {
    SCOPED_TRACE(extra);
    Restart();
    XValue folded = C().EmitBinaryOperator(LType(typeInt64), Long(100), Long(3), 0, OpPointerValueAdd, extra, nullptr);
    ASSERT_TRUE(Code().empty());
    C().PushConstPrimitive(typeInt64, 100);
    C().PushConstPrimitive(typeInt64, 3);
    XValue left = Stack()[0];
    XValue right = Stack()[1];
    XValue result = C().EmitBinaryOperator(LType(typeInt64), std::move(left), std::move(right), 0, OpPointerValueAdd,
                                           extra, nullptr);
    m_function = nullptr;
    const auto run = Return(typeInt64, result);
    ASSERT_FALSE(run.exception);
    EXPECT_EQ(run.value.m_slot, folded->m_value.m_slot);

    Restart();
    XValue step = C().EmitUnaryOperator(LType(typeInt64), Long(10), 0, OpIntStepDecrement, extra, nullptr);
    C().PushConstPrimitive(typeInt64, 10);
    XValue operand = Stack()[0];
    XValue stepped = C().EmitUnaryOperator(LType(typeInt64), std::move(operand), 0, OpIntStepDecrement, extra, nullptr);
    m_function = nullptr;
    EXPECT_EQ(Return(typeInt64, stepped).value.m_slot, step->m_value.m_slot);
  }
}

TEST_F(VantorCodeEmitAttack, UnaryFoldsEqualTheRunTimeResultsAtTheEdges) {
  struct Table {
    const LUnaryOperator* rows;
    int32_t code;
  };
  const Table tables[] = {{g_integerUnaryOperators, typeInt64}, {g_integerStepOperators, typeInt64},
                          {g_doubleUnaryOperators, typeDouble}};
  const uint64_t integers[] = {0, 1, ~uint64_t(0), uint64_t(1) << 63, (uint64_t(1) << 63) - 1, 64, 7};
  const uint64_t doubles[] = {Bits(0.0), Bits(-0.0), Bits(NAN), Bits(-INFINITY), Bits(INFINITY),
                              Bits(std::numeric_limits<double>::denorm_min()), Bits(-3.5)};
  for (const Table& table : tables) {
    for (const LUnaryOperator* row = table.rows; row->code != -1; row++) {
      if (!row->routine) continue;
      for (size_t i = 0; i < 7; i++) {
        const uint64_t bits = table.code == typeDouble ? doubles[i] : integers[i];
        SCOPED_TRACE(testing::Message() << row->code << " " << bits);
        Restart();
        XValue folded = C().EmitUnaryOperator(row->resultType, std::make_shared<LExprValue>(table.code, bits, true),
                                              row->code, row->routine, row->extra, nullptr);
        ASSERT_TRUE(Code().empty());
        ASSERT_TRUE(Errors().empty());
        C().PushConstPrimitive(table.code, bits);
        XValue operand = Stack()[0];
        XValue result = C().EmitUnaryOperator(row->resultType, std::move(operand), row->code, row->routine,
                                              row->extra, nullptr);
        m_function = nullptr;
        const auto run = Return(row->resultType.m_code, result);
        ASSERT_FALSE(run.exception);
        EXPECT_EQ(run.value.m_slot, folded->m_value.m_slot);
      }
    }
  }
}

TEST_F(VantorCodeEmitAttack, AUnaryOperatorWithoutRoutineOrFunctionIsRefused) {
  // A word with a null routine would only raise at run time.
  XValue operand = StackInt();
  XValue result = C().EmitUnaryOperator(LType(typeInt32), std::move(operand), 1, nullptr, 0, nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
  ASSERT_FALSE(m_compiler->lines.empty());
  EXPECT_NE(m_compiler->lines.back().find(u"'-'"), std::u16string::npos);
  EXPECT_TRUE(Code().empty());
  ASSERT_TRUE(result);
  EXPECT_FALSE(C().IsOnStack(result));
  // The same for a constant operand, which cannot fold without a routine.
  NextStatement();
  m_compiler->errors.clear();
  C().EmitUnaryOperator(LType(typeInt32), Long(3), 1, nullptr, 0, nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
  EXPECT_TRUE(Code().empty());
}

TEST_F(VantorCodeEmitAttack, PopCountsAtTheInt32EdgeAreNotMergedPastIt) {
  const int32_t most = std::numeric_limits<int32_t>::max();
  C().EmitPopFree(most);
  C().EmitPopFree(1);
  C().EmitPopFree(most);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePopFree, codePopFree, codePopFree}));
  EXPECT_EQ(Code()[0].imm, most);
  EXPECT_EQ(Code()[1].imm, 1);
  EXPECT_EQ(Code()[2].imm, most);
  // Lying counts and negative ones change nothing else.
  C().EmitPopFree(-5);
  C().EmitPopFree(std::numeric_limits<int32_t>::min());
  EXPECT_EQ(Code().size(), 3u);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeEmitAttack, AValueMovedOntoItselfKeepsItsObject) {
  XValue object = C().EmitNewObject(m_vm->GetObjectClass());
  XValue number = StackInt();
  C().AddCode(codePushImop, 0, 0, typeInt32, 0, 5);
  C().MoveStackValue(object, object);
  EXPECT_TRUE(Errors().empty());
  for (const Word& word : Code()) EXPECT_NE(word.code, codeFree);
  EXPECT_EQ(Code().back().code, codeMoveStack);
  const auto run = Return(typeObject, object);
  ASSERT_FALSE(run.exception);
  ASSERT_TRUE(run.value.m_object);
  EXPECT_EQ(run.value.m_object->m_class, m_vm->GetObjectClass());
  (void)number;
}

TEST_F(VantorCodeEmitAttack, ADestinationLeftAtTheEndByACutKeepsTheLastWord) {
  XValue held = C().PushConstPrimitive(typeInt32, 1);
  auto destination = C().GetCurrentCodePoint(true);
  C().AddCode(codeNop);
  C().TruncateCode(destination->m_iCode);
  ASSERT_EQ(destination->m_iCode, 1);
  // The push before the destination stays: a jump to the destination must
  // land on the word that follows it.
  C().EmitPopFree(1);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codePopFree}));
  EXPECT_EQ(destination->m_iCode, 1);
  // A cut that leaves no point at the end lets the peephole work again.
  Restart();
  m_ctx->m_arrayCodePoints.clear();
  XValue again = C().PushConstPrimitive(typeInt32, 1);
  C().AddCode(codeNop);
  C().TruncateCode(1);
  C().EmitPopFree(1);
  EXPECT_TRUE(Code().empty());
  (void)held;
  (void)again;
}

TEST_F(VantorCodeEmitAttack, OneJumpOutOfTenThousandTryNestsRuns) {
  // try { try { ... goto out; ... } } with 10,000 try frames (no catch, no
  // finally): 10,000 "finally" words, the frame reset, the jump; run, the
  // stack comes back to where it was.
  constexpr int kDepth = 10000;
  DeclareInts(1);
  C().AddCode(codePushImop, 0, 0, typeInt32, 0, 0);
  for (int i = 0; i < kDepth; i++) {
    PushNest(CodeNest::nestTry);
    C().AddCode(codePushImop, 0, 0, typeInt64, 0, uint64_t(int64_t(-1)));
    C().AddCode(codePushImop, 0, 0, typeInt64, 0, uint64_t(int64_t(-1)));
    C().AddCode(codeTryEnter);
    m_ctx->m_pNest->GetLocalVarArray()->m_count += 5;
  }
  auto jump = C().EmitJump(nullptr);
  for (int i = 0; i < kDepth; i++) PopNest();
  auto out = C().GetCurrentCodePoint(true);
  C().AddCode(codePushImop, 0, 0, typeInt64, 0, 7);
  C().AddCode(codeMoveRval, 0, 0, typeInt64, 2);
  C().AddCode(codeReturn);
  C().FixJumpTo(jump, out);
  ASSERT_TRUE(Errors().empty());
  ASSERT_EQ(jump->m_iCode, 1 + 3 * kDepth + kDepth + 1);
  EXPECT_EQ(Code()[size_t(jump->m_iCode) - 1].code, codeMoveSpFp);
  EXPECT_EQ(Code()[size_t(jump->m_iCode) - 1].imop.integer, 1);
  EXPECT_EQ(Code()[size_t(jump->m_iCode) - 2].code, codeFinally);
  EXPECT_EQ(Code()[size_t(jump->m_iCode)].imop.integer, out->m_iCode);
  const int32_t before = m_context->m_stack->m_sp;
  const auto run = Run(Function());
  ASSERT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, 7u);
  EXPECT_EQ(m_context->m_stack->m_sp, before);
  EXPECT_EQ(m_context->m_stack->m_tp, -1);
}

TEST_F(VantorCodeEmitAttack, DeepValueStacksAndNestsAreCountedAndFreed) {
  // 100,000 entries, each holding the one below: dropping the top frees
  // them all in a couple of passes.
  constexpr int kDepth = 100000;
  XValue below;
  for (int i = 0; i < kDepth; i++) {
    auto value = std::make_shared<LExprValue>(typeInt32, 0, false);
    value->m_spOperand1 = below;
    C().PushExprValue(value);
    below = std::move(value);
  }
  EXPECT_EQ(C().CountFreeStackTop(), 0);
  below.reset();
  EXPECT_EQ(C().CountFreeStackTop(), kDepth);
  C().EmitPopFree(kDepth);
  EXPECT_TRUE(Stack().empty());
  EXPECT_EQ(Codes(), std::vector<int32_t>{codePopFree});
  // A point over 100,000 nests and its context end without deep recursion.
  for (int i = 0; i < kDepth; i++) PushNest(CodeNest::nestBlock);
  auto point = C().GetCurrentCodePoint(true);
  EXPECT_EQ(point->m_arrayLocalVars.size(), size_t(kDepth) + 1);
  m_ctx->m_pNest.reset();
  point.reset();
  m_ctx.reset();
  m_compiler->m_pCtx.reset();
}

TEST_F(VantorCodeEmitAttack, StringConstantsOutsideTheBmpAndLoneSurrogatesRunWhole) {
  const std::u16string texts[] = {u"\U0001F600\U00020000", std::u16string(1, char16_t(0xD800)) + u"x",
                                  std::u16string(1, char16_t(0xDFFF)), u""};
  for (const auto& text : texts) {
    Restart();
    m_function = nullptr;
    XValue pushed = C().PushConstString(LString(text));
    const auto run = Return(typeObject, pushed);
    ASSERT_FALSE(run.exception);
    auto* string = dynamic_cast<LStringObj*>(run.value.m_object.Ptr());
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(std::u16string(string->m_text), text);
  }
}

TEST_F(VantorCodeEmitAttack, AFoldedObjectIsHeldOnceAndEqualsTheRunTimeOne) {
  // Pointer + 2 with 4-byte elements: the fold's new Pointer is held by the
  // constant alone; the code's own addition gives the same offset.
  LClass* pointerClass = m_vm->GetPointerClassOf(LType(typeInt32));
  auto buffer = std::make_shared<LArrayBufStorage>(64);
  auto* base = new LPointerObj(pointerClass, buffer, 4);
  XValue pointer = std::make_shared<LExprValue>(LType(pointerClass), base, true, false, LExprValue::exprValue);
  XValue folded =
      C().EmitBinaryOperator(LType(pointerClass), pointer, Long(2), 0, OpPointerAdd, 4, nullptr);
  ASSERT_TRUE(Code().empty());
  ASSERT_TRUE(Errors().empty());
  auto* moved = dynamic_cast<LPointerObj*>(folded->m_value.m_object.Ptr());
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, base);
  EXPECT_EQ(moved->m_offset, 12u);
  EXPECT_EQ(moved->m_refCount.load(), 1);
  EXPECT_EQ(base->m_refCount.load(), 1);

  XValue left = C().PushConstValue(pointer);
  XValue right = C().PushConstPrimitive(typeInt64, 2);
  left.reset();
  XValue result = C().EmitBinaryOperator(LType(pointerClass), C().GetValueOnStack(Stack()[0]), std::move(right), 0,
                                         OpPointerAdd, 4, nullptr);
  ASSERT_TRUE(Errors().empty());
  const auto run = Return(typeObject, result);
  ASSERT_FALSE(run.exception);
  auto* computed = dynamic_cast<LPointerObj*>(run.value.m_object.Ptr());
  ASSERT_NE(computed, nullptr);
  EXPECT_EQ(computed->m_offset, moved->m_offset);
}

TEST_F(VantorCodeEmitAttack, AJumpToCodeThatWasCutAwayIsNotFixed) {
  // The jump stays, its destination's code is cut: fixing it would leave a
  // provisional target that runs off anywhere.
  auto jump = C().EmitJump(nullptr);
  C().AddCode(codeNop);
  auto destination = C().GetCurrentCodePoint(true);
  C().AddCode(codeNop);
  C().TruncateCode(2);
  ASSERT_EQ(destination->m_iCode, 2);  // at the cut: kept
  C().AddCode(codeNop);
  auto beyond = C().GetCurrentCodePoint(true);
  C().AddCode(codeNop);
  C().TruncateCode(2);
  ASSERT_EQ(beyond->m_iCode, -1);
  C().FixJumpTo(jump, beyond);
  EXPECT_EQ(Errors(), std::vector<int32_t>{155});
  EXPECT_TRUE(m_ctx->m_arrayJumps.empty());
  // The same jump is still fixed to a valid point afterwards.
  NextStatement();
  C().FixJumpTo(jump, destination);
  EXPECT_EQ(Errors(), std::vector<int32_t>{155});
  ASSERT_EQ(m_ctx->m_arrayJumps.size(), 1u);
  EXPECT_EQ(Code()[0].imop.integer, 2);
}

TEST_F(VantorCodeEmitAttack, OneJumpOutOfAThousandNestedFinallyBlocksRuns) {
  // try { } finally { [k locals] try { } finally { ... goto out; } }, 1,000
  // deep with 1-3 locals per finally: each "pop.free" before a
  // "finally.leave" takes exactly that finally's locals; run, every frame
  // is left and the stack comes back.
  constexpr int kDepth = 1000;
  std::vector<int32_t> locals;
  for (int i = 0; i < kDepth; i++) {
    PushNest(CodeNest::nestTry);
    C().AddCode(codePushImop, 0, 0, typeInt64, 0, uint64_t(int64_t(-1)));
    const size_t finallyPush = Code().size();
    C().AddCode(codePushImop, 0, 0, typeInt64, 0, 0);
    C().AddCode(codeTryEnter);
    C().AddCode(codeFinally);  // an empty try body
    m_code->m_code[finallyPush].imop.integer = int64_t(Code().size());
    m_ctx->m_pNest->GetLocalVarArray()->m_count = 10;
    PushNest(CodeNest::nestFinally);
    const int32_t count = 1 + i % 3;
    locals.push_back(count);
    DeclareInts(count);
    for (int32_t j = 0; j < count; j++) C().AddCode(codePushImop, 0, 0, typeInt32, 0, 0);
  }
  auto jump = C().EmitJump(nullptr);
  for (int i = 0; i < 2 * kDepth; i++) PopNest();
  auto out = C().GetCurrentCodePoint(true);
  C().AddCode(codePushImop, 0, 0, typeInt64, 0, 7);
  C().AddCode(codeMoveRval, 0, 0, typeInt64, 1);
  C().AddCode(codeReturn);
  C().FixJumpTo(jump, out);
  ASSERT_TRUE(Errors().empty());
  size_t at = size_t(jump->m_iCode) - 1 - 2 * kDepth;
  for (int i = kDepth - 1; i >= 0; i--, at += 2) {
    ASSERT_EQ(Code()[at].code, codePopFree) << i;
    ASSERT_EQ(Code()[at].imm, locals[size_t(i)]) << i;
    ASSERT_EQ(Code()[at + 1].code, codeFinallyLeave) << i;
  }
  EXPECT_EQ(Code()[at].code, codeMoveSpFp);
  const int32_t before = m_context->m_stack->m_sp;
  const auto run = Run(Function());
  ASSERT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, 7u);
  EXPECT_EQ(m_context->m_stack->m_sp, before);
  EXPECT_EQ(m_context->m_stack->m_tp, -1);
  EXPECT_TRUE(m_context->m_finallySaves.empty());
}

TEST_F(VantorCodeEmitAttack, AFoldWithoutACurrentContextStillReports97) {
  LContext::SetCurrent(nullptr);
  C().EmitBinaryOperator(LType(typeInt64), Long(5), Long(0), 4, OpIntMod, 0, nullptr);
  LContext* after = LContext::GetCurrent();
  m_context->SetCurrent();
  EXPECT_EQ(after, nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{97});
  ASSERT_FALSE(m_compiler->lines.empty());
  EXPECT_NE(m_compiler->lines[0].find(u"ArithmeticException"), std::u16string::npos);
}

}  // namespace
}  // namespace VantorCompilerTest

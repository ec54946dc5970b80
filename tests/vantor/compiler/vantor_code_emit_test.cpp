// Emitting words and keeping the value stack in step: the pop-free
// peepholes, freed slots, operand limits, insertion and truncation with
// the code points and jumps they move, copies and moves of stack values.
#include <atomic>

#include "vantor/vantor_class.h"
#include "vantor_code_emit_test.h"

namespace VantorCompilerTest {
namespace vantor_code_emit_test {

class VantorCodeEmit : public EmitFixture {};

TEST_F(VantorCodeEmit, PopFreeOfOneTakesBackOnlyASideEffectFreePush) {
  struct Case {
    uint8_t last;
    bool removed;
  };
  const Case cases[] = {{24, true}, {27, true}, {28, true}, {30, true}, {31, true}, {33, true}, {34, false},
                        {35, false}, {36, true},  {40, true}, {41, false}, {23, false}, {57, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    m_code->m_code.clear();
    Stack().clear();
    C().AddCode(codeNop);
    C().AddCode(c.last);
    StackInt();
    C().EmitPopFree(1);
    EXPECT_TRUE(Stack().empty());
    if (c.removed) {
      EXPECT_EQ(Codes(), (std::vector<int32_t>{codeNop}));
    } else {
      ASSERT_EQ(Codes(), (std::vector<int32_t>{codeNop, c.last, codePopFree}));
      EXPECT_EQ(Code().back().imm, 1);
    }
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeEmit, PopFreesMergeUnlessACodePointStandsAtTheEnd) {
  for (int i = 0; i < 5; i++) StackInt();
  C().AddCode(codeCall);
  C().EmitPopFree(2);
  C().EmitPopFree(3);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codeCall, codePopFree}));
  EXPECT_EQ(Code().back().imm, 5);
  EXPECT_TRUE(Stack().empty());

  // A push, then a destination at the end: the push may be jumped to.
  m_code->m_code.clear();
  C().AddCode(codePushSlot, 0, 0, typeInt32);
  XValue pushed = StackInt();
  auto point = C().GetCurrentCodePoint(true);  // keeps the entry: it is held
  pushed.reset();
  C().EmitPopFree(1);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushSlot, codePopFree}));
  EXPECT_EQ(Code().back().imm, 1);
  EXPECT_EQ(point->m_iCode, 1);
  EXPECT_TRUE(Stack().empty());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeEmit, FreedEntriesAreCountedThroughChainCompanions) {
  XValue plain = StackInt();
  XValue object = StackObject();
  ASSERT_EQ(Stack().GetCount(), 3);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codePushChain}));
  EXPECT_EQ(C().CountFreeStackTop(), 0);
  object.reset();
  // The object's entry goes first, its companion on the next pass; the
  // plain value below is still held.
  EXPECT_EQ(C().CountFreeStackTop(), 2);
  plain.reset();
  EXPECT_EQ(C().CountFreeStackTop(), 3);
  EXPECT_EQ(C().FlushFreeStack(), 3);
  EXPECT_TRUE(Stack().empty());

  StackInt();
  StackInt();
  StackInt();
  C().PopExprValues(5);
  EXPECT_TRUE(Stack().empty());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeEmit, OperandsBeyondAByteAreRefusedAndImopIsRawBits) {
  struct Case {
    uint32_t sop1, sop2, op3;
    bool accepted;
  };
  const Case cases[] = {{255, 255, 255, true}, {256, 0, 0, false}, {0, 256, 0, false},
                        {0, 0, 256, false},    {uint32_t(-1), 0, 0, false}};
  for (const Case& c : cases) {
    m_code->m_code.clear();
    m_compiler->errors.clear();
    NextStatement();
    C().AddCode(codeOperator2, c.sop1, c.sop2, c.op3, 7, 0x1122334455667788ull);
    EXPECT_EQ(Code().size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(Errors(), c.accepted ? std::vector<int32_t>{} : std::vector<int32_t>{38});
    if (c.accepted) {
      EXPECT_EQ(Code()[0].imop.word, 0x1122334455667788ull);
    }
  }

  // An object named in imop gets no reference from the word.
  LPtr<LObject> object(m_vm->GetObjectClass()->NewInstance());
  const int32_t before = LPtr<LObject>::AddRef(object.Ptr()) - 1;
  LPtr<LObject>::Release(object.Ptr());
  C().AddCode(codePushObject, 0, 0, 0, 0, reinterpret_cast<uint64_t>(object.Ptr()));
  EXPECT_EQ(LPtr<LObject>::AddRef(object.Ptr()) - 1, before);
  LPtr<LObject>::Release(object.Ptr());

  // Appending clears the end mark; without a buffer nothing is appended.
  C().GetCurrentCodePoint(true);
  EXPECT_TRUE(m_ctx->m_flagCodePointAtEnd);
  C().AddCode(codeNop);
  EXPECT_FALSE(m_ctx->m_flagCodePointAtEnd);
  m_ctx->m_pCodeBuffer.reset();
  m_compiler->errors.clear();
  NextStatement();
  C().AddCode(codeNop);
  EXPECT_EQ(Errors(), std::vector<int32_t>{88});
  m_ctx->m_pCodeBuffer = m_code;
}

TEST_F(VantorCodeEmit, InsertionMovesJumpSourcesNotDestinationsThere) {
  std::atomic<int> calls{0};
  LFunctionObj* count = Native(u"count", [&](LContext&) { calls++; });
  auto first = C().EmitJump(nullptr);     // #0
  auto middle = C().GetCurrentCodePoint(true);
  auto second = C().EmitJump(nullptr);    // #1: a jump where a destination stands
  auto end = C().GetCurrentCodePoint(true);
  C().AddCode(codeReturn);               // #2
  C().FixJumpTo(first, middle);
  C().FixJumpTo(second, end);
  ASSERT_TRUE(Errors().empty());

  C().InsertCode(1, codeCall, 0, reinterpret_cast<uint64_t>(count));
  EXPECT_EQ(middle->m_iCode, 1);
  EXPECT_EQ(second->m_iCode, 2);
  EXPECT_EQ(end->m_iCode, 3);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codeJump, codeCall, codeJump, codeReturn}));
  EXPECT_EQ(Code()[0].imop.integer, 1);  // the jumps follow their destinations
  EXPECT_EQ(Code()[2].imop.integer, 3);

  const auto result = Run(Function());
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(calls.load(), 1);  // the inserted word runs once, through the jump

  // Beyond the end nothing is inserted.
  C().InsertCode(9, codeNop);
  EXPECT_EQ(Code().size(), 4u);
}

TEST_F(VantorCodeEmit, TruncationInvalidatesSourcesAtTheCutAndZeroFillsGrowth) {
  C().AddCode(codeNop);
  C().AddCode(codeNop);
  auto destination = C().GetCurrentCodePoint(true);
  auto jump = C().EmitJump(nullptr);
  auto beyond = C().GetCurrentCodePoint(true);
  C().AddCode(codeNop);
  C().TruncateCodeAt(jump);
  EXPECT_EQ(jump->m_iCode, -1);
  EXPECT_EQ(destination->m_iCode, 2);
  EXPECT_EQ(beyond->m_iCode, -1);
  EXPECT_EQ(C().GetCodeAt(jump), nullptr);
  EXPECT_EQ(C().GetCodeAt(destination), nullptr);  // at the end: no word

  C().TruncateCode(4);
  ASSERT_EQ(Code().size(), 4u);
  EXPECT_EQ(Code()[3].code, 0);
  EXPECT_EQ(Code()[3].imop.word, 0u);
  EXPECT_EQ(C().GetCodeAt(destination), &m_code->m_code[2]);
}

TEST_F(VantorCodeEmit, StackValuesAreCopiedAndMovedWithTheirReferences) {
  XValue target = StackObject();  // st(1) with its companion st(0)
  XValue source = StackObject();
  m_code->m_code.clear();
  XValue copy = C().PushValueCopy(source);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushStack, codeAddRef, codePushChain}));
  EXPECT_EQ(Code()[0].sop1, 1);  // source counted before the push
  EXPECT_EQ(Code()[1].sop1, 0);
  EXPECT_EQ(C().GetStackIndex(copy), 1);

  m_code->m_code.clear();
  source.reset();
  C().MoveStackValue(target, std::move(copy));
  // st(5) takes st(1); the copy and its companion are popped, the freed
  // source below them stays until its turn.
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codeFree, codeMoveStack}));
  EXPECT_EQ(Code()[0].sop1, 5);
  EXPECT_EQ(Code()[1].sop1, 1);
  EXPECT_EQ(Code()[1].sop2, 5);
  EXPECT_EQ(Code()[1].imm, 4);
  EXPECT_EQ(Stack().GetCount(), 2);
  EXPECT_TRUE(Errors().empty());

  // A destination off the stack: 152 and nothing emitted.
  auto loose = std::make_shared<LExprValue>(typeInt32, 0, false);
  m_code->m_code.clear();
  C().MoveStackValue(loose, target);
  EXPECT_TRUE(Code().empty());
  EXPECT_EQ(Errors(), std::vector<int32_t>{152});
}

TEST_F(VantorCodeEmit, ChainingChecksTheValueAndStillChains) {
  XValue below = StackObject();
  XValue top = StackInt();
  C().ChainStackObject(top);  // a primitive: nothing
  EXPECT_EQ(Stack().GetCount(), 3);
  C().ChainStackObject(below);  // not the top
  EXPECT_EQ(Errors(), std::vector<int32_t>{151});
  EXPECT_EQ(Stack().GetCount(), 4);
  EXPECT_EQ(below->m_spOperand1, Stack().back());

  NextStatement();
  auto address = std::make_shared<LExprValue>(LType(m_vm->GetObjectClass()), nullptr, false, false,
                                              LExprValue::exprAddress);
  C().PushExprValue(address);
  C().ChainStackObject(address);
  EXPECT_EQ(Errors(), (std::vector<int32_t>{151, 150}));
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codePushChain, codePushChain, codePushChain}));
}

TEST_F(VantorCodeEmit, ValuesThatCannotReachTheStackReport37Once) {
  auto loose = std::make_shared<LExprValue>(typeInt32, 0, false);
  XValue v = C().GetValueOnStack(loose);
  EXPECT_EQ(v, loose);
  EXPECT_EQ(Errors(), std::vector<int32_t>{37});
  // A constant is pushed.
  NextStatement();
  XValue pushed = C().GetValueOnStack(LExprValue::ConstInteger(9));
  EXPECT_TRUE(C().IsOnStack(pushed));
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushImop}));
  EXPECT_EQ(Code()[0].imop.integer, 9);
  EXPECT_EQ(Errors(), std::vector<int32_t>{37});
}

TEST_F(VantorCodeEmit, UniqueValuesAreCopiesWhenOthersHoldThem) {
  XValue mine = std::make_shared<LExprValue>(typeInt32, 5, true);
  EXPECT_TRUE(C().IsSingleReference(mine));
  EXPECT_EQ(C().GetUniqueValue(mine), mine);
  XValue other = mine;
  EXPECT_FALSE(C().IsSingleReference(mine));
  XValue unique = C().GetUniqueValue(mine);
  EXPECT_NE(unique, mine);
  EXPECT_FALSE(C().IsOnStack(unique));

  XValue onStack = StackInt();
  EXPECT_TRUE(C().IsSingleReference(onStack));  // the stack's entry does not count
  XValue held = onStack;
  XValue copy = C().GetUniqueValue(onStack);
  EXPECT_NE(copy, onStack);
  EXPECT_EQ(C().GetStackIndex(copy), 0);
  EXPECT_EQ(C().GetStackIndex(onStack), 1);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codePushStack}));
}

}  // namespace
}  // namespace VantorCompilerTest

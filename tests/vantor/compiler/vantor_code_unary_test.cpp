// Unary operators: the primitive tables and their result types, folding,
// "++"/"--" stored back (run), their target checks, pointer steps by the
// element size (run), dereference, and the operators of structures.
#include "vantor_call_fixture.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor_primitive_words.h"

namespace VantorCompilerTest {
namespace vantor_code_unary_test {

// Operator numbers as CompileUnaryOperator takes them. The same number goes into op3 of the
// emitted codeOperator1 word and keys the records added with AddUnaryOperator, so one constant
// serves for the call and for the check.
enum : int32_t { kPlus = 0, kMinus = 1, kStar = 2, kNot = 8, kLogicalNot = 21, kIncrement = 22, kDecrement = 23 };

class VantorCodeUnary : public CallFixture {
 protected:
  // The operand comes by value and is moved on. A caller that passes a named XValue keeps its own
  // hold on it, while a temporary leaves the compiler as the only holder.
  XValue Unary(int32_t code, bool postfix, XValue operand) {
    return C().CompileUnaryOperator(code, postfix, std::move(operand));
  }
  // Runs the code so far, returning value's word.
  uint64_t RunReturning(const XValue& value, int32_t code) {
    // Closes the frame opened by Begin. The value must still be on the compile-time stack, since
    // its index goes into the word together with the depth of the whole stack.
    C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(value)), 0, uint32_t(code), Stack().GetCount());
    C().AddCode(codeFuncLeave);
    C().AddCode(codeReturn);
    const auto run = Run(Function());
    EXPECT_FALSE(run.exception);
    return run.value.m_slot;
  }
  // Starts a case that will be run: a new function nest, so locals are counted from slot 0, then
  // the enter word. frameWords must cover the locals of the case: 1 for an int, 3 for a pointer
  // with its base, chain and offset.
  void Begin(int32_t frameWords) {
    Restart();
    m_ctx->m_pNest = std::make_shared<CodeNest>(CodeNest::nestFunction);
    C().AddCode(codeFuncEnter, 0, 0, 0, frameWords);
  }
};

TEST_F(VantorCodeUnary, PrimitiveOperatorsKeepTheOperandsType) {
  XValue negated = Unary(kMinus, false, StackOf(LType(typeInt32)));
  ASSERT_TRUE(Errors().empty());
  ASSERT_EQ(Code().back().code, codeOperator1);
  EXPECT_EQ(Code().back().op3, kMinus);
  // The word carries the address of the function itself, so this checks which entry of the
  // operator table was chosen.
  EXPECT_EQ(Code().back().imop.pointer, reinterpret_cast<void*>(OpIntNegate));
  EXPECT_EQ(negated->m_value.m_type.m_code, typeInt32);

  // Folded with the constant's own type.
  Restart();
  // 5 as int16 folds to -5 and stays int16, where C++ would promote to int. The slot is read as 64
  // bits, so the sign must reach the upper bits too.
  auto c = std::make_shared<LExprValue>(typeInt16, uint64_t(5), true);
  XValue folded = Unary(kMinus, false, c);
  EXPECT_TRUE(Code().empty());
  ASSERT_TRUE(folded->IsConstExpr());
  EXPECT_EQ(folded->m_value.m_type.m_code, typeInt16);
  EXPECT_EQ(int64_t(folded->m_value.m_slot), -5);

  // "!" is boolean for every integer type; "~" keeps the type.
  for (int32_t code = typeBoolean; code <= typeUint64; code++) {
    Restart();
    EXPECT_EQ(Unary(kLogicalNot, false, StackOf(LType(code)))->m_value.m_type.m_code, typeBoolean) << code;
    EXPECT_EQ(Unary(kNot, false, StackOf(LType(code)))->m_value.m_type.m_code, code) << code;
    EXPECT_TRUE(Errors().empty());
  }
  // Floating operands have "+" and "-" only.
  for (const int32_t op : {kNot, kLogicalNot, kIncrement, kDecrement}) {
    Restart();
    // A writable local, so that "++" and "--" can fail here by the operand's type alone and not
    // for want of storage.
    XValue f = Local(u"f", LType(typeFloat));
    Unary(op, false, f);
    EXPECT_EQ(Errors(), std::vector<int32_t>{92}) << op;
    EXPECT_TRUE(Code().empty());
  }
  Restart();
  // Floating constants travel as their bit pattern in the 64-bit slot, hence the bit_cast both
  // ways.
  XValue d = Unary(kMinus, false, std::make_shared<LExprValue>(typeDouble, std::bit_cast<uint64_t>(2.5), true));
  EXPECT_EQ(std::bit_cast<double>(d->m_value.m_slot), -2.5);
}

TEST_F(VantorCodeUnary, StepsStoreTheNewValueAndYieldOldOrNew) {
  struct Case {
    int32_t op;
    bool postfix;
    int64_t result;
    int64_t stored;
  };
  const Case cases[] = {{kIncrement, true, 5, 6}, {kIncrement, false, 6, 6}, {kDecrement, true, 5, 4},
                        {kDecrement, false, 4, 4}};
  for (const Case& k : cases) {
    // A run returns one word, so each case runs twice: once for the value of the expression, once
    // for the variable afterwards. For x++ from 5 the first run gives 5 and the second 6.
    for (const bool readResult : {true, false}) {
      Begin(1);
      XValue x = Local(u"x", LType(typeInt32));
      C().StoreValue(x, Int(5), false);
      XValue result = Unary(k.op, k.postfix, x);
      ASSERT_TRUE(Errors().empty());
      EXPECT_EQ(result->m_value.m_type.m_code, typeInt32);
      // This load is emitted after the step, so it sees what the step has stored.
      XValue read = readResult ? result : C().LoadValue(x);
      EXPECT_EQ(int64_t(RunReturning(read, typeInt32)), readResult ? k.result : k.stored)
          << k.op << k.postfix << readResult;
    }
  }
}

TEST_F(VantorCodeUnary, StepsNeedAWritableTarget) {
  XValue a = StackOf(LType(typeInt32));
  struct Case {
    XValue operand;
    int32_t error;
  };
  const Case cases[] = {
      {LExprValue::ConstInteger(5), 93},
      {a, 93},  // the value of a + b: no storage
      {Local(u"c", LType(typeInt32, modifierConst)), 94},
  };
  for (const Case& k : cases) {
    NextStatement();
    m_compiler->errors.clear();
    // Compared by size, not by emptiness: a refused step must add no word to whatever the buffer
    // already holds.
    const size_t before = Code().size();
    Unary(kIncrement, false, k.operand);
    EXPECT_EQ(Errors(), std::vector<int32_t>{k.error});
    EXPECT_EQ(Code().size(), before);
  }
  // The text says that '++' works on assignable variables only; the message has to name the
  // operator that was used.
  EXPECT_TRUE(Said(u"'++' 演算子は代入可能な変数のみ操作できます"));
}

TEST_F(VantorCodeUnary, PointerStepsMoveByTheElementSize) {
  struct Case {
    LType element;
    int32_t steps;
    int64_t readIndex;  // the int read after the steps
  };
  // An int step is 4 bytes, so two steps reach int 2. One m_tvec step is 12 bytes and reaches int
  // 12 / 4 = 3.
  const Case cases[] = {{LType(typeInt32), 1, 1}, {LType(typeInt32), 2, 2}, {LType(m_tvec), 1, 3}};
  for (const Case& k : cases) {
    Begin(3);
    const LType pointerType = PointerTo(k.element);
    XValue p = PointerLocal(u"p", pointerType);
    // PointerLocal gives an address made of two operands: the variable holding the base, and its
    // hidden offset.
    XValue variable = p->m_spOperand1;
    C().AddCode(codeMakeChain, 0, 0, 0, 0, uint64_t(SlotOf(variable) + 1));
    auto buffer = std::make_shared<LArrayBufStorage>(32);
    // Each int holds its own index, so the value read at the end tells how far the pointer has
    // moved.
    for (int32_t i = 0; i < 8; i++) std::memcpy(buffer->GetBuffer() + 4 * i, &(i), 4);
    LPtr<LPointerObj> start(new LPointerObj(m_vm->GetPointerClassOf(k.element), buffer, 0));
    C().StoreValue(variable, C().PushConstObject(pointerType, start.Ptr(), true, false), false);
    for (int32_t i = 0; i < k.steps; i++) {
      // The first step is postfix and the second prefix; both must move the pointer alike.
      XValue stepped = Unary(kIncrement, i % 2 == 0, p);
      const Word* extra = Find(codeMoveExImm);
      ASSERT_TRUE(extra);
      EXPECT_EQ(int64_t(extra->imop.word), k.element.GetDataBytes());
    }
    C().FlushFreeStack();
    // *(int*)p
    XValue asInt = At(LExprValue::exprAddress, PointerTo(LType(typeInt32)), variable, p->m_spOperand2);
    // The same base and offset are read as int*, so a structure pointer can also be checked by
    // loading a single int.
    XValue loaded = C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeInt32), asInt, LExprValue::ConstInteger(0)));
    ASSERT_TRUE(Errors().empty()) << Errors()[0];
    EXPECT_EQ(int64_t(RunReturning(loaded, typeInt32)), k.readIndex) << k.element.GetDataBytes();
  }
}

TEST_F(VantorCodeUnary, DereferenceGivesTheStorageOfTheElement) {
  Unary(kStar, false, StackOf(LType(typeInt32)));
  EXPECT_EQ(Errors(), std::vector<int32_t>{48});

  Restart();
  XValue pointer = StackOf(PointerTo(LType(typeInt32), modifierConst));
  XValue target = Unary(kStar, false, pointer);
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(target->m_kind, LExprValue::exprDerefAddress);
  EXPECT_EQ(target->m_value.m_type.m_code, typeInt32);
  EXPECT_TRUE(target->m_value.m_type.IsConst());
  // A const type does not make a constant expression: the element is known only at run time.
  EXPECT_FALSE(target->IsConstExpr());
  EXPECT_EQ(target->m_spOperand1, pointer);
}

TEST_F(VantorCodeUnary, StructureOperatorsTakeTheAddress) {
  XValue s = Local(u"s", LType(m_tvec));
  XValue result = Unary(kMinus, false, StructureRef(s));
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushStackPointer, codePushChain, codeOperator1}));
  EXPECT_EQ(Code()[0].imm, 12);
  EXPECT_EQ(Code()[0].imop.integer, SlotOf(s));
  EXPECT_EQ(Code()[2].imop.pointer, reinterpret_cast<void*>(TVecNegate));
  // The result type is that of the operator's record, not that of the structure operand.
  EXPECT_EQ(result->m_value.m_type.m_code, typeInt64);

  // Through a fetch_addr pointer: 114; a structure value that is no
  // reference, or an operator it lacks: 92.
  Restart();
  XValue f = Local(u"f", PointerTo(LType(m_tvec), modifierFetchAddr));
  auto fetched = At(LExprValue::exprDerefAddress, LType(m_tvec), f, LExprValue::ConstInteger(0));
  Unary(kMinus, false, fetched);
  EXPECT_EQ(Errors(), std::vector<int32_t>{114});
  Restart();
  Unary(kMinus, false, StackOf(LType(m_tvec)));
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
  Restart();
  Unary(kNot, false, StructureRef(s));
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
}

// 41 can't be mistaken for the 0 or 1 of a built-in "!", so finding it in a folded constant shows
// that this function was called.
uint64_t CmpNot(uint64_t object, int64_t) { return object ? 41 : 0; }

TEST_F(VantorCodeUnary, ObjectOperatorsFoldOverNonNullConstants) {
  m_cmp->AddUnaryOperator(kLogicalNot, LType(typeInt32), CmpNot, 0, 1, 1, nullptr);
  LPtr<LObject> object(new LObject(m_cmp));
  // The LPtr has one count of its own; this second one is for the constant built from the raw
  // pointer below.
  LPtr<LObject>::AddRef(object.Ptr());
  XValue folded = Unary(kLogicalNot, false, std::make_shared<LExprValue>(LType(m_cmp), object.Ptr(), true, false, 0));
  ASSERT_TRUE(Errors().empty());
  EXPECT_TRUE(Code().empty());
  ASSERT_TRUE(folded->IsConstExpr());
  EXPECT_EQ(folded->m_value.m_type.m_code, typeInt32);
  EXPECT_EQ(folded->m_value.m_slot, 41u);
  // postfix or not, the same record; on the stack an operator word.
  XValue emitted = Unary(kLogicalNot, true, StackOf(LType(m_cmp)));
  ASSERT_EQ(Code().back().code, codeOperator1);
  EXPECT_EQ(Code().back().imop.pointer, reinterpret_cast<void*>(CmpNot));
  // A null constant: 1; no record: 92.
  Unary(kLogicalNot, false, std::make_shared<LExprValue>(LType(m_cmp), nullptr, true, false, 0));
  // CmpNot would answer 0 for null, yet a null constant is reported as an error and not folded.
  EXPECT_EQ(Errors(), std::vector<int32_t>{1});
  Restart();
  Unary(kMinus, false, StackOf(LType(m_cmp)));
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
}

}  // namespace
}  // namespace VantorCompilerTest

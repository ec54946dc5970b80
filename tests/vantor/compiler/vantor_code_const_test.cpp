// Constants pushed for code (clones, shared objects, null), constant forms
// of values, static data through Pointer objects, and operator
// instructions: folding by the routine the code would call, agreeing with
// the run-time result for every routine of the primitive tables.
#include <cstdint>
#include <cstring>
#include <limits>

#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_operator.h"
#include "vantor_code_emit_test.h"

namespace VantorCompilerTest {
namespace vantor_code_const_test {

// Fixture for emitting a few instructions into the shared code buffer, running them and looking at
// what comes back. A test emits code through C(), checks the words with Codes() or Code(), then
// may pass the value to Return to execute it; Restart empties the buffer, the stack and the
// recorded errors before the next case.
class VantorCodeConst : public EmitFixture {
 protected:
  // Ends the code returning value (of type code), every word popped; runs
  // it.
  LContext::CallResult Return(int32_t code, const XValue& value) {
    // The stack index is looked up here, so value must still be on the compile-time stack when
    // Return is called. Neither word changes that stack; Restart clears it.
    C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(value)), 0, uint32_t(code), Stack().GetCount());
    C().AddCode(codeReturn);
    // A function is built on the first call and reused afterwards, even after Restart has replaced
    // the code it runs.
    if (!m_function) m_function = Function();
    return Run(m_function);
  }
  // Leaves m_function and the buffer's m_objects as they are, so object counts add up across cases
  // in one test unless the test allows for it.
  void Restart() {
    m_code->m_code.clear();
    Stack().clear();
    m_compiler->errors.clear();
    m_compiler->lines.clear();
    NextStatement();
  }

  // Function that Return runs. Null means the next Return builds a new one; a test that wants a
  // fresh function resets it by hand.
  LFunctionObj* m_function = nullptr;
};

TEST_F(VantorCodeConst, StringsAreClonedPerRunSharedObjectsAreNot) {
  XValue text = C().PushConstString(u"text");
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushObject, codePushChain}));
  EXPECT_EQ(Stack().GetCount(), 2);
  ASSERT_EQ(m_code->m_objects.size(), 1u);
  const auto first = Return(typeObject, text);
  ASSERT_TRUE(first.value.m_object);
  EXPECT_EQ(static_cast<LStringObj*>(first.value.m_object.Ptr())->m_text, u"text");
  // Each literal is its own String.
  XValue again = C().PushConstString(u"text");
  // This second push lands behind the return already emitted and is not run; the check concerns
  // the objects stored at compile time, where equal text is not merged.
  ASSERT_EQ(m_code->m_objects.size(), 2u);
  EXPECT_NE(m_code->m_objects[0].Ptr(), m_code->m_objects[1].Ptr());

  // push.obj pushes the machine's clone per run: a StringBuf is copied.
  Restart();
  LPtr<LObject> buffer(new LStringBufObj(m_vm->GetStringBufClass(), u"buf"));
  XValue cloned = C().PushConstObjectOf(buffer.Ptr());
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushObject, codePushChain}));
  // Forces a new function for this case. It is then run twice without emitting anything in
  // between, so a difference between the two results can come only from the runs themselves.
  m_function = nullptr;
  const auto one = Return(typeObject, cloned);
  const auto two = Run(m_function);
  ASSERT_TRUE(one.value.m_object && two.value.m_object);
  EXPECT_NE(one.value.m_object.Ptr(), two.value.m_object.Ptr());
  EXPECT_NE(one.value.m_object.Ptr(), buffer.Ptr());

  Restart();
  LFunctionObj* function = Native(u"f", [](LContext&) {});
  // A shared object goes into the word as an immediate address followed by an add-ref, with no
  // clone, so the run returns the very same pointer.
  XValue pushed = C().PushConstObject(LType(function->m_class), function, true, false);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codeAddRef, codePushChain}));
  EXPECT_EQ(Code()[0].op3, typeObject);
  EXPECT_EQ(Return(typeObject, pushed).value.m_object.Ptr(), function);

  Restart();
  // Null is an immediate zero still typed as an object, and the add-ref word is left out because
  // there is nothing to count.
  C().PushConstObjectOf(nullptr);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codePushChain}));
  EXPECT_EQ(Code()[0].op3, typeObject);
  EXPECT_EQ(Code()[0].imop.word, 0u);

  Restart();
  LPtr<LObject> shared(m_vm->GetObjectClass()->NewInstance());
  pushed = C().PushConstObject(LType(m_vm->GetObjectClass()), shared.Ptr(), true, true);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codeAddRef, codePushChain}));
  EXPECT_EQ(Return(typeObject, pushed).value.m_object.Ptr(), shared.Ptr());

  Restart();
  // With no code buffer to emit into, the push must report 88 and leave the compile-time stack
  // empty. The buffer is put back at the end of the test.
  m_ctx->m_pCodeBuffer.reset();
  XValue none = C().PushConstString(u"x");
  EXPECT_EQ(Errors(), std::vector<int32_t>{88});
  EXPECT_TRUE(Stack().empty());
  m_ctx->m_pCodeBuffer = m_code;
}

TEST_F(VantorCodeConst, NewObjectsAndBuffers) {
  XValue object = C().EmitNewObject(m_vm->GetObjectClass());
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushNew, codePushChain}));
  const auto made = Return(typeObject, object);
  ASSERT_TRUE(made.value.m_object);
  EXPECT_EQ(made.value.m_object->m_class, m_vm->GetObjectClass());

  Restart();
  // StackInt places an int on the compile-time stack without emitting code, which is why the
  // buffer can be expected empty when the non-pointer target is refused with 120.
  XValue number = StackInt();
  C().EmitAllocBuffer(number, LExprValue::ConstInteger(8));
  EXPECT_EQ(Errors(), std::vector<int32_t>{120});
  EXPECT_TRUE(Code().empty());

  Restart();
  LType pointerType(m_vm->GetPointerClassOf(LType(typeInt32)));
  auto pointer = std::make_shared<LExprValue>(pointerType, nullptr, false, false, 0);
  C().PushExprValue(pointer);
  C().EmitAllocBuffer(pointer, LExprValue::ConstInteger(8));
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codeAlloc}));
  // Operands are addressed by their distance from the stack top: the constant size was pushed last
  // and is at 0, the pointer below it at 1.
  EXPECT_EQ(Code()[1].sop1, 1);
  EXPECT_EQ(Code()[1].sop2, 0);
  EXPECT_EQ(Code()[1].imop.word, 0u);  // no structure element
  EXPECT_EQ(Stack().GetCount(), 2);    // nothing popped
}

TEST_F(VantorCodeConst, ConstantFormsOfValues) {
  LFunctionObj* one = Native(u"one", [](LContext&) {});
  LFunctionObj* two = Native(u"two", [](LContext&) {});
  LFunctionList single;
  // The reference is added by hand before the raw pointer goes into the list element; keep the two
  // steps together.
  LPtr<LFunctionObj>::AddRef(one);
  single.m_functions.emplace_back(one);
  XValue fn = C().ToConstValue(std::make_shared<LExprValue>(m_vm->GetFunctionClass(), &single));
  EXPECT_EQ(fn->m_kind, LExprValue::exprValue);
  EXPECT_EQ(fn->GetConstFunction(), one);
  EXPECT_TRUE(fn->IsShareableConst());
  EXPECT_TRUE(Errors().empty());

  LFunctionList pair = single;
  LPtr<LFunctionObj>::AddRef(two);
  pair.m_functions.emplace_back(two);
  auto overloads = std::make_shared<LExprValue>(m_vm->GetFunctionClass(), &pair);
  // A name that still stands for two functions has no single constant form, so the same value
  // comes back unchanged along with error 36.
  EXPECT_EQ(C().ToConstValue(overloads), overloads);
  EXPECT_EQ(Errors(), std::vector<int32_t>{36});

  NextStatement();
  auto address = std::make_shared<LExprValue>(LType(typeInt32), nullptr, true, false, LExprValue::exprAddress);
  EXPECT_EQ(C().ToConstValue(address), address);
  // NextStatement does not empty the error list, so the earlier 36 is still in front of the new
  // 37.
  EXPECT_EQ(Errors(), (std::vector<int32_t>{36, 37}));

  LPtr<LNamespace> scope(m_vm->GetGlobalNamespace());
  XValue ns = C().ToConstValue(std::make_shared<LExprValue>(scope.Ptr()));
  EXPECT_EQ(ns->m_kind, LExprValue::exprValue);
  EXPECT_EQ(ns->m_value.m_object.Ptr(), static_cast<LObject*>(scope.Ptr()));
  EXPECT_TRUE(ns->IsShareableConst());

  XValue five = LExprValue::ConstInteger(5);
  XValue copy = C().ToConstValue(five);
  // A constant yields a new value object with equal contents, whereas the stack value below is
  // returned as it is.
  EXPECT_NE(copy, five);
  EXPECT_EQ(copy->m_value.m_slot, 5u);
  EXPECT_EQ(copy->m_value.m_type.m_code, five->m_value.m_type.m_code);
  XValue running = StackInt();
  EXPECT_EQ(C().ToConstValue(running), running);
  // The constant function is pushed as itself.
  NextStatement();
  C().PushConstValue(fn);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codeAddRef, codePushChain}));
}

TEST_F(VantorCodeConst, StaticDataGivesAPointerPerUseOrAConstantReference) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  XValue first = C().MakeConstPointer(LType(typeInt32), buffer, 4, 4);
  XValue second = C().MakeConstPointer(LType(typeInt32), buffer, 4, 4);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushObject, codePushChain, codePushObject, codePushChain}));
  // Each push takes two words, so the objects sit in words 0 and 2. They differ although both
  // calls had identical arguments.
  EXPECT_NE(Code()[0].imop.pointer, Code()[2].imop.pointer);
  EXPECT_EQ(first->m_kind, LExprValue::exprDerefAddress);
  EXPECT_FALSE(first->IsConstExpr());
  ASSERT_TRUE(first->m_spOperand2);
  EXPECT_EQ(first->m_spOperand2->m_value.m_slot, 0u);
  EXPECT_EQ(m_code->m_objects.size(), 2u);

  XValue fixed = C().MakeConstPointer(LType(typeInt32, modifierConst), buffer, 4, 4);
  // The four words come from the two pushes above; the const element type adds none.
  EXPECT_EQ(Code().size(), 4u);  // read at compile time: no code
  EXPECT_EQ(fixed->m_kind, LExprValue::exprDeref);
  EXPECT_TRUE(fixed->IsConstExpr());
  (void)second;
}

// Returns the first row with the given code, or null. The scan stops at a row whose code is -1, so
// the table must end with one.
const LBinaryOperator* FindBinary(const LBinaryOperator* table, int32_t code) {
  for (; table->code != -1; table++)
    if (table->code == code) return table;
  return nullptr;
}

TEST_F(VantorCodeConst, ConstantOperandsFoldWithoutCode) {
  const LBinaryOperator* add = FindBinary(g_signedIntegerBinaryOperators, 0);
  ASSERT_NE(add, nullptr);
  // Both operands are constants, so the routine is called during compilation: 3 and 4 give a
  // constant 7 carrying the row's result type.
  XValue seven = C().EmitBinaryOperator(add->resultType, LExprValue::ConstInteger(3), LExprValue::ConstInteger(4), 0,
                                        add->routine, 0, nullptr);
  EXPECT_TRUE(seven->IsConstExpr());
  EXPECT_EQ(seven->m_value.m_slot, 7u);
  EXPECT_EQ(seven->m_value.m_type.m_code, add->resultType.m_code);
  EXPECT_TRUE(Code().empty());

  const LBinaryOperator* divide = FindBinary(g_signedIntegerBinaryOperators, 3);
  ASSERT_NE(divide, nullptr);
  C().EmitBinaryOperator(divide->resultType, LExprValue::ConstInteger(1), LExprValue::ConstInteger(0), 3,
                         divide->routine, 0, nullptr);
  EXPECT_TRUE(Code().empty());
  EXPECT_EQ(Errors(), std::vector<int32_t>{97});
  ASSERT_EQ(m_compiler->lines.size(), 1u);
  EXPECT_NE(m_compiler->lines[0].find(u"ArithmeticException"), std::u16string::npos);
  EXPECT_NE(m_compiler->lines[0].find(u"ゼロで除算しています"), std::u16string::npos);
  // The exception raised by dividing 1 by 0 has become error 97 with its text in the message; it
  // must not stay pending in the context, where later code would meet it.
  EXPECT_EQ(m_context->except, nullptr);

  // Unary: negation folds too.
  NextStatement();
  XValue negative = C().EmitUnaryOperator(LType(typeInt64), LExprValue::ConstInteger(5), 1, OpIntNegate, 0, nullptr);
  // The slot is unsigned, so it is cast back to signed before comparing with -5.
  EXPECT_EQ(int64_t(negative->m_value.m_slot), -5);
  EXPECT_TRUE(Code().empty());

  // Neither a routine nor a function: 92 with the operator's symbol.
  NextStatement();
  StackInt();
  C().EmitBinaryOperator(LType(typeInt32), StackInt(), StackInt(), 0, nullptr, 0, nullptr);
  // The list still holds the 97 from the division, so just the last entry is examined.
  EXPECT_EQ(Errors().back(), 92);
  EXPECT_NE(m_compiler->lines.back().find(u"'+'"), std::u16string::npos);
}

TEST_F(VantorCodeConst, StackOperandsEmitTheOperatorWord) {
  const LBinaryOperator* add = FindBinary(g_signedIntegerBinaryOperators, 0);
  XValue left = StackInt();
  XValue right = StackInt();
  XValue sum = C().EmitBinaryOperator(add->resultType, std::move(left), std::move(right), 0, add->routine, 0, nullptr);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codeOperator2}));
  // The left operand was pushed first and lies one below the top; the right one is on top. Both
  // are popped and the result takes their place, leaving a count of 1.
  EXPECT_EQ(Code()[0].sop1, 1);
  EXPECT_EQ(Code()[0].sop2, 0);
  EXPECT_EQ(Code()[0].op3, 0);
  EXPECT_EQ(Code()[0].imm, 2);
  EXPECT_EQ(Code()[0].imop.pointer, reinterpret_cast<void*>(add->routine));
  ASSERT_EQ(Stack().GetCount(), 1);
  EXPECT_EQ(Stack()[0], sum);
  EXPECT_FALSE(sum->IsConstExpr());

  // An extra operand: its word stands right before the operator.
  Restart();
  XValue a = StackInt();
  // The left operand is on the stack, so nothing folds and the constant 2 must be pushed as well.
  // The extra value 8 then travels in its own word; with an extra of 0, as above, no such word is
  // emitted.
  C().EmitBinaryOperator(LType(typeInt64), std::move(a), LExprValue::ConstInteger(2), 0, OpIntAdd, 8, nullptr);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codeMoveExImm, codeOperator2}));
  EXPECT_EQ(Code()[1].op3, typeInt64);
  EXPECT_EQ(Code()[1].imop.integer, 8);

  Restart();
  XValue b = StackInt();
  C().EmitUnaryOperator(LType(typeInt64), std::move(b), 1, OpIntNegate, 3, nullptr);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codeMoveExImm, codeOperator1}));
  EXPECT_EQ(Code()[1].imm, 1);
  EXPECT_EQ(Code()[1].op3, 1);
  EXPECT_TRUE(Errors().empty());
}

// Runs each routine twice on the same operands, once by folding and once through emitted code, and
// requires the same bits or a failure on both sides.
TEST_F(VantorCodeConst, FoldedValuesEqualTheRunTimeResultsForEveryRoutine) {
  // Chosen for the edges: zero as divisor, the smallest value paired with -1, and 63 and 64 around
  // the width of a 64-bit word. Nine values give 81 pairs per routine.
  const int64_t integers[] = {0, 1, -1, 7, -3, std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max(), 63, 64};
  struct Table {
    const LBinaryOperator* rows;
    int32_t operandCode;
  };
  const Table tables[] = {{g_signedIntegerBinaryOperators, typeInt64},
                          {g_unsignedIntegerBinaryOperators, typeUint64},
                          {g_doubleBinaryOperators, typeDouble}};
  int compared = 0;
  for (const Table& table : tables) {
    for (const LBinaryOperator* row = table.rows; row->code != -1; row++) {
      if (!row->routine) continue;
      for (int64_t x : integers) {
        for (int64_t y : integers) {
          // Builds the raw slot for an operand. For integer tables the bits are kept, so -1
          // becomes the largest unsigned value in the unsigned table; for doubles the number is
          // converted first, so 7 becomes the bit pattern of 7.0.
          auto word = [&](int64_t v) {
            if (table.operandCode != typeDouble) return uint64_t(v);
            const double d = double(v);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            return bits;
          };
          SCOPED_TRACE(testing::Message() << row->code << " " << x << " " << y);
          Restart();
          const LType type = row->resultType;
          XValue folded = C().EmitBinaryOperator(type, std::make_shared<LExprValue>(table.operandCode, word(x), true),
                                                 std::make_shared<LExprValue>(table.operandCode, word(y), true),
                                                 row->code, row->routine, row->extra, nullptr);
          // Must be read before the next Restart, which clears the errors.
          const bool raised = !Errors().empty();
          ASSERT_TRUE(Code().empty());
          Restart();
          // Pushing the constants first turns them into stack operands, which stops the folding
          // and forces an operator word. The left one goes first so that it is entry 0.
          C().PushConstPrimitive(table.operandCode, word(x));
          C().PushConstPrimitive(table.operandCode, word(y));
          XValue left = Stack()[0];
          XValue right = Stack()[1];
          XValue result = C().EmitBinaryOperator(type, std::move(left), std::move(right), row->code, row->routine,
                                                 row->extra, nullptr);
          ASSERT_EQ(Codes().back(), codeOperator2);
          const auto run = Return(type.m_code, result);
          if (raised) {
            EXPECT_TRUE(run.exception);
            // The pending exception is cleared so that it does not carry over into the next pair's
            // run.
            m_context->ClearException();
            continue;
          }
          ASSERT_FALSE(run.exception);
          // Compares whole slots and not numbers, so double results must match bit for bit; a NaN
          // would never equal itself if compared as a double.
          EXPECT_EQ(run.value.m_slot, folded->m_value.m_slot);
          compared++;
        }
      }
    }
  }
  // Guards against passing with nothing compared, for instance if the tables held no routines or
  // all pairs raised.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace VantorCompilerTest

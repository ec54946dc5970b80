// The instruction run's inline paths: operators worked out in place give
// their routines' values, bad operands still reach the handlers' errors,
// and script calls and returns stay inside one run under its bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <limits>

#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace VantorTest {
namespace vantor_instruction_run_test {

constexpr uint8_t kLong = typeInt64;

class VantorInlinePaths : public MachineFixture {
 protected:
  LString ExceptClass() {
    LString text;
    if (m_context->except && m_context->except->m_class) text = m_context->except->m_class->m_name;
    return text;
  }
  void FreeAll() {
    m_context->ClearException();
    m_context->ReleaseStackTo(-1);
    LStackBuffer& stack = *m_context->m_stack;
    stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
    stack.m_tp = -1;
    m_context->m_pCode = nullptr;
    m_context->m_ip = -1;
    m_context->m_state = LContext::stateFinished;
  }
};

const int64_t kOperands[] = {0, 1, -1, 7, -7, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};

TEST_F(VantorInlinePaths, OperatorsGiveTheirRoutinesValues) {
  const LBinaryOperatorRoutine binaries[] = {OpIntAdd,     OpIntSub,          OpIntMul,   OpIntLess,
                                             OpIntLessEqual, OpIntGreater, OpIntGreaterEqual, OpIntEqual,
                                             OpIntNotEqual, OpIntShiftLeft, OpUIntLess};
  for (size_t r = 0; r < std::size(binaries); r++)
    for (int64_t left : kOperands)
      for (int64_t right : kOperands) {
        SCOPED_TRACE(testing::Message() << "binary " << r << ": " << left << ", " << right);
        CodeBuilder b;
        b.PushInt(left);
        b.PushInt(right);
        b.Op2(binaries[r], 1, 0, 2);
        b.MoveRval(0, kLong, 1);
        b.Return();
        EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
        EXPECT_EQ(m_context->except, nullptr);
        EXPECT_EQ(m_context->rval.m_slot, binaries[r](uint64_t(left), uint64_t(right), 0));
        EXPECT_EQ(m_context->m_stack->m_sp, 0);
        FreeAll();
      }
  const LUnaryOperatorRoutine unaries[] = {OpIntIncrement, OpIntDecrement, OpIntNegate, OpIntLogicalNot, OpIntNot};
  for (size_t r = 0; r < std::size(unaries); r++)
    for (int64_t operand : kOperands) {
      SCOPED_TRACE(testing::Message() << "unary " << r << ": " << operand);
      CodeBuilder b;
      b.PushInt(operand);
      b.Op1(unaries[r], 0, 1);
      b.MoveRval(0, kLong, 1);
      b.Return();
      EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
      EXPECT_EQ(m_context->except, nullptr);
      EXPECT_EQ(m_context->rval.m_slot, unaries[r](uint64_t(operand), 0));
      FreeAll();
    }
}

// Each bad operand of an instruction the run works out in place raises as
// its handler does, and the run ends there.
TEST_F(VantorInlinePaths, BadOperandsOfInlineInstructionsRaise) {
  struct Case {
    const char* name;
    void (*emit)(CodeBuilder&);
    const char16_t* exception;
  };
  const Case cases[] = {
      {"store from st(9) of five words",
       [](CodeBuilder& b) {
         b.FncEnter(1);
         b.StoreSlot(0, kLong, 9, 0);
       },
       u"IndexOutOfBoundsException"},
      {"store to a slot above sp",
       [](CodeBuilder& b) {
         b.PushInt(1);
         b.StoreSlot(40, kLong, 0, 1);
       },
       u"IndexOutOfBoundsException"},
      {"slot of type code 23", [](CodeBuilder& b) { b.PushSlot(0, 23); }, u"IndexOutOfBoundsException"},
      {"binary operator on one word",
       [](CodeBuilder& b) {
         b.PushInt(1);
         b.Op2(OpIntAdd, 1, 0, 2);
       },
       u"IndexOutOfBoundsException"},
      {"unary operator on an empty stack", [](CodeBuilder& b) { b.Op1(OpIntIncrement, 0, 1); },
       u"IndexOutOfBoundsException"},
      {"binary operator without a routine",
       [](CodeBuilder& b) {
         b.PushInt(1);
         b.PushInt(2);
         b.Op2(nullptr, 1, 0, 2);
       },
       u"NullPointerException"},
      {"division by zero",
       [](CodeBuilder& b) {
         b.PushInt(1);
         b.PushInt(0);
         b.Op2(OpIntDiv, 1, 0, 2);
       },
       u"ArithmeticException"},
      {"conditional jump on st(4)",
       [](CodeBuilder& b) {
         auto label = b.NewLabel();
         b.Bind(label);
         b.JumpNz(4, label);
       },
       u"IndexOutOfBoundsException"},
      {"call of null", [](CodeBuilder& b) { b.Call(nullptr); }, u"NullPointerException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuilder b;
    c.emit(b);
    b.Return();
    EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
    EXPECT_EQ(ExceptClass(), c.exception);
    FreeAll();
  }
}

// A loop calling a script function each turn, in the same code buffer and
// in another one: the calls and returns stay inside the run, the run ends
// after its instruction bound, and the next runs finish with the exact sum.
TEST_F(VantorInlinePaths, CallsStayInTheRunUnderItsBounds) {
  for (bool sameCode : {true, false}) {
    SCOPED_TRACE(sameCode ? "same code" : "other code");
    // long one() { return 1; }
    CodeBuilder callee;
    callee.PushInt(1);
    callee.MoveRval(0, kLong, 1);
    callee.Return();
    LFunctionObj* one = nullptr;
    CodeBuilder b;
    auto body = b.NewLabel(), test = b.NewLabel(), entry = b.NewLabel();
    // for (long i = 0; i < 100000; i++) s += one(); return s;
    b.Jump(entry);
    int32_t calleeAt = -1;
    if (sameCode) {
      calleeAt = b.Here();
      b.PushInt(1);
      b.MoveRval(0, kLong, 1);
      b.Return();
    }
    b.Bind(entry);
    b.FncEnter(2);
    b.Jump(test);
    b.Bind(body);
    const int32_t callAt = b.Here();
    b.Call(nullptr);
    b.PushSlot(0, kLong);
    b.PushRval();
    b.Op2(OpIntAdd, 1, 0, 2);
    b.StoreSlot(0, kLong, 0, 1);
    b.PushSlot(1, kLong);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(1, kLong, 0, 1);
    b.Bind(test);
    b.PushSlot(1, kLong);
    b.PushInt(100000);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpNz(0, body, 1);
    b.PushSlot(0, kLong);
    b.MoveRval(0, kLong, 1);
    b.FncLeave();
    b.Return();
    std::shared_ptr<LCodeBuffer> code = b.Finish();
    LFunctionObj* loop = Keep(MakeScriptFunction(m_vm, code));
    if (sameCode) {
      one = Keep(MakeScriptFunction(m_vm, nullptr));
      one->SetCode(calleeAt, code);
    } else {
      one = Function(callee);
    }
    code->m_code[size_t(callAt)].imop.pointer = one;
    Start(loop);
    m_context->StepInstructions();
    // Fifteen instructions a turn with the callee's three, one of them a
    // jump: the run went on through every call and return.
    EXPECT_EQ(m_context->GetState(), LContext::stateRunning);
    EXPECT_GE(m_context->m_nJumps, LContext::kInstructionsPerRun / 15 - 2);
    EXPECT_LE(m_context->m_nJumps, LContext::kInstructionsPerRun / 15 + 2);
    EXPECT_EQ(m_context->Run(-1), LContext::stateFinished);
    EXPECT_EQ(m_context->except, nullptr);
    EXPECT_EQ(m_context->rval.m_slot, 100000u);
    EXPECT_EQ(m_context->m_stack->m_sp, 0);
    FreeAll();
  }
}

// A native called from a loop runs through a copy of its entry: every
// copy lets go of what the entry holds (here a reference to an engine
// object), so the count is back to the entry's own after 1,000 calls and
// the fixture finds every block freed.
TEST_F(VantorInlinePaths, NativeCallsLeaveNoReferenceBehind) {
  LPtr<LObject> held(m_context->NewInteger(5));
  LFunctionObj* native = Native([held](LContext& context) { context.rval = LValue(typeInt64, uint64_t(held.Ptr() != nullptr)); });
  EXPECT_EQ(held->m_refCount.load(), 2);
  CodeBuilder b;
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(1);
  b.Jump(test);
  b.Bind(body);
  b.Call(native);
  b.PushSlot(0, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(0, kLong, 0, 1);
  b.Bind(test);
  b.PushSlot(0, kLong);
  b.PushInt(1000);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.FncLeave();
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(m_context->rval.m_slot, 1u);
  EXPECT_EQ(held->m_refCount.load(), 2);
  FreeAll();
}

// A closure called from a loop through the inline call: its captured
// value is held while on the stack, so the pops and the frame leave inside
// it take the walking path while the hold lives, and its return lets go of
// the hold every time. The loop's own pops are plain again after each
// return: 1,000 calls leave no hold and no reference behind.
TEST_F(VantorInlinePaths, ClosureCallsHoldTheirValuesOnlyWhileRunning) {
  // long closure() { long t = captured; return t; }  (captured: 31)
  CodeBuilder callee;
  callee.FncEnter(1);
  callee.PushSlot(-5, kLong);
  callee.StoreSlot(0, kLong, 0, 1);
  callee.PushSlot(0, kLong);
  callee.PushInt(0);
  callee.PopFree(1);
  callee.MoveRval(0, kLong, 1);
  callee.FncLeave();
  callee.Return(1);
  LFunctionObj* closure = Function(callee);
  closure->m_values.push_back(LValue(typeInt64, 31));
  const int32_t base = closure->m_refCount.load();
  CodeBuilder b;
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(2);
  b.Jump(test);
  b.Bind(body);
  b.Call(closure);
  b.PushSlot(0, kLong);
  b.PushRval();
  b.Op2(OpIntAdd, 1, 0, 2);
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(1, kLong, 0, 1);
  b.Bind(test);
  b.PushSlot(1, kLong);
  b.PushInt(1000);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.PushSlot(0, kLong);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(m_context->rval.m_slot, 31000u);
  EXPECT_TRUE(m_context->m_callHolds.empty());
  EXPECT_EQ(closure->m_refCount.load(), base);
  EXPECT_EQ(m_context->m_stack->m_sp, 0);
  FreeAll();
}

// Script calls entered in place while the stack has room: a recursion
// deeper than the stack's first size goes on through the call that grows
// it, and every depth gives the same sum with the stack back at zero.
TEST_F(VantorInlinePaths, RecursionGoesOnWhenTheStackGrows) {
  struct Case {
    int64_t depth;
    bool grows;
  };
  const Case cases[] = {{0, false}, {1, false}, {20, false}, {60000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // long down(long n) { return n == 0 ? 0 : n + down(n - 1); }
    LFunctionObj* down = Keep(MakeScriptFunction(m_vm, nullptr, typeInt64, {typeInt64}));
    CodeBuilder d;
    auto recurse = d.NewLabel();
    d.FncEnter(0);
    d.PushSlot(-5, kLong);
    d.PushInt(0);
    d.Op2(OpIntEqual, 1, 0, 2);
    d.JumpZ(0, recurse, 1);
    d.PushInt(0);
    d.MoveRval(0, kLong, 1);
    d.FncLeave();
    d.Return(1);
    d.Bind(recurse);
    d.PushSlot(-5, kLong);
    d.Op1(OpIntDecrement, 0, 1);
    d.Call(down);
    d.PushRval();
    d.PushSlot(-5, kLong);
    d.Op2(OpIntAdd, 1, 0, 2);
    d.MoveRval(0, kLong, 1);
    d.FncLeave();
    d.Return(1);
    down->SetCode(0, d.Finish());
    CodeBuilder b;
    b.FncEnter(0);
    b.PushInt(c.depth);
    b.Call(down);
    b.PushRval();
    b.MoveRval(0, kLong, 1);
    b.FncLeave();
    b.Return();
    const uint32_t capacity = m_context->m_stack->m_capacity;
    EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
    EXPECT_EQ(m_context->except, nullptr);
    EXPECT_EQ(m_context->rval.m_slot, uint64_t(c.depth * (c.depth + 1) / 2));
    EXPECT_EQ(m_context->m_stack->m_capacity > capacity, c.grows);
    EXPECT_EQ(m_context->m_stack->m_sp, 0);
    FreeAll();
  }
}

// A slot read in place: a long comes back as stored, every narrower kind
// widens by its signedness from the same stored word.
TEST_F(VantorInlinePaths, SlotReadsWidenByTheirKind) {
  const uint64_t stored = uint64_t(int64_t(-128));
  struct Case {
    uint8_t type;
    uint64_t expected;
  };
  const Case cases[] = {
      {typeInt8, stored},          {typeUint8, 0x80u},          {typeInt16, stored},
      {typeUint16, 0xFF80u},       {typeInt32, stored},         {typeUint32, 0xFFFFFF80u},
      {typeInt64, stored},         {typeUint64, stored},        {typeBoolean, 0x80u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    CodeBuilder b;
    b.FncEnter(1);
    b.StoreSlotImm(0, c.type, stored);
    b.PushSlot(0, c.type);
    b.MoveRval(0, kLong, 1);
    b.FncLeave();
    b.Return();
    EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
    EXPECT_EQ(m_context->except, nullptr);
    EXPECT_EQ(m_context->rval.m_slot, c.expected);
    FreeAll();
  }
}

// Loads and stores through the Pointer in a frame slot, as worked out in
// place over owning storage inside the window: every kind widens or
// narrows as the memory routines do; a view that can be revoked, a word
// that is no Pointer, an object kind and every bound a step could cross
// go to the handlers, which read the view or raise.
TEST_F(VantorInlinePaths, FieldAccessThroughAFrameSlotPointer) {
  enum Holder { owning, view, revokedView, nullSlot, integerObject, slotAboveSp };
  struct Case {
    const char* name;
    Holder holder;
    int32_t offset;
    uint8_t type;
    bool store;
    uint64_t stored;
    uint64_t expected;
    const char16_t* exception;
  };
  const uint64_t minus128 = uint64_t(int64_t(-128));
  const Case cases[] = {
      {"int8", owning, 0, typeInt8, false, 0, minus128, nullptr},
      {"uint8", owning, 0, typeUint8, false, 0, 0x80u, nullptr},
      {"boolean", owning, 0, typeBoolean, false, 0, 0x80u, nullptr},
      {"int16", owning, 0, typeInt16, false, 0, minus128, nullptr},
      {"uint16", owning, 0, typeUint16, false, 0, 0xFF80u, nullptr},
      {"int32", owning, 0, typeInt32, false, 0, minus128, nullptr},
      {"uint32", owning, 0, typeUint32, false, 0, 0xFFFFFF80u, nullptr},
      {"int64", owning, 0, typeInt64, false, 0, minus128, nullptr},
      {"uint64", owning, 0, typeUint64, false, 0, minus128, nullptr},
      {"float widened", owning, 8, typeFloat, false, 0, 0x3FF8000000000000u, nullptr},
      {"double", owning, 8, typeDouble, false, 0, 0x3FC00000u, nullptr},
      {"last bytes of the window", owning, 12, typeInt32, false, 0, 0, nullptr},
      {"int32 stored", owning, 4, typeInt32, true, uint64_t(int64_t(-2)), uint64_t(int64_t(-2)), nullptr},
      {"int8 stored narrowed", owning, 8, typeUint8, true, 0x1FFu, 0xFFu, nullptr},
      {"float stored narrowed", owning, 8, typeFloat, true, 0x4004000000000000u, 0x4004000000000000u, nullptr},
      {"read through a view", view, 0, typeInt32, false, 0, minus128, nullptr},
      {"stored through a view", view, 4, typeInt16, true, 0x7FFFu, 0x7FFFu, nullptr},
      {"past the window", owning, 13, typeInt32, false, 0, 0, u"PointerOutOfBoundsException"},
      {"stored past the window", owning, 13, typeInt32, true, 1, 0, u"PointerOutOfBoundsException"},
      {"before the window", owning, -1, typeInt8, false, 0, 0, u"PointerOutOfBoundsException"},
      {"an object kind", owning, 0, typeObject, false, 0, 0, u"ClassCastException"},
      {"an object kind stored", owning, 0, typeObject, true, 0, 0, u"ClassCastException"},
      {"type code 23", owning, 0, 23, false, 0, 0, u"IndexOutOfBoundsException"},
      {"a revoked view", revokedView, 0, typeInt32, false, 0, 0, u"PointerOutOfBoundsException"},
      {"stored through a revoked view", revokedView, 0, typeInt32, true, 1, 0, u"PointerOutOfBoundsException"},
      {"a null slot", nullSlot, 0, typeInt32, false, 0, 0, u"NullPointerException"},
      {"an object that is no Pointer", integerObject, 0, typeInt32, false, 0, 0, u"NullPointerException"},
      {"a slot above sp", slotAboveSp, 0, typeInt32, false, 0, 0, u"IndexOutOfBoundsException"},
      {"stored from above sp", slotAboveSp, 0, typeInt32, true, 0, 0, u"IndexOutOfBoundsException"},
  };
  // 80 FF FF FF FF FF FF FF, then 1.5 as a float and four zero bytes.
  const uint8_t pattern[16] = {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xC0, 0x3F, 0, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t viewed[16];
    std::memcpy(viewed, pattern, sizeof viewed);
    std::shared_ptr<LArrayBuffer> buffer;
    std::shared_ptr<LArrayBufAlias> alias;
    if (c.holder == view || c.holder == revokedView) {
      alias = std::make_shared<LArrayBufAlias>(viewed, int32_t(sizeof viewed));
      buffer = alias;
    } else {
      auto storage = std::make_shared<LArrayBufStorage>(sizeof pattern);
      std::memcpy(storage->data(), pattern, sizeof pattern);
      buffer = storage;
    }
    LPtr<LPointerObj> pointer(new LPointerObj(m_vm->GetPointerClass()));
    pointer->SetPointer(buffer, 0, 16);
    if (c.holder == revokedView) alias->Revoke(true);
    LPtr<LObject> integer(m_context->NewInteger(3));
    const int32_t pointerCount = pointer->m_refCount.load();
    uint64_t word = uint64_t(reinterpret_cast<uintptr_t>(pointer.Ptr()));
    if (c.holder == nullSlot) word = 0;
    if (c.holder == integerObject) word = uint64_t(reinterpret_cast<uintptr_t>(integer.Ptr()));
    const int32_t slot = c.holder == slotAboveSp ? 3 : 0;
    CodeBuilder b;
    b.FncEnter(1);
    b.StoreSlotImm(0, kLong, word);
    if (c.store) {
      b.PushInt(int64_t(c.stored));
      b.StoreThroughFrame(slot, c.offset, c.type, c.holder == slotAboveSp ? 9 : 0);
      b.PopFree(1);
    }
    b.PushLoadFrame(slot, c.offset, c.type);
    b.MoveRval(0, kLong, 1);
    b.StoreSlotImm(0, kLong, 0);
    b.FncLeave();
    b.Return();
    EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
    if (c.exception) {
      EXPECT_EQ(ExceptClass(), c.exception);
    } else {
      EXPECT_EQ(m_context->except, nullptr);
      EXPECT_EQ(m_context->rval.m_slot, c.expected);
      EXPECT_EQ(m_context->m_stack->m_sp, 0);
    }
    // A load leaves the bytes as they were.
    if (!c.store && c.holder == owning) {
      EXPECT_EQ(std::memcmp(buffer->GetBuffer(), pattern, 16), 0);
    }
    if (!c.store && c.holder == view) {
      EXPECT_EQ(std::memcmp(viewed, pattern, 16), 0);
    }
    EXPECT_EQ(pointer->m_refCount.load(), pointerCount);
    FreeAll();
  }
}

// The benchmark's field loop, p.x = p.x + 1 a thousand times, in place:
// the count is exact and the Pointer's references are its own.
TEST_F(VantorInlinePaths, FieldLoopCountsEveryTurn) {
  auto buffer = std::make_shared<LArrayBufStorage>(size_t(8));
  LPtr<LPointerObj> pointer(new LPointerObj(m_vm->GetPointerClass()));
  pointer->SetPointer(buffer, 0, 8);
  const int32_t count = pointer->m_refCount.load();
  CodeBuilder b;
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, uint64_t(reinterpret_cast<uintptr_t>(pointer.Ptr())));
  b.Jump(test);
  b.Bind(body);
  b.PushLoadFrame(0, 4, typeInt32);
  b.PushInt(1);
  b.Op2(OpIntAdd, 1, 0, 2);
  b.StoreThroughFrame(0, 4, typeInt32, 0);
  b.PopFree(1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(1, kLong, 0, 1);
  b.Bind(test);
  b.PushSlot(1, kLong);
  b.PushInt(1000);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.StoreSlotImm(0, kLong, 0);
  b.FncLeave();
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(pointer->LoadInteger(4, typeInt32), 1000);
  EXPECT_EQ(pointer->LoadInteger(0, typeInt32), 0);
  EXPECT_EQ(pointer->m_refCount.load(), count);
  FreeAll();
}

// The run keeps the stack's top, frame and words where it works on them;
// work done out of line changes them under it. Each case has something
// other than an inline path move the words or rewrite a slot, and the
// steps after it must see the change: a native growing the stack and
// writing a frame slot, a handler growing it, pushes past the capacity
// in a loop.
TEST_F(VantorInlinePaths, StepsAfterOutOfLineWorkSeeTheStackItLeft) {
  // A native that moves the words (twice the capacity) and writes 77 into
  // the caller's slot 0.
  LFunctionObj* mover = Native([](LContext& context) {
    LStackBuffer& stack = *context.m_stack;
    const LStackWord* before = stack.m_words;
    ASSERT_TRUE(stack.Grow(stack.m_capacity * 2));
    EXPECT_NE(stack.m_words, before);
    stack.m_words[stack.m_fp].bits = 77;
  });
  {
    SCOPED_TRACE("a native moves the words");
    CodeBuilder b;
    b.FncEnter(2);
    b.StoreSlotImm(1, kLong, 5);
    b.Call(mover);
    b.PushSlot(0, kLong);
    b.PushSlot(1, kLong);
    b.Op2(OpIntAdd, 1, 0, 2);
    b.MoveRval(0, kLong, 1);
    b.FncLeave();
    b.Return();
    EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
    EXPECT_EQ(m_context->except, nullptr);
    EXPECT_EQ(m_context->rval.m_slot, 82u);
    EXPECT_EQ(m_context->m_stack->m_sp, 0);
    FreeAll();
  }
  {
    SCOPED_TRACE("a handler grows the stack");
    const uint32_t capacity = m_context->m_stack->m_capacity;
    CodeBuilder b;
    b.FncEnter(1);
    b.StoreSlotImm(0, kLong, 1234);
    b.PushAlloc(int32_t(capacity) * 3);
    b.PushSlot(0, kLong);
    b.PushInt(1);
    b.Op2(OpIntAdd, 1, 0, 2);
    b.MoveRval(0, kLong, 1);
    b.PopFree(int32_t(capacity) * 3);
    b.FncLeave();
    b.Return();
    EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
    EXPECT_EQ(m_context->except, nullptr);
    EXPECT_EQ(m_context->rval.m_slot, 1235u);
    EXPECT_GT(m_context->m_stack->m_capacity, capacity);
    EXPECT_EQ(m_context->m_stack->m_sp, 0);
    FreeAll();
  }
  {
    SCOPED_TRACE("pushes past the capacity");
    // for (i = 0; i < n; i++) push i;  then n - 1 adds: n(n-1)/2.
    const int64_t n = int64_t(m_context->m_stack->m_capacity) * 3 + 7;
    CodeBuilder b;
    auto body = b.NewLabel(), test = b.NewLabel(), addBody = b.NewLabel(), addTest = b.NewLabel();
    b.FncEnter(1);
    b.Jump(test);
    b.Bind(body);
    b.PushSlot(0, kLong);
    b.PushSlot(0, kLong);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(0, kLong, 0, 1);
    b.Bind(test);
    b.PushSlot(0, kLong);
    b.PushInt(n);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpNz(0, body, 1);
    b.Jump(addTest);
    b.Bind(addBody);
    b.Op2(OpIntAdd, 1, 0, 2);
    b.PushSlot(0, kLong);
    b.Op1(OpIntDecrement, 0, 1);
    b.StoreSlot(0, kLong, 0, 1);
    b.Bind(addTest);
    b.PushSlot(0, kLong);
    b.PushInt(1);
    b.Op2(OpIntGreater, 1, 0, 2);
    b.JumpNz(0, addBody, 1);
    b.MoveRval(0, kLong, 1);
    b.FncLeave();
    b.Return();
    EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
    EXPECT_EQ(m_context->except, nullptr);
    EXPECT_EQ(m_context->rval.m_slot, uint64_t(n * (n - 1) / 2));
    EXPECT_EQ(m_context->m_stack->m_sp, 0);
    FreeAll();
  }
}

}  // namespace
}  // namespace VantorTest

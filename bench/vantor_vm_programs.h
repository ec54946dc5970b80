// The interpreter programs the Vantor VM benchmarks run, built with the
// test code builder as the compiler lays them out: frame slots, operator
// routines through instructions 57/58, loops closed by jump.nz.
#pragma once
#include <cstring>
#include <memory>
#include <vector>

#include "tests/vantor/vantor_code_builder.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_pointer.h"

namespace VantorBench {

using namespace VantorTest;
// Builds bytecode for small benchmark programs and the machine that runs them. The Emit functions
// and MakeFib write instructions into a CodeBuilder; Programs wraps the finished code in function
// objects, keeps alive what that code refers to, and runs a function through its context. Pushes
// and pops balance in each loop body, and an edit must keep it so, or the stack drifts with every
// step.
constexpr uint8_t kLong = typeInt64;
constexpr int64_t kSumCount = 10000000;
constexpr int64_t kLoopCount = 1000000;
constexpr int64_t kFibArgument = 27;

// long s = 0; for (long i = 0; i < n; i++) s += i; return s;
inline void EmitSum(CodeBuilder& b, int64_t n) {
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, 0);
  b.StoreSlotImm(1, kLong, 0);
  // Entering at the test makes n = 0 skip the body and return 0, while each further step costs a
  // single conditional jump.
  b.Jump(test);
  b.Bind(body);
  b.PushSlot(0, kLong);
  b.PushSlot(1, kLong);
  b.Op2(OpIntAdd, 1, 0, 2);
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(1, kLong, 0, 1);
  b.Bind(test);
  b.PushSlot(1, kLong);
  b.PushInt(n);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.PushSlot(0, kLong);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
}

// long fib(long n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
inline LFunctionObj* MakeFib(LVirtualMachine* machine) {
  CodeBuilder b;
  auto recurse = b.NewLabel();
  // The function object is created without code because its own body calls it: the address must
  // exist before the calls are emitted, and SetCode attaches the code at the end.
  LFunctionObj* fib = MakeScriptFunction(machine, nullptr, typeInt64, {typeInt64});
  b.FncEnter(0);
  b.PushSlot(-5, kLong);
  b.PushInt(2);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpZ(0, recurse, 1);
  b.PushSlot(-5, kLong);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return(1);
  b.Bind(recurse);
  b.PushSlot(-5, kLong);
  // The last operand 0 keeps n on the stack beneath n - 1, unlike the 1 used in the loops.
  // Return(1) in the callee removes n - 1, so at the final addition the stack holds n and both
  // results; the sum replaces the results, and MoveRval drops two words, the sum and n. For n = 2
  // the calls give 1 and 0, so the result is 1.
  b.Op1(OpIntDecrement, 0, 0);
  b.Call(fib);
  b.PushRval();
  b.PushSlot(-5, kLong);
  b.PushInt(2);
  b.Op2(OpIntSub, 1, 0, 2);
  b.Call(fib);
  b.PushRval();
  b.Op2(OpIntAdd, 1, 0, 2);
  b.MoveRval(0, kLong, 2);
  b.FncLeave();
  b.Return(1);
  fib->SetCode(0, b.Finish());
  return fib;
}

// for (long i = 0; i < n; i++) p.x = p.x + 1;  p: a structure Pointer in
// frame slot 0, x an int at offset 4.
inline void EmitFieldLoop(CodeBuilder& b, const LObject* pointer, int64_t n) {
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(2);
  // The address is embedded in the code as plain bits, so the caller must keep the pointer object
  // alive as long as the code can run; Programs does so with its pointer member.
  b.StoreSlotImm(0, kLong, uint64_t(reinterpret_cast<uintptr_t>(pointer)));
  b.StoreSlotImm(1, kLong, 0);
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
  b.PushInt(n);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.StoreSlotImm(0, kLong, 0);
  b.FncLeave();
  b.Return();
}

// for (long i = 0; i < n; i++) native(i, 1);
inline void EmitNativeLoop(CodeBuilder& b, const LFunctionObj* native, int64_t n) {
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(1);
  b.StoreSlotImm(0, kLong, 0);
  b.Jump(test);
  b.Bind(body);
  b.PushSlot(0, kLong);
  b.PushInt(1);
  // Sets the argument position so that the native finds i and 1 at m_ap and m_ap + 1. The caller
  // removes both words after the call.
  b.MoveAp(2);
  b.Call(native);
  b.PopFree(2);
  b.PushSlot(0, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(0, kLong, 0, 1);
  b.Bind(test);
  b.PushSlot(0, kLong);
  b.PushInt(n);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.FncLeave();
  b.Return();
}

// A machine, a context and the five programs.
struct Programs {
  Programs() {
    machine = new LVirtualMachine();
    machine->Initialize();
    machine->SetCurrent();
    context = std::make_unique<LContext>(machine);
    CodeBuilder sumCode;
    EmitSum(sumCode, kSumCount);
    sum = LPtr<LFunctionObj>(MakeScriptFunction(machine, sumCode.Finish()));
    fib = LPtr<LFunctionObj>(MakeFib(machine));
    // Eight bytes just hold the int at offset 4. The field is not reset between runs, so its value
    // carries over from one call to the next.
    auto buffer = std::make_shared<LArrayBufStorage>(size_t(8));
    pointer = LPtr<LPointerObj>(new LPointerObj(machine->GetPointerClass()));
    pointer->SetPointer(buffer, 0, 8);
    CodeBuilder fieldCode;
    EmitFieldLoop(fieldCode, pointer.Ptr(), kLoopCount);
    field = LPtr<LFunctionObj>(MakeScriptFunction(machine, fieldCode.Finish()));
    add = LPtr<LFunctionObj>(new LFunctionObj(machine->GetFunctionClass(), std::make_shared<LPrototype>()));
    add->SetNativeEntry(
        [](LContext& c) {
          const LStackBuffer& stack = *c.m_stack;
          c.rval = LValue(typeInt64, stack.m_words[stack.m_ap].bits + stack.m_words[stack.m_ap + 1].bits);
        },
        0);
    CodeBuilder nativeCode;
    EmitNativeLoop(nativeCode, add.Ptr(), kLoopCount);
    natives = LPtr<LFunctionObj>(MakeScriptFunction(machine, nativeCode.Finish()));
    CodeBuilder emptyCode;
    emptyCode.Return();
    empty = LPtr<LFunctionObj>(MakeScriptFunction(machine, emptyCode.Finish()));
  }
  ~Programs() {
    // Members would otherwise be destroyed only after this body, when the machine has already been
    // released, so everything made from it is let go here first.
    sum = fib = field = add = natives = empty = LPtr<LFunctionObj>();
    pointer = LPtr<LPointerObj>();
    context.reset();
    LPtr<LVirtualMachine>::Release(machine);
  }
  // A negative argument means a call without arguments, so negative numbers cannot be passed. The
  // result is the raw 64-bit slot.
  uint64_t Call(LFunctionObj* function, int64_t argument = -1) {
    LValue value(typeInt64, uint64_t(argument));
    LContext::CallResult result = context->SyncCallFunction(function, argument >= 0 ? &value : nullptr, argument >= 0);
    return result.value.m_slot;
  }
  LVirtualMachine* machine;
  std::unique_ptr<LContext> context;
  LPtr<LFunctionObj> sum, fib, field, add, natives, empty;
  LPtr<LPointerObj> pointer;
};

}  // namespace VantorBench

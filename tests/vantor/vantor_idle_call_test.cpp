// Synchronous calls into an idle context take a path of their own (no
// interrupt lock, no put-aside references). Each way such a call can leave
// that path (a callee that raises, waits, aborts itself, runs past its
// first slice, grows the stack, calls back in; an interrupt posted from
// another thread; a second thread calling at once) must end with the same
// value, exception and registers as the general call path, and leave the
// engine's heap as it found it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_call_counts.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_operator.h"

namespace VantorTest {
namespace vantor_idle_call_test {

constexpr uint8_t kLong = typeInt64;

// What a call leaves behind in its context.
struct Registers {
  int32_t sp, ap, fp, lp, tp, chain, ip, state, interrupt, depth;
  const void* code;
  bool codeHeld, waits;
  int32_t rvalType;
  uint64_t rvalSlot;
  const void* rvalObject;
  const void* except;
  const void* throwing;
  bool operator==(const Registers&) const = default;
};

Registers RegistersOf(LContext& context) {
  const LStackBuffer& s = *context.m_stack;
  return Registers{s.m_sp,
                   s.m_ap,
                   s.m_fp,
                   s.m_lp,
                   s.m_tp,
                   s.m_chain,
                   context.m_ip,
                   context.GetState(),
                   context.m_interrupt.load(),
                   context.m_callDepth,
                   context.m_pCode,
                   bool(context.m_codeHold),
                   bool(context.m_fnWait),
                   context.rval.m_type.m_code,
                   context.rval.m_slot,
                   context.rval.m_object.Ptr(),
                   context.except,
                   context.m_pThrowing};
}

// What the caller gets.
struct Outcome {
  int32_t type = -1;
  uint64_t slot = 0;
  const void* object = nullptr;
  std::u16string exception;
  bool operator==(const Outcome&) const = default;
};

std::u16string ExceptionText(LObject* exception) {
  if (!exception) return u"";
  std::u16string text = u"?";
  if (exception->m_class) text = exception->m_class->m_name;
  if (auto* thrown = dynamic_cast<LExceptionObj*>(exception)) {
    text += u": ";
    text += thrown->m_message;
  }
  return text;
}

// long sum(long n) { s = 0; for (i = 1; i <= n; i++) s += i; return s; }
void EmitSumOfArgument(CodeBuilder& b) {
  auto loop = b.NewLabel(), done = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, 0);
  b.StoreSlotImm(1, kLong, 1);
  b.Bind(loop);
  b.PushSlot(1, kLong);
  b.PushSlot(-5, kLong);
  b.Op2(OpIntLessEqual, 1, 0, 2);
  b.JumpZ(0, done, 1);
  b.PushSlot(0, kLong);
  b.PushSlot(1, kLong);
  b.Op2(OpIntAdd, 1, 0, 2);
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(1, kLong, 0, 1);
  b.Jump(loop);
  b.Bind(done);
  b.PushSlot(0, kLong);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return(1);
}

class VantorIdleCall : public MachineFixture {
 protected:
  LFunctionObj* SumFunction() {
    CodeBuilder b;
    EmitSumOfArgument(b);
    return Keep(MakeScriptFunction(m_vm, b.Finish(), typeInt64, {typeInt64}));
  }
  // A script function that only calls native, then returns.
  LFunctionObj* Calling(LFunctionObj* native, int32_t locals = 0) {
    CodeBuilder b;
    if (locals) b.FncEnter(locals);
    b.Call(native);
    if (locals) b.FncLeave();
    b.Return();
    return Function(b);
  }
  // An idle context with registers a call must give back: words on the
  // stack, frame registers off zero, a number in the return register.
  void MakeIdle() {
    m_context->ClearException();
    m_context->ReleaseStackTo(-1);
    LStackBuffer& stack = *m_context->m_stack;
    stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
    LStackWord word{};
    for (int i = 0; i < 3; ++i) {
      word.bits = uint64_t(100 + i);
      stack.PushWord(word);
    }
    stack.m_ap = 1;
    stack.m_fp = 2;
    stack.m_lp = 3;
    stack.m_tp = -1;
    stack.m_chain = -1;
    m_context->rval = LValue(typeInt64, 77);
    m_context->m_pCode = nullptr;
    m_context->m_ip = -1;
    m_context->m_codeHold.reset();
    m_context->m_state = LContext::stateFinished;
    m_context->m_interrupt = LContext::interruptNone;
    m_context->m_bBreak = false;
  }
  void FreeAll() {
    MakeIdle();
    m_context->ReleaseStackTo(-1);
    m_context->m_stack->m_sp = m_context->m_stack->m_fp = m_context->m_stack->m_lp = m_context->m_stack->m_ap = 0;
    m_context->rval = LValue();
  }
  // The synchronous call, and the general path (begun and run slice by
  // slice as a task's call is).
  Outcome SyncCall(LFunctionObj* function, const LValue* arguments, int32_t count) {
    const LContext::CallResult result = m_context->SyncCallFunction(function, arguments, count);
    return Outcome{result.value.m_type.m_code, result.value.m_slot, result.value.m_object.Ptr(),
                   ExceptionText(result.exception.Ptr())};
  }
  Outcome GeneralCall(LFunctionObj* function, const LValue* arguments, int32_t count) {
    LContext::CallState call;
    bool done = m_context->BeginCall(call, function, arguments, count);
    while (!done) done = m_context->ContinueCall(call, 10);
    return Outcome{call.result.m_type.m_code, call.result.m_slot, call.result.m_object.Ptr(),
                   ExceptionText(call.exception.Ptr())};
  }
};

// Every way a callee can end, through both paths from the same idle
// registers: the same outcome, the same registers after, the idle path
// taken once a call (a nested call inside takes the general one), and the
// heap's count of live blocks the same after the first round and the
// fiftieth.
TEST_F(VantorIdleCall, EachWayOutEndsAsOnTheGeneralPath) {
  LFunctionObj* sum = SumFunction();
  LPtr<LObject> text(m_context->NewString(u"kept"));
  int32_t polls = 0;
  struct Case {
    const char* name;
    LFunctionObj* function;
    int64_t argument;  // -1: none
  };
  const std::vector<Case> cases = {
      {"returns a number", sum, 30},
      {"runs past its first slice", sum, 20000},
      {"returns an object",
       Calling(Native([&](LContext& c) { c.rval = LValue(LType(typeObject), text); })), -1},
      {"raises", Calling(Native([](LContext& c) { c.ThrowException(u"raised", u"IllegalStateException"); })), -1},
      {"raises after the stack grew",
       Calling(Native([](LContext& c) { c.ThrowException(u"deep", u"IllegalStateException"); }), 5000), -1},
      {"waits, then returns", Calling(Native([&](LContext& c) {
         polls = 0;
         c.rval = LValue(typeInt64, 5);
         c.WaitFor([&](int64_t) { return ++polls >= 3; });
       })),
       -1},
      {"aborts itself",
       Calling(Native([](LContext& c) { c.PostInterrupt(LContext::interruptAbort, nullptr); })), -1},
      {"makes a call of its own", Calling(Native([&](LContext& c) {
         const LValue n(typeInt64, 10);
         const LContext::CallResult inner = c.SyncCallFunction(sum, &n, 1);
         c.rval = LValue(typeInt64, inner.value.m_slot + (inner.exception ? 1000 : 0));
       })),
       -1},
      {"a call that does not fit (an object for a number)", sum, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LValue number(typeInt64, uint64_t(c.argument));
    const LValue object(LType(typeObject), text);
    const LValue* argument = c.argument == -2 ? &object : c.argument >= 0 ? &number : nullptr;
    const int32_t count = argument ? 1 : 0;
    int64_t liveAfterFirst = 0;
    for (int round = 0; round < 50; ++round) {
      MakeIdle();
      const uint64_t idleBefore = Vantor::IdleSyncCallsOnThisThread();
      const Outcome viaIdle = SyncCall(c.function, argument, count);
      const uint64_t idleTaken = Vantor::IdleSyncCallsOnThisThread() - idleBefore;
      const Registers afterIdle = RegistersOf(*m_context);
      MakeIdle();
      const Outcome viaGeneral = GeneralCall(c.function, argument, count);
      const Registers afterGeneral = RegistersOf(*m_context);
      EXPECT_EQ(idleTaken, c.argument == -2 ? 0u : 1u);
      EXPECT_TRUE(viaIdle == viaGeneral);
      EXPECT_TRUE(afterIdle == afterGeneral);
      if (round == 0) {
        EXPECT_EQ(viaIdle.exception.empty(),
                  std::string(c.name).find("raise") == std::string::npos &&
                      std::string(c.name).find("fit") == std::string::npos);
        if (c.argument >= 0) {
          EXPECT_EQ(viaIdle.slot, uint64_t(c.argument * (c.argument + 1) / 2));
        }
        // Back to the idle registers it began from (an abort stays
        // pending for the next call, as before).
        EXPECT_EQ(afterIdle.sp, 3);
        EXPECT_EQ(afterIdle.fp, 2);
        EXPECT_EQ(afterIdle.rvalSlot, 77u);
        EXPECT_EQ(afterIdle.depth, 0);
        EXPECT_EQ(afterIdle.except, nullptr);
        EXPECT_FALSE(afterIdle.codeHeld);
      }
      FreeAll();
      if (round == 0) liveAfterFirst = Object::LiveBlocks();
    }
    EXPECT_EQ(Object::LiveBlocks(), liveAfterFirst);
  }
  // Values the cases above return, worked out by hand.
  MakeIdle();
  EXPECT_EQ(SyncCall(cases[2].function, nullptr, 0).object, text.Ptr());
  MakeIdle();
  EXPECT_EQ(SyncCall(cases[5].function, nullptr, 0).slot, 5u);
  MakeIdle();
  EXPECT_EQ(SyncCall(cases[7].function, nullptr, 0).slot, 55u);
  // After an abort the next call is whole again.
  MakeIdle();
  SyncCall(cases[6].function, nullptr, 0);
  const LValue n(typeInt64, 4);
  EXPECT_EQ(SyncCall(sum, &n, 1).slot, 10u);
  FreeAll();
}

// A break, a throw or an abort posted from another thread while an idle
// call runs an endless loop (or, for the break, a long one): the break
// ends only a slice and the call still gives its value, the throw comes
// back as the call's exception, the abort ends the call; the context is
// idle again after each, and the next call on it returns its value.
TEST_F(VantorIdleCall, InterruptsFromAnotherThreadDuringAnIdleCall) {
  LFunctionObj* sum = SumFunction();
  std::atomic<bool> entered{false};
  LFunctionObj* enter = Native([&](LContext&) { entered.store(true, std::memory_order_release); });
  // enter(); for (;;) {}
  CodeBuilder endless;
  auto loop = endless.NewLabel();
  endless.Call(enter);
  endless.Bind(loop);
  endless.Nop();
  endless.Jump(loop);
  LFunctionObj* spins = Function(endless);
  // enter(); return sum(300,000): a break lands inside it.
  CodeBuilder finite;
  finite.Call(enter);
  finite.PushInt(300000);
  finite.Call(sum);
  finite.Return();
  LFunctionObj* counts = Function(finite);
  LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"posted");
  struct Case {
    const char* name;
    int32_t level;
    LFunctionObj* function;
  };
  const Case cases[] = {{"break", LContext::interruptBreak, counts},
                        {"throw", LContext::interruptThrow, spins},
                        {"abort", LContext::interruptAbort, spins}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 10; ++round) {
      MakeIdle();
      entered = false;
      std::thread poster([&] {
        if (test_support::Eventually("the call to run", [&] { return entered.load(std::memory_order_acquire); }))
          m_context->PostInterrupt(c.level, c.level == LContext::interruptThrow ? thrown : nullptr);
      });
      const uint64_t idleBefore = Vantor::IdleSyncCallsOnThisThread();
      // The limit only keeps a lost interrupt from hanging the test.
      const LContext::CallResult result = m_context->SyncCallFunction(c.function, nullptr, 0, 60000);
      poster.join();
      EXPECT_EQ(Vantor::IdleSyncCallsOnThisThread() - idleBefore, 1u);
      EXPECT_FALSE(result.timedOut);
      if (c.level == LContext::interruptBreak) {
        EXPECT_EQ(result.exception.Ptr(), nullptr);
        EXPECT_EQ(result.value.m_slot, uint64_t(300000) * 300001 / 2);
      } else if (c.level == LContext::interruptThrow) {
        EXPECT_EQ(result.exception.Ptr(), thrown);
      } else {
        EXPECT_EQ(result.exception.Ptr(), nullptr);
        EXPECT_EQ(result.value.m_slot, 0u);
      }
      EXPECT_EQ(m_context->m_callDepth, 0);
      EXPECT_EQ(m_context->m_stack->m_sp, 3);
      EXPECT_EQ(m_context->rval.m_slot, 77u);
      EXPECT_EQ(m_context->except, nullptr);
      EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
      const LValue n(typeInt64, 6);
      EXPECT_EQ(m_context->SyncCallFunction(sum, &n, 1).value.m_slot, 21u);
      EXPECT_EQ(m_context->m_interrupt.load(), int32_t(LContext::interruptNone));
    }
  }
  FreeAll();
  LPtr<LObject>::Release(thrown);
}

// Calls that find the context busy take the general path: one from a
// native of a running script, one begun by a second thread while the
// first thread's call is between its slices. Every call gets its own
// value and the context ends with no call open.
TEST_F(VantorIdleCall, BusyContextsTakeTheGeneralPath) {
  LFunctionObj* sum = SumFunction();
  uint64_t idleInNative = 0;
  uint64_t fromNative = 0;
  LFunctionObj* native = Native([&](LContext& context) {
    const uint64_t before = Vantor::IdleSyncCallsOnThisThread();
    const LValue n(typeInt64, 12);
    fromNative = context.SyncCallFunction(sum, &n, 1).value.m_slot;
    idleInNative = Vantor::IdleSyncCallsOnThisThread() - before;
  });
  CodeBuilder b;
  b.FncEnter(1);
  b.Call(native);
  b.FncLeave();
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(fromNative, 78u);
  EXPECT_EQ(idleInNative, 0u);
  FreeAll();

  std::atomic<int32_t> wrong{0};
  std::atomic<uint64_t> idle{0};
  auto caller = [&](int64_t first) {
    m_vm->SetCurrent();
    const uint64_t before = Vantor::IdleSyncCallsOnThisThread();
    for (int64_t i = 0; i < 150; ++i) {
      // Every third call spans several instruction runs.
      const int64_t n = i % 3 == 0 ? first * 5 + i : first + i;
      const LValue argument(typeInt64, uint64_t(n));
      const LContext::CallResult result = m_context->SyncCallFunction(sum, &argument, 1);
      if (result.exception || result.value.m_slot != uint64_t(n * (n + 1) / 2)) wrong++;
    }
    idle += Vantor::IdleSyncCallsOnThisThread() - before;
  };
  std::thread one(caller, 4000), two(caller, 7000);
  one.join();
  two.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(idle.load(), 0u);
  EXPECT_LE(idle.load(), 300u);
  EXPECT_EQ(m_context->m_callDepth, 0);
  EXPECT_EQ(m_context->m_stack->m_sp, 0);
  EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
  FreeAll();
}

}  // namespace vantor_idle_call_test
}  // namespace VantorTest

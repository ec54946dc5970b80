// An idle call keeps its saved registers as plain numbers and the caller's
// return value, writes its arguments and the outermost return address in
// place when every parameter is given and the words fit, and hands the
// callee's value to the caller without counting it again. Against the
// general path from the same idle registers: every kind of result, a
// caller's return register holding an object, the words a callee finds
// (extra arguments, objects, a receiver, a cloned default, a stack with
// exactly room and one word short, a call outliving its first slice), and
// a time limit or a stop flag ending an endless call; the same outcome and
// registers, counts even.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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

namespace VantorTest {
namespace vantor_idle_call_state_test {

// What a call leaves in its context, and what the caller gets.
struct After {
  int32_t sp, ap, fp, lp, tp, chain, ip, state, interrupt, depth;
  const void* code;
  bool codeHeld, waits;
  int32_t rvalType;
  uint64_t rvalSlot;
  const void* rvalObject;
  const void* except;
  int32_t valueType;
  uint64_t valueSlot;
  const void* valueObject;
  bool raised;
  bool operator==(const After&) const = default;
};

After AfterCall(LContext& context, const LValue& value, bool raised) {
  const LStackBuffer& s = *context.m_stack;
  return After{s.m_sp,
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
               value.m_type.m_code,
               value.m_slot,
               value.m_object.Ptr(),
               raised};
}

class VantorIdleCallState : public MachineFixture {
 protected:
  // An idle context with sp words in use (frame registers inside them) and
  // the given value in its return register.
  void MakeIdle(int32_t sp, const LValue& returned) {
    m_context->ClearException();
    LStackBuffer& stack = *m_context->m_stack;
    stack.m_sp = sp;
    stack.m_ap = sp > 0 ? 1 : 0;
    stack.m_fp = sp > 1 ? 2 : 0;
    stack.m_lp = sp;
    stack.m_tp = -1;
    stack.m_chain = -1;
    m_context->rval = returned;
    m_context->m_pCode = nullptr;
    m_context->m_ip = -1;
    m_context->m_codeHold.reset();
    m_context->m_state = LContext::stateFinished;
    m_context->m_interrupt = LContext::interruptNone;
    m_context->m_bBreak = false;
  }
  void FreeAll() {
    m_context->ReleaseStackTo(-1);
    LStackBuffer& stack = *m_context->m_stack;
    stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
    m_context->rval = LValue();
  }
  After IdleCall(LFunctionObj* function, const LValue* arguments, int32_t count, uint64_t* taken = nullptr) {
    const uint64_t before = Vantor::IdleSyncCallsOnThisThread();
    const LContext::CallResult result = m_context->SyncCallFunction(function, arguments, count);
    if (taken) *taken = Vantor::IdleSyncCallsOnThisThread() - before;
    return AfterCall(*m_context, result.value, bool(result.exception));
  }
  After GeneralCall(LFunctionObj* function, const LValue* arguments, int32_t count) {
    LContext::CallState call;
    bool done = m_context->BeginCall(call, function, arguments, count);
    while (!done) done = m_context->ContinueCall(call, 10);
    return AfterCall(*m_context, call.result, bool(call.exception));
  }
  // A script function that only calls native, then returns.
  LFunctionObj* Calling(LFunctionObj* native) {
    CodeBuilder b;
    b.Call(native);
    b.Return();
    return Function(b);
  }
};

// Every kind a callee can hand back (through its return register), from a
// context whose return register holds a number or an object: the same
// value, kind and registers on both paths, the caller's object given back
// with its count unchanged, the heap even over a hundred rounds.
TEST_F(VantorIdleCallState, EveryKindOfResultChangesHandsAsOnTheGeneralPath) {
  LPtr<LObject> text(m_context->NewString(u"result"));
  LPtr<LObject> held(m_context->NewString(u"the caller's"));
  LPtr<LObject> integer(m_context->NewInteger(41));
  struct Case {
    const char* name;
    LValue value;
  };
  const std::vector<Case> cases = {
      {"boolean", LValue(typeBoolean, 1)},
      {"byte", LValue(typeInt8, uint64_t(int64_t(-5)))},
      {"ushort", LValue(typeUint16, 65535)},
      {"int", LValue(typeInt32, uint64_t(int64_t(-1)))},
      {"uint", LValue(typeUint32, 0xFFFFFFFFu)},
      {"long", LValue(typeInt64, uint64_t(INT64_MIN))},
      {"ulong", LValue(typeUint64, ~uint64_t(0))},
      {"float", LValue(typeFloat, 0x3FC00000u)},
      {"double", LValue(typeDouble, 0x4004000000000000u)},
      {"a string", LValue(LType(typeObject), text)},
      {"an Integer", LValue(LType(typeObject), integer)},
      {"a null object", LValue(LType(typeObject), nullptr)},
      {"the caller's own object", LValue(LType(typeObject), held)},
  };
  const LValue callerValues[] = {LValue(typeInt64, 77), LValue(LType(typeObject), held)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LValue value = c.value;
    LFunctionObj* callee = Calling(Native([value](LContext& context) { context.rval = value; }));
    for (const LValue& caller : callerValues) {
      const int32_t textCount = text->m_refCount.load();
      const int32_t heldCount = held->m_refCount.load();
      int64_t liveAfterFirst = 0;
      for (int round = 0; round < 100; ++round) {
        MakeIdle(3, caller);
        uint64_t taken = 0;
        const After viaIdle = IdleCall(callee, nullptr, 0, &taken);
        MakeIdle(3, caller);
        const After viaGeneral = GeneralCall(callee, nullptr, 0);
        EXPECT_EQ(taken, 1u);
        EXPECT_TRUE(viaIdle == viaGeneral);
        EXPECT_EQ(viaIdle.valueType, value.m_type.m_code);
        EXPECT_EQ(viaIdle.valueSlot, value.m_slot);
        EXPECT_EQ(viaIdle.valueObject, value.m_object.Ptr());
        EXPECT_EQ(viaIdle.rvalObject, caller.m_object.Ptr());
        EXPECT_EQ(viaIdle.rvalSlot, caller.m_slot);
        EXPECT_EQ(viaIdle.sp, 3);
        EXPECT_FALSE(viaIdle.codeHeld);
        FreeAll();
        if (round == 0) liveAfterFirst = Object::LiveBlocks();
      }
      EXPECT_EQ(Object::LiveBlocks(), liveAfterFirst);
      EXPECT_EQ(text->m_refCount.load(), textCount);
      EXPECT_EQ(held->m_refCount.load(), heldCount);
    }
  }
}

// The words a callee finds above the caller's, by the arguments given and
// the room left: written in place or through the general push (a default
// to clone, a stack that must grow), the same words, the same ap, and the
// same value and registers after, on both paths; a cloned default dies
// with the call.
TEST_F(VantorIdleCallState, ArgumentWordsAreThoseOfTheGeneralPush) {
  std::vector<uint64_t> words;
  int32_t apSeen = -1;
  int32_t base = 0;
  bool waitOnce = false;
  LFunctionObj* look = Native([&](LContext& context) {
    const LStackBuffer& stack = *context.m_stack;
    words.clear();
    for (int32_t i = base; i < stack.m_sp; ++i) words.push_back(stack.m_words[i].bits);
    apSeen = stack.m_ap;
    context.rval = LValue(typeInt64, uint64_t(stack.m_sp - base));
    // The call then outlives its first slice and ends on the general loop.
    if (waitOnce) context.WaitFor([](int64_t) { return true; });
  });
  LPtr<LObject> first(m_context->NewString(u"first"));
  LPtr<LObject> second(m_context->NewString(u"second"));
  LPtr<LObject> fallback(m_context->NewString(u"default"));
  auto make = [&](std::vector<int32_t> parameters) {
    CodeBuilder b;
    b.Call(look);
    b.Return();
    return Keep(MakeScriptFunction(m_vm, b.Finish(), typeInt64, std::move(parameters)));
  };
  LFunctionObj* none = make({});
  LFunctionObj* oneLong = make({typeInt64});
  LFunctionObj* twoObjects = make({typeObject, typeObject});
  LFunctionObj* withDefault = make({typeInt64, typeObject});
  withDefault->m_prototype->m_arguments[1] = LValue(LType(typeObject), fallback);
  LFunctionObj* method = make({typeInt64});
  method->m_prototype->m_ownerClass = m_vm->GetStringClass();
  const LValue numbers[] = {LValue(typeInt64, 5), LValue(typeInt64, 6), LValue(typeInt64, 7)};
  const LValue objects[] = {LValue(LType(typeObject), first), LValue(LType(typeObject), second)};
  const LValue receiverAndNumber[] = {LValue(LType(typeObject), first), LValue(typeInt64, 9)};
  const int32_t capacity = int32_t(m_context->m_stack->m_capacity);
  struct Case {
    const char* name;
    LFunctionObj* function;
    const LValue* arguments;
    int32_t count;
    int32_t sp;  // the caller's words
    bool clones;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"no arguments", none, nullptr, 0, 3, false, false},
      {"one number", oneLong, numbers, 1, 3, false, false},
      {"more numbers than parameters", oneLong, numbers, 3, 3, false, false},
      {"two objects", twoObjects, objects, 2, 3, false, false},
      {"two objects, the call waiting once", twoObjects, objects, 2, 3, false, true},
      {"a receiver and a number", method, receiverAndNumber, 2, 3, false, false},
      {"a default to clone", withDefault, numbers, 1, 3, true, false},
      {"a default to clone, the call waiting once", withDefault, numbers, 1, 3, true, true},
      {"exactly room for the words", oneLong, numbers, 3, capacity - 5, false, false},
      {"one word short of room", oneLong, numbers, 3, capacity - 4, false, false},
  };
  const int32_t fallbackCount = fallback->m_refCount.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waitOnce = c.waits;
    int64_t liveAfterFirst = 0;
    for (int round = 0; round < 20; ++round) {
      base = c.sp;
      MakeIdle(c.sp, LValue(typeInt64, 77));
      uint64_t taken = 0;
      const After viaIdle = IdleCall(c.function, c.arguments, c.count, &taken);
      const std::vector<uint64_t> idleWords = words;
      const int32_t idleAp = apSeen;
      MakeIdle(c.sp, LValue(typeInt64, 77));
      const After viaGeneral = GeneralCall(c.function, c.arguments, c.count);
      EXPECT_EQ(taken, 1u);
      EXPECT_TRUE(viaIdle == viaGeneral);
      EXPECT_FALSE(viaIdle.raised);
      EXPECT_EQ(idleAp, c.sp);
      EXPECT_EQ(apSeen, c.sp);
      ASSERT_EQ(idleWords.size(), words.size());
      const size_t pushed = size_t(c.count) + (c.clones ? 1 : 0);
      ASSERT_EQ(idleWords.size(), pushed + 2);
      for (size_t i = 0; i < pushed; ++i) {
        if (c.clones && i == pushed - 1) {
          // The default's clone (a String's is the String itself, counted
          // once more until the call ends).
          EXPECT_NE(idleWords[i], 0u);
          continue;
        }
        const LValue& given = c.arguments[i];
        const uint64_t expected =
            given.m_type.m_code > typeDouble ? uint64_t(reinterpret_cast<uintptr_t>(given.m_object.Ptr())) : given.m_slot;
        EXPECT_EQ(idleWords[i], expected);
        EXPECT_EQ(words[i], expected);
      }
      EXPECT_EQ(idleWords[pushed], ~uint64_t(0));
      EXPECT_EQ(idleWords[pushed + 1], 0u);
      EXPECT_EQ(viaIdle.sp, c.sp);
      EXPECT_EQ(viaIdle.valueSlot, uint64_t(pushed + 2));
      FreeAll();
      if (round == 0) liveAfterFirst = Object::LiveBlocks();
    }
    EXPECT_EQ(Object::LiveBlocks(), liveAfterFirst);
    EXPECT_EQ(fallback->m_refCount.load(), fallbackCount);
  }
  waitOnce = false;
  // A method given no receiver does not fit: refused on the general path.
  MakeIdle(3, LValue(typeInt64, 77));
  uint64_t taken = 0;
  const After refused = IdleCall(method, nullptr, 0, &taken);
  EXPECT_EQ(taken, 0u);
  EXPECT_TRUE(refused.raised);
  FreeAll();
}

// An endless idle call ended by its time limit or by a stop flag another
// thread sets once it runs: timed out or stopped with no value, the abort
// left pending for the execution and cleared by the next call, which gives
// its value; the registers back as they were, the heap even.
TEST_F(VantorIdleCallState, ATimeLimitOrAStopFlagEndsAnEndlessIdleCall) {
  std::atomic<bool> entered{false};
  LFunctionObj* enter = Native([&](LContext&) { entered.store(true, std::memory_order_release); });
  CodeBuilder endless;
  auto loop = endless.NewLabel();
  endless.Call(enter);
  endless.Bind(loop);
  endless.Nop();
  endless.Jump(loop);
  LFunctionObj* spins = Function(endless);
  LFunctionObj* seven = Calling(Native([](LContext& context) { context.rval = LValue(typeInt64, 7); }));
  for (const bool byFlag : {false, true}) {
    SCOPED_TRACE(byFlag ? "stop flag" : "time limit");
    int64_t liveAfterFirst = 0;
    for (int round = 0; round < 5; ++round) {
      MakeIdle(3, LValue(typeInt64, 77));
      entered = false;
      std::atomic<bool> stop{false};
      std::thread setter;
      if (byFlag)
        setter = std::thread([&] {
          if (test_support::Eventually("the call to run", [&] { return entered.load(std::memory_order_acquire); }))
            stop.store(true, std::memory_order_release);
        });
      const uint64_t before = Vantor::IdleSyncCallsOnThisThread();
      // The flag's call has a long limit only so that a lost stop cannot
      // hang the test.
      const LContext::CallResult result = m_context->SyncCallFunction(spins, nullptr, 0, byFlag ? 60000 : 20, &stop);
      if (setter.joinable()) setter.join();
      EXPECT_EQ(Vantor::IdleSyncCallsOnThisThread() - before, 1u);
      EXPECT_EQ(result.timedOut, !byFlag);
      EXPECT_EQ(result.stopped, byFlag);
      EXPECT_EQ(result.exception.Ptr(), nullptr);
      EXPECT_EQ(result.value.m_slot, 0u);
      EXPECT_EQ(m_context->m_callDepth, 0);
      EXPECT_EQ(m_context->m_stack->m_sp, 3);
      EXPECT_EQ(m_context->rval.m_slot, 77u);
      EXPECT_EQ(m_context->m_interrupt.load(), int32_t(LContext::interruptAbort));
      // The pending abort sends the next call down the general path, which
      // clears it; the one after is idle again.
      EXPECT_EQ(m_context->SyncCallFunction(seven).value.m_slot, 7u);
      EXPECT_EQ(m_context->m_interrupt.load(), int32_t(LContext::interruptNone));
      const uint64_t idleBefore = Vantor::IdleSyncCallsOnThisThread();
      EXPECT_EQ(m_context->SyncCallFunction(seven).value.m_slot, 7u);
      EXPECT_EQ(Vantor::IdleSyncCallsOnThisThread() - idleBefore, 1u);
      FreeAll();
      if (round == 0) liveAfterFirst = Object::LiveBlocks();
    }
    EXPECT_EQ(Object::LiveBlocks(), liveAfterFirst);
  }
}

}  // namespace vantor_idle_call_state_test
}  // namespace VantorTest

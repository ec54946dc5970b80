// Calls from native code under fire: an interrupt posted from another
// thread while a native begins a nested call is taken exactly once, by
// the call or by the execution it nests in; calls begun from two threads
// at once each get their own value; a call refused at its checks leaves
// every register, the pending interrupt and the nesting level as they
// were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/eventually.h"
#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_array_buffer.h"

namespace VantorTest {
namespace vantor_call_interrupt_attack_test {

constexpr uint8_t kLong = typeInt64;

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

class VantorCallInterruptAttack : public MachineFixture {
 protected:
  void FreeAll() {
    m_context->ClearException();
    m_context->ReleaseStackTo(-1);
    LStackBuffer& stack = *m_context->m_stack;
    stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
    stack.m_tp = -1;
    stack.m_chain = -1;
    m_context->rval = LValue();
    m_context->m_pCode = nullptr;
    m_context->m_ip = -1;
    m_context->m_state = LContext::stateFinished;
  }
  LFunctionObj* SumFunction() {
    CodeBuilder b;
    EmitSumOfArgument(b);
    return Keep(MakeScriptFunction(m_vm, b.Finish(), typeInt64, {typeInt64}));
  }
};

// 10,000 rounds a level: an execution's native begins a nested script
// call while another thread posts one interrupt at a moment spread over
// the call's start (before it, inside it, while the nested call runs,
// after it). A throw must land exactly once: in the nested call (the
// native sees it) or in the execution (it ends with it); an abort must
// always end the execution aborted. A lost interrupt leaves the execution
// spinning, which the round's deadline reports.
TEST_F(VantorCallInterruptAttack, AnInterruptPostedWhileANativeBeginsACallIsTakenOnce) {
  constexpr int32_t kRounds = 10000;
  LFunctionObj* sum = SumFunction();
  LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"posted");
  std::atomic<int32_t> armed{0}, posted{0};
  std::atomic<bool> quit{false};
  bool innerTook = false;
  int32_t round = 0;
  LFunctionObj* begins = Native([&](LContext& context) {
    armed.store(round, std::memory_order_release);
    const LValue argument(typeInt64, 30);
    const LContext::CallResult result = context.SyncCallFunction(sum, &argument, 1);
    innerTook = result.exception.Ptr() == thrown;
    if (!result.exception && result.value.m_slot != 0) {
      EXPECT_EQ(result.value.m_slot, 465u);
    }
  });
  LFunctionObj* spins = Native([&](LContext& context) { context.rval = LValue(typeInt64, innerTook ? 0 : 1); });
  // begins(); while (spins()) {} return 9;
  CodeBuilder b;
  auto loop = b.NewLabel();
  b.Call(begins);
  b.Bind(loop);
  b.Call(spins);
  b.PushRval();
  b.JumpNz(0, loop, 1);
  b.PushInt(9);
  b.MoveRval(0, kLong, 1);
  b.Return();
  LFunctionObj* outer = Function(b);

  for (const int32_t level : {int32_t(LContext::interruptThrow), int32_t(LContext::interruptAbort)}) {
    SCOPED_TRACE(level == LContext::interruptThrow ? "throw" : "abort");
    armed = 0;
    posted = 0;
    quit = false;
    std::thread poster([&] {
      std::mt19937 random(uint32_t(level) * 7919u);
      for (int32_t r = 1; r <= kRounds && !quit.load(); ++r) {
        while (armed.load(std::memory_order_acquire) != r && !quit.load()) std::this_thread::yield();
        if (quit.load()) break;
        // Spread over the nested call's start: from at once to well after.
        const int32_t delay = std::uniform_int_distribution<int32_t>(0, 4000)(random);
        std::atomic<int32_t> spin{0};
        while (spin.fetch_add(1, std::memory_order_relaxed) < delay) {
        }
        m_context->PostInterrupt(level, level == LContext::interruptThrow ? thrown : nullptr);
        posted.store(r, std::memory_order_release);
      }
    });
    int32_t byInner = 0, byOuter = 0, aborted = 0, lost = 0, twice = 0;
    for (round = 1; round <= kRounds; ++round) {
      innerTook = false;
      Start(outer);
      const uint64_t start = platform::TickCount64();
      // Slices of 50 ms: a lost interrupt never ends the execution.
      while (m_context->GetState() == LContext::stateRunning && platform::TickCount64() - start < 10000)
        m_context->Run(50);
      if (m_context->GetState() == LContext::stateRunning) {
        ++lost;
        quit = true;
        break;
      }
      // The poster is done with this round before the next one arms.
      EXPECT_TRUE(test_support::Eventually("the round's post", [&] { return posted.load() == round; }));
      const bool outerTook = m_context->except == thrown;
      if (level == LContext::interruptThrow) {
        if (innerTook && outerTook) ++twice;
        if (innerTook) ++byInner;
        if (outerTook) ++byOuter;
        if (!innerTook && !outerTook) ++lost;
      } else if (m_context->GetState() == LContext::stateAborted) {
        ++aborted;
      } else {
        ++lost;
      }
      EXPECT_EQ(m_context->m_interrupt.load(), int32_t(LContext::interruptNone));
      EXPECT_EQ(m_context->m_callDepth, 0);
      FreeAll();
      if (lost || twice) {
        quit = true;
        break;
      }
    }
    quit = true;
    poster.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
    if (level == LContext::interruptThrow)
      EXPECT_EQ(byInner + byOuter, kRounds);
    else
      EXPECT_EQ(aborted, kRounds);
    FreeAll();
  }
  LPtr<LObject>::Release(thrown);
}

// Two host threads call into one idle context at once, 200 calls each of
// a loop long enough to span several instruction runs (so one call
// begins over the other's), while a third posts breaks: every call gets
// its own sum, and the context ends with no call open.
TEST_F(VantorCallInterruptAttack, CallsBegunFromTwoThreadsAtOnceEachGetTheirOwnValue) {
  LFunctionObj* sum = SumFunction();
  std::atomic<int32_t> wrong{0}, done{0};
  std::atomic<bool> stop{false};
  auto caller = [&](int64_t first) {
    m_vm->SetCurrent();
    for (int64_t i = 0; i < 200; ++i) {
      const int64_t n = first + i * 29;
      const LValue argument(typeInt64, uint64_t(n));
      const LContext::CallResult result = m_context->SyncCallFunction(sum, &argument, 1);
      if (result.exception || result.value.m_slot != uint64_t(n * (n + 1) / 2)) wrong++;
      done++;
    }
  };
  std::thread breaker([&] {
    // A break every few dozen turns: each ends the slice it lands in.
    for (uint32_t turn = 0; !stop.load(); ++turn) {
      if (turn % 32 == 0) m_context->PostInterrupt(LContext::interruptBreak, nullptr);
      std::this_thread::yield();
    }
  });
  std::thread one(caller, 6000), two(caller, 9000);
  one.join();
  two.join();
  stop = true;
  breaker.join();
  EXPECT_EQ(done.load(), 400);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(m_context->m_callDepth, 0);
  EXPECT_EQ(m_context->m_stack->m_sp, 0);
  FreeAll();
}

// A call refused at its checks, from a native inside a running execution
// with a break pending and from the host: the registers, the stack, the
// pending interrupt, the state and the nesting level are all unchanged,
// and the call reports its exception.
TEST_F(VantorCallInterruptAttack, ARefusedCallChangesNoState) {
  LFunctionObj* noCode = Keep(MakeScriptFunction(m_vm, nullptr));
  LFunctionObj* sum = SumFunction();
  auto* cls = new LClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), u"RefusedReceiver");
  m_vm->m_globalNamespace->AddClassAs(cls->m_name, cls);
  LPtr<LClass>::Release(cls);
  CodeBuilder methodCode;
  methodCode.Return();
  LFunctionObj* method = Keep(MakeScriptFunction(m_vm, methodCode.Finish()));
  method->m_prototype->m_ownerClass = cls;
  LPtr<LObject> text(m_context->NewString(u"no number"));
  struct Case {
    const char* name;
    LFunctionObj* function;
    std::vector<LValue> arguments;
    const char16_t* exception;
  };
  std::vector<Case> cases;
  cases.push_back({"no function", nullptr, {}, u"NullPointerException"});
  cases.push_back({"a function without code", noCode, {}, nullptr});
  cases.push_back({"an object for a number", sum, {LValue(LType(typeObject), text)}, nullptr});
  cases.push_back({"a method without its object", method, {}, nullptr});
  cases.push_back({"a method given a number for its object", method, {LValue(typeInt64, 4)}, nullptr});
  struct Snapshot {
    int32_t sp, ap, fp, lp, tp, chain, ip, state, interrupt, depth;
    const void* code;
    uint64_t rvalSlot;
    int32_t rvalType;
    const void* except;
    bool operator==(const Snapshot&) const = default;
  };
  auto snapshot = [](LContext& context) {
    const LStackBuffer& s = *context.m_stack;
    return Snapshot{s.m_sp,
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
                    context.rval.m_slot,
                    context.rval.m_type.m_code,
                    context.except};
  };
  for (const Case& c : cases) {
    for (const bool fromNative : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fromNative ? ", from a native" : ", from the host"));
      bool refused = false, unchanged = false;
      auto attempt = [&](LContext& context) {
        const Snapshot before = snapshot(context);
        const int32_t count = int32_t(c.arguments.size());
        LContext::CallState call;
        refused = context.BeginCall(call, c.function, count ? c.arguments.data() : nullptr, count);
        unchanged = snapshot(context) == before;
        EXPECT_EQ(call.done, 1);
        EXPECT_TRUE(call.exception);
        if (c.exception && call.exception && call.exception->m_class) {
          EXPECT_EQ(call.exception->m_class->m_name, c.exception);
        }
        // A second refusal through the synchronous call: the same.
        const LContext::CallResult result = context.SyncCallFunction(c.function, count ? c.arguments.data() : nullptr, count);
        EXPECT_TRUE(result.exception);
        EXPECT_TRUE(snapshot(context) == before);
      };
      if (fromNative) {
        LFunctionObj* native = Native([&](LContext& context) {
          context.rval = LValue(typeInt64, 41);
          context.PostInterrupt(LContext::interruptBreak, nullptr);
          attempt(context);
        });
        CodeBuilder b;
        b.FncEnter(2);
        b.PushInt(5);
        b.Call(native);
        b.PopFree(1);
        b.FncLeave();
        b.Return();
        Start(Function(b));
        m_context->Run(-1);
        for (int i = 0; i < 8 && m_context->GetState() == LContext::stateRunning; ++i) m_context->Run(-1);
        EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
        EXPECT_EQ(m_context->except, nullptr);
        EXPECT_EQ(m_context->m_stack->m_sp, 0);
      } else {
        m_context->SetCurrent();
        attempt(*m_context);
        LContext::SetCurrent(nullptr);
      }
      EXPECT_TRUE(refused);
      EXPECT_TRUE(unchanged);
      FreeAll();
    }
  }
}

// An execution driven slice by slice on one thread (a loop of 100,000
// turns, each a field step through a frame slot's Pointer and a counter)
// while another thread begins calls over it between its slices: good
// calls get their sums, refused ones (no function, an object for a
// number) their exceptions, and the execution goes on from the registers
// it left, so its counts are exact.
TEST_F(VantorCallInterruptAttack, CallsBegunOverAnExecutionBetweenItsSlicesLeaveItsRegisters) {
  LFunctionObj* sum = SumFunction();
  auto storage = std::make_shared<LArrayBufStorage>(size_t(8));
  LPtr<LPointerObj> pointer(new LPointerObj(m_vm->GetPointerClass()));
  pointer->SetPointer(storage, 0, 8);
  constexpr int64_t kTurns = 100000;
  CodeBuilder b;
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, uint64_t(reinterpret_cast<uintptr_t>(pointer.Ptr())));
  b.Jump(test);
  b.Bind(body);
  b.PushLoadFrame(0, 4, typeInt32);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreThroughFrame(0, 4, typeInt32, 0);
  b.PopFree(1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(1, kLong, 0, 1);
  b.Bind(test);
  b.PushSlot(1, kLong);
  b.PushInt(kTurns);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.PushSlot(1, kLong);
  b.MoveRval(0, kLong, 1);
  b.StoreSlotImm(0, kLong, 0);
  b.FncLeave();
  b.Return();
  LFunctionObj* loop = Function(b);
  LPtr<LObject> text(m_context->NewString(u"no number"));
  Start(loop);
  std::atomic<bool> ended{false};
  std::atomic<int32_t> wrong{0}, calls{0};
  std::thread driver([&] {
    m_vm->SetCurrent();
    while (m_context->Run(1) == LContext::stateRunning) {
    }
    ended = true;
  });
  std::thread caller([&] {
    m_vm->SetCurrent();
    for (int64_t i = 0; !ended.load() || i < 30; ++i) {
      const LValue good(typeInt64, uint64_t(100 + i));
      const LValue bad(LType(typeObject), text);
      const LContext::CallResult result = m_context->SyncCallFunction(sum, &good, 1);
      if (result.exception || result.value.m_slot != uint64_t((100 + i) * (101 + i) / 2)) wrong++;
      if (!m_context->SyncCallFunction(nullptr).exception) wrong++;
      if (!m_context->SyncCallFunction(sum, &bad, 1).exception) wrong++;
      calls++;
      if (i > 100000) break;
    }
  });
  EXPECT_TRUE(test_support::Eventually("the loop to end", [&] { return ended.load(); }));
  if (!ended) m_context->PostInterrupt(LContext::interruptAbort, nullptr);
  driver.join();
  caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(calls.load(), 30);
  EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(m_context->rval.m_slot, uint64_t(kTurns));
  EXPECT_EQ(pointer->LoadInteger(4, typeInt32), kTurns);
  EXPECT_EQ(m_context->m_stack->m_sp, 0);
  EXPECT_EQ(m_context->m_callDepth, 0);
  FreeAll();
}

// Natives calling script calling natives until a call is refused for
// nesting too deep: the refused call, at the deepest level, changes no
// register of the execution it was asked from, and every level above it
// unwinds to its own frame.
TEST_F(VantorCallInterruptAttack, ACallRefusedForNestingTooDeepChangesNoState) {
  LFunctionObj* level = Keep(MakeScriptFunction(m_vm, nullptr));
  int32_t depth = 0, deepest = 0, refused = 0, changed = 0;
  LFunctionObj* native = Native([&, level](LContext& context) {
    ++depth;
    deepest = std::max(deepest, depth);
    const LStackBuffer& stack = *context.m_stack;
    const int32_t sp = stack.m_sp, fp = stack.m_fp, ip = context.m_ip, calls = context.m_callDepth;
    const void* code = context.m_pCode;
    const LContext::CallResult result = context.SyncCallFunction(level);
    if (result.exception && result.exception->m_class &&
        result.exception->m_class->m_name == u"IndexOutOfBoundsException")
      ++refused;
    if (stack.m_sp != sp || stack.m_fp != fp || context.m_ip != ip || context.m_pCode != code ||
        context.m_callDepth != calls || context.GetState() != LContext::stateRunning)
      ++changed;
    --depth;
  });
  CodeBuilder l;
  l.FncEnter(1);
  l.StoreSlotImm(0, kLong, 7);
  l.Call(native);
  l.PushSlot(0, kLong);
  l.MoveRval(0, kLong, 1);
  l.FncLeave();
  l.Return();
  level->SetCode(0, l.Finish());
  m_context->SetCurrent();
  const LContext::CallResult result = m_context->SyncCallFunction(level);
  LContext::SetCurrent(nullptr);
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(result.value.m_slot, 7u);
  EXPECT_GT(deepest, 8);
  EXPECT_LE(deepest, 300);
  // The deepest level's call was refused; every other level's ran.
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(m_context->m_stack->m_sp, 0);
  EXPECT_EQ(m_context->m_callDepth, 0);
}

// A native makes calls, raising and returning by turns, over an execution
// holding a caught exception: after each the execution has its exception
// back (the same object, counted as before), its code and the share of
// it; a raising call's exception comes back in its result only (its count
// is the result's one reference), so the moves of the saved references
// neither leak nor drop one.
TEST_F(VantorCallInterruptAttack, CallsFromANativeHandBackTheExecutionsReferences) {
  CodeBuilder raising;
  raising.PushInt(1);
  raising.PushInt(0);
  raising.Op2(OpIntDiv, 1, 0, 2);
  raising.MoveRval(0, kLong, 1);
  raising.Return();
  LFunctionObj* raises = Function(raising);
  LFunctionObj* sum = SumFunction();
  LPtr<LObject> held(m_context->NewRuntimeException(2));
  int32_t calls = 0, faults = 0;
  LFunctionObj* native = Native([&](LContext& context) {
    LPtr<LObject>::AddRef(held.Ptr());
    LPtr<LObject>::Release(context.except);
    context.except = held.Ptr();
    const int32_t count = held->m_refCount.load();
    const void* code = context.m_pCode;
    const LCodeBuffer* share = context.m_codeHold.get();
    for (int32_t i = 0; i < 100; ++i) {
      const bool raise = i % 2 == 0;
      const LValue argument(typeInt64, 10);
      const LContext::CallResult result =
          raise ? context.SyncCallFunction(raises) : context.SyncCallFunction(sum, &argument, 1);
      ++calls;
      const bool rightResult =
          raise ? result.exception && result.exception->m_class &&
                      result.exception->m_class->m_name == u"ArithmeticException" &&
                      result.exception->m_refCount.load() == 1
                : !result.exception && result.value.m_slot == 55u;
      if (!rightResult || context.except != held.Ptr() || held->m_refCount.load() != count ||
          context.m_pCode != code || context.m_codeHold.get() != share || !share)
        ++faults;
    }
    // Caught and dropped: the execution goes on without it.
    LPtr<LObject>::Release(context.except);
    context.except = nullptr;
  });
  CodeBuilder b;
  b.Call(native);
  b.PushInt(9);
  b.MoveRval(0, kLong, 1);
  b.Return();
  LFunctionObj* outer = Function(b);
  m_context->SetCurrent();
  const LContext::CallResult result = m_context->SyncCallFunction(outer);
  LContext::SetCurrent(nullptr);
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(faults, 0);
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(result.value.m_slot, 9u);
  // Ours is the one reference left.
  EXPECT_EQ(held->m_refCount.load(), 1);
  EXPECT_EQ(m_context->m_callDepth, 0);
}

// A native that calls back into script on its own context, a hundred
// levels deep, the innermost call ending by turns with a value, a throw,
// an abort posted to it, and a sum long enough to span many time slices:
// every level gets its call's result, an abort ends every level's
// execution aborted, and the context is left as it was (no nesting
// level, the thread's current context put back, no exception held).
TEST_F(VantorCallInterruptAttack, CallsNestedAHundredLevelsThroughNativesEndAsTheirInnermostCallEnds) {
  constexpr int32_t kLevels = 100;
  CodeBuilder raising;
  raising.PushInt(1);
  raising.PushInt(0);
  raising.Op2(OpIntDiv, 1, 0, 2);
  raising.MoveRval(0, kLong, 1);
  raising.Return();
  LFunctionObj* raises = Function(raising);
  LFunctionObj* sum = SumFunction();
  enum class End { value, raise, abort, slices };
  End end = End::value;
  int32_t depth = 0, deepest = 0, wrong = 0;
  LFunctionObj* outer = nullptr;
  LFunctionObj* native = Native([&](LContext& context) {
    const int32_t level = ++depth;
    deepest = std::max(deepest, level);
    LContext::CallResult result;
    if (level < kLevels) {
      result = context.SyncCallFunction(outer);
    } else if (end == End::raise) {
      result = context.SyncCallFunction(raises);
    } else if (end == End::abort) {
      context.PostInterrupt(LContext::interruptAbort, nullptr);
      const LValue argument(typeInt64, 10);
      result = context.SyncCallFunction(sum, &argument, 1);
    } else {
      const LValue argument(typeInt64, end == End::slices ? 3000000 : 10);
      result = context.SyncCallFunction(sum, &argument, 1);
    }
    // What each level hands up: the value, or 0 when its call raised or
    // was aborted.
    const bool raised = bool(result.exception);
    if (level == kLevels && end == End::raise && !raised) ++wrong;
    context.rval = LValue(typeInt64, raised ? 0 : result.value.m_slot);
    --depth;
  });
  CodeBuilder b;
  b.Call(native);
  b.PushRval();
  b.MoveRval(0, kLong, 1);
  b.Return();
  outer = Function(b);
  const struct {
    End end;
    bool aborted;
    uint64_t value;
  } cases[] = {
      {End::value, false, 55},
      {End::raise, false, 0},
      {End::abort, true, 0},
      {End::slices, false, uint64_t(3000000) * 3000001 / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.end));
    end = c.end;
    deepest = 0;
    wrong = 0;
    LContext other(m_vm);
    LContext::SetCurrent(&other);
    const LContext::CallResult result = m_context->SyncCallFunction(outer);
    EXPECT_EQ(LContext::GetCurrent(), &other);
    LContext::SetCurrent(nullptr);
    EXPECT_EQ(deepest, kLevels);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m_context->m_callDepth, 0);
    EXPECT_EQ(m_context->except, nullptr);
    if (c.aborted) {
      EXPECT_EQ(result.value.m_slot, 0u);
    } else {
      EXPECT_FALSE(result.exception);
      EXPECT_EQ(result.value.m_slot, c.value);
    }
    FreeAll();
  }
}

}  // namespace vantor_call_interrupt_attack_test
}  // namespace VantorTest

// Compiled callees and a busy second thread against the idle-context call
// path: what a real script does inside a call from native code (drops or
// replaces its object arguments, returns an object its frame owns, raises
// an exception object holding references, runs finalizers that call back
// in, raise or keep their object, recurses deep or without end, sleeps,
// calls the same or another context from a native) ends as on the general
// path, thousands of times, with the heap's count unchanged; and calls
// made while another thread posts interrupts, suspends the context, runs
// it and calls it itself each end whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "compiler/vantor_function_test.h"
#include "vantor/vantor_call_counts.h"
#include "vantor/vantor_task_obj.h"

namespace VantorCompilerTest {
namespace vantor_idle_call_attack_test {

// The callee the natives below call, and the second context they may call
// it on.
LFunctionObj* g_callee = nullptr;
LContext* g_other = nullptr;

// The callee's value (1 for an exception) as the native's return value.
void CallSame(LContext& context) {
  const LContext::CallResult result = context.SyncCallFunction(g_callee);
  context.rval = LValue(typeInt64, result.exception ? 1 : result.value.m_slot);
}
void CallOther(LContext& context) {
  const LContext::CallResult result = g_other->SyncCallFunction(g_callee);
  context.rval = LValue(typeInt64, result.exception ? 1 : result.value.m_slot);
}

class VantorIdleCallAttack : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    m_vm->AddNativeFunction(u"sleep", LThreadObj::method_sleep);
    m_vm->AddNativeFunction(u"callSame", CallSame);
    m_vm->AddNativeFunction(u"callOther", CallOther);
    m_other = new LContext(m_vm);
    g_other = m_other;
  }
  void TearDown() override {
    g_callee = nullptr;
    g_other = nullptr;
    delete m_other;
    FunctionFixture::TearDown();
  }
  // The general path from the same registers: begun and run slice by
  // slice as a task's call is.
  LContext::CallResult GeneralCall(LFunctionObj* function, const LValue* arguments, int32_t count) {
    LContext::CallState call;
    bool done = m_context->BeginCall(call, function, arguments, count);
    while (!done) done = m_context->ContinueCall(call, 10);
    LContext::CallResult result;
    result.value = call.result;
    result.exception = call.exception;
    return result;
  }
  // What a caller can tell of a result: the value's kind and number or
  // object text, the exception's class and text.
  static std::u16string Describe(const LContext::CallResult& result) {
    std::u16string text = std::u16string(LString().IntegerOf(result.value.m_type.m_code)) + u":";
    LString part;
    if (result.value.m_type.m_code <= typeDouble)
      text += LString().IntegerOf(int64_t(result.value.m_slot));
    else if (result.value.m_object && result.value.m_object->AsString(part))
      text += part;
    if (result.exception) {
      text += u" raised ";
      if (result.exception->m_class) text += result.exception->m_class->m_name;
      part.clear();
      if (result.exception->AsString(part)) text += u" " + std::u16string(part);
    }
    return text;
  }

  LContext* m_other = nullptr;
};

// Each callee through the idle path and the general path in turn, from
// the same idle registers: the same result, the same trace of its
// finalizers, the same registers after, the idle path taken exactly when
// the callee is a plain function; the heap's live blocks are the same
// after the first round and the last.
TEST_F(VantorIdleCallAttack, CompiledCalleesEndAsOnTheGeneralPath) {
  Source(
      u"native void sleep(long ms);\n"
      u"native long callSame();\n"
      u"native long callOther();\n"
      u"class R { public long n; public R(long v) { n = v; } void finalize() { put(n); } }\n"
      u"class Box { public R a; public String s; }\n"
      u"long again() { put(70); return 7; }\n"
      u"class F { public long n; public F(long v) { n = v; } void finalize() { put(n); put(again()); } }\n"
      u"class T { public long n; public T(long v) { n = v; } void finalize() { put(n); throw this; } }\n"
      u"class K;\n"
      u"K kept = null;\n"
      u"class K { public long n; public K(long v) { n = v; } void finalize() { put(n); kept = this; } }\n"
      u"R make(long v) { return new R(v); }\n"
      u"long drop(R r) { r = null; return 5; }\n"
      u"long swap(R r) { R k = r; r = new R(2); return k.n; }\n"
      u"R give() { R r = new R(3); return r; }\n"
      u"R pass(R r) { return r; }\n"
      u"long raise(R r) { Box b = new Box(); b.a = r; b.s = \"x\"; throw b; }\n"
      u"long leftRaising() { F f = new F(1); throw \"left\"; }\n"
      u"long leftReturning() { F f = new F(2); return 1; }\n"
      u"T throwingFinalizer() { return new T(4); }\n"
      u"K keptByFinalizer() { return new K(6); }\n"
      u"long deep(long n) { if (n == 0) return 0; return deep(n - 1) + 1; }\n"
      u"long endless(long n) { return endless(n + 1) + 1; }\n"
      u"long naps() { sleep(0); sleep(1); return 9; }\n"
      u"long finallyRaising() { long s = 0; try { F f = new F(3); throw \"e\"; } finally { s = 4; } return s; }\n"
      u"long caught() { long s = 0; try { try { throw \"a\"; } finally { throw \"bb\"; } } catch (String m) "
      u"{ s = sizeof m; } return s; }\n"
      u"long napsOnSame() { return callSame() + 100; }\n"
      u"long napsOnOther() { return callOther() + 200; }\n"
      u"Function<long(long)> plain() { return function (long n) : long { return n + 1; }; }\n"
      u"Function<long(long)> adder(long k) { R r = new R(k); return function [k, r] (long n) : long "
      u"{ return n + k + r.n; }; }\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  g_callee = Global(u"naps");
  const LValue three(typeInt64, 3);
  LPtr<LObject> object = Run(Global(u"make"), &three, 1).value.GetObject();
  LPtr<LObject> plain = Run(Global(u"plain")).value.GetObject();
  LPtr<LObject> adder = Run(Global(u"adder"), &three, 1).value.GetObject();
  ASSERT_TRUE(object && plain && adder);
  const LValue r(LType(typeObject), object);
  const LValue deepN(typeInt64, 100000);
  const LValue zero(typeInt64, 0);
  const LValue ten(typeInt64, 10);
  struct Case {
    const char16_t* name;
    LFunctionObj* function;
    const LValue* argument;
    int32_t rounds;
    bool idle;
    const char16_t* expected;  // the idle call's result, worked out by hand
  };
  const Case cases[] = {
      {u"an object argument set to null", Global(u"drop"), &r, 200, true, u"7:5"},
      {u"an object argument replaced", Global(u"swap"), &r, 200, true, u"7:3"},
      {u"an object its frame owned", Global(u"give"), nullptr, 200, true, u"11:{ n: 3 }"},
      {u"the object argument given back", Global(u"pass"), &r, 200, true, u"11:{ n: 3 }"},
      {u"an exception holding the argument", Global(u"raise"), &r, 200, true,
       u"11: raised Box { a: { n: 3 }, s: \"x\" }"},
      {u"a raise past an object whose finalizer calls script", Global(u"leftRaising"), nullptr, 200, true,
       u"11: raised String left"},
      {u"a return past it", Global(u"leftReturning"), nullptr, 200, true, u"7:1"},
      {u"a finalizer raising its own object", Global(u"throwingFinalizer"), nullptr, 200, true, u"11:{ n: 4 }"},
      {u"a finalizer keeping its object", Global(u"keptByFinalizer"), nullptr, 200, true, u"11:{ n: 6 }"},
      {u"a recursion of a hundred thousand frames", Global(u"deep"), &deepN, 3, true, u"7:100000"},
      {u"a recursion without end", Global(u"endless"), &zero, 3, true, nullptr},
      {u"sleeps", Global(u"naps"), nullptr, 20, true, u"7:9"},
      {u"a finally, then the raise", Global(u"finallyRaising"), nullptr, 200, true, u"11: raised String e"},
      {u"a raise from a finally, caught", Global(u"caught"), nullptr, 200, true, u"7:2"},
      {u"a native calling a sleeper on the same context", Global(u"napsOnSame"), nullptr, 20, true, u"7:109"},
      {u"a native calling a sleeper on another context", Global(u"napsOnOther"), nullptr, 20, true, u"7:209"},
      {u"a function value without captures", dynamic_cast<LFunctionObj*>(plain.Ptr()), &ten, 200, true, u"7:11"},
      {u"a closure with captures", dynamic_cast<LFunctionObj*>(adder.Ptr()), &ten, 200, false, u"7:16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    ASSERT_NE(c.function, nullptr);
    const int32_t count = c.argument ? 1 : 0;
    int64_t liveAfterFirst = 0;
    for (int32_t round = 0; round < c.rounds; ++round) {
      Trace().clear();
      const int32_t sp = m_context->m_stack->m_sp;
      const uint64_t idleBefore = Vantor::IdleSyncCallsOnThisThread();
      const std::u16string viaIdle = Describe(m_context->SyncCallFunction(c.function, c.argument, count));
      // Finalizers the call ran take the idle path too: only the first is
      // the call's.
      const bool tookIdle = Vantor::IdleSyncCallsOnThisThread() != idleBefore;
      const std::vector<int64_t> idleTrace = Trace();
      const int32_t spAfterIdle = m_context->m_stack->m_sp;
      const int64_t liveAfterIdle = Object::LiveBlocks();
      Trace().clear();
      const std::u16string viaGeneral = Describe(GeneralCall(c.function, c.argument, count));
      EXPECT_EQ(tookIdle, c.idle);
      EXPECT_EQ(viaIdle, viaGeneral);
      EXPECT_EQ(idleTrace, Trace());
      EXPECT_EQ(spAfterIdle, sp);
      EXPECT_EQ(m_context->m_stack->m_sp, sp);
      EXPECT_EQ(m_context->m_callDepth, 0);
      EXPECT_EQ(m_context->except, nullptr);
      EXPECT_EQ(m_context->m_pCode, nullptr);
      EXPECT_EQ(Object::LiveBlocks(), liveAfterIdle);
      if (round == 0) {
        if (c.expected) {
          EXPECT_EQ(viaIdle, std::u16string(c.expected));
        }
        liveAfterFirst = Object::LiveBlocks();
      }
      if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(Object::LiveBlocks(), liveAfterFirst);
  }
  // The object argument is the caller's as before: two references, the
  // test's and the value's.
  EXPECT_EQ(object->m_refCount.load(), 2);
}

// Calls of a mix of callees (a sum that may span slices, one that sleeps,
// one calling the same context from a native, one calling another
// context) while another thread posts breaks, throws and aborts, suspends
// the context, runs a slice of it and makes calls of its own on it. Each
// call gives its exact value, the posted exception, or (aborted) no value;
// the context ends with no call open and its stack where it was.
TEST_F(VantorIdleCallAttack, CallsWhileAnotherThreadInterruptsSuspendsRunsAndCalls) {
  Source(
      u"native void sleep(long ms);\n"
      u"native long callSame();\n"
      u"native long callOther();\n"
      u"long sum(long n) { long s = 0; for (long i = 1; i <= n; i++) s += i; return s; }\n"
      u"long napSum(long n) { sleep(0); return sum(n); }\n"
      u"long same(long n) { return callSame() + n; }\n"
      u"long other(long n) { return callOther() + n; }\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LFunctionObj* sum = Global(u"sum");
  g_callee = Global(u"napSum");
  const LValue twenty(typeInt64, 20);
  // The natives' callee takes no argument here: sum's default of 0 would
  // give 0; napSum is called with the default too, so the natives give 1
  // (an exception) or 0.
  LFunctionObj* const callees[] = {sum, Global(u"napSum"), Global(u"same"), Global(u"other")};
  LPtr<LObject> thrown(m_context->NewString(u"posted"));
  const int32_t sp = m_context->m_stack->m_sp;
  std::atomic<bool> done{false};
  std::thread busy([&] {
    m_vm->SetCurrent();
    uint32_t seed = 7;
    while (!done.load(std::memory_order_acquire)) {
      seed = seed * 1103515245u + 12345u;
      switch ((seed >> 16) % 7) {
        case 0:
          m_context->PostInterrupt(LContext::interruptBreak, nullptr);
          break;
        case 1:
          m_context->PostInterrupt(LContext::interruptThrow, thrown.Ptr());
          break;
        case 2:
          if ((seed >> 8) % 8 == 0) m_context->PostInterrupt(LContext::interruptAbort, nullptr);
          break;
        case 3: {
          LContext::Suspension suspension(*m_context);
          break;
        }
        case 4:
          m_context->Run(0);
          break;
        case 5:
          m_context->SyncCallFunction(sum, &twenty, 1);
          break;
        default:
          break;
      }
      std::this_thread::yield();
    }
  });
  int32_t wrong = 0, ended = 0, aborted = 0, raised = 0;
  const uint64_t idleBefore = Vantor::IdleSyncCallsOnThisThread();
  for (int32_t i = 0; i < 2000; ++i) {
    // A throw the busy thread's own slice takes on the idle context stays
    // as its exception (as on any idle context), and every call then takes
    // the general path: cleared now and then so that both paths are met.
    if (i % 50 == 0) m_context->ClearException();
    const int32_t kind = i % 4;
    const int64_t n = i % 9 == 0 ? 40000 : 10 + i % 13;
    const LValue argument(typeInt64, uint64_t(n));
    const LContext::CallResult result = m_context->SyncCallFunction(callees[kind], &argument, 1);
    if (result.exception) {
      raised++;
      if (result.exception.Ptr() != thrown.Ptr()) wrong++;
      continue;
    }
    if (result.value.m_type.m_code != typeInt64) {
      aborted++;
      continue;
    }
    ended++;
    const uint64_t value = result.value.m_slot;
    const bool right = kind < 2 ? value == uint64_t(n * (n + 1) / 2) : value == uint64_t(n) || value == uint64_t(n + 1);
    if (!right) wrong++;
  }
  done.store(true, std::memory_order_release);
  busy.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(ended, 0);
  EXPECT_EQ(ended + aborted + raised, 2000);
  EXPECT_GT(Vantor::IdleSyncCallsOnThisThread() - idleBefore, 0u);
  EXPECT_EQ(m_context->m_callDepth, 0);
  EXPECT_EQ(m_context->m_stack->m_sp, sp);
  EXPECT_EQ(m_context->m_pCode, nullptr);
  EXPECT_LE(m_context->GetState(), 0);
  m_context->ClearException();
}

}  // namespace vantor_idle_call_attack_test
}  // namespace VantorCompilerTest

// Hostile but well-formed code and hostile natives against the interpreter:
// functions dropped while they run, interrupts racing with nested calls,
// deep try nesting, runaway recursion and finalisers that misbehave.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace VantorTest {
namespace vantor_interpreter_attack_test {

constexpr uint8_t kLong = typeInt64;

class VantorInterpreterAttack : public MachineFixture {
 protected:
  LString ExceptClass() {
    LString text;
    if (m_context->except && m_context->except->m_class) text = m_context->except->m_class->m_name;
    return text;
  }
  LStackBuffer& Stack() { return *m_context->m_stack; }
};

// A native that drops the last reference to the script function running it
// must not leave the interpreter reading freed code: the function's code
// lives until the execution leaves it.
TEST_F(VantorInterpreterAttack, NativeDroppingTheRunningFunctionLetsItFinish) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    LPtr<LFunctionObj> holder;
    LFunctionObj* drop = Native([&](LContext&) { holder = LPtr<LFunctionObj>(); });
    CodeBuilder b;
    b.Call(drop);
    // Enough words after the call that a stale read would be seen.
    for (int i = 0; i < 64; i++) b.Nop();
    b.PushInt(41);
    b.Op1(OpIntIncrement, 0, 1);
    b.MoveRval(0, kLong, 1);
    b.Return();
    LFunctionObj* running = MakeScriptFunction(m_vm, b.Finish());
    holder = LPtr<LFunctionObj>(running);
    LContext::CallResult result;
    if (nested) {
      // Called through a native that the interpreter itself called.
      LFunctionObj* caller = Native([&](LContext& context) { result = context.SyncCallFunction(running); });
      m_context->SyncCallFunction(caller);
    } else {
      result = m_context->SyncCallFunction(running);
    }
    EXPECT_FALSE(holder);
    EXPECT_FALSE(result.exception);
    EXPECT_EQ(result.value.m_slot, 42u);
    EXPECT_EQ(Stack().m_sp, 0);
  }
}

// A caller dropped by its callee cannot be returned into: the return
// raises instead of reading freed code.
TEST_F(VantorInterpreterAttack, ReturnIntoADroppedCallerRaises) {
  LPtr<LFunctionObj> holder;
  LFunctionObj* drop = Native([&](LContext&) { holder = LPtr<LFunctionObj>(); });
  CodeBuilder callee;
  callee.Call(drop);
  callee.Return();
  LFunctionObj* inner = Function(callee);
  CodeBuilder caller;
  caller.Call(inner);
  caller.PushInt(1);
  caller.MoveRval(0, kLong, 1);
  caller.Return();
  holder = LPtr<LFunctionObj>(MakeScriptFunction(m_vm, caller.Finish()));
  LContext::CallResult result = m_context->SyncCallFunction(holder.Ptr());
  EXPECT_FALSE(holder);
  ASSERT_TRUE(result.exception);
  EXPECT_EQ(result.exception->m_class->m_name, u"IndexOutOfBoundsException");
  EXPECT_EQ(Stack().m_sp, 0);
}

// An interrupt posted to a running execution (here by a native, as another
// thread would just before it) survives a nested call from native code:
// the nested call must not swallow it. The second call of the native ends
// the run with a break, so a lost interrupt shows as a second call.
TEST_F(VantorInterpreterAttack, PendingInterruptsSurviveNestedCalls) {
  auto* cls = new LClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), u"FinalizedOnce");
  m_vm->m_globalNamespace->AddClassAs(cls->m_name, cls);
  LPtr<LClass>::Release(cls);
  int finalized = 0;
  cls->m_finalizer = Native([&](LContext&) { finalized++; });
  CodeBuilder leafCode;
  leafCode.PushInt(5);
  leafCode.MoveRval(0, kLong, 1);
  leafCode.Return();
  LFunctionObj* leaf = Function(leafCode);
  LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"posted");

  enum Nested { syncCall, finalizer };
  struct Case {
    const char* name;
    int32_t level;
    Nested nested;
  };
  const Case cases[] = {
      {"abort, then a script call", LContext::interruptAbort, syncCall},
      {"abort, then a finalizer", LContext::interruptAbort, finalizer},
      {"throw, then a script call", LContext::interruptThrow, syncCall},
      {"throw, then a finalizer", LContext::interruptThrow, finalizer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    LFunctionObj* native = Native([&](LContext& context) {
      if (++calls > 1) {
        context.PostInterrupt(LContext::interruptBreak, nullptr);
        return;
      }
      context.PostInterrupt(c.level, thrown);
      if (c.nested == syncCall) {
        // An abort stops the nested call too; a throw waits for it.
        const LContext::CallResult result = context.SyncCallFunction(leaf);
        EXPECT_EQ(result.value.m_slot, c.level == LContext::interruptAbort ? 0u : 5u);
      } else {
        LPtr<LObject>::Release(new LObject(cls));
      }
    });
    CodeBuilder b;
    auto loop = b.NewLabel();
    b.Bind(loop);
    b.Call(native);
    b.Jump(loop);
    LFunctionObj* looping = Function(b);
    m_context->SetCurrent();
    LContext::CallState call;
    bool ended = m_context->BeginCall(call, looping, nullptr, 0);
    while (!ended && calls < 3) ended = m_context->ContinueCall(call, 10);
    if (!ended) m_context->EndCall(call);
    EXPECT_EQ(calls, 1);
    if (c.level == LContext::interruptThrow) {
      ASSERT_TRUE(call.exception);
      EXPECT_EQ(call.exception.Ptr(), thrown);
    }
    LContext::SetCurrent(nullptr);
  }
  cls->m_finalizer = nullptr;
  LPtr<LObject>::Release(thrown);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// s = 0; for (i = 1; i <= n; i++) s += i; return s;
void EmitSum(CodeBuilder& b, int64_t n) {
  auto loop = b.NewLabel(), done = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, 0);
  b.StoreSlotImm(1, kLong, 1);
  b.Bind(loop);
  b.PushSlot(1, kLong);
  b.PushInt(n);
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
  b.Return();
}

// Two threads calling script functions through one context: each slice
// runs under the execution lock, and a call continues only when it is the
// innermost, so neither call runs the other's code or takes its result.
TEST_F(VantorInterpreterAttack, TwoThreadsCallingThroughOneContext) {
  CodeBuilder first, second;
  EmitSum(first, 200000);
  EmitSum(second, 300000);
  LFunctionObj* sums[2] = {Function(first), Function(second)};
  const uint64_t expected[2] = {uint64_t(200000) * 200001 / 2, uint64_t(300000) * 300001 / 2};
  for (int round = 0; round < 3; round++) {
    uint64_t got[2] = {0, 0};
    bool failed[2] = {false, false};
    std::thread threads[2];
    for (int t = 0; t < 2; t++) {
      threads[t] = std::thread([&, t] {
        LContext::CallResult result = m_context->SyncCallFunction(sums[t]);
        failed[t] = bool(result.exception);
        got[t] = result.value.m_slot;
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 2; t++) {
      EXPECT_FALSE(failed[t]) << t;
      EXPECT_EQ(got[t], expected[t]) << t;
    }
    EXPECT_EQ(Stack().m_sp, 0);
    EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
  }
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// 10,000 nested try blocks, each with a finally (and the outermost with a
// catch): a throw at the bottom runs every finally once, innermost first,
// and lands in the catch with the stack and save areas all released.
TEST_F(VantorInterpreterAttack, TenThousandNestedFinallyBlocks) {
  constexpr int kDepth = 10000;
  for (const bool caught : {false, true}) {
    SCOPED_TRACE(caught);
    std::vector<int> order;
    LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"deep");
    CodeBuilder b;
    auto handler = b.NewLabel(), done = b.NewLabel();
    std::vector<CodeBuilder::Label> finallies;
    for (int level = 0; level < kDepth; level++) {
      finallies.push_back(b.NewLabel());
      if (level == 0 && caught)
        b.PushLabel(handler);
      else
        b.PushImm(CodeBuilder::kNone);
      b.PushLabel(finallies.back());
      b.TryEnter();
      // An owned object in every block.
      b.PushNew(m_vm->GetObjectClass());
      b.PushChain();
    }
    b.PushObj(thrown);
    b.Throw();
    for (int level = kDepth - 1; level >= 0; level--) {
      b.Bind(finallies[level]);
      b.Call(Native([&order, level](LContext&) { order.push_back(level); }));
      b.FinallyRet();
    }
    b.Bind(handler);
    b.PushExcept();
    b.MoveRval(0, typeObject, 1);
    b.ClearExcept();
    b.Finally();
    b.Bind(done);
    b.Return();
    StartOutermost(*m_context, Function(b));
    EXPECT_EQ(m_context->RunToEnd(), LContext::stateFinished);
    ASSERT_EQ(order.size(), size_t(kDepth));
    EXPECT_EQ(order.front(), kDepth - 1);
    EXPECT_EQ(order.back(), 0);
    LString text;
    if (caught) {
      ASSERT_FALSE(m_context->rval.IsNullObject());
      m_context->rval.m_object->AsString(text);
      EXPECT_EQ(text, u"deep");
      EXPECT_EQ(m_context->except, nullptr);
      EXPECT_EQ(Stack().m_sp, 0);
    } else {
      ASSERT_NE(m_context->except, nullptr);
      m_context->except->AsString(text);
      EXPECT_EQ(text, u"deep");
    }
    m_context->rval = LValue();
    m_context->ClearException();
    m_context->ReleaseStackTo(-1);
    EXPECT_TRUE(m_context->m_finallySaves.empty());
    Stack().m_sp = Stack().m_fp = Stack().m_lp = Stack().m_ap = 0;
    Stack().m_tp = -1;
    LPtr<LObject>::Release(thrown);
    m_functions.clear();
  }
}

// Runaway recursion, each level owning an object, stops at the stack's cap
// with IndexOutOfBoundsException; the catch at the top releases every
// level.
TEST_F(VantorInterpreterAttack, RunawayRecursionStopsAtTheCap) {
  CodeBuilder b;
  auto handler = b.NewLabel(), recurse = b.NewLabel();
  b.PushLabel(handler);
  b.PushImm(CodeBuilder::kNone);
  b.TryEnter();
  b.Bind(recurse);
  b.PushNew(m_vm->GetObjectClass());
  b.PushChain();
  b.PushAlloc(4000);
  // call itself: the entry after the try.
  const int32_t callAt = b.Here();
  b.Emit(19);
  b.Return();
  b.Bind(handler);
  b.PushExcept();
  b.MoveRval(0, typeObject, 1);
  b.ClearExcept();
  b.TryLeave();
  b.Return();
  std::shared_ptr<LCodeBuffer> code = b.Finish();
  auto prototype = std::make_shared<LPrototype>();
  LPtr<LFunctionObj> whole(new LFunctionObj(m_vm->GetFunctionClass(), prototype));
  whole->SetCode(0, code);
  LPtr<LFunctionObj> self(new LFunctionObj(m_vm->GetFunctionClass(), prototype));
  self->SetCode(3, code);
  code->m_code[callAt].imop.pointer = self.Ptr();
  // The machine makes the exception's class on its first use.
  LPtr<LObject>::Release(m_context->NewRuntimeException(4));
  const int64_t before = Object::LiveBlocks();
  StartOutermost(*m_context, whole.Ptr());
  EXPECT_EQ(m_context->RunToEnd(), LContext::stateFinished);
  ASSERT_FALSE(m_context->rval.IsNullObject());
  EXPECT_EQ(m_context->rval.m_object->m_class->m_name, u"IndexOutOfBoundsException");
  EXPECT_EQ(Stack().m_sp, 0);
  EXPECT_EQ(Stack().m_chain, -1);
  m_context->rval = LValue();
  EXPECT_EQ(Object::LiveBlocks(), before);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// The stack full up to its last word: push.new takes it, and the link of
// push.chain finds no room. The object the chain would have owned is
// released with the raise, not left on the stack unowned.
TEST_F(VantorInterpreterAttack, ChainLinkThatFindsNoRoomReleasesItsObject) {
  LPtr<LObject>::Release(m_context->NewRuntimeException(4));
  CodeBuilder b;
  b.PushAlloc(int32_t(LStackBuffer::kMaxWords) - 3);
  b.PushNew(m_vm->GetObjectClass());
  b.PushChain();
  b.Return();
  LFunctionObj* function = Function(b);
  const int64_t withFunction = Object::LiveBlocks();
  StartOutermost(*m_context, function);
  EXPECT_EQ(m_context->Run(-1), LContext::stateFinished);
  EXPECT_EQ(ExceptClass(), u"IndexOutOfBoundsException");
  m_context->ClearException();
  m_context->ReleaseStackTo(-1);
  Stack().m_sp = Stack().m_fp = Stack().m_lp = Stack().m_ap = 0;
  EXPECT_EQ(Object::LiveBlocks(), withFunction);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// Finalisers that throw, release further finalised objects, or keep their
// object, running while the interpreter releases owned references: on
// pop.free, and on the stack release of a dispatch to a catch.
TEST_F(VantorInterpreterAttack, MisbehavingFinalizersDuringReleases) {
  LPtr<LObject>::Release(m_context->NewRuntimeException(4));
  auto* cls = new LClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), u"Hostile");
  m_vm->m_globalNamespace->AddClassAs(cls->m_name, cls);
  LPtr<LClass>::Release(cls);
  LObject* inner = new LExceptionObj(m_vm->GetExceptionClass(), u"from the finalizer");
  LObject* outer = new LExceptionObj(m_vm->GetExceptionClass(), u"outer");
  CodeBuilder throwing;
  throwing.PushObj(inner);
  throwing.Throw();
  LFunctionObj* throwingFinalizer = Function(throwing);
  std::vector<LPtr<LObject>> kept;
  LPtr<LObject> next;
  int runs = 0;
  LFunctionObj* releasingFinalizer = Native([&](LContext& context) {
    runs++;
    // The first run drops a further object of the class: its finalizer
    // runs inside this one.
    next = LPtr<LObject>();
    context.rval = LValue(typeInt64, 1234);
  });
  LFunctionObj* keepingFinalizer = Native([&](LContext& context) {
    runs++;
    LObject* self = context.m_stack->WordAt(context.m_stack->m_ap).object;
    LPtr<LObject>::AddRef(self);
    kept.emplace_back(self);
  });
  struct Case {
    const char* name;
    LFunctionObj* finalizer;
    bool dispatch;
  };
  const Case cases[] = {
      {"throws, on pop.free", throwingFinalizer, false},
      {"throws, on a dispatch", throwingFinalizer, true},
      {"releases another, on pop.free", releasingFinalizer, false},
      {"releases another, on a dispatch", releasingFinalizer, true},
      {"keeps its object, on pop.free", keepingFinalizer, false},
      {"keeps its object, on a dispatch", keepingFinalizer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cls->m_finalizer = c.finalizer;
    runs = 0;
    next = LPtr<LObject>(new LObject(cls));
    const int64_t before = Object::LiveBlocks();
    CodeBuilder b;
    auto handler = b.NewLabel(), done = b.NewLabel();
    b.PushLabel(handler);
    b.PushImm(CodeBuilder::kNone);
    b.TryEnter();
    for (int i = 0; i < 3; i++) {
      b.PushNew(cls);
      b.PushChain();
    }
    if (c.dispatch) {
      b.PushObj(outer);
      b.Throw();
    } else {
      b.PopFree(6);
      b.PushInt(77);
      b.MoveRval(0, kLong, 1);
      b.TryLeave();
      b.Jump(done);
    }
    b.Bind(handler);
    b.ClearExcept();
    b.PushInt(88);
    b.MoveRval(0, kLong, 1);
    b.TryLeave();
    b.Bind(done);
    b.Return();
    LFunctionObj* function = Function(b);
    m_context->SetCurrent();
    LContext::CallResult result = m_context->SyncCallFunction(function);
    EXPECT_FALSE(result.exception);
    EXPECT_EQ(result.value.m_slot, c.dispatch ? 88u : 77u);
    EXPECT_EQ(Stack().m_sp, 0);
    EXPECT_EQ(m_context->except, nullptr);
    if (c.finalizer == releasingFinalizer) { EXPECT_EQ(runs, 4); }
    next = LPtr<LObject>();
    if (c.finalizer == keepingFinalizer) { EXPECT_EQ(kept.size(), 4u); }
    kept.clear();
    m_functions.pop_back();
    EXPECT_EQ(Object::LiveBlocks(), before - 1);  // without next
    LContext::SetCurrent(nullptr);
  }
  cls->m_finalizer = nullptr;
  LPtr<LObject>::Release(inner);
  LPtr<LObject>::Release(outer);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// Interrupt levels outside break..abort are refused: one posted first must
// not shadow a later abort (the loop could then never be stopped).
TEST_F(VantorInterpreterAttack, UnknownInterruptLevelsDoNotShadowAnAbort) {
  for (const int32_t level : {4, 7, 1000, -1}) {
    SCOPED_TRACE(level);
    CodeBuilder b;
    auto loop = b.NewLabel();
    b.Bind(loop);
    b.Jump(loop);
    StartOutermost(*m_context, Function(b));
    m_context->PostInterrupt(level, nullptr);
    m_context->PostInterrupt(LContext::interruptAbort, nullptr);
    EXPECT_EQ(m_context->Run(5000), LContext::stateAborted);
    m_context->ReleaseStackTo(-1);
    Stack().m_sp = 0;
  }
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// Jumps to the extreme indices inside a try with a finally: the fetch
// raises, the finally runs with the bad index as its return position, and
// finally.ret raises again outward; no index arithmetic overflows.
TEST_F(VantorInterpreterAttack, JumpsToExtremeIndicesInsideAFinallyFrame) {
  for (const int32_t target : {INT32_MIN, INT32_MAX, -1, INT32_MIN + 1, 7}) {
    SCOPED_TRACE(target);
    int finallies = 0;
    CodeBuilder b;
    auto fin = b.NewLabel();
    b.PushImm(CodeBuilder::kNone);
    b.PushLabel(fin);
    b.TryEnter();
    b.JumpTo(target);  // 7: past the end of this code
    b.Bind(fin);
    b.Call(Native([&](LContext&) { finallies++; }));
    b.FinallyRet();
    StartOutermost(*m_context, Function(b));
    EXPECT_EQ(m_context->Run(-1), LContext::stateFinished);
    EXPECT_EQ(finallies, 1);
    EXPECT_EQ(ExceptClass(), u"IndexOutOfBoundsException");
    m_context->ClearException();
    m_context->ReleaseStackTo(-1);
    Stack().m_sp = Stack().m_fp = Stack().m_lp = Stack().m_ap = 0;
    Stack().m_tp = -1;
  }
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// A Pointer to a local slot kept past its frame falls out of range however
// the frame goes: by return, by an exception unwinding it to a catch or a
// finally further out, or by an uncaught exception ending the call.
TEST_F(VantorInterpreterAttack, StackPointerKeptPastAnUnwoundFrameFallsOutOfRange) {
  enum Way { byReturn, toCatch, toFinally, uncaught };
  for (const Way way : {byReturn, toCatch, toFinally, uncaught}) {
    SCOPED_TRACE(int(way));
    LPtr<LObject> kept;
    LFunctionObj* keep = Native([&](LContext& context) {
      LObject* pointer = context.m_stack->StackAt(0).object;
      LPtr<LObject>::AddRef(pointer);
      kept = LPtr<LObject>(pointer);
    });
    LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"unwind");
    CodeBuilder inner;
    inner.FncEnter(4);
    inner.StoreSlotImm(3, kLong, 99);
    inner.PushStackPtr(3, 8);
    inner.PushChain();
    inner.PushSt(1);
    inner.Call(keep);
    inner.PopFree(1);
    if (way == byReturn) {
      inner.PopFree(2);
      inner.FncLeave();
      inner.Return();
    } else {
      inner.PushObj(thrown);
      inner.Throw();
    }
    LFunctionObj* callee = Function(inner);
    CodeBuilder outer;
    auto handler = outer.NewLabel(), fin = outer.NewLabel(), done = outer.NewLabel();
    if (way == toCatch || way == toFinally) {
      if (way == toCatch)
        outer.PushLabel(handler);
      else
        outer.PushImm(CodeBuilder::kNone);
      if (way == toFinally)
        outer.PushLabel(fin);
      else
        outer.PushImm(CodeBuilder::kNone);
      outer.TryEnter();
    }
    outer.Call(callee);
    outer.Jump(done);
    outer.Bind(handler);
    outer.ClearExcept();
    outer.TryLeave();
    outer.Jump(done);
    outer.Bind(fin);
    // Inside the finally the callee's frame is gone.
    outer.Call(Native([&](LContext&) {
      auto* pointer = dynamic_cast<LPointerObj*>(kept.Ptr());
      ASSERT_NE(pointer, nullptr);
      EXPECT_EQ(pointer->GetPointer(0, 8), nullptr);
    }));
    outer.FinallyRet();
    outer.Bind(done);
    outer.Return();
    LContext::CallResult result = m_context->SyncCallFunction(Function(outer));
    auto* pointer = dynamic_cast<LPointerObj*>(kept.Ptr());
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->GetPointer(0, 8), nullptr);
    EXPECT_EQ(Stack().m_sp, 0);
    kept = LPtr<LObject>();
    LPtr<LObject>::Release(thrown);
  }
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// A closure that drops the last reference to itself still reads its
// captured values: they live until it returns.
TEST_F(VantorInterpreterAttack, ClosureDroppingItselfKeepsItsCapturedValues) {
  LPtr<LFunctionObj> holder;
  LFunctionObj* drop = Native([&](LContext&) { holder = LPtr<LFunctionObj>(); });
  CodeBuilder b;
  b.Call(drop);
  // st(0) return code, st(1) return index, st(2) the captured value.
  b.PushSt(2);
  b.PushAsStr(0);
  b.PushChain();
  b.MoveRval(1, typeObject, 3);
  b.Return(1);
  LFunctionObj* closure = MakeScriptFunction(m_vm, b.Finish(), typeObject);
  closure->m_values.push_back(LValue(m_context->NewString(u"captured")));
  holder = LPtr<LFunctionObj>(closure);
  LContext::CallResult result = m_context->SyncCallFunction(closure);
  EXPECT_FALSE(holder);
  EXPECT_FALSE(result.exception);
  ASSERT_FALSE(result.value.IsNullObject());
  LString text;
  result.value.m_object->AsString(text);
  EXPECT_EQ(text, u"captured");
  EXPECT_EQ(Stack().m_sp, 0);
  EXPECT_TRUE(m_context->m_callHolds.empty());
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// One thread runs the context's execution in slices while another calls a
// script function through it: the run waits for the call, and each gets
// its own result.
TEST_F(VantorInterpreterAttack, RunOnOneThreadCallOnAnother) {
  CodeBuilder first, second;
  EmitSum(first, 300000);
  EmitSum(second, 200000);
  LFunctionObj* running = Function(first);
  LFunctionObj* called = Function(second);
  for (int round = 0; round < 3; round++) {
    StartOutermost(*m_context, running);
    uint64_t callResult = 0;
    std::atomic<bool> started{false};
    std::thread runner([&] {
      started = true;
      m_context->RunToEnd();
    });
    while (!started) std::this_thread::yield();
    std::thread caller([&] { callResult = m_context->SyncCallFunction(called).value.m_slot; });
    caller.join();
    runner.join();
    EXPECT_EQ(callResult, uint64_t(200000) * 200001 / 2);
    EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
    EXPECT_EQ(m_context->rval.m_slot, uint64_t(300000) * 300001 / 2);
    EXPECT_EQ(m_context->except, nullptr);
    m_context->ReleaseStackTo(-1);
    Stack().m_sp = Stack().m_fp = Stack().m_lp = Stack().m_ap = 0;
    Stack().m_tp = -1;
  }
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// A debugger replacing every thrown exception (with null, or with a fresh
// one each time) through a catch that throws inside a finally: every
// finally runs once, the run ends, and no exception is left over.
class ReplacingDebugger : public LDebugger {
 public:
  LPtr<LObject> OnThrowException(LContext& context, LPtr<LObject> exception) override {
    m_seen++;
    if (m_mode == 0) return LPtr<LObject>();
    if (m_mode == 1) return LPtr<LObject>(context.NewRuntimeException(9));
    return exception;
  }
  int m_mode = 0;
  int m_seen = 0;
};

TEST_F(VantorInterpreterAttack, DebuggerReplacingEveryException) {
  ReplacingDebugger debugger;
  m_vm->SetDebugger(&debugger);
  LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"original");
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    debugger.m_mode = mode;
    debugger.m_seen = 0;
    int finallies = 0;
    LFunctionObj* count = Native([&](LContext&) { finallies++; });
    // try { try { throw } catch { try { throw } finally { throw } } } finally { }
    CodeBuilder b;
    auto outerFinally = b.NewLabel(), innerCatch = b.NewLabel(), deepFinally = b.NewLabel();
    b.PushImm(CodeBuilder::kNone);
    b.PushLabel(outerFinally);
    b.TryEnter();
    b.PushLabel(innerCatch);
    b.PushImm(CodeBuilder::kNone);
    b.TryEnter();
    b.PushObj(thrown);
    b.Throw();
    b.Bind(innerCatch);
    b.PushImm(CodeBuilder::kNone);
    b.PushLabel(deepFinally);
    b.TryEnter();
    b.PushObj(thrown);
    b.Throw();
    b.Bind(deepFinally);
    b.Call(count);
    b.PushObj(thrown);
    b.Throw();
    b.Bind(outerFinally);
    b.Call(count);
    b.FinallyRet();
    LContext::CallResult result = m_context->SyncCallFunction(Function(b));
    EXPECT_EQ(finallies, 2);
    EXPECT_EQ(debugger.m_seen, 4);
    if (mode == 0) {
      EXPECT_FALSE(result.exception);
    } else {
      ASSERT_TRUE(result.exception);
      EXPECT_EQ(result.exception->m_class->m_name, mode == 1 ? u"ArithmeticException" : u"Exception");
    }
    EXPECT_EQ(Stack().m_sp, 0);
    EXPECT_TRUE(m_context->m_finallySaves.empty());
  }
  LPtr<LObject>::Release(thrown);
  m_vm->SetDebugger(nullptr);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_attack_test {

// A closure injected by InterruptFunction sees its captured values as it
// does when called by script, its return pops them, and the interrupted
// code goes on with its own frame intact; the caller may drop the closure
// at once.
TEST_F(VantorInterpreterAttack, InterruptFunctionWithAClosure) {
  CodeBuilder injected;
  // st(0) return code, st(1) return index, st(2) the captured value.
  injected.PushSt(2);
  injected.MoveRval(0, kLong, 1);
  injected.Return(1);
  LFunctionObj* closure = MakeScriptFunction(m_vm, injected.Finish());
  closure->m_values.push_back(LValue(typeInt64, 31));
  CodeBuilder main;
  main.FncEnter(1);
  main.StoreSlotImm(0, kLong, 5);
  main.Nop();
  main.PushSlot(0, kLong);
  main.MoveRval(0, kLong, 1);
  main.FncLeave();
  main.Return();
  StartOutermost(*m_context, Function(main));
  // Stop after the first instructions, inside the frame.
  m_context->m_ip = 2;
  LStackBuffer& stack = Stack();
  stack.PushWord(LStackWord{});  // lp
  stack.PushWord(LStackWord{});  // fp
  stack.m_fp = stack.m_sp;
  LStackWord slot{};
  slot.integer = 5;
  stack.PushWord(slot);
  stack.m_lp = stack.m_sp;
  stack.m_words[2].integer = 0;
  stack.m_words[3].integer = 0;
  int64_t seen = 0;
  {
    LPtr<LFunctionObj> dropped(closure);
    m_context->InterruptFunction(closure, nullptr, 0, [&](LContext&, LValue& value) { seen = int64_t(value.m_slot); });
  }
  EXPECT_EQ(m_context->Run(-1), LContext::stateFinished);
  EXPECT_EQ(seen, 31);
  EXPECT_EQ(m_context->rval.m_slot, 5u);
  EXPECT_EQ(Stack().m_sp, 0);
  EXPECT_EQ(Stack().m_chain, -1);
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_TRUE(m_context->m_callHolds.empty());
}

}  // namespace
}  // namespace VantorTest

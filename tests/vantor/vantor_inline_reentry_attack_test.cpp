// Work the instruction run does not see coming, while it keeps the stack's
// top and words in registers: finalizers run by a pop in the middle of a
// loop (doing field steps, growing the stack, raising), natives calling
// back into script a hundred levels deep, and breaks posted from another
// thread at every point of a loop of field steps, calls and natives. Every
// count comes out exact and the stack ends where it began.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace VantorTest {
namespace vantor_inline_reentry_attack_test {

constexpr uint8_t kLong = typeInt64;

class VantorInlineReentry : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_storage = std::make_shared<LArrayBufStorage>(size_t(16));
    m_pointer = LPtr<LPointerObj>(new LPointerObj(m_vm->GetPointerClass()));
    m_pointer->SetPointer(m_storage, 0, 16);
  }
  void TearDown() override {
    m_pointer.Reset();
    m_storage.reset();
    MachineFixture::TearDown();
  }
  uint64_t PointerWord() const { return uint64_t(reinterpret_cast<uintptr_t>(m_pointer.Ptr())); }
  int64_t Field(int32_t offset) const { return m_pointer->LoadInteger(offset, typeInt32); }
  // p[offset] += 1 through frame slot `slot`, which holds the Pointer.
  void EmitFieldIncrement(CodeBuilder& b, int32_t slot, int32_t offset) {
    b.PushLoadFrame(slot, offset, typeInt32);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreThroughFrame(slot, offset, typeInt32, 0);
    b.PopFree(1);
  }
  // slot += 1 (a long).
  void EmitIncrement(CodeBuilder& b, int32_t slot) {
    b.PushSlot(slot, kLong);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(slot, kLong, 0, 1);
  }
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
  // A native that makes the stack move: a few words more capacity.
  LFunctionObj* Grower() {
    return Native([](LContext& context) { context.m_stack->Grow(context.m_stack->m_capacity + 8); });
  }

  std::shared_ptr<LArrayBufStorage> m_storage;
  LPtr<LPointerObj> m_pointer;
};

// A loop that makes an object of a finalized class, chains it and pops it
// each turn: the pop runs the finalizer, a script call nested in the
// run's instruction, which does a field step of its own and then (by the
// case) nothing more, a native growing the stack, a native raising, or a
// call back into the loop's kind of work. The loop's own field step and
// counter, and the finalizer's count, are exact after 1,000 turns.
TEST_F(VantorInlineReentry, FinalizersRunByAPopMidLoopLeaveTheLoopItsStack) {
  auto* cls = new LClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), u"FinalizedMidLoop");
  m_vm->m_globalNamespace->AddClassAs(cls->m_name, cls);
  LPtr<LClass>::Release(cls);
  LFunctionObj* grower = Grower();
  LFunctionObj* raiser = Native([](LContext& context) { context.ThrowIndexOutOfBounds(); });
  // What the re-entering case calls from the finalizer: p[8] += 1.
  CodeBuilder deeper;
  deeper.FncEnter(1);
  deeper.StoreSlotImm(0, kLong, PointerWord());
  EmitFieldIncrement(deeper, 0, 8);
  deeper.Call(grower);
  deeper.StoreSlotImm(0, kLong, 0);
  deeper.FncLeave();
  deeper.Return();
  LFunctionObj* deeperFunction = Function(deeper);
  LFunctionObj* reenter = Native([deeperFunction](LContext& context) { context.SyncCallFunction(deeperFunction); });
  struct Case {
    const char* name;
    LFunctionObj* then;
    int64_t deeperCount;
  };
  const Case cases[] = {
      {"a field step only", nullptr, 0},
      {"then grows the stack", grower, 0},
      {"then raises", raiser, 0},
      {"then calls back into script", reenter, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_pointer->SetPointer(m_storage, 0, 16);
    std::memset(m_storage->data(), 0, 16);
    // finalize(self) { p[0] += 1; then(); }
    CodeBuilder finalizer;
    finalizer.FncEnter(1);
    finalizer.StoreSlotImm(0, kLong, PointerWord());
    EmitFieldIncrement(finalizer, 0, 0);
    if (c.then) finalizer.Call(c.then);
    finalizer.StoreSlotImm(0, kLong, 0);
    finalizer.FncLeave();
    finalizer.Return(1);
    cls->m_finalizer = Keep(MakeScriptFunction(m_vm, finalizer.Finish(), typeInt64, {typeObject}));
    // for (i = 0; i < 1000; i++) { new; chain; pop 2; p[4] += 1; } return i;
    CodeBuilder b;
    auto body = b.NewLabel(), test = b.NewLabel();
    b.FncEnter(2);
    b.StoreSlotImm(0, kLong, PointerWord());
    b.Jump(test);
    b.Bind(body);
    b.PushInt(5);
    b.PushNew(cls);
    b.PushChain();
    b.PopFree(2);
    b.PopFree(1);
    EmitFieldIncrement(b, 0, 4);
    EmitIncrement(b, 1);
    b.Bind(test);
    b.PushSlot(1, kLong);
    b.PushInt(1000);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpNz(0, body, 1);
    b.PushSlot(1, kLong);
    b.MoveRval(0, kLong, 1);
    b.StoreSlotImm(0, kLong, 0);
    b.FncLeave();
    b.Return();
    LFunctionObj* main = Function(b);
    // A first run makes what the machine makes once (an exception class
    // the first raise looks up); the second is counted.
    EXPECT_EQ(RunFunction(main), LContext::stateFinished);
    FreeAll();
    std::memset(m_storage->data(), 0, 16);
    const int64_t live = Object::LiveBlocks();
    EXPECT_EQ(RunFunction(main), LContext::stateFinished);
    EXPECT_EQ(m_context->except, nullptr);
    EXPECT_EQ(m_context->rval.m_slot, 1000u);
    EXPECT_EQ(Field(0), 1000);
    EXPECT_EQ(Field(4), 1000);
    EXPECT_EQ(Field(8), c.deeperCount);
    EXPECT_EQ(m_context->m_stack->m_sp, 0);
    EXPECT_EQ(m_context->m_stack->m_chain, -1);
    EXPECT_EQ(m_context->m_callDepth, 0);
    // Every object the loop made was finalized and freed.
    EXPECT_EQ(Object::LiveBlocks(), live);
    FreeAll();
  }
  cls->m_finalizer = nullptr;
}

// level(d): p[0] += 1; native(d), which grows the stack and, below 100,
// calls level(d + 1) from native code; then p[4] += 1 and d is returned.
// Every level's frame and field steps come out right on the way back.
TEST_F(VantorInlineReentry, NativesCallingBackIntoScriptAHundredLevelsDeep) {
  LFunctionObj* level = Keep(MakeScriptFunction(m_vm, nullptr, typeInt64, {typeInt64}));
  int32_t deepest = 0;
  LFunctionObj* native = Native([&, level](LContext& context) {
    LStackBuffer& stack = *context.m_stack;
    stack.Grow(stack.m_capacity + 8);
    const int64_t depth = int64_t(stack.m_words[stack.m_sp - 1].bits);
    if (depth > deepest) deepest = int32_t(depth);
    if (depth < 100) {
      const LValue argument(typeInt64, uint64_t(depth + 1));
      const LContext::CallResult result = context.SyncCallFunction(level, &argument, 1);
      EXPECT_FALSE(result.exception);
      EXPECT_EQ(result.value.m_slot, uint64_t(depth + 1));
    }
  });
  CodeBuilder l;
  l.FncEnter(1);
  l.StoreSlotImm(0, kLong, PointerWord());
  EmitFieldIncrement(l, 0, 0);
  l.PushSlot(-5, kLong);
  l.Call(native);
  l.PopFree(1);
  EmitFieldIncrement(l, 0, 4);
  l.PushSlot(-5, kLong);
  l.MoveRval(0, kLong, 1);
  l.StoreSlotImm(0, kLong, 0);
  l.FncLeave();
  l.Return(1);
  level->SetCode(0, l.Finish());
  const LValue first(typeInt64, 1);
  m_context->SetCurrent();
  const LContext::CallResult result = m_context->SyncCallFunction(level, &first, 1);
  LContext::SetCurrent(nullptr);
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(result.value.m_slot, 1u);
  EXPECT_EQ(deepest, 100);
  EXPECT_EQ(Field(0), 100);
  EXPECT_EQ(Field(4), 100);
  EXPECT_EQ(m_context->m_stack->m_sp, 0);
  EXPECT_EQ(m_context->m_callDepth, 0);
}

// A loop of 20,000 turns, each a field step, a script call doing its own
// field step, a native growing the stack now and then, and a counter,
// while another thread posts breaks as fast as it can: every break ends
// the run it lands in wherever it lands, and the next run goes on from
// there, so every count is exact. Then an abort, posted once the loop is
// under way, ends the execution aborted with no call left open.
TEST_F(VantorInlineReentry, BreaksPostedAtEveryPointLoseAndRepeatNoStep) {
  std::atomic<int32_t> grown{0};
  LFunctionObj* grower = Native([&grown](LContext& context) {
    context.m_stack->Grow(context.m_stack->m_capacity + 8);
    grown++;
  });
  CodeBuilder callee;
  callee.FncEnter(1);
  callee.StoreSlotImm(0, kLong, PointerWord());
  EmitFieldIncrement(callee, 0, 8);
  callee.StoreSlotImm(0, kLong, 0);
  callee.FncLeave();
  callee.Return();
  LFunctionObj* step = Function(callee);
  auto loop = [&](int64_t turns) {
    CodeBuilder b;
    auto body = b.NewLabel(), test = b.NewLabel(), skip = b.NewLabel();
    b.FncEnter(2);
    b.StoreSlotImm(0, kLong, PointerWord());
    b.Jump(test);
    b.Bind(body);
    EmitFieldIncrement(b, 0, 0);
    b.Call(step);
    // Every 64th turn the native grows the stack.
    b.PushSlot(1, kLong);
    b.PushInt(64);
    b.Op2(OpIntMod, 1, 0, 2);
    b.PushInt(63);
    b.Op2(OpIntEqual, 1, 0, 2);
    b.JumpZ(0, skip, 1);
    b.Call(grower);
    b.Bind(skip);
    EmitFieldIncrement(b, 0, 4);
    EmitIncrement(b, 1);
    b.Bind(test);
    b.PushSlot(1, kLong);
    b.PushInt(turns);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpNz(0, body, 1);
    b.PushSlot(1, kLong);
    b.MoveRval(0, kLong, 1);
    b.StoreSlotImm(0, kLong, 0);
    b.FncLeave();
    b.Return();
    return Function(b);
  };
  for (const int32_t level : {int32_t(LContext::interruptBreak), int32_t(LContext::interruptAbort)}) {
    SCOPED_TRACE(level == LContext::interruptBreak ? "breaks" : "an abort");
    std::memset(m_storage->data(), 0, 16);
    grown = 0;
    constexpr int64_t kTurns = 20000;
    Start(loop(level == LContext::interruptBreak ? kTurns : INT64_MAX));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> posts{0};
    std::thread poster([&] {
      if (level == LContext::interruptBreak) {
        while (!stop.load()) {
          m_context->PostInterrupt(LContext::interruptBreak, nullptr);
          posts++;
          std::this_thread::yield();
        }
        return;
      }
      // The abort once the loop has done some turns.
      while (!stop.load() && grown.load() < 16) std::this_thread::yield();
      m_context->PostInterrupt(LContext::interruptAbort, nullptr);
      posts++;
    });
    int64_t runs = 0;
    const uint64_t start = platform::TickCount64();
    while (m_context->GetState() == LContext::stateRunning && platform::TickCount64() - start < 60000) {
      m_context->Run(50);
      runs++;
    }
    stop = true;
    poster.join();
    if (level == LContext::interruptBreak) {
      EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
      EXPECT_EQ(m_context->except, nullptr);
      EXPECT_EQ(m_context->rval.m_slot, uint64_t(kTurns));
      EXPECT_EQ(Field(0), kTurns);
      EXPECT_EQ(Field(4), kTurns);
      EXPECT_EQ(Field(8), kTurns);
      EXPECT_EQ(m_context->m_stack->m_sp, 0);
      // The breaks did land: the execution took more than one run.
      EXPECT_GT(runs, 1);
    } else {
      EXPECT_EQ(m_context->GetState(), LContext::stateAborted);
      // The turn the abort cut short may have done its first steps only.
      const int64_t outer = Field(0), inner = Field(8), after = Field(4);
      EXPECT_GE(outer, 16 * 64 - 1);
      EXPECT_GE(outer, inner);
      EXPECT_GE(inner, after);
      EXPECT_LE(outer - after, 1);
    }
    EXPECT_EQ(m_context->m_callDepth, 0);
    EXPECT_GT(posts.load(), 0);
    FreeAll();
  }
}

// A throw posted from another thread, 300 times, each once the one before
// was caught, into a loop of field steps, script calls and natives inside
// a try: wherever it lands (an inline step, the callee's frame, the
// native) the catch takes it exactly once, leaves the try frame whole,
// and the loop goes on inside a new try with its counts intact.
TEST_F(VantorInlineReentry, ThrowsPostedAtEveryPointAreEachCaughtOnce) {
  constexpr int32_t kThrows = 300;
  // ready is -1 until the first try is entered: a throw posted before the
  // first run would be taken at its first instruction, outside any try.
  std::atomic<int32_t> caught{0}, ready{-1};
  // Called first inside each try: the next throw may come.
  LFunctionObj* armed = Native([&caught, &ready](LContext&) { ready = caught.load(); });
  LFunctionObj* catches = Native([&caught](LContext& context) {
    context.m_stack->Grow(context.m_stack->m_capacity + 8);
    caught++;
  });
  LFunctionObj* done = Native([&caught](LContext& context) {
    context.rval = LValue(typeInt64, uint64_t(caught.load() >= kThrows ? 1 : 0));
  });
  CodeBuilder callee;
  callee.FncEnter(1);
  callee.StoreSlotImm(0, kLong, PointerWord());
  EmitFieldIncrement(callee, 0, 8);
  callee.StoreSlotImm(0, kLong, 0);
  callee.FncLeave();
  callee.Return();
  LFunctionObj* step = Function(callee);
  LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"posted");
  // retry: try { armed(); for (;;) { p[0] += 1; step(); i += 1; } }
  //        catch { catches(); if (!done()) goto retry; }
  CodeBuilder b;
  auto retry = b.NewLabel(), body = b.NewLabel(), handler = b.NewLabel(), after = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, PointerWord());
  b.Bind(retry);
  b.PushLabel(handler);
  b.PushImm(CodeBuilder::kNone);
  b.TryEnter();
  b.Call(armed);
  b.Bind(body);
  EmitFieldIncrement(b, 0, 0);
  b.Call(step);
  EmitIncrement(b, 1);
  b.Jump(body);
  b.Bind(handler);
  b.ClearExcept();
  b.Call(catches);
  b.TryLeave();
  b.Call(done);
  b.PushRval();
  b.JumpZ(0, retry, 1);
  b.Jump(after);
  b.Bind(after);
  b.PushSlot(1, kLong);
  b.MoveRval(0, kLong, 1);
  b.StoreSlotImm(0, kLong, 0);
  b.FncLeave();
  b.Return();
  LFunctionObj* main = Function(b);
  Start(main);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> posted{0};
  std::thread poster([&] {
    for (int32_t k = 1; k <= kThrows && !stop.load(); ++k) {
      while (ready.load() < k - 1 && !stop.load()) std::this_thread::yield();
      m_context->PostInterrupt(LContext::interruptThrow, thrown);
      posted = k;
    }
  });
  const uint64_t start = platform::TickCount64();
  while (m_context->GetState() == LContext::stateRunning && platform::TickCount64() - start < 60000) m_context->Run(50);
  stop = true;
  poster.join();
  EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(caught.load(), kThrows);
  EXPECT_EQ(posted.load(), kThrows);
  // Each turn does its three steps or is cut short by the throw inside
  // it: the counts differ by at most one a throw.
  const int64_t outer = Field(0), inner = Field(8), turns = int64_t(m_context->rval.m_slot);
  EXPECT_GE(outer, inner);
  EXPECT_GE(inner, turns);
  EXPECT_LE(outer - turns, kThrows);
  EXPECT_EQ(m_context->m_stack->m_sp, 0);
  EXPECT_EQ(m_context->m_stack->m_tp, -1);
  EXPECT_EQ(m_context->m_callDepth, 0);
  FreeAll();
  LPtr<LObject>::Release(thrown);
}

}  // namespace vantor_inline_reentry_attack_test
}  // namespace VantorTest
